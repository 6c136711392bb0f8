// The task-run routes and the project task routes as the router reaches them: the status quirks
// of each route as tables, and a phone following a run over a real socket with sealed requests.

#include "../codex/CodexScriptSteps.h"
#include "api/tasks/AgentTaskRoutes.h"
#include "core/json/JSONObjectReader.h"
#include "projectops/tasks/AgentTaskService.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"

#include "support/APITestAgent.h"
#include "support/AwaitTask.h"
#include "support/FakeCodexAppServer.h"
#include "support/FakeExecutable.h"
#include "support/PhoneClient.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <tuple>

using namespace testsupport::fakecodex;
using testsupport::FakeCodexAppServer;
using testsupport::waitUntil;

namespace {

// A whole application whose catalogue holds one project (a temporary folder) with a session that
// Codex knows as "thr_1", played by the fake Codex; a phone with a token and an envelope key.
struct TaskRoutes : ::testing::Test {
    // Declared before the agent, which is given its locator, so it would also outlive the agent in
    // member destruction.
    FakeCodexAppServer codex;
    std::unique_ptr<APITestAgent> agent;
    APITestAgent::Device phone;
    QTemporaryDir folder;
    CodexProject project;
    CodexSession session;
    // Borrowed from the agent's services: valid from SetUp until TearDown resets the agent.
    AgentTaskService* tasks = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(codex.isValid());
        agent = std::make_unique<APITestAgent>();
        // Set before a test can start a turn, so that the agent finds the fake instead of an
        // installed Codex.
        agent->codexLocator = codex.locator();
        phone = agent->seedDevice("dev_phone");
        tasks = agent->services.taskService.get();
        // The canonical path resolves symbolic links, which temporary folders have on some
        // platforms.
        std::tie(project, session) =
            agent->seedProjectWithSession(QFileInfo(folder.path()).canonicalFilePath(), "thr_1");
    }

    void TearDown() override
    {
        // Runs are cancelled while the service still exists. The agent goes next, then the objects
        // it left to deleteLater, and last the wait for their processes, so that no child runs on
        // into the next test.
        tasks->cancelAllRuns();
        agent.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        waitUntil(testsupport::releasedChildProcessesEnded);
    }

    // The form without braces is the one the task routes match; a definition whose projectId has
    // braces is not found.
    QString projectText() const { return project.id.toString(QUuid::WithoutBraces); }

    // A phone-runnable definition of the project running the script.
    AgentTaskDefinition scriptTask(const QString& id, const QByteArray& body, bool confirm = false)
    {
        const QString script = testsupport::writeFakeExecutable(folder.path(), id, body);
        // The fields are filled by position, so a change in their order in AgentTaskDefinition
        // must be followed here. With confirm set, a run needs "confirmRisk": true in its body.
        AgentTaskDefinition task{id, projectText(), "Task " + id, "custom", script, {}, ".", {}, {}, 600, true, confirm,
                                 "low", true};
        // The caller gets a copy: changing it has no effect on the service until it is upserted
        // again under the same id.
        tasks->upsertTask(task);
        return task;
    }

    // Calls the router directly, with no socket and no sealing. The HTTP status is put into the
    // reply's top level as "status", apart from a run's own status under "data"; a body that is no
    // JSON object leaves a reply with the status alone. The default remote address is loopback,
    // which the edit routes take as the desktop side.
    QJsonObject send(const QString& method, const QString& path, const QByteArray& body = {}, bool credential = true,
                     QMap<QString, QString> query = {}, const QString& remote = "127.0.0.1:50000",
                     const QMap<QString, QString>& headers = {})
    {
        AgentHTTPRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.query = std::move(query);
        request.remoteAddress = remote;
        for (auto header = headers.cbegin(); header != headers.cend(); ++header)
            request.headers.insert(header.key(), header.value());
        if (credential)
            request.headers.insert("authorization", "Bearer " + phone.accessToken);
        const AgentHTTPResponse response = testsupport::await(agent->application->route(request));
        QJsonObject reply = QJsonDocument::fromJson(response.body).object();
        reply.insert("status", qint64(response.statusCode));
        return reply;
    }

    // The run must exist, as the lookup's result is dereferenced at once. Any status but "running"
    // counts, so failed and cancelled runs are finished too.
    bool finished(const QString& runID) const { return tasks->taskRun(runID)->status != "running"; }
};

