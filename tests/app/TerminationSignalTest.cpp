// The real executable stopped by a termination signal while a task run (with a sleeping
// grandchild) and a session's Codex child are alive. The Agent runs in a network namespace of its
// own, so its fixed port never meets another test's; the phone client reaches it there.

#include "core/store/ModelContainerFactory.h"
#include "platform/process/GroupedProcess.h"
#include "projectops/tasks/AgentTaskService.h"
#include "workspace/catalogue/CodexProject.h"
#include "workspace/catalogue/CodexSession.h"

#include "app/IsolatedAgentFixture.h"
#include "app/SeededSessionFixture.h"
#include "support/VirtualDisplay.h"
#include "support/FakeCodexAppServer.h"
#include "support/FakeExecutable.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <csignal>
#include <iostream>
#include <memory>

namespace terminationsignaltest {

using namespace testsupport::fakecodex;

const QString taskID = QStringLiteral("task_sleeper");
const QString deafTaskID = QStringLiteral("task_deaf");
// How long a stopped run's group has before it is killed, and what the rest of the stop may take
// on a loaded machine under sanitizers.
constexpr qint64 graceMilliseconds = 3000;
// Room for the sanitizer build on a busy machine: the bound tells a stop that ends after its grace
// from one held back, which would wait out the whole minute.
constexpr qint64 marginMilliseconds = 8000;

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process group of a live process, read from /proc; 0 when it is gone.
qint64 processGroupOf(qint64 pid)
{
    const QByteArray stat = readWhole(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.isEmpty() ? 0 : stat.mid(stat.lastIndexOf(')') + 1).trimmed().split(' ').value(2).toLongLong();
}

class TerminationSignal : public testsupport::IsolatedAgentFixture {
protected:
    static void SetUpTestSuite() { s_display = std::make_unique<testsupport::VirtualDisplay>(); }
    static void TearDownTestSuite() { s_display.reset(); }

    void SetUp() override
    {
        IsolatedAgentFixture::SetUp();
        if (HasFatalFailure())
            return;
        seedStore();
        // The turn is taken and then nothing more happens: the Codex child stays alive.
        fake.setScript(QJsonArray{
            awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
            awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
            awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}}),
            await("never/sent")});
    }

    void TearDown() override
    {
        IsolatedAgentFixture::TearDown();
        // What a killed Agent leaves behind is not left to other tests.
        for (const qint64 group : {runGroup, toolGroup}) {
            if (group > 0 && GroupedProcess::groupHasLiveMembers(group))
                ::kill(-pid_t(group), SIGKILL);
        }
        if (asking.state() != QProcess::NotRunning) {
            asking.kill();
            asking.waitForFinished();
        }
    }


    // A project, a session of it with a Codex thread, and a task whose script leaves a sleeping
    // grandchild, as an earlier launch would have stored them.
    void seedStore()
    {
        const std::shared_ptr<ModelContainer> container = makeModelContainerAt(storePath());
        std::tie(project, session) = testsupport::seedProjectAndSession(container, projectPath, QString());

        const QString script = testsupport::writeFakeExecutable(
            home.path(), QStringLiteral("sleeper"),
            "echo $$ > " + QFile::encodeName(home.filePath(QStringLiteral("run.pid")))
                + "\nsleep 300 &\necho $! > " + QFile::encodeName(home.filePath(QStringLiteral("sleep.pid")))
                + "\nwait\n");
        const QString deafScript = testsupport::writeFakeExecutable(home.path(), QStringLiteral("deaf"), deafBody(QString()));
        AgentTaskService tasks(container);
        tasks.upsertTask(AgentTaskDefinition{taskID, project.id.toString(QUuid::WithoutBraces), QStringLiteral("Sleeper"),
                                             QStringLiteral("custom"), script, {}, QStringLiteral("."), {}, {}, 600, true,
                                             false, QStringLiteral("low"), true});
        tasks.upsertTask(AgentTaskDefinition{deafTaskID, project.id.toString(QUuid::WithoutBraces), QStringLiteral("Deaf"),
                                             QStringLiteral("custom"), deafScript, {}, QStringLiteral("."), {}, {}, 600, true,
                                             false, QStringLiteral("low"), true});
    }

    // A script deaf to the termination signal: the leader writes its id to "<prefix>run.pid", notes
    // in "<prefix>term.seen" that the signal came and waits on, and its grandchild, whose id is in
    // "<prefix>sleep.pid", ignores the signal altogether.
    QByteArray deafBody(const QString& prefix) const
    {
        const auto file = [&](const char* name) { return QFile::encodeName(home.filePath(prefix + QLatin1String(name))); };
        return "trap 'echo seen > " + file("term.seen") + "' TERM\n" + "echo $$ > " + file("run.pid")
               + "\n(trap '' TERM; exec sleep 300) &\necho $! > " + file("sleep.pid") + "\nwait\nwait\n";
    }

    // Pairs (or takes new tokens) and starts the deaf run; waits until its grandchild sleeps and
    // records who to check. The run's id.
    QString startDeafRun()
    {
        EXPECT_TRUE(pairOrRefresh());
        const auto [ran, runReply] =
            call(QStringLiteral("POST"), QStringLiteral("/api/v2/tasks/") + deafTaskID + QStringLiteral("/runs"), {});
        EXPECT_EQ(ran, 200) << QJsonDocument(runReply).toJson().toStdString();
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return !readWhole(home.filePath(QStringLiteral("sleep.pid"))).trimmed().isEmpty(); }, 30000));
        sleepPid = readWhole(home.filePath(QStringLiteral("sleep.pid"))).trimmed().toLongLong();
        runGroup = processGroupOf(readWhole(home.filePath(QStringLiteral("run.pid"))).trimmed().toLongLong());
        EXPECT_GT(runGroup, 0);
        EXPECT_EQ(processGroupOf(sleepPid), runGroup);
        return runReply[QStringLiteral("data")][QStringLiteral("taskRunId")].toString();
    }

    // Starts the Agent again and waits until it has finished the run "failed"; nothing of the
    // run's group is left then.
    void launchAgentAndExpectTheRunEnded(const QString& runID)
    {
        launchAgent();
        ASSERT_TRUE(pairOrRefresh());
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const auto [status, reply] = call(QStringLiteral("GET"), QStringLiteral("/api/v2/task-runs/") + runID);
                return status == 200
                       && reply[QStringLiteral("data")][QStringLiteral("status")].toString() == QStringLiteral("failed");
            },
            30000));
        expectNothingOfTheGroupLeft(runGroup, sleepPid);
    }

    // Nothing of the group is left, its grandchild included; killed processes go at once, only
    // their end may take a moment to show.
    static void expectNothingOfTheGroupLeft(qint64 group, qint64 grandchild)
    {
        EXPECT_TRUE(testsupport::waitUntil([&] { return !GroupedProcess::groupHasLiveMembers(group); }, 2000));
        EXPECT_FALSE(processAlive(grandchild));
    }

    // The stop has sent the run's group the termination signal, which the run survives.
    bool deafRunHeardTheStop() const
    {
        return !readWhole(home.filePath(QStringLiteral("term.seen"))).isEmpty();
    }


    // Pairs (or, paired at an earlier launch, takes new tokens: access tokens live only as long as
    // the process), starts the run and sends a message into the session; the run's id.
    QString startRunAndTurn()
    {
        EXPECT_TRUE(pairOrRefresh());
        const auto [ran, runReply] = call(QStringLiteral("POST"), QStringLiteral("/api/v2/tasks/") + taskID + QStringLiteral("/runs"), {});
        EXPECT_EQ(ran, 200) << QJsonDocument(runReply).toJson().toStdString();
        const auto [sent, sentReply] =
            call(QStringLiteral("POST"),
                 QStringLiteral("/api/v2/sessions/") + session.id.toString(QUuid::WithoutBraces) + QStringLiteral("/messages"),
                 {{QStringLiteral("content"), QStringLiteral("Build it")}});
        EXPECT_EQ(sent, 200) << QJsonDocument(sentReply).toJson().toStdString();
        return runReply[QStringLiteral("data")][QStringLiteral("taskRunId")].toString();
    }

    // Waits until the run's grandchild sleeps and Codex has taken the turn; records who to check.
    void waitForChildren()
    {
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return !readWhole(home.filePath(QStringLiteral("sleep.pid"))).trimmed().isEmpty(); }, 30000));
        ASSERT_TRUE(testsupport::waitUntil([&] { return fake.receivedMethods().contains(QStringLiteral("turn/start")); }, 30000));
        sleepPid = readWhole(home.filePath(QStringLiteral("sleep.pid"))).trimmed().toLongLong();
        runGroup = processGroupOf(readWhole(home.filePath(QStringLiteral("run.pid"))).trimmed().toLongLong());
        ASSERT_GT(runGroup, 0);
        ASSERT_EQ(processGroupOf(sleepPid), runGroup);
        codexPids = fakeCodexProcesses();
        ASSERT_FALSE(codexPids.isEmpty());
    }

    // A phone sends a message into the session: Codex's child takes the turn.
    void sendMessage()
    {
        const auto [sent, sentReply] =
            call(QStringLiteral("POST"),
                 QStringLiteral("/api/v2/sessions/") + session.id.toString(QUuid::WithoutBraces) + QStringLiteral("/messages"),
                 {{QStringLiteral("content"), QStringLiteral("Build it")}});
        ASSERT_EQ(sent, 200) << QJsonDocument(sentReply).toJson().toStdString();
    }

    // The run as the store holds it (read while no Agent runs).
    AgentTaskRun storedRun(const QString& runID) const
    {
        AgentTaskService tasks(makeModelContainerAt(storePath()));
        const std::optional<AgentTaskRun> run = tasks.taskRun(runID);
        return run.value_or(AgentTaskRun{});
    }

    // A phone nobody approves asks to pair: the request stays pending, and the window shows its
    // approval sheet, which the person cannot dismiss. On an X display, waits until it shows.
    void leaveAPairingRequestPending()
    {
        const auto key = [] {
            QByteArray bytes(32, Qt::Uninitialized);
            QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        };
        const QJsonObject body{{"deviceName", "Stranger"}, {"platform", "android"}, {"appVersion", "1.0.0"},
                               {"deviceSigningPublicKey", key()}, {"deviceKeyAgreementPublicKey", key()},
                               {"clientChallenge", key()}};
        const auto [status, reply] = insideAgentNetwork(
            {QStringLiteral("curl"), QStringLiteral("-sf"), QStringLiteral("-H"), QStringLiteral("content-type: application/json"),
             QStringLiteral("--data-binary"), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
             QStringLiteral("http://127.0.0.1:17321/api/v2/pairing/requests")});
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(reply.contains("pairingRequestId")) << reply.toStdString();
        if (display.isEmpty())
            return;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                for (const auto& window : s_display->windowsOf(agent.processId())) {
                    if (window.viewable && window.title != QStringLiteral("Ostrel Agent"))
                        return true;
                }
                return false;
            },
            30000));
    }

    static std::unique_ptr<testsupport::VirtualDisplay> s_display;
    CodexProject project;
    CodexSession session;
    qint64 sleepPid = 0;
    qint64 runGroup = 0;
    qint64 toolGroup = 0;
    // A phone's request still waiting for its answer.
    QProcess asking;
    QList<qint64> codexPids;
};

