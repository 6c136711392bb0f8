// A finished run's output lives in the store only: many runs that each wrote megabytes leave
// the Agent's memory where it was, before and after a restart, and their lines still read back
// whole from the SQLite file.

#include "core/store/ModelContainerFactory.h"
#include "projectops/tasks/AgentTaskService.h"
#include "workspace/catalogue/CodexProject.h"

#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace task_output_memory_test {

// The heap the process holds, in KiB, once the pool's jobs are done. It counts what is allocated
// and not freed, not the resident pages: what the allocator keeps after a free (the address
// sanitizer's quarantine, glibc's arenas) depends on what else ran in the process, and would make
// the verdict depend on whether the test runs alone.
qint64 heapKiB()
{
    QThreadPool::globalInstance()->waitForDone();
    return qint64(testsupport::liveHeapBytes() / 1024);
}

// What the runs may leave behind: the run records, the store's page cache and the pools' threads.
// The output they keep would hold 80 MiB as text.
constexpr qint64 allowedGrowthKiB = 24 * 1024;

struct TaskOutputMemory : ::testing::Test {
    static constexpr int runs = 20;
    // Each run writes 3 MB; it keeps the first 2 Mi characters and counts the rest.
    static constexpr qint64 bytesPerRun = 3'000'000;

    QTemporaryDir folder;
    QString storePath = folder.filePath(QStringLiteral("store.sqlite"));
    CodexProject project;
    AgentTaskDefinition task;

    void SetUp() override
    {
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("proj")));
        project.id = QUuid::createUuid();
        project.canonicalPath = folder.filePath(QStringLiteral("proj"));
        task = AgentTaskDefinition{QStringLiteral("task_chatty"), project.id.toString(QUuid::WithoutBraces),
                                   QStringLiteral("Chatty"), QStringLiteral("custom"), QStringLiteral("sh"),
                                   {QStringLiteral("-c"), QStringLiteral("echo started >&2; head -c %1 /dev/zero | tr '\\000' x").arg(bytesPerRun)},
                                   QStringLiteral("."), {}, {}, 600, true, false, QStringLiteral("low"), true};
    }

    std::unique_ptr<AgentTaskService> open()
    {
        auto service = std::make_unique<AgentTaskService>(makeModelContainerAt(storePath));
        service->setShellPath(QStringLiteral("/bin/sh"));
        return service;
    }

    static void runToEnd(AgentTaskService& service, const AgentTaskDefinition& task, const CodexProject& project)
    {
        const QString runID = service.run(task, project).taskRunId;
        ASSERT_TRUE(waitUntil([&] { return service.taskRun(runID)->status != QStringLiteral("running"); }, 60000));
        // Its child ends and its last lines are stored; then the service holds none of them.
        ASSERT_TRUE(waitUntil([&] { return !service.state().logs.contains(runID); }, 60000));
    }
};

TEST_F(TaskOutputMemory, FinishedRunsLeaveTheirOutputInTheStoreAndNotInMemory)
{
    std::unique_ptr<AgentTaskService> service = open();
    // One run first, so that what every run needs once (threads, the store's caches) is there.
    runToEnd(*service, task, project);
    const qint64 before = heapKiB();
    ASSERT_GT(before, 0);

    for (int i = 0; i < runs; ++i)
        runToEnd(*service, task, project);
    const qint64 after = heapKiB();
    // They wrote 60 MB and kept 40 Mi characters (80 MiB as text in memory).
    EXPECT_LT(after - before, allowedGrowthKiB) << before << " KiB before, " << after << " KiB after " << runs << " runs";

    // The lines read back whole, off the main thread, from the file.
    const QString last = service->taskRuns().front().taskRunId;
    const QList<AgentTaskLogLine> lines = testsupport::await(service->readLogLines(last));
    qsizetype text = 0;
    for (const AgentTaskLogLine& line : lines)
        text += line.stream == QStringLiteral("stdout") && !line.text.startsWith(QLatin1Char('[')) ? line.text.size() : 0;
    EXPECT_LE(text, AgentTaskService::storedLogTextLimit);
    EXPECT_GT(text, AgentTaskService::storedLogTextLimit - 256 * 1024) << lines.size() << " lines";
    EXPECT_TRUE(lines.last().text.contains(QStringLiteral("were not kept"))) << "the marker ends the kept output";
    const std::optional<AgentErrorSummary> summary =
        testsupport::await(service->readErrorSummary(last, QStringLiteral("en")));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->keyError, QStringLiteral("started"));

    // A restart loads the runs, not their output.
    service.reset();
    const qint64 closed = heapKiB();
    service = open();
    EXPECT_EQ(service->taskRuns().size(), runs + 1);
    EXPECT_TRUE(service->state().logs.isEmpty());
    const qint64 reopened = heapKiB();
    EXPECT_LT(reopened - before, allowedGrowthKiB) << before << " KiB before, " << closed << " KiB closed, " << reopened
                                           << " KiB reopened";
    EXPECT_EQ(service->logLines(last).size(), lines.size());
}

} // namespace task_output_memory_test
