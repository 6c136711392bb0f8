#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "core/quickreplies/AgentQuickReplyRecord.h"
#include "platform/logging/AppLogger.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/files/AgentTrashRecord.h"
#include "projectops/tasks/records/AgentTaskLogRecord.h"
#include "projectops/tasks/records/AgentTaskRunRecord.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"

#include "support/APITestAgent.h"
#include "support/AwaitTask.h"
#include "support/DamagedStore.h"
#include "support/LocalPairing.h"
#include "support/PhoneClient.h"
#include "support/RunningServer.h"

#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

namespace damagedtables {

// What the seeded store and the Agents over it share.
struct Seed {
    QUuid projectID = QUuid::createUuid();
    QUuid sessionID = QUuid::createUuid();
    QString runID = QStringLiteral("run_seeded");
    QString accessSecret = QStringLiteral("open sesame");

    QString projectText() const { return projectID.toString(QUuid::WithoutBraces); }
    QString projectPath(const QString& rest) const { return QStringLiteral("/api/v2/projects/") + projectText() + rest; }
    QString sessionPath(const QString& rest) const
    {
        return QStringLiteral("/api/v2/sessions/") + sessionID.toString(QUuid::WithoutBraces) + rest;
    }
    QString runPath(const QString& rest) const { return QStringLiteral("/api/v2/task-runs/") + runID + rest; }
};

// A closed store file with records in every table a phone lists: the project (its folder
// `projectFolder`) and its session, six messages of the session, a task definition a phone may
// run, a failed run of it with two lines of output, a quick reply, a trash entry and the
// project's settings; the envelope is required, and remote access is on with an access secret.
void seedStore(const QString& path, const Seed& seed, const QString& defaultsFile, const QString& projectFolder)
{
    const std::shared_ptr<ModelContainer> container = makeModelContainerAt(path);
    const QDateTime at = QDateTime::currentDateTimeUtc();
    {
        SqlWorkspaceRepository catalogue{ModelContext(container)};
        catalogue.saveProject(CodexProject{seed.projectID, QUuid::createUuid(), projectFolder, QStringLiteral("app"), true, at, at});
        CodexSession session;
        session.id = seed.sessionID;
        session.projectID = seed.projectID;
        session.providerSessionID = QStringLiteral("thr_1");
        session.title = QStringLiteral("Work");
        session.state = CodexSessionState::Restorable;
        session.lastActivityAt = at;
        session.createdAt = at;
        catalogue.saveSession(session);
    }
    {
        AgentSessionStore messages(ModelContext(container), std::nullopt, AppLogger(QStringLiteral("SessionStore")));
        const QString key = AgentWorkspaceService::sessionKey(seed.sessionID);
        for (qint64 sequence = 1; sequence <= 6; ++sequence)
            messages.append(AgentSessionMessage{QStringLiteral("m%1").arg(sequence), key, sequence, "user", "message",
                                                "text", "completed", at, at, {}, {}});
    }
    {
        AgentTaskService tasks(container);
        AgentTaskDefinition definition;
        definition.taskId = QStringLiteral("task_build");
        definition.projectId = seed.projectText();
        definition.name = QStringLiteral("Build");
        definition.type = QStringLiteral("custom");
        definition.command = QStringLiteral("echo");
        definition.args = {QStringLiteral("built")};
        definition.cwd = QStringLiteral(".");
        definition.riskLevel = QStringLiteral("low");
        definition.allowMobileRun = true;
        definition.requiresConfirmation = false;
        definition.enabled = true;
        ASSERT_TRUE(tasks.upsertTask(definition));
    }
    ModelContext context(container);
    AgentTaskRun run;
    run.taskRunId = seed.runID;
    run.taskId = QStringLiteral("task_build");
    run.projectId = seed.projectText();
    run.status = QStringLiteral("failed");
    run.exitCode = 2;
    run.startedAt = at;
    run.finishedAt = at;
    context.insert(AgentTaskRunRecord::from(run));
    context.insert(AgentTaskLogRecord::from(seed.runID, AgentTaskLogLine{1, QStringLiteral("compiling\n"), QStringLiteral("stdout"), at}));
    context.insert(AgentTaskLogRecord::from(
        seed.runID, AgentTaskLogLine{2, QStringLiteral("error: missing semicolon\n"), QStringLiteral("stderr"), at}));
    context.insert(AgentQuickReplyRecord::from(
        AgentQuickReply{QStringLiteral("qr_1"), QStringLiteral("Thanks"), QStringLiteral("Thank you"), std::nullopt, false, 1}));
    context.insert(AgentTrashRecord::from(AgentTrashItem{QStringLiteral("trash_1"), seed.projectText(), QStringLiteral("old.txt"),
                                                         QStringLiteral("/nowhere/old.txt"), QStringLiteral("delete"), at,
                                                         std::nullopt}));
    context.save();
    ASSERT_TRUE(AgentProjectConfigService(container).update(AgentProjectConfig{std::nullopt, std::nullopt, QStringLiteral("n")},
                                                            seed.projectID));
    AgentSettingsService(UserDefaults::atFile(defaultsFile), AgentConfiguration::uiTest(), ModelContext(container))
        .update(QJsonObject{{QStringLiteral("enforceAppLayerEncryption"), true},
                            {QStringLiteral("remoteAccessEnabled"), true},
                            {QStringLiteral("remoteAccessUrl"), QStringLiteral("https://relay.example.test")},
                            {QStringLiteral("accessSecret"), seed.accessSecret}});
}

// A phone request: what it asks, and what it sends.
struct Ask {
    const char* method;
    QString path;
    QJsonObject body = {};
    QString query = {};
};

// One table a phone reads and writes through: its listing, one stored record read through it,
// and a write into it.
struct Table {
    const char* name;
    Ask listing;
    std::optional<Ask> record;
    Ask write;
    // The write is a run, which goes on although its output cannot be stored: it is answered,
    // and its end is still there after a restart.
    bool writeRuns = false;
    // The tables the listing reads first: when one of them is damaged, the listing fails too.
    QStringList readsFirst = {};
};

QList<Table> tables(const Seed& seed)
{
    const Ask runTask{"POST", QStringLiteral("/api/v2/tasks/task_build/runs"), {{"sessionId", seed.sessionID.toString(QUuid::WithoutBraces)}}};
    const QString projects = QStringLiteral("CodexProjectRecord");
    return {
        {"AgentSessionMessageRecord", {"GET", seed.sessionPath("/messages")}, std::nullopt,
         {"POST", seed.sessionPath("/messages"), {{"content", "Hello"}}}},
        {"AgentTaskDefinitionRecord", {"GET", seed.projectPath("/tasks")}, std::nullopt,
         {"POST", seed.projectPath("/tasks"), {{"name", "Test"}, {"command", "make test"}}}, false, {projects}},
        {"AgentQuickReplyRecord", {"GET", QStringLiteral("/api/v2/quick-replies")}, std::nullopt,
         {"POST", QStringLiteral("/api/v2/quick-replies"), {{"title", "Later"}, {"content", "Later, please"}}}},
        {"AgentTrashRecord", {"GET", seed.projectPath("/trash")}, std::nullopt,
         {"DELETE", seed.projectPath("/files"), {}, QStringLiteral("notes.txt")}, false, {projects}},
        {"AgentProjectConfigRecord", {"GET", seed.projectPath("/config")}, std::nullopt,
         {"PUT", seed.projectPath("/config"), {{"notes", "new"}}}},
        {"AgentSettingRecord", {"GET", QStringLiteral("/api/v2/settings")}, std::nullopt,
         {"PUT", QStringLiteral("/api/v2/settings"), {{"keepAwakeMode", "while_running"}}}},
        {"AgentTaskRunRecord", {"GET", QStringLiteral("/api/v2/task-runs")}, Ask{"GET", seed.runPath(QString())}, runTask},
        {"AgentTaskLogRecord", {"GET", seed.runPath("/logs")}, Ask{"GET", seed.runPath("/error-summary")}, runTask, true,
         {QStringLiteral("AgentTaskRunRecord")}},
        {"CodexProjectRecord", {"GET", QStringLiteral("/api/v2/projects")}, Ask{"GET", seed.projectPath("/files")},
         {"POST", seed.projectPath("/tasks"), {{"name", "Test"}, {"command", "make test"}}}},
    };
}

// The error lines written while it lives.
struct ErrorLines {
    QStringList lines;
    ErrorLines()
    {
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            if (entry.level == AppLogger::Level::Error)
                lines.append(entry.message);
        });
    }
    ~ErrorLines() { AppLogger::setSink(nullptr); }
};

