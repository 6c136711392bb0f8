// The run engine over real children of a real shell: what a run's end, its output, its
// time-out and a cancel leave in the run and its log, which folders a run may use, what
// reaches the child, and that stopping a run stops everything it started.

#include "core/store/ModelContainerFactory.h"
#include "platform/process/GroupedProcess.h"
#include "platform/store/ModelContext.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/tasks/AgentTaskService.h"
#include "projectops/tasks/AgentTaskServiceError.h"
#include "projectops/tasks/records/AgentTaskRunEndsFile.h"
#include "projectops/tasks/records/AgentTaskRunRecord.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "workspace/catalogue/CodexProject.h"

#include "support/FakeExecutable.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::waitUntil;

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace agent_task_run_test {

const QString projectID = QStringLiteral("0f3c2a9e-5b1d-4c8e-9a7f-2d6b1e4c8a30");

// A project folder "proj" with a sibling "proj2", an outside folder, a HOME whose login profile
// exports FROM_PROFILE, and a task service running "/bin/sh" as the login shell.
struct TaskRuns : ::testing::Test {
    QTemporaryDir folder;
    QString projectPath = folder.filePath(QStringLiteral("proj"));
    QString home = folder.filePath(QStringLiteral("home"));
    std::shared_ptr<ModelContainer> container = makeModelContainer(true);
    AgentRealtimeHub hub{container};
    AgentTaskService service{std::optional<QString>(folder.filePath(QStringLiteral("task-state.json")))};
    CodexProject project;

    void SetUp() override
    {
        for (const QString& name : {QStringLiteral("proj/sub"), QStringLiteral("proj/etc"), QStringLiteral("proj2"),
                                    QStringLiteral("outside"), QStringLiteral("home"), QStringLiteral("tools")})
            ASSERT_TRUE(QDir(folder.path()).mkpath(name));
        QFile profile(QDir(home).filePath(QStringLiteral(".profile")));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write("FROM_PROFILE=profile-ran\nexport FROM_PROFILE\n");
        profile.close();
        project.id = QUuid::fromString(projectID);
        project.canonicalPath = projectPath;
        service.setShellPath(QStringLiteral("/bin/sh"));
        service.setRealtimeHub(&hub);
    }

    // A custom task running the script `body` (kept in "tools", outside the project).
    AgentTaskDefinition scriptTask(const QByteArray& body, const QString& cwd = QStringLiteral("."))
    {
        static int counter = 0;
        const QString script = testsupport::writeFakeExecutable(folder.filePath(QStringLiteral("tools")),
                                                                QStringLiteral("script%1").arg(++counter), body);
        return commandTask(script, {}, cwd);
    }
    AgentTaskDefinition commandTask(const QString& command, const QStringList& args, const QString& cwd = QStringLiteral("."))
    {
        AgentTaskDefinition task{QStringLiteral("task_custom"), projectID, QStringLiteral("Custom"), QStringLiteral("custom"),
                                 command, args, cwd, {{QStringLiteral("HOME"), home}}, {QStringLiteral("*.apk")},
                                 600, true, false, QStringLiteral("low"), true};
        service.upsertTask(task);
        return task;
    }

    AgentTaskRun current(const QString& runID) const { return service.taskRun(runID).value(); }
    bool finished(const QString& runID) const { return current(runID).status != QStringLiteral("running"); }
    // Starts the run and waits until it has finished.
    AgentTaskRun runToEnd(const AgentTaskDefinition& task)
    {
        const AgentTaskRun started = service.run(task, project);
        EXPECT_TRUE(waitUntil([&] { return finished(started.taskRunId); }, 20000));
        return current(started.taskRunId);
    }
    QStringList texts(const QString& runID) const
    {
        QStringList result;
        for (const AgentTaskLogLine& line : service.logLines(runID))
            result.append(line.stream + QLatin1Char(':') + line.text);
        return result;
    }
    bool hasLines(const QString& runID, qsizetype count)
    {
        return waitUntil([&] { return service.logLines(runID).size() >= count; }, 20000);
    }
    // A FIFO the script blocks on until the test writes a line into it.
    QString gate(const QString& name)
    {
        const QString path = folder.filePath(name);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }
    static void open(const QString& gatePath)
    {
        QFile fifo(gatePath);
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        fifo.write("\n");
    }
    quint64 stampsSoFar() { return hub.makeEventMetadata().sequence; }
    // The process group of the pid written into `file` by a script.
    qint64 groupOf(const QString& file) const
    {
        QFile pidFile(file);
        if (!pidFile.open(QIODevice::ReadOnly))
            return 0;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pidFile.readAll().trimmed().toLongLong()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 1).trimmed().split(' ').value(2).toLongLong();
    }
};

