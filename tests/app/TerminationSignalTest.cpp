// The real executable stopped by a termination signal while a task run (with a sleeping
// grandchild) and a session's Codex child are alive. The Agent runs in a network namespace of its
// own, so its fixed port never meets another test's; the phone client reaches it there.

#include "core/store/ModelContainerFactory.h"
#include "platform/process/GroupedProcess.h"
#include "projectops/tasks/AgentTaskService.h"
#include "workspace/catalogue/CodexProject.h"
#include "workspace/catalogue/CodexSession.h"
#include "workspace/store/SqlWorkspaceRepository.h"

#include "support/FakeCodexAppServer.h"
#include "support/FakeExecutable.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace terminationsignaltest {

using namespace testsupport::fakecodex;

const QString taskID = QStringLiteral("task_sleeper");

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

bool processAlive(qint64 pid)
{
    const QByteArray stat = readWhole(QStringLiteral("/proc/%1/stat").arg(pid));
    // A zombie waits only for its parent to reap it.
    return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

// The processes whose environment carries the marker (the fake Codex of one test).
QList<qint64> processesWithEnvironment(const QByteArray& marker)
{
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == QCoreApplication::applicationPid())
            continue;
        const QList<QByteArray> variables = readWhole(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0');
        if (variables.contains(marker) && processAlive(pid))
            found.append(pid);
    }
    return found;
}

class TerminationSignal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(fake.isValid());
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty());
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("nsenter")).isEmpty());
        projectPath = home.filePath(QStringLiteral("project"));
        ASSERT_TRUE(QDir().mkpath(projectPath));
        projectPath = QDir(projectPath).canonicalPath();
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
        if (agent.state() != QProcess::NotRunning) {
            agent.kill();
            agent.waitForFinished();
        }
        // What a killed Agent leaves behind is not left to other tests.
        if (runGroup > 0 && GroupedProcess::groupHasLiveMembers(runGroup))
            ::kill(-pid_t(runGroup), SIGKILL);
        for (const qint64 pid : processesWithEnvironment(codexMarker()))
            ::kill(pid_t(pid), SIGKILL);
    }

    QString storePath() const { return home.filePath(QStringLiteral("data/OstrelAgent/store.sqlite")); }
    QByteArray codexMarker() const { return "FAKE_CODEX_HOME=" + QFile::encodeName(fake.folder()); }

    // A project, a session of it with a Codex thread, and a task whose script leaves a sleeping
    // grandchild, as an earlier launch would have stored them.
    void seedStore()
    {
        const std::shared_ptr<ModelContainer> container = makeModelContainerAt(storePath());
        SqlWorkspaceRepository repository{ModelContext(container)};
        const QDateTime now = QDateTime::currentDateTimeUtc();
        project = CodexProject{QUuid::createUuid(), QUuid::createUuid(), projectPath, QStringLiteral("app"), true, now, now};
        repository.saveProject(project);
        session.id = QUuid::createUuid();
        session.projectID = project.id;
        session.providerSessionID = QStringLiteral("thr_1");
        session.title = QStringLiteral("Work");
        session.lastActivityAt = now;
        session.createdAt = now;
        repository.saveSession(session);

        const QString script = testsupport::writeFakeExecutable(
            home.path(), QStringLiteral("sleeper"),
            "echo $$ > " + QFile::encodeName(home.filePath(QStringLiteral("run.pid")))
                + "\nsleep 300 &\necho $! > " + QFile::encodeName(home.filePath(QStringLiteral("sleep.pid")))
                + "\nwait\n");
        AgentTaskService tasks(container);
        tasks.upsertTask(AgentTaskDefinition{taskID, project.id.toString(QUuid::WithoutBraces), QStringLiteral("Sleeper"),
                                             QStringLiteral("custom"), script, {}, QStringLiteral("."), {}, {}, 600, true,
                                             false, QStringLiteral("low"), true});
    }

    void startAgent()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PATH"), fake.folder() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        // A session bus is reached through a socket of the test's own network namespace.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        agent.setProcessEnvironment(environment);
        agent.setStandardInputFile(QProcess::nullDevice());
        agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // unshare and the shell both exec, so the Agent keeps the started process's id.
        agent.start(QStringLiteral("unshare"),
                    {QStringLiteral("--net"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                     QStringLiteral("ip link set lo up && exec \"$0\""), QStringLiteral(OSTREL_AGENT_EXECUTABLE)});
        ASSERT_TRUE(agent.waitForStarted(10000));
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return insideAgentNetwork({QStringLiteral("curl"), QStringLiteral("-sf"), QStringLiteral("-o"),
                                           QStringLiteral("/dev/null"),
                                           QStringLiteral("http://127.0.0.1:17321/api/v2/agent/health")})
                           .first == 0
                       || agent.state() == QProcess::NotRunning;
            },
            60000));
        ASSERT_EQ(agent.state(), QProcess::Running);
    }

    // Runs a program in the Agent's network namespace: its status and standard output.
    std::pair<int, QByteArray> insideAgentNetwork(const QStringList& command)
    {
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral("nsenter"), QStringList{QStringLiteral("--net=/proc/%1/ns/net").arg(agent.processId())} + command);
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return {-1, {}};
        }
        if (process.exitStatus() != QProcess::NormalExit)
            return {-1, {}};
        return {process.exitCode(), process.readAllStandardOutput().trimmed()};
    }

    QStringList phoneClient(const QString& command) const
    {
        return {QStringLiteral("python3"), QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/phone_client.py"), command};
    }

    // A sealed request of the paired phone: the status and the opened JSON reply.
    std::pair<int, QJsonObject> call(const QString& method, const QString& path, const QJsonObject& body)
    {
        const auto [status, output] = insideAgentNetwork(
            phoneClient(QStringLiteral("request"))
            + QStringList{QStringLiteral("--state"), home.filePath(QStringLiteral("phone.json")), method, path,
                          QStringLiteral("--body"), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))});
        EXPECT_EQ(status, 0) << path.toStdString();
        const QJsonObject reply = QJsonDocument::fromJson(output).object();
        return {reply[QStringLiteral("status")].toInt(),
                QJsonDocument::fromJson(reply[QStringLiteral("body")].toString().toUtf8()).object()};
    }

    // Pairs (or, paired at an earlier launch, takes new tokens: access tokens live only as long as
    // the process), starts the run and sends a message into the session; the run's id.
    QString startRunAndTurn()
    {
        const QString state = home.filePath(QStringLiteral("phone.json"));
        const QStringList credentials =
            QFile::exists(state)
                ? phoneClient(QStringLiteral("refresh")) + QStringList{QStringLiteral("--state"), state}
                : phoneClient(QStringLiteral("pair"))
                      + QStringList{QStringLiteral("--base"), QStringLiteral("http://127.0.0.1:17321"),
                                    QStringLiteral("--state"), state};
        EXPECT_EQ(insideAgentNetwork(credentials + QStringList{QStringLiteral("--print"), QStringLiteral("deviceId")}).first, 0);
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
        codexPids = processesWithEnvironment(codexMarker());
        ASSERT_FALSE(codexPids.isEmpty());
    }

    // The run as the store holds it (read while no Agent runs).
    AgentTaskRun storedRun(const QString& runID) const
    {
        AgentTaskService tasks(makeModelContainerAt(storePath()));
        const std::optional<AgentTaskRun> run = tasks.taskRun(runID);
        return run.value_or(AgentTaskRun{});
    }

    QTemporaryDir home;
    testsupport::FakeCodexAppServer fake;
    QString projectPath;
    CodexProject project;
    CodexSession session;
    QProcess agent;
    qint64 sleepPid = 0;
    qint64 runGroup = 0;
    QList<qint64> codexPids;
};

