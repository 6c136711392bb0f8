/*
 * Routes requests straight into the application, with no socket in between, and checks three
 * outcomes: the reply, the calls that reached the fake Codex, and the messages in the session
 * store. SetUp leaves a repository with one change, a device token and a project with one session,
 * which the tests address through path() and send(). The two send-diff tests load a script into
 * the fake before their request, because the turn they start is answered from it. The remaining
 * tests need no script, as they only read git state or are refused.
 */
#include "../codex/CodexScriptSteps.h"
#include "api/git/AgentGitRoutes.h"
#include "core/json/JSONObjectReader.h"
#include "support/APITestAgent.h"
#include "support/AwaitTask.h"
#include "support/FakeCodexAppServer.h"
#include "support/TemporaryGitRepository.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QSemaphore>

#include <tuple>

#include <gtest/gtest.h>

using namespace testsupport::fakecodex;
using testsupport::FakeCodexAppServer;
using testsupport::TemporaryGitRepository;
using testsupport::waitUntil;

namespace {

// The git routes as the router reaches them: a whole application whose catalogue holds a project
// that is a git repository with one changed file, and a session of it that Codex knows as
// "thr_1", played by the fake Codex.
struct ApplicationGitRoutes : ::testing::Test {
    TemporaryGitRepository repository;
    FakeCodexAppServer codex;
    std::unique_ptr<APITestAgent> agent;
    QString token;
    CodexProject project;
    CodexSession session;

    // The order matters: the README change and the locator of the fake are in place before any
    // request is sent, and the seeded project points at the path of the repository. The ASSERTs
    // stop the test here if the repository or the fake could not be set up.
    void SetUp() override
    {
        ASSERT_TRUE(repository.isValid()) << repository.error().toStdString();
        ASSERT_TRUE(codex.isValid());
        repository.isolateProcess();
        repository.writeFile("README.md", "changed\n");
        agent = std::make_unique<APITestAgent>();
        agent->codexLocator = codex.locator();
        token = agent->seedDevice("dev_phone").accessToken;

        std::tie(project, session) = agent->seedProjectWithSession(repository.path(), "thr_1");
    }

    // The agent goes first, while the fake and the repository still exist, since both are members
    // that outlive this method. Objects it released with deleteLater() are then deleted by hand,
    // as no event loop runs here to do it, and the last step waits for the released child
    // processes to end.
    void TearDown() override
    {
        agent.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        waitUntil(testsupport::releasedChildProcessesEnded);
    }

    // Puts the project text in as given, so a test can pass an id in upper case or one that no
    // project has.
    QString path(const QString& projectText, const QString& operation) const
    {
        return "/api/v2/projects/" + projectText + "/git/" + operation;
    }

    // Blocks until the route has answered, so it cannot serve a test that must act while a request
    // is pending. The HTTP status is folded into the parsed body under "status", next to keys such
    // as "data" and "error"; a body that is no JSON object leaves "status" as the only key.
    QJsonObject send(const QString& method, const QString& path, const QByteArray& body = {}, bool credential = true,
                     QMap<QString, QString> query = {})
    {
        AgentHTTPRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.query = std::move(query);
        request.remoteAddress = "127.0.0.1:50000";
        if (credential)
            request.headers.insert("authorization", "Bearer " + token);
        const AgentHTTPResponse response = testsupport::await(agent->application->route(request));
        QJsonObject reply = QJsonDocument::fromJson(response.body).object();
        reply.insert("status", qint64(response.statusCode));
        return reply;
    }
};

// Both ids are sent in upper case, and the session id also has a space before it and a line break
// after it. The reply has to give the session id back trimmed but still in upper case, while
// thread and store are found all the same.
TEST_F(ApplicationGitRoutes, SendDiffHandsCodexTheReviewPromptAndTheWholeDiff)
{
    codex.setScript(handshake()
                    + QJsonArray{awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                                 awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}}}}),
                                 notification("turn/completed", {{"turn", QJsonObject{{"status", "completed"}}}})});
    const QString sessionText = session.id.toString(QUuid::WithoutBraces).toUpper();
    const QJsonObject reply = send("POST", path(project.id.toString(QUuid::WithoutBraces).toUpper(), "send-diff"),
                                   QJsonDocument(QJsonObject{{"sessionId", " " + sessionText + "\n"}}).toJson());
    ASSERT_EQ(reply["status"].toInt(), 200) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(reply["data"].toObject(), (QJsonObject{{"sent", true}, {"sessionId", sessionText}}));

    // The reply alone does not show that the turn has reached Codex, so the fake's record is
    // polled before it is read.
    ASSERT_TRUE(waitUntil([&] { return codex.receivedMethods().contains("turn/start"); }));
    QJsonObject start;
    for (const QJsonObject& line : codex.received()) {
        if (line["method"] == "turn/start")
            start = line["params"].toObject();
    }
    // The expected text comes from git itself: the diff against HEAD covers staged and unstaged
    // changes alike. The check for "+changed" keeps the comparison below from passing with an
    // empty diff on both sides.
    const QString diff = repository.git({"diff", "HEAD", "--"});
    ASSERT_TRUE(diff.contains("+changed"));
    const QJsonArray input = start["input"].toArray();
    ASSERT_EQ(input.size(), 1);
    EXPECT_EQ(input[0]["text"].toString(), AgentGitRoutes::reviewPrompt + diff);
    EXPECT_EQ(start["threadId"].toString(), "thr_1");
    EXPECT_EQ(start["cwd"].toString(), repository.path());

    // The prompt is the session's user message, as any message the phone sends.
    const QList<AgentSessionMessage> stored = agent->services.workspaceService->sessionStore().messages(
        AgentWorkspaceService::sessionKey(session.id));
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_EQ(stored.first().role, "user");
    EXPECT_EQ(stored.first().content, AgentGitRoutes::reviewPrompt + diff);
}