std::unique_ptr<testsupport::VirtualDisplay> TerminationSignal::s_display;

// Stopped by a termination signal, the Agent cancels the run, ends its whole process group and
// its Codex child, closes the store and exits 0 once the run's grace period is over at most, also
// while a pairing request waits for the person and its approval sheet is open, on an X display
// and offscreen.
TEST_F(TerminationSignal, TheAgentStopsInOrderAndLeavesNothingBehind)
{
    struct Case {
        const char* name;
        int signalNumber;
        bool onDisplay;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM, true}, {"SIGINT", SIGINT, false}, {"SIGHUP", SIGHUP, true}};
    if (s_display->name().isEmpty())
        std::cerr << "Xvfb is not installed or did not start (scripts/setup installs the xvfb package): "
                     "every case runs offscreen\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        display = c.onDisplay ? s_display->name() : QString();
        if (c.signalNumber != SIGTERM) {
            // Each case starts from the store the previous one left.
            QFile::remove(home.filePath(QStringLiteral("sleep.pid")));
            QFile::remove(home.filePath(QStringLiteral("run.pid")));
            fake.setScript(QJsonArray{
                awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
                awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_2"}, {"status", "inProgress"}}}}),
                await("never/sent")});
        }
        const qsizetype turnsBefore = fake.receivedMethods().count(QStringLiteral("turn/start"));
        launchAgent();
        const QString runID = startRunAndTurn();
        ASSERT_FALSE(runID.isEmpty());
        leaveAPairingRequestPending();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return fake.receivedMethods().count(QStringLiteral("turn/start")) > turnsBefore; }, 30000));
        waitForChildren();

        QElapsedTimer stopping;
        stopping.start();
        ASSERT_EQ(::kill(pid_t(agent.processId()), c.signalNumber), 0);
        // The stop ends the run's group after its 3 s grace at most; an Agent held back by the open
        // sheet would never leave.
        ASSERT_TRUE(agent.waitForFinished(60000));
        EXPECT_LT(stopping.elapsed(), graceMilliseconds + marginMilliseconds);
        EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(agent.exitCode(), 0);
        EXPECT_FALSE(GroupedProcess::groupHasLiveMembers(runGroup));
        EXPECT_FALSE(processAlive(sleepPid));
        EXPECT_TRUE(testsupport::waitUntil([&] { return fakeCodexProcesses().isEmpty(); }, 10000));
        // The stop stored the run's end, and the store opens clean for the next launch.
        EXPECT_EQ(storedRun(runID).status, QStringLiteral("cancelled"));
    }
}

