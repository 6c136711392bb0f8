// The server's budget for request bodies being read, and the envelope's numbers of requests that
// wait, over a real socket: a body no route takes is refused from its head before it is read,
// whoever sends it; clients without a credential hold no more than their share of the budget, so
// paired phones still get their routes' own answers, plain and sealed; a phone sending more long
// bodies than the budget or its queue holds is told to come back (503 with "Retry-After"), never
// that its request is too large, and never reset; sealed bodies whose opening waits while the
// phone makes hundreds of other requests still run; and two copies of one number, raced, run once.

#include "api/front/AgentPoolWorkQueue.h"
#include "api/replies/AgentJSONReply.h"
#include "transport/http/AgentHTTPConnectionLimits.h"
#include "transport/http/AgentHTTPServer.h"

#include "support/APITestAgent.h"
#include "support/HeldDeviceWork.h"
#include "support/RawHTTPClient.h"
#include "support/RunningServer.h"
#include "support/SealedRequests.h"
#include "support/TestRoutes.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace body_budget_test {

using testsupport::waitUntil;

using Clients = RawHTTPClients;

struct BodyBudget : ::testing::Test {
    APITestAgent agent;
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    APITestAgent::Device other = agent.seedDevice(QStringLiteral("dev_other"));
    const QString echo = QStringLiteral("/api/v2/test/long-body");
    // The bearer token of every request the echo route ran, in order.
    QStringList ran;
    std::unique_ptr<AgentHTTPServer> server;

    void SetUp() override
    {
        addTextLengthRoute(agent.application->routes(), echo, [this](const AgentHTTPRequest& request) {
            ran.append(request.header("authorization").value_or(QString()));
        });
        server = std::make_unique<AgentHTTPServer>(0, agent.application);
        ASSERT_TRUE(startAndWaitUntilRunning(*server));
    }

    quint16 port() const { return server->boundPort(); }
    AgentPoolWorkQueue& queue() { return agent.application->poolWork(); }

    RawHTTPClient& connect(Clients& clients) { return connectRawClient(clients, port()); }
    static bool sendAll(Clients& clients) { return sendAllSideBySide(clients); }
    static int answered(const Clients& clients) { return answeredClients(clients); }
    static QString errorCode(const WireReply& reply)
    {
        return QJsonDocument::fromJson(reply.body)["error"]["code"].toString();
    }
    // What one whole exchange on a connection of its own gets.
    WireReply exchange(const QByteArray& request)
    {
        RawHTTPClient client(port());
        EXPECT_TRUE(client.send(request));
        EXPECT_TRUE(waitUntil([&] { return client.readArrived(); }, 120000));
        return WireReply::of(client.received());
    }
};

// A 503 that says when to come back.
void expectToldToComeBack(const WireReply& reply)
{
    EXPECT_EQ(reply.status, 503);
    EXPECT_TRUE(reply.headLines.contains("Retry-After: 1")) << reply.headLines.join('|').toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(reply.body)["error"]["code"].toString(), "SERVICE_UNAVAILABLE");
}