// The session's Codex history is read on the reader thread before the send: while that read is
// held there, the main thread still answers other requests (health), and the prompt then
// follows the imported history.
TEST_F(ApplicationGitRoutes, SendDiffReadsTheSessionHistoryOffTheMainThread)
{
    // The script ends with the answer to turn/start and completes no turn, as this test looks only
    // at the reply and the stored messages.
    codex.setScript(handshake()
                    + QJsonArray{awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                                 awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}}}})});
    // A long session file in the Codex data folder, as the scanner would have listed it.
    const QString file = agent->folder.filePath("codex-home/sessions/thr_1.jsonl");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    QSaveFile history(file);
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    // The sentence has 50 characters, so 40 repeats give 2,000 per message and about 3 million
    // over the 1,500 messages.
    const QString filler = QString("The build passes; the next step waits for review. ").repeated(40);
    // Even numbers are user messages and odd ones assistant messages, 750 of each. Each text
    // starts with its number, so the checks at the end can tell which message landed at which
    // position.
    for (int i = 0; i < 1500; ++i) {
        const QString role = i % 2 == 0 ? "user" : "assistant";
        QJsonObject payload{{"type", "message"}, {"role", role},
                            {"content", QJsonArray{QJsonObject{{"type", i % 2 == 0 ? "input_text" : "output_text"},
                                                               {"text", QString::number(i) + " " + filler}}}}};
        if (role == "assistant")
            payload.insert("phase", "final_answer");
        // Each record must stay on one line, which is why the compact form is used: the indented
        // form has line breaks that would split it.
        history.write(QJsonDocument(QJsonObject{{"timestamp", "2026-12-14T08:00:01.500Z"}, {"type", "response_item"},
                                                {"payload", payload}})
                          .toJson(QJsonDocument::Compact)
                      + '\n');
    }
    // QSaveFile writes to a temporary file, and the history appears under its final name only with
    // this commit.
    ASSERT_TRUE(history.commit());
    agent->workspaceRepository->sessions.first().sourceFilePath = file;

    // Both semaphores start empty. The first tells the main thread that the read has begun, the
    // second keeps the reader in the hook until the test lets it go, or for 30 seconds at most, so
    // a failed test does not hold that thread forever.
    QSemaphore reading;
    QSemaphore release;
    agent->services.workspaceService->setHistoryReadHookForTesting([&] {
        reading.release();
        release.tryAcquire(1, 30000);
    });
    // Built by hand instead of with send(), which would wait for the reply and leave no chance to
    // ask for health meanwhile.
    AgentHTTPRequest request;
    request.method = "POST";
    request.path = path(project.id.toString(QUuid::WithoutBraces), "send-diff");
    request.body = QJsonDocument(QJsonObject{{"sessionId", session.id.toString(QUuid::WithoutBraces)}}).toJson();
    request.remoteAddress = "127.0.0.1:50000";
    request.headers.insert("authorization", "Bearer " + token);
    std::optional<AgentHTTPResponse> sent;
    // The coroutine's closure outlives it, so what it captures stays valid while it waits.
    const auto sendRequest = [&]() -> QCoro::Task<void> { sent = co_await agent->application->route(request); };
    // The call runs the coroutine up to its first wait and then returns here; "sent" stays empty
    // until the route has answered.
    auto sending = sendRequest();

    ASSERT_TRUE(waitUntil([&] { return reading.available() > 0; })) << "the history is read on the reader thread";
    // Goes out only after the hook has reported, so the read is certainly being held while health
    // is answered. Health needs no credential.
    const QJsonObject health = send("GET", "/api/v2/agent/health", {}, false);
    EXPECT_EQ(health["status"].toInt(), 200);
    EXPECT_FALSE(sent) << "the send waits for the history, not the main thread";
    release.release();
    ASSERT_TRUE(waitUntil([&] { return sent.has_value(); }));
    EXPECT_EQ(sent->statusCode, 200) << sent->body.toStdString();

    const QList<AgentSessionMessage> stored = agent->services.workspaceService->sessionStore().messages(
        AgentWorkspaceService::sessionKey(session.id));
    // The imported history takes positions 0 to 1499, so the prompt has to stand at 1500; the send
    // accounts for two messages on top of the history.
    ASSERT_EQ(stored.size(), 1500 + 2);
    EXPECT_TRUE(stored.at(1499).content.startsWith("1499 "));
    EXPECT_TRUE(stored.at(1500).content.startsWith(AgentGitRoutes::reviewPrompt)) << "the prompt follows the history";
}

