/*
 * Sends HTTP requests for workspace roots and projects to the Agent's application and checks the
 * status, the error text and the JSON, then what the repository and the disk hold afterwards.
 * Tests usually put a root straight into the repository first, because a project request must name
 * a stored root by its id. The fixture's clock `now` stands at 2026-12-14T10:00:00Z until a test
 * moves it, so expected dates are written out as text. Several cases are wrong in one respect
 * only, or in two at once, to pin down which check answers first. Paths are compared in resolved
 * form, since that is how the routes store and return them.
 */
#include "api/catalog/AgentProjectRoutes.h"
#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONWriter.h"
#include "workspace/store/SqlWorkspaceRepository.h"

#include "CatalogueRouteFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace {

// Each test gets a new fixture, so roots, projects and files do not carry over. `code`, with the
// folder `app` in it, serves as the workspace root, and its sibling `elsewhere` as a real folder
// outside that root.
class WorkspaceRoutes : public CatalogueRouteFixture {
protected:
    WorkspaceRoutes()
    {
        // The folders have to exist before the next step, because canonicalPath() gives an empty
        // string for a path that is not there. Resolving them also keeps the comparisons true
        // where the temporary folder itself lies behind a link.
        QDir(agent.folder.path()).mkpath("code/app");
        QDir(agent.folder.path()).mkpath("elsewhere");
        code = QDir(agent.folder.filePath("code")).canonicalPath();
        elsewhere = QDir(agent.folder.filePath("elsewhere")).canonicalPath();
    }

    // Works on its own copy and changes the address alone. The credential stays in place, so a
    // refusal rests on where the request comes from.
    AgentHTTPRequest fromLAN(AgentHTTPRequest request) const
    {
        request.remoteAddress = "192.168.1.30:50000";
        return request;
    }

    // Goes through the route, so the path is checked and resolved and the name trimmed, unlike
    // seedRoot. A test with an application of its own passes it here.
    AgentHTTPResponse addRoot(const QJsonObject& body, AgentAPIApplication* application = nullptr)
    {
        return send(request("POST", "/api/v2/workspace-roots", json(body)), application);
    }

    // Writes to the repository without the route's checks, so `path` has to be resolved already.
    // The creation time is a day before `now`, which lets a test tell a kept date (13 December)
    // from one set anew (14 December).
    WorkspaceRoot seedRoot(const QString& path, const QString& name = "Code")
    {
        WorkspaceRoot root{QUuid::createUuid(), path, name, true, std::nullopt, now.addDays(-1), std::nullopt};
        return agent.workspaceRepository->saveWorkspaceRoot(root);
    }

    // The body decides what happens: with a `path` an existing folder is registered, and with a
    // `name` alone a new folder is made under the root.
    AgentHTTPResponse createProject(const QJsonObject& body)
    {
        return send(request("POST", "/api/v2/projects", json(body)));
    }

    // Keeps the order of the reply, so comparing the result checks the sorting as well as the
    // names.
    QStringList listedProjectNames()
    {
        QStringList names;
        for (const QJsonValue& project : dataOf(send(request("GET", "/api/v2/projects")))["projects"].toArray())
            names.append(project["name"].toString());
        return names;
    }

    QString code;
    QString elsewhere;
};