// Codex runs a turn's commands in its own process group: one hears the termination signal, one
// is deaf to it. One signal to the Agent ends that whole group (the termination signal, the kill
// signal to what is left after the grace), whether Codex ends at once and leaves its commands
// behind or is deaf itself: once the Agent has exited, with status 0, nothing of the group lives.
TEST_F(TerminationSignal, OneSignalEndsEverythingInCodexsGroup)
{
    for (const bool codexDeaf : {false, true}) {
        SCOPED_TRACE(codexDeaf ? "Codex deaf to the signal" : "Codex ends at the signal");
        for (const QString& name : {QStringLiteral("hearing.pid"), QStringLiteral("deaf.pid"), QStringLiteral("spawned")})
            QFile::remove(QDir(fake.folder()).filePath(name));
        QJsonArray script{awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
                          awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                          awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}})};
        if (codexDeaf)
            script.append(ignoreTermination());
        for (const QJsonObject& step : {spawnChild(QStringLiteral("hearing.pid"), false),
                                        spawnChild(QStringLiteral("deaf.pid"), true), mark(QStringLiteral("spawned")),
                                        await(QStringLiteral("never/sent"))})
            script.append(step);
        fake.setScript(script);
        launchAgent();
        ASSERT_TRUE(pairOrRefresh());
        ASSERT_NO_FATAL_FAILURE(sendMessage());
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return QFile::exists(QDir(fake.folder()).filePath(QStringLiteral("spawned"))); }, 30000));
        const qint64 hearing = readWhole(QDir(fake.folder()).filePath(QStringLiteral("hearing.pid"))).toLongLong();
        const qint64 deaf = readWhole(QDir(fake.folder()).filePath(QStringLiteral("deaf.pid"))).toLongLong();
        const qint64 codexGroup = processGroupOf(hearing);
        ASSERT_GT(codexGroup, 0);
        ASSERT_EQ(processGroupOf(deaf), codexGroup);
        ASSERT_NE(codexGroup, processGroupOf(agent.processId()));
        ASSERT_TRUE(fakeCodexProcesses().contains(codexGroup)) << "Codex leads the group";

        ASSERT_EQ(::kill(pid_t(agent.processId()), SIGTERM), 0);
        ASSERT_TRUE(agent.waitForFinished(60000));
        EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(agent.exitCode(), 0);
        EXPECT_FALSE(GroupedProcess::groupHasLiveMembers(codexGroup));
        EXPECT_FALSE(processAlive(hearing));
        EXPECT_FALSE(processAlive(deaf));
        for (const qint64 pid : fakeCodexProcesses())
            ::kill(pid_t(pid), SIGKILL);
    }
}