// An Agent over a copy of the seeded store with one table's root page overwritten, as a bad
// sector would leave it, its catalogue in the store holding the project (a folder with one
// file) and the session, and a phone paired before the damage.
class DamagedTable : public ::testing::Test {
protected:
    std::unique_ptr<APITestAgent> agentWithDamaged(const char* table)
    {
        const QString name = QString::fromLatin1(table) + QString::number(++storesMade);
        const QString path = storeFolder.filePath(name + QStringLiteral(".sqlite"));
        // A project folder of its own per store, for a write may move its file.
        const QString folder = storeFolder.filePath(name + QStringLiteral("-project"));
        QDir().mkpath(folder);
        QFile notes(folder + QStringLiteral("/notes.txt"));
        EXPECT_TRUE(notes.open(QIODevice::WriteOnly) && notes.write("notes") == 5);
        seedStore(path, seed, storeFolder.filePath(QStringLiteral("defaults.ini")), QFileInfo(folder).canonicalFilePath());
        if (::testing::Test::HasFatalFailure())
            return nullptr;
        damageStoreTable(path, table);
        return startedOn(path);
    }

    // An Agent started on a copy of the store at `path`, the phone's credential issued again.
    std::unique_ptr<APITestAgent> startedOn(const QString& path)
    {
        auto agent = std::make_unique<APITestAgent>(true, AgentConfiguration::uiTest(), path, true);
        phone = agent->seedDevice(QStringLiteral("dev_phone"));
        return agent;
    }

