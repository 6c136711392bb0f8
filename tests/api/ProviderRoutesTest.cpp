/*
 * Checks the provider and diagnostics routes by sending requests straight to an application object
 * and reading the JSON it answers, with no socket in between. The provider tests build their state
 * in the agent's temporary folder: a store folder, session files or a fake executable appear there
 * between requests, and the next answer must reflect them. The fixture's ordinary application
 * finds no Codex, so a test that needs one asks for a second application and passes it along with
 * its requests. One plain test covers how the limit of the log list is parsed, and the last one
 * shows what that limit does.
 */
#include "api/catalog/AgentDiagnosticsRoutes.h"
#include "core/diagnostics/AgentDiagnosticsService.h"
#include "core/providers/AgentProviderService.h"

#include "CatalogueRouteFixture.h"
#include "support/FakeExecutable.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>

namespace {

// Adds to the shared catalogue fixture the ways to give the agent a Codex: a folder for its
// session files, and an application whose provider service finds an executable.
class ProviderRoutes : public CatalogueRouteFixture {
protected:
    // Only names the path and creates nothing, so a test decides when the folder begins to exist.
    QString codexFolder() const { return agent.folder.filePath("codex-home"); }

    // The same agent with a provider service that finds `codex` in the folder "bin".
    std::shared_ptr<AgentAPIApplication> withCodexInstalled()
    {
        QDir(agent.folder.path()).mkpath("bin");
        // The path must be set before the locator is built from it on the next line. Tests later
        // compare it with the executablePath in the answers.
        codexPath = testsupport::writeFakeExecutable(agent.folder.filePath("bin"), "codex", "echo 'codex-cli 9.9.9'");
        provider = std::make_shared<AgentProviderService>(ExecutableLocator{{codexPath}, {}, {}}, agent.folder.path());
        // The services are copied and only the provider service is replaced, so the fixture's own
        // application goes on answering as one without Codex.
        AgentAPIServices services = agent.services;
        services.providerService = provider;
        return std::make_shared<AgentAPIApplication>(AgentConfiguration::uiTest(), nullptr, services);
    }

