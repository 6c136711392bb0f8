#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "core/quickreplies/AgentQuickReplyRecord.h"
#include "platform/logging/AppLogger.h"
#include "projectops/files/AgentTrashRecord.h"

#include "support/APITestAgent.h"
#include "support/AwaitTask.h"
#include "support/DamagedStore.h"
#include "support/LocalPairing.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace damagedtables {

// What the seeded store and the Agents over it share.
struct Seed {
    QUuid projectID = QUuid::createUuid();
    QUuid sessionID = QUuid::createUuid();

    QString projectText() const { return projectID.toString(QUuid::WithoutBraces); }
    QString projectPath(const QString& rest) const { return QStringLiteral("/api/v2/projects/") + projectText() + rest; }
    QString sessionPath(const QString& rest) const
    {
        return QStringLiteral("/api/v2/sessions/") + sessionID.toString(QUuid::WithoutBraces) + rest;
    }
};

// A closed store file with records in every table a phone lists: six messages of the session, a
// task definition, a quick reply, a trash entry and the project's settings; the envelope is
// required.
void seedStore(const QString& path, const Seed& seed, const QString& defaultsFile)
{
    const std::shared_ptr<ModelContainer> container = makeModelContainerAt(path);
    const QDateTime at = QDateTime::currentDateTimeUtc();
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
        definition.command = QStringLiteral("make");
        definition.cwd = QStringLiteral(".");
        definition.riskLevel = QStringLiteral("low");
        definition.enabled = true;
        ASSERT_TRUE(tasks.upsertTask(definition));
    }
    ModelContext context(container);
    context.insert(AgentQuickReplyRecord::from(
        AgentQuickReply{QStringLiteral("qr_1"), QStringLiteral("Thanks"), QStringLiteral("Thank you"), std::nullopt, false, 1}));
    context.insert(AgentTrashRecord::from(AgentTrashItem{QStringLiteral("trash_1"), seed.projectText(), QStringLiteral("old.txt"),
                                                         QStringLiteral("/nowhere/old.txt"), QStringLiteral("delete"), at,
                                                         std::nullopt}));
    context.save();
    ASSERT_TRUE(AgentProjectConfigService(container).update(AgentProjectConfig{std::nullopt, std::nullopt, QStringLiteral("n")},
                                                            seed.projectID));
    AgentSettingsService(UserDefaults::atFile(defaultsFile), AgentConfiguration::uiTest(), ModelContext(container))
        .update(QJsonObject{{QStringLiteral("enforceAppLayerEncryption"), true}});
}

// A phone request: what it asks, and what it sends.
struct Ask {
    const char* method;
    QString path;
    QJsonObject body = {};
    QString query = {};
};

// One table a phone reads and writes through, its listing and a write into it.
struct Table {
    const char* name;
    Ask listing;
    Ask write;
};

QList<Table> tables(const Seed& seed)
{
    return {
        {"AgentSessionMessageRecord", {"GET", seed.sessionPath("/messages")},
         {"POST", seed.sessionPath("/messages"), {{"content", "Hello"}}}},
        {"AgentTaskDefinitionRecord", {"GET", seed.projectPath("/tasks")},
         {"POST", seed.projectPath("/tasks"), {{"name", "Test"}, {"command", "make test"}}}},
        {"AgentQuickReplyRecord", {"GET", QStringLiteral("/api/v2/quick-replies")},
         {"POST", QStringLiteral("/api/v2/quick-replies"), {{"title", "Later"}, {"content", "Later, please"}}}},
        {"AgentTrashRecord", {"GET", seed.projectPath("/trash")},
         {"DELETE", seed.projectPath("/files"), {}, QStringLiteral("notes.txt")}},
        {"AgentProjectConfigRecord", {"GET", seed.projectPath("/config")},
         {"PUT", seed.projectPath("/config"), {{"notes", "new"}}}},
        {"AgentSettingRecord", {"GET", QStringLiteral("/api/v2/settings")},
         {"PUT", QStringLiteral("/api/v2/settings"), {{"keepAwakeMode", "while_running"}}}},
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
// sector would leave it, its catalogue holding the project (a folder with one file) and the
// session, and a phone paired before the damage.
class DamagedTable : public ::testing::Test {
protected:
    std::unique_ptr<APITestAgent> agentWithDamaged(const char* table)
    {
        const QString path = storeFolder.filePath(QString::fromLatin1(table) + QStringLiteral(".sqlite"));
        seedStore(path, seed, storeFolder.filePath(QStringLiteral("defaults.ini")));
        if (::testing::Test::HasFatalFailure())
            return nullptr;
        damageStoreTable(path, table);
        auto agent = std::make_unique<APITestAgent>(true, AgentConfiguration::uiTest(), path);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString folder = agent->folder.filePath(QStringLiteral("project"));
        QDir().mkpath(folder);
        QFile notes(folder + QStringLiteral("/notes.txt"));
        EXPECT_TRUE(notes.open(QIODevice::WriteOnly) && notes.write("notes") == 5);
        agent->workspaceRepository->saveProject(
            CodexProject{seed.projectID, QUuid::createUuid(), QFileInfo(folder).canonicalFilePath(), QStringLiteral("app"), true, now, now});
        CodexSession session;
        session.id = seed.sessionID;
        session.projectID = seed.projectID;
        session.providerSessionID = QStringLiteral("thr_1");
        session.title = QStringLiteral("Work");
        session.state = CodexSessionState::Restorable;
        session.lastActivityAt = now;
        session.createdAt = now;
        agent->workspaceRepository->saveSession(session);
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

    QTemporaryDir storeFolder;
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

        // A write is an error, and nothing of it shows afterwards.
        const AgentHTTPResponse written = ask(*agent, damaged.write);
        EXPECT_GE(written.statusCode, 500) << written.body.toStdString();
        const AgentHTTPResponse again = ask(*agent, damaged.listing);
        EXPECT_EQ(again.statusCode, 500) << again.body.toStdString();

        // Everything else: the other tables' listings, the devices, a new phone's pairing.
        for (const Table& other : all) {
            if (QLatin1String(other.name) == QLatin1String(damaged.name))
                continue;
            const AgentHTTPResponse otherListed = ask(*agent, other.listing);
            EXPECT_EQ(otherListed.statusCode, 200) << other.name << ": " << otherListed.body.toStdString();
        }
        const AgentHTTPResponse devices = ask(*agent, {"GET", QStringLiteral("/api/v2/devices")});
        EXPECT_EQ(devices.statusCode, 200) << devices.body.toStdString();
        const LocalPairing pairing = LocalPairing::run(*agent->application);
        EXPECT_TRUE(pairing.succeeded()) << pairing.replies.last().body.toStdString();
        agent->services.workspaceService->stop();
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

} // namespace damagedtables
