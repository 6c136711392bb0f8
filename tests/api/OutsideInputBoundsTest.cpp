// What any client that reaches the port may leave behind is bounded, over a real socket and a
// real store file: the request head has a limit of its own, the diagnostics log keeps bounded
// entries and answers bounded listings, and pairing requests are bounded in bytes per client
// address and in all.
#include "transport/http/AgentHTTPRequestParser.h"
#include "transport/http/AgentHTTPServer.h"

#include "support/APITestAgent.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace outsideinputboundstest {

struct Reply {
    int status = 0;
    QByteArray body;
};

qint64 fileSize(const QString& path)
{
    return QFileInfo(path).size();
}

struct OutsideInputBounds : ::testing::Test {
    APITestAgent agent{true};
    std::unique_ptr<AgentHTTPServer> server;

    void SetUp() override
    {
        server = std::make_unique<AgentHTTPServer>(0, agent.application);
        ASSERT_TRUE(startAndWaitUntilRunning(*server));
    }
    void TearDown() override { server->stop(); }

    qint64 storeSize() const
    {
        const QString store = agent.folder.filePath(QStringLiteral("store.sqlite"));
        return fileSize(store) + fileSize(store + QStringLiteral("-wal"));
    }

    // Sends the bytes from `from` on a connection of their own and reads the reply to its end.
    Reply exchange(const QByteArray& bytes, const QString& from = QStringLiteral("127.0.0.1"))
    {
        QTcpSocket client;
        QByteArray received;
        bool closed = false;
        QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll(); });
        QObject::connect(&client, &QTcpSocket::disconnected, [&] { closed = true; });
        QObject::connect(&client, &QTcpSocket::readChannelFinished, [&] { closed = true; });
        client.bind(QHostAddress(from), 0);
        client.connectToHost(QHostAddress::LocalHost, server->boundPort());
        EXPECT_TRUE(client.waitForConnected(5000));
        client.write(bytes);
        EXPECT_TRUE(waitUntil([&] { return closed; }, 60000));
        received += client.readAll();
        Reply reply;
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        reply.status = received.mid(9, 3).toInt();
        reply.body = headEnd < 0 ? QByteArray() : received.mid(headEnd + 4);
        return reply;
    }

    static QByteArray get(const QByteArray& target, const QByteArray& headers = {})
    {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    }

    static QByteArray postJSON(const QByteArray& target, const QJsonObject& body)
    {
        const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
        return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
               + QByteArray::number(json.size()) + "\r\n\r\n" + json;
    }
};

// A head past 64 KiB is refused before the rest of it or a body is read: 414 while the request
// line has not ended, 431 once it has; a head just within the bound is served.
TEST_F(OutsideInputBounds, AnOverLongHeadIsRefusedWithItsStatus)
{
    const QByteArray longTarget = "/api/v2/" + QByteArray(kMaxHTTPHeadBytes, 'a');
    const QByteArray header = "X-Filler: " + QByteArray(2000, 'h') + "\r\n";
    struct Case {
        const char* name;
        QByteArray request;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"a 4 MiB request line", get("/api/v2/" + QByteArray(4 << 20, 'a')), 414, "Request line too long"},
        {"a request line just past the bound", get(longTarget), 414, "Request line too long"},
        {"headers past the bound", get("/api/v2/agent/health", header.repeated(40)), 431,
         "Request header fields too large"},
        {"headers without end and a body after them",
         "POST /api/v2/agent/health HTTP/1.1\r\nContent-Length: 8000000\r\n" + header.repeated(40) + QByteArray(8000000, 'b'),
         431, "Request header fields too large"},
        {"headers within the bound", get("/api/v2/agent/health", header.repeated(30)), 200, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = exchange(c.request);
        EXPECT_EQ(reply.status, c.status);
        if (!c.body.isEmpty()) {
            EXPECT_EQ(reply.body, c.body);
        }
    }
    EXPECT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == 0; }));
}