// A process that dies without its stop leaves the run stored "running" and its process group
// alive; the next launch ends that group and then finishes the run "failed", without exit code.
TEST_F(TerminationSignal, ARunLeftRunningByAKilledAgentIsEndedAndFailedAtTheNextLaunch)
{
    launchAgent();
    const QString runID = startRunAndTurn();
    ASSERT_FALSE(runID.isEmpty());
    waitForChildren();
    agent.kill();
    ASSERT_TRUE(agent.waitForFinished(10000));
    EXPECT_EQ(storedRun(runID).status, QStringLiteral("running"));
    ASSERT_TRUE(GroupedProcess::groupHasLiveMembers(runGroup)) << "the killed Agent's run should still be running";
    // The Codex child is another matter; the test ends it.
    for (const qint64 pid : codexPids)
        ::kill(pid_t(pid), SIGKILL);

    launchAgentAndExpectTheRunEnded(runID);

    ASSERT_EQ(::kill(pid_t(agent.processId()), SIGTERM), 0);
    ASSERT_TRUE(agent.waitForFinished(10000));
    EXPECT_EQ(agent.exitCode(), 0);
    const AgentTaskRun run = storedRun(runID);
    EXPECT_EQ(run.status, QStringLiteral("failed"));
    EXPECT_FALSE(run.exitCode);
    EXPECT_TRUE(run.finishedAt);
    AgentTaskService tasks(makeModelContainerAt(storePath()));
    ASSERT_FALSE(tasks.logLines(runID).isEmpty());
    EXPECT_EQ(tasks.logLines(runID).constLast().text, QStringLiteral("The Agent stopped before this run ended.\n"));
}

