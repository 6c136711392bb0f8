/*
 * Drives the session list, create and import routes through the application that the fixture sets
 * up, and checks both the HTTP answer and what the workspace repository holds afterwards. Requests
 * go through the small senders of the SessionRoutes fixture, which starts every test with one
 * saved project and an empty pair of session folders on disk. Times come from the fixture's own
 * clock, so timestamps, list order and hold expiry can be compared exactly. Two tests go below the
 * routes: one syncs history directly on the service, another asks who may control a session. The
 * last test needs no fixture, since it only turns a session value into JSON.
 */
#include "api/catalog/AgentSessionRoutes.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/UUIDText.h"

#include "CatalogueRouteFixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// One history line of a Codex session file: a user text.
QByteArray historyLine(const QString& text)
{
    // The text sits in a content array inside the payload, and the payload is wrapped once more by
    // the timestamped record built below.
    const QJsonObject payload{{"type", "message"}, {"role", "user"},
                              {"content", QJsonArray{QJsonObject{{"type", "input_text"}, {"text", text}}}}};
    // The newline ends the record, because a session file holds one JSON object per line. One such
    // line counts as one message when the history is synced.
    return CatalogueRouteFixture::json(QJsonObject{{"timestamp", "2026-12-14T08:00:01.500Z"}, {"type", "response_item"}, {"payload", payload}})
        + '\n';
}

// An agent with one paired device, one listed project and a Codex data folder with its two
// session folders.
class SessionRoutes : public CatalogueRouteFixture {
protected:
    // mkpath creates missing parents too, so the first call also makes the data folder and its
    // sessions folder. The import tests write files straight into these folders and would fail to
    // open them otherwise.
    SessionRoutes()
    {
        project = addProject("app");
        QDir(codexFolder()).mkpath("sessions/2026/12");
        QDir(codexFolder()).mkpath("archived_sessions");
    }

    // Saves through the repository and not through a route, so a project exists without any
    // request being made. Only the record is written; no folder of that name is created on disk.
    // The returned copy carries the fresh id that tests put into their requests.
    CodexProject addProject(const QString& name, bool active = true)
    {
        const CodexProject added{QUuid::createUuid(), QUuid::createUuid(), agent.folder.filePath(name), name, active, now, now};
        agent.workspaceRepository->saveProject(added);
        return added;
    }

    QString codexFolder() const { return agent.folder.filePath("codex-home"); }

    AgentHTTPResponse create(const QJsonObject& body) { return send(request("POST", "/api/v2/sessions", json(body))); }
    AgentHTTPResponse import(const QJsonObject& body)
    {
        return send(request("POST", "/api/v2/sessions/import", json(body)));
    }
    // The provider session id is the same for every call, so a test that imports several files
    // relies on repeated ids being accepted as separate sessions.
    QJsonObject importBody(const QString& sourceFilePath) const
    {
        return {{"projectId", lower(project.id)}, {"providerSessionId", "thr_1"}, {"sourceFilePath", sourceFilePath}};
    }

    CodexProject project;
};

