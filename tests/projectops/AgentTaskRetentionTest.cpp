// The retention pass over real state files and a real store file, and the error summary of a
// run: which lines and artifacts go, what the caller is told, and what a failed run is said to be.

#include "core/store/ModelContainerFactory.h"
#include "platform/process/GroupedProcess.h"
#include "platform/process/ProcessGroup.h"
#include "projectops/tasks/AgentTaskService.h"

#include "TaskStateKeys.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The clock of the tests that age data: it is handed to applyRetention and the ages of lines, runs
// and artifacts are counted back from it, so results do not depend on the date of the machine. In
// UTC a day has 86400 seconds with no daylight-saving shift, so addDays(-14) and addSecs(-14 *
// day) name the same moment.
const QDateTime now = QDateTime(QDate(2026, 6, 15), QTime(8, 30, 0), Qt::UTC);
constexpr qint64 day = 86400;

// Builds a run with only the fields that each test needs. Finish time, exit code, artifacts and
// process group stay at their defaults, and a test that depends on one sets it afterwards.
AgentTaskRun run(const QString& id, const QString& status = QStringLiteral("failed"))
{
    AgentTaskRun result;
    result.taskRunId = id;
    result.taskId = QStringLiteral("task_build");
    result.projectId = QStringLiteral("p");
    result.status = status;
    // Recent, so that the retention keeps the run itself and only its lines and artifacts age.
    result.startedAt = now.addSecs(-60);
    return result;
}

// The time is a required argument because it decides whether a line outlives a retention pass.
// Text and stream matter only to the error summary and the start-up line, so they have defaults.
AgentTaskLogLine line(qint64 sequence, const QDateTime& createdAt, const QString& text = QStringLiteral("out\n"),
                      const QString& stream = QStringLiteral("stdout"))
{
    return AgentTaskLogLine{sequence, text, stream, createdAt};
}

