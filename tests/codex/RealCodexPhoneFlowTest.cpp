// A phone's whole road through a session driven by the real Codex CLI that scripts/setup
// installs, with only the model stood in for (tests/support/fake_model_server.py): the phone
// client pairs over loopback, follows the session's WebSocket and sends sealed requests to the
// real HTTP server.

#include "core/json/JSONObjectReader.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"

#include "support/APITestAgent.h"
#include "support/PhoneClient.h"
#include "support/RealCodexSessionFixture.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace real_codex_phone_flow_test {

// A Codex start, a model request and a tool run each take well under a second here; the bound
// only keeps a broken peer from hanging the run.
constexpr int phoneFlowDeadlineMs = 60000;

class RealCodexPhoneFlow : public testsupport::RealCodexSessionFixture {
protected:
    RealCodexPhoneFlow() : RealCodexSessionFixture(true) {}

    void SetUp() override
    {
        RealCodexSessionFixture::SetUp();
        if (HasFatalFailure())
            return;
        server = std::make_unique<AgentHTTPServer>(0, agent.application);
        server->setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(agent.application));
        ASSERT_TRUE(startAndWaitUntilRunning(*server));
        const QByteArray paired = runPhoneClient("pair", QStringList{"--base", base(), "--state", stateFile()});
        ASSERT_FALSE(paired.isEmpty());
        phone = parseJSON(paired).toObject();
    }
    void TearDown() override
    {
        if (server)
            server->stop();
        RealCodexSessionFixture::TearDown();
    }

    QString base() const { return "http://127.0.0.1:" + QString::number(server->boundPort()); }
    QString stateFile() const { return folder.filePath("phone.json"); }
    QString sessionPath(const QString& rest) const
    {
        return "/api/v2/sessions/" + session.id.toString(QUuid::WithoutBraces) + rest;
    }
    // A sealed request from the phone: the reply's status and its opened JSON body.
    std::pair<int, QJsonObject> call(const QString& method, const QString& path, const QJsonObject& body = {})
    {
        QStringList arguments{"--state", stateFile(), method, path};
        if (!body.isEmpty())
            arguments << "--body" << QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
        const QJsonObject reply = parseJSON(runPhoneClient("request", arguments)).toObject();
        return {reply["status"].toInt(), parseJSON(reply["body"].toString().toUtf8()).toObject()};
    }
    // The replies (assistant messages that are not approvals) that have ended.
    qsizetype endedReplies() const
    {
        qsizetype ended = 0;
        for (const AgentSessionMessage& message : messages())
            ended += message.role == "assistant" && message.kind == "message" && message.status == "completed";
        return ended;
    }
    std::optional<AgentSessionMessage> pendingApproval() const
    {
        for (const AgentSessionMessage& message : messages())
            if (message.approval && message.status == "pending")
                return message;
        return std::nullopt;
    }
    QString road() const
    {
        QStringList lines;
        for (const AgentSessionMessage& message : messages())
            lines << QString::number(message.sequence) + " " + message.role + " " + message.kind + " " + message.status
                    + " " + message.content;
        return lines.join('\n');
    }
    CodexSessionState state() const { return agent.services.workspaceService->session(session.id)->state; }

    QTemporaryDir folder;
    std::unique_ptr<AgentHTTPServer> server;
    QJsonObject phone;
};

