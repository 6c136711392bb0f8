// The runtime built by the composition root a launch uses (AppEnvironment::live, over the
// process's on-disk store), on free ports, answering a route of every service over its socket to
// a phone paired through the real pairing routes. The test harnesses assemble the services by
// hand; this is the one place the launch's own assembly is shown whole.

#include "agent/AppEnvironment.h"
#include "projectops/tasks/AgentTaskService.h"
#include "projectops/tasks/values/AgentTaskRunView.h"
#include "workspace/catalogue/CodexProject.h"
#include "workspace/catalogue/CodexSession.h"

#include "support/FakeCodexAppServer.h"
#include "support/FakeExecutable.h"
#include "support/LoopbackCurl.h"
#include "support/PhoneClient.h"
#include "support/TemporaryGitRepository.h"
#include "support/TestAgentRoot.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace livecompositionroottest {

using namespace testsupport::fakecodex;

// The search path with the fake Codex first, as a user's PATH leads to Codex, for as long as the
// object lives.
class FakeCodexFirstOnPath {
public:
    explicit FakeCodexFirstOnPath(const QString& folder) : m_saved(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(folder) + ':' + m_saved);
    }
    ~FakeCodexFirstOnPath() { qputenv("PATH", m_saved); }
    FakeCodexFirstOnPath(const FakeCodexFirstOnPath&) = delete;
    FakeCodexFirstOnPath& operator=(const FakeCodexFirstOnPath&) = delete;

private:
    QByteArray m_saved;
};

// The routes of the paired phone, as plain requests under its bearer token.
class LiveRootPhone {
public:
    LiveRootPhone(quint16 port, QString accessToken) : m_port(port), m_accessToken(std::move(accessToken)) {}

    LoopbackReply call(const QString& method, const QString& target, const std::optional<QByteArray>& body = std::nullopt) const
    {
        return curlExchange(m_port, method, target, {QStringLiteral("Authorization: Bearer ") + m_accessToken}, body);
    }

private:
    quint16 m_port;
    QString m_accessToken;
};