    // A plain request from this machine with the phone's credential.
    AgentHTTPResponse ask(APITestAgent& agent, const Ask& asked, const QString& remoteAddress = QStringLiteral("127.0.0.1:50000"))
    {
        AgentHTTPRequest request;
        request.method = QString::fromLatin1(asked.method);
        request.path = asked.path;
        if (!asked.query.isEmpty())
            request.query.insert(QStringLiteral("path"), asked.query);
        if (!asked.body.isEmpty())
            request.body = writeJSON(asked.body);
        request.remoteAddress = remoteAddress;
        request.headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + phone.accessToken);
        return testsupport::await(agent.application->handle(request));
    }

    // The run's status, once it has left "running".
    QJsonObject endedRun(APITestAgent& agent, const QString& runID)
    {
        QJsonObject run;
        EXPECT_TRUE(testsupport::waitUntil([&] {
            run = parseJSON(ask(agent, {"GET", QStringLiteral("/api/v2/task-runs/") + runID}).body)["data"].toObject();
            return run[QStringLiteral("status")].toString() != QStringLiteral("running");
        })) << runID.toStdString();
        return run;
    }

    QTemporaryDir storeFolder;
    int storesMade = 0;
    Seed seed;
    APITestAgent::Device phone;
};

TEST_F(DamagedTable, ItsListingAndItsWritesFailAndEverythingElseKeepsWorking)
{
    const QList<Table> all = tables(seed);
    for (const Table& damaged : all) {
        SCOPED_TRACE(damaged.name);
        ErrorLines errors;
        const std::unique_ptr<APITestAgent> agent = agentWithDamaged(damaged.name);
        ASSERT_TRUE(agent);

        // Its listing is an error, said in the log with the table, never an empty list.
        const AgentHTTPResponse listed = ask(*agent, damaged.listing);
        EXPECT_EQ(listed.statusCode, 500) << listed.body.toStdString();
        EXPECT_EQ(parseJSON(listed.body)["error"]["code"].toString(), QStringLiteral("INTERNAL_ERROR"));
        const QString named = QStringLiteral("table=") + QString::fromLatin1(damaged.name);
        EXPECT_TRUE(std::any_of(errors.lines.cbegin(), errors.lines.cend(),
                                [&](const QString& line) { return line.contains(named); }))
            << errors.lines.join(QLatin1Char('\n')).toStdString();

        // So is a stored record read through it: never missing, never empty.
        if (damaged.record) {
            const AgentHTTPResponse read = ask(*agent, *damaged.record);
            EXPECT_EQ(read.statusCode, 500) << read.body.toStdString();
        }

        // A write is an error, and nothing of it shows afterwards; a run whose output alone
        // cannot be stored runs to its end.
        const AgentHTTPResponse written = ask(*agent, damaged.write);
        QString keptRun;
        if (damaged.writeRuns) {
            EXPECT_EQ(written.statusCode, 200) << written.body.toStdString();
            keptRun = parseJSON(written.body)["data"]["taskRunId"].toString();
            EXPECT_EQ(endedRun(*agent, keptRun)["exitCode"].toInt(-1), 0);
        } else {
            EXPECT_GE(written.statusCode, 500) << written.body.toStdString();
        }
        const AgentHTTPResponse again = ask(*agent, damaged.listing);
        EXPECT_EQ(again.statusCode, 500) << again.body.toStdString();

        // Everything else: the other tables' listings (those that read the damaged table
        // first fail as well), the devices, a new phone's pairing.
        for (const Table& other : all) {
            if (QLatin1String(other.name) == QLatin1String(damaged.name))
                continue;
            const AgentHTTPResponse otherListed = ask(*agent, other.listing);
            EXPECT_EQ(otherListed.statusCode, other.readsFirst.contains(QLatin1String(damaged.name)) ? 500 : 200)
                << other.name << ": " << otherListed.body.toStdString();
        }
        const AgentHTTPResponse devices = ask(*agent, {"GET", QStringLiteral("/api/v2/devices")});
        EXPECT_EQ(devices.statusCode, 200) << devices.body.toStdString();
        const LocalPairing pairing = LocalPairing::run(*agent->application);
        EXPECT_TRUE(pairing.succeeded()) << pairing.replies.last().body.toStdString();

        // After a restart on the same store the table still fails rather than read as empty,
        // and a run that was answered keeps its end.
        const std::unique_ptr<APITestAgent> restarted = startedOn(agent->folder.filePath(QStringLiteral("store.sqlite")));
        agent->services.workspaceService->stop();
        EXPECT_EQ(ask(*restarted, damaged.listing).statusCode, 500);
        if (damaged.record) {
            EXPECT_EQ(ask(*restarted, *damaged.record).statusCode, 500);
        }
        if (!keptRun.isEmpty()) {
            const QJsonObject run = parseJSON(ask(*restarted, {"GET", QStringLiteral("/api/v2/task-runs/") + keptRun}).body)["data"].toObject();
            EXPECT_EQ(run["status"].toString(), QStringLiteral("succeeded")) << QJsonDocument(run).toJson().toStdString();
            EXPECT_EQ(run["exitCode"].toInt(-1), 0);
        }
        restarted->services.workspaceService->stop();
    }
}