// One row of a table: a request and the answer expected. An empty message leaves the error text
// unchecked, and query stands last so that rows can leave it out.
struct Case {
    const char* name;
    QString method;
    QString path;
    QByteArray body;
    bool credential;
    int status;
    QString message;
    QMap<QString, QString> query = {};
};

// The rows run in order against the same application. A failed expectation does not stop the loop,
// and the trace names the row it came from.
void expectCases(TaskRoutes& test, const QList<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject reply = test.send(c.method, c.path, c.body, c.credential, c.query);
        EXPECT_EQ(reply["status"].toInt(), c.status) << QJsonDocument(reply).toJson().toStdString();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(reply["error"]["message"].toString(), c.message);
        }
    }
}

TEST_F(TaskRoutes, StartingARunAnswersItsQuirks)
{
    const AgentTaskDefinition plain = scriptTask("task_plain", "exit 0");
    const AgentTaskDefinition confirmed = scriptTask("task_confirm", "exit 0", true);
    // It needs confirmation as well, and its row does confirm, so the 403 there can come only from
    // allowMobileRun.
    AgentTaskDefinition phoneless = scriptTask("task_phoneless", "exit 0", true);
    phoneless.allowMobileRun = false;
    AgentTaskDefinition disabled = scriptTask("task_disabled", "exit 0");
    disabled.enabled = false;
    AgentTaskDefinition braced = scriptTask("task_braced", "exit 0");
    // QUuid would read this as the same project, yet the route answers 404, so the stored text has
    // to be the form without braces.
    braced.projectId = "{" + projectText() + "}";
    AgentTaskDefinition elsewhere = scriptTask("task_elsewhere", "exit 0");
    // A well-formed id that no project in the catalogue has.
    elsewhere.projectId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Stores the changed copies over the definitions that scriptTask saved.
    for (const AgentTaskDefinition& task : {phoneless, disabled, braced, elsewhere})
        tasks->upsertTask(task);
    const auto start = [](const QString& id) { return "/api/v2/tasks/" + id + "/runs"; };

    // The first four rows share one status and text, so a phone cannot tell a missing credential
    // from a missing task or project. Confirmation must be the JSON value true: the text "true" is
    // refused like false. The disabled task needs no confirmation, so its 502 comes from enabled
    // alone.
    expectCases(*this, {
        {"no credential is not found", "POST", start("task_plain"), {}, false, 404, "Task or project not found."},
        {"an unknown task", "POST", start("task_none"), {}, true, 404, "Task or project not found."},
        {"a project id in braces", "POST", start("task_braced"), {}, true, 404, "Task or project not found."},
        {"a project the catalogue lacks", "POST", start("task_elsewhere"), {}, true, 404, "Task or project not found."},
        {"not for phones, even confirmed", "POST", start("task_phoneless"), R"({"confirmRisk":true})", true, 403,
         "Task is not allowed to run from mobile."},
        {"no confirmation", "POST", start("task_confirm"), {}, true, 403, "Task requires confirmation."},
        {"confirmation false", "POST", start("task_confirm"), R"({"confirmRisk":false})", true, 403,
         "Task requires confirmation."},
        {"confirmation as text", "POST", start("task_confirm"), R"({"confirmRisk":"true"})", true, 403,
         "Task requires confirmation."},
        {"disabled", "POST", start("task_disabled"), {}, true, 502, "Task is disabled."},
    });

    // The session id is trimmed, " s1 " to "s1", and is accepted here although no session has that
    // id.
    const QJsonObject confirmedRun = send("POST", start("task_confirm"), R"({"confirmRisk":true,"sessionId":" s1 "})");
    ASSERT_EQ(confirmedRun["status"].toInt(), 200);
    EXPECT_EQ(confirmedRun["data"]["status"].toString(), "running");
    EXPECT_EQ(confirmedRun["data"]["sessionId"].toString(), "s1");
    EXPECT_EQ(confirmedRun["data"]["artifacts"].toArray(), QJsonArray());
    // A body that cannot be parsed starts the run as an absent one would. The key itself is looked
    // for, since reading a missing key as text also gives an empty string.
    const QJsonObject unreadable = send("POST", start("task_plain"), "not json");
    ASSERT_EQ(unreadable["status"].toInt(), 200);
    EXPECT_FALSE(unreadable["data"].toObject().contains("sessionId"));
    // Trimmed to nothing, the id is left out of the run rather than stored empty.
    const QJsonObject blank = send("POST", start("task_plain"), R"({"sessionId":"   "})");
    EXPECT_FALSE(blank["data"].toObject().contains("sessionId"));
    // Waits for all three runs, two of them of the same task, so that none is cut short by
    // TearDown.
    for (const QJsonObject& run : {confirmedRun, unreadable, blank})
        ASSERT_TRUE(waitUntil([&] { return finished(run["data"]["taskRunId"].toString()); }));
}