TEST_F(WorkspaceRoutes, RootGuardsAnswerInTheirOrder)
{
    // The one stored root, compared again at the end to show that no refused request changed the
    // store.
    const WorkspaceRoot root = seedRoot(code);
    // Leaves an empty file for the case that adds a file as a root. The temporary QFile closes it
    // at the end of the statement.
    QFile(code + "/file.txt").open(QIODevice::WriteOnly);
    const std::shared_ptr<AgentAPIApplication> bare = withoutWorkspaceService();
    const QString desktopOnly = "Workspace roots can only be changed from the desktop side.";
    // A body that would be accepted from the desktop side, so the cases using it fail on their
    // guard and not on their content.
    const QByteArray body = json({{"path", elsewhere}});
    const QString rootPath = "/api/v2/workspace-roots/" + lower(root.id);
    // For an add, the LAN address, the relay, the missing credential, the missing service and the
    // blank or non-text path all share one 403, and only then is the folder looked at (400). For a
    // change or removal, an id that is no UUID also gets 403, and only a well-formed unknown id
    // gets 404. The plain workspace list differs: it reports the missing service (503) before it
    // looks at the credential.
    const QList<GuardCase> cases{
        {"workspaces without service, before the credential", request("GET", "/api/v2/workspaces", {}, false),
         bare.get(), 503, "SERVICE_UNAVAILABLE", "Workspace service is unavailable."},
        {"workspaces without credential", request("GET", "/api/v2/workspaces", {}, false), nullptr, 401, "UNAUTHORIZED",
         "Missing or invalid device credential."},
        {"roots without credential", request("GET", "/api/v2/workspace-roots", {}, false), nullptr, 401, "UNAUTHORIZED",
         "Missing or invalid device credential."},
        {"add from the LAN with a credential", fromLAN(request("POST", "/api/v2/workspace-roots", body)), nullptr, 403,
         "FORBIDDEN", desktopOnly},
        {"add locally without credential is 403, not 401", request("POST", "/api/v2/workspace-roots", body, false),
         nullptr, 403, "FORBIDDEN", desktopOnly},
        {"add through a forwarding relay", [&] {
             AgentHTTPRequest relayed = request("POST", "/api/v2/workspace-roots", body);
             // Only this header is added. The address stays the one with which adds succeed in the
             // other tests, so the header alone brings the 403.
             relayed.headers.insert("x-forwarded-for", "203.0.113.9");
             return relayed;
         }(), nullptr, 403, "FORBIDDEN", desktopOnly},
        {"add without service", request("POST", "/api/v2/workspace-roots", body), bare.get(), 403, "FORBIDDEN",
         desktopOnly},
        {"add with a blank path", request("POST", "/api/v2/workspace-roots", json({{"path", "  "}})), nullptr, 403,
         "FORBIDDEN", desktopOnly},
        {"add with a numeric path", request("POST", "/api/v2/workspace-roots", json({{"path", 3}})), nullptr, 403,
         "FORBIDDEN", desktopOnly},
        {"add with a file", request("POST", "/api/v2/workspace-roots", json({{"path", code + "/file.txt"}})),
         nullptr, 400, "BAD_REQUEST", "Workspace path must be an existing directory."},
        {"add with a missing folder", request("POST", "/api/v2/workspace-roots", json({{"path", code + "/none"}})), nullptr,
         400, "BAD_REQUEST", "Workspace path must be an existing directory."},
        {"change from the LAN", fromLAN(request("PUT", rootPath, "{}")), nullptr, 403, "FORBIDDEN", desktopOnly},
        {"change with an id that is no UUID is 403, not 404", request("PUT", "/api/v2/workspace-roots/code", "{}"),
         nullptr, 403, "FORBIDDEN", desktopOnly},
        {"change of an unknown root", request("PUT", "/api/v2/workspace-roots/" + lower(QUuid::createUuid()), "{}"),
         nullptr, 404, "NOT_FOUND", "Workspace root not found."},
        {"remove with an id that is no UUID", request("DELETE", "/api/v2/workspace-roots/a/b"), nullptr, 403,
         "FORBIDDEN", desktopOnly},
        {"remove of an unknown root", request("DELETE", "/api/v2/workspace-roots/" + lower(QUuid::createUuid())),
         nullptr, 404, "NOT_FOUND", "Workspace root not found."},
    };
    expectGuards(cases);
    // Equality with the whole list covers refused adds, changes and removals at once.
    EXPECT_EQ(agent.workspaceRepository->fetchWorkspaceRoots(), QList<WorkspaceRoot>{root});
    // Without the service the list of roots is an empty success, where the workspace list answers
    // 503.
    EXPECT_EQ(dataOf(send(request("GET", "/api/v2/workspace-roots"), bare.get())), (QJsonObject{{"roots", QJsonArray()}}));
}

