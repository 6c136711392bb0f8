#include "support/APITestAgent.h"
#include "support/AwaitTask.h"

#include "workspace/store/CodexSessionRecord.h"
#include "workspace/store/SqlWorkspaceRepository.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// The session routes over the store's catalogue in a real SQLite file: what one route costs the
// store, in SQLite's own steps, while the catalogue grows around the sessions it returns.
class SessionCatalogueCost : public ::testing::Test {
protected:
    SessionCatalogueCost()
    {
        AgentAPIServices services = agent.services;
        services.workspaceService = std::make_shared<AgentWorkspaceService>(
            repository, std::make_shared<CodexSessionScanner>(agent.folder.filePath("codex-home")),
            std::make_shared<AgentSessionStore>(ModelContext(agent.container), std::nullopt, AppLogger("SessionStore")),
            std::make_shared<CodexAppServerRuntime>());
        application = std::make_shared<AgentAPIApplication>(AgentConfiguration::uiTest(), nullptr, services);
        repository->saveProject(project);
        repository->saveProject(other);
        target = session(project.id);
        repository->saveSession(target);
    }

    CodexSession session(const QUuid& projectID) const
    {
        CodexSession value;
        value.id = QUuid::createUuid();
        value.projectID = projectID;
        value.providerSessionID = "thr_" + value.id.toString(QUuid::WithoutBraces);
        value.title = "Session";
        value.state = CodexSessionState::Restorable;
        value.lastActivityAt = QDateTime::currentDateTimeUtc().addSecs(-60);
        value.createdAt = value.lastActivityAt;
        return value;
    }

    // Sessions of the other project, written in one transaction.
    void addOtherSessions(int count)
    {
        ModelContext context(agent.container);
        context.perform([&] {
            for (int i = 0; i < count; ++i)
                context.insert(CodexSessionRecord(session(other.id)));
        });
    }

    struct Cost {
        qint64 steps = 0;
        AgentHTTPResponse response;
    };
    Cost get(const QString& path, QMap<QString, QString> query = {})
    {
        AgentHTTPRequest request;
        request.method = "GET";
        request.path = path;
        request.query = std::move(query);
        request.remoteAddress = "127.0.0.1:50000";
        request.headers.insert("authorization", "Bearer " + device.accessToken);
        const qint64 before = agent.container->readSteps();
        Cost cost;
        cost.response = testsupport::await(application->route(request));
        cost.steps = agent.container->readSteps() - before;
        return cost;
    }
    QString messagesPath() const { return "/api/v2/sessions/" + target.id.toString(QUuid::WithoutBraces) + "/messages"; }

    APITestAgent agent{true};
    APITestAgent::Device device = agent.seedDevice("dev_phone");
    std::shared_ptr<SqlWorkspaceRepository> repository =
        std::make_shared<SqlWorkspaceRepository>(ModelContext(agent.container));
    std::shared_ptr<AgentAPIApplication> application;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    CodexProject project{QUuid::createUuid(), QUuid::createUuid(), agent.folder.filePath("app"), "app", true, now, now};
    CodexProject other{QUuid::createUuid(), QUuid::createUuid(), agent.folder.filePath("big"), "big", true, now, now};
    CodexSession target;
};

// A session's messages, and a project's session list, cost the store about the same with 3,000
// sessions of another project beside them as with none: the session is found by its key and the
// list through its index, never by reading the catalogue.
TEST_F(SessionCatalogueCost, ASessionsRoutesCostWhatTheyReturnNotTheCatalogue)
{
    get(messagesPath());
    const Cost messagesAlone = get(messagesPath());
    const Cost listAlone = get("/api/v2/sessions", {{"projectId", project.id.toString(QUuid::WithoutBraces)}});
    ASSERT_EQ(messagesAlone.response.statusCode, 200) << messagesAlone.response.body.toStdString();
    ASSERT_EQ(listAlone.response.statusCode, 200);

    addOtherSessions(3000);
    const Cost messagesAmongMany = get(messagesPath());
    const Cost listAmongMany = get("/api/v2/sessions", {{"projectId", project.id.toString(QUuid::WithoutBraces)}});
    ASSERT_EQ(messagesAmongMany.response.statusCode, 200);
    EXPECT_EQ(messagesAmongMany.response.body.size(), messagesAlone.response.body.size());
    const QJsonArray listed =
        QJsonDocument::fromJson(listAmongMany.response.body).object()["data"].toObject()["sessions"].toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject()["sessionId"].toString(), target.id.toString(QUuid::WithoutBraces));

    // A scan of the catalogue would cost thousands of steps more; a few dozen are allowed for
    // the index's own depth.
    EXPECT_LE(messagesAmongMany.steps, messagesAlone.steps + 64)
        << messagesAlone.steps << " steps alone, " << messagesAmongMany.steps << " among 3,000";
    EXPECT_LE(listAmongMany.steps, listAlone.steps + 64)
        << listAlone.steps << " steps alone, " << listAmongMany.steps << " among 3,000";
    // The whole listing still lists them all.
    const Cost all = get("/api/v2/sessions");
    EXPECT_EQ(QJsonDocument::fromJson(all.response.body).object()["data"].toObject()["sessions"].toArray().size(), 3001);
}

} // namespace