// The expiry has no default, so each caller must say whether the artifact has one: std::nullopt
// leaves its age as the only reason to drop it. The path names no real file; a test that cares
// about the file on disk puts its own path in.
AgentArtifact artifact(const QString& id, const QDateTime& createdAt, std::optional<QDateTime> expiresAt)
{
    AgentArtifact result;
    result.artifactId = id;
    result.projectId = QStringLiteral("p");
    result.taskRunId = QStringLiteral("run_a");
    result.type = QStringLiteral("file");
    result.name = id;
    result.path = QStringLiteral("/nowhere/") + id;
    result.checksum = QString(64, QLatin1Char('0'));
    result.createdAt = createdAt;
    result.expiresAt = expiresAt;
    return result;
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty
// directory, which QTemporaryDir removes at the end. The two functions only compute paths; a file
// appears once a service writes it.
class Retention : public ::testing::Test {
protected:
    QString stateFile() const { return m_dir.filePath(QStringLiteral("task-state.json")); }
    QString storeFile() const { return m_dir.filePath(QStringLiteral("store.sqlite")); }

    QTemporaryDir m_dir;
};

// A count below one is raised to one, and the result reports the count that was applied, not the
// one asked for. The lowest qint64 is included because it cannot be negated or multiplied without
// overflow. 3650 comes back unchanged, so a long period is not cut down.
TEST_F(Retention, DayCountsBelowOneCountAsOne)
{
    struct Case {
        const char* name;
        qint64 asked;
        qint64 applied;
    };
    const Case cases[] = {{"zero", 0, 1}, {"negative", -5, 1}, {"lowest", std::numeric_limits<qint64>::min(), 1},
                          {"one", 1, 1},  {"large", 3650, 3650}};
    AgentTaskService service{std::optional<QString>(stateFile())};
    // One service serves all the cases because its state is empty: only the reported day counts
    // are under test.
    for (const Case& c : cases) {
        const AgentTaskService::RetentionResult result = service.applyRetention(c.asked, c.asked, now);
        EXPECT_EQ(result.logRetentionDays, c.applied) << c.name;
        EXPECT_EQ(result.artifactRetentionDays, c.applied) << c.name;
    }
}

// With 14 days the cut-off is now minus 14 days. In run_a the line one second older goes and the
// line exactly at the cut-off stays; in run_old both lines, 40 and 20 days old, go. That makes the
// three removed lines.
TEST_F(Retention, LinesAtTheCutOffStayAndOlderOnesGo)
{
    AgentTaskService service{std::optional<QString>(stateFile())};
    // Despite its name, run_old started a minute before the pass like run_a. Only its lines are
    // old, which is why both runs are still there afterwards.
    service.state().runs = {run(QStringLiteral("run_a")), run(QStringLiteral("run_old"))};
    service.state().logs[QStringLiteral("run_a")] = {
        line(1, now.addSecs(-14 * day - 1)), line(2, now.addSecs(-14 * day)), line(3, now)};
    service.state().logs[QStringLiteral("run_old")] = {line(1, now.addDays(-40)), line(2, now.addDays(-20))};
    service.save();

    const AgentTaskService::RetentionResult result = service.applyRetention(14, 7, now);
    EXPECT_EQ(result.logLinesRemoved, 3);
    EXPECT_EQ(result.artifactsRemoved, 0);
    // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma in {2, 3} would otherwise split the macro argument.
    EXPECT_EQ(sequences(service.state().logs.value(QStringLiteral("run_a"))), (QList<qint64>{2, 3}));
    // A run that loses its last line loses its key in the log map too, instead of keeping an empty
    // list.
    EXPECT_FALSE(service.state().logs.contains(QStringLiteral("run_old")));
    EXPECT_EQ(service.state().runs.size(), 2);

    // The pass is saved: a service reading the file sees the same state.
    AgentTaskService reread{std::optional<QString>(stateFile())};
    EXPECT_EQ(reread.state(), service.state());
}

// An artifact can go for either of two reasons, expiry or age, and each case isolates one side of
// a limit. Only the record in the run is dropped; the file it points to is left on disk.
TEST_F(Retention, ArtifactsGoWhenExpiredOrTooOldAndTheirFilesStay)
{
    QFile file(m_dir.filePath(QStringLiteral("app.apk")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    struct Case {
        const char* name;
        AgentArtifact artifact;
        qint64 days;
        bool kept;
    };
    // Without an expiry, an artifact eight days old goes at 7 days and stays at 9. An expiry equal
    // to now already counts as expired, one second later does not. A huge day count does not save
    // an expired artifact, and a creation time exactly at the cut-off is still young enough.
    const Case cases[] = {
        {"no expiry, eight days old, 7 days", artifact(QStringLiteral("a"), now.addDays(-8), std::nullopt), 7, false},
        {"no expiry, eight days old, 9 days", artifact(QStringLiteral("a"), now.addDays(-8), std::nullopt), 9, true},
        {"expires exactly now", artifact(QStringLiteral("a"), now.addSecs(-60), now), 7, false},
        {"expires a second later", artifact(QStringLiteral("a"), now.addSecs(-60), now.addSecs(1)), 7, true},
        {"expired long ago, huge day count", artifact(QStringLiteral("a"), now.addDays(-30), now.addDays(-23)),
         1'000'000'000'000'000, false},
        {"created exactly at the cut-off", artifact(QStringLiteral("a"), now.addDays(-7), now.addDays(1)), 7, true},
    };
    for (const Case& c : cases) {
        // The cases share one state file, so this service may load what the previous case saved.
        // That does no harm, because the run list is replaced as a whole before the pass.
        AgentTaskService service{std::optional<QString>(stateFile())};
        AgentTaskRun owner = run(QStringLiteral("run_a"), QStringLiteral("succeeded"));
        AgentArtifact onDisk = c.artifact;
        onDisk.path = file.fileName();
        // The second artifact, "fresh", must survive every case. It shows that the pass picks out
        // single artifacts and leaves the order of the others alone.
        owner.artifacts = {artifact(QStringLiteral("fresh"), now.addSecs(-1), now.addDays(7)), onDisk};
        service.state().runs = {owner};
        // The log days stay at 1 while the artifact days vary, so the two limits are seen to work
        // separately. The run itself started a minute ago and is kept under the one-day limit.
        const AgentTaskService::RetentionResult result = service.applyRetention(1, c.days, now);
        EXPECT_EQ(result.artifactsRemoved, c.kept ? 0 : 1) << c.name;
        EXPECT_EQ(artifactIDs(service.state().runs.first().artifacts),
                  c.kept ? (QStringList{QStringLiteral("fresh"), QStringLiteral("a")}) : QStringList{QStringLiteral("fresh")})
            << c.name;
        EXPECT_TRUE(QFile::exists(file.fileName())) << c.name;
    }
}

// A day count too large to turn into a date must mean "keep everything", not wrap round to a
// cut-off that drops data. Expiry does not depend on the day count and still applies.
TEST_F(Retention, ADayCountBeyondAnyDateKeepsEveryLineAndDropsOnlyExpiredArtifacts)
{
    AgentTaskService service{std::optional<QString>(stateFile())};
    AgentTaskRun owner = run(QStringLiteral("run_a"), QStringLiteral("succeeded"));
    // "ancient" has no expiry, so only a wrongly computed cut-off could remove it. "expired" has
    // to go whatever the day count is.
    owner.artifacts = {artifact(QStringLiteral("ancient"), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC), std::nullopt),
                       artifact(QStringLiteral("expired"), now.addDays(-8), now.addDays(-1))};
    service.state().runs = {owner};
    service.state().logs[QStringLiteral("run_a")] = {line(1, QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC))};

    // 10^15 days are 8.64 * 10^19 seconds, beyond the qint64 limit of about 9.22 * 10^18, so even
    // the smaller value overflows in a plain conversion to seconds. The second round works on what
    // the first left, which is why the number of removed artifacts, one and then none, is not
    // checked inside the loop.
    for (const qint64 days : {qint64(1'000'000'000'000'000), std::numeric_limits<qint64>::max()}) {
        const AgentTaskService::RetentionResult result = service.applyRetention(days, days, now);
        EXPECT_EQ(result.logRetentionDays, days);
        EXPECT_EQ(result.logLinesRemoved, 0);
    }
    EXPECT_EQ(sequences(service.state().logs.value(QStringLiteral("run_a"))), QList<qint64>{1});
    EXPECT_EQ(artifactIDs(service.state().runs.first().artifacts), QStringList{QStringLiteral("ancient")});
}

TEST_F(Retention, APassThatDropsNothingStillSaves)
{
    {
        AgentTaskService service{std::optional<QString>(stateFile())};
        // Creating the service must not write the file by itself, otherwise the check at the end
        // would prove nothing about the pass.
        ASSERT_FALSE(QFile::exists(stateFile()));
        const AgentTaskService::RetentionResult result = service.applyRetention(7, 7, now);
        EXPECT_EQ(result.logLinesRemoved, 0);
        EXPECT_EQ(result.artifactsRemoved, 0);
    }
    EXPECT_TRUE(QFile::exists(stateFile()));
}

TEST_F(Retention, TheStoreLosesTheDroppedLinesAndArtifactsButKeepsTheRuns)
{
    {
        // The inner block ends this service before the store is opened again, so the checks below
        // see what was written to the database and not what was held in memory.
        AgentTaskService service(makeModelContainerAt(storeFile()));
        AgentTaskRun kept = run(QStringLiteral("run_a"), QStringLiteral("succeeded"));
        kept.startedAt = now.addDays(-1);
        kept.artifacts = {artifact(QStringLiteral("old"), now.addDays(-10), std::nullopt),
                          artifact(QStringLiteral("new"), now.addDays(-1), now.addDays(6))};
        service.state().runs = {kept, run(QStringLiteral("run_old"))};
        // With two log days, the three-day-old line of run_a and both lines of run_old go, three
        // in all. With seven artifact days only "old", ten days of age, goes.
        service.state().logs[QStringLiteral("run_a")] = {line(1, now.addDays(-3)), line(2, now.addSecs(-5))};
        service.state().logs[QStringLiteral("run_old")] = {line(1, now.addDays(-9)), line(2, now.addDays(-8))};
        service.save();
        const AgentTaskService::RetentionResult result = service.applyRetention(2, 7, now);
        EXPECT_EQ(result.logLinesRemoved, 3);
        EXPECT_EQ(result.artifactsRemoved, 1);
    }
    AgentTaskService reopened(makeModelContainerAt(storeFile()));
    ASSERT_EQ(reopened.state().runs.size(), 2);
    // The optional is dereferenced on the next line, so a missing run has to stop the test here.
    ASSERT_TRUE(reopened.taskRun(QStringLiteral("run_a")));
    EXPECT_EQ(artifactIDs(reopened.taskRun(QStringLiteral("run_a"))->artifacts), QStringList{QStringLiteral("new")});
    // The lines are read from the store: a restart loads none of them.
    EXPECT_TRUE(reopened.state().logs.isEmpty());
    EXPECT_EQ(sequences(reopened.logLines(QStringLiteral("run_a"))), QList<qint64>{2});
    EXPECT_TRUE(reopened.logLines(QStringLiteral("run_old")).isEmpty());
}

// A run is aged by its finish time, or by its start time if it has none, and a run that is still
// running is not aged at all. When a run goes, its lines and artifacts go with it and are included
// in the counts.
TEST_F(Retention, FinishedRunsOlderThanTheLogDaysGoWithTheirLinesAndArtifacts)
{
    struct Case {
        const char* name;
        QString status;
        QDateTime startedAt;
        std::optional<QDateTime> finishedAt;
        bool kept;
    };
    // With seven days, a run started 30 days ago but finished two days ago stays, and so does one
    // finished exactly seven days ago. Without a finish time, the start 30 days ago decides and
    // the failed run goes, while the running one with the same times stays.
    const Case cases[] = {
        {"finished nine days ago", QStringLiteral("succeeded"), now.addDays(-9), now.addDays(-9), false},
        {"started long ago, finished within the days", QStringLiteral("failed"), now.addDays(-30), now.addDays(-2), true},
        {"finished exactly at the cut-off", QStringLiteral("cancelled"), now.addDays(-8), now.addDays(-7), true},
        {"no finish time, started long ago", QStringLiteral("failed"), now.addDays(-30), std::nullopt, false},
        {"still running, started long ago", QStringLiteral("running"), now.addDays(-30), std::nullopt, true},
    };
    // The state file and the store must give the same answer, so each case goes through both.
    for (const bool storeBacked : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (storeBacked ? " (store)" : " (file)"));
            QTemporaryDir caseDir;
            const QString caseStore = caseDir.filePath(QStringLiteral("store.sqlite"));
            const QString caseState = caseDir.filePath(QStringLiteral("task-state.json"));
            // Each call makes a new service over the same path, which stands for a new process
            // start. The directory is made anew for each case, so nothing carries over from the
            // one before.
            const auto open = [&] {
                return storeBacked ? std::make_unique<AgentTaskService>(makeModelContainerAt(caseStore))
                                   : std::make_unique<AgentTaskService>(std::optional<QString>(caseState));
            };
            {
                auto service = open();
                AgentTaskRun aged = run(QStringLiteral("run_aged"), c.status);
                aged.startedAt = c.startedAt;
                aged.finishedAt = c.finishedAt;
                // The artifact and the two lines are under two minutes old and would survive on
                // their own. If they disappear, it is because their run was dropped.
                aged.artifacts = {artifact(QStringLiteral("a"), now.addSecs(-60), now.addDays(6))};
                service->state().runs = {run(QStringLiteral("run_fresh"), QStringLiteral("succeeded")), aged};
                service->state().logs[QStringLiteral("run_fresh")] = {line(1, now.addSecs(-30))};
                service->state().logs[QStringLiteral("run_aged")] = {line(1, now.addSecs(-30)), line(2, now.addSecs(-20))};
                service->save();

                const AgentTaskService::RetentionResult result = service->applyRetention(7, 7, now);
                EXPECT_EQ(result.runsRemoved, c.kept ? 0 : 1);
                EXPECT_EQ(result.logLinesRemoved, c.kept ? 0 : 2);
                EXPECT_EQ(result.artifactsRemoved, c.kept ? 0 : 1);
            }
            // What a later process reads.
            auto reread = open();
            QStringList runIDs;
            for (const AgentTaskRun& kept : reread->state().runs)
                runIDs.append(kept.taskRunId);
            // Sorting keeps the order in which the runs are read back out of the expectation.
            runIDs.sort();
            EXPECT_EQ(runIDs, c.kept ? (QStringList{QStringLiteral("run_aged"), QStringLiteral("run_fresh")})
                                     : QStringList{QStringLiteral("run_fresh")});
            EXPECT_EQ(!reread->logLines(QStringLiteral("run_aged")).isEmpty(), c.kept);
            EXPECT_EQ(sequences(reread->logLines(QStringLiteral("run_fresh"))), QList<qint64>{1});
        }
    }
}

// A run stored "running" by a process that is gone has no child any more: the next start-up
// finishes it "failed", without exit code, with one line saying why, and stores that.
TEST_F(Retention, AStartUpFinishesTheRunsAnEarlierProcessLeftRunning)
{
    for (const bool storeBacked : {false, true}) {
        SCOPED_TRACE(storeBacked ? "store" : "file");
        QTemporaryDir caseDir;
        const auto open = [&] {
            return storeBacked
                       ? std::make_unique<AgentTaskService>(makeModelContainerAt(caseDir.filePath(QStringLiteral("store.sqlite"))))
                       : std::make_unique<AgentTaskService>(std::optional<QString>(caseDir.filePath(QStringLiteral("task-state.json"))));
        };
        {
            auto earlier = open();
            earlier->state().runs = {run(QStringLiteral("run_left"), QStringLiteral("running")),
                                     run(QStringLiteral("run_done"), QStringLiteral("succeeded"))};
            earlier->state().runs[1].exitCode = 0;
            earlier->state().logs[QStringLiteral("run_left")] = {line(1, now.addSecs(-30)), line(2, now.addSecs(-20))};
            earlier->save();
        }
        // finishStaleRuns takes no time argument, so its finish time is compared with the real
        // clock and not with the fixed one above. The second of slack allows for a stored time
        // that has lost its fraction.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        for (int start = 0; start < 2; ++start) {
            auto later = open();
            // No process group is recorded for these runs, so there is nothing to wait for and the
            // run is already finished when the call returns.
            later->finishStaleRuns();
            ASSERT_EQ(later->state().runs.size(), 2);
            // value_or turns a missing run into a default one, so the status check reports the
            // failure instead of an empty optional being dereferenced.
            const AgentTaskRun left = later->taskRun(QStringLiteral("run_left")).value_or(AgentTaskRun{});
            EXPECT_EQ(left.status, QStringLiteral("failed"));
            EXPECT_FALSE(left.exitCode);
            ASSERT_TRUE(left.finishedAt);
            EXPECT_GE(*left.finishedAt, before);
            const QList<AgentTaskLogLine> lines = later->logLines(QStringLiteral("run_left"));
            EXPECT_EQ(sequences(lines), (QList<qint64>{1, 2, 3}));
            EXPECT_EQ(lines.constLast().text, QStringLiteral("The Agent stopped before this run ended.\n"));
            EXPECT_EQ(lines.constLast().stream, QStringLiteral("stderr"));
            const AgentTaskRun done = later->taskRun(QStringLiteral("run_done")).value_or(AgentTaskRun{});
            EXPECT_EQ(done.status, QStringLiteral("succeeded"));
            EXPECT_EQ(done.exitCode, 0);
            // The second start finds nothing left to finish and adds no second line.
        }
    }
}

// A run's process group that an earlier process left alive (it was killed outright) is ended
// before the run is finished "failed"; so is the group of a run already stored as ended (killed
// while its cancel waited), which keeps its status; a group that only has the stored number, led
// by another process, is never touched, whatever the run's status.
TEST_F(Retention, AStartUpEndsTheGroupsItsStaleRunsStartedAndNoOther)
{
    // The shell ignores TERM, and the sleep it starts inherits that, so the group holds two
    // processes that only a kill ends. start() returns a value when it fails, hence the negation:
    // the lambda gives true for a started group.
    const auto startGroup = [](GroupedProcess& group) {
        group.process().setProgram(QStringLiteral("/bin/sh"));
        group.process().setArguments({QStringLiteral("-c"), QStringLiteral("trap '' TERM; sleep 300 & wait")});
        return !group.start().has_value();
    };
    for (const bool storeBacked : {false, true}) {
        SCOPED_TRACE(storeBacked ? "store" : "file");
        QTemporaryDir caseDir;
        const auto open = [&] {
            return storeBacked
                       ? std::make_unique<AgentTaskService>(makeModelContainerAt(caseDir.filePath(QStringLiteral("store.sqlite"))))
                       : std::make_unique<AgentTaskService>(std::optional<QString>(caseDir.filePath(QStringLiteral("task-state.json"))));
        };
        GroupedProcess left;
        GroupedProcess cancelled;
        GroupedProcess other;
        ASSERT_TRUE(startGroup(left));
        ASSERT_TRUE(startGroup(cancelled));
        ASSERT_TRUE(startGroup(other));
        // An identity pairs the leader's process number with its start time, because the system
        // can hand the same number to a later process. It is read here while the leaders are
        // alive.
        const std::optional<ProcessGroup::Identity> leftIdentity = ProcessGroup::identityOfLeader(left.groupID());
        const std::optional<ProcessGroup::Identity> cancelledIdentity = ProcessGroup::identityOfLeader(cancelled.groupID());
        const std::optional<ProcessGroup::Identity> otherIdentity = ProcessGroup::identityOfLeader(other.groupID());
        ASSERT_TRUE(leftIdentity && cancelledIdentity && otherIdentity);
        // The same number, but the process that leads it now began at another time.
        const ProcessGroup::Identity reused{otherIdentity->leaderID, otherIdentity->leaderStartTime + 1};
        {
            auto earlier = open();
            // Two running runs have a group recorded, one that is really theirs and one whose
            // number now belongs to another leader; a third has none. The two ended runs repeat
            // the first two situations, to show that the stored status does not decide which
            // groups are ended.
            earlier->state().runs = {run(QStringLiteral("run_left"), QStringLiteral("running")),
                                     run(QStringLiteral("run_reused"), QStringLiteral("running")),
                                     run(QStringLiteral("run_unrecorded"), QStringLiteral("running")),
                                     run(QStringLiteral("run_cancelled"), QStringLiteral("cancelled")),
                                     run(QStringLiteral("run_done_reused"), QStringLiteral("succeeded"))};
            // The indexes follow the order of the list above. Index 2, run_unrecorded, is left out
            // on purpose.
            earlier->state().runs[0].processGroup = leftIdentity;
            earlier->state().runs[1].processGroup = reused;
            earlier->state().runs[3].processGroup = cancelledIdentity;
            earlier->state().runs[4].processGroup = reused;
            earlier->save();
        }
        auto later = open();
        // Must be set before finishStaleRuns. The groups ignore TERM, so the whole grace period
        // passes before they are killed, and a short one keeps the test quick.
        later->setTerminationGrace(std::chrono::milliseconds(200));
        later->finishStaleRuns();
        const auto status = [&](const char* id) {
            return later->taskRun(QString::fromLatin1(id)).value_or(AgentTaskRun{}).status;
        };
        // Neither of these runs has a group of its own to end, so both are finished by the time
        // the call returns. run_left needs a wait, since its group has to be gone first.
        EXPECT_EQ(status("run_reused"), QStringLiteral("failed"));
        EXPECT_EQ(status("run_unrecorded"), QStringLiteral("failed"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return status("run_left") == QStringLiteral("failed"); }));
        // Checked straight after the status changes, without another wait: a run may be called
        // failed only once its group has no live member.
        EXPECT_FALSE(ProcessGroup::hasLiveMembers(left.groupID())) << "deaf to the termination signal, it is killed";
        // The status of this run does not change, so the group itself is the only thing to wait
        // for.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !ProcessGroup::hasLiveMembers(cancelled.groupID()); }));
        EXPECT_EQ(status("run_cancelled"), QStringLiteral("cancelled"));
        EXPECT_EQ(status("run_done_reused"), QStringLiteral("succeeded"));
        // This group has the leader number stored in two of the runs. Matching by number without
        // the start time would have ended it.
        EXPECT_TRUE(ProcessGroup::hasLiveMembers(other.groupID()));
        // The service is destroyed before the state is opened again, so the last check reads the
        // stored status.
        later.reset();
        EXPECT_EQ(open()->taskRun(QStringLiteral("run_left")).value_or(AgentTaskRun{}).status, QStringLiteral("failed"));
    }
}