TEST_F(TaskRoutes, RunRoutesAnswerTheirQuirks)
{
    // The script writes one error line and exits with 1, which makes the run "failed", the status
    // the last check expects.
    const QString runID = send("POST", "/api/v2/tasks/" + scriptTask("task_err", "echo 'error: boom' >&2\nexit 1").taskId + "/runs").value("data")["taskRunId"].toString();
    // The rows below read the run's status and logs, so the run must have ended before they are
    // sent.
    ASSERT_TRUE(waitUntil([&] { return finished(runID); }));
    const QString run = "/api/v2/task-runs/" + runID;
    // Without a credential the status, logs, summary and cancel routes answer 401, but sending the
    // summary answers the same 404 as a bad body or an unknown session. The row with the trailing
    // slash has no message, so its status alone is compared.
    expectCases(*this, {
        {"status without credential", "GET", run, {}, false, 401, "Missing or invalid device credential."},
        {"logs without credential", "GET", run + "/logs", {}, false, 401, "Missing or invalid device credential."},
        {"summary without credential", "GET", run + "/error-summary", {}, false, 401, "Missing or invalid device credential."},
        {"cancel without credential", "POST", run + "/cancel", {}, false, 401, "Missing or invalid device credential."},
        {"send without credential is not found", "POST", run + "/send-error-summary", "{}", false, 404,
         "Session not found for task project."},
        {"an unknown run", "GET", "/api/v2/task-runs/run_none", {}, true, 404, "Task run not found."},
        {"logs of an unknown run", "GET", "/api/v2/task-runs/run_none/logs", {}, true, 404, "Task run not found."},
        {"cancel of an unknown run", "POST", "/api/v2/task-runs/run_none/cancel", {}, true, 404, "Task run not found."},
        {"a trailing slash is the status route", "GET", run + "/", {}, true, 200, {}},
        {"a further segment is no route", "GET", run + "/logs/extra", {}, true, 404, "Agent route not found."},
        {"send with a body that is no object", "POST", run + "/send-error-summary", "[]", true, 404,
         "Session not found for task project."},
        {"send with a session id that is no UUID", "POST", run + "/send-error-summary", R"({"sessionId":"abc"})", true,
         404, "Session not found for task project."},
        {"send to an unknown session", "POST", run + "/send-error-summary",
         QJsonDocument(QJsonObject{{"sessionId", QUuid::createUuid().toString(QUuid::WithoutBraces)}}).toJson(), true,
         404, "Session not found for task project."},
    });

    // A session of another project is not this run's.
    CodexProject other = project;
    // Project and session are real and saved, with ids of their own; the session differs from the
    // usable one in its id and project, so the 404 below comes from the project not being the
    // run's.
    other.id = QUuid::createUuid();
    other.canonicalPath = folder.filePath("other");
    QDir().mkpath(other.canonicalPath);
    agent->workspaceRepository->saveProject(other);
    CodexSession foreign = session;
    foreign.id = QUuid::createUuid();
    foreign.projectID = other.id;
    agent->workspaceRepository->saveSession(foreign);
    EXPECT_EQ(send("POST", run + "/send-error-summary",
                   QJsonDocument(QJsonObject{{"sessionId", foreign.id.toString(QUuid::WithoutBraces)}}).toJson())["status"]
                  .toInt(),
              404);

    // Every line whatever the query; the language as given, "en" only when absent.
    const QJsonObject logs = send("GET", run + "/logs", {}, true, {{"cursor", "5"}, {"limit", "1"}});
    EXPECT_EQ(logs["data"]["logs"].toArray().size(), tasks->logLines(runID).size());
    EXPECT_EQ(send("GET", run + "/error-summary").value("data")["language"].toString(), "en");
    // An empty language is kept as given and not replaced by "en". The contains check is needed
    // because a missing key would read as "" too.
    const QJsonObject empty = send("GET", run + "/error-summary", {}, true, {{"language", ""}});
    EXPECT_EQ(empty["status"].toInt(), 200);
    EXPECT_TRUE(empty["data"].toObject().contains("language"));
    EXPECT_EQ(empty["data"]["language"].toString(), "");

    // A finished run is not cancelled and answers its final status.
    const QJsonObject cancel = send("POST", run + "/cancel");
    // The whole object is compared: "cancelled" says whether this request stopped the run,
    // "status" how the run stands.
    EXPECT_EQ(cancel["data"].toObject(), (QJsonObject{{"taskRunId", runID}, {"cancelled", false}, {"status", "failed"}}));
}