TEST_F(WorkspaceRoutes, ANewRootIsStoredByItsResolvedPath)
{
    // Gives one folder a second name, so that a root added through the link can be seen to be
    // stored under the folder it points to.
    ASSERT_TRUE(QFile::link(code, agent.folder.filePath("code-link")));
    struct Case {
        const char* name;
        QJsonObject body;
        QString name_;
        bool enabled;
    };
    // In the first path `app/..` leads back to `code` and the next `..` to its parent, which
    // leaves `elsewhere`. Without a name the last component of the resolved path is used, a given
    // name is trimmed, and an `enabled` that is not a JSON boolean counts as left out, so \"no\"
    // still gives an enabled root.
    const QList<Case> cases{
        {"through ..", {{"path", code + "/app/../../elsewhere/."}}, "elsewhere", true},
        {"through a link, named, disabled",
         {{"path", agent.folder.filePath("code-link")}, {"name", " Work "}, {"enabled", false}}, "Work", false},
        {"enabled given as text", {{"path", code + "/app"}, {"enabled", "no"}}, "app", true},
    };
    // Matched to the cases by index, so both lists must keep the same order and length.
    const QStringList paths{elsewhere, code, code + "/app"};
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const AgentHTTPResponse response = addRoot(c.body);
        ASSERT_EQ(response.statusCode, 200) << response.body.toStdString();
        const QJsonObject view = dataOf(response);
        EXPECT_EQ(view["path"].toString(), paths[i]);
        EXPECT_EQ(view["name"].toString(), c.name_);
        EXPECT_EQ(view["enabled"].toBool(), c.enabled);
        EXPECT_EQ(view["createdAt"].toString(), "2026-12-14T10:00:00Z");
        // Looking the root up by the id in the reply shows that a phone can use that id in later
        // requests.
        const std::optional<WorkspaceRoot> stored =
            agent.workspaceRepository->workspaceRoot(QUuid::fromString(view["rootId"].toString()));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->path, paths[i]);
        EXPECT_FALSE(stored->bookmarkData);
    }

    const QJsonArray workspaces = dataOf(send(request("GET", "/api/v2/workspaces")))["workspaces"].toArray();
    ASSERT_EQ(workspaces.size(), 3);
    // QJsonObject returns its keys sorted, hence the alphabetical order. This list says
    // `workspaceId` and `isEnabled` where the root routes say `rootId` and `enabled`, so the two
    // views cannot stand in for each other.
    EXPECT_EQ(workspaces[0].toObject().keys(),
              (QStringList{"createdAt", "isEnabled", "lastScannedAt", "name", "path", "workspaceId"}));
    // The key was found just above, so this means an explicit null and not a missing member, which
    // would read as undefined.
    EXPECT_TRUE(workspaces[0]["lastScannedAt"].isNull());
    EXPECT_EQ(dataOf(send(request("GET", "/api/v2/workspace-roots")))["roots"].toArray().size(), 3);
}

