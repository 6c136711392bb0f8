#include "api/git/AgentGitRoutes.h"
#include "projectops/git/AgentGitService.h"
#include "support/AwaitTask.h"
#include "support/FakeExecutable.h"
#include "support/TemporaryGitRepository.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

using testsupport::await;
using testsupport::TemporaryGitRepository;

namespace {

const QString projectText = QStringLiteral("6f1c2a0b-8d3e-4c55-9a77-1b2c3d4e5f60");
const QString plainProjectText = QStringLiteral("0d9a3c4e-1111-4222-8333-944455556666");
const QString sessionText = QStringLiteral("aa11bb22-cc33-4d44-8e55-ff6677889900");
const QString otherSessionText = QStringLiteral("bb11bb22-cc33-4d44-8e55-ff6677889900");
const QString goodToken = QStringLiteral("Bearer good-token");

// One JSON reply, read back from the bytes the routes answered with.
struct Reply {
    qint64 status = 200;
    QJsonValue data;
    std::optional<QString> code;
    std::optional<QString> message;

    bool operator==(const Reply&) const = default;
};

void PrintTo(const Reply& reply, std::ostream* out)
{
    *out << reply.status << ' ' << QJsonDocument(QJsonObject{{"data", reply.data}}).toJson(QJsonDocument::Compact).toStdString()
         << ' ' << reply.code.value_or("-").toStdString() << ' ' << reply.message.value_or("-").toStdString();
}

const QString requestID = QStringLiteral("req_git");

Reply readReply(const AgentHTTPResponse& response)
{
    const QJsonObject body = QJsonDocument::fromJson(response.body).object();
    EXPECT_EQ(body.value("requestId"), requestID);
    EXPECT_EQ(response.headers.value(QStringLiteral("Content-Type")), QStringLiteral("application/json; charset=utf-8"));
    EXPECT_EQ(body.value("ok").toBool(), body.value("error").isNull());
    Reply reply{response.statusCode, body.value("data"), std::nullopt, std::nullopt};
    if (body.value("error").isObject()) {
        reply.code = body.value("error").toObject().value("code").toString();
        reply.message = body.value("error").toObject().value("message").toString();
    }
    return reply;
}

// The application as the git routes see it: one device, a project that is a repository, a
// project whose folder is not one, a session of each, and switches for the failures.
class FakeApplication : public AgentGitRouteContext {
public:
    FakeApplication(const QString& repositoryFolder, const QString& plainFolder, ExecutableLocator git)
        : m_git(std::move(git), runner())
    {
        CodexProject repository;
        repository.id = QUuid::fromString(projectText);
        repository.canonicalPath = repositoryFolder;
        CodexProject plain;
        plain.id = QUuid::fromString(plainProjectText);
        plain.canonicalPath = plainFolder;
        projects = {plain, repository};
        sessions = {{QUuid::fromString(sessionText), repository.id}, {QUuid::fromString(otherSessionText), plain.id}};
    }

    bool workspaceService = true;
    bool listingFails = false;
    bool lookupFails = false;
    bool sendFails = false;
    QList<CodexProject> projects;
    QList<std::pair<QUuid, QUuid>> sessions;
    QList<std::pair<QUuid, QString>> sent;

    bool hasWorkspaceService() override { return workspaceService; }
    std::optional<QString> authenticate(const AgentHTTPRequest& request) override
    {
        if (request.header(QStringLiteral("authorization")) == goodToken)
            return QStringLiteral("dev_phone");
        return std::nullopt;
    }
    std::optional<CodexProject> fetchProject(const QUuid& id) override
    {
        if (listingFails)
            throw std::runtime_error("store closed");
        for (const CodexProject& project : projects) {
            if (project.id == id)
                return project;
        }
        return std::nullopt;
    }
    std::optional<CodexSession> session(const QUuid& id) override
    {
        if (lookupFails)
            throw std::runtime_error("store closed");
        for (const auto& [sessionID, projectID] : sessions) {
            if (sessionID == id) {
                CodexSession session;
                session.id = sessionID;
                session.projectID = projectID;
                return session;
            }
        }
        return std::nullopt;
    }
    QCoro::Task<void> sendMessage(QUuid sessionID, QString text) override
    {
        if (sendFails)
            throw std::runtime_error("codex gone");
        sent.append({sessionID, text});
        co_return;
    }
    AgentGitService& gitService() override { return m_git; }

private:
    static std::unique_ptr<DeveloperToolRunner> runner()
    {
        DeveloperToolRunner::Options options;
        options.loginShell = QStringLiteral("/bin/sh");
        return std::make_unique<DeveloperToolRunner>(options);
    }