// The child's end decides the outcome: exit 0 succeeds with artifacts, any other status fails
// with it, and a signal fails with the signal's number.
TEST_F(TaskRuns, TheChildsEndDecidesStatusExitCodeAndArtifacts)
{
    struct Row {
        const char* name;
        AgentTaskDefinition task;
        QString status;
        std::optional<qint32> exitCode;
        int artifacts;
    };
    // The shell replaces itself with one that kills itself, so the signal ends the child.
    const AgentTaskDefinition killed = commandTask(
        QStringLiteral("exec"), {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("touch app.apk; kill -KILL $$")});
    const QList<Row> rows{
        {"exit 0", scriptTask("touch app.apk\nexit 0"), "succeeded", 0, 1},
        {"exit 3", scriptTask("touch app.apk\nexit 3"), "failed", 3, 0},
        {"killed by a signal", killed, "failed", 9, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        service.upsertTask(row.task);
        const AgentTaskRun run = runToEnd(row.task);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_TRUE(run.finishedAt.has_value());
        EXPECT_EQ(run.artifacts.size(), row.artifacts);
        QFile::remove(QDir(projectPath).filePath(QStringLiteral("app.apk")));
    }
}

// Every read of either pipe is one line, numbered with one counter across both streams: two
// lines written at once are one log line, the same lines written apart are two; invalid UTF-8
// becomes U+FFFD; the run's events go out as they happen.
TEST_F(TaskRuns, EachReadIsOneLineNumberedAcrossBothStreams)
{
    const AgentTaskRun together = runToEnd(scriptTask("printf 'one\\ntwo\\n'"));
    EXPECT_EQ(texts(together.taskRunId), QStringList{"stdout:one\ntwo\n"});

    const QString first = gate(QStringLiteral("first"));
    const QString second = gate(QStringLiteral("second"));
    const quint64 before = stampsSoFar();
    const AgentTaskRun apart = service.run(
        scriptTask("printf 'one\\n'\nread x < " + first.toUtf8() + "\nprintf 'two\\n' >&2\nread x < " + second.toUtf8()
                   + "\nprintf '\\377bad\\n'"),
        project);
    ASSERT_TRUE(hasLines(apart.taskRunId, 1));
    open(first);
    ASSERT_TRUE(hasLines(apart.taskRunId, 2));
    open(second);
    ASSERT_TRUE(waitUntil([&] { return finished(apart.taskRunId); }, 20000));
    EXPECT_EQ(texts(apart.taskRunId),
              (QStringList{"stdout:one\n", "stderr:two\n", QStringLiteral("stdout:\uFFFDbad\n")}));
    QList<qint64> sequences;
    for (const AgentTaskLogLine& line : service.logLines(apart.taskRunId))
        sequences.append(line.sequence);
    EXPECT_EQ(sequences, (QList<qint64>{1, 2, 3}));
    // "running", three lines and "succeeded", each stamped once.
    EXPECT_EQ(stampsSoFar() - before - 1, 5u);
}

// A time-out of 0 stops the child after one second: the run fails without exit code and its
// log ends with the time-out line on standard error; nothing of the group is left.
TEST_F(TaskRuns, ATimeOutOfZeroStopsTheRunAfterOneSecond)
{
    const QString pidFile = folder.filePath(QStringLiteral("timeout.pid"));
    // Written aside and renamed, so the file never exists without its number.
    AgentTaskDefinition task =
        scriptTask("sleep 300 &\necho $! > " + pidFile.toUtf8() + ".new\nmv " + pidFile.toUtf8() + ".new " + pidFile.toUtf8() + "\nwait");
    task.timeoutSeconds = 0;
    service.upsertTask(task);
    const AgentTaskRun started = service.run(task, project);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(pidFile); }));
    const qint64 group = groupOf(pidFile);
    ASSERT_GT(group, 0);
    ASSERT_TRUE(waitUntil([&] { return finished(started.taskRunId); }, 20000));
    const AgentTaskRun run = current(started.taskRunId);
    EXPECT_EQ(run.status, "failed");
    EXPECT_EQ(run.exitCode, std::nullopt);
    ASSERT_FALSE(service.logLines(started.taskRunId).isEmpty());
    EXPECT_EQ(texts(started.taskRunId).last(), "stderr:Task timed out after 0 seconds.\n");
    EXPECT_TRUE(waitUntil([&] { return !GroupedProcess::groupHasLiveMembers(group); }, 20000));
}