// The desktop's device list and pending-request list over a store in which the table of one of
// them is damaged: that list fails with the store's error, never an empty list, and the other
// still reads what the store holds.
TEST_F(DamagedTable, TheDesktopsDeviceAndRequestListsFailRatherThanReadAsEmpty)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const AgentDevice device{QStringLiteral("dev_paired"), QStringLiteral("Phone"), QStringLiteral("ios"), QStringLiteral("sign"),
                             QStringLiteral("agree"), AgentDeviceStatus::active, now.addDays(-1), now.addDays(-1),
                             QStringLiteral("hash")};
    AgentPairingRequest request;
    request.id = QStringLiteral("pair_waiting");
    request.deviceName = QStringLiteral("Tablet");
    request.platform = QStringLiteral("android");
    request.appVersion = QStringLiteral("1.0");
    request.deviceSigningPublicKey = QStringLiteral("sign-tablet");
    request.deviceKeyAgreementPublicKey = QStringLiteral("agree-tablet");
    request.clientChallenge = QStringLiteral("challenge");
    request.shortCode = QStringLiteral("123456");
    request.createdAt = now;
    request.expiresAt = now.addSecs(300);
    for (const char* table : {"AgentDeviceRecord", "AgentPairingRequestRecord"}) {
        SCOPED_TRACE(table);
        ErrorLines errors;
        const QString path = storeFolder.filePath(QString::fromLatin1(table) + QStringLiteral("-lists.sqlite"));
        {
            const std::shared_ptr<ModelContainer> container = makeModelContainerAt(path);
            AgentPersistence store(ModelContext(container), [now] { return now; });
            store.saveDevice(device);
            store.savePairingRequest(request);
        }
        ASSERT_NO_FATAL_FAILURE(damageStoreTable(path, table));
        APITestAgent agent(true, AgentConfiguration::uiTest(), path);
        const bool devicesDamaged = QLatin1String(table) == QLatin1String("AgentDeviceRecord");
        if (devicesDamaged) {
            EXPECT_THROW(agent.application->localDevices(), ModelStoreError);
            const QList<AgentPairingRequest> requests = agent.application->localPairingRequests();
            ASSERT_EQ(requests.size(), 1);
            EXPECT_EQ(requests.front().id, request.id);
        } else {
            EXPECT_THROW(agent.application->localPairingRequests(), ModelStoreError);
            const QList<AgentDevice> devices = agent.application->localDevices();
            ASSERT_EQ(devices.size(), 1);
            EXPECT_EQ(devices.front().id, device.id);
        }
        // Said in the log with the table, as every failed read is.
        const QString named = QStringLiteral("table=") + QString::fromLatin1(table);
        EXPECT_TRUE(std::any_of(errors.lines.cbegin(), errors.lines.cend(),
                                [&](const QString& line) { return line.contains(named); }))
            << errors.lines.join(QLatin1Char('\n')).toStdString();
        agent.services.workspaceService->stop();
    }
}