// Four requests with 4 MiB paths leave the store as good as it was, paths within the head's
// bound are logged cut to 1,024 characters with a mark, and the logs route then answers small.
TEST_F(OutsideInputBounds, LongPathsGrowTheLogByLittleAndItsListingStaysSmall)
{
    agent.services.diagnosticsService->flush();
    const qint64 before = storeSize();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(exchange(get("/api/v2/" + QByteArray(4 << 20, 'p'))).status, 414);
    const QByteArray longPath = "/api/v2/" + QByteArray(60000, 'q');
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(exchange(get(longPath)).status, 404); // no such route, but logged
    agent.services.diagnosticsService->flush();
    EXPECT_LT(storeSize() - before, 1000000);

    const APITestAgent::Device device = agent.seedDevice(QStringLiteral("dev_logs"));
    const Reply logs = exchange(get("/api/v2/diagnostics/logs?limit=50",
                                    "Authorization: Bearer " + device.accessToken.toUtf8() + "\r\n"));
    ASSERT_EQ(logs.status, 200);
    EXPECT_LT(logs.body.size(), 1000000);
    const QJsonArray events = QJsonDocument::fromJson(logs.body).object()["data"].toObject()["events"].toArray();
    int cut = 0;
    for (const QJsonValue& event : events) {
        const QString path = event.toObject()["path"].toString();
        EXPECT_LE(path.size(), 1024 + 16);
        if (path.startsWith(QStringLiteral("/api/v2/qqq"))) {
            ++cut;
            EXPECT_EQ(path, QString::fromLatin1(longPath.left(1024)) + QStringLiteral("...[58984 more]"));
        }
    }
    EXPECT_EQ(cut, 4);
}

// Requests from clients not yet paired are bounded in bytes: an address that has stored its
// share is refused with 429 while others are still served, and once all of them together hold
// the store's share every address is refused. Nothing refused is stored.
TEST_F(OutsideInputBounds, PairingRequestsAreBoundedInBytesPerAddressAndInAll)
{
    int keys = 0;
    const auto request = [&keys] {
        // About 60 kB each, within the route's body limit; each from a phone of its own.
        return QJsonObject{{"deviceName", QString(60000, QLatin1Char('n'))},
                           {"platform", "android"},
                           {"appVersion", "1.0"},
                           {"deviceSigningPublicKey", QStringLiteral("a2V5") + QString::number(++keys).rightJustified(4, QLatin1Char('0'))},
                           {"deviceKeyAgreementPublicKey", "YWdyZWU"},
                           {"clientChallenge", "Y2hhbGxlbmdl"}};
    };
    const QByteArray target = "/api/v2/pairing/requests";
    const auto message = [](const Reply& reply) {
        return QJsonDocument::fromJson(reply.body).object()["error"].toObject()["message"].toString();
    };
    const QString addressFull = QStringLiteral("Too many pairing requests from this address; try again later.");
    const QString storeFull = QStringLiteral("Too many pairing requests are stored; try again later.");
    // Address after address sends until refused, until the store as a whole is full.
    int stored = 0;
    QList<int> perAddress;
    bool full = false;
    for (int source = 2; source < 40 && !full; ++source) {
        const QString address = QStringLiteral("127.0.0.%1").arg(source);
        int accepted = 0;
        for (;;) {
            const Reply reply = exchange(postJSON(target, request()), address);
            if (reply.status == 200) {
                ++accepted;
                continue;
            }
            ASSERT_EQ(reply.status, 429) << reply.body.toStdString();
            EXPECT_EQ(QJsonDocument::fromJson(reply.body).object()["error"].toObject()["code"].toString(),
                      QStringLiteral("TOO_MANY_REQUESTS"));
            full = message(reply) == storeFull;
            if (!full) {
                EXPECT_EQ(message(reply), addressFull);
            }
            break;
        }
        perAddress.append(accepted);
        stored += accepted;
    }
    ASSERT_TRUE(full);
    // About 60 kB each: four fit an address's 256 KiB, and some 34 the store's 2 MiB.
    EXPECT_EQ(perAddress.first(), 4);
    EXPECT_EQ(stored, int(AgentPersistence::maxPairingRequestBytes / 60204));
    const qint64 fullSize = storeSize();
    EXPECT_EQ(message(exchange(postJSON(target, request()), QStringLiteral("127.0.0.200"))), storeFull);
    ModelContext store(agent.container);
    EXPECT_EQ(store.fetchCount<AgentPairingRequestRecord>(), stored);
    EXPECT_LT(storeSize() - fullSize, 100000);
}

} // namespace outsideinputboundstest
