#include "core/json/JSONObjectReader.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"

#include "support/APITestAgent.h"
#include "support/FakeCodexAppServer.h"
#include "support/LoopbackCurl.h"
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
#include <QTemporaryDir>

namespace {

using namespace testsupport::fakecodex;

// Two phones paired over loopback by the phone client, talking sealed to the real HTTP server
// (its live streams on stream threads of their own, as the Agent's are), with a session whose
// Codex is the fake.
class SessionTurnOverSockets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isValid());
        agent.codexLocator = fake.locator();
        const QString folder = agent.folder.filePath("app");
        QDir().mkpath(folder);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        project = CodexProject{QUuid::createUuid(), QUuid::createUuid(), QDir(folder).canonicalPath(), "app", true, now, now};
        agent.workspaceRepository->saveProject(project);
        session.id = QUuid::createUuid();
        session.projectID = project.id;
        session.providerSessionID = "thr_1";
        session.title = "Work";
        session.lastActivityAt = now;
        session.createdAt = now;
        agent.workspaceRepository->saveSession(session);

        server = std::make_unique<AgentHTTPServer>(0, agent.application);
        server->setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(agent.application));
        ASSERT_TRUE(startAndWaitUntilRunning(*server));
        for (const char* phone : {"a", "b"})
            ASSERT_FALSE(runPhoneClient("pair", QStringList{"--base", base(), "--state", stateFile(phone), "--name",
                                                            QString("Phone ") + phone})
                             .isEmpty());
    }
    void TearDown() override
    {
        server->stop();
        agent.services.workspaceService->stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testsupport::waitUntil(testsupport::releasedChildProcessesEnded);
    }

    QString base() const { return "http://127.0.0.1:" + QString::number(server->boundPort()); }
    QString stateFile(const QString& phone) const { return folder.filePath(phone + ".json"); }
    QString deviceOf(const QString& phone) const
    {
        QFile file(stateFile(phone));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll())["deviceId"].toString() : QString();
    }
    QString sessionPath(const QString& rest) const
    {
        return "/api/v2/sessions/" + session.id.toString(QUuid::WithoutBraces) + rest;
    }
    // A sealed request from a phone: the reply's status and its opened JSON body.
    std::pair<int, QJsonObject> call(const QString& phone, const QString& method, const QString& path,
                                     const QJsonObject& body = {})
    {
        QStringList arguments{"--state", stateFile(phone), method, path};
        if (!body.isEmpty())
            arguments << "--body" << QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
        const QJsonObject reply = parseJSON(runPhoneClient("request", arguments)).toObject();
        EXPECT_TRUE(reply["sealed"].toBool()) << path.toStdString();
        return {reply["status"].toInt(), parseJSON(reply["body"].toString().toUtf8()).toObject()};
    }
    bool approvalPending(const QString& approvalID)
    {
        const QList<AgentSessionMessage> all = agent.services.workspaceService->sessionStore().messages(
            AgentWorkspaceService::sessionKey(session.id));
        return std::any_of(all.cbegin(), all.cend(), [&](const AgentSessionMessage& message) {
            return message.approval && message.approval->approvalID == approvalID && message.status == "pending";
        });
    }

    testsupport::FakeCodexAppServer fake;
    APITestAgent agent{true};
    QTemporaryDir folder;
    std::unique_ptr<AgentHTTPServer> server;
    CodexProject project;
    CodexSession session;
};