TEST(LiveCompositionRoot, TheLaunchedRuntimeAnswersEveryServiceOverItsSocket)
{
    testsupport::TemporaryGitRepository repository;
    ASSERT_TRUE(repository.isValid()) << repository.error().toStdString();
    testsupport::FakeCodexAppServer fake;
    ASSERT_TRUE(fake.isValid());
    fake.setScript(QJsonArray{
        awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
        awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_live"}}}}),
        awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}}),
        await("never/sent")});
    const FakeCodexFirstOnPath codexOnPath(fake.folder());
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());

    testsupport::TestAgentRoot root;
    const std::unique_ptr<AppEnvironment> environment = root.live();

    // What an earlier launch left in the catalogue and the task list: a project in a git work
    // tree, a session of it that Codex knows, and a task whose run leaves an artifact.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const CodexProject project{QUuid::createUuid(), QUuid::createUuid(), repository.path(), QStringLiteral("app"), true,
                               now, now};
    environment->workspaceRepository->saveProject(project);
    CodexSession session;
    session.id = QUuid::createUuid();
    session.projectID = project.id;
    session.providerSessionID = QStringLiteral("thr_live");
    session.title = QStringLiteral("Work");
    session.lastActivityAt = session.createdAt = now;
    environment->workspaceRepository->saveSession(session);
    const QString projectText = project.id.toString(QUuid::WithoutBraces);
    const QString taskID = QStringLiteral("task_live_") + QUuid::createUuid().toString(QUuid::Id128);
    const QString script = testsupport::writeFakeExecutable(
        scratch.path(), QStringLiteral("build"), "mkdir -p out && printf 'built by the task' > out/app.txt\n");
    environment->taskService->upsertTask(AgentTaskDefinition{taskID, projectText, QStringLiteral("Build"),
                                                             QStringLiteral("custom"), script, {}, QStringLiteral("."),
                                                             {}, {QStringLiteral("out/app.txt")}, 600, true, false,
                                                             QStringLiteral("low"), true});

    environment->agentRuntime->start();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return environment->agentRuntime->state().kind() == AgentRuntimeState::Kind::Running; }, 20000))
        << environment->agentRuntime->state().message().toStdString();

    // Pairing: the request, the desktop's decision over loopback, the completion.
    const QString state = scratch.filePath(QStringLiteral("phone.json"));
    const QByteArray deviceID = runPhoneClient(
        QStringLiteral("pair"), QStringList{QStringLiteral("--base"), QStringLiteral("http://127.0.0.1:%1").arg(root.port),
                                            QStringLiteral("--state"), state, QStringLiteral("--print"),
                                            QStringLiteral("deviceId")});
    ASSERT_FALSE(deviceID.isEmpty());
    QFile stateFile(state);
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const LiveRootPhone phone(
        root.port, QJsonDocument::fromJson(stateFile.readAll()).object().value(QStringLiteral("accessToken")).toString());
    const LoopbackReply devices = phone.call(QStringLiteral("GET"), QStringLiteral("/api/v2/devices"));
    EXPECT_EQ(devices.status, 200) << devices.body.toStdString();
    EXPECT_TRUE(devices.body.contains(deviceID)) << devices.body.toStdString();

    // The workspace catalogue.
    const LoopbackReply projects = phone.call(QStringLiteral("GET"), QStringLiteral("/api/v2/projects"));
    EXPECT_EQ(projects.status, 200) << projects.body.toStdString();
    EXPECT_TRUE(projects.body.contains(projectText.toUtf8())) << projects.body.toStdString();

    // Files and git of the project's folder.
    const QString projectRoutes = QStringLiteral("/api/v2/projects/") + projectText;
    const LoopbackReply tree = phone.call(QStringLiteral("GET"), projectRoutes + QStringLiteral("/files/tree"));
    EXPECT_EQ(tree.status, 200) << tree.body.toStdString();
    EXPECT_TRUE(tree.body.contains("README.md")) << tree.body.toStdString();
    const LoopbackReply branches = phone.call(QStringLiteral("GET"), projectRoutes + QStringLiteral("/git/branches"));
    EXPECT_EQ(branches.status, 200) << branches.body.toStdString();
    EXPECT_TRUE(branches.body.contains("main")) << branches.body.toStdString();

    // A task run to its end, and its artifact through a download ticket.
    const LoopbackReply started =
        phone.call(QStringLiteral("POST"), QStringLiteral("/api/v2/tasks/") + taskID + QStringLiteral("/runs"), "{}");
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    const QString runID = started.data().toObject().value(QStringLiteral("taskRunId")).toString();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const std::optional<AgentTaskRun> run = environment->taskService->taskRun(runID);
            return run && run->status != QLatin1String("running");
        },
        30000));
    const LoopbackReply finished = phone.call(QStringLiteral("GET"), QStringLiteral("/api/v2/task-runs/") + runID);
    ASSERT_EQ(finished.status, 200) << finished.body.toStdString();
    const AgentTaskRunView run = AgentTaskRunView::fromJSON(finished.data());
    EXPECT_EQ(run.status, QStringLiteral("succeeded"));
    ASSERT_EQ(run.artifacts.size(), 1) << finished.body.toStdString();
    const QString artifactRoutes = QStringLiteral("/api/v2/artifacts/") + run.artifacts.front().artifactId;
    const LoopbackReply ticket = phone.call(QStringLiteral("POST"), artifactRoutes + QStringLiteral("/download-ticket"), "{}");
    ASSERT_EQ(ticket.status, 200) << ticket.body.toStdString();
    const QJsonObject issued = ticket.data().toObject();
    const LoopbackReply download = phone.call(
        QStringLiteral("GET"), artifactRoutes + QStringLiteral("/ticket-download?ticketId=%1&token=%2&key=%3")
                                                    .arg(issued.value(QStringLiteral("ticketId")).toString(),
                                                         issued.value(QStringLiteral("token")).toString(),
                                                         issued.value(QStringLiteral("encryptionKey")).toString()));
    EXPECT_EQ(download.status, 200) << download.body.toStdString();
    EXPECT_FALSE(download.body.isEmpty());

    // A message into the session reaches Codex (the fake on PATH) as a turn.
    const LoopbackReply sent = phone.call(
        QStringLiteral("POST"),
        QStringLiteral("/api/v2/sessions/") + session.id.toString(QUuid::WithoutBraces) + QStringLiteral("/messages"),
        R"({"content":"Build it"})");
    EXPECT_EQ(sent.status, 200) << sent.body.toStdString();
    EXPECT_TRUE(testsupport::waitUntil([&] { return fake.receivedMethods().contains(QStringLiteral("turn/start")); }, 30000));

    environment->agentRuntime->stop();
}

} // namespace livecompositionroottest