// A cancel ends the whole run at once, also a grandchild that ignores the termination signal
// (killed after the grace period); a second cancel, an unknown id and the child's later end
// change nothing.
TEST_F(TaskRuns, CancelStopsTheWholeProcessGroup)
{
    service.setTerminationGrace(std::chrono::milliseconds(200));
    const QString pidFile = folder.filePath(QStringLiteral("cancel.pid"));
    const AgentTaskRun started = service.run(
        scriptTask("trap '' TERM\nsleep 300 &\necho $! > " + pidFile.toUtf8() + "\nprintf 'ready\\n'\nwait"), project);
    ASSERT_TRUE(hasLines(started.taskRunId, 1));
    const qint64 group = groupOf(pidFile);
    ASSERT_GT(group, 0);

    EXPECT_TRUE(service.cancelRun(started.taskRunId));
    EXPECT_EQ(current(started.taskRunId).status, "cancelled");
    EXPECT_EQ(current(started.taskRunId).exitCode, std::nullopt);
    EXPECT_FALSE(service.cancelRun(started.taskRunId));
    EXPECT_FALSE(service.cancelRun(QStringLiteral("run_unknown")));
    EXPECT_TRUE(waitUntil([&] { return !GroupedProcess::groupHasLiveMembers(group); }, 20000));
    EXPECT_EQ(current(started.taskRunId).status, "cancelled");
    EXPECT_EQ(current(started.taskRunId).exitCode, std::nullopt);
}

// cancelAllRuns() finishes every run with a child as "cancelled" and returns only when nothing
// of their groups is left; without runs it saves and publishes nothing.
TEST_F(TaskRuns, CancelAllRunsWaitsForEveryGroupToEnd)
{
    const quint64 idle = stampsSoFar();
    service.cancelAllRuns();
    EXPECT_EQ(stampsSoFar(), idle + 1);

    service.setTerminationGrace(std::chrono::milliseconds(200));
    QList<AgentTaskRun> runs;
    QList<qint64> groups;
    for (int index = 0; index < 2; ++index) {
        const QString pidFile = folder.filePath(QStringLiteral("all%1.pid").arg(index));
        runs.append(service.run(
            scriptTask("trap '' TERM\nsleep 300 &\necho $! > " + pidFile.toUtf8() + "\nprintf 'ready\\n'\nwait"), project));
        ASSERT_TRUE(hasLines(runs.last().taskRunId, 1));
        groups.append(groupOf(pidFile));
    }
    service.cancelAllRuns();
    for (int index = 0; index < 2; ++index) {
        EXPECT_EQ(current(runs[index].taskRunId).status, "cancelled");
        EXPECT_FALSE(GroupedProcess::groupHasLiveMembers(groups[index]));
    }
}