TEST_F(SessionTurnOverSockets, TwoPhonesShareASessionThroughItsHoldApprovalAndStop)
{
    fake.setScript(QJsonArray{
        awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
        awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
        awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}}),
        send({{"method", "item/agentMessage/delta"}, {"params", QJsonObject{{"delta", "Working"}, {"turnId", "turn_1"}}}}),
        send({{"id", 5},
              {"method", "item/commandExecution/requestApproval"},
              {"params", QJsonObject{{"approvalId", "ap1"}, {"command", "make"}}}}),
        awaitResponse(5), awaitAndReplyResult("turn/interrupt"),
        send({{"method", "turn/completed"}, {"params", QJsonObject{{"turn", QJsonObject{{"status", "interrupted"}}}}}})});

    // Phone A's message is taken and holds the session; the hold shows in the session list.
    const auto [sent, sentBody] = call("a", "POST", sessionPath("/messages"), {{"content", "Build it"}});
    ASSERT_EQ(sent, 200) << QJsonDocument(sentBody).toJson().toStdString();
    EXPECT_TRUE(sentBody["data"]["accepted"].toBool());
    const auto [listed, listBody] = call("a", "GET", "/api/v2/sessions");
    ASSERT_EQ(listed, 200);
    EXPECT_EQ(listBody["data"]["sessions"][0]["takeoverByDeviceId"].toString(), deviceOf("a"));

    // Phone B may not write into it.
    const auto [refused, refusedBody] = call("b", "POST", sessionPath("/messages"), {{"content", "Me too"}});
    EXPECT_EQ(refused, 409);
    EXPECT_EQ(refusedBody["error"]["code"].toString(), "CONFLICT");

    // Codex asks; phone B answers, once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return approvalPending("ap1"); }, 20000));
    const auto [answered, answeredBody] = call("b", "POST", sessionPath("/approvals/ap1/respond"), {{"decision", "accept"}});
    EXPECT_EQ(answered, 200) << QJsonDocument(answeredBody).toJson().toStdString();
    EXPECT_EQ(answeredBody["data"]["decision"].toString(), "accept");
    const auto [again, againBody] = call("b", "POST", sessionPath("/approvals/ap1/respond"), {{"decision", "accept"}});
    EXPECT_EQ(again, 409);
    EXPECT_EQ(againBody["error"]["message"].toString(), "Approval request is no longer active.");

    // The messages so far: the user's, the assistant's reply under way and the approval.
    const auto [paged, pageBody] = call("b", "GET", sessionPath("/messages"));
    ASSERT_EQ(paged, 200);
    QStringList roles;
    for (const QJsonValue& message : pageBody["data"]["messages"].toArray())
        roles << message["role"].toString() + ":" + message["content"].toString();
    EXPECT_EQ(roles.mid(0, 2), (QStringList{"user:Build it", "assistant:Working"}));

    // Phone B stops the running turn, although A holds the session.
    const auto [stopped, stoppedBody] = call("b", "POST", sessionPath("/stop"));
    EXPECT_EQ(stopped, 200);
    EXPECT_TRUE(stoppedBody["data"]["stopped"].toBool());
    EXPECT_TRUE(testsupport::waitUntil([&] { return fake.receivedMethods().contains("turn/interrupt"); }, 20000));
}

// A session's page of messages is read on a store connection of its own, off the main thread:
// held where that read begins, health is still answered and the phone still waits; let go, the
// phone gets the page, its long message whole.
TEST_F(SessionTurnOverSockets, APageOfMessagesIsReadOffTheMainThread)
{
    const QDateTime at = QDateTime::currentDateTimeUtc();
    const QString text = QString::fromUtf8("caf\xc3\xa9 / \"quoted\"\n").repeated(64 * 1024);
    agent.services.workspaceService->sessionStore().append(AgentSessionMessage{
        "m1", AgentWorkspaceService::sessionKey(session.id), 1, "assistant", "message", text, "completed", at, at, {}, {}});

    struct Gate {
        QSemaphore entered;
        QSemaphore released;
    };
    const auto gate = std::make_shared<Gate>();
    agent.services.realtimeHub->setReplayReadingHook([gate] {
        gate->entered.release();
        gate->released.acquire();
    });
    const auto releaseAtEnd = qScopeGuard([gate] { gate->released.release(1 << 20); });

    const std::unique_ptr<QProcess> page =
        startPhoneClient("request", {}, QStringList{"--state", stateFile("a"), "GET", sessionPath("/messages")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate->entered.available() == 1; }, 30000));
    EXPECT_EQ(curlExchange(server->boundPort(), "GET", "/api/v2/agent/health").status, 200);
    EXPECT_EQ(page->state(), QProcess::Running) << "the phone waits for its page";
    gate->released.release(1 << 20);

    const QJsonObject reply = parseJSON(finishPhoneClient(*page, "request")).toObject();
    ASSERT_EQ(reply["status"].toInt(), 200) << reply["body"].toString().left(300).toStdString();
    const QJsonArray messages = parseJSON(reply["body"].toString().toUtf8())["data"]["messages"].toArray();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0]["content"].toString() == text);
}