    AgentGitService m_git;
};

AgentHTTPRequest request(const QString& method, const QString& path, const QByteArray& body = {},
                         QMap<QString, QString> query = {}, bool authorised = true)
{
    AgentHTTPRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.query = std::move(query);
    if (authorised)
        request.headers.insert(QStringLiteral("authorization"), goodToken);
    request.remoteAddress = QStringLiteral("192.168.1.20:50000");
    return request;
}

QString gitPath(const QString& project, const QString& operation)
{
    return QStringLiteral("/api/v2/projects/") + project + QStringLiteral("/git/") + operation;
}

struct GitRoutesFixture : ::testing::Test {
    TemporaryGitRepository repository{TemporaryGitRepository::Options{.bareOrigin = true}};
    std::unique_ptr<FakeApplication> application;
    std::unique_ptr<AgentGitRoutes> routes;

    void SetUp() override
    {
        ASSERT_TRUE(repository.isValid()) << repository.error().toStdString();
        repository.isolateProcess();
        useGit(AgentGitService::defaultGitLocator());
    }

    void useGit(ExecutableLocator git)
    {
        routes.reset();
        application = std::make_unique<FakeApplication>(repository.path(), repository.outsidePath(), std::move(git));
        routes = std::make_unique<AgentGitRoutes>(*application);
    }

    Reply handle(const AgentHTTPRequest& request) { return readReply(await(routes->handle(request, requestID))); }
};

Reply failure(qint64 status, const char* code, const QString& message)
{
    return {status, QJsonValue::Null, QString::fromUtf8(code), message};
}

// --- Failures, in the order they are checked ---------------------------------------------------

struct FailureCase {
    const char* name;
    AgentHTTPRequest request;
    Reply expected;
    std::function<void(FakeApplication&)> arrange = [](FakeApplication&) {};
};

class GitRouteFailures : public GitRoutesFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GitRouteFailures, Answer)
{
    GetParam().arrange(*application);
    EXPECT_EQ(handle(GetParam().request), GetParam().expected);
    EXPECT_TRUE(application->sent.isEmpty());
}

const Reply unauthorised = failure(401, "UNAUTHORIZED", "Missing or invalid device credential.");
const Reply projectNotFound = failure(404, "NOT_FOUND", "Project not found.");
const Reply routeNotFound = failure(404, "NOT_FOUND", "Git route not found.");
const Reply pathRequired = failure(400, "BAD_REQUEST", "Git file path is required.");
const Reply sessionNotFound = failure(404, "NOT_FOUND", "Session not found for project.");
const Reply couldNotComplete = failure(500, "INTERNAL_ERROR", "Agent could not complete the request.");
const Reply leavesProject = failure(400, "GIT_ERROR", "Git path must stay inside the project.");
const Reply invalidRemote = failure(400, "GIT_ERROR", "Invalid Git remote.");
const QString unknownProject = QStringLiteral("11111111-2222-4333-8444-555555555555");

