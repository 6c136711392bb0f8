#include "core/json/JSONObjectReader.h"
#include "core/sessions/AgentRealtimeEventRecord.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelContext.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"

#include "support/APITestAgent.h"
#include "support/AwaitTask.h"
#include "support/FakeCodexAppServer.h"
#include "support/FullDisk.h"
#include "support/PhoneClient.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>

#include <map>

namespace {

using namespace testsupport::fakecodex;
using testsupport::waitUntil;

// A phone's stream of the Agent's events: the event stream or the session's WebSocket, each
// plain or sealed, each opened by a device of its own (whose replays are read in a queue of
// their own, so that the four are read side by side).
struct StreamKind {
    const char* name;
    bool webSocket;
    bool sealed;
};
constexpr StreamKind streamKinds[] = {{"event stream", false, false},
                                      {"sealed event stream", false, true},
                                      {"WebSocket", true, false},
                                      {"sealed WebSocket", true, true}};

// A turn in which Codex starts its reply, streams a piece of it and asks to run a command, once
// the test has left the file `fill` in the fake's folder; it ends when it is answered.
QJsonArray turnAskingOnceFilled(const QString& thread, const QString& fill)
{
    const QJsonObject turn{{"id", "turn_1"}, {"status", "inProgress"}};
    return {awaitAndReplyResult("initialize", {{"userAgent", "codex"}}),
            await("initialized"),
            awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", thread}}}}),
            awaitAndReplyResult("turn/start", {{"turn", turn}}),
            awaitFile(fill),
            send({{"method", "item/started"},
                  {"params", QJsonObject{{"item", QJsonObject{{"type", "agentMessage"}, {"id", "msg_1"}, {"text", ""}}},
                                         {"threadId", thread},
                                         {"turnId", "turn_1"}}}}),
            send({{"method", "item/agentMessage/delta"},
                  {"params", QJsonObject{{"delta", "Checking"}, {"threadId", thread}, {"turnId", "turn_1"}}}}),
            send({{"method", "item/commandExecution/requestApproval"},
                  {"id", 0},
                  {"params", QJsonObject{{"kind", "command"},
                                         {"threadId", thread},
                                         {"turnId", "turn_1"},
                                         {"itemId", "call_1"},
                                         {"reason", "Codex wants to write a file in the project folder."},
                                         {"command", "/bin/sh -c 'echo ok > ran.txt'"},
                                         {"availableDecisions", QJsonArray{"accept", "cancel"}}}}}),
            awaitResponse(0),
            send({{"method", "turn/completed"},
                  {"params", QJsonObject{{"threadId", thread},
                                         {"turn", QJsonObject{{"id", "turn_1"}, {"status", "completed"}}}}}})};
}

// The Agent over a store file whose writes fail while `full` is set, the way SQLite fails them
// on a full disk, serving the real HTTP server on loopback, with a fake Codex.
class ReplayWhileTheStoreIsFull : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isValid());
        agent.codexLocator = fake.locator();
        testsupport::refuseSavesWhile(*agent.container, full);
        QDir().mkpath(agent.folder.filePath("app"));
        for (size_t i = 0; i < std::size(streamKinds); ++i)
            phones.push_back(agent.seedDevice(QStringLiteral("dev_%1").arg(i)));
        server = std::make_unique<AgentHTTPServer>(0, agent.application);
        server->setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(agent.application));
        ASSERT_TRUE(startAndWaitUntilRunning(*server));
    }
    void TearDown() override
    {
        agent.services.realtimeHub->setReplayReadingHook(nullptr);
        server->stop();
        agent.services.workspaceService->stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testsupport::waitUntil(testsupport::releasedChildProcessesEnded);
    }

    AgentSessionStore& sessionStore() { return agent.services.workspaceService->sessionStore(); }
    bool approvalPending(const QString& key)
    {
        const QList<AgentSessionMessage> all = sessionStore().messages(key);
        return std::any_of(all.cbegin(), all.cend(), [](const AgentSessionMessage& message) {
            return message.approval && message.approval->approvalID == "call_1" && message.status == "pending";
        });
    }
    // How many of the session's events of this kind the store file holds, read as another
    // process would.
    qsizetype storedEvents(const QString& key, const QString& kind) const
    {
        ModelContext reader(makeModelContainerAt(agent.container->filePath()));
        const QByteArray session = "\"sessionId\":\"" + key.toUtf8() + "\"";
        const QByteArray kindField = "\"kind\":\"" + kind.toUtf8() + "\"";
        qsizetype count = 0;
        for (const AgentRealtimeEventRecord& record :
             reader.fetch(FetchDescriptor<AgentRealtimeEventRecord>(
                 StorePredicate::equal(QStringLiteral("eventType"), QStringLiteral("session.event"))))) {
            const QByteArray payload = record.payloadJSON.toUtf8();
            count += payload.contains(session) && payload.contains(kindField) ? 1 : 0;
        }
        return count;
    }

    // Opens the stream of the kind as a phone that saw the Agent's events up to `place` and none
    // of the session's messages, following it until the session's turn ends.
    std::unique_ptr<QProcess> open(size_t kind, const QUuid& session, quint64 place)
    {
        const StreamKind& stream = streamKinds[kind];
        const APITestAgent::Device& phone = phones[kind];
        QJsonObject query;
        if (stream.sealed)
            query.insert("encrypted", "1");
        QJsonObject request{{"port", server->boundPort()},
                            {"deviceId", phone.id},
                            {"until", "turn_completed"}};
        if (stream.sealed)
            request.insert("key", QString::fromLatin1(phone.key.toHex()));
        if (stream.webSocket) {
            query.insert("cursor", "0");
            query.insert("eventCursor", QString::number(place));
            request.insert("path", "/api/v2/sessions/" + session.toString(QUuid::WithoutBraces) + "/events");
            request.insert("headers", QJsonObject{{"Authorization", "Bearer " + phone.accessToken}});
        } else {
            request.insert("accessToken", phone.accessToken);
            request.insert("count", 1 << 20);
            request.insert("headers", QJsonObject{{"Last-Event-ID", QString::number(place)}});
        }
        request.insert("query", query);
        return startPhoneClient(stream.webSocket ? "websocket" : "events",
                                QJsonDocument(request).toJson(QJsonDocument::Compact));
    }

    // What a stream carried of the session's turn: per kind of thing, how often it came ("message
    // approval pending" for a message's state, "approval_request" for an event), and whether an
    // event id came twice.
    static std::map<QString, int> carried(const QJsonObject& reply, const QString& key, QStringList& repeatedIDs)
    {
        const bool webSocket = reply.contains("messages");
        std::map<QString, int> seen;
        QSet<QString> ids;
        for (const QJsonValue& item : reply[webSocket ? "messages" : "events"].toArray()) {
            const QJsonObject data = item["data"].toObject();
            const QString id = webSocket ? data["eventId"].toString() : item["id"].toString();
            if (!id.isEmpty() && ids.contains(id))
                repeatedIDs.append(id);
            ids.insert(id);
            const QString type = webSocket ? data["type"].toString() : item["event"].toString();
            if (type == "session.message") {
                const QJsonObject message = webSocket ? data["message"].toObject() : data;
                if (message["sessionId"] == key)
                    ++seen["message " + message["kind"].toString() + " " + message["status"].toString()];
            } else if (type == "session.event" || type == "session.status") {
                const QJsonObject event = webSocket ? data["event"].toObject() : data;
                if (event["sessionId"] == key)
                    ++seen[event["kind"].toString()];
            }
        }
        return seen;
    }

    testsupport::FakeCodexAppServer fake;
    APITestAgent agent{true};
    std::vector<APITestAgent::Device> phones;
    std::unique_ptr<AgentHTTPServer> server;
    bool full = false;
};