// The workspace list is written straight into its bytes rather than through a JSON value: what a
// phone receives must stay exactly what the JSON writer gives for that value, escapes included.
TEST_F(WorkspaceRoutes, TheWorkspaceListHasTheJSONWritersBytes)
{
    struct Case {
        QString name;
        bool enabled;
        std::optional<QDateTime> scannedAt;
    };
    // The names cover a slash, quotes, a backslash, short escapes, a control character without a
    // short escape, DEL, characters of two, three and four UTF-8 bytes, and the empty string. The
    // scan time 90 seconds before `now` comes out as 09:58:30Z in the member spelled out below.
    const QList<Case> cases{
        {"Plain", true, std::nullopt},
        {"a/b \"quoted\" back\\slash", false, now.addSecs(-90)},
        {"tab\tline\nbell\u0007 del\u007f", true, now},
        {QString::fromUtf8("caf\u00e9 \u6f22 \U0001F600"), false, std::nullopt},
        {"", true, std::nullopt},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Saved past the route, which would refuse these folders because they were never made. The
        // index keeps the paths distinct, as the store holds one root per path and would otherwise
        // merge the cases.
        agent.workspaceRepository->saveWorkspaceRoot(WorkspaceRoot{QUuid::createUuid(), code + "/root " + QString::number(i),
                                                                   c.name, c.enabled, std::nullopt, now.addDays(-1),
                                                                   c.scannedAt});
    }
    AgentHTTPRequest list = request("GET", "/api/v2/workspaces");
    // The reply repeats this id, so it carries a slash and quotes to test the escaping outside the
    // list too.
    list.headers.insert("x-request-id", "req/list \"1\"");
    const AgentHTTPResponse response = send(list);

    QJsonArray workspaces;
    // Follows the repository's own order, so the byte comparison also requires the route to list
    // the roots in that order. The order of the members written here does not matter, since
    // QJsonObject sorts them.
    for (const WorkspaceRoot& root : agent.workspaceRepository->fetchWorkspaceRoots()) {
        workspaces.append(QJsonObject{
            {"workspaceId", lower(root.id)},
            {"name", root.name},
            {"path", root.path},
            {"isEnabled", root.isEnabled},
            {"createdAt", apiDateString(root.createdAt)},
            {"lastScannedAt", root.lastScannedAt ? QJsonValue(apiDateString(*root.lastScannedAt)) : QJsonValue()},
        });
    }
    // Without this, a store that had kept nothing would let two empty lists pass as equal.
    ASSERT_EQ(workspaces.size(), cases.size());
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.headers, (QMap<QString, QString>{{"Content-Type", "application/json; charset=utf-8"}}));
    EXPECT_EQ(response.body, writeJSON(QJsonObject{{"data", QJsonObject{{"workspaces", workspaces}}},
                                                   {"error", QJsonValue()},
                                                   {"ok", true},
                                                   {"requestId", "req/list \"1\""}}));
    // One member spelled out, so that the test does not rest on the writer alone.
    EXPECT_TRUE(response.body.contains(R"("isEnabled":false,"lastScannedAt":"2026-12-14T09:58:30Z","name":"a\/b \"quoted\" back\\slash","path":")"))
        << response.body.toStdString();
    // Checks the end of the body against fixed text: the list and `data` closed, then the
    // remaining members in sorted order, with the slash in the id written as an escape.
    EXPECT_TRUE(response.body.endsWith(R"(]},"error":null,"ok":true,"requestId":"req\/list \"1\""})"));

    // And with no roots at all.
    for (const WorkspaceRoot& root : agent.workspaceRepository->fetchWorkspaceRoots())
        agent.workspaceRepository->deleteWorkspaceRoot(root.id);
    // The same request again, so the same id comes back. An empty list must still have both
    // brackets and no stray comma.
    EXPECT_EQ(send(list).body, R"({"data":{"workspaces":[]},"error":null,"ok":true,"requestId":"req\/list \"1\""})");
}

// The store keeps one root per path under its first id; a reply naming a fresh id would send the
// phone's later changes to a root that does not exist.
TEST_F(WorkspaceRoutes, AddingAKeptPathAnswersWithTheKeptRoot)
{
    // Held by the test as well as by the service, so that the roots can be counted below in the
    // very repository the route writes to.
    auto repository = std::make_shared<SqlWorkspaceRepository>(ModelContext(agent.container));
    // A copy, so replacing the workspace service leaves the fixture's own services as they were,
    // while the rest still serves the new application.
    AgentAPIServices services = agent.services;
    services.workspaceService = std::make_shared<AgentWorkspaceService>(
        repository, std::make_shared<CodexSessionScanner>(agent.folder.filePath("codex-home")),
        std::make_shared<AgentSessionStore>(ModelContext(agent.container), std::nullopt,
                                            AppLogger(QStringLiteral("SessionStore"))),
        std::make_shared<CodexAppServerRuntime>());
    AgentAPIApplication application(AgentConfiguration::uiTest(), nullptr, services);
    // Reads `now` at each call, so moving the fixture's time forward below moves this
    // application's time too.
    application.setClock([this] { return now; });

    const QJsonObject first = dataOf(addRoot({{"path", code}}, &application));
    // An hour apart, a creation time set anew would read 11:00 instead of 10:00, and the
    // comparison of `createdAt` would fail.
    now = now.addSecs(3600);
    // The same folder spelled differently, with a new name. The path must be resolved before it is
    // matched; the name is then replaced, while id and creation time stay.
    const QJsonObject again = dataOf(addRoot({{"path", code + "/."}, {"name", "Renamed"}}, &application));
    EXPECT_EQ(again["rootId"], first["rootId"]);
    EXPECT_EQ(again["createdAt"], first["createdAt"]);
    EXPECT_EQ(again["name"].toString(), "Renamed");
    EXPECT_EQ(repository->fetchWorkspaceRoots().size(), 1);

    // Uses the id from the second reply: had that been a fresh one, this change would get a 404.
    const AgentHTTPResponse changed = send(request("PUT", "/api/v2/workspace-roots/" + again["rootId"].toString(),
                                                   json({{"enabled", false}})),
                                           &application);
    EXPECT_EQ(changed.statusCode, 200) << changed.body.toStdString();
}

