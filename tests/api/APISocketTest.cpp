#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONObjectReader.h"
#include "platform/crypto/CryptoError.h"
#include "transport/http/AgentHTTPServer.h"

#include "support/APITestAgent.h"
#include "support/PhoneClient.h"
#include "support/RunningServer.h"
#include "support/TestRoutes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// The API application behind the real HTTP server on a loopback port, talked to by the phone
// client written with Python's cryptography package.
struct SocketFixture : ::testing::Test {
    APITestAgent agent;
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    std::unique_ptr<AgentHTTPServer> server;

    void SetUp() override
    {
        addTestRoute(agent.application->routes(), QStringLiteral("POST"), QStringLiteral("/api/v2/echo"),
                      [](AgentHTTPRequest request, QString requestID) -> QCoro::Task<AgentHTTPResponse> {
                          QJsonObject query;
                          for (auto item = request.query.constBegin(); item != request.query.constEnd(); ++item)
                              query.insert(item.key(), item.value());
                          co_return dataReply(QJsonObject{{"body", QString::fromUtf8(request.body)},
                                                          {"query", query}}, requestID);
                      });
        server = std::make_unique<AgentHTTPServer>(0, agent.application);
        ASSERT_TRUE(startAndWaitUntilRunning(*server));
    }

    void TearDown() override { server->stop(); }

    QJsonObject send(quint64 sequence, const QString& requestID)
    {
        const QByteArray output = runPhoneClient(
            "request", QJsonObject{{"port", server->boundPort()},
                                   {"method", "POST"},
                                   {"path", "/api/v2/echo"},
                                   {"query", QJsonObject{{"b", "2"}, {"a", "x y&z"}}},
                                   {"deviceId", phone.id},
                                   {"accessToken", phone.accessToken},
                                   {"key", QString::fromLatin1(phone.key.toHex())},
                                   {"sequence", qint64(sequence)},
                                   {"requestId", requestID},
                                   {"body", "{\"text\":\"hello\"}"}});
        return parseJSON(output).toObject();
    }
};

TEST_F(SocketFixture, APhoneSealsARequestAndOpensTheSealedReply)
{
    const QJsonObject reply = send(7, "r-1");
    EXPECT_EQ(reply["status"].toInt(), 200);
    EXPECT_TRUE(reply["sealed"].toBool());
    EXPECT_EQ(reply["headers"]["content-type"].toString(), "application/vnd.ostrel.encrypted+json; charset=utf-8");
    const QJsonObject body = parseJSON(reply["body"].toString().toUtf8()).toObject();
    EXPECT_EQ(body["requestId"].toString(), "r-1");
    EXPECT_EQ(body["data"]["body"].toString(), "{\"text\":\"hello\"}");
    EXPECT_EQ(body["data"]["query"].toObject(), (QJsonObject{{"a", "x y&z"}, {"b", "2"}}));

    // The same sequence again is a replay, refused in plain JSON with that request's id.
    const QJsonObject replay = send(7, "r-1");
    EXPECT_EQ(replay["status"].toInt(), 409);
    EXPECT_FALSE(replay["sealed"].toBool());
    EXPECT_EQ(replay["body"].toString(),
              R"({"data":null,"error":{"code":"ENVELOPE_REPLAYED","message":"Encrypted request has already been processed."},"ok":false,"requestId":"r-1"})");
}

TEST_F(SocketFixture, ASealingFailureGivesThePlain500)
{
    agent.application->setEnvelopeSealer([](const QByteArray&, const EnvelopeMetadata&, const QByteArray&) -> EncryptedEnvelopePayload {
        throw CryptoError(CryptoError::Kind::underlyingFailure);
    });
    const QJsonObject reply = send(1, "r-2");
    EXPECT_EQ(reply["status"].toInt(), 500);
    EXPECT_FALSE(reply["sealed"].toBool());
    EXPECT_EQ(reply["headers"]["content-type"].toString(), "application/json; charset=utf-8");
    EXPECT_EQ(reply["body"].toString(),
              R"({"data":null,"error":{"code":"ENVELOPE_INVALID","message":"Encrypted response could not be produced."},"ok":false,"requestId":"r-2"})");
}

} // namespace
