/*
 * Runs the project configuration, artifact list and retention routes over a real loopback HTTP
 * server, once with the settings in the model store and once in a JSON file. Each fixture copies
 * the agent's services, swaps in its own, and builds the application from them and then the
 * server. Tests write mostly through the routes, then read back either through a GET or straight
 * from the settings service that the application shares. Faults are injected into the container
 * that the agent and its stores share, so a test that sets one clears it before reading back.
 */
#include "codex/runtime/CodexAppServerRuntime.h"
#include "codex/service/AgentSessionStore.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/json/JSONObjectReader.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/AgentProjectConfigService.h"
#include "projectops/tasks/AgentTaskService.h"
#include "workspace/scanner/CodexSessionScanner.h"
#include "workspace/store/SqlWorkspaceRepository.h"

#include "support/APITestAgent.h"
#include "support/AwaitTask.h"
#include "support/LoopbackAPIServer.h"
#include "support/LoopbackCurl.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The test parameter: every test below runs once for each value.
enum class ConfigStorage { store, file };

// The configuration and artifact routes over the real HTTP server, with the settings kept in the
// store or in their file in the test's folder, and a task service whose runs the test sets.
struct ProjectSettingsRoutes : ::testing::TestWithParam<ConfigStorage> {
    // Members are initialised in this order, and the later ones use the agent's folder and device,
    // so the agent must stay first. Destruction runs in reverse, which takes the server down
    // before the application and the folder it works on.
    APITestAgent agent{true};
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    QString configFile = agent.folder.filePath(QStringLiteral("data/project-config.json"));
    std::shared_ptr<AgentTaskService> tasks = std::make_shared<AgentTaskService>(agent.folder.filePath(QStringLiteral("task-state.json")));
    QString projectID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::shared_ptr<AgentProjectConfigService> settings;
    std::shared_ptr<AgentAPIApplication> application;
    std::unique_ptr<LoopbackAPIServer> server;

    void SetUp() override
    {
        // A copy, so replacing services here leaves those of the agent as they were. The
        // replacements must be in place before the application is built from the copy.
        AgentAPIServices services = agent.services;
        services.taskService = tasks;
        // With the store as parameter, the service the agent already has is kept.
        if (GetParam() == ConfigStorage::file)
            services.projectConfigService = std::make_shared<AgentProjectConfigService>(configFile);
        // The very object the application uses, so a test can look at what a route wrote without
        // sending another request.
        settings = services.projectConfigService;
        application = std::make_shared<AgentAPIApplication>(AgentConfiguration::uiTest(), nullptr, services);
        server = std::make_unique<LoopbackAPIServer>(application);
    }

    // Without a body none is passed on to curl, which differs from an empty body: put() with an
    // empty QByteArray still hands one over. Turning the credential off leaves the Authorization
    // header out altogether.
    LoopbackReply send(const QString& method, const QString& path, const std::optional<QByteArray>& body = std::nullopt,
                       bool credential = true)
    {
        const QStringList headers =
            credential ? QStringList{QStringLiteral("Authorization: Bearer ") + phone.accessToken} : QStringList();
        return curlExchange(server->port(), method, path, headers, body);
    }
    // The id goes into the path as it is, unescaped, which lets the refusal test pass slashes and
    // percent escapes through it.
    QString configPath(const QString& id) const { return QStringLiteral("/api/v2/projects/") + id + QStringLiteral("/config"); }
    LoopbackReply put(const QByteArray& body) { return send(QStringLiteral("PUT"), configPath(projectID), body); }
    // Reads through the GET route, so it checks what a phone would see and not the service's own
    // view.
    QJsonValue stored() { return send(QStringLiteral("GET"), configPath(projectID)).data(); }
};

// The message is compared whole, so rewording one in the routes breaks these tests. The checks are
// not fatal, and a wrong reply shows its status, code and message mismatches together.
void expectError(const LoopbackReply& reply, int status, const QString& code, const QString& message)
{
    EXPECT_EQ(reply.status, status) << reply.body.toStdString();
    EXPECT_EQ(reply.errorCode(), code);
    EXPECT_EQ(reply.errorMessage(), message);
}