TEST_F(TaskRoutes, ProjectTaskRoutesAnswerTheirQuirks)
{
    const QString tasksPath = "/api/v2/projects/" + projectText() + "/tasks";
    // The body offers an id and a project of its own. Neither is used: the id is generated and the
    // project comes from the path.
    const QJsonObject created = send("POST", tasksPath, R"({"name":"Lint","command":"npm","taskId":"task_x","projectId":"p"})");
    ASSERT_EQ(created["status"].toInt(), 200);
    const QJsonObject lint = created["data"].toObject();
    EXPECT_TRUE(QRegularExpression("^task_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(lint["taskId"].toString())
                    .hasMatch());
    // Comparing the whole object pins the defaults of a new task: 900 seconds, not runnable from a
    // phone, confirmation needed. A field added to the answer fails here until it is listed.
    EXPECT_EQ(lint, (QJsonObject{{"taskId", lint["taskId"]}, {"projectId", projectText()}, {"name", "Lint"},
                                 {"type", "custom"}, {"command", "npm"}, {"args", QJsonArray()}, {"cwd", "."},
                                 {"env", QJsonObject()}, {"artifactGlobs", QJsonArray()}, {"timeoutSeconds", 900},
                                 {"allowMobileRun", false}, {"requiresConfirmation", true}, {"riskLevel", "medium"},
                                 {"enabled", true}}));

    struct Timeout {
        const char* name;
        // Raw JSON text, so that 60.0 reaches the parser as written instead of being rewritten by
        // QJsonDocument.
        QByteArray value;
        qint64 stored;
    };
    // Integers below 1 are raised to 1, so 0 and -30 both give 1. Values that are no integer, the
    // text "60" and 2.5, fall back to the default of 900, while 60.0 counts as 60.
    for (const Timeout& row : {Timeout{"zero", "0", 1}, Timeout{"negative", "-30", 1}, Timeout{"text", "\"60\"", 900},
                               Timeout{"integral with a fraction", "60.0", 60}, Timeout{"a fraction", "2.5", 900}}) {
        SCOPED_TRACE(row.name);
        const QJsonObject reply = send("POST", tasksPath, R"({"name":"T","command":"c","timeoutSeconds":)" + row.value + "}");
        EXPECT_EQ(reply["data"]["timeoutSeconds"].toInteger(), row.stored);
    }
    // The number 1 is not taken for true.
    EXPECT_EQ(send("POST", tasksPath, R"({"name":"F","command":"c","allowMobileRun":1})").value("data")["allowMobileRun"].toBool(),
              false);

    const QString taskPath = tasksPath + "/" + lint["taskId"].toString();
    // A path with the real task under a project that does not exist, used below to show that an
    // edit goes by the task id.
    const QString elsewherePath = "/api/v2/projects/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "/tasks/"
        + lint["taskId"].toString();
    const QString unknownProject = "/api/v2/projects/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "/tasks";
    // An unknown project is reported as a missing credential when listing and as an invalid
    // definition when creating. GET on a single task answers 400, not 404 or 405, even though the
    // task exists.
    expectCases(*this, {
        {"list without credential", "GET", tasksPath, {}, false, 401, "Missing or invalid device credential."},
        {"list of an unknown project", "GET", unknownProject, {}, true, 401, "Missing or invalid device credential."},
        {"create for an unknown project", "POST", unknownProject, R"({"name":"a","command":"b"})", true, 400,
         "Task definition is invalid."},
        {"create with a blank name", "POST", tasksPath, R"({"name":"  ","command":"b"})", true, 400,
         "Task definition is invalid."},
        {"create without a command", "POST", tasksPath, R"({"name":"a"})", true, 400, "Task definition is invalid."},
        {"create without a body", "POST", tasksPath, {}, true, 400, "Task definition is invalid."},
        {"edit without credential", "PUT", taskPath, "{}", false, 401, "Missing or invalid device credential."},
        {"GET of one task", "GET", taskPath, {}, true, 400, "Task definition is invalid."},
        {"an unknown task", "PUT", tasksPath + "/task_none", "{}", true, 404, "Task not found."},
        {"PUT with a body that is no object", "PUT", taskPath, "[1]", true, 400, "Task definition is invalid."},
    });
    // The project id in the path is matched whatever its case.
    const QJsonObject upper = send("GET", "/api/v2/projects/" + projectText().toUpper() + "/tasks");
    EXPECT_EQ(upper["data"], send("GET", tasksPath)["data"]);

    // Changes: only what the body supplies as an accepted value, through any project's path.
    EXPECT_EQ(send("PUT", taskPath, "{}")["data"].toObject(), lint);
    // The apostrophe shows that arguments are kept as separate strings, with no shell quoting
    // applied to them.
    QJsonObject changed = send("PUT", taskPath, R"({"args":["run","it's"],"env":{"A":"1"}})")["data"].toObject();
    EXPECT_EQ(changed["args"].toArray(), (QJsonArray{"run", "it's"}));
    // The name is trimmed, the timeout of 0 becomes 1 as on creation, and args, given as text
    // instead of an array, is skipped and keeps its former value.
    changed = send("PUT", elsewherePath, R"({"name":"  Nightly build \n","args":"x","timeoutSeconds":0})")["data"].toObject();
    EXPECT_EQ(changed["name"].toString(), "Nightly build");
    EXPECT_EQ(changed["args"].toArray(), (QJsonArray{"run", "it's"}));
    EXPECT_EQ(changed["timeoutSeconds"].toInt(), 1);
    // Read from the service as well, to show that the arguments are held there and not just echoed
    // in the reply.
    EXPECT_EQ(tasks->task(lint["taskId"].toString())->args, (QStringList{"run", "it's"}));
    // An empty array is an accepted value and clears the arguments, unlike the wrong type above.
    EXPECT_EQ(send("PUT", taskPath, R"({"args":[]})").value("data")["args"].toArray(), QJsonArray());

    // Only from the desktop side, before the task is even looked up.
    for (const auto& [name, remote, headers] :
         {std::tuple<const char*, QString, QMap<QString, QString>>{"from the LAN", "192.168.1.5:40000", {}},
          {"with an origin", "127.0.0.1:40000", {{"origin", "http://example.test"}}},
          {"forwarded", "127.0.0.1:40000", {{"x-forwarded-for", "192.168.1.5"}}}}) {
        SCOPED_TRACE(name);
        // From plain loopback the same request edits the first path and gets 404 for the second.
        // Here both get 403, so the remote address or the added header decides, ahead of the
        // lookup.
        for (const QString& path : {taskPath, tasksPath + "/task_none"}) {
            const QJsonObject reply = send("PUT", path, "{}", true, {}, remote, headers);
            EXPECT_EQ(reply["status"].toInt(), 403);
            EXPECT_EQ(reply["error"]["message"].toString(), "Tasks can only be edited from the desktop side.");
        }
    }
    const QJsonObject deleted = send("DELETE", taskPath);
    EXPECT_EQ(deleted["data"].toObject(), (QJsonObject{{"taskId", lint["taskId"]}, {"deleted", true}}));
    // The service no longer knows the task, so the reply's "deleted" is borne out.
    EXPECT_FALSE(tasks->task(lint["taskId"].toString()));
}

// A phone with sealed requests over a real socket: starts a run, follows its stream, reads its
// logs and its summary, sends the summary into a session, cancels a long run twice.
TEST_F(TaskRoutes, APhoneFollowsAndHandsOnARunOverASealedConnection)
{
    // Port 0 lets the system choose a free port; the clients get the real one from boundPort().
    AgentHTTPServer server(0, agent->application);
    server.setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(agent->application));
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    // Shared by all sealed requests of the test, so each carries a higher number than the one
    // before, starting with 1.
    int sequence = 0;
    // Runs a client process that seals the request with the phone's key and opens the answer. It
    // returns the opened body with the HTTP status added, the same shape as send() gives.
    const auto request = [&](const QString& method, const QString& path, const QByteArray& body = {},
                             const QJsonObject& query = {}) {
        ++sequence;
        const QJsonObject reply = parseJSON(runPhoneClient(
            "request", QJsonDocument(QJsonObject{{"port", server.boundPort()}, {"method", method}, {"path", path},
                                                 {"query", query}, {"deviceId", phone.id},
                                                 {"accessToken", phone.accessToken},
                                                 {"key", QString::fromLatin1(phone.key.toHex())}, {"sequence", sequence},
                                                 {"requestId", QStringLiteral("req_%1").arg(sequence)},
                                                 {"body", QString::fromUtf8(body)}})
                           .toJson(QJsonDocument::Compact))).toObject();
        // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and this
        // lambda returns one.
        EXPECT_TRUE(reply["sealed"].toBool());
        QJsonObject opened = parseJSON(reply["body"].toString().toUtf8()).toObject();
        opened.insert("status", reply["status"]);
        return opened;
    };

    // The run waits at the gate until its stream is followed, then fails with a long line
    // between its error lines. Each line waits at a gate of its own: the order in which two
    // pipes are read is the scheduler's.
    QByteArray gates[3];
    for (int index = 0; index < 3; ++index) {
        // The encoded name serves both mkfifo and the script's text, so both sides open the same
        // file.
        gates[index] = QFile::encodeName(folder.filePath(QStringLiteral("gate%1").arg(index)));
        ASSERT_EQ(::mkfifo(gates[index].constData(), 0600), 0);
    }
    // Opening a FIFO for writing blocks until a reader has it open, so this returns only after the
    // script has reached that gate. The gates must therefore be opened in the order 0, 1, 2; the
    // newline then ends the script's read.
    const auto letThrough = [&](int index) {
        QFile fifo(QFile::decodeName(gates[index]));
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        fifo.write("\n");
    };
    // Between the two error lines on stderr, head and tr write 13000 times "x" to stdout and echo
    // ends the line, 13001 characters in all.
    const AgentTaskDefinition task = scriptTask(
        "task_build", "read x < " + gates[0] + "\necho 'error: first' >&2\nread x < " + gates[1]
                          + "\nhead -c 13000 /dev/zero | tr '\\0' x\necho\nread x < " + gates[2]
                          + "\necho 'error: cannot find symbol' >&2\nexit 1");
    const QJsonObject started = request("POST", "/api/v2/tasks/task_build/runs");
    ASSERT_EQ(started["status"].toInt(), 200);
    const QString runID = started["data"]["taskRunId"].toString();

    // The client ends by itself after three messages, so finishing it below does not depend on the
    // run's end.
    auto webSocket = startPhoneClient(
        "websocket", QJsonDocument(QJsonObject{{"port", server.boundPort()},
                                               {"path", "/api/v2/task-runs/" + runID + "/events"},
                                               {"query", QJsonObject{{"encrypted", "1"}}},
                                               {"headers", QJsonObject{{"Authorization", "Bearer " + phone.accessToken}}},
                                               {"count", 3},
                                               {"deviceId", phone.id},
                                               {"key", QString::fromLatin1(phone.key.toHex())}})
                         .toJson(QJsonDocument::Compact));
    // The first gate stays shut until the hub counts the subscription, so that the first error
    // line is sent to a follower already there.
    ASSERT_TRUE(waitUntil([&] { return agent->services.realtimeHub->taskSubscriptionCount() == 1; }, 30000));
    letThrough(0);
    const QJsonArray messages = parseJSON(finishPhoneClient(*webSocket, "websocket"))["messages"].toArray();
    // The second message carries the run and the third the first log line, its newline kept. The
    // stream numbers its sealed messages from 1, apart from the counter of the requests, so the
    // third has 3.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[1]["data"]["run"]["status"].toString(), "running");
    EXPECT_EQ(messages[2]["data"]["line"]["text"].toString(), "error: first\n");
    EXPECT_EQ(messages[2]["sealed"]["sequence"].toInt(), 3);
    letThrough(1);
    // Each read of a pipe is a log line of its own: the long line may come in several.
    ASSERT_TRUE(waitUntil([&] {
        // Counted afresh on every poll, over stdout alone; the error line on stderr does not add
        // to it.
        qsizetype written = 0;
        for (const AgentTaskLogLine& line : tasks->logLines(runID))
            written += line.stream == "stdout" ? line.text.size() : 0;
        return written == 13001;
    }));
    // Opened only once the long line is logged in full, so the last error line is sure to come
    // after it.
    letThrough(2);
    ASSERT_TRUE(waitUntil([&] { return finished(runID); }));

    // The run has ended, so the logs read over HTTP and those read from the service can no longer
    // differ by lines still arriving.
    const QJsonArray logs = request("GET", "/api/v2/task-runs/" + runID + "/logs").value("data")["logs"].toArray();
    const QList<AgentTaskLogLine> lines = tasks->logLines(runID);
    ASSERT_EQ(logs.size(), lines.size());
    QStringList written;
    for (int index = 0; index < logs.size(); ++index) {
        EXPECT_EQ(logs[index]["text"].toString(), lines[index].text);
        // Rebuilds the text from which the prompt's tail is cut: each entry has its stream in
        // brackets, as in "[stderr] error: first", and the entries are joined by a newline on top
        // of their own.
        written.append("[" + logs[index]["stream"].toString() + "] " + logs[index]["text"].toString());
    }
    const QString logText = written.join("\n");
    ASSERT_GT(logText.size(), 13000);

    const QJsonObject summary =
        request("GET", "/api/v2/task-runs/" + runID + "/error-summary", {}, {{"language", "zh-Hans"}})["data"].toObject();
    EXPECT_EQ(summary["language"].toString(), "zh-Hans");
    // Two lines start with "error:", and the summary takes the second, without its newline.
    EXPECT_EQ(summary["keyError"].toString(), "error: cannot find symbol");

    // Set before the summary is sent, because sending it starts the turn that this script answers.
    // The thread id is that of the seeded session.
    codex.setScript(handshake()
                    + QJsonArray{awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                                 awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}}}}),
                                 notification("turn/completed", {{"turn", QJsonObject{{"status", "completed"}}}})});
    // Upper case here and spaces around it in the body: the route trims the id and finds the
    // session in either case, then answers with the phone's own spelling.
    const QString sessionText = session.id.toString(QUuid::WithoutBraces).toUpper();
    const QJsonObject sent = request("POST", "/api/v2/task-runs/" + runID + "/send-error-summary",
                                     QJsonDocument(QJsonObject{{"sessionId", " " + sessionText + " "}, {"language", "zh-Hans"}})
                                         .toJson(QJsonDocument::Compact));
    ASSERT_EQ(sent["status"].toInt(), 200) << QJsonDocument(sent).toJson().toStdString();
    // The summary equals the one fetched above because both requests ask for the same language.
    EXPECT_EQ(sent["data"].toObject(), (QJsonObject{{"sessionId", sessionText}, {"sent", true}, {"summary", summary}}));
    // The answer to the phone does not by itself show that Codex got the turn, so the fake's
    // record is polled.
    ASSERT_TRUE(waitUntil([&] { return codex.receivedMethods().contains("turn/start"); }));
    QString input;
    for (const QJsonObject& line : codex.received()) {
        if (line["method"] == "turn/start")
            input = line["params"]["input"][0]["text"].toString();
    }
    // The cut falls inside the long line.
    const QString tail = logText.right(AgentTaskRoutes::errorSummaryLogLimit);
    EXPECT_TRUE(tail.startsWith("xxx"));
    // The prompt, the summary's three parts and the tail of the log are joined by blank lines, in
    // this order.
    EXPECT_EQ(input.toUtf8(), (AgentTaskRoutes::errorSummaryPrompt + "\n\n" + summary["keyError"].toString() + "\n\n"
                               + summary["explanation"].toString() + "\n\n" + summary["suggestion"].toString() + "\n\n" + tail)
                                  .toUtf8());

    // A long run: cancelled once, then answered with its final status.
    scriptTask("task_long", "exec sleep 300");
    const QString longRun = request("POST", "/api/v2/tasks/task_long/runs").value("data")["taskRunId"].toString();
    // The first answer already has the final status. The second finds nothing left to stop:
    // "cancelled" is false, but the status stays "cancelled".
    EXPECT_EQ(request("POST", "/api/v2/task-runs/" + longRun + "/cancel")["data"].toObject(),
              (QJsonObject{{"taskRunId", longRun}, {"cancelled", true}, {"status", "cancelled"}}));
    EXPECT_EQ(request("POST", "/api/v2/task-runs/" + longRun + "/cancel")["data"].toObject(),
              (QJsonObject{{"taskRunId", longRun}, {"cancelled", false}, {"status", "cancelled"}}));
    // Stopped here, before TearDown destroys the application that the server passes its requests
    // to.
    server.stop();
}

} // namespace