TEST_F(ApplicationGitRoutes, TheRouterHandsEveryGitPathToTheGitRoutes)
{
    const QString projectText = project.id.toString(QUuid::WithoutBraces);
    const QJsonObject diff = send("GET", path(projectText, "diff"));
    ASSERT_EQ(diff["status"].toInt(), 200);
    EXPECT_EQ(diff["data"]["changes"].toArray(), (QJsonArray{QJsonObject{{"path", "README.md"}, {"status", "M"}}}));

    // One request and the refusal expected for it. The message is compared as well as the status,
    // because several refusals share 404 and only the text tells which check answered.
    struct Case {
        const char* method;
        QString path;
        QByteArray body;
        bool credential;
        QMap<QString, QString> query;
        int status;
        const char* message;
    };
    // Each request breaks one thing and is otherwise in order: no credential, a random project id,
    // a method that "branches" does not take, a path that climbs out of the project, and a remote
    // name that starts with a dash, as git's options do.
    for (const Case& c :
         {Case{"GET", path(projectText, "diff"), {}, false, {}, 401, "Missing or invalid device credential."},
          Case{"GET", path(QUuid::createUuid().toString(QUuid::WithoutBraces), "diff"), {}, true, {}, 404,
               "Project not found."},
          Case{"PUT", path(projectText, "branches"), {}, true, {}, 404, "Git route not found."},
          Case{"POST", path(projectText, "revert-file"), R"({"path":"../x"})", true, {}, 400,
               "Git path must stay inside the project."},
          Case{"GET", path(projectText, "push-status"), {}, true, {{"remote", "-x"}}, 400, "Invalid Git remote."}}) {
        const QJsonObject reply = send(c.method, c.path, c.body, c.credential, c.query);
        EXPECT_EQ(reply["status"].toInt(), c.status) << c.method << ' ' << c.path.toStdString();
        EXPECT_EQ(reply["error"]["message"].toString(), c.message) << c.path.toStdString();
    }

    // A project the catalogue no longer lists is not found.
    agent->workspaceRepository->deactivateProject(project.id);
    // The same id and token worked at the start of this test, so only the change in the catalogue
    // can explain the 404.
    EXPECT_EQ(send("GET", path(projectText, "remotes"))["status"].toInt(), 404);
}

// The application is rebuilt from a copy of the services whose git service is cleared, so the
// seeded project and the token stay usable. The message has to be the router's own, not "Git route
// not found." or "Project not found.", which shows that the git routes never saw the request.
TEST_F(ApplicationGitRoutes, WithoutAGitServiceTheGitPathsKeepTheRouters404)
{
    AgentAPIServices services = agent->services;
    services.gitService.reset();
    agent->application = std::make_shared<AgentAPIApplication>(AgentConfiguration::uiTest(), nullptr, services);
    const QJsonObject reply = send("GET", path(project.id.toString(QUuid::WithoutBraces), "diff"));
    EXPECT_EQ(reply["status"].toInt(), 404);
    EXPECT_EQ(reply["error"]["message"].toString(), "Agent route not found.");
}

} // namespace
