// A run's live events on the assembled runtime, over real sockets: the run's WebSocket stream
// and the global event stream both follow it, with the same stamps for the same events.

#include "agent/AgentAPIRuntimeApplication.h"
#include "agent/AgentRuntime.h"
#include "agent/AgentRuntimeAssembly.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/logging/AppLogger.h"
#include "platform/process/GroupedProcess.h"
#include "projectops/tasks/AgentTaskService.h"
#include "security/devices/AgentDeviceKeyStore.h"
#include "security/devices/AgentTokenManager.h"
#include "security/pairing/AgentPersistence.h"
#include "workspace/catalogue/CodexProject.h"

#include "support/FakeExecutable.h"
#include "support/FreePorts.h"
#include "support/PhoneClient.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::freePort;
using testsupport::waitUntil;

namespace {

const QString projectID = QStringLiteral("6a1f0c3e-2b4d-4e8f-9c7a-5d3b1e0f2a4c");

QJsonObject parseObject(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

struct TaskRunStreams : ::testing::Test {
    QTemporaryDir folder;
    std::shared_ptr<ModelContainer> container = makeModelContainer(true);
    std::shared_ptr<AgentTaskService> tasks = std::make_shared<AgentTaskService>(container);
    std::unique_ptr<AgentRuntime> runtime;
    QString deviceID = QStringLiteral("dev_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString accessToken;
    QByteArray key = secureRandomBytes(32);
    quint16 port = 0;
    int sseAccepted = 0;
    int webSocketsAccepted = 0;

    void SetUp() override
    {
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            sseAccepted += entry.message == QStringLiteral("sse.accepted");
            webSocketsAccepted += entry.message.startsWith(QStringLiteral("websocket.accepted stream=task"));
        });
        AgentConfiguration configuration = AgentConfiguration::uiTest();
        port = freePort();
        configuration.port = port;
        tasks->setShellPath(QStringLiteral("/bin/sh"));
        runtime = makeAgentRuntime(configuration, AgentRuntimeDependencies{container, nullptr, tasks});
        runtime->start();
        ASSERT_TRUE(waitUntil([&] { return runtime->state().kind() == AgentRuntimeState::Kind::Running; }, 10000));

        const AgentAPIServices& services =
            dynamic_cast<AgentAPIRuntimeApplication&>(runtime->application()).application().services();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        services.persistence->saveDevice(AgentDevice{deviceID, QStringLiteral("Phone"), QStringLiteral("ios"),
                                                     QStringLiteral("sign"), QStringLiteral("agree"),
                                                     AgentDeviceStatus::active, now, now, QStringLiteral("hash")});
        services.deviceKeyStore->saveKey(key, deviceID);
        accessToken = services.tokenManager->issueCredentials(deviceID).accessToken;
    }

    void TearDown() override
    {
        if (runtime) {
            dynamic_cast<AgentAPIRuntimeApplication&>(runtime->application())
                .application()
                .services()
                .deviceKeyStore->deleteKey(deviceID);
            runtime->stop();
        }
        AppLogger::setSink(nullptr);
    }

    // A run that waits for the gate, then prints one line and leaves an artifact.
    AgentTaskRun startGatedRun(const QString& gate)
    {
        const QString projectPath = folder.filePath(QStringLiteral("proj"));
        QDir().mkpath(projectPath);
        EXPECT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
        const QString script = testsupport::writeFakeExecutable(
            folder.path(), QStringLiteral("gated"), "echo $$ > " + gate.toUtf8() + ".pid\nread x < " + gate.toUtf8() + "\nprintf 'hello\\n'\ntouch app.apk");
        const AgentTaskDefinition task{QStringLiteral("task_gated"), projectID, QStringLiteral("Gated"),
                                       QStringLiteral("custom"), script, {}, QStringLiteral("."), {},
                                       {QStringLiteral("*.apk")}, 600, true, false, QStringLiteral("low"), true};
        tasks->upsertTask(task);
        CodexProject project;
        project.id = QUuid::fromString(projectID);
        project.canonicalPath = projectPath;
        return tasks->run(task, project);
    }

    void followAndCompare(bool sealed)
    {
        const QString gate = folder.filePath(QStringLiteral("gate"));
        const AgentTaskRun run = startGatedRun(gate);
        QJsonObject query;
        if (sealed)
            query.insert("encrypted", "1");
        QJsonObject webSocketRequest{{"port", port},
                                     {"path", "/api/v2/task-runs/" + run.taskRunId + "/events"},
                                     {"headers", QJsonObject{{"Authorization", "Bearer " + accessToken}}},
                                     {"count", 4},
                                     {"deviceId", deviceID},
                                     {"query", query}};
        QJsonObject eventsRequest{{"port", port}, {"accessToken", accessToken}, {"deviceId", deviceID},
                                  {"count", 4},   {"query", query}};
        if (sealed) {
            webSocketRequest.insert("key", QString::fromLatin1(key.toHex()));
            eventsRequest.insert("key", QString::fromLatin1(key.toHex()));
        }
        auto webSocket = startPhoneClient("websocket", QJsonDocument(webSocketRequest).toJson(QJsonDocument::Compact));
        auto events = startPhoneClient("events", QJsonDocument(eventsRequest).toJson(QJsonDocument::Compact));
        ASSERT_TRUE(waitUntil([&] { return sseAccepted == 1 && webSocketsAccepted == 1; }, 30000));
        QFile fifo(gate);
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        fifo.write("\n");
        fifo.close();

        const QJsonArray messages = parseObject(finishPhoneClient(*webSocket, "websocket"))["messages"].toArray();
        const QJsonArray sse = parseObject(finishPhoneClient(*events, "events"))["events"].toArray();
        ASSERT_EQ(messages.size(), 4);
        ASSERT_EQ(sse.size(), 4);

        // The stream's own ready and replay of the run, then the two live events; the global
        // stream's ready, the logged "running", then the same two live events.
        EXPECT_EQ(messages[0]["data"]["type"].toString(), "ready");
        EXPECT_EQ(messages[1]["data"]["type"].toString(), "task.run.updated");
        EXPECT_EQ(messages[1]["data"]["run"]["status"].toString(), "running");
        EXPECT_EQ(sse[0]["event"].toString(), "ready");
        EXPECT_EQ(sse[1]["event"].toString(), "task.run.updated");
        EXPECT_EQ(sse[1]["data"]["status"].toString(), "running");
        EXPECT_EQ(sse[1]["data"]["taskRunId"].toString(), run.taskRunId);

        EXPECT_EQ(messages[2]["data"]["type"].toString(), "task.log");
        EXPECT_EQ(messages[2]["data"]["line"]["text"].toString(), "hello\n");
        EXPECT_EQ(messages[2]["data"]["line"]["sequence"].toInt(), 1);
        EXPECT_EQ(sse[2]["event"].toString(), "task.log");
        EXPECT_EQ(sse[2]["data"]["text"].toString(), "hello\n");

        const QJsonObject finished = messages[3]["data"]["run"].toObject();
        EXPECT_EQ(messages[3]["data"]["type"].toString(), "task.run.updated");
        EXPECT_EQ(finished["status"].toString(), "succeeded");
        EXPECT_EQ(sse[3]["event"].toString(), "task.run.updated");
        EXPECT_EQ(sse[3]["data"].toObject(), finished);
        ASSERT_EQ(finished["artifacts"].toArray().size(), 1);
        EXPECT_EQ(finished["artifacts"][0]["name"].toString(), "app.apk");
        EXPECT_FALSE(finished["artifacts"][0].toObject().contains("path"));

        for (int index = 2; index < 4; ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(messages[index]["data"]["eventId"].toString(), sse[index]["id"].toString());
            if (sealed) {
                EXPECT_EQ(messages[index]["sealed"]["sequence"].toInteger(), index + 1);
                EXPECT_EQ(sse[index]["sealed"]["sequence"].toInteger(), messages[index]["data"]["sequence"].toInteger());
            }
        }
    }
};

TEST_F(TaskRunStreams, PlainStreamsFollowARunWithTheSameStamps)
{
    followAndCompare(false);
}

TEST_F(TaskRunStreams, SealedStreamsOpenWithThePhonesKey)
{
    followAndCompare(true);
}

// A long finished run replayed to several followers at once: each gets the run and every line in
// order under numbers that follow one another, and health is answered meanwhile.
TEST_F(TaskRunStreams, ALongRunIsReplayedToEveryFollowerWhileHealthIsAnswered)
{
    const QString projectPath = folder.filePath(QStringLiteral("proj"));
    QDir().mkpath(projectPath);
    // Each write is read as a line of its own when the reader keeps up, which the pause between
    // them lets it do: many lines.
    const QString script = testsupport::writeFakeExecutable(
        folder.path(), QStringLiteral("chatty"),
        "i=0\nwhile [ $i -lt 1500 ]; do echo \"line $i\"; sleep 0.001; i=$((i+1)); done");
    const AgentTaskDefinition task{QStringLiteral("task_chatty"), projectID, QStringLiteral("Chatty"),
                                   QStringLiteral("custom"), script, {}, QStringLiteral("."), {}, {}, 600, true, false,
                                   QStringLiteral("low"), true};
    tasks->upsertTask(task);
    CodexProject project;
    project.id = QUuid::fromString(projectID);
    project.canonicalPath = projectPath;
    const AgentTaskRun run = tasks->run(task, project);
    ASSERT_TRUE(waitUntil([&] { return tasks->taskRun(run.taskRunId)->status != QStringLiteral("running"); }, 60000));
    const QList<AgentTaskLogLine> lines = tasks->logLines(run.taskRunId);
    ASSERT_GT(lines.size(), 100);

    const int followers = 8;
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < followers; ++i) {
        const QJsonObject request{{"port", port},
                                  {"path", "/api/v2/task-runs/" + run.taskRunId + "/events"},
                                  {"headers", QJsonObject{{"Authorization", "Bearer " + accessToken}}},
                                  {"count", lines.size() + 2},
                                  {"deviceId", deviceID}};
        clients.push_back(startPhoneClient("websocket", QJsonDocument(request).toJson(QJsonDocument::Compact)));
    }
    ASSERT_TRUE(waitUntil([&] { return webSocketsAccepted >= 1; }, 30000));
    // Health is answered within seconds while the replays run: a busy machine delays the answer
    // by a fraction of a second, while replays made on the main thread would hold it until every
    // follower's replay was written.
    QProcess health;
    health.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("3"),
                                          QStringLiteral("http://127.0.0.1:%1/api/v2/agent/health").arg(port)});
    ASSERT_TRUE(waitUntil([&] { return health.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(health.exitCode(), 0);
    EXPECT_TRUE(parseObject(health.readAllStandardOutput())["data"].isObject());

    for (std::unique_ptr<QProcess>& client : clients) {
        const QJsonArray messages = parseObject(finishPhoneClient(*client, "websocket"))["messages"].toArray();
        ASSERT_EQ(messages.size(), lines.size() + 2);
        EXPECT_EQ(messages[0]["data"]["type"].toString(), "ready");
        EXPECT_EQ(messages[1]["data"]["type"].toString(), "task.run.updated");
        const qint64 first = messages[2]["data"]["sequence"].toInteger();
        EXPECT_GT(first, messages[1]["data"]["sequence"].toInteger());
        for (qsizetype index = 0; index < lines.size(); ++index) {
            const QJsonObject data = messages[index + 2]["data"].toObject();
            ASSERT_EQ(data["type"].toString(), "task.log");
            ASSERT_EQ(data["line"]["text"].toString(), lines[index].text);
            ASSERT_EQ(data["line"]["sequence"].toInteger(), lines[index].sequence);
            ASSERT_EQ(data["sequence"].toInteger(), first + index);
            ASSERT_TRUE(data["eventId"].toString().startsWith("evt_"));
        }
    }
    EXPECT_EQ(webSocketsAccepted, followers);
}

// Stopping the runtime cancels every run and returns only when nothing of it is left.
TEST_F(TaskRunStreams, StoppingTheRuntimeCancelsEveryRun)
{
    tasks->setTerminationGrace(std::chrono::milliseconds(200));
    const QString gate = folder.filePath(QStringLiteral("gate"));
    const AgentTaskRun run = startGatedRun(gate);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(gate + ".pid").size() > 0; }));
    QFile pidFile(gate + ".pid");
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pidFile.readAll().trimmed().toLongLong()));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const QByteArray line = stat.readAll();
    const qint64 group = line.mid(line.lastIndexOf(')') + 1).trimmed().split(' ').value(2).toLongLong();
    ASSERT_GT(group, 0);

    runtime->stop();
    EXPECT_EQ(tasks->taskRun(run.taskRunId)->status, "cancelled");
    EXPECT_FALSE(tasks->hasRunningProcess(run.taskRunId));
    EXPECT_FALSE(GroupedProcess::groupHasLiveMembers(group));
}

} // namespace