// Codex asks for an approval while the store refuses writes (the disk is full). A phone whose
// stream dropped before it and that reopens it with its last event id (the event stream) or its
// cursors (the session's WebSocket), plain or sealed, is replayed the approval message and its
// "approval_request", and the other events logged meanwhile (the reply's item started, its
// piece), each once, then follows the turn to its end: while the disk is full; when space returns
// while its replay is being read, the retry storing those events meanwhile; and after the retry
// stored them. Each of them is stored once.
TEST_F(ReplayWhileTheStoreIsFull, AReopenedStreamGetsTheApprovalAndWhatWasLoggedMeanwhileOnce)
{
    enum class Space { stillFull, returnsWhileReplayIsRead, returnedAndSaved };
    struct Case {
        const char* name;
        Space space;
    };
    const Case cases[] = {{"while the disk is full", Space::stillFull},
                          {"space returning while the replay is read", Space::returnsWhileReplayIsRead},
                          {"after the retry saved", Space::returnedAndSaved}};
    int row = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString fill = QStringLiteral("fill_%1").arg(++row);
        const auto [project, session] = agent.seedProjectWithSession(
            QDir(agent.folder.filePath("app")).canonicalPath(), QStringLiteral("thr_%1").arg(row));
        const QString key = AgentWorkspaceService::sessionKey(session.id);
        fake.setScript(turnAskingOnceFilled(QStringLiteral("thr_%1").arg(row), fill));
        // Where the phones were before the message was sent.
        const quint64 place = agent.services.realtimeHub->makeEventMetadata().sequence;
        agent.services.workspaceService->sendMessage(session.id, "Go", std::nullopt, std::nullopt);
        ASSERT_TRUE(waitUntil([&] {
            return fake.receivedMethods().count("turn/start") == row;
        }));
        full = true;
        fake.release(fill);
        ASSERT_TRUE(waitUntil([&] { return approvalPending(key); }));
        EXPECT_EQ(storedEvents(key, "approval_request"), 0);

        if (test.space == Space::returnedAndSaved) {
            full = false;
            ASSERT_TRUE(waitUntil([&] { return storedEvents(key, "approval_request") == 1; }));
        }

        // Each replay's read, as it begins: every stream has been opened and its replay asked
        // for by then. When space returns while they are read, they wait there for the retry.
        struct Gate {
            QSemaphore entered;
            QSemaphore released;
        };
        const auto gate = std::make_shared<Gate>();
        const bool held = test.space == Space::returnsWhileReplayIsRead;
        agent.services.realtimeHub->setReplayReadingHook([gate, held] {
            gate->entered.release();
            if (held)
                gate->released.acquire();
        });
        const auto releaseAtEnd = qScopeGuard([&] {
            gate->released.release(1 << 20);
            agent.services.realtimeHub->setReplayReadingHook(nullptr);
        });
        std::vector<std::unique_ptr<QProcess>> streams;
        for (size_t kind = 0; kind < std::size(streamKinds); ++kind)
            streams.push_back(open(kind, session.id, place));
        ASSERT_TRUE(waitUntil([&] { return gate->entered.available() == int(std::size(streamKinds)); }));
        if (held) {
            // Every replay was asked for while the store refused; each reads the store only
            // once the retry has stored what it is to give.
            full = false;
            ASSERT_TRUE(waitUntil([&] { return storedEvents(key, "approval_request") == 1; }));
            gate->released.release(1 << 20);
        }
        // Answered once every stream follows: its answer and the turn's end come live.
        EXPECT_TRUE(testsupport::await(agent.services.workspaceService->respondToApproval(session.id, "call_1", "yes")));

        for (size_t kind = 0; kind < std::size(streamKinds); ++kind) {
            SCOPED_TRACE(streamKinds[kind].name);
            const QJsonObject reply =
                parseJSON(finishPhoneClient(*streams[kind], streamKinds[kind].webSocket ? "websocket" : "events"))
                    .toObject();
            QStringList repeatedIDs;
            std::map<QString, int> seen = carried(reply, key, repeatedIDs);
            EXPECT_EQ(repeatedIDs, QStringList());
            for (const char* once : {"message approval pending", "approval_request", "item_started", "assistant_delta",
                                     "message approval resolved", "approval_response", "turn_completed"})
                EXPECT_EQ(seen[once], 1) << once;
        }
        full = false;
        // Stored once each, whichever way the store came back.
        ASSERT_TRUE(waitUntil([&] { return storedEvents(key, "turn_completed") == 1; }));
        for (const char* once : {"item_started", "assistant_delta", "approval_request", "approval_response"})
            EXPECT_EQ(storedEvents(key, once), 1) << once;
    }
}

} // namespace