TEST_F(RealCodexPhoneFlow, SendFollowApproveChangeAFileAndStopASlowTurn)
{
    // The phone follows the session from before its first message.
    const QJsonObject follow{{"port", int(server->boundPort())},
                             {"path", sessionPath("/events")},
                             {"headers", QJsonObject{{"Authorization", "Bearer " + phone["accessToken"].toString()}}},
                             {"deviceId", phone["deviceId"].toString()},
                             {"key", phone["key"].toString()}};
    const std::unique_ptr<QProcess> follower =
        startPhoneClient("websocket", QJsonDocument(follow).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(testsupport::waitUntil([&] { return agent.services.realtimeHub->sessionSubscriptionCount() == 1; },
                                       phoneFlowDeadlineMs));

    // A command that Codex runs once the phone approves it.
    const auto [sent, sentBody] = call("POST", sessionPath("/messages"), {{"content", "Write the file. script:command"}});
    ASSERT_EQ(sent, 200) << QJsonDocument(sentBody).toJson().toStdString();
    EXPECT_TRUE(sentBody["data"]["deliveredToProvider"].toBool());
    ASSERT_TRUE(testsupport::waitUntil([&] { return pendingApproval() || endedReplies() > 0; }, phoneFlowDeadlineMs))
        << road().toStdString();
    const std::optional<AgentSessionMessage> asked = pendingApproval();
    ASSERT_TRUE(asked) << road().toStdString();
    const QString respond = sessionPath("/approvals/" + asked->approval->approvalID + "/respond");
    const auto [answered, answeredBody] = call("POST", respond, {{"decision", "yes"}});
    ASSERT_EQ(answered, 200) << QJsonDocument(answeredBody).toJson().toStdString();
    // The turn's end leaves the session restorable.
    ASSERT_TRUE(testsupport::waitUntil([&] { return state() == CodexSessionState::Restorable; }, phoneFlowDeadlineMs))
        << road().toStdString();
    EXPECT_EQ(endedReplies(), 1);
    EXPECT_TRUE(QFileInfo::exists(QDir(peer.projectPath()).filePath("stand-in-command-ran.txt")));
    // The approval's turn is over: a late answer is the conflict, never Codex's error.
    EXPECT_EQ(call("POST", respond, {{"decision", "yes"}}).first, 409);

    // A file change: it belongs to this turn's reply.
    ASSERT_EQ(call("POST", sessionPath("/messages"), {{"content", "Add a file. script:patch"}}).first, 200);
    ASSERT_TRUE(testsupport::waitUntil([&] { return state() == CodexSessionState::Restorable; }, phoneFlowDeadlineMs))
        << road().toStdString();
    EXPECT_EQ(endedReplies(), 2);
    EXPECT_TRUE(QFileInfo::exists(QDir(peer.projectPath()).filePath("stand-in-patched.txt")));

    // A slow turn: a second message while it runs is refused, then the phone stops it.
    ASSERT_EQ(call("POST", sessionPath("/messages"), {{"content", "Take your time. script:hold"}}).first, 200);
    // Codex has started the turn (and knows its id) once the model is asked.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const QList<QJsonObject> requests = peer.modelRequests();
            return std::any_of(requests.cbegin(), requests.cend(),
                               [](const QJsonObject& request) { return request["script"] == "hold"; });
        },
        phoneFlowDeadlineMs));
    const auto [refused, refusedBody] = call("POST", sessionPath("/messages"), {{"content", "And this too"}});
    ASSERT_EQ(refused, 200);
    EXPECT_FALSE(refusedBody["data"]["accepted"].toBool());
    const auto [stopped, stoppedBody] = call("POST", sessionPath("/stop"));
    ASSERT_EQ(stopped, 200);
    EXPECT_TRUE(stoppedBody["data"]["stopped"].toBool()) << QJsonDocument(stoppedBody).toJson().toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return endedReplies() == 4; }, phoneFlowDeadlineMs)) << road().toStdString();
    EXPECT_EQ(state(), CodexSessionState::Restorable);

    // The session as the phone reads it: every message in order, the change on its own turn's
    // reply.
    const auto [paged, pageBody] = call("GET", sessionPath("/messages"));
    ASSERT_EQ(paged, 200);
    QStringList page;
    QStringList changed;
    for (const QJsonValue& message : pageBody["data"]["messages"].toArray()) {
        page << message["role"].toString() + " " + message["kind"].toString() + " " + message["status"].toString();
        for (const QJsonValue& file : message["changes"]["files"].toArray())
            changed << QString::number(message["sequence"].toInteger()) + " "
                    + QFileInfo(file["path"].toString()).fileName() + " " + file["status"].toString();
    }
    EXPECT_EQ(page, (QStringList{"user message completed", "assistant message completed", "assistant approval resolved",
                                 "user message completed", "assistant message completed", "user message completed",
                                 "assistant message completed", "user message completed",
                                 "assistant message completed"}))
        << road().toStdString();
    EXPECT_EQ(changed, QStringList{"5 stand-in-patched.txt add"}) << road().toStdString();

    // What the phone followed: one end per turn that ran, none for the refused message, and the
    // stopped turn's end says so.
    agent.services.realtimeHub->revokeDevice(phone["deviceId"].toString());
    const QJsonObject followed = parseJSON(finishPhoneClient(*follower, "websocket")).toObject();
    QStringList ends;
    bool approvalFollowed = false;
    for (const QJsonValue& frame : followed["messages"].toArray()) {
        const QJsonObject data = frame["data"].toObject();
        if (data["type"] == "session.status" && data["event"]["kind"] == "turn_completed")
            ends << (data["event"]["ok"].toBool() ? "ok" : "failed " + data["event"]["message"].toString());
        approvalFollowed = approvalFollowed
            || (data["type"] == "session.message" && data["message"]["kind"] == "approval"
                && data["message"]["status"] == "resolved");
    }
    EXPECT_EQ(ends, (QStringList{"ok", "ok", "failed Turn interrupted."}));
    EXPECT_TRUE(approvalFollowed);
}