INSTANTIATE_TEST_SUITE_P(
    Table, GitRouteFailures,
    ::testing::Values(
        FailureCase{"NoCredential", request("GET", gitPath(projectText, "diff"), {}, {}, false), unauthorised},
        FailureCase{"NoCredentialBeforeAnUnknownProject", request("GET", gitPath(unknownProject, "nope"), {}, {}, false),
                    unauthorised},
        FailureCase{"NoWorkspaceService", request("GET", gitPath(projectText, "diff")), unauthorised,
                    [](FakeApplication& a) { a.workspaceService = false; }},
        FailureCase{"UnknownProjectBeforeUnknownOperation", request("GET", gitPath(unknownProject, "nope")),
                    projectNotFound},
        FailureCase{"ProjectIdNotAUUID", request("GET", gitPath("not-a-uuid", "diff")), projectNotFound},
        FailureCase{"ProjectIdInBraces", request("GET", gitPath("{" + projectText + "}", "diff")), projectNotFound},
        FailureCase{"NoProjectId", request("GET", "/api/v2/projects//git/diff"), projectNotFound},
        FailureCase{"ProjectLookupFails", request("GET", gitPath(projectText, "diff")), couldNotComplete,
                    [](FakeApplication& a) { a.listingFails = true; }},
        FailureCase{"PostToDiff", request("POST", gitPath(projectText, "diff")), routeNotFound},
        FailureCase{"GetRevertFile", request("GET", gitPath(projectText, "revert-file")), routeNotFound},
        FailureCase{"DeleteRemotes", request("DELETE", gitPath(projectText, "remotes")), routeNotFound},
        FailureCase{"PutBranches", request("PUT", gitPath(projectText, "branches")), routeNotFound},
        FailureCase{"NoOperation", request("GET", gitPath(projectText, "")), routeNotFound},
        FailureCase{"OperationStatus", request("GET", gitPath(projectText, "status")), routeNotFound},
        FailureCase{"OperationInOtherCase", request("GET", gitPath(projectText, "Diff")), routeNotFound},
        FailureCase{"EmptyRemote", request("GET", gitPath(projectText, "push-status"), {}, {{"remote", ""}}),
                    invalidRemote},
        FailureCase{"RemoteLookingLikeAnOption",
                    request("GET", gitPath(projectText, "push-status"), {}, {{"remote", "-x"}}), invalidRemote},
        FailureCase{"BranchLookingLikeAnOption",
                    request("GET", gitPath(projectText, "push-status"), {}, {{"branch", "--all"}}),
                    failure(400, "GIT_ERROR", "Invalid Git branch.")},
        FailureCase{"RevertWithoutBody", request("POST", gitPath(projectText, "revert-file")), pathRequired},
        FailureCase{"RevertBodyNotJSON", request("POST", gitPath(projectText, "revert-file"), "path=x"), pathRequired},
        FailureCase{"RevertBodyAnArray", request("POST", gitPath(projectText, "revert-file"), "[\"x\"]"), pathRequired},
        FailureCase{"RevertPathBlank", request("POST", gitPath(projectText, "revert-file"), "{\"path\":\" \\n\"}"),
                    pathRequired},
        FailureCase{"RevertPathNotAString", request("POST", gitPath(projectText, "revert-file"), "{\"path\":1}"),
                    pathRequired},
        FailureCase{"RevertLeavingTheProject",
                    request("POST", gitPath(projectText, "revert-file"), "{\"path\":\"../x\"}"), leavesProject},
        FailureCase{"SendDiffBodyNotJSON", request("POST", gitPath(projectText, "send-diff"), "nope"), sessionNotFound},
        FailureCase{"SendDiffSessionIdNotAUUID",
                    request("POST", gitPath(projectText, "send-diff"), "{\"sessionId\":\"abc\"}"), sessionNotFound},
        FailureCase{"SendDiffUnknownSession",
                    request("POST", gitPath(projectText, "send-diff"), "{\"sessionId\":\"" + unknownProject.toUtf8() + "\"}"),
                    sessionNotFound},
        FailureCase{"SendDiffSessionOfAnotherProject",
                    request("POST", gitPath(projectText, "send-diff"),
                            "{\"sessionId\":\"" + otherSessionText.toUtf8() + "\"}"),
                    sessionNotFound},
        FailureCase{"SendDiffLookupFails",
                    request("POST", gitPath(projectText, "send-diff"), "{\"sessionId\":\"" + sessionText.toUtf8() + "\"}"),
                    couldNotComplete, [](FakeApplication& a) { a.lookupFails = true; }},
        FailureCase{"SendDiffSendFails",
                    request("POST", gitPath(projectText, "send-diff"), "{\"sessionId\":\"" + sessionText.toUtf8() + "\"}"),
                    couldNotComplete, [](FakeApplication& a) { a.sendFails = true; }}),
    [](const auto& info) { return info.param.name; });

TEST_F(GitRoutesFixture, FolderWithoutARepositoryAnswersGitsOwnComplaint)
{
    for (const QString& operation : {QStringLiteral("diff"), QStringLiteral("send-diff")}) {
        const QByteArray body = "{\"sessionId\":\"" + otherSessionText.toUtf8() + "\"}";
        const Reply reply = handle(
            request(operation == QLatin1String("diff") ? "GET" : "POST", gitPath(plainProjectText, operation), body));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.code, QStringLiteral("GIT_ERROR"));
        EXPECT_TRUE(reply.message->startsWith(QStringLiteral("fatal: not a git repository"))) << reply.message->toStdString();
        EXPECT_TRUE(reply.data.isNull());
    }
    EXPECT_TRUE(application->sent.isEmpty());
}

