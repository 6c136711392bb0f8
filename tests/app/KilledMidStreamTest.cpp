// The real executable killed (SIGKILL) while Codex streams an answer into a session, then started
// again: the session's messages are what Codex's own session file holds. The Agent runs in a
// network namespace of its own, so its fixed port never meets another test's.

#include "core/store/ModelContainerFactory.h"
#include "workspace/catalogue/CodexProject.h"
#include "workspace/catalogue/CodexSession.h"
#include "workspace/store/SqlWorkspaceRepository.h"

#include "support/FakeCodexAppServer.h"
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

namespace killedmidstreamtest {

using namespace testsupport::fakecodex;

constexpr int streamedPieces = 200;

QString piece(int index)
{
    return QStringLiteral("p%1 ").arg(index);
}

QJsonObject codexNotification(const QString& method, const QJsonObject& params)
{
    return send({{"method", method}, {"params", params}});
}

// One record of a Codex session file carrying a message.
QByteArray codexMessageLine(const QString& role, const QString& text)
{
    const QString type = role == QLatin1StringView("user") ? "input_text" : "output_text";
    QJsonObject payload{{"type", "message"}, {"role", role},
                        {"content", QJsonArray{QJsonObject{{"type", type}, {"text", text}}}}};
    if (role != QLatin1StringView("user"))
        payload.insert("phase", "final_answer");
    return QJsonDocument(QJsonObject{{"timestamp", "2026-12-15T08:00:01.500Z"}, {"type", "response_item"}, {"payload", payload}})
               .toJson(QJsonDocument::Compact)
           + '\n';
}

class KilledMidStream : public ::testing::Test {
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
        const QString sessionFolder = home.filePath(QStringLiteral(".codex/sessions/2026/12/15"));
        ASSERT_TRUE(QDir().mkpath(sessionFolder));
        codexFilePath = QDir(sessionFolder).filePath(QStringLiteral("rollout-2026-12-15T08-00-00-thr_1.jsonl"));
        seedStore();
    }

    void TearDown() override
    {
        if (agent.state() != QProcess::NotRunning) {
            agent.kill();
            agent.waitForFinished();
        }
        // A killed Agent leaves its Codex child behind; it is not left to other tests.
        for (const qint64 pid : fakeCodexProcesses())
            ::kill(pid_t(pid), SIGKILL);
    }

    QString storePath() const { return home.filePath(QStringLiteral("data/OstrelAgent/store.sqlite")); }

    // The live processes of this test's fake Codex, found by the folder in their environment.
    QList<qint64> fakeCodexProcesses() const
    {
        const QByteArray marker = "FAKE_CODEX_HOME=" + QFile::encodeName(fake.folder());
        QList<qint64> found;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric || pid == QCoreApplication::applicationPid())
                continue;
            QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(marker))
                found.append(pid);
        }
        return found;
    }

    // A project and a session of it on a known Codex thread whose file lies in Codex's data folder.
    void seedStore()
    {
        const std::shared_ptr<ModelContainer> container = makeModelContainerAt(storePath());
        SqlWorkspaceRepository repository{ModelContext(container)};
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const CodexProject project{QUuid::createUuid(), QUuid::createUuid(), projectPath, QStringLiteral("app"), true, now, now};
        repository.saveProject(project);
        session.id = QUuid::createUuid();
        session.projectID = project.id;
        session.providerSessionID = QStringLiteral("thr_1");
        session.title = QStringLiteral("Work");
        session.sourceFilePath = codexFilePath;
        session.lastActivityAt = now;
        session.createdAt = now;
        repository.saveSession(session);
    }

    void startAgent()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PATH"), fake.folder() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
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
        // Pairs at the first launch; later ones take new tokens (they live only as long as the process).
        const QString state = home.filePath(QStringLiteral("phone.json"));
        const QStringList credentials = QFile::exists(state)
                                            ? phoneClient(QStringLiteral("refresh")) + QStringList{QStringLiteral("--state"), state}
                                            : phoneClient(QStringLiteral("pair"))
                                                  + QStringList{QStringLiteral("--base"), QStringLiteral("http://127.0.0.1:17321"),
                                                                QStringLiteral("--state"), state};
        ASSERT_EQ(insideAgentNetwork(credentials + QStringList{QStringLiteral("--print"), QStringLiteral("deviceId")}).first, 0);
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
    std::pair<int, QJsonObject> call(const QString& method, const QString& path, const QJsonObject& body = {})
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

    QString messagesPath() const
    {
        return QStringLiteral("/api/v2/sessions/") + session.id.toString(QUuid::WithoutBraces) + QStringLiteral("/messages");
    }

    // The session's messages as the phone lists them: role, status and content of each.
    QJsonArray listedMessages()
    {
        const auto [status, reply] = call(QStringLiteral("GET"), messagesPath());
        EXPECT_EQ(status, 200) << QJsonDocument(reply).toJson().toStdString();
        return reply[QStringLiteral("data")][QStringLiteral("messages")].toArray();
    }

    QTemporaryDir home;
    testsupport::FakeCodexAppServer fake;
    QString projectPath;
    QString codexFilePath;
    CodexSession session;
    QProcess agent;
};