// A run deaf to the termination signal holds the stop for the whole grace period and is then
// killed, before the run is stored "cancelled"; a second signal during that grace ends the Agent
// at once and kills the run's group first. Either way no process of the run is left.
TEST_F(TerminationSignal, ARunDeafToTheSignalIsKilledByTheGraceOrBySecondSignal)
{
    struct Case {
        const char* name;
        bool secondSignal;
    };
    for (const Case c : {Case{"one signal", false}, Case{"two signals", true}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(home.filePath(QStringLiteral("sleep.pid")));
        QFile::remove(home.filePath(QStringLiteral("term.seen")));
        launchAgent();
        const QString runID = startDeafRun();
        ASSERT_FALSE(runID.isEmpty());

        QElapsedTimer stopping;
        stopping.start();
        ASSERT_EQ(::kill(pid_t(agent.processId()), SIGTERM), 0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return deafRunHeardTheStop(); }, 30000));
        if (c.secondSignal) {
            ASSERT_EQ(::kill(pid_t(agent.processId()), SIGTERM), 0);
        }
        ASSERT_TRUE(agent.waitForFinished(60000));
        EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
        if (c.secondSignal) {
            EXPECT_EQ(agent.exitCode(), 128 + SIGTERM);
        } else {
            EXPECT_EQ(agent.exitCode(), 0);
            EXPECT_GE(stopping.elapsed(), graceMilliseconds) << "the deaf run holds the stop for its grace";
            EXPECT_LT(stopping.elapsed(), graceMilliseconds + marginMilliseconds);
        }
        expectNothingOfTheGroupLeft(runGroup, sleepPid);
        // Cut short, the stop stored nothing: the next start finds the run "running".
        EXPECT_EQ(storedRun(runID).status, c.secondSignal ? QStringLiteral("running") : QStringLiteral("cancelled"));
        for (const qint64 pid : fakeCodexProcesses())
            ::kill(pid_t(pid), SIGKILL);
    }
}