TEST_F(GitRoutesFixture, MissingGitAnswersTheInternalError)
{
    useGit({{QStringLiteral("/nonexistent/bin/git")}, {}, {}});
    EXPECT_EQ(handle(request("GET", gitPath(projectText, "branches"))), couldNotComplete);
}

// --- Successes ---------------------------------------------------------------------------------

Reply ok(const QJsonValue& data)
{
    return {200, data, std::nullopt, std::nullopt};
}

TEST_F(GitRoutesFixture, DiffOfACleanTreeIsEmpty)
{
    const Reply reply = handle(request("GET", gitPath(projectText, "diff")));
    EXPECT_EQ(reply, ok(QJsonObject{{"projectId", projectText}, {"changes", QJsonArray()}, {"diff", ""}}));
}

TEST_F(GitRoutesFixture, DiffListsChangesAndTheWholeDiffForAnUpperCaseProjectId)
{
    repository.writeFile(QStringLiteral("README.md"), "changed\n");
    repository.writeFile(QStringLiteral("notes/new.txt"), "n\n");
    const Reply reply = handle(request("GET", gitPath(projectText.toUpper(), "diff")));
    ASSERT_EQ(reply.status, 200) << reply.message.value_or(QString()).toStdString();
    const QJsonObject data = reply.data.toObject();
    EXPECT_EQ(data.value("projectId"), projectText);
    EXPECT_EQ(data.value("changes"), QJsonDocument::fromJson(R"([{"path":"README.md","status":"M"},
                                                                 {"path":"notes/new.txt","status":"??"}])").array());
    EXPECT_EQ(data.value("diff").toString(),
              repository.git({QStringLiteral("diff"), QStringLiteral("HEAD"), QStringLiteral("--")}));
    EXPECT_TRUE(data.value("diff").toString().contains(QStringLiteral("+changed\n")));
}

TEST_F(GitRoutesFixture, RemotesAndBranches)
{
    repository.git({QStringLiteral("branch"), QStringLiteral("topic")});
    EXPECT_EQ(handle(request("GET", gitPath(projectText, "remotes"))).data,
              QJsonValue(QJsonObject{{"projectId", projectText},
                                     {"remotes", QJsonArray{QJsonObject{{"name", "origin"},
                                                                        {"fetchUrl", repository.originPath()},
                                                                        {"pushUrl", repository.originPath()}}}}}));
    EXPECT_EQ(handle(request("GET", gitPath(projectText, "branches"))).data,
              QJsonValue(QJsonObject{{"projectId", projectText},
                                     {"currentBranch", "main"},
                                     {"branches", QJsonArray{QJsonObject{{"name", "main"}, {"current", true}},
                                                             QJsonObject{{"name", "topic"}, {"current", false}}}}}));
}

TEST_F(GitRoutesFixture, PushStatusDefaultsToOriginAndTheCheckedOutBranch)
{
    repository.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("-u"), QStringLiteral("origin"), QStringLiteral("main")});
    repository.writeFile(QStringLiteral("a.txt"), "a\n");
    repository.commitAll(QStringLiteral("Second"));
    const QJsonValue expected = QJsonObject{{"projectId", projectText}, {"remote", "origin"}, {"branch", "main"},
                                            {"upstream", "origin/main"}, {"ahead", 1}, {"hasPendingPush", true}};
    EXPECT_EQ(handle(request("GET", gitPath(projectText, "push-status"))).data, expected);
    // An empty "branch" item is no branch.
    EXPECT_EQ(handle(request("GET", gitPath(projectText, "push-status"), {}, {{"branch", ""}})).data, expected);
}

TEST_F(GitRoutesFixture, PushStatusWithoutUpstreamLeavesTheKeyOut)
{
    const QJsonObject data =
        handle(request("GET", gitPath(projectText, "push-status"), {}, {{"remote", "origin"}, {"branch", "main"}}))
            .data.toObject();
    EXPECT_EQ(data, (QJsonObject{{"projectId", projectText}, {"remote", "origin"}, {"branch", "main"},
                                 {"ahead", 0}, {"hasPendingPush", false}}));
}