TEST_F(KilledMidStream, TheRestartedAgentListsWhatCodexsFileHolds)
{
    // Codex takes the turn and streams the first part of its answer, then holds the rest: the
    // turn is still running, its reply streaming, when the Agent is killed.
    QJsonArray script{awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
                      awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                      awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}})};
    QString streamed;
    for (int index = 0; index < streamedPieces; ++index) {
        script.append(codexNotification("item/agentMessage/delta", {{"delta", piece(index)}, {"turnId", "turn_1"}}));
        streamed += piece(index);
    }
    script.append(await("never/sent"));
    fake.setScript(script);
    // The whole answer as Codex's file holds it: every piece, without the last one's space.
    QString answer = streamed;
    for (int index = streamedPieces; index < 2 * streamedPieces; ++index)
        answer += piece(index);
    answer = answer.trimmed();

    startAgent();
    const auto [sent, sentReply] = call(QStringLiteral("POST"), messagesPath(), {{QStringLiteral("content"), QStringLiteral("Build it")}});
    ASSERT_EQ(sent, 200) << QJsonDocument(sentReply).toJson().toStdString();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const QJsonArray listed = listedMessages();
            return !listed.isEmpty() && listed.last()[QStringLiteral("content")].toString() == streamed
                   && listed.last()[QStringLiteral("status")].toString() == QStringLiteral("streaming");
        },
        60000));
    ASSERT_EQ(::kill(pid_t(agent.processId()), SIGKILL), 0);
    ASSERT_TRUE(agent.waitForFinished(10000));
    for (const qint64 pid : fakeCodexProcesses())
        ::kill(pid_t(pid), SIGKILL);

    // Codex wrote the turn to its own file, the whole answer included.
    QFile codexFile(codexFilePath);
    ASSERT_TRUE(codexFile.open(QIODevice::WriteOnly));
    codexFile.write(codexMessageLine(QStringLiteral("user"), QStringLiteral("Build it"))
                    + codexMessageLine(QStringLiteral("assistant"), answer));
    codexFile.close();

    startAgent();
    const QJsonArray listed = listedMessages();
    ASSERT_EQ(listed.size(), 2) << QJsonDocument(listed).toJson().toStdString();
    EXPECT_EQ(listed[0][QStringLiteral("role")].toString(), QStringLiteral("user"));
    EXPECT_EQ(listed[0][QStringLiteral("content")].toString(), QStringLiteral("Build it"));
    EXPECT_EQ(listed[1][QStringLiteral("role")].toString(), QStringLiteral("assistant"));
    EXPECT_EQ(listed[1][QStringLiteral("content")].toString(), answer);
    EXPECT_EQ(listed[1][QStringLiteral("status")].toString(), QStringLiteral("completed"));
    // The answer keeps the id and place the phone already knew it by.
    EXPECT_EQ(listed[1][QStringLiteral("sequence")].toInteger(), 2);
    EXPECT_FALSE(listed[1][QStringLiteral("id")].toString().startsWith(QStringLiteral("msg_ext_")));
}

} // namespace killedmidstreamtest