TEST_F(WorkspaceRoutes, ChangesKeepWhatTheBodyLeavesOutAndRemovalTakesTheProjects)
{
    const WorkspaceRoot root = seedRoot(code, "Code");
    // Ids are accepted in upper case, and the replies to a change and a removal repeat the id as
    // it was sent, not in the stored lower case.
    const QString upper = lower(root.id).toUpper();
    const auto put = [&](const QByteArray& body) {
        return send(request("PUT", "/api/v2/workspace-roots/" + upper, body));
    };
    struct Case {
        const char* name;
        QByteArray body;
        QString name_;
        bool enabled;
    };
    // The cases run in order on one root, each starting from what the one before left. The last
    // expects \"Work\" and disabled only because the third set them: its text \"true\" is no
    // boolean and changes nothing. Moving a case means working out the expected values again.
    const QList<Case> cases{
        {"an empty body", "", "Code", true},
        {"a blank name", json({{"name", " "}}), "Code", true},
        {"a name and a flag", json({{"name", "Work"}, {"enabled", false}}), "Work", false},
        {"a flag as text", json({{"enabled", "true"}}), "Work", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentHTTPResponse response = put(c.body);
        ASSERT_EQ(response.statusCode, 200) << response.body.toStdString();
        const QJsonObject view = dataOf(response);
        EXPECT_EQ(view["rootId"].toString(), upper);
        EXPECT_EQ(view["name"].toString(), c.name_);
        EXPECT_EQ(view["enabled"].toBool(), c.enabled);
        EXPECT_EQ(view["path"].toString(), code);
        // A day before `now`, as seeded: a change does not touch the creation time.
        EXPECT_EQ(view["createdAt"].toString(), "2026-12-13T10:00:00Z");
    }

    // Tied to the root by its id and saved directly, so that the removal below has a project to
    // take along.
    agent.workspaceRepository->saveProject(CodexProject{QUuid::createUuid(), root.id, code + "/app", "app", true, now, now});
    const AgentHTTPResponse removed = send(request("DELETE", "/api/v2/workspace-roots/" + upper));
    EXPECT_EQ(dataOf(removed), (QJsonObject{{"rootId", upper}, {"removed", true}}));
    EXPECT_TRUE(agent.workspaceRepository->fetchWorkspaceRoots().isEmpty());
    EXPECT_TRUE(agent.workspaceRepository->fetchProjects().isEmpty());
}

TEST_F(WorkspaceRoutes, ProjectGuardsAnswerInTheirOrder)
{
    const WorkspaceRoot root = seedRoot(code);
    const std::shared_ptr<AgentAPIApplication> bare = withoutWorkspaceService();
    const QString invalid = "Project creation request is invalid.";
    const QString unauthorized = "Missing or invalid device credential.";
    // Complete and valid, so if a guard let it through, a folder named Demo would appear under the
    // root.
    const QByteArray body = json({{"workspaceId", lower(root.id)}, {"name", "Demo"}});
    // Each route has its own catch-all: a create without credential, without service or with a
    // malformed id is always 400, while a delete in the same three situations is 401. A 404 needs
    // a well-formed id that is not stored. The list tells the missing service (503) from the
    // missing credential (401), in that order.
    const QList<GuardCase> cases{
        {"list without service, before the credential", request("GET", "/api/v2/projects", {}, false), bare.get(), 503,
         "SERVICE_UNAVAILABLE", "Workspace service is unavailable."},
        {"list without credential", request("GET", "/api/v2/projects", {}, false), nullptr, 401, "UNAUTHORIZED",
         unauthorized},
        {"create without credential is 400", request("POST", "/api/v2/projects", body, false), nullptr, 400,
         "BAD_REQUEST", invalid},
        {"create without service", request("POST", "/api/v2/projects", body), bare.get(), 400, "BAD_REQUEST", invalid},
        {"create with a workspaceId that is no UUID", request("POST", "/api/v2/projects", json({{"workspaceId", "code"}})),
         nullptr, 400, "BAD_REQUEST", invalid},
        {"create in an unknown root",
         request("POST", "/api/v2/projects", json({{"workspaceId", lower(QUuid::createUuid())}, {"name", "Demo"}})),
         nullptr, 404, "NOT_FOUND", "Workspace not found."},
        {"delete without credential", request("DELETE", "/api/v2/projects/" + lower(QUuid::createUuid()), {}, false),
         nullptr, 401, "UNAUTHORIZED", unauthorized},
        {"delete without service", request("DELETE", "/api/v2/projects/" + lower(QUuid::createUuid())), bare.get(), 401,
         "UNAUTHORIZED", unauthorized},
        {"delete with an id that is no UUID is 401, not 404", request("DELETE", "/api/v2/projects/app"), nullptr, 401,
         "UNAUTHORIZED", unauthorized},
        {"delete of an unknown project", request("DELETE", "/api/v2/projects/" + lower(QUuid::createUuid())), nullptr,
         404, "NOT_FOUND", "Project not found."},
    };
    expectGuards(cases);
    EXPECT_FALSE(QFileInfo::exists(code + "/Demo"));
}

TEST_F(WorkspaceRoutes, ANewProjectFolderIsMadeOnlyInsideTheRoot)
{
    const WorkspaceRoot root = seedRoot(code);
    // Both links lie inside the root and have plain names, so checking the name alone would accept
    // them.
    ASSERT_TRUE(QFile::link(elsewhere, code + "/out"));
    // The target does not exist, so a check that follows the link finds nothing there, and making
    // the folder could land outside the root.
    ASSERT_TRUE(QFile::link(elsewhere + "/missing", code + "/dangling-out"));
    const QString unsafe = "Project name must be a single safe folder name.";
    struct Case {
        const char* name;
        QJsonValue projectName;
        int status;
        QString message;
    };
    // Bad names, blank ones and values that are not text share one 400. The link `out` leads to a
    // folder that exists, yet its answer is 403 and not 409, so staying inside the root is decided
    // before whether the place is taken.
    const QList<Case> cases{
        {"dot", ".", 400, unsafe},
        {"dot dot", "..", 400, unsafe},
        {"a slash", "a/b", 400, unsafe},
        {"a backslash", "a\\b", 400, unsafe},
        {"spaces only", "   ", 400, unsafe},
        {"not a string", 5, 400, unsafe},
        {"an existing folder", "app", 409, "Project folder already exists."},
        {"a link leading out", "out", 403, "Project path must stay inside the workspace root."},
        {"a dangling link leading out", "dangling-out", 403, "Project path must stay inside the workspace root."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentHTTPResponse response = createProject({{"workspaceId", lower(root.id)}, {"name", c.projectName}});
        EXPECT_EQ(response.statusCode, c.status) << response.body.toStdString();
        EXPECT_EQ(bodyOf(response)["error"]["message"].toString(), c.message);
    }
    // Neither a folder outside the root nor a stored project may be left behind by the refused
    // requests.
    EXPECT_FALSE(QFileInfo::exists(elsewhere + "/missing"));
    EXPECT_TRUE(agent.workspaceRepository->fetchProjects().isEmpty());

    // The workspace id is matched whatever its case, and the reply gives it in lower case. The
    // name is trimmed before it becomes the folder's name, so \" Demo \" makes `Demo`.
    const AgentHTTPResponse made =
        createProject({{"workspaceId", lower(root.id).toUpper()}, {"name", " Demo "}, {"createReadme", true}});
    ASSERT_EQ(made.statusCode, 200) << made.body.toStdString();
    const QJsonObject view = dataOf(made);
    EXPECT_EQ(view.keys(), (QStringList{"createdAt", "isActive", "lastActivityAt", "name", "path", "projectId",
                                        "webBackends", "workspaceId"}));
    EXPECT_EQ(view["name"].toString(), "Demo");
    EXPECT_EQ(view["path"].toString(), code + "/Demo");
    EXPECT_EQ(view["workspaceId"].toString(), lower(root.id));
    EXPECT_EQ(view["isActive"], QJsonValue(true));
    // A project with no web backends has an empty array, not null and not a missing member.
    EXPECT_EQ(view["webBackends"], QJsonValue(QJsonArray()));
    QFile readme(code + "/Demo/README.md");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    EXPECT_EQ(readme.readAll(), "# Demo\n");
    // The name without spaces now meets the folder made from \" Demo \", which shows that the
    // trimmed name is the one on disk.
    expectError(createProject({{"workspaceId", lower(root.id)}, {"name", "Demo"}}), 409, "CONFLICT",
                "Project folder already exists.");

    // `createReadme` has to be a JSON boolean. As text it counts as not asked for: the project is
    // still made, but without a README.
    ASSERT_EQ(createProject({{"workspaceId", lower(root.id)}, {"name", "Plain"}, {"createReadme", "true"}}).statusCode, 200);
    EXPECT_TRUE(QFileInfo(code + "/Plain").isDir());
    EXPECT_FALSE(QFileInfo::exists(code + "/Plain/README.md"));
    // Newest first.
    EXPECT_EQ(listedProjectNames(), (QStringList{"Plain", "Demo"}));
}

TEST_F(WorkspaceRoutes, AnExistingFolderIsRegisteredWhenItLiesInsideTheRoot)
{
    const WorkspaceRoot root = seedRoot(code);
    const QString outside = "Project path is outside the workspace or does not exist.";
    struct Case {
        const char* name;
        QJsonObject fields;
        int status;
        // Holds the project's expected name where the status is 200, and the error message
        // otherwise.
        QString nameOrMessage;
    };
    // With a path the name is only a label, so \"a/b\" is accepted here although it is refused for
    // a new folder. The root itself counts as inside. `code/../elsewhere` begins with the root's
    // path as text but resolves outside it, so comparing unresolved prefixes would let it in.
    const QList<Case> cases{
        {"named after its last component", {{"path", code + "/app/"}}, 200, "app"},
        {"named as asked, untested", {{"path", code + "/app"}, {"name", "a/b"}}, 200, "a/b"},
        {"the root itself", {{"path", code}}, 200, "code"},
        {"outside the root", {{"path", elsewhere}}, 400, outside},
        {"out through ..", {{"path", code + "/../elsewhere"}}, 400, outside},
        {"missing", {{"path", code + "/none"}}, 400, outside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject body = c.fields;
        body.insert("workspaceId", lower(root.id));
        const AgentHTTPResponse response = createProject(body);
        EXPECT_EQ(response.statusCode, c.status) << response.body.toStdString();
        if (c.status == 200)
            EXPECT_EQ(dataOf(response)["name"].toString(), c.nameOrMessage);
        else
            expectError(response, 400, "BAD_REQUEST", c.nameOrMessage);
    }
}

TEST_F(WorkspaceRoutes, ProjectsListTheirWebBackendsAndLeaveTheListOnceRemoved)
{
    const WorkspaceRoot root = seedRoot(code);
    // The manifest must be written and closed before the project is registered, because the reply
    // to that request already lists the backends found in it.
    QFile manifest(code + "/app/package.json");
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write(R"({"scripts": {"dev": "node server.js --port 4000"}})");
    manifest.close();
    const QJsonObject app = dataOf(createProject({{"workspaceId", lower(root.id)}, {"path", code + "/app"}}));
    const QJsonArray backends = app["webBackends"].toArray();
    ASSERT_EQ(backends.size(), 1) << QJsonDocument(app).toJson().toStdString();
    // The port 4000 comes from the `--port` argument in the dev script. The host is not in the
    // manifest: the URL has to carry an address that a phone can reach, not localhost.
    EXPECT_EQ(backends[0]["url"].toString(), "http://192.168.1.20:4000");
    EXPECT_EQ(backends[0]["projectId"], app["projectId"]);
    // The list must give the same backends as the reply to the registration, so a phone sees no
    // difference between the two.
    EXPECT_EQ(dataOf(send(request("GET", "/api/v2/projects")))["projects"][0]["webBackends"].toArray(), backends);

    // Sent in upper case to show that the id is matched regardless of case and repeated as sent.
    const QString upper = app["projectId"].toString().toUpper();
    const AgentHTTPResponse removed = send(request("DELETE", "/api/v2/projects/" + upper));
    EXPECT_EQ(dataOf(removed), (QJsonObject{{"projectId", upper}, {"removed", true}}));
    // Removing a project only takes it off the list; the folder and its files stay on disk.
    EXPECT_TRUE(QFileInfo(code + "/app/package.json").exists());
    EXPECT_EQ(listedProjectNames(), QStringList{});
    // A repeated removal is told apart from the first by a 404 instead of succeeding quietly.
    expectError(send(request("DELETE", "/api/v2/projects/" + upper)), 404, "NOT_FOUND", "Project not found.");
}

} // namespace