TEST_F(GitRoutesFixture, RevertFileRestoresTheTrimmedPath)
{
    repository.writeFile(QStringLiteral("README.md"), "changed\n");
    const Reply reply =
        handle(request("POST", gitPath(projectText, "revert-file"), "{\"path\":\"  src/../README.md\\n\"}"));
    EXPECT_EQ(reply.data,
              QJsonValue(QJsonObject{{"projectId", projectText}, {"path", "README.md"}, {"action", "restored"}}));
    EXPECT_EQ(repository.readFile(QStringLiteral("README.md")), QByteArray("hello\n"));
}

TEST_F(GitRoutesFixture, SendDiffAsksTheSessionToReviewTheExactDiff)
{
    ASSERT_EQ(AgentGitRoutes::reviewPrompt.size(), 109);
    ASSERT_TRUE(AgentGitRoutes::reviewPrompt.endsWith(QStringLiteral(".\n\n")));
    repository.writeFile(QStringLiteral("README.md"), "changed\n");
    const QString diff = repository.git({QStringLiteral("diff"), QStringLiteral("HEAD"), QStringLiteral("--")});

    // The id comes back as sent, only trimmed.
    const QByteArray body = "{\"sessionId\":\"  " + sessionText.toUpper().toUtf8() + "\\n\"}";
    const Reply reply = handle(request("POST", gitPath(projectText, "send-diff"), body));
    EXPECT_EQ(reply, ok(QJsonObject{{"sent", true}, {"sessionId", sessionText.toUpper()}}));
    ASSERT_EQ(application->sent.size(), 1);
    EXPECT_EQ(application->sent[0].first, QUuid::fromString(sessionText));
    EXPECT_EQ(application->sent[0].second, AgentGitRoutes::reviewPrompt + diff);
}

TEST_F(GitRoutesFixture, SendDiffOfACleanTreeSendsThePromptAlone)
{
    const QByteArray body = "{\"sessionId\":\"" + sessionText.toUtf8() + "\"}";
    EXPECT_EQ(handle(request("POST", gitPath(projectText, "send-diff"), body)).status, 200);
    ASSERT_EQ(application->sent.size(), 1);
    EXPECT_EQ(application->sent[0].second, AgentGitRoutes::reviewPrompt);
}

TEST_F(GitRoutesFixture, ReplyBytesHaveSortedKeysAndNoAbsentFields)
{
    const AgentHTTPResponse response =
        await(routes->handle(request("POST", gitPath(projectText, "revert-file"), "{\"path\":\"/README.md\"}"), requestID));
    EXPECT_EQ(response.body, QByteArray(R"({"data":{"action":"restored","path":"README.md","projectId":")")
                                 + projectText.toUtf8() + R"("},"error":null,"ok":true,"requestId":"req_git"})");
}

// --- Concurrency -------------------------------------------------------------------------------

QCoro::Task<> settle(QCoro::Task<AgentHTTPResponse> task, AgentHTTPResponse* reply, bool* done)
{
    *reply = co_await std::move(task);
    *done = true;
}

// A diff held by a git that waits on a pipe does not hold up another request of the same
// project: the handler suspends while git runs and git requests are not serialised.
TEST_F(GitRoutesFixture, RequestWaitingForGitDoesNotHoldUpAnother)
{
    QTemporaryDir tools;
    const QString gate = tools.filePath(QStringLiteral("gate"));
    const QString waiting = tools.filePath(QStringLiteral("waiting"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    const QString git = testsupport::writeFakeExecutable(
        tools.path(), QStringLiteral("git"),
        "case \"$1\" in diff) : > '" + waiting.toUtf8() + "'; read line < '" + gate.toUtf8()
            + "';; esac\nexec /usr/bin/git \"$@\"");
    useGit({{git}, {}, {}});

    bool heldDone = false;
    AgentHTTPResponse held;
    auto holding = settle(routes->handle(request("GET", gitPath(projectText, "diff")), requestID), &held, &heldDone);
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(waiting); }, 30000));

    EXPECT_EQ(handle(request("GET", gitPath(projectText, "branches"))).status, 200);
    EXPECT_FALSE(heldDone);

    const int writer = ::open(QFile::encodeName(gate).constData(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "go\n", 3), 3);
    ::close(writer);
    ASSERT_TRUE(testsupport::waitUntil([&] { return heldDone; }, 30000));
    EXPECT_EQ(held.statusCode, 200);
}

} // namespace