TEST_F(BodyBudget, AStrangerHoldsNoMoreThanItsShareAndPairedPhonesGetTheirRoutesOwnAnswers)
{
    // Bodies of 13.5 MB from a client without a credential to routes that take none this long,
    // or to no route: each is answered from its head, while all it has sent is its first 64 KiB.
    const QByteArray declared = "Content-Length: 13500000\r\n\r\n";
    const QByteArray firstPart(64 * 1024, 'x');
    struct Case {
        const char* name;
        QByteArray head;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"a pairing request", "POST /api/v2/pairing/requests HTTP/1.1\r\n", 413, "PAYLOAD_TOO_LARGE"},
        {"health", "GET /api/v2/agent/health HTTP/1.1\r\n", 413, "PAYLOAD_TOO_LARGE"},
        {"a path no route serves", "POST /api/v2/pairing/request HTTP/1.1\r\n", 404, "NOT_FOUND"},
        {"a route whose bodies may be long, without a credential",
         "POST /api/v2/projects/6a1f0c3e-2b4d-4e8f-9c7a-5d3b1e0f2a4c/tasks HTTP/1.1\r\n", 401, "UNAUTHORIZED"},
        {"an envelope whose credential does not hold",
         "POST " + echo.toUtf8()
             + " HTTP/1.1\r\nAuthorization: Bearer not-a-token\r\nX-Ostrel-Envelope: 1\r\n"
               "X-Ostrel-Envelope-Sequence: 1\r\nX-Request-Id: req-stranger\r\n",
         401, "ENVELOPE_INVALID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHTTPClient stranger(port());
        ASSERT_TRUE(stranger.send(c.head + "Host: 127.0.0.1\r\n" + declared + firstPart));
        ASSERT_TRUE(waitUntil([&] { return stranger.readArrived(); }));
        const WireReply reply = WireReply::of(stranger.received());
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(errorCode(reply), c.code) << reply.body.toStdString();
        EXPECT_FALSE(stranger.wasReset());
    }
    ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == 0; }));

    // Strangers fill their share with pairing requests they never finish, each 64 KiB in all: the
    // share takes so many of them, the others are told to come back, and none is said to be too
    // large.
    const qsizetype requestBytes = 64 * 1024;
    const QByteArray pairingHead = "POST /api/v2/pairing/requests HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ";
    const qsizetype bodyBytes = requestBytes - pairingHead.size() - 9;
    const QByteArray pairing = pairingHead + QByteArray::number(bodyBytes) + "\r\n\r\n";
    ASSERT_EQ(pairing.size() + bodyBytes, requestBytes);
    const qsizetype share = AgentHTTPConnectionLimits().unvouchedRequestBytes;
    const int held = int(share / requestBytes);
    const int past = 8;
    Clients strangers;
    for (int index = 0; index < held + past; ++index)
        connect(strangers).queue(pairing + "{");
    ASSERT_TRUE(sendAll(strangers));
    ASSERT_TRUE(waitUntil([&] { return answered(strangers) == past && server->bufferedRequestBytes() == share; }))
        << answered(strangers) << " answered, " << server->bufferedRequestBytes() << " bytes held";
    for (const auto& stranger : strangers) {
        if (stranger->received().isEmpty())
            continue;
        expectToldToComeBack(WireReply::of(stranger->received()));
        EXPECT_FALSE(stranger->wasReset());
    }

    // Meanwhile a paired phone's 5 MB plain body and another's 3 MB sealed one get their route's
    // own answers.
    const WireReply plain = exchange(bodyRequest(phone, echo, 5'000'000));
    ASSERT_EQ(plain.status, 200) << plain.body.left(300).toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(plain.body)["data"]["textLength"].toInt(), 5'000'000);
    const WireReply sealed = exchange(bodyRequest(other, echo, 3'000'000, 1));
    ASSERT_EQ(sealed.status, 200) << sealed.body.left(300).toStdString();
    EXPECT_EQ(openedReply(sealed, other, echo, 1).value("data")["textLength"].toInt(), 3'000'000);
    EXPECT_EQ(answered(strangers), past);
}

// One phone sends 17 sealed bodies of 7 MB at once while the work of its queue is held: more than
// the budget reads at once and more than its queue takes. Each is answered either by its route,
// once the work goes on, or with 503 and "Retry-After" (the budget's or the queue's), never 413,
// never a reset.
TEST_F(BodyBudget, APhonesManyLongBodiesAreToldToComeBackNeverThatTheyAreTooLarge)
{
    const int bodies = 17;
    const qsizetype bytes = 4 * 1024 * 1024;
    std::vector<QByteArray> requests;
    for (int index = 0; index < bodies; ++index)
        requests.push_back(bodyRequest(phone, echo, bytes, quint64(index + 1)));
    ASSERT_GT(bodies * requests.front().size(), AgentHTTPConnectionLimits().bufferedRequestBytes);

    auto held = std::make_unique<HeldDeviceWork>(queue(), QStringList{QStringLiteral("dev_phone")}, true);
    Clients clients;
    for (const QByteArray& request : requests)
        connect(clients).queue(request);
    ASSERT_TRUE(sendAll(clients));
    // Every body is either answered or waits in the phone's queue.
    ASSERT_TRUE(waitUntil([&] { return answered(clients) + int(queue().pendingCount()) == bodies; }, 120000))
        << answered(clients) << " answered, " << queue().pendingCount() << " waiting";
    EXPECT_GE(answered(clients), 1);
    EXPECT_LE(queue().pendingCount(), std::size_t(AgentPoolWorkQueue::kPendingPerRequester));

    held->letAllGo();
    ASSERT_TRUE(waitUntil([&] { return answered(clients) == bodies; }, 120000));
    int ranCount = 0;
    for (int index = 0; index < bodies; ++index) {
        SCOPED_TRACE(index);
        const RawHTTPClient& client = *clients[std::size_t(index)];
        EXPECT_FALSE(client.wasReset());
        const WireReply reply = WireReply::of(client.received());
        if (reply.status == 503) {
            expectToldToComeBack(reply);
            continue;
        }
        ASSERT_EQ(reply.status, 200) << reply.body.left(300).toStdString();
        EXPECT_EQ(openedReply(reply, phone, echo, quint64(index + 1)).value("data")["textLength"].toInt(), bytes);
        ++ranCount;
    }
    EXPECT_EQ(ran.size(), ranCount);
    EXPECT_GE(ranCount, 1);
}