// The envelope was required before the settings table was damaged: the Agent started on it
// cannot read that, and still refuses a plain request from the LAN, while one from this machine
// and the phone's pairing go on.
TEST_F(DamagedTable, SettingsThatCannotBeReadStillRequireTheEnvelope)
{
    const std::unique_ptr<APITestAgent> agent = agentWithDamaged("AgentSettingRecord");
    ASSERT_TRUE(agent);
    const AgentHTTPResponse fromLAN = ask(*agent, {"GET", QStringLiteral("/api/v2/devices")}, QStringLiteral("192.168.1.30:50000"));
    EXPECT_EQ(fromLAN.statusCode, 426) << fromLAN.body.toStdString();
    EXPECT_TRUE(agent->services.settingsService->settingsUnreadable());
    EXPECT_EQ(ask(*agent, {"GET", QStringLiteral("/api/v2/devices")}).statusCode, 200);
    agent->services.workspaceService->stop();
}

// Remote access was on with an access secret before the settings table was damaged. The Agent
// started on it cannot say whether remote access is on, and takes a request that carries the
// relay headers as relayed: it meets a secret that nothing matches and is refused as a wrong
// secret is on a sound store, its streams too. On a sound store the right secret passes.
TEST_F(DamagedTable, ARelayedRequestMeetsTheAccessSecretWhenSettingsCannotBeRead)
{
    struct Case {
        const char* damaged;
        QString secret;
        bool refused;
    };
    const QList<Case> cases{
        {"AgentQuickReplyRecord", QStringLiteral("wrong"), true},
        {"AgentQuickReplyRecord", seed.accessSecret, false},
        {"AgentSettingRecord", QStringLiteral("wrong"), true},
        {"AgentSettingRecord", seed.accessSecret, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.damaged) + " " + c.secret.toStdString());
        ErrorLines errors;
        const std::unique_ptr<APITestAgent> agent = agentWithDamaged(c.damaged);
        ASSERT_TRUE(agent);
        AgentHTTPServer server(0, agent->application);
        server.setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(agent->application, std::chrono::milliseconds(50)));
        ASSERT_TRUE(startAndWaitUntilRunning(server));
        const QJsonObject relayed{{"x-ostrel-remote", "1"}, {"x-tallowby-secret", c.secret}};

        // A sealed request, as the envelope is required.
        const QJsonObject reply = parseJSON(runPhoneClient(
                                                "request", QJsonObject{{"port", server.boundPort()},
                                                                       {"method", "GET"},
                                                                       {"path", "/api/v2/devices"},
                                                                       {"deviceId", phone.id},
                                                                       {"accessToken", phone.accessToken},
                                                                       {"key", QString::fromLatin1(phone.key.toHex())},
                                                                       {"sequence", 1},
                                                                       {"requestId", "req_relayed"},
                                                                       {"headers", relayed}}))
                                      .toObject();
        EXPECT_EQ(reply["status"].toInt(), c.refused ? 403 : 200) << reply["body"].toString().toStdString();

        QJsonObject headers = relayed;
        headers.insert("Authorization", "Bearer " + phone.accessToken);
        const QJsonObject webSocket = parseJSON(runPhoneClient(
                                                    "websocket", QJsonObject{{"port", server.boundPort()},
                                                                             {"path", seed.sessionPath("/events")},
                                                                             {"query", QJsonObject()},
                                                                             {"headers", headers},
                                                                             {"count", 1 << 20},
                                                                             {"deviceId", phone.id}}))
                                          .toObject();
        EXPECT_EQ(webSocket["closeCode"].toInt(), 1008);
        // Past the secret, a plain stream meets the envelope.
        EXPECT_EQ(webSocket["messages"][0]["data"]["code"].toString(),
                  c.refused ? QStringLiteral("ACCESS_SECRET_REQUIRED") : QStringLiteral("ENCRYPTED_ENVELOPE_REQUIRED"));

        QProcess events;
        QStringList arguments{"-sS", "-N", "-H", "Accept: text/event-stream", "-H", "Authorization: Bearer " + phone.accessToken};
        for (auto header = relayed.constBegin(); header != relayed.constEnd(); ++header)
            arguments << "-H" << header.key() + ": " + header.value().toString();
        events.start("curl", arguments << "http://127.0.0.1:" + QString::number(server.boundPort()) + "/api/v2/events");
        ASSERT_TRUE(testsupport::waitUntil([&] { return events.state() == QProcess::NotRunning; }, 30000));
        EXPECT_FALSE(events.readAllStandardOutput().contains("ready"));
        const auto refusedFor = [&errors](const char* reason) {
            return std::any_of(errors.lines.cbegin(), errors.lines.cend(), [reason](const QString& line) {
                return line.contains(QStringLiteral("sse.rejected")) && line.contains(QLatin1String(reason));
            });
        };
        EXPECT_TRUE(refusedFor(c.refused ? "access-secret" : "encryption-required")) << errors.lines.join('\n').toStdString();
        server.stop();
        agent->services.workspaceService->stop();
    }
}

} // namespace damagedtables