    // Empty until withCodexInstalled() has run.
    QString codexPath;
    std::shared_ptr<AgentProviderService> provider;
};

TEST_F(ProviderRoutes, EveryRouteNeedsACredential)
{
    // Holds the application for the whole test, because the table keeps only a raw pointer to it.
    const std::shared_ptr<AgentAPIApplication> bare = withoutWorkspaceService();
    struct Case {
        const char* name;
        AgentHTTPRequest request;
        AgentAPIApplication* application;
    };
    // The unknown diagnostics name expects 401 here, while the last test gets 404 for unknown
    // names with a credential: the credential is checked before the name. The scan on the bare
    // application is sent with the default arguments, like the accepted requests of the other
    // tests, and must still answer 401.
    const QList<Case> cases{
        {"providers", request("GET", "/api/v2/providers", {}, false), nullptr},
        {"status", request("GET", "/api/v2/providers/codex/status", {}, false), nullptr},
        {"scan", request("POST", "/api/v2/providers/codex/scan", {}, false), nullptr},
        {"scan without a workspace service is 401 too", request("POST", "/api/v2/providers/codex/scan"), bare.get()},
        {"diagnostics status", request("GET", "/api/v2/diagnostics/status", {}, false), nullptr},
        {"an unknown diagnostics name", request("GET", "/api/v2/diagnostics/nothing", {}, false), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectError(send(c.request, c.application), 401, "UNAUTHORIZED", "Missing or invalid device credential.");
    }
}

TEST_F(ProviderRoutes, WithoutCodexOnlyDetectionAndTheDataFolderShow)
{
    const QJsonObject before = dataOf(send(request("GET", "/api/v2/providers")))["providers"][0].toObject();
    EXPECT_EQ(before["provider"].toString(), "codex");
    EXPECT_EQ(before["displayName"].toString(), "Codex");
    EXPECT_TRUE(before["defaultForProjects"].toBool());
    EXPECT_TRUE(before["canDetectInstall"].toBool());
    // Comparing with QJsonValue(false) also demands that the key is present: a missing key yields
    // an undefined value, which is not equal to false, whereas toBool() would turn it into false
    // and hide the gap.
    for (const char* key : {"supported", "canCreateSession", "canResumeSession", "canSendMessage", "canStreamOutput",
                            "canStopTurn", "canUseDefaultExec", "canLocateSessionStore", "canListExternalSessions",
                            "canImportSession"})
        EXPECT_EQ(before[key], QJsonValue(false)) << key;
    EXPECT_EQ(before["executableError"].toString(), "Codex executable was not found.");
    EXPECT_EQ(before["guidance"].toString(), "Install Codex and make the codex command available to the login shell.");
    EXPECT_FALSE(before.contains("executablePath"));
    EXPECT_EQ(before["supportedModels"].toArray().size(), 3);

    // Creating the folder is the only change between the two listings, and the application stays
    // the same, so the store must be looked for again on a later request and not remembered from
    // the first one.
    ASSERT_TRUE(QDir(agent.folder.path()).mkpath(".codex"));
    const QJsonObject after = dataOf(send(request("GET", "/api/v2/providers")))["providers"][0].toObject();
    for (const char* key : {"canLocateSessionStore", "canListExternalSessions", "canImportSession"})
        EXPECT_EQ(after[key], QJsonValue(true)) << key;
    // A session store alone does not make Codex usable: sending still depends on the executable.
    EXPECT_EQ(after["canSendMessage"], QJsonValue(false));

    const QJsonObject status = dataOf(send(request("GET", "/api/v2/providers/codex/status")));
    EXPECT_EQ(status["installed"], QJsonValue(false));
    EXPECT_EQ(status["sessionStorePath"].toString(), agent.folder.filePath(".codex"));
    EXPECT_EQ(status["sessionStoreReadable"], QJsonValue(true));
    EXPECT_FALSE(status.contains("version"));
}

// The counterpart of the test above: the abilities that were false without an executable turn
// true, and the error and the guidance vanish from the answer instead of staying as empty strings.
TEST_F(ProviderRoutes, AFoundCodexEnablesTheSessionAbilities)
{
    const std::shared_ptr<AgentAPIApplication> application = withCodexInstalled();
    const QJsonObject codex =
        dataOf(send(request("GET", "/api/v2/providers"), application.get()))["providers"][0].toObject();
    for (const char* key : {"supported", "canCreateSession", "canResumeSession", "canSendMessage", "canStreamOutput",
                            "canStopTurn", "canUseDefaultExec"})
        EXPECT_EQ(codex[key], QJsonValue(true)) << key;
    EXPECT_EQ(codex["executablePath"].toString(), codexPath);
    EXPECT_FALSE(codex.contains("executableError"));
    EXPECT_FALSE(codex.contains("guidance"));
    const QJsonObject status = dataOf(send(request("GET", "/api/v2/providers/codex/status"), application.get()));
    EXPECT_EQ(status["installed"], QJsonValue(true));
    EXPECT_EQ(status["executablePath"].toString(), codexPath);
}

TEST_F(ProviderRoutes, TheScanListsTheDataFolderAndStoresNothing)
{
    // This has to come before the sessions folder is made: without it the scan answers 500, while
    // an existing but empty folder gives an empty list.
    expectError(send(request("POST", "/api/v2/providers/codex/scan")), 500, "INTERNAL_ERROR",
                "Agent could not complete the request.");

    ASSERT_TRUE(QDir(codexFolder()).mkpath("sessions"));
    const QJsonObject empty{{"sessions", QJsonArray()}};
    EXPECT_EQ(dataOf(send(request("POST", "/api/v2/providers/codex/scan"))), empty);

    // Writes one session as two JSON lines, a meta record with the id and the folder, then a user
    // message. The file is closed when the lambda returns, so its bytes are on disk before the
    // scan reads them.
    const auto writeSession = [this](const QString& name, const QString& id, const QString& at) {
        QFile file(codexFolder() + "/sessions/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json({{"timestamp", at},
                         {"type", "session_meta"},
                         {"payload", QJsonObject{{"id", id}, {"cwd", agent.folder.path()}, {"timestamp", at}}}})
                   + "\n");
        file.write(json({{"timestamp", at},
                         {"type", "response_item"},
                         {"payload", QJsonObject{{"type", "message"},
                                                 {"role", "user"},
                                                 {"content", QJsonArray{QJsonObject{{"type", "input_text"}, {"text", "Fix " + id}}}}}}})
                   + "\n");
    };
    writeSession("rollout-a.jsonl", "thr_old", "2026-12-14T08:00:00Z");
    writeSession("rollout-b.jsonl", "thr_new", "2026-12-14T09:00:00Z");

    const QJsonArray sessions = dataOf(send(request("POST", "/api/v2/providers/codex/scan")))["sessions"].toArray();
    ASSERT_EQ(sessions.size(), 2) << QJsonDocument(sessions).toJson().toStdString();
    // The later session comes first: thr_new at 09:00 precedes thr_old at 08:00.
    EXPECT_EQ(sessions[0]["providerSessionId"].toString(), "thr_new");
    EXPECT_EQ(sessions[1]["providerSessionId"].toString(), "thr_old");
    EXPECT_EQ(sessions[0]["provider"].toString(), "codex");
    EXPECT_EQ(sessions[0]["sourceFilePath"].toString(), codexFolder() + "/sessions/rollout-b.jsonl");
    // keys() returns the names sorted, so the expected list is alphabetical, and a field added to
    // the answer fails here until it is listed.
    EXPECT_EQ(sessions[0].toObject().keys(),
              (QStringList{"lastActivityAt", "projectPath", "provider", "providerSessionId", "sourceFilePath", "title"}));
    // The sessions were reported, yet the repository holds none of them: scanning is not
    // importing.
    EXPECT_TRUE(agent.workspaceRepository->fetchSessions().isEmpty());
}

