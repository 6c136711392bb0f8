#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONObjectReader.h"
#include "platform/crypto/CryptoError.h"
#include "transport/http/AgentHTTPServer.h"

#include "core/json/JSONWriter.h"

#include "support/APITestAgent.h"
#include "support/PhoneClient.h"
#include "support/RunningServer.h"
#include "support/TestRoutes.h"
#include "support/LoopbackCurl.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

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

// A reply of megabytes is sealed on a thread of its own: with that thread held inside the
// sealing, health is answered and the phone still waits; released, the phone opens the reply
// whole (its ciphertext written piece by piece, read by an independent implementation).
TEST_F(SocketFixture, HealthIsAnsweredWhileALongReplyIsSealed)
{
    // Escapes, non-ASCII letters and "/" throughout, 8 MiB in all.
    const QByteArray piece = "a/b\"c\\ \xC3\xA9\xE2\x82\xAC\n";
    const QByteArray text = piece.repeated(8 * 1024 * 1024 / piece.size());
    addTestRoute(agent.application->routes(), QStringLiteral("GET"), QStringLiteral("/api/v2/long"),
                 [text](AgentHTTPRequest, QString requestID) -> QCoro::Task<AgentHTTPResponse> {
                     co_return writtenDataReply(
                         text.size() + 16,
                         [&text](QByteArray& out) {
                             out.append(R"({"text":)");
                             appendJSONUTF8String(text, out);
                             out.append('}');
                         },
                         requestID);
                 });
    QSemaphore entered;
    QSemaphore released;
    std::atomic<QThread*> sealedOn{nullptr};
    agent.application->setEnvelopeSealer(
        [&](const QByteArray& payload, const EnvelopeMetadata& metadata, const QByteArray& key) {
            sealedOn = QThread::currentThread();
            entered.release();
            // Bounded, so that sealing on the main thread fails the test rather than hangs it.
            released.tryAcquire(1, 60000);
            return sealedEnvelopeText(payload, metadata, key);
        });
    const auto releaseAtEnd = qScopeGuard([&] { released.release(); });

    const std::unique_ptr<QProcess> phoneRequest = startPhoneClient(
        "request", QJsonDocument(QJsonObject{{"port", server->boundPort()},
                                             {"method", "GET"},
                                             {"path", "/api/v2/long"},
                                             {"deviceId", phone.id},
                                             {"accessToken", phone.accessToken},
                                             {"key", QString::fromLatin1(phone.key.toHex())},
                                             {"sequence", 1},
                                             {"requestId", "r-long"},
                                             {"body", ""}})
                       .toJson());
    ASSERT_TRUE(waitUntil([&] { return entered.available() == 1; }, 60000));
    EXPECT_EQ(curlExchange(server->boundPort(), "GET", "/api/v2/agent/health").status, 200);
    EXPECT_EQ(phoneRequest->state(), QProcess::Running) << "the phone waits for its reply's seal";
    released.release();

    const QJsonObject reply = parseJSON(finishPhoneClient(*phoneRequest, "request")).toObject();
    EXPECT_EQ(reply["status"].toInt(), 200);
    EXPECT_TRUE(reply["sealed"].toBool());
    const QJsonObject body = parseJSON(reply["body"].toString().toUtf8()).toObject();
    EXPECT_EQ(body["requestId"].toString(), "r-long");
    EXPECT_TRUE(body["data"]["text"].toString().toUtf8() == text);
    EXPECT_NE(sealedOn.load(), QThread::currentThread());
}

TEST_F(SocketFixture, ASealingFailureGivesThePlain500)
{
    agent.application->setEnvelopeSealer([](const QByteArray&, const EnvelopeMetadata&, const QByteArray&) -> QByteArray {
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