// The key error is the last entry on "stderr" that is not blank, trimmed at both ends. Without
// one, a succeeded run gives "No error." and any other status is named in a fixed sentence. The
// status does not hide error output: a succeeded run still reports its warning.
TEST(ErrorSummary, TheKeyErrorIsTheLastNonBlankErrorLine)
{
    const QString timeOut = QStringLiteral("Task timed out after 30 seconds.\n");
    struct Case {
        const char* name;
        QString status;
        QList<AgentTaskLogLine> lines;
        QString keyError;
    };
    // All lines carry the same time, so only their sequence and place in the list can tell which
    // one is last.
    const auto out = [](qint64 n, const QString& text) { return line(n, now, text, QStringLiteral("stdout")); };
    const auto err = [](qint64 n, const QString& text) { return line(n, now, text, QStringLiteral("stderr")); };
    // An entry can hold several text lines from one read. It is trimmed as a whole and not split,
    // so "\nerror: a\n  at b\n  at c\n\n" keeps its inner breaks and indents. Trimming covers
    // Unicode spaces and separators as well: an entry of only U+2029, U+3000 and U+0085 is blank,
    // and the one before it is used. "STDERR" in capitals is not the error stream.
    const Case cases[] = {
        {"last error line, trimmed", QStringLiteral("failed"),
         {err(1, QStringLiteral("first\n")), err(2, QStringLiteral("  error: no such file\n")), out(3, QStringLiteral("done\n"))},
         QStringLiteral("error: no such file")},
        {"succeeded run with error output", QStringLiteral("succeeded"),
         {err(1, QStringLiteral("warning: deprecated\n"))}, QStringLiteral("warning: deprecated")},
        {"blank last error line", QStringLiteral("failed"),
         {err(1, QStringLiteral("real cause\n")), err(2, QStringLiteral("   \n"))}, QStringLiteral("real cause")},
        {"Unicode spaces are trimmed", QStringLiteral("failed"),
         {err(1, QStringLiteral("\u3000\u00a0cause\u2028\t")), err(2, QStringLiteral("\u2029\u3000\u0085"))},
         QStringLiteral("cause")},
        {"the time-out line", QStringLiteral("failed"),
         {out(1, QStringLiteral("building\n")), err(2, timeOut), out(3, QStringLiteral("late output\n"))},
         QStringLiteral("Task timed out after 30 seconds.")},
        {"several lines from one read", QStringLiteral("failed"),
         {err(1, QStringLiteral("\nerror: a\n  at b\n  at c\n\n"))}, QStringLiteral("error: a\n  at b\n  at c")},
        {"stream name must be exact", QStringLiteral("failed"),
         {err(1, QStringLiteral("real\n")), line(2, now, QStringLiteral("other\n"), QStringLiteral("STDERR"))},
         QStringLiteral("real")},
        {"only standard output, failed", QStringLiteral("failed"), {out(1, QStringLiteral("error: on stdout\n"))},
         QStringLiteral("Task exited with status failed.")},
        {"no lines, succeeded", QStringLiteral("succeeded"), {}, QStringLiteral("No error.")},
        {"no lines, running", QStringLiteral("running"), {}, QStringLiteral("Task exited with status running.")},
        {"no lines, cancelled", QStringLiteral("cancelled"), {}, QStringLiteral("Task exited with status cancelled.")},
    };
    for (const Case& c : cases) {
        // No state file is given; the test fills the state directly and does not save it.
        AgentTaskService service{std::optional<QString>()};
        service.state().runs = {run(QStringLiteral("run_other"), QStringLiteral("succeeded")),
                                run(QStringLiteral("run_a"), c.status)};
        // Another run has error output of its own, which must not leak into the summary of run_a,
        // above all in the cases where run_a has no lines.
        service.state().logs[QStringLiteral("run_other")] = {err(1, QStringLiteral("not this run\n"))};
        // A case without lines leaves the run out of the log map altogether, the same shape a run
        // has after retention took its last line.
        if (!c.lines.isEmpty())
            service.state().logs[QStringLiteral("run_a")] = c.lines;
        const std::optional<AgentErrorSummary> summary = service.errorSummary(QStringLiteral("run_a"), QStringLiteral("en"));
        ASSERT_TRUE(summary) << c.name;
        EXPECT_EQ(summary->keyError, c.keyError) << c.name;
    }
}

