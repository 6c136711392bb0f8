// The retention pass runs on its own once the runtime is running, and again whenever the clock
// says a day has gone, without anyone calling the maintenance route.

#include "agent/AgentAPIRuntimeApplication.h"

#include "support/APITestAgent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

TEST(RetentionSchedule, ThePassRunsAfterStartAndADayLaterWithoutTheRoute)
{
    using namespace std::chrono_literals;
    APITestAgent agent{true};
    QDateTime now = QDateTime::currentDateTimeUtc();
    agent.application->setClock([&now] { return now; });
    AgentTaskService& tasks = *agent.services.taskService;
    const auto addFinishedRun = [&](const QString& id, const QDateTime& finished) {
        tasks.state().runs.prepend(AgentTaskRun{id, QStringLiteral("task_a"), QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                std::nullopt, QStringLiteral("failed"), 1, finished.addSecs(-5), finished, {}});
        tasks.state().logs[id] = {AgentTaskLogLine{1, QStringLiteral("boom\n"), QStringLiteral("stderr"), finished.addSecs(-1)}};
        tasks.save();
    };
    addFinishedRun(QStringLiteral("run_old"), now.addDays(-30));
    addFinishedRun(QStringLiteral("run_recent"), now.addDays(-1));
    ASSERT_EQ(tasks.logLines(QStringLiteral("run_old")).size(), 1);

    // The first pass right away, then a look every few milliseconds; a pass is due a day after
    // the last by the application's clock.
    AgentAPIRuntimeApplication runtimeApplication(agent.application, {0ms, 5ms, 24h});
    AgentRetentionSchedule& schedule = runtimeApplication.retentionSchedule();
    EXPECT_FALSE(schedule.isStarted());
    runtimeApplication.setState(AgentRuntimeState::running());
    ASSERT_TRUE(waitUntil([&] { return schedule.passCount() == 1; }));
    EXPECT_FALSE(tasks.taskRun(QStringLiteral("run_old"))) << "a run older than the log days goes";
    EXPECT_TRUE(tasks.logLines(QStringLiteral("run_old")).isEmpty()) << "and its lines leave the store";
    EXPECT_TRUE(tasks.taskRun(QStringLiteral("run_recent")));

    // Looks within the day find nothing due.
    const qint64 checks = schedule.checkCount();
    ASSERT_TRUE(waitUntil([&] { return schedule.checkCount() >= checks + 3; }));
    EXPECT_EQ(schedule.passCount(), 1);

    now = now.addDays(14);
    ASSERT_TRUE(waitUntil([&] { return schedule.passCount() == 2; }));
    EXPECT_FALSE(tasks.taskRun(QStringLiteral("run_recent")));
    EXPECT_TRUE(tasks.logLines(QStringLiteral("run_recent")).isEmpty());
    schedule.stop();
}

} // namespace
