/*
 * Drives AgentAPIApplication::route with hand-built requests and follows them to the reply: which
 * table row takes a method and path, which peers the gates let in, what the inline handlers
 * answer, and what becomes of an exception. Tests reshape single rows through plug, which sets the
 * handler, and guard, which sets the check made on the head before the body is in; an empty
 * argument takes either away. Some plugged handlers refer to locals of their test, which must live
 * until the request is answered. The last test holds both stages together: a refusal from the head
 * must equal the handler's own.
 */
#include "api/replies/AgentAPIError.h"
#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONObjectReader.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/tasks/AgentTaskService.h"

#include "support/APITestAgent.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>
#include <stdexcept>

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace router_test {

// The default peer of the helpers below. Without a relay marker it counts as the desktop itself,
// so a test that needs a foreign peer has to ask for lanPeer.
const QString loopback = QStringLiteral("127.0.0.1:50000");
const QString lanPeer = QStringLiteral("192.168.1.30:50000");

// The defaults make a local request without headers or body. There is no parameter for the query:
// a test that needs one sets it on the result, as the task run list does.
AgentHTTPRequest request(const QString& method, const QString& path, const QString& remote = loopback,
                         QMap<QString, QString> headers = {}, QByteArray body = {})
{
    AgentHTTPRequest result;
    result.method = method;
    result.path = path;
    result.headers = std::move(headers);
    result.body = std::move(body);
    result.remoteAddress = remote;
    return result;
}

// toObject gives an empty object when the body holds none, and a missing key reads as undefined,
// so a chain such as ["error"]["code"] ends in an empty string and a failed comparison, not a
// crash. The const return makes [] pick the reading overload; the other one would insert the
// missing key.
const QJsonObject bodyOf(const AgentHTTPResponse& response)
{
    return parseJSON(response.body).toObject();
}

// Every row answers with what it received, so a request shows which row took it.
struct RecordingRoutes {
    struct Received {
        // The numeric value of the AgentRouteRow that answered, which is what ChainCase::row is
        // compared with.
        int row = 0;
        AgentRouteCall call;
    };
    // Stays empty until some row's handler runs, which is how the 404 cases prove that no row took
    // the request.
    std::optional<Received> received;

    // The recording handler stands for the whole row: the row's check of the head goes too.
    void plugEverywhere(AgentRouteTable& table)
    {
        // Walks the rows by their numeric values, so the enum must run without gaps, and a new row
        // is covered as long as it lies between these two. The numbers in the chain table are the
        // same values: creating a pairing request is 1 and the root is 66.
        for (int row = int(AgentRouteRow::createPairingRequest); row <= int(AgentRouteRow::root); ++row) {
            // The chain requests carry no credential. A head check left in place could refuse one
            // before the recording handler noted its row.
            table.guard(AgentRouteRow(row), {});
            // Captures row by value, since the loop goes on changing it, and this by pointer, so
            // the RecordingRoutes object must outlive the requests routed through the table.
            table.plug(AgentRouteRow(row), [this, row](AgentRouteCall call) -> QCoro::Task<AgentHTTPResponse> {
                received = Received{row, call};
                co_return dataReply(QJsonValue(), call.requestID);
            });
        }
    }
};

struct ChainCase {
    // Becomes part of the GoogleTest name through the generator at the end of the suite, so it
    // must be unique there and made of letters, digits and underscores. The same holds for the
    // names in GateCase.
    const char* name;
    const char* method;
    const char* path;
    int row; // 0: the router's 404
    // The three cut parts default to empty, and the test compares them in every matched case. A
    // case that leaves them out therefore also states that the row cut nothing: ProjectFileDelete
    // expects row 42 with an empty id, although its path holds a project and a file.
    const char* id = "";
    const char* secondID = "";
    const char* pathWord = "";
};

class RouteChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(RouteChain, TheFirstMatchingRowTakesTheRequestWithWhatItCutFromThePath)
{
    const ChainCase& c = GetParam();
    APITestAgent agent;
    RecordingRoutes routes;
    // With a handler in each row, a 404 can come only from the router finding no match, not from a
    // missing service or a handler's own refusal.
    routes.plugEverywhere(agent.application->routes());

    const AgentHTTPResponse response =
        testsupport::await(agent.application->route(request(QString::fromLatin1(c.method), QString::fromLatin1(c.path),
                                                             loopback, {{"x-request-id", "r-9"}})));
    if (c.row == 0) {
        // The message is evaluated only when the expectation fails, and then received does hold a
        // value to read.
        EXPECT_FALSE(routes.received) << "row " << routes.received->row;
        EXPECT_EQ(response.statusCode, 404);
        EXPECT_EQ(bodyOf(response)["error"]["code"].toString(), "NOT_FOUND");
        EXPECT_EQ(bodyOf(response)["error"]["message"].toString(), "Agent route not found.");
        EXPECT_EQ(bodyOf(response)["requestId"].toString(), "r-9");
        return;
    }
    // Stops the test here when no row matched, because the lines below read through the optional.
    ASSERT_TRUE(routes.received);
    EXPECT_EQ(routes.received->row, c.row);
    EXPECT_EQ(routes.received->call.id, QString::fromLatin1(c.id));
    EXPECT_EQ(routes.received->call.secondID, QString::fromLatin1(c.secondID));
    EXPECT_EQ(routes.received->call.pathWord, QString::fromLatin1(c.pathWord));
    EXPECT_EQ(routes.received->call.requestID, "r-9");
    // The handler gets the path uncut whatever was taken from it. For the doubled slash case the
    // id is abc, while the path still holds both slashes.
    EXPECT_EQ(routes.received->call.request.path, QString::fromLatin1(c.path));
}

// Where patterns overlap, the order of the rows decides. DELETE on projects/abc goes to row 31,
// but one more segment, readme, sends it to row 42. GET and POST on diagnostics/android-adb have
// rows 21 and 22, while other diagnostics paths fall to 23. devices/abc/revoke gives row 17 the id
// abc, whereas under admin/devices row 63 takes the whole rest, abc/revoke. In /api/v2/tasks/runs
// the prefix ending in tasks/ and the suffix /runs share one slash, so row 43 still matches and
// gets an empty id.
INSTANTIATE_TEST_SUITE_P(
    Rows, RouteChain,
    ::testing::Values(
        ChainCase{"CreatePairing", "POST", "/api/v2/pairing/requests", 1},
        ChainCase{"Cancel", "POST", "/api/v2/pairing/requests/abc/cancel", 2, "abc"},
        ChainCase{"CancelWithDoubledSlash", "POST", "/api/v2/pairing/requests//abc/cancel", 2, "abc"},
        ChainCase{"PostOfARequestIdIsNoRow", "POST", "/api/v2/pairing/requests/abc", 0},
        ChainCase{"CancelWithAnExtraSegment", "POST", "/api/v2/pairing/requests/abc/cancel/x", 0},
        ChainCase{"Discovery", "GET", "/api/v2/discovery/connection", 3},
        ChainCase{"StatusTakesTheWholeRest", "GET", "/api/v2/pairing/requests/abc/def", 4, "abc/def"},
        ChainCase{"Approve", "POST", "/api/v2/admin/pairing/abc/approve", 5, "abc", "", "approve"},
        ChainCase{"Reject", "POST", "/api/v2/admin/pairing/abc/reject", 5, "abc", "", "reject"},
        ChainCase{"OtherDecisionWord", "POST", "/api/v2/admin/pairing/abc/maybe", 0},
        ChainCase{"Complete", "POST", "/api/v2/pairing/complete", 6},
        ChainCase{"QuickReplyUpdate", "PUT", "/api/v2/quick-replies/q1", 10},
        ChainCase{"SettingsChange", "PUT", "/api/v2/settings", 13},
        ChainCase{"SettingsDelete", "DELETE", "/api/v2/settings", 0},
        ChainCase{"RevokeOwnDevice", "POST", "/api/v2/devices/abc/revoke", 17, "abc"},
        ChainCase{"AdminRevokeKeepsSlashes", "POST", "/api/v2/admin/devices/abc/revoke", 63, "abc/revoke"},
        ChainCase{"AdbGet", "GET", "/api/v2/diagnostics/android-adb", 21},
        ChainCase{"AdbPost", "POST", "/api/v2/diagnostics/android-adb", 22},
        ChainCase{"OtherDiagnostics", "DELETE", "/api/v2/diagnostics/other", 23},
        ChainCase{"WorkspaceRootUpdate", "PUT", "/api/v2/workspace-roots/a/b", 27, "a/b"},
        ChainCase{"ProjectDelete", "DELETE", "/api/v2/projects/abc", 31, "abc"},
        ChainCase{"ProjectFileDelete", "DELETE", "/api/v2/projects/abc/readme", 42},
        ChainCase{"ProjectGit", "PATCH", "/api/v2/projects/abc/git/status", 35},
        ChainCase{"ProjectConfig", "GET", "/api/v2/projects/abc/config", 36},
        ChainCase{"DeviceLog", "GET", "/api/v2/projects/abc/android/logcat", 37},
        ChainCase{"ProjectTasks", "POST", "/api/v2/projects/abc/tasks", 40},
        ChainCase{"TaskEditGet", "GET", "/api/v2/projects/abc/tasks/t1", 41, "abc", "t1"},
        ChainCase{"TaskEditPut", "PUT", "/api/v2/projects/abc/tasks/t1", 41, "abc", "t1"},
        ChainCase{"StartRunOverlap", "POST", "/api/v2/tasks/runs", 43, ""},
        ChainCase{"StartRun", "POST", "/api/v2/tasks/t1/runs", 43, "t1"},
        ChainCase{"RunList", "GET", "/api/v2/task-runs", 44},
        ChainCase{"RunStatus", "GET", "/api/v2/task-runs/r1", 46, "r1"},
        ChainCase{"RunStatusPost", "POST", "/api/v2/task-runs/r1", 0},
        ChainCase{"RunCancelGet", "GET", "/api/v2/task-runs/r1/cancel", 0},
        ChainCase{"RunCancel", "POST", "/api/v2/task-runs/r1/cancel", 50, "r1"},
        ChainCase{"EncryptedDownload", "GET", "/api/v2/artifacts/a1/encrypted-download", 53},
        ChainCase{"TicketChunk", "GET", "/api/v2/artifacts/a1/ticket-download-chunk", 54},
        ChainCase{"Approval", "POST", "/api/v2/sessions/s1/approvals/p1/respond", 57, "s1", "p1"},
        ChainCase{"Takeover", "POST", "/api/v2/sessions/s1/takeover", 60, "s1", "", "takeover"},
        ChainCase{"SessionMessagesGet", "GET", "/api/v2/sessions/s1/messages", 59, "s1"},
        ChainCase{"Root", "GET", "/", 66},
        // Each segmented row checks every fixed word: a wrong one falls through to the 404
        // (under the projects prefix, to the file row that takes what is left there).
        ChainCase{"CancelWrongWord", "POST", "/api/v2/pairing/requests/abc/cancelx", 0},
        ChainCase{"TaskEditWrongWord", "GET", "/api/v2/projects/abc/taskz/t1", 42},
        ChainCase{"RunLogsWrongWord", "GET", "/api/v2/task-runs/r1/log", 0},
        ChainCase{"RunErrorSummaryWrongWord", "GET", "/api/v2/task-runs/r1/error-summaries", 0},
        ChainCase{"RunSendErrorSummaryWrongWord", "POST", "/api/v2/task-runs/r1/send-error", 0},
        ChainCase{"RunCancelWrongWord", "POST", "/api/v2/task-runs/r1/stop", 0},
        ChainCase{"ApprovalWrongLastWord", "POST", "/api/v2/sessions/s1/approvals/p1/bogus", 0},
        ChainCase{"ApprovalWrongSecondWord", "POST", "/api/v2/sessions/s1/approval/p1/respond", 0},
        ChainCase{"ApprovalWithoutItsLastWord", "POST", "/api/v2/sessions/s1/approvals/p1", 0},
        ChainCase{"SessionMessagesWrongWord", "POST", "/api/v2/sessions/s1/message", 0},
        ChainCase{"SessionControlWrongWord", "POST", "/api/v2/sessions/s1/pause", 0},
        ChainCase{"SessionStopWrongWord", "POST", "/api/v2/sessions/s1/stopped", 0},
        ChainCase{"SessionModelWrongWord", "POST", "/api/v2/sessions/s1/models", 0},
        ChainCase{"RunStatusWithAnExtraSegment", "GET", "/api/v2/task-runs/r1/x/y", 0},
        ChainCase{"PostToAProbePath", "POST", "/api/v2/agent/health", 0},
        ChainCase{"NothingHere", "GET", "/api/v2/nothing-here", 0}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

TEST(Router, ARowWithoutItsHandlerAnswersTheRouters404AndStopsThere)
{
    APITestAgent agent;
    // The device list, taken back to a row without its handler.
    agent.application->routes().plug(AgentRouteRow::listDevices, {});
    const AgentHTTPResponse response = testsupport::await(
        agent.application->route(request("GET", "/api/v2/devices", loopback, {{"x-request-id", ""}})));
    // The request has no credential, and still the answer is 404 rather than 401: to the caller a
    // row without a handler looks like a path that does not exist.
    EXPECT_EQ(response.statusCode, 404);
    // An empty request id is kept as it is.
    EXPECT_EQ(bodyOf(response)["requestId"].toString(), "");
    // toString gives an empty string for a missing key too, so this line is what tells an empty id
    // from an absent one.
    EXPECT_TRUE(bodyOf(response)["requestId"].isString());

    // No x-request-id header is sent here, so the router makes an id: the four characters of req_
    // and 36 more, the length of a UUID with its dashes, give the 40 checked below.
    const AgentHTTPResponse generated = testsupport::await(agent.application->route(request("GET", "/nothing")));
    const QString id = bodyOf(generated)["requestId"].toString();
    EXPECT_TRUE(id.startsWith("req_"));
    EXPECT_EQ(id.size(), 40);
    EXPECT_EQ(id, id.toLower());
}

// The gates: who may pass with LAN access off or on, with and without an access secret.
struct GateCase {
    const char* name;
    const char* peer; // "local", "lan", "relayed", "relayedLoopback"
    bool lanAccess;
    bool secretSet;
    const char* secretSent; // nullptr: no header
    // Asks for the health path instead of the device list; it is answered even where the peer
    // would otherwise be turned away.
    bool probe;
    int status;
    // Left empty where the request passes, and then the error code is not compared.
    const char* code = "";
};

class Gates : public ::testing::TestWithParam<GateCase> {};

TEST_P(Gates, OnlyTheAllowedPeersReachTheRoutes)
{
    const GateCase& c = GetParam();
    // LAN access belongs to the configuration and has to be set before the agent is built from it;
    // the relay and the secret are settings and can be changed afterwards.
    AgentConfiguration configuration = AgentConfiguration::uiTest();
    configuration.allowsLANAccess = c.lanAccess;
    APITestAgent agent(false, configuration);
    // Without remote access switched on and an https URL the marker header would not make a
    // request a relayed one, and the relayed cases would be judged as plain LAN or loopback
    // requests.
    agent.services.settingsService->update(
        QJsonObject{{"remoteAccessEnabled", true}, {"remoteAccessUrl", "https://relay.example.test"}});
    // An update changes the keys it names and keeps the others, so the relay settings above remain
    // in force beside the secret.
    if (c.secretSet)
        agent.services.settingsService->update(QJsonObject{{"accessSecret", "open sesame"}});
    // Replaces the real device list, so that a 200 says just that the gates were passed. These
    // requests carry no credential.
    agent.application->routes().plug(AgentRouteRow::listDevices, [](AgentRouteCall call) -> QCoro::Task<AgentHTTPResponse> {
        co_return dataReply(QJsonValue(), call.requestID);
    });

    const QString peer = QString::fromLatin1(c.peer);
    QMap<QString, QString> headers;
    if (peer.startsWith("relayed"))
        headers.insert("x-ostrel-remote", "1");
    if (c.secretSent)
        headers.insert("x-tallowby-secret", QString::fromLatin1(c.secretSent));
    const QString remote = peer == "lan" || peer == "relayed" ? lanPeer : loopback;
    const QString path = c.probe ? QStringLiteral("/api/v2/agent/health") : QStringLiteral("/api/v2/devices");
    const AgentHTTPResponse response = testsupport::await(agent.application->route(request("GET", path, remote, headers)));
    EXPECT_EQ(response.statusCode, c.status);
    if (*c.code) {
        EXPECT_EQ(bodyOf(response)["error"]["code"].toString(), QString::fromLatin1(c.code));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Gates,
    ::testing::Values(GateCase{"LocalWithLANOff", "local", false, true, nullptr, false, 200},
                      GateCase{"LANWithLANOn", "lan", true, true, nullptr, false, 200},
                      GateCase{"LANWithLANOff", "lan", false, false, nullptr, false, 403, "LAN_ACCESS_DISABLED"},
                      GateCase{"LANProbeWithLANOff", "lan", false, true, nullptr, true, 200},
                      GateCase{"RelayedWithoutSecretSet", "relayed", false, false, nullptr, false, 200},
                      GateCase{"RelayedWithoutHeader", "relayed", false, true, nullptr, false, 403, "ACCESS_SECRET_REQUIRED"},
                      GateCase{"RelayedWithWrongSecret", "relayed", true, true, "guess", false, 403, "ACCESS_SECRET_REQUIRED"},
                      GateCase{"RelayedWithSecret", "relayed", false, true, "open sesame", false, 200},
                      GateCase{"RelayedProbeWithoutSecret", "relayed", false, true, nullptr, true, 200},
                      GateCase{"RelayedFromLoopbackStillNeedsSecret", "relayedLoopback", true, true, nullptr, false, 403,
                               "ACCESS_SECRET_REQUIRED"}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// The inline routes over a whole application.
struct InlineRoutes : ::testing::Test {
    APITestAgent agent;
    // Seeded from agent in its initializer, so it must stay declared after agent: members are
    // initialized in the order of their declaration.
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));

    // Peer and credential are separate arguments because the routes weigh them separately: some
    // ask for the desktop, some for a signed-in device, some for both. Without the credential no
    // authorization header is sent at all.
    AgentHTTPResponse send(const QString& method, const QString& path, const QByteArray& body = {},
                           const QString& remote = loopback, bool credential = true)
    {
        QMap<QString, QString> headers;
        if (credential)
            headers.insert("authorization", "Bearer " + phone.accessToken);
        return testsupport::await(agent.application->route(request(method, path, remote, headers, body)));
    }
};

TEST_F(InlineRoutes, RetentionCleanupReadsOnlyIntegerDaysAndRaisesThemToOne)
{
    struct Case {
        const char* body;
        int logDays;
        int artifactDays;
    };
    // The defaults are 14 and 7 days. A value that is no whole number, such as "5", 2.5 or null,
    // counts as absent and leaves its default, as do an empty body and an array. A whole number
    // below one is raised instead of dropped, so -3 becomes 1 day.
    for (const Case& c : {Case{"", 14, 7}, Case{"[1]", 14, 7}, Case{R"({"logRetentionDays":0})", 1, 7},
                          Case{R"({"logRetentionDays":-3,"artifactRetentionDays":30})", 1, 30},
                          Case{R"({"logRetentionDays":"5","artifactRetentionDays":2.5})", 14, 7},
                          Case{R"({"logRetentionDays":null})", 14, 7}}) {
        const AgentHTTPResponse response = send("POST", "/api/v2/maintenance/retention", c.body);
        ASSERT_EQ(response.statusCode, 200) << c.body;
        const QJsonObject data = bodyOf(response)["data"].toObject();
        EXPECT_EQ(data["logRetentionDays"].toInt(), c.logDays) << c.body;
        EXPECT_EQ(data["artifactRetentionDays"].toInt(), c.artifactDays) << c.body;
        // QJsonObject lists its keys sorted, so the expected names must be in that order too.
        // Comparing the whole list also catches a field that was added.
        EXPECT_EQ(data.keys(), (QStringList{"artifactRetentionDays", "artifactsRemoved", "downloadTicketsRemoved",
                                            "logLinesRemoved", "logRetentionDays", "removedTrashItems"}));
    }
}

TEST_F(InlineRoutes, RetentionNeedsACredentialAndItsCleanupTheDesktop)
{
    // Reading the status from the desktop itself still takes a credential; the loopback address
    // does not stand in for one.
    const AgentHTTPResponse status = send("GET", "/api/v2/maintenance/retention", {}, loopback, false);
    EXPECT_EQ(status.statusCode, 401);
    EXPECT_EQ(bodyOf(status)["error"]["code"].toString(), "UNAUTHORIZED");

    // Each pair lacks one of the two things the clean-up asks for: the first is local without a
    // credential, the second has the credential but comes from the LAN. Both get the same 403, and
    // not a 401 for the first.
    for (const auto& [remote, credential] : {std::pair{loopback, false}, std::pair{lanPeer, true}}) {
        const AgentHTTPResponse cleanup = send("POST", "/api/v2/maintenance/retention", {}, remote, credential);
        EXPECT_EQ(cleanup.statusCode, 403);
        EXPECT_EQ(bodyOf(cleanup)["error"]["message"].toString(), "Retention cleanup is local-only.");
    }

    const QJsonObject counts = bodyOf(send("GET", "/api/v2/maintenance/retention"))["data"].toObject();
    EXPECT_EQ(counts, (QJsonObject{{"artifacts", 0}, {"downloadTickets", 0}, {"expiredArtifacts", 0},
                                   {"projectCount", 0}, {"taskRuns", 0}, {"trashItems", 0}}));
}

TEST_F(InlineRoutes, SettingsChangeOnlyFromTheDesktopAndAFailedSaveIsAnError)
{
    // Changing is decided by the peer and reading by the credential. The LAN phone is refused in
    // spite of its token, the desktop may write without one, and the desktop's GET without one
    // further down ends in 401.
    const AgentHTTPResponse lan = send("PUT", "/api/v2/settings", R"({"locale":"fr"})", lanPeer, true);
    EXPECT_EQ(lan.statusCode, 403);
    EXPECT_EQ(bodyOf(lan)["error"]["message"].toString(), "Agent settings can only be changed from the desktop side.");

    const AgentHTTPResponse local = send("PUT", "/api/v2/settings", R"({"locale":"fr"})", loopback, false);
    ASSERT_EQ(local.statusCode, 200);
    EXPECT_EQ(bodyOf(local)["data"]["locale"].toString(), "fr");

    // A body that holds no JSON object changes nothing and is still answered with 200 and the
    // current settings, so the fr set above has to survive all three.
    for (const QByteArray& empty : {QByteArray(), QByteArray("not json"), QByteArray("[]")}) {
        const AgentHTTPResponse unchanged = send("PUT", "/api/v2/settings", empty, loopback, false);
        EXPECT_EQ(unchanged.statusCode, 200);
        EXPECT_EQ(bodyOf(unchanged)["data"]["locale"].toString(), "fr");
    }
    EXPECT_EQ(send("GET", "/api/v2/settings", {}, loopback, false).statusCode, 401);
    EXPECT_EQ(bodyOf(send("GET", "/api/v2/settings"))["data"]["locale"].toString(), "fr");

    // From here on writes to the container throw, so this has to follow the changes that must
    // succeed. The save's exception leaves the handler and becomes the router's general 500, whose
    // message does not repeat "disk full".
    agent.container->setWriteFaultForTesting(
        [](const QString&) { throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full")); });
    const AgentHTTPResponse failed = send("PUT", "/api/v2/settings", R"({"locale":"de"})", loopback, false);
    EXPECT_EQ(failed.statusCode, 500);
    EXPECT_EQ(bodyOf(failed)["error"]["code"].toString(), "INTERNAL_ERROR");
    EXPECT_EQ(bodyOf(failed)["error"]["message"].toString(), "Agent could not complete the request.");
}

TEST_F(InlineRoutes, PublicDescriptionsNeedNoCredential)
{
    // The state is given a reason, but health shows just the word failed: the reason has no key in
    // the list compared below.
    agent.application->setState(AgentRuntimeState::failed("port in use"));
    const QJsonObject health = bodyOf(send("GET", "/api/v2/agent/health", {}, loopback, false))["data"].toObject();
    EXPECT_EQ(health["state"].toString(), "failed");
    EXPECT_TRUE(health["identity"].isObject());
    // Compared as a whole, since this is what a caller without a credential gets to see: a new
    // field has to be added here on purpose.
    EXPECT_EQ(health.keys(), (QStringList{"agentId", "agentName", "agentVersion", "identity", "lanAccessEnabled",
                                          "protocolVersion", "state"}));

    const QJsonObject handshake = bodyOf(send("GET", "/api/v2/agent/handshake", {}, loopback, false))["data"].toObject();
    EXPECT_EQ(handshake["capabilities"].toObject(),
              (QJsonObject{{"codexAppServer", true}, {"encryptedPayload", true}, {"http", true}, {"sse", true},
                           {"webSocket", true}}));
    const QJsonObject root = bodyOf(send("GET", "/", {}, loopback, false))["data"].toObject();
    EXPECT_EQ(root, (QJsonObject{{"product", agent.application->configuration().agentName},
                                 {"health", "/api/v2/agent/health"},
                                 {"handshake", "/api/v2/agent/handshake"}}));

    // Without an identity the description says so.
    AgentAPIApplication anonymous(AgentConfiguration::uiTest(), nullptr, agent.services);
    const AgentHTTPResponse bare = testsupport::await(anonymous.route(request("GET", "/api/v2/agent/health")));
    // isNull is false for a missing key, so this asks that identity stay in the reply and hold
    // null.
    EXPECT_TRUE(bodyOf(bare)["data"]["identity"].isNull());
}

TEST_F(InlineRoutes, TaskRunListFiltersByAProjectIdThatIsAUUID)
{
    const QString projectA = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto tasks = std::make_shared<AgentTaskService>(agent.folder.filePath("task-state.json"));
    const QDateTime started = QDateTime::fromString("2026-01-02T03:04:05Z", Qt::ISODate);
    // Puts the runs straight into the service's state, so that no task has to be started.
    tasks->state().runs = {AgentTaskRun{"run-a", "t1", projectA, std::nullopt, "running", std::nullopt, started,
                                        std::nullopt, {}},
                           AgentTaskRun{"run-b", "t2", QUuid::createUuid().toString(QUuid::WithoutBraces), std::nullopt,
                                        "succeeded", 0, started, started, {}}};
    // The copy carries the fixture's services over, which is why this second application accepts
    // the phone's token; only the task service is exchanged.
    AgentAPIServices services = agent.services;
    services.taskService = tasks;
    AgentAPIApplication application(AgentConfiguration::uiTest(), nullptr, services);

    const auto runIDs = [&](const QMap<QString, QString>& query) {
        AgentHTTPRequest list = request("GET", "/api/v2/task-runs", loopback, {{"authorization", "Bearer " + phone.accessToken}});
        list.query = query;
        QStringList ids;
        for (const QJsonValue& run : bodyOf(testsupport::await(application.route(list)))["data"]["runs"].toArray())
            ids.append(run["taskRunId"].toString());
        return ids;
    };
    EXPECT_EQ(runIDs({}), (QStringList{"run-a", "run-b"}));
    // A readable id is compared as a UUID and not as text, so the upper-case form still finds
    // run-a. One that cannot be read is ignored instead of refused, and the next line gets both
    // runs.
    EXPECT_EQ(runIDs({{"projectId", projectA.toUpper()}}), (QStringList{"run-a"}));
    EXPECT_EQ(runIDs({{"projectId", "not-a-uuid"}}), (QStringList{"run-a", "run-b"}));
    // The nil UUID names no project, so no run; an id in braces or with blanks is no UUID.
    EXPECT_EQ(runIDs({{"projectId", QUuid().toString(QUuid::WithoutBraces)}}), QStringList());
    EXPECT_EQ(runIDs({{"projectId", "{" + projectA + "}"}}), (QStringList{"run-a", "run-b"}));
    EXPECT_EQ(runIDs({{"projectId", " " + projectA}}), (QStringList{"run-a", "run-b"}));
    // No project was saved in this test, yet both runs count: the number of runs does not depend
    // on the listed projects.
    EXPECT_EQ(application.retentionStatus().taskRuns, 2);
}

// Retention over the catalogue and the task service: the listed projects, their runs' artifacts,
// and a clean-up that drops through the task service's own retention and saves.
TEST_F(InlineRoutes, RetentionCountsListedProjectsArtifactsAndCleansThroughTheTaskService)
{
    // One moment for all dates below, so that their distances are exact.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const CodexProject listed{QUuid::createUuid(), QUuid::createUuid(), agent.folder.path(), "app", true, now, now};
    const CodexProject retired{QUuid::createUuid(), QUuid::createUuid(), agent.folder.filePath("old"), "old", true, now, now};
    agent.workspaceRepository->saveProject(listed);
    agent.workspaceRepository->saveProject(retired);
    // Takes the project off the list but leaves its run and artifact in the task state. That is
    // where the status and the clean-up differ: the first passes over its artifact, the second
    // removes it.
    agent.workspaceRepository->deactivateProject(retired.id);

    // Just the id, the project and the expiry vary, the expiry being what decides whether an
    // artifact is kept.
    const auto artifact = [&](const QString& id, const QString& project, const QDateTime& expiresAt) {
        AgentArtifact made;
        made.artifactId = id;
        made.projectId = project;
        made.taskRunId = "run-" + id;
        made.type = "file";
        made.name = id;
        made.path = id;
        made.createdAt = now.addDays(-1);
        made.expiresAt = expiresAt;
        return made;
    };
    const QString listedText = listed.id.toString(QUuid::WithoutBraces);
    const QString retiredText = retired.id.toString(QUuid::WithoutBraces);
    auto tasks = std::make_shared<AgentTaskService>(agent.folder.filePath("task-state.json"));
    // The runs ended an hour ago: within the log retention, so the pass keeps their records.
    tasks->state().runs = {
        AgentTaskRun{"run-a", "t1", listedText, std::nullopt, "succeeded", 0, now.addSecs(-3600), now.addSecs(-3600),
                     {artifact("fresh", listedText, now.addDays(6)), artifact("expired", listedText, now.addSecs(-1))}},
        AgentTaskRun{"run-b", "t1", retiredText, std::nullopt, "succeeded", 0, now.addSecs(-3600), now.addSecs(-3600),
                     {artifact("elsewhere", retiredText, now.addSecs(-1))}}};
    // One line two days old and one from now, on either side of the one-day limit that the
    // clean-up below works with.
    tasks->state().logs.insert("run-a", {AgentTaskLogLine{1, "old", "stdout", now.addDays(-2)},
                                         AgentTaskLogLine{2, "new", "stdout", now}});
    AgentAPIServices services = agent.services;
    services.taskService = tasks;
    AgentAPIApplication application(AgentConfiguration::uiTest(), nullptr, services);
    // Hides the fixture's send on purpose: that one asks the fixture's application, which does not
    // have the task service filled above.
    const auto send = [&](const QString& method, const QByteArray& body) {
        return bodyOf(testsupport::await(application.route(request(
            method, "/api/v2/maintenance/retention", loopback, {{"authorization", "Bearer " + phone.accessToken}}, body))))["data"]
            .toObject();
    };

    // Only the listed project counts, with its run's artifacts; every run counts.
    EXPECT_EQ(send("GET", {}), (QJsonObject{{"artifacts", 2}, {"downloadTickets", 0}, {"expiredArtifacts", 1},
                                            {"projectCount", 1}, {"taskRuns", 2}, {"trashItems", 0}}));

    // Zero days is raised to one, so the line from two days ago goes and the one from now stays.
    // Had zero fallen back to the default of 14 days, both lines would have been kept.
    const QJsonObject cleaned = send("POST", R"({"logRetentionDays":0})");
    EXPECT_EQ(cleaned["logRetentionDays"].toInt(), 1);
    EXPECT_EQ(cleaned["artifactRetentionDays"].toInt(), 7);
    EXPECT_EQ(cleaned["logLinesRemoved"].toInt(), 1);
    // Two, although the status counted one expired artifact: the clean-up goes over all runs and
    // also takes "elsewhere", whose project is no longer listed. "fresh" has six days left and is
    // the one that remains for the listed project.
    EXPECT_EQ(cleaned["artifactsRemoved"].toInt(), 2);
    EXPECT_EQ(tasks->state().logs.value("run-a").size(), 1);
    EXPECT_EQ(tasks->artifacts(listed.id).size(), 1);
    // Saved: a service reading the same file sees the clean-up.
    AgentTaskService reread(agent.folder.filePath("task-state.json"));
    EXPECT_EQ(reread.state().logs.value("run-a").size(), 1);
    EXPECT_EQ(send("GET", {})["expiredArtifacts"].toInt(), 0);
}

// What a handler lets escape is answered once, by the router: a refusal it threw with its own code
// and message, anything else as the internal error; the server never sees the exception.
TEST(RouterExceptionPolicy, AnswersWhatAHandlerLetsEscape)
{
    struct Case {
        const char* name;
        // A callable rather than a stored exception, because the cases throw unrelated types, one
        // of them a plain int.
        std::function<void()> thrower;
        int status;
        const char* code;
        const char* message;
    };
    // Only the refusal's own text goes out to the caller. "disk", "boom" and the thrown 7 all end
    // in the same general message, so a handler need not hide such details itself.
    const Case cases[] = {
        {"refusal", [] { throw AgentAPIError(AgentAPIErrorCode::conflict(), QStringLiteral("Busy.")); }, 409, "CONFLICT",
         "Busy."},
        {"agent error", [] { throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk")); },
         500, "INTERNAL_ERROR", "Agent could not complete the request."},
        {"standard exception", [] { throw std::runtime_error("boom"); }, 500, "INTERNAL_ERROR",
         "Agent could not complete the request."},
        {"anything else", [] { throw 7; }, 500, "INTERNAL_ERROR", "Agent could not complete the request."},
    };
    APITestAgent agent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Plugs the same row again in each round, which replaces the handler of the case before.
        // The reference to c holds because the reply is awaited before the round ends.
        agent.application->routes().plug(AgentRouteRow::listDevices,
                                          [&c](AgentRouteCall) -> QCoro::Task<AgentHTTPResponse> {
                                              // Throws inside the coroutine, so the exception
                                              // travels in the task and comes out where the router
                                              // awaits it. The co_return after it is not reached,
                                              // but it is what makes this lambda a coroutine.
                                              c.thrower();
                                              co_return AgentHTTPResponse{};
                                          });
        const AgentHTTPResponse response = testsupport::await(agent.application->route(
            request("GET", "/api/v2/devices", loopback, {{"x-request-id", "req-thrown"}})));
        EXPECT_EQ(response.statusCode, c.status);
        const QJsonObject body = bodyOf(response);
        EXPECT_EQ(body["error"]["code"].toString(), QString::fromLatin1(c.code));
        EXPECT_EQ(body["error"]["message"].toString(), QString::fromLatin1(c.message));
        // The id sent with the request must come back on these replies too, so that a caller can
        // match even an internal error to its request.
        EXPECT_EQ(body["requestId"].toString(), "req-thrown");
    }
}

// Without the Android diagnostics service its two routes refuse, as every route without its service.
TEST_F(InlineRoutes, AndroidRoutesRefuseWithoutTheirService)
{
    AgentAPIServices services = agent.services;
    // Resets the pointer in the copy, so the fixture's own application keeps its service.
    services.androidDiagnosticsService.reset();
    AgentAPIApplication application(AgentConfiguration::uiTest(), nullptr, services);
    for (const char* path : {"/api/v2/diagnostics/android-adb", "/api/v2/projects/p1/android/logcat"}) {
        SCOPED_TRACE(path);
        // Sends a valid credential, so that the 503 cannot be hidden behind a 401. p1 is no stored
        // project, yet the missing service is what gets reported.
        const AgentHTTPResponse response = testsupport::await(application.route(
            request("GET", path, loopback, {{"authorization", "Bearer " + phone.accessToken}})));
        EXPECT_EQ(response.statusCode, 503);
        EXPECT_EQ(bodyOf(response)["error"]["code"].toString(), "SERVICE_UNAVAILABLE");
    }
}

// What a row refuses from the head alone is what its handler alone answers the whole request:
// for each row with a check of its head, a request without a usable credential (or, for the two
// local-only changes, from the LAN; for a pairing request, one past its length) is refused from
// its head with the very reply the row's handler gives once the body is in, the check taken out.
// With the device's credential from this machine none of the credential checks refuses.
TEST(RouteHeadChecks, EachRefusesFromTheHeadAsItsHandlerDoesWithTheBody)
{
    APITestAgent agent;
    const APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    // Its token is issued like the phone's but belongs to a device that is not active, which makes
    // it a known token that must still be refused.
    const APITestAgent::Device revoked = agent.seedDevice(QStringLiteral("dev_old"), AgentDeviceStatus::revoked);
    // These three paths hold well-formed ids of things the agent does not have. A handler that
    // looked them up before checking the credential would answer differently from its head check,
    // and the comparison at the end would fail.
    const QString project = QStringLiteral("/api/v2/projects/6a1f0c3e-2b4d-4e8f-9c7a-5d3b1e0f2a4c");
    const QString session = QStringLiteral("/api/v2/sessions/6a1f0c3e-2b4d-4e8f-9c7a-5d3b1e0f2a4c");
    const QString root = QStringLiteral("/api/v2/workspace-roots/6a1f0c3e-2b4d-4e8f-9c7a-5d3b1e0f2a4c");
    struct Case {
        AgentRouteRow row;
        QString method;
        QString path;
        QByteArray body;
        // Refused only from the LAN, or only for its length: a credential changes nothing.
        bool credentialAside = false;
        // The settings change needs lanPeer here, since from loopback it is allowed even without a
        // credential and there would be no refusal to compare.
        QString remote = loopback;
    };
    using Row = AgentRouteRow;
    // One body for all rows that take an object, with the fields of the different requests side by
    // side, so that a refusal is about the credential and not about a missing field.
    const QByteArray object = R"({"title":"T","content":"C","name":"N","command":"build","decision":"accept","projectId":"6a1f0c3e-2b4d-4e8f-9c7a-5d3b1e0f2a4c","path":"/tmp","workspaceId":"6a1f0c3e-2b4d-4e8f-9c7a-5d3b1e0f2a4c","providerSessionId":"p1","sessionId":"6a1f0c3e-2b4d-4e8f-9c7a-5d3b1e0f2a4c"})";
    // The last two rows are refused whatever the credential. The pairing body has 64 * 1024 + 1 =
    // 65537 bytes, one more than is accepted. The retention clean-up is not among them: it is
    // local-only, but it also asks for a credential, and from loopback with the phone's token its
    // check lets it pass.
    const Case cases[] = {
        {Row::settingsRead, "GET", "/api/v2/settings", {}},
        {Row::retentionStatus, "GET", "/api/v2/maintenance/retention", {}},
        {Row::listQuickReplies, "GET", "/api/v2/quick-replies", {}},
        {Row::deleteQuickReply, "DELETE", "/api/v2/quick-replies/q1", {}},
        {Row::listProviders, "GET", "/api/v2/providers", {}},
        {Row::codexProviderStatus, "GET", "/api/v2/providers/codex/status", {}},
        {Row::adbStatus, "GET", "/api/v2/diagnostics/android-adb", {}},
        {Row::deviceLog, "GET", project + "/android/logcat", {}},
        {Row::handleDiagnosticsRoute, "POST", "/api/v2/diagnostics/status", object},
        {Row::listWorkspaceRoots, "GET", "/api/v2/workspace-roots", {}},
        {Row::handleProjectConfigRoute, "PUT", project + "/config", object},
        {Row::listProjectArtifacts, "GET", project + "/artifacts", {}},
        {Row::listProjectTasks, "GET", project + "/tasks", {}},
        {Row::createProjectTask, "POST", project + "/tasks", object},
        {Row::editProjectTask, "PUT", project + "/tasks/t1", object},
        {Row::taskRunList, "GET", "/api/v2/task-runs", {}},
        {Row::taskRunStatus, "GET", "/api/v2/task-runs/r1", {}},
        {Row::taskRunLogs, "GET", "/api/v2/task-runs/r1/logs", {}},
        {Row::taskRunErrorSummary, "GET", "/api/v2/task-runs/r1/error-summary", {}},
        {Row::cancelTaskRun, "POST", "/api/v2/task-runs/r1/cancel", object},
        {Row::downloadArtifact, "GET", "/api/v2/artifacts/a1/download", {}},
        {Row::scanCodexProvider, "POST", "/api/v2/providers/codex/scan", object},
        {Row::handleProjectGitRoute, "POST", project + "/git/commit", object},
        {Row::deleteProject, "DELETE", project, {}},
        {Row::handleProjectFileRoute, "PUT", project + "/files/content", object},
        {Row::listSessionMessages, "GET", session + "/messages", {}},
        {Row::changeSessionControl, "POST", session + "/takeover", object},
        {Row::stopSession, "POST", session + "/stop", object},
        {Row::setSessionModel, "POST", session + "/model", object},
        {Row::createQuickReply, "POST", "/api/v2/quick-replies", object},
        {Row::updateQuickReply, "PUT", "/api/v2/quick-replies/q1", object},
        {Row::addWorkspaceRoot, "POST", "/api/v2/workspace-roots", object},
        {Row::updateWorkspaceRoot, "PUT", root, object},
        {Row::removeWorkspaceRoot, "DELETE", root, {}},
        {Row::createProject, "POST", "/api/v2/projects", object},
        {Row::createSession, "POST", "/api/v2/sessions", object},
        {Row::importSession, "POST", "/api/v2/sessions/import", object},
        {Row::runCommand, "POST", "/api/v2/commands", object},
        {Row::startTaskRun, "POST", "/api/v2/tasks/t1/runs", object},
        {Row::sendTaskRunErrorSummary, "POST", "/api/v2/task-runs/r1/send-error-summary", object},
        {Row::respondToApproval, "POST", session + "/approvals/a1/respond", object},
        {Row::postSessionMessage, "POST", session + "/messages", object},
        {Row::retentionCleanup, "POST", "/api/v2/maintenance/retention", object},
        {Row::settingsChange, "PUT", "/api/v2/settings", object, true, lanPeer},
        {Row::createPairingRequest, "POST", "/api/v2/pairing/requests", QByteArray(64 * 1024 + 1, ' '), true},
    };
    const QList<std::pair<const char*, QString>> credentials{
        {"no credential", QString()}, {"an unknown token", QStringLiteral("Bearer nope")},
        {"a revoked device's token", "Bearer " + revoked.accessToken}};
    const auto head = [](const Case& c, const QString& authorization) {
        // The fixed request id is needed for comparing whole bodies later: without it each reply
        // would carry a newly made id. The content length states the size of a body that is not
        // there yet, which is all a check of the length can go by.
        QMap<QString, QString> headers{{"x-request-id", "r-head"}, {"content-length", QString::number(c.body.size())}};
        if (!authorization.isEmpty())
            headers.insert("authorization", authorization);
        return request(c.method, c.path, c.remote, headers);
    };

    // Each refusal from the head, with the checks in place.
    std::vector<AgentHTTPResponse> early;
    for (const Case& c : cases) {
        for (const auto& [name, authorization] : credentials) {
            SCOPED_TRACE(c.path.toStdString() + " " + name);
            const std::optional<AgentHTTPResponse> refusal = agent.application->refusalBeforeBody(head(c, authorization));
            // A missing refusal must end the test and not merely be noted: with one entry fewer in
            // early, each later comparison would be made against the wrong reply.
            ASSERT_TRUE(refusal.has_value());
            early.push_back(*refusal);
        }
        if (!c.credentialAside) {
            SCOPED_TRACE(c.path.toStdString() + " with the device's credential");
            EXPECT_FALSE(agent.application->refusalBeforeBody(head(c, "Bearer " + phone.accessToken)).has_value());
        }
    }
    // The handlers alone, given the whole request.
    for (const Case& c : cases)
        agent.application->routes().guard(c.row, {});
    // Walks early in step with the loops below, which must nest as in the first pass, cases
    // outside and credentials inside. With three credentials, case n and credential k, both
    // counted from 0, belong to entry 3 * n + k. The checks had to be removed before this pass, or
    // route could answer from them and each would be compared with itself.
    auto refusal = early.cbegin();
    for (const Case& c : cases) {
        for (const auto& [name, authorization] : credentials) {
            SCOPED_TRACE(c.path.toStdString() + " " + name);
            AgentHTTPRequest whole = head(c, authorization);
            // Everything but the body is the same as in the first pass, so a difference in the
            // reply can only come from the handler judging the request otherwise than its check.
            whole.body = c.body;
            const AgentHTTPResponse answered = testsupport::await(agent.application->route(whole));
            EXPECT_EQ(answered.statusCode, refusal->statusCode);
            EXPECT_EQ(answered.body, refusal->body);
            ++refusal;
        }
    }
}

} // namespace router_test