// The list route looks for its service before the credential, so a request lacking both gets 503
// and not 401. Create and import fold a missing credential, a missing service and a malformed body
// into the same 400 with one message per route. The project is looked up only for a well-formed
// body, which is why an unknown id gives 404.
TEST_F(SessionRoutes, GuardsAnswerInTheirOrder)
{
    const QString creation = "Session creation request is invalid.";
    const QString importing = "Session import request is invalid.";
    const QJsonObject createBody{{"projectId", lower(project.id)}};
    const QJsonObject importFields{{"projectId", lower(project.id)}, {"providerSessionId", "thr_1"}};
    // Kept in a local because the cases hold only the raw pointer from get(); it must outlive the
    // expectGuards call.
    const std::shared_ptr<AgentAPIApplication> bare = withoutWorkspaceService();
    const QList<GuardCase> cases{
        {"list without service, before the credential", request("GET", "/api/v2/sessions", {}, false), bare.get(), 503,
         "SERVICE_UNAVAILABLE", "Session service is unavailable."},
        {"list without credential", request("GET", "/api/v2/sessions", {}, false), nullptr, 401, "UNAUTHORIZED",
         "Missing or invalid device credential."},
        {"create without credential is 400, not 401", request("POST", "/api/v2/sessions", json(createBody), false),
         nullptr, 400, "BAD_REQUEST", creation},
        {"create without service", request("POST", "/api/v2/sessions", json(createBody)), bare.get(), 400, "BAD_REQUEST",
         creation},
        {"create with an array body", request("POST", "/api/v2/sessions", "[]"), nullptr, 400, "BAD_REQUEST", creation},
        {"create without projectId", request("POST", "/api/v2/sessions", "{}"), nullptr, 400, "BAD_REQUEST", creation},
        {"create with a projectId that is no UUID", request("POST", "/api/v2/sessions", json({{"projectId", "app"}})),
         nullptr, 400, "BAD_REQUEST", creation},
        {"create for an unknown project", request("POST", "/api/v2/sessions", json({{"projectId", lower(QUuid::createUuid())}})),
         nullptr, 404, "NOT_FOUND", "Project not found."},
        {"import without credential", request("POST", "/api/v2/sessions/import", json(importFields), false), nullptr, 400,
         "BAD_REQUEST", importing},
        {"import without service", request("POST", "/api/v2/sessions/import", json(importFields)), bare.get(), 400,
         "BAD_REQUEST", importing},
        {"import without providerSessionId",
         request("POST", "/api/v2/sessions/import", json({{"projectId", lower(project.id)}, {"providerSessionId", "  "}})),
         nullptr, 400, "BAD_REQUEST", importing},
        {"import for an unknown project",
         request("POST", "/api/v2/sessions/import",
                 json({{"projectId", lower(QUuid::createUuid())}, {"providerSessionId", "thr_1"}})),
         nullptr, 404, "NOT_FOUND", "Project not found."},
    };
    expectGuards(cases);
    // Not one of the refused requests may leave a session behind.
    EXPECT_TRUE(agent.workspaceRepository->fetchSessions().isEmpty());
}