// Phones that open the session's WebSocket one after another once a 2 MB reply has ended, every
// other one sealed, and read as fast as the system hands them bytes: each is replayed the
// session's history and its newest 200 events in one hand-over to its stream thread, with
// nothing sent after them, and each gets the whole reply and, last, the turn's end.
TEST_F(SessionTurnOverSockets, LateWebSocketsAfterA2MBReplyEachEndWithTheTurnsEnd)
{
    // 32 KiB of text JSON escapes in several ways, 64 times, as the stand-in model streams its
    // long answer.
    const QString piece = QString::fromUtf8("Le \"caf\xc3\xa9\" \\ \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x99\x82 text, ").repeated(1024);
    constexpr int kPieces = 64;
    const QString text = piece.repeated(kPieces);
    ASSERT_GT(text.toUtf8().size(), 2 * 1000 * 1000);
    const QJsonObject delta{{"method", "item/agentMessage/delta"},
                            {"params", QJsonObject{{"delta", piece}, {"itemId", "msg_1"}, {"turnId", "turn_1"}}}};
    fake.setScript(QJsonArray{
        awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
        awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
        awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}}),
        QJsonObject{{"stream", QJsonObject{{"message", delta}, {"count", kPieces}, {"perSecond", 1000}}}},
        send({{"method", "item/completed"},
              {"params", QJsonObject{{"item", QJsonObject{{"type", "agentMessage"}, {"id", "msg_1"}, {"text", text}}},
                                     {"threadId", "thr_1"},
                                     {"turnId", "turn_1"}}}}),
        send({{"method", "turn/completed"},
              {"params", QJsonObject{{"threadId", "thr_1"},
                                     {"turn", QJsonObject{{"id", "turn_1"}, {"status", "completed"}}}}}})});
    const auto [sent, sentBody] = call("a", "POST", sessionPath("/messages"), {{"content", "Write at length"}});
    ASSERT_EQ(sent, 200) << QJsonDocument(sentBody).toJson().toStdString();
    // The turn has ended: its end is logged, and every stream opened from now on is replayed it.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return agent.services.workspaceService->session(session.id)->state == CodexSessionState::Restorable; },
        120000));

    QFile saved(stateFile("a"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QJsonObject phone = QJsonDocument::fromJson(saved.readAll()).object();
    for (int open = 0; open < 8; ++open) {
        const bool sealed = open % 2 == 0;
        SCOPED_TRACE(testing::Message() << "open " << open << (sealed ? ", sealed" : ", plain"));
        QJsonObject request{{"port", int(server->boundPort())},
                            {"stream", "websocket"},
                            {"path", sessionPath("/events")},
                            {"accessToken", phone["accessToken"].toString()},
                            {"deviceId", phone["deviceId"].toString()},
                            {"bytesPerSecond", 64 * 1000 * 1000},
                            {"until", "turn_completed"}};
        if (sealed)
            request.insert("key", phone["key"].toString());
        const std::unique_ptr<QProcess> follower =
            startPhoneClient("follow", QJsonDocument(request).toJson(QJsonDocument::Compact));
        ASSERT_TRUE(testsupport::waitUntil([&] { return follower->canReadLine(); }, 60000));
        ASSERT_EQ(follower->readLine(), "following\n");
        const QJsonObject followed = parseJSON(finishPhoneClient(*follower, "follow")).toObject();
        EXPECT_TRUE(followed["ended"].isNull()) << followed["ended"].toString().toStdString();
        EXPECT_EQ(followed["lastEvent"]["kind"].toString(), "turn_completed");
        EXPECT_TRUE(followed["lastEvent"]["ok"].toBool());
        EXPECT_EQ(followed["lastMessage"]["status"].toString(), "completed");
        EXPECT_TRUE(followed["lastMessage"]["content"].toString() == text)
            << followed["lastMessage"]["content"].toString().size() << " of " << text.size() << " characters";
    }
}

} // namespace
