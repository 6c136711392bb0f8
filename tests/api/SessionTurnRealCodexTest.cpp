// The session routes against the real Codex CLI that scripts/setup installs, with only the model
// stood in for (tests/support/fake_model_server.py).

#include "core/json/JSONObjectReader.h"

#include "support/APITestAgent.h"
#include "support/AwaitTask.h"
#include "support/RealCodexSessionFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

namespace {

// A Codex start, a model request and a tool run each take well under a second here; the bound
// only keeps a broken peer from hanging the run.
constexpr int turnDeadlineMs = 60000;

class SessionTurnRealCodex : public testsupport::RealCodexSessionFixture {
protected:
    AgentHTTPResponse post(const QString& rest, const QJsonObject& body)
    {
        AgentHTTPRequest request;
        request.method = "POST";
        request.path = "/api/v2/sessions/" + session.id.toString(QUuid::WithoutBraces) + rest;
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        request.remoteAddress = "127.0.0.1:50000";
        request.headers.insert("authorization", "Bearer " + device.accessToken);
        return testsupport::await(agent.application->route(request));
    }
    std::optional<AgentSessionMessage> approval() const
    {
        for (const AgentSessionMessage& message : messages())
            if (message.approval)
                return message;
        return std::nullopt;
    }
    // The assistant's reply has ended, one way or the other.
    bool replyEnded() const
    {
        for (const AgentSessionMessage& message : messages())
            if (message.role == "assistant" && message.kind != "approval" && message.status != "streaming")
                return true;
        return false;
    }
    QString road() const
    {
        QStringList lines;
        for (const AgentSessionMessage& message : messages())
            lines << message.role + " " + message.kind + " " + message.status + " " + message.content;
        return lines.join('\n');
    }

    APITestAgent::Device device = agent.seedDevice("dev_phone");
};

TEST_F(SessionTurnRealCodex, AMessageRunsATurnAndAnApprovalAnsweredThroughTheRouteLetsTheCommandRun)
{
    const AgentHTTPResponse sent = post("/messages", {{"content", "Write the file. script:command"}});
    ASSERT_EQ(sent.statusCode, 200) << sent.body.toStdString();
    EXPECT_TRUE(parseJSON(sent.body)["data"]["deliveredToProvider"].toBool()) << sent.body.toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return approval() || replyEnded(); }, turnDeadlineMs)) << road().toStdString();
    const std::optional<AgentSessionMessage> asked = approval();
    ASSERT_TRUE(asked) << road().toStdString();

    // A word Codex does not know is the phone's mistake: the command still waits.
    const QString ranFile = QDir(peer.projectPath()).filePath("stand-in-command-ran.txt");
    const QString respond = "/approvals/" + asked->approval->approvalID + "/respond";
    EXPECT_EQ(post(respond, {{"decision", "Maybe"}}).statusCode, 400);
    EXPECT_FALSE(QFileInfo::exists(ranFile));

    const AgentHTTPResponse answered = post(respond, {{"decision", "yes"}});
    ASSERT_EQ(answered.statusCode, 200) << answered.body.toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return replyEnded(); }, turnDeadlineMs)) << road().toStdString();
    EXPECT_TRUE(QFileInfo::exists(ranFile)) << road().toStdString();
    // The model got the command's output and its final answer became the reply.
    ASSERT_EQ(peer.modelRequests().size(), 2);
    bool completed = false;
    for (const AgentSessionMessage& message : messages())
        completed = completed || (message.role == "assistant" && message.status == "completed" && !message.content.isEmpty()
                                  && !message.approval);
    EXPECT_TRUE(completed) << road().toStdString();
    EXPECT_EQ(post(respond, {{"decision", "yes"}}).statusCode, 409);
}

} // namespace