// Stopped by a termination signal, the Agent cancels the run, ends its whole process group and
// its Codex child, closes the store and exits 0 within the run's grace period and a second.
TEST_F(TerminationSignal, TheAgentStopsInOrderAndLeavesNothingBehind)
{
    struct Case {
        const char* name;
        int signalNumber;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
        startAgent();
        const QString runID = startRunAndTurn();
        ASSERT_FALSE(runID.isEmpty());
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return fake.receivedMethods().count(QStringLiteral("turn/start")) > turnsBefore; }, 30000));
        waitForChildren();

        ASSERT_EQ(::kill(pid_t(agent.processId()), c.signalNumber), 0);
        ASSERT_TRUE(agent.waitForFinished(3000 + 1000));
        EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(agent.exitCode(), 0);
        EXPECT_FALSE(GroupedProcess::groupHasLiveMembers(runGroup));
        EXPECT_FALSE(processAlive(sleepPid));
        EXPECT_TRUE(testsupport::waitUntil([&] { return processesWithEnvironment(codexMarker()).isEmpty(); }, 10000));
        // The stop stored the run's end, and the store opens clean for the next launch.
        EXPECT_EQ(storedRun(runID).status, QStringLiteral("cancelled"));
    }
}

// A process that dies without its stop leaves the run stored "running"; the next launch finishes
// it "failed", without exit code.
TEST_F(TerminationSignal, ARunLeftRunningByAKilledAgentIsFailedAtTheNextLaunch)
{
    startAgent();
    const QString runID = startRunAndTurn();
    ASSERT_FALSE(runID.isEmpty());
    waitForChildren();
    agent.kill();
    ASSERT_TRUE(agent.waitForFinished(10000));
    EXPECT_EQ(storedRun(runID).status, QStringLiteral("running"));
    // The killed Agent's children are its own business no more; the test ends them.
    ::kill(-pid_t(runGroup), SIGKILL);
    for (const qint64 pid : codexPids)
        ::kill(pid_t(pid), SIGKILL);

    startAgent();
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

} // namespace terminationsignaltest