// Phones on slow links (1 MB/s), sealed and plain, on the session's WebSocket and on the event
// stream, follow a 2 MB reply of text that JSON escapes in many ways: Codex ends it with two
// completions of the whole text (as an item and as a raw response item) besides the reply's
// completed state, and every phone still gets the exact text, completed, and the turn's end.
TEST_F(RealCodexPhoneFlow, PhonesAt1MBPerSecondGetTheExactEndOfA2MBReply)
{
    struct Follower {
        const char* name;
        const char* stream;
        bool sealed;
        std::unique_ptr<QProcess> process;
    };
    Follower followers[] = {{"sealed WebSocket", "websocket", true, nullptr},
                            {"WebSocket", "websocket", false, nullptr},
                            {"sealed event stream", "sse", true, nullptr},
                            {"event stream", "sse", false, nullptr}};
    for (Follower& follower : followers) {
        QJsonObject request{{"port", int(server->boundPort())},
                            {"stream", follower.stream},
                            {"path", sessionPath("/events")},
                            {"accessToken", phone["accessToken"].toString()},
                            {"deviceId", phone["deviceId"].toString()},
                            {"bytesPerSecond", 1000 * 1000},
                            {"until", "turn_completed"}};
        if (follower.sealed)
            request.insert("key", phone["key"].toString());
        follower.process = startPhoneClient("follow", QJsonDocument(request).toJson(QJsonDocument::Compact));
    }
    // Every phone follows before the message is sent.
    for (Follower& follower : followers) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return follower.process->canReadLine(); }, phoneFlowDeadlineMs))
            << follower.name;
        ASSERT_EQ(follower.process->readLine(), "following\n") << follower.name;
    }

    const auto [sent, sentBody] = call("POST", sessionPath("/messages"), {{"content", "Write at length. script:long"}});
    ASSERT_EQ(sent, 200) << QJsonDocument(sentBody).toJson().toStdString();
    // Codex streams 2 MB through the sanitizer build while four phones read: on a busy two-core
    // machine that alone can take longer than a short turn's deadline.
    ASSERT_TRUE(testsupport::waitUntil([&] { return state() == CodexSessionState::Restorable; }, 4 * phoneFlowDeadlineMs));
    QString answer;
    for (const QJsonObject& request : peer.modelRequests()) {
        if (request["script"] == "long")
            answer = request["answer"]["items"][0]["message"].toString();
    }
    ASSERT_GT(answer.toUtf8().size(), 2 * 1000 * 1000);
    ASSERT_EQ(endedReplies(), 1);
    EXPECT_TRUE(messages().last().content == answer) << "the stored reply is not the model's answer";

    for (Follower& follower : followers) {
        const QJsonObject followed = parseJSON(finishPhoneClient(*follower.process, "follow")).toObject();
        EXPECT_TRUE(followed["ended"].isNull()) << follower.name << ": " << followed["ended"].toString().toStdString();
        EXPECT_EQ(followed["lastEvent"]["kind"].toString(), "turn_completed") << follower.name;
        EXPECT_TRUE(followed["lastEvent"]["ok"].toBool()) << follower.name;
        EXPECT_EQ(followed["lastMessage"]["status"].toString(), "completed") << follower.name;
        const QString content = followed["lastMessage"]["content"].toString();
        EXPECT_TRUE(content == answer) << follower.name << ": " << content.size() << " of " << answer.size()
                                       << " characters";
    }
}

} // namespace real_codex_phone_flow_test