TEST_F(SessionRoutes, CreateFillsTheDefaultsAndSavesTheSession)
{
    // The upper-case project id must still match, and the answer gives it back in lower case. A
    // title of blanks counts as no title.
    const AgentHTTPResponse response = create({{"projectId", lower(project.id).toUpper()}, {"title", "   "}});
    ASSERT_EQ(response.statusCode, 200) << response.body.toStdString();
    const QJsonObject data = bodyOf(response)["data"].toObject();
    // keys() returns the names sorted, so the expected list has to stay in alphabetical order. The
    // comparison is exact: a new field in the view fails here until it is added.
    EXPECT_EQ(data.keys(), (QStringList{"createdAt", "lastActivityAt", "modelId", "modelLevelId", "projectId",
                                        "providerSessionId", "sessionId", "state", "takeoverByDeviceId",
                                        "takeoverExpiresAt", "title"}));
    EXPECT_EQ(data["title"].toString(), "New Codex Session");
    EXPECT_EQ(data["state"].toString(), "restorable");
    EXPECT_EQ(data["projectId"].toString(), lower(project.id));
    // An absent key would yield an undefined value, for which isNull() is false, so this proves
    // that the fields are sent as explicit nulls.
    for (const char* key : {"modelId", "modelLevelId", "takeoverByDeviceId", "takeoverExpiresAt"})
        EXPECT_TRUE(data[key].isNull()) << key;
    EXPECT_EQ(data["createdAt"].toString(), "2026-12-14T10:00:00Z");
    EXPECT_EQ(data["lastActivityAt"].toString(), "2026-12-14T10:00:00Z");
    const QString provider = data["providerSessionId"].toString();
    // The pattern is anchored at both ends: the prefix, then a lower-case UUID without braces and
    // nothing after it.
    EXPECT_TRUE(QRegularExpression("^local_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(provider)
                    .hasMatch())
        << provider.toStdString();

    const QList<CodexSession> stored = agent.workspaceRepository->fetchSessions();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(lower(stored[0].id), data["sessionId"].toString());
    EXPECT_EQ(stored[0].providerSessionID, provider);
    EXPECT_TRUE(stored[0].sourceFilePath.isEmpty());

    // A title that is no string, here the number 7, falls back to the default and does not fail
    // the request. The model id is trimmed before it is kept.
    const QJsonObject chosen = bodyOf(create({{"projectId", lower(project.id)}, {"title", 7}, {"modelId", " gpt-5.4 "},
                                              {"modelLevelId", "high"}}))["data"]
                                   .toObject();
    EXPECT_EQ(chosen["title"].toString(), "New Codex Session");
    EXPECT_EQ(chosen["modelId"].toString(), "gpt-5.4");
    EXPECT_EQ(chosen["modelLevelId"].toString(), "high");
}

TEST_F(SessionRoutes, ARemovedProjectTakesNoNewSessions)
{
    // Saved as active first and then deactivated, so the project's record was known to the
    // repository before both routes answer as if it did not exist.
    const CodexProject removed = addProject("old");
    agent.workspaceRepository->deactivateProject(removed.id);
    expectError(create({{"projectId", lower(removed.id)}}), 404, "NOT_FOUND", "Project not found.");
    expectError(import({{"projectId", lower(removed.id)}, {"providerSessionId", "thr_1"}}), 404, "NOT_FOUND",
                "Project not found.");
}

TEST_F(SessionRoutes, ImportTitlesBySessionIdAndNeverDeduplicates)
{
    // The blanks around the id are trimmed before it is stored and used as the title. Sending the
    // same body twice must give two sessions with different ids.
    const QJsonObject body{{"projectId", lower(project.id)}, {"providerSessionId", " thr_1 "}};
    const QJsonObject first = bodyOf(import(body))["data"].toObject();
    const QJsonObject second = bodyOf(import(body))["data"].toObject();
    EXPECT_EQ(first["title"].toString(), "thr_1");
    EXPECT_EQ(first["providerSessionId"].toString(), "thr_1");
    EXPECT_EQ(first["state"].toString(), "restorable");
    EXPECT_NE(first["sessionId"], second["sessionId"]);
    EXPECT_EQ(agent.workspaceRepository->fetchSessions().size(), 2);
}

TEST_F(SessionRoutes, ListFiltersByAProjectIdThatIsAUUID)
{
    const CodexProject other = addProject("other");
    create({{"projectId", lower(project.id)}, {"title", "mine"}});
    // Moves the fixture's clock on so that the second session is the more recent one. With equal
    // times the newest-first order expected below would not be determined.
    now = now.addSecs(60);
    create({{"projectId", lower(other.id)}, {"title", "theirs"}});
    // A null string means that the query parameter is left out altogether, which differs from
    // sending it with some text.
    const auto titles = [this](const QString& projectId) {
        AgentHTTPRequest list = request("GET", "/api/v2/sessions");
        if (!projectId.isNull())
            list.query.insert("projectId", projectId);
        QStringList result;
        for (const QJsonValue& session : bodyOf(send(list))["data"]["sessions"].toArray())
            result.append(session["title"].toString());
        return result;
    };
    EXPECT_EQ(titles(QString()), (QStringList{"theirs", "mine"}));
    EXPECT_EQ(titles(lower(project.id)), QStringList{"mine"});
    EXPECT_EQ(titles(lower(project.id).toUpper()), QStringList{"mine"});
    // Text that is no UUID switches the filter off and lists everything, with no error. A leading
    // blank is enough for that, since the query value is not trimmed. A valid UUID that matches no
    // project does filter, and gives an empty list.
    EXPECT_EQ(titles("not-a-uuid"), (QStringList{"theirs", "mine"}));
    EXPECT_EQ(titles(" " + lower(project.id)), (QStringList{"theirs", "mine"}));
    EXPECT_EQ(titles(lower(QUuid::createUuid())), QStringList{});
}

// A phone may name only a file of the Codex data folder's session folders; anything else would
// let it read any file of the user through the history import.
TEST_F(SessionRoutes, ImportAcceptsOnlyCodexSessionFiles)
{
    QTemporaryDir outside;
    const QString secret = QDir(outside.path()).filePath("secret.txt");
    // The temporary QFile closes at the end of the statement and leaves an empty file. Its
    // existence is enough, as this test never reads history.
    QFile(secret).open(QIODevice::WriteOnly);
    const QString inside = codexFolder() + "/sessions/2026/12/rollout.jsonl";
    QFile(inside).open(QIODevice::WriteOnly);
    QFile(codexFolder() + "/archived_sessions/old.jsonl").open(QIODevice::WriteOnly);
    // The first argument is the target and the second the link's name. This one links a whole
    // folder, the next a single file, so both a parent folder and the last path component get
    // tested.
    ASSERT_TRUE(QFile::link(outside.path(), codexFolder() + "/sessions/escape"));
    ASSERT_TRUE(QFile::link(secret, codexFolder() + "/sessions/leak.jsonl"));

    struct Case {
        const char* name;
        QString path;
        int status;
        QString stored;
    };
    // An accepted path need not exist, as the missing 2027 folder shows, but it must lie below a
    // session folder once resolved. For example, sessions/../config.toml starts with the right
    // text yet ends up beside the sessions folder, and sessions-copy shares only a name prefix.
    // Blank paths are accepted and stored as empty.
    const QList<Case> cases{
        {"empty", "", 200, ""},
        {"blank", "  ", 200, ""},
        {"a file in sessions", inside, 200, inside},
        {"a file in archived_sessions", codexFolder() + "/archived_sessions/old.jsonl", 200,
         codexFolder() + "/archived_sessions/old.jsonl"},
        {"a missing file inside", codexFolder() + "/sessions/2027/new.jsonl", 200, codexFolder() + "/sessions/2027/new.jsonl"},
        {"a missing file outside", outside.path() + "/none.jsonl", 400, {}},
        {"a readable file outside", secret, 400, {}},
        {"the sessions folder itself", codexFolder() + "/sessions", 400, {}},
        {"a folder named like it", codexFolder() + "/sessions-copy/a.jsonl", 400, {}},
        {"out through ..", codexFolder() + "/sessions/../config.toml", 400, {}},
        {"relative", "sessions/2026/12/rollout.jsonl", 400, {}},
        {"a link inside leading out", codexFolder() + "/sessions/escape/secret.txt", 400, {}},
        {"a file link leading out", codexFolder() + "/sessions/leak.jsonl", 400, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sessions from earlier rows stay in the repository, so each row compares with the count
        // just before its own import.
        const qsizetype before = agent.workspaceRepository->fetchSessions().size();
        const AgentHTTPResponse response = import(importBody(c.path));
        EXPECT_EQ(response.statusCode, c.status) << response.body.toStdString();
        const QList<CodexSession> sessions = agent.workspaceRepository->fetchSessions();
        if (c.status != 200) {
            EXPECT_EQ(bodyOf(response)["error"]["message"].toString(), "Session import request is invalid.");
            EXPECT_EQ(sessions.size(), before);
            continue;
        }
        ASSERT_EQ(sessions.size(), before + 1);
        // Looked up by the id in the response, because the list also holds the sessions of earlier
        // rows and its order should not matter.
        const auto saved = std::find_if(sessions.cbegin(), sessions.cend(), [&](const CodexSession& session) {
            return lower(session.id) == bodyOf(response)["data"]["sessionId"].toString();
        });
        ASSERT_NE(saved, sessions.cend());
        EXPECT_EQ(saved->sourceFilePath, c.stored);
        // The path is kept in the store but not shown to the client.
        EXPECT_FALSE(bodyOf(response)["data"].toObject().contains("sourceFilePath"));
    }
}

// The file is checked again right before the history import reads it.
TEST_F(SessionRoutes, HistoryIsNotReadThroughAFileReplacedByALinkLeadingOut)
{
    QTemporaryDir outside;
    const QString secret = QDir(outside.path()).filePath("secret.jsonl");
    QFile secretFile(secret);
    ASSERT_TRUE(secretFile.open(QIODevice::WriteOnly));
    // A valid history line, so reading it would give one message. Without that, a count of 0 below
    // would prove nothing.
    secretFile.write(historyLine("a secret"));
    secretFile.close();
    // Writes a regular file and imports it while it is still one, so the check at import passes.
    // The lambda uses EXPECT because ASSERT needs a function returning void; a failed import
    // yields a null id.
    const auto importWith = [&](const QString& name) {
        const QString path = codexFolder() + "/sessions/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(historyLine("hello"));
        file.close();
        const AgentHTTPResponse response = import(importBody(path));
        EXPECT_EQ(response.statusCode, 200);
        return uuidFromText(bodyOf(response)["data"]["sessionId"].toString()).value_or(QUuid());
    };
    const QUuid kept = importWith("kept.jsonl");
    const QUuid swapped = importWith("swapped.jsonl");
    const QString swappedPath = codexFolder() + "/sessions/swapped.jsonl";
    // The old file has to go first, since QFile::link does not overwrite an existing name.
    ASSERT_TRUE(QFile::remove(swappedPath));
    ASSERT_TRUE(QFile::link(secret, swappedPath));

    AgentWorkspaceService& service = *agent.services.workspaceService;
    // The untouched file is the control: it shows that syncing does read one message, so the 0 for
    // the swapped file comes from the link.
    EXPECT_EQ(service.syncHistory(kept), 1);
    EXPECT_EQ(service.syncHistory(swapped), 0);
    EXPECT_TRUE(service.sessionStore().messages(AgentWorkspaceService::sessionKey(swapped)).isEmpty());
}

TEST_F(SessionRoutes, TheHolderOrAnyDeviceAfterTheHoldMayDrive)
{
    const APITestAgent::Device other = agent.seedDevice("dev_other");
    // The request serves only to carry the credential. It is handed straight to canControlSession
    // and not routed, so the session id "x" in its path need not exist.
    const auto asDevice = [this](const QString& token) {
        AgentHTTPRequest result = request("POST", "/api/v2/sessions/x/messages");
        result.headers["authorization"] = "Bearer " + token;
        return result;
    };
    struct Case {
        const char* name;
        std::optional<QString> holder;
        std::optional<QDateTime> until;
        QString token;
        bool allowed;
    };
    // A valid credential is needed even when nobody holds the session. A hold still binds at the
    // exact moment it ends, and is over one second later. A holder without an end time does not
    // keep other devices out, and device ids are compared with case.
    const QList<Case> cases{
        {"no hold", std::nullopt, std::nullopt, device.accessToken, true},
        {"no hold, no credential", std::nullopt, std::nullopt, "nope", false},
        {"the holder while it runs", "dev_phone", now.addSecs(60), device.accessToken, true},
        {"another device while it runs", "dev_phone", now.addSecs(60), other.accessToken, false},
        {"another device at its very end", "dev_phone", now, other.accessToken, false},
        {"another device once it ended", "dev_phone", now.addSecs(-1), other.accessToken, true},
        {"another device, a hold without end", "dev_phone", std::nullopt, other.accessToken, true},
        {"the holder's id in another case", "DEV_PHONE", now.addSecs(60), device.accessToken, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session is never saved; the decision rests on the two hold fields set here, the
        // request's credential and the application's clock.
        CodexSession session;
        session.takeoverByDeviceID = c.holder;
        session.takeoverExpiresAt = c.until;
        EXPECT_EQ(AgentSessionRoutes::canControlSession(*agent.application, session, asDevice(c.token)), c.allowed);
    }
}

TEST(SessionView, ReplacementsAndTheHoldShowInTheView)
{
    CodexSession session;
    session.id = QUuid::fromString("A1B2C3D4-0000-4000-8000-00000000000A");
    session.projectID = QUuid::fromString("B1B2C3D4-0000-4000-8000-00000000000B");
    session.providerSessionID = "thr_1";
    session.title = "T";
    session.state = CodexSessionState::ReadOnly;
    session.sourceFilePath = "/home/u/.codex/sessions/a.jsonl";
    session.modelID = "gpt-5.4";
    session.takeoverByDeviceID = "dev_x";
    // The 700 milliseconds are there to show that the view drops fractions: 10:05:00.700 is
    // expected as 10:05:00, not rounded up.
    session.takeoverExpiresAt = QDateTime::fromString("2026-12-14T10:05:00.700Z", Qt::ISODateWithMs);
    session.lastActivityAt = QDateTime::fromString("2026-12-14T10:00:00Z", Qt::ISODate);
    session.createdAt = session.lastActivityAt;

    const QJsonObject stored = AgentSessionRoutes::sessionSummaryJSON(session);
    EXPECT_EQ(stored["sessionId"].toString(), "a1b2c3d4-0000-4000-8000-00000000000a");
    EXPECT_EQ(stored["projectId"].toString(), "b1b2c3d4-0000-4000-8000-00000000000b");
    EXPECT_EQ(stored["state"].toString(), "readOnly");
    EXPECT_EQ(stored["modelId"].toString(), "gpt-5.4");
    EXPECT_TRUE(stored["modelLevelId"].isNull());
    EXPECT_EQ(stored["takeoverByDeviceId"].toString(), "dev_x");
    EXPECT_EQ(stored["takeoverExpiresAt"].toString(), "2026-12-14T10:05:00Z");
    // The same number of fields as after a creation, although this session has a source file path,
    // which therefore stays out of the view.
    EXPECT_EQ(stored.size(), 11);

    // The model and level passed in win over the session's own, so gpt-5.3-codex appears in place
    // of the stored gpt-5.4, and the level is filled although the session has none.
    const QJsonObject replaced = AgentSessionRoutes::sessionJSON(session, QString("gpt-5.3-codex"), QString("low"));
    EXPECT_EQ(replaced["modelId"].toString(), "gpt-5.3-codex");
    EXPECT_EQ(replaced["modelLevelId"].toString(), "low");
}

} // namespace