// A phone queues four long sealed bodies, their opening held, and meanwhile makes 300 small
// sealed requests that are answered at once: the newer numbers push its window past the four, yet
// they were fresh when they came and have not run, so each runs once its turn comes. A copy of one
// of them sent afterwards is a replay.
TEST_F(BodyBudget, SealedBodiesWhoseOpeningWaitedRunHoweverManyNewerNumbersCameMeanwhile)
{
    const int waiting = 4;
    const qsizetype bytes = 2 * 1024 * 1024;
    auto held = std::make_unique<HeldDeviceWork>(queue(), QStringList{QStringLiteral("dev_phone")}, true);
    Clients clients;
    for (int index = 0; index < waiting; ++index)
        connect(clients).queue(bodyRequest(phone, echo, bytes, quint64(index + 1)));
    ASSERT_TRUE(sendAll(clients));
    ASSERT_TRUE(waitUntil([&] { return queue().pendingCount() == std::size_t(waiting); }, 60000));

    const QString settings = QStringLiteral("/api/v2/settings");
    for (quint64 sequence = waiting + 1; sequence <= waiting + 300; ++sequence) {
        const WireReply reply = exchange(sealedGet(phone, settings, sequence));
        ASSERT_EQ(reply.status, 200) << sequence << ' ' << reply.body.left(300).toStdString();
    }
    EXPECT_EQ(answered(clients), 0);

    held->letAllGo();
    ASSERT_TRUE(waitUntil([&] { return answered(clients) == waiting; }, 60000));
    for (int index = 0; index < waiting; ++index) {
        SCOPED_TRACE(index);
        const WireReply reply = WireReply::of(clients[std::size_t(index)]->received());
        ASSERT_EQ(reply.status, 200) << reply.body.left(300).toStdString();
        EXPECT_EQ(openedReply(reply, phone, echo, quint64(index + 1)).value("data")["textLength"].toInt(), bytes);
    }
    EXPECT_EQ(ran.size(), waiting);

    const WireReply again = exchange(bodyRequest(phone, echo, 16, 2));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(errorCode(again), "ENVELOPE_REPLAYED");
    EXPECT_EQ(ran.size(), waiting);
}

// Two copies of one sequence number from the same phone, in flight at once, a long one whose
// opening waits and a short or long one beside it: exactly one runs, the other is a replay,
// whichever opens first and however far newer numbers pushed the window meanwhile.
TEST_F(BodyBudget, TwoCopiesOfOneNumberRacedRunOnce)
{
    struct Case {
        const char* name;
        // The bytes of the second copy's body.
        qsizetype secondBytes;
        // Small sealed requests answered while both wait.
        int newerNumbers;
    };
    const Case cases[] = {
        {"a short copy while the long one waits", 16, 0},
        {"a short copy after newer numbers pushed the window past it", 16, 300},
        {"two long copies", 2 * 1024 * 1024, 0},
    };
    const qsizetype longBytes = 2 * 1024 * 1024;
    int caseIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const APITestAgent::Device device = agent.seedDevice(QStringLiteral("dev_race_%1").arg(++caseIndex));
        const QString bearer = "Bearer " + device.accessToken;
        const quint64 number = 1;
        auto held = std::make_unique<HeldDeviceWork>(queue(), QStringList{device.id}, true);

        Clients clients;
        ASSERT_TRUE(connect(clients).send(bodyRequest(device, echo, longBytes, number)));
        ASSERT_TRUE(waitUntil([&] { return queue().pendingCount() == 1; }, 60000));
        for (int newer = 1; newer <= c.newerNumbers; ++newer) {
            const WireReply reply = exchange(sealedGet(device, QStringLiteral("/api/v2/settings"), number + quint64(newer)));
            ASSERT_EQ(reply.status, 200) << newer;
        }
        ASSERT_TRUE(connect(clients).send(bodyRequest(device, echo, c.secondBytes, number)));
        // A short copy is opened at once, a long one waits behind the first.
        if (c.secondBytes > AgentAPIApplication::bodyReadOnMainThreadBytes) {
            ASSERT_TRUE(waitUntil([&] { return queue().pendingCount() == 2; }, 60000));
        } else {
            ASSERT_TRUE(waitUntil([&] { return clients[1]->readArrived(); }, 60000));
        }

        held->letAllGo();
        ASSERT_TRUE(waitUntil([&] { return answered(clients) == 2; }, 60000));
        std::vector<int> statuses;
        for (const auto& client : clients) {
            const WireReply reply = WireReply::of(client->received());
            statuses.push_back(reply.status);
            if (reply.status == 409) {
                EXPECT_EQ(errorCode(reply), "ENVELOPE_REPLAYED");
            }
        }
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
        EXPECT_EQ(ran.count(bearer), 1);
        held.reset();
        EXPECT_EQ(agent.application->envelopeSequenceClaims().claimedCount(), 0);
    }
}

} // namespace body_budget_test