// A tag that begins with "zh" in any letter case selects the Chinese texts, so "Zh-hant-TW" does.
// The match is made at the very start and without trimming: "xzh" and " zh" get English, as do the
// other tags here.
TEST(ErrorSummary, TheLanguageTagPicksTheTextsAndIsEchoed)
{
    const QString zhExplanation = QStringLiteral("错误来自任务执行过程中的最后一条错误输出。");
    const QString zhSuggestion = QStringLiteral("将该摘要和日志片段发送到当前会话，请 Codex 分析并修复。");
    const QString enExplanation = QStringLiteral("The summary is based on the last error output emitted by the task.");
    const QString enSuggestion =
        QStringLiteral("Send this summary and the log excerpt to the current session for Codex to analyze and fix.");
    struct Case {
        QString tag;
        bool chinese;
    };
    const Case cases[] = {{QStringLiteral("zh"), true},  {QStringLiteral("zh-Hans"), true}, {QStringLiteral("ZH"), true},
                          {QStringLiteral("Zh-hant-TW"), true}, {QStringLiteral("en"), false}, {QString(), false},
                          {QStringLiteral("xzh"), false}, {QStringLiteral(" zh"), false}};
    AgentTaskService service{std::optional<QString>()};
    service.state().runs = {run(QStringLiteral("run_a"))};
    for (const Case& c : cases) {
        const std::optional<AgentErrorSummary> summary = service.errorSummary(QStringLiteral("run_a"), c.tag);
        ASSERT_TRUE(summary) << c.tag.toStdString();
        // The tag comes back as it was given, not normalised: "ZH" stays "ZH".
        EXPECT_EQ(summary->language, c.tag);
        EXPECT_EQ(summary->explanation, c.chinese ? zhExplanation : enExplanation) << c.tag.toStdString();
        EXPECT_EQ(summary->suggestion, c.chinese ? zhSuggestion : enSuggestion) << c.tag.toStdString();
        // Only the explanation and the suggestion are translated. The key error has the same
        // English wording under a Chinese tag.
        EXPECT_EQ(summary->keyError, QStringLiteral("Task exited with status failed."));
    }
    // An unknown run gives no summary at all, instead of one with default texts. Run ids are
    // compared with regard to case, so "RUN_A" does not find run_a.
    EXPECT_FALSE(service.errorSummary(QStringLiteral("run_missing"), QStringLiteral("zh")));
    EXPECT_FALSE(service.errorSummary(QStringLiteral("RUN_A"), QStringLiteral("en")));
}

} // namespace