// Absent or unreadable text falls back to 80, but a readable number passes through unchanged, even
// zero or a negative one. The upper edge is that of qint64: 9223372036854775807 is kept, and one
// more no longer fits and gives 80.
TEST(DiagnosticsLogsLimit, ReadsABase10IntegerElse80)
{
    struct Case {
        const char* name;
        std::optional<QString> text;
        qint64 limit;
    };
    const QList<Case> cases{
        {"absent", std::nullopt, 80},
        {"empty", QString(""), 80},
        {"digits", QString("20"), 20},
        {"plus sign", QString("+20"), 20},
        {"minus sign", QString("-5"), -5},
        {"zero", QString("0"), 0},
        {"letters", QString("2x"), 80},
        {"white space around", QString(" 20"), 80},
        {"a lone sign", QString("-"), 80},
        {"a fraction", QString("2.0"), 80},
        {"beyond 64 bits", QString("9223372036854775808"), 80},
        {"the largest", QString("9223372036854775807"), 9223372036854775807},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AgentDiagnosticsRoutes::logsLimit(c.text), c.limit) << c.name;
}

TEST_F(ProviderRoutes, DiagnosticsAnswerTheFourNamesWhateverTheMethod)
{
    AgentDiagnosticsService& diagnostics = *agent.services.diagnosticsService;
    // Three records are enough to tell the limits apart: fewer than three, or all of them.
    for (int i = 0; i < 3; ++i)
        diagnostics.record("http.request", QString("GET"), QString("/p%1").arg(i), 200, std::nullopt, 1, std::nullopt);
    // The limit goes into the parsed query directly, so the plus of "+2" is not subject to URL
    // decoding, where it could become a space.
    const auto logs = [this](const std::optional<QString>& limit) {
        AgentHTTPRequest list = request("GET", "/api/v2/diagnostics/logs");
        if (limit)
            list.query.insert("limit", *limit);
        QStringList paths;
        for (const QJsonValue& event : dataOf(send(list))["events"].toArray())
            paths.append(event["path"].toString());
        return paths;
    };
    // Records of one millisecond have no order among themselves: only the counts are compared.
    EXPECT_EQ(logs(std::nullopt).size(), 3);
    // Zero and negative limits are raised to one event. The parser lets them through, as the table
    // above shows with -5, so the raising happens after it.
    EXPECT_EQ(logs(QString("0")).size(), 1);
    EXPECT_EQ(logs(QString("-5")).size(), 1);
    EXPECT_EQ(logs(QString("+2")).size(), 2);
    // Text that is no number falls back to 80, more than the three records, so all of them come
    // back.
    EXPECT_EQ(logs(QString("x")).size(), 3);
    EXPECT_EQ(logs(QString("1000")).size(), 3);

    // Sent as POST on purpose, while the names below are asked for with GET.
    const QJsonObject status = dataOf(send(request("POST", "/api/v2/diagnostics/status")));
    EXPECT_EQ(status["agentState"].toString(), "stopped");
    EXPECT_EQ(status["networkAddress"].toString(), "Unavailable");
    EXPECT_FALSE(status.contains("codexVersion"));
    const QJsonObject preflight = dataOf(send(request("GET", "/api/v2/diagnostics/preflight")));
    EXPECT_EQ(preflight["checks"][0]["detail"].toString(), "LAN address is unavailable.");
    EXPECT_EQ(preflight["checks"][1]["detail"].toString(), "Codex executable is unavailable.");
    const QJsonObject exported = dataOf(send(request("GET", "/api/v2/diagnostics/export")));
    // The status inside the export must equal the one answered earlier, so a field that changes
    // from call to call would break this.
    EXPECT_EQ(exported["status"].toObject(), status);
    EXPECT_EQ(exported["events"].toArray().size(), 3);

    // Names are matched exactly: a trailing slash, an empty name and a capital letter each give
    // 404.
    for (const char* path : {"/api/v2/diagnostics/status/", "/api/v2/diagnostics/", "/api/v2/diagnostics/Logs"}) {
        SCOPED_TRACE(path);
        expectError(send(request("GET", path)), 404, "NOT_FOUND", "Diagnostics route not found.");
    }
}

} // namespace