// The folder a run may use: `cwd` is one component below the project root, links resolved, and
// must stay inside it and be a folder. A refused folder leaves a failed run behind.
TEST_F(TaskRuns, TheWorkingDirectoryMustBeAFolderInsideTheProject)
{
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("outside")), QDir(projectPath).filePath(QStringLiteral("out"))));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("proj2")), QDir(projectPath).filePath(QStringLiteral("sibling"))));
    ASSERT_TRUE(QFile::link(QDir(projectPath).filePath(QStringLiteral("sub")), QDir(projectPath).filePath(QStringLiteral("inner"))));
    QFile file(QDir(projectPath).filePath(QStringLiteral("file.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString root = QFileInfo(projectPath).canonicalFilePath();

    struct Row {
        const char* name;
        QString cwd;
        std::optional<QString> runsIn;
        bool rootWithSlash = false;
    };
    const QList<Row> rows{
        {"dot", QStringLiteral("."), root},
        {"empty", QString(), root},
        {"a subfolder", QStringLiteral("sub"), root + "/sub"},
        {"a link to a subfolder", QStringLiteral("inner"), root + "/sub"},
        {"an absolute path is a component", QStringLiteral("/etc"), root + "/etc"},
        {"the root given with a slash", QStringLiteral("sub"), root + "/sub", true},
        {"the parent", QStringLiteral(".."), std::nullopt},
        {"back out through a subfolder", QStringLiteral("sub/../.."), std::nullopt},
        {"a link out", QStringLiteral("out"), std::nullopt},
        {"a link to the sibling proj2", QStringLiteral("sibling"), std::nullopt},
        {"a file", QStringLiteral("file.txt"), std::nullopt},
        {"nothing", QStringLiteral("missing"), std::nullopt},
        {"a NUL", QStringLiteral("sub") + QChar(0) + QStringLiteral("/../.."), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        project.canonicalPath = row.rootWithSlash ? projectPath + "/" : projectPath;
        const AgentTaskDefinition task = commandTask(QStringLiteral("pwd"), {}, row.cwd);
        if (row.runsIn) {
            const AgentTaskRun run = runToEnd(task);
            EXPECT_EQ(run.status, "succeeded");
            EXPECT_EQ(texts(run.taskRunId), QStringList{"stdout:" + *row.runsIn + "\n"});
            continue;
        }
        const quint64 before = stampsSoFar();
        const qsizetype runsBefore = service.state().runs.size();
        try {
            service.run(task, project);
            ADD_FAILURE() << "the run started";
        } catch (const AgentTaskServiceError& error) {
            EXPECT_EQ(error.kind(), AgentTaskServiceError::Kind::invalidWorkingDirectory);
        }
        ASSERT_EQ(service.state().runs.size(), runsBefore + 1);
        const AgentTaskRun run = service.state().runs.first();
        EXPECT_EQ(run.status, "failed");
        EXPECT_EQ(run.exitCode, std::nullopt);
        EXPECT_TRUE(run.finishedAt.has_value());
        EXPECT_FALSE(service.hasRunningProcess(run.taskRunId));
        // "running", then "failed".
        EXPECT_EQ(stampsSoFar() - before - 1, 2u);
    }
}

// The child sees the Agent's environment with the definition's entries on top and what its
// login profile sets; every word reaches the command as it was written, quotes included.
TEST_F(TaskRuns, TheChildGetsTheEnvironmentAndTheWordsUnchanged)
{
    qputenv("OSTREL_TASK_INHERITED", "inherited");
    qputenv("OSTREL_TASK_REPLACED", "agent");
    AgentTaskDefinition task = commandTask(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("printf '%s|%s|%s|%s' \"$OSTREL_TASK_INHERITED\" \"$OSTREL_TASK_REPLACED\" \"$FROM_PROFILE\" \"$1\""),
         QStringLiteral("sh"), QStringLiteral("it's $HOME `x` \"q\"")});
    task.env.insert(QStringLiteral("OSTREL_TASK_REPLACED"), QStringLiteral("definition"));
    service.upsertTask(task);
    const AgentTaskRun run = runToEnd(task);
    qunsetenv("OSTREL_TASK_INHERITED");
    qunsetenv("OSTREL_TASK_REPLACED");
    EXPECT_EQ(texts(run.taskRunId), QStringList{"stdout:inherited|definition|profile-ran|it's $HOME `x` \"q\""});
    EXPECT_EQ(AgentTaskService::shellCommandLine(commandTask(QStringLiteral("npm"), {QStringLiteral("run"), QString(), QStringLiteral("it's")})),
              "'npm' 'run' '' 'it'\\''s'");
}

// A disabled definition stores and publishes nothing; a shell that cannot start leaves a failed
// run and says why.
TEST_F(TaskRuns, RefusedStartsLeaveWhatTheyShould)
{
    AgentTaskDefinition disabled = commandTask(QStringLiteral("true"), {});
    disabled.enabled = false;
    const quint64 before = stampsSoFar();
    EXPECT_THROW(
        {
            try {
                service.run(disabled, project);
            } catch (const AgentTaskServiceError& error) {
                EXPECT_EQ(error.kind(), AgentTaskServiceError::Kind::disabled);
                throw;
            }
        },
        AgentTaskServiceError);
    EXPECT_TRUE(service.state().runs.isEmpty());
    EXPECT_EQ(stampsSoFar(), before + 1);

    service.setShellPath(folder.filePath(QStringLiteral("no-shell")));
    try {
        service.run(commandTask(QStringLiteral("true"), {}), project);
        ADD_FAILURE() << "the run started";
    } catch (const AgentTaskServiceError& error) {
        EXPECT_EQ(error.kind(), AgentTaskServiceError::Kind::launchFailed);
        EXPECT_TRUE(error.message().startsWith("Task launch failed: "));
        EXPECT_FALSE(error.reason().isEmpty());
    }
    ASSERT_EQ(service.state().runs.size(), 1);
    EXPECT_EQ(service.state().runs.first().status, "failed");
    EXPECT_EQ(service.state().runs.first().exitCode, std::nullopt);
}

// The run list is newest first, filtered by the project's lower-case id; the runs and their
// lines survive in the task-state file.
TEST_F(TaskRuns, QueriesFindRunsByProjectAndTheStateIsSaved)
{
    const AgentTaskRun first = runToEnd(scriptTask("printf 'a\\n'"));
    const AgentTaskRun second = runToEnd(scriptTask("printf 'b\\n'"));
    QStringList ids;
    for (const AgentTaskRun& run : service.taskRuns(QUuid::fromString(projectID)))
        ids.append(run.taskRunId);
    EXPECT_EQ(ids, (QStringList{second.taskRunId, first.taskRunId}));
    EXPECT_TRUE(service.taskRuns(QUuid::createUuid()).isEmpty());
    EXPECT_EQ(service.taskRuns().size(), 2);

    // The file keeps dates to the second.
    AgentTaskService reloaded{std::optional<QString>(folder.filePath(QStringLiteral("task-state.json")))};
    EXPECT_EQ(reloaded.taskRun(second.taskRunId)->toJSON(), current(second.taskRunId).toJSON());
    ASSERT_EQ(reloaded.logLines(first.taskRunId).size(), 1);
    EXPECT_EQ(reloaded.logLines(first.taskRunId).first().toJSON(), service.logLines(first.taskRunId).first().toJSON());
}

// A run keeps a bounded log: past either bound its output is counted, neither kept nor
// published, and when the run ends one marker line on standard output, published like any
// other, says how many lines were dropped. What was kept, marker included, reaches the store by
// the run's end.
TEST_F(TaskRuns, TheLogKeepsItsBoundsAndSaysWhatItDropped)
{
    struct BoundCase {
        const char* name;
        qsizetype lines;
        qsizetype text;
        QByteArray script;
        // The kept lines before the marker, or their character count when `keptText` is set.
        QStringList kept;
        std::optional<qsizetype> keptText;
        // The marker's exact count, when the reads are known.
        std::optional<qint64> dropped;
        bool marker;
    };
    const QString gatePath = gate(QStringLiteral("bound-gate"));
    const QByteArray waitForGate = "\nread x < " + gatePath.toUtf8() + "\n";
    const QList<BoundCase> cases = {
        {"inside both bounds", 2, 100, "printf 'one\\n'", {"stdout:one\n"}, {}, {}, false},
        {"past the line bound", 1, 100, "printf 'a'" + waitForGate + "printf 'b' >&2", {"stdout:a"}, {}, 1, true},
        {"past the text bound", 5, 10, "printf '0123456789'" + waitForGate + "printf 'x' >&2",
         {"stdout:0123456789"}, {}, 1, true},
        {"a first read over the text bound", 5, 4, "printf 'abcde'", {}, {}, 1, true},
        {"megabytes of output", AgentTaskService::storedLogLineLimit, AgentTaskService::storedLogTextLimit,
         "head -c 3000000 /dev/zero | tr '\\0' a", {}, AgentTaskService::storedLogTextLimit, {}, true},
    };
    AgentTaskService stored{container};
    stored.setShellPath(QStringLiteral("/bin/sh"));
    stored.setRealtimeHub(&hub);
    int counter = 0;
    for (const BoundCase& row : cases) {
        SCOPED_TRACE(row.name);
        stored.setStoredOutputLimits(row.lines, row.text);
        const QString script = testsupport::writeFakeExecutable(folder.filePath(QStringLiteral("tools")),
                                                                QStringLiteral("bound%1").arg(++counter), row.script);
        AgentTaskDefinition task = commandTask(script, {});
        stored.upsertTask(task);
        const quint64 before = stampsSoFar();
        const QString runID = stored.run(task, project).taskRunId;
        if (row.script.contains(gatePath.toUtf8())) {
            ASSERT_TRUE(waitUntil([&] { return !stored.logLines(runID).isEmpty(); }, 20000));
            open(gatePath);
        }
        ASSERT_TRUE(waitUntil([&] { return stored.taskRun(runID)->status != QStringLiteral("running"); }, 20000));
        QList<AgentTaskLogLine> lines = stored.logLines(runID);

        QList<qint64> sequences;
        for (const AgentTaskLogLine& line : lines)
            sequences.append(line.sequence);
        for (qsizetype index = 0; index < sequences.size(); ++index)
            EXPECT_EQ(sequences[index], index + 1) << "numbered without holes";

        if (row.marker) {
            ASSERT_FALSE(lines.isEmpty());
            const AgentTaskLogLine marker = lines.takeLast();
            EXPECT_EQ(marker.stream, QStringLiteral("stdout"));
            qint64 count = 0;
            for (qint64 candidate = 1; candidate <= 100000 && count == 0; ++candidate) {
                if (marker.text == AgentTaskService::droppedOutputMarker(candidate, row.lines, row.text))
                    count = candidate;
            }
            EXPECT_GT(count, 0) << marker.text.toStdString();
            if (row.dropped) {
                EXPECT_EQ(count, *row.dropped);
            }
        }
        EXPECT_LE(lines.size(), row.lines);
        qsizetype keptText = 0;
        QStringList kept;
        for (const AgentTaskLogLine& line : lines) {
            keptText += line.text.size();
            kept.append(line.stream + QLatin1Char(':') + line.text);
        }
        EXPECT_LE(keptText, row.text);
        if (row.keptText)
            EXPECT_GT(keptText, 0);
        else
            EXPECT_EQ(kept, row.kept);
        // "running", each kept line, the marker and the end, each stamped once: nothing dropped
        // was published.
        EXPECT_EQ(stampsSoFar() - before - 1, quint64(stored.logLines(runID).size() + 2));

        // What the store holds by the run's end is what the run kept.
        AgentTaskService reloaded{container};
        QStringList reloadedTexts;
        QStringList keptTexts;
        for (const AgentTaskLogLine& line : reloaded.logLines(runID))
            reloadedTexts.append(QString::number(line.sequence) + line.stream + line.text);
        for (const AgentTaskLogLine& line : stored.logLines(runID))
            keptTexts.append(QString::number(line.sequence) + line.stream + line.text);
        EXPECT_EQ(reloadedTexts, keptTexts);
    }
}

// A store file whose runs table refuses writes while `refusing` holds: a run is refused before
// anything of it starts, and a run whose end it refuses ends in memory and has that end saved
// once the table takes writes again, so the store never keeps it "running" with its exit code lost.
TEST_F(TaskRuns, ARunTheStoreCannotHoldNeverStartsAndARunsEndIsSavedOnceItCan)
{
    const QString storePath = folder.filePath(QStringLiteral("store.sqlite"));
    const std::shared_ptr<ModelContainer> storeFile = makeModelContainerAt(storePath);
    bool refusing = false;
    storeFile->setWriteFaultForTesting([&refusing](const QString& type) {
        if (refusing && type == QStringLiteral("AgentTaskRunRecord"))
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
    });
    // What another process reading the file sees of the run.
    const auto storedRun = [&storePath](const QString& runID) {
        return ModelContext(makeModelContainerAt(storePath)).find<AgentTaskRunRecord>(runID);
    };
    AgentTaskService stored{storeFile};
    stored.setShellPath(QStringLiteral("/bin/sh"));

    const QString marker = folder.filePath(QStringLiteral("ran"));
    const AgentTaskDefinition touching = commandTask(QStringLiteral("touch"), {marker});
    stored.upsertTask(touching);
    refusing = true;
    EXPECT_THROW(stored.run(touching, project), ModelStoreError);
    EXPECT_TRUE(stored.taskRuns().isEmpty());
    EXPECT_TRUE(std::as_const(stored).state().logs.isEmpty());
    EXPECT_FALSE(QFile::exists(marker)) << "nothing was started";

    refusing = false;
    const QString gatePath = gate(QStringLiteral("end-gate"));
    const AgentTaskDefinition waiting = scriptTask("read x < " + gatePath.toUtf8() + "\n");
    stored.upsertTask(waiting);
    const QString runID = stored.run(waiting, project).taskRunId;
    refusing = true;
    open(gatePath);
    ASSERT_TRUE(waitUntil([&] { return stored.taskRun(runID)->status != QStringLiteral("running"); }, 20000));
    EXPECT_EQ(stored.taskRun(runID)->exitCode, 0);
    EXPECT_EQ(storedRun(runID).value().status, QStringLiteral("running"));

    refusing = false;
    ASSERT_TRUE(waitUntil([&] { return storedRun(runID).value().status != QStringLiteral("running"); }, 20000));
    EXPECT_EQ(storedRun(runID)->status, QStringLiteral("succeeded"));
    EXPECT_EQ(storedRun(runID)->exitCode, 0);
}

// A run that ends, or that the stop cancels, while the store refuses every write, with the Agent
// stopped before it takes them again: the next start finishes the run as it ended, never as one
// the stop cut short, and stores that. A run whose end could not be kept at all is said to have
// an end that could not be saved.
TEST_F(TaskRuns, ARunsEndTheStoreCouldNotSaveByTheStopIsNotBlamedOnTheStop)
{
    const QString stopped = QStringLiteral("stderr:The Agent stopped before this run ended.\n");
    struct Row {
        const char* name;
        bool endsBeforeStop;
        QString status;
        std::optional<qint32> exitCode;
    };
    const Row rows[] = {
        {"ended while saves failed", true, "failed", 7},
        {"cancelled by the stop", false, "cancelled", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir storeFolder;
        const QString storePath = storeFolder.filePath(QStringLiteral("store.sqlite"));
        bool refusing = false;
        const auto openService = [&] {
            const std::shared_ptr<ModelContainer> storeFile = makeModelContainerAt(storePath);
            testsupport::refuseSavesWhile(*storeFile, refusing);
            auto opened = std::make_unique<AgentTaskService>(storeFile);
            opened->setShellPath(QStringLiteral("/bin/sh"));
            opened->setTerminationGrace(std::chrono::milliseconds(200));
            return opened;
        };
        auto earlier = openService();
        const QString gatePath = gate(QStringLiteral("stop-gate-%1").arg(row.endsBeforeStop));
        const AgentTaskDefinition task = scriptTask("read x < " + gatePath.toUtf8() + "\necho working\nexit 7\n");
        earlier->upsertTask(task);
        const QString runID = earlier->run(task, project).taskRunId;
        refusing = true;
        if (row.endsBeforeStop) {
            open(gatePath);
            ASSERT_TRUE(waitUntil([&] { return earlier->taskRun(runID)->status != QStringLiteral("running"); }, 20000));
        }
        // The Agent's stop, with the disk still full.
        earlier->cancelAllRuns();
        EXPECT_EQ(earlier->taskRun(runID)->status, row.status);
        earlier.reset();
        EXPECT_EQ(ModelContext(makeModelContainerAt(storePath)).find<AgentTaskRunRecord>(runID)->status,
                  QStringLiteral("running"));

        // The next start, the disk freed.
        refusing = false;
        for (int start = 0; start < 2; ++start) {
            auto later = openService();
            later->finishStaleRuns();
            const AgentTaskRun run = later->taskRun(runID).value_or(AgentTaskRun{});
            EXPECT_EQ(run.status, row.status);
            EXPECT_EQ(run.exitCode, row.exitCode);
            EXPECT_TRUE(run.finishedAt.has_value());
            const QStringList lines = [&] {
                QStringList texts;
                for (const AgentTaskLogLine& line : later->logLines(runID))
                    texts.append(line.stream + QLatin1Char(':') + line.text);
                return texts;
            }();
            EXPECT_FALSE(lines.contains(stopped)) << lines.join(QLatin1Char('|')).toStdString();
        }
        EXPECT_EQ(ModelContext(makeModelContainerAt(storePath)).find<AgentTaskRunRecord>(runID)->status, row.status);
    }

    // An end that did not fit beside the store, among many others, is kept as an id only.
    QTemporaryDir storeFolder;
    const QString storePath = storeFolder.filePath(QStringLiteral("store.sqlite"));
    const auto runOf = [](const QString& id, const QString& status) {
        AgentTaskRun run;
        run.taskRunId = id;
        run.taskId = QStringLiteral("task_custom");
        run.projectId = projectID;
        run.status = status;
        run.startedAt = QDateTime::currentDateTimeUtc();
        return run;
    };
    {
        AgentTaskService earlier{makeModelContainerAt(storePath)};
        earlier.state().runs = {runOf(QStringLiteral("run_unkept"), QStringLiteral("running"))};
        ASSERT_TRUE(earlier.save());
    }
    {
        QList<AgentTaskRun> ends;
        for (int i = 0; i < 800; ++i)
            ends.append(runOf(QStringLiteral("run_other_%1").arg(i), QStringLiteral("failed")));
        ends.append(runOf(QStringLiteral("run_unkept"), QStringLiteral("failed")));
        AgentTaskRunEndsFile file(storeFolder.filePath(QStringLiteral("task-run-ends")), AppLogger(QStringLiteral("Tasks")));
        file.keep(ends);
        file.flush();
        ASSERT_TRUE(file.read().unkept.contains(QStringLiteral("run_unkept")));
    }
    AgentTaskService later{makeModelContainerAt(storePath)};
    later.finishStaleRuns();
    EXPECT_EQ(later.taskRun(QStringLiteral("run_unkept"))->status, QStringLiteral("failed"));
    ASSERT_FALSE(later.logLines(QStringLiteral("run_unkept")).isEmpty());
    EXPECT_EQ(later.logLines(QStringLiteral("run_unkept")).constLast().text,
              QStringLiteral("The Agent could not save how this run ended.\n"));
}

} // namespace agent_task_run_test