// Each PUT replaces the settings whole with the strings it carries, trimmed; blank and non-string
// values and left-out keys clear their setting.
TEST_P(ProjectSettingsRoutes, APutReplacesTheSettingsWhole)
{
    // The id is random and in no catalogue, yet the answer is an empty object and not a 404: an id
    // only has to be well formed.
    EXPECT_EQ(stored(), QJsonValue(QJsonObject()));
    struct Step {
        const char* name;
        QByteArray body;
        QJsonObject expected;
    };
    // The steps build on each other, each starting from what the one before left. The second sends
    // only notes and expects "s1" and "t1" to be gone, which a merging update would fail. The "\n"
    // in its raw string is a JSON escape, so the notes hold a real newline that trimming has to
    // remove. The unknown key "other" in the first step is dropped.
    const Step steps[] = {
        {"AllThree", R"({"defaultSessionId":"s1","preferredTaskId":"t1","notes":"n","other":1})",
         {{"defaultSessionId", "s1"}, {"notes", "n"}, {"preferredTaskId", "t1"}}},
        {"OnlyNotesTrimmed", R"({"notes":"  hi \n"})", {{"notes", "hi"}}},
        {"NumberAndBlankClear", R"({"preferredTaskId":5,"defaultSessionId":"   ","notes":"x"})", {{"notes", "x"}}},
        {"NullClears", R"({"notes":null,"defaultSessionId":"s2"})", {{"defaultSessionId", "s2"}}},
        {"EmptyObjectClearsAll", "{}", {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const LoopbackReply reply = put(step.body);
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
        // The PUT's reply already shows the settings as kept, trimmed and without unknown keys,
        // and the GET after it must agree.
        EXPECT_EQ(reply.data(), QJsonValue(step.expected));
        EXPECT_EQ(stored(), QJsonValue(step.expected));
    }

    // Either letter case names the same settings.
    ASSERT_EQ(put(R"({"notes":"shared"})").status, 200);
    EXPECT_EQ(send(QStringLiteral("GET"), configPath(projectID.toUpper())).data(), QJsonValue(QJsonObject{{"notes", "shared"}}));
}

// Writes from outside are bounded: notes over the size bound are refused whole with 413, and of
// the ids that name no project only the newest written keep their settings, while a project
// of the catalogue keeps its own however many others are written.
TEST_P(ProjectSettingsRoutes, NotesAndTheSettingsOfUnknownIdsAreBounded)
{
    const auto json = [](const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    // Each "n" is one byte in UTF-8, so these notes are exactly as long as the limit, which is
    // still accepted.
    const QString atBound(AgentProjectConfigService::notesByteLimit, QLatin1Char('n'));
    ASSERT_EQ(put(json({{"notes", atBound}})).status, 200);
    // The added letter takes two bytes in UTF-8, making 65538 against the limit of 65536. The
    // notes are refused, not cut to fit.
    expectError(put(json({{"notes", atBound + QStringLiteral("\u00e9")}})), 413,
                QStringLiteral("PAYLOAD_TOO_LARGE"), QStringLiteral("Project notes are too large (at most 65536 bytes)."));
    EXPECT_EQ(stored().toObject().value("notes").toString().size(), atBound.size()) << "the refused write changed nothing";

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const CodexProject listed{QUuid::createUuid(), QUuid::createUuid(), agent.folder.filePath("app"), "app", true, now, now};
    agent.workspaceRepository->saveProject(listed);
    // Hands the request to the application directly, without curl or a socket, so the remote
    // address and the credential that a connection would bring are filled in by hand. The header
    // name is given in lower case.
    const auto write = [&](const QUuid& id, const QString& notes) {
        AgentHTTPRequest request;
        request.method = QStringLiteral("PUT");
        request.path = configPath(id.toString(QUuid::WithoutBraces));
        request.body = json({{"notes", notes}});
        request.remoteAddress = QStringLiteral("127.0.0.1:50000");
        request.headers.insert("authorization", "Bearer " + phone.accessToken);
        return testsupport::await(application->route(request)).statusCode;
    };
    // Written before the 200 others, so it would be among the first to go if catalogue projects
    // counted towards the limit.
    ASSERT_EQ(write(listed.id, QStringLiteral("the project's own")), 200);
    QList<QUuid> unknown;
    // The indexes checked below fit a limit of 64. After 200 writes the newest 64 are 136 to 199,
    // so 136 is the oldest still kept, and writing it again moves it to the newest place. If the
    // limit changes, 135, 136 and 137 have to be worked out again.
    for (int i = 0; i < 200; ++i) {
        unknown.append(QUuid::createUuid());
        ASSERT_EQ(write(unknown.last(), QString::number(i)), 200);
    }
    // Written again, the oldest becomes the newest.
    ASSERT_EQ(write(unknown.at(136), QStringLiteral("again")), 200);

    // Counts only the 200 ids of the loop. The fixture's own projectID, which got the long notes
    // earlier, is an unknown id too, but older than all of these.
    qsizetype kept = 0;
    for (const QUuid& id : unknown)
        kept += settings->config(id).notes.has_value();
    EXPECT_EQ(kept, AgentProjectConfigService::unknownProjectLimit);
    EXPECT_FALSE(settings->config(unknown.at(135)).notes) << "the oldest written went first";
    // Now the oldest one kept: writing 136 again added no new id, so nothing had to make room.
    EXPECT_TRUE(settings->config(unknown.at(137)).notes);
    EXPECT_EQ(settings->config(unknown.at(136)).notes, QStringLiteral("again"));
    EXPECT_EQ(settings->config(unknown.last()).notes, QStringLiteral("199"));
    EXPECT_EQ(settings->config(listed.id).notes, QStringLiteral("the project's own"));
}

// The credential is tried first, with good and bad ids alike, then the id, then methods and bodies
// on a valid id. The notes written at the start are read again at the end, so a refusal that
// changed the settings would show.
TEST_P(ProjectSettingsRoutes, RefusalsComeInTheirOrder)
{
    const QString invalid = QStringLiteral("Project configuration is invalid.");
    const QString notFound = QStringLiteral("Project not found.");
    ASSERT_EQ(put(R"({"notes":"kept"})").status, 200);

    // No credential is 401 before the id is read.
    for (const QString& path : {configPath(projectID), configPath(QStringLiteral("nope")),
                                QStringLiteral("/api/v2/projects/nope/artifacts")}) {
        SCOPED_TRACE(path.toStdString());
        expectError(send(QStringLiteral("GET"), path, std::nullopt, false), 401, QStringLiteral("UNAUTHORIZED"),
                    QStringLiteral("Missing or invalid device credential."));
    }
    // The id is everything between the prefix and the suffix.
    for (const QString& id : {QStringLiteral("nope"), projectID + QStringLiteral("/x"), QStringLiteral("/") + projectID,
                              QStringLiteral("%7B") + projectID + QStringLiteral("%7D")}) {
        // QUuid itself reads an id in braces, so the escaped form, "%7B" to "%7D", checks that the
        // route is stricter than the parser. The artifact route has to refuse the same ids in the
        // same way.
        SCOPED_TRACE(id.toStdString());
        expectError(send(QStringLiteral("GET"), configPath(id)), 404, QStringLiteral("NOT_FOUND"), notFound);
        expectError(send(QStringLiteral("PUT"), configPath(id), "{}"), 404, QStringLiteral("NOT_FOUND"), notFound);
        expectError(send(QStringLiteral("GET"), QStringLiteral("/api/v2/projects/") + id + QStringLiteral("/artifacts")),
                    404, QStringLiteral("NOT_FOUND"), notFound);
    }
    // A method the configuration does not take answers 400 with the same message as a bad body,
    // not 405.
    for (const char* method : {"POST", "DELETE", "PATCH"}) {
        SCOPED_TRACE(method);
        expectError(send(QString::fromLatin1(method), configPath(projectID), "{}"), 400, QStringLiteral("BAD_REQUEST"), invalid);
    }
    // Only a JSON object is accepted. An empty body is refused too, unlike "{}", which is valid
    // and clears every setting.
    for (const QByteArray& body : {QByteArray(), QByteArray("not json"), QByteArray("[]"), QByteArray("\"notes\"")}) {
        SCOPED_TRACE(body.toStdString());
        expectError(put(body), 400, QStringLiteral("BAD_REQUEST"), invalid);
    }
    // Had any refused body been taken as an empty object, the notes would be gone.
    EXPECT_EQ(stored(), QJsonValue(QJsonObject{{"notes", "kept"}}));
}

// Settings that could not be stored are reported, and the earlier ones stay.
TEST_P(ProjectSettingsRoutes, AnUpdateThatCannotBeStoredAnswers500)
{
    ASSERT_EQ(put(R"({"notes":"kept"})").status, 200);
    // Each storage needs its own way to make a write fail.
    if (GetParam() == ConfigStorage::store) {
        // Throws for a write of any record type until it is taken away again.
        agent.container->setWriteFaultForTesting(
            [](const QString&) { throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full")); });
    } else {
        // Puts a directory where the file was, with another inside it, so the path can neither be
        // written as a file nor replaced by one. The stored copy is gone from disk as well, so
        // with this storage the last check can find "kept" only in what the service holds in
        // memory.
        ASSERT_TRUE(QFile::remove(configFile));
        ASSERT_TRUE(QDir().mkpath(configFile + QStringLiteral("/inside")));
    }
    // The reply stays general: the cause given to the fault, "disk full", must not reach the
    // phone.
    expectError(put(R"({"notes":"lost"})"), 500, QStringLiteral("INTERNAL_ERROR"),
                QStringLiteral("Agent could not complete the request."));
    // Matters for the store only. With the file no fault was set, and the directory stays in its
    // place while the settings are read.
    agent.container->setWriteFaultForTesting(nullptr);
    EXPECT_EQ(stored(), QJsonValue(QJsonObject{{"notes", "kept"}}));
}

TEST_P(ProjectSettingsRoutes, TheArtifactListHasTheRunsArtifactsWithoutTheirPaths)
{
    const QString path = QStringLiteral("/api/v2/projects/") + projectID + QStringLiteral("/artifacts");
    // A project without runs has an empty list, not an error, and a query string after the suffix
    // does not disturb the matching of the path.
    for (const QString& query : {QString(), QStringLiteral("?limit=1&sort=name")}) {
        const LoopbackReply empty = send(QStringLiteral("GET"), path + query);
        ASSERT_EQ(empty.status, 200) << empty.body.toStdString();
        EXPECT_EQ(empty.data(), QJsonValue(QJsonObject{{"artifacts", QJsonArray()}}));
    }

    const QDateTime created = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00Z"), Qt::ISODate);
    // "/secret/" appears in the path alone, so finding "secret" anywhere in a reply means the path
    // leaked, under whatever key.
    const auto artifact = [&](const QString& id, const QString& project) {
        return AgentArtifact{id, project, QStringLiteral("run"), QStringLiteral("file"), id + QStringLiteral(".apk"),
                             QStringLiteral("/secret/") + id, 3, QStringLiteral("abc"), created, std::nullopt};
    };
    AgentTaskRun mine;
    mine.taskRunId = QStringLiteral("run");
    mine.projectId = projectID;
    mine.artifacts = {artifact(QStringLiteral("art_2"), projectID), artifact(QStringLiteral("art_1"), projectID)};
    // Copied from the first run, so both share the id "run" and differ in project and artifacts.
    // Picking artifacts by run id alone would let "art_other" into the list.
    AgentTaskRun other = mine;
    other.projectId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    other.artifacts = {artifact(QStringLiteral("art_other"), other.projectId)};
    // The application holds this same task service, so the next request sees the runs without any
    // being started.
    tasks->state().runs = {mine, other};

    const LoopbackReply listed = send(QStringLiteral("GET"), path);
    ASSERT_EQ(listed.status, 200) << listed.body.toStdString();
    const QJsonArray items = listed.data()[QStringLiteral("artifacts")].toArray();
    ASSERT_EQ(items.size(), 2);
    // The order is the run's own: "art_2" was put first and stays first, which sorting by id would
    // turn round.
    EXPECT_EQ(items[0][QStringLiteral("artifactId")].toString(), "art_2");
    EXPECT_EQ(items[1][QStringLiteral("artifactId")].toString(), "art_1");
    EXPECT_EQ(items[0][QStringLiteral("createdAt")].toString(), "2026-03-01T10:00:00Z");
    EXPECT_FALSE(items[0].toObject().contains(QStringLiteral("path")));
    // Searches the raw body, which also catches a path under another key or inside another value,
    // where the check on the "path" key would miss it.
    EXPECT_FALSE(listed.body.contains("secret"));
}

// The function names the cases, so a failure reads as ".../Store" or ".../File" and not as an
// index. GoogleTest requires these names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Storage, ProjectSettingsRoutes, ::testing::Values(ConfigStorage::store, ConfigStorage::file),
                         [](const ::testing::TestParamInfo<ConfigStorage>& info) {
                             return info.param == ConfigStorage::store ? std::string("Store") : std::string("File");
                         });

// The retention pass over the SQLite file the Agent keeps, with the catalogue in it: settings of
// projects the catalogue no longer keeps go (one whose root was removed, and one a phone wrote
// for an id no project ever had); a retired project keeps its settings, since a later scan may
// bring it back. With the settings in their file instead, the file is rewritten without them.
// A catalogue that cannot be read removes nothing.
struct ProjectSettingsSweep : ::testing::TestWithParam<ConfigStorage> {
    APITestAgent agent{true};
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    // Lives in the agent's container with either storage, so a read fault set on that container
    // reaches the catalogue even when the settings are in a file.
    std::shared_ptr<SqlWorkspaceRepository> catalogue = std::make_shared<SqlWorkspaceRepository>(ModelContext(agent.container));
    std::shared_ptr<AgentProjectConfigService> settings =
        GetParam() == ConfigStorage::store
            ? std::make_shared<AgentProjectConfigService>(agent.container)
            : std::make_shared<AgentProjectConfigService>(agent.folder.filePath(QStringLiteral("data/project-config.json")));
    std::unique_ptr<LoopbackAPIServer> server;

    void SetUp() override
    {
        AgentAPIServices services = agent.services;
        services.projectConfigService = settings;
        // Built on the fixture's catalogue, so the retention route judges by the same projects
        // that the tests save, retire and remove.
        services.workspaceService = std::make_shared<AgentWorkspaceService>(
            catalogue, std::make_shared<CodexSessionScanner>(agent.folder.filePath(QStringLiteral("codex-home"))),
            std::make_shared<AgentSessionStore>(ModelContext(agent.container), std::nullopt,
                                                AppLogger(QStringLiteral("SessionStore"))),
            std::make_shared<CodexAppServerRuntime>());
        server = std::make_unique<LoopbackAPIServer>(
            std::make_shared<AgentAPIApplication>(AgentConfiguration::uiTest(), nullptr, services));
    }

    // The root ties projects together: deleting a workspace root later takes the projects saved
    // under it, so the caller chooses which ones go at once.
    CodexProject saveProject(const QUuid& root, const QString& name)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const CodexProject project{QUuid::createUuid(), root, agent.folder.filePath(name), name, true, now, now};
        catalogue->saveProject(project);
        return project;
    }
    LoopbackReply send(const QString& method, const QString& path, const std::optional<QByteArray>& body = std::nullopt)
    {
        return curlExchange(server->port(), method, path, {QStringLiteral("Authorization: Bearer ") + phone.accessToken},
                            body);
    }
    // Returns void because ASSERT_EQ needs it. A failed assertion ends only this helper, and the
    // test calling it goes on.
    void writeNotes(const QUuid& project)
    {
        const LoopbackReply reply = send(QStringLiteral("PUT"),
                                         QStringLiteral("/api/v2/projects/%1/config").arg(project.toString(QUuid::WithoutBraces)),
                                         R"({"notes":"kept"})");
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    }
    // Asks the service directly, so it still answers for an id whose project is gone from the
    // catalogue.
    bool hasNotes(const QUuid& project) { return settings->config(project).notes.has_value(); }
    void runRetention()
    {
        const LoopbackReply reply = send(QStringLiteral("POST"), QStringLiteral("/api/v2/maintenance/retention"), "{}");
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    }
};

TEST_P(ProjectSettingsSweep, TheRetentionPassRemovesTheSettingsOfGoneProjectsOnly)
{
    // Two roots, so that one can be deleted with its project while the listed and the retired
    // project stay under the other.
    const QUuid keptRoot = QUuid::createUuid();
    const QUuid removedRoot = QUuid::createUuid();
    const CodexProject listed = saveProject(keptRoot, QStringLiteral("listed"));
    const CodexProject retired = saveProject(keptRoot, QStringLiteral("retired"));
    const CodexProject removed = saveProject(removedRoot, QStringLiteral("removed"));
    const QUuid neverAProject = QUuid::createUuid();
    for (const QUuid& project : {listed.id, retired.id, removed.id, neverAProject})
        writeNotes(project);
    // Retiring leaves the project known to the catalogue, while deleting the root makes it forget
    // the project. Only the second may cost a project its settings.
    catalogue->deactivateProject(retired.id);
    catalogue->deleteWorkspaceRoot(removedRoot);

    runRetention();
    EXPECT_TRUE(hasNotes(listed.id));
    EXPECT_TRUE(hasNotes(retired.id));
    EXPECT_FALSE(hasNotes(removed.id));
    EXPECT_FALSE(hasNotes(neverAProject));
    // What is kept is what the Agent finds at its next launch.
    AgentProjectConfigService reopened =
        GetParam() == ConfigStorage::store
            ? AgentProjectConfigService(makeModelContainerAt(agent.container->filePath()))
            : AgentProjectConfigService(agent.folder.filePath(QStringLiteral("data/project-config.json")));
    // The reopened service shares no memory with the first one, so this fails if the pass dropped
    // or kept settings only in memory and did not write that down.
    for (const auto& [project, kept] : {std::pair{listed.id, true}, std::pair{retired.id, true},
                                        std::pair{removed.id, false}, std::pair{neverAProject, false}})
        EXPECT_EQ(reopened.config(project).notes.has_value(), kept);

    // The catalogue cannot be read: every setting looks orphaned, and none is removed.
    const QUuid unknown = QUuid::createUuid();
    // In the same position as neverAProject, whose notes the first pass removed, so if these
    // survive it is because of the fault.
    writeNotes(unknown);
    // Fails only reads of the catalogue's records. Settings kept in the same store stay readable,
    // so the pass could find and remove them if it took a failed read for an empty catalogue.
    agent.container->setReadFaultForTesting([](const QString& recordType) {
        if (recordType == QLatin1String("CodexProjectRecord"))
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("io"));
    });
    // The helper expects 200 here too: an unreadable catalogue makes the pass leave the settings
    // alone, not fail the request.
    runRetention();
    agent.container->setReadFaultForTesting(nullptr);
    EXPECT_TRUE(hasNotes(unknown));
    EXPECT_TRUE(hasNotes(listed.id));
}

INSTANTIATE_TEST_SUITE_P(Storage, ProjectSettingsSweep, ::testing::Values(ConfigStorage::store, ConfigStorage::file),
                         [](const ::testing::TestParamInfo<ConfigStorage>& info) {
                             return info.param == ConfigStorage::store ? std::string("Store") : std::string("File");
                         });

} // namespace