// A developer tool deaf to the termination signal (adb, which the Android diagnostics route runs)
// holds the stop while it is ended after the services; a second signal then kills the tool's whole
// group, and a session's Codex child that ignored the stop's termination too, and ends the Agent
// at once with 128 plus the signal, as it does during a run's grace.
TEST_F(TerminationSignal, ASecondSignalKillsADeveloperToolAndCodexDeafToTheFirst)
{
    const QString tools = home.filePath(QStringLiteral("Android/Sdk/platform-tools"));
    ASSERT_TRUE(QDir().mkpath(tools));
    ASSERT_FALSE(testsupport::writeFakeExecutable(tools, QStringLiteral("adb"), deafBody(QStringLiteral("adb-"))).isEmpty());
    // Codex takes the turn, then ignores the termination signal and waits, its input closed, to
    // be killed: the Agent's end alone does not end it.
    fake.setScript(QJsonArray{
        awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
        awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
        awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}}),
        ignoreTermination(), closeStdin()});
    launchAgent();
    ASSERT_TRUE(pairOrRefresh());
    ASSERT_NO_FATAL_FAILURE(sendMessage());
    ASSERT_TRUE(testsupport::waitUntil([&] { return fake.receivedMethods().contains(QStringLiteral("turn/start")); }, 30000));
    // The answer waits for adb, which never ends by itself.
    asking.setStandardInputFile(QProcess::nullDevice());
    asking.start(QStringLiteral("nsenter"),
                 QStringList{QStringLiteral("--net=/proc/%1/ns/net").arg(agent.processId())} + phoneClient(QStringLiteral("request"))
                     + QStringList{QStringLiteral("--state"), home.filePath(QStringLiteral("phone.json")), QStringLiteral("GET"),
                                   QStringLiteral("/api/v2/diagnostics/android-adb"), QStringLiteral("--body"), QStringLiteral("{}")});
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !readWhole(home.filePath(QStringLiteral("adb-sleep.pid"))).trimmed().isEmpty(); }, 30000));
    const qint64 toolSleepPid = readWhole(home.filePath(QStringLiteral("adb-sleep.pid"))).trimmed().toLongLong();
    toolGroup = processGroupOf(readWhole(home.filePath(QStringLiteral("adb-run.pid"))).trimmed().toLongLong());
    ASSERT_GT(toolGroup, 0);
    ASSERT_NE(toolGroup, processGroupOf(agent.processId()));
    ASSERT_EQ(processGroupOf(toolSleepPid), toolGroup);

    ASSERT_EQ(::kill(pid_t(agent.processId()), SIGTERM), 0);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !readWhole(home.filePath(QStringLiteral("adb-term.seen"))).isEmpty(); }, 30000));
    ASSERT_EQ(::kill(pid_t(agent.processId()), SIGTERM), 0);
    ASSERT_TRUE(agent.waitForFinished(60000));
    EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.exitCode(), 128 + SIGTERM);
    expectNothingOfTheGroupLeft(toolGroup, toolSleepPid);
    EXPECT_TRUE(testsupport::waitUntil([&] { return fakeCodexProcesses().isEmpty(); }, 2000));
}

// Killed outright while its stop waits out a deaf run's grace, the Agent has not stored the run as
// ended; the next start ends the run's group (still led by the process that began it) and
// finishes the run "failed".
TEST_F(TerminationSignal, AnAgentKilledDuringTheGraceLeavesTheRunToTheNextStart)
{
    launchAgent();
    const QString runID = startDeafRun();
    ASSERT_FALSE(runID.isEmpty());
    ASSERT_EQ(::kill(pid_t(agent.processId()), SIGTERM), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return deafRunHeardTheStop(); }, 30000));
    agent.kill();
    ASSERT_TRUE(agent.waitForFinished(10000));
    ASSERT_TRUE(GroupedProcess::groupHasLiveMembers(runGroup)) << "the killed Agent's run should still be alive";
    EXPECT_EQ(storedRun(runID).status, QStringLiteral("running"));
    for (const qint64 pid : fakeCodexProcesses())
        ::kill(pid_t(pid), SIGKILL);

    launchAgentAndExpectTheRunEnded(runID);
}

} // namespace terminationsignaltest
