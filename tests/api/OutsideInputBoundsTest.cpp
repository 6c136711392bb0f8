// What any client that reaches the port may leave behind is bounded, over a real socket and a
// real store file: the request head has a limit of its own, the diagnostics log keeps bounded
// entries and answers bounded listings, and pairing requests are bounded per client address
// without any client keeping another out.
#include "core/sessions/AgentRealtimeEventRecord.h"
#include "transport/http/AgentHTTPRequestParser.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"

#include "support/APITestAgent.h"
#include "support/HeldCheckpoints.h"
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
        server->setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(agent.application));
        ASSERT_TRUE(startAndWaitUntilRunning(*server));
    }
    void TearDown() override { server->stop(); }

    qint64 storeSize() const
    {
        const QString store = agent.folder.filePath(QStringLiteral("store.sqlite"));
        return fileSize(store) + fileSize(store + QStringLiteral("-wal"));
    }

    // Sends the bytes from `from` on a connection of their own and reads the reply to its end.
    Reply exchange(const QByteArray& bytes, const QString& from = QStringLiteral("127.0.0.1"),
                   AgentHTTPServer* via = nullptr)
    {
        QTcpSocket client;
        QByteArray received;
        bool closed = false;
        QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll(); });
        QObject::connect(&client, &QTcpSocket::disconnected, [&] { closed = true; });
        QObject::connect(&client, &QTcpSocket::readChannelFinished, [&] { closed = true; });
        client.bind(QHostAddress(from), 0);
        client.connectToHost(QHostAddress::LocalHost, (via ? via : server.get())->boundPort());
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

// Strangers on fifteen addresses send large pairing requests and then small ones until each is
// refused. Each address is held to its own share and nothing else: afterwards a request from
// another address, one from this machine and one carrying the current invite's nonce from a
// refused address are all taken, and again after a restart over the same store file. What the
// store holds stays bounded throughout, and each address's refusals are logged once.
TEST_F(OutsideInputBounds, StrangersFloodingPairingRequestsLockNobodyOut)
{
    QStringList refusalLog;
    AppLogger::setSink([&refusalLog](const AppLogger::Entry& entry) {
        if (entry.message.contains(QStringLiteral("pairing.request.refused")))
            refusalLog.append(entry.message);
    });
    int keys = 0;
    const auto request = [&keys](int nameLength, const QString& nonce = QString()) {
        QJsonObject body{{"deviceName", QString(nameLength, QLatin1Char('n'))},
                         {"platform", "android"},
                         {"appVersion", "1.0"},
                         {"deviceSigningPublicKey", QStringLiteral("a2V5") + QString::number(++keys).rightJustified(4, QLatin1Char('0'))},
                         {"deviceKeyAgreementPublicKey", "YWdyZWU"},
                         {"clientChallenge", "Y2hhbGxlbmdl"}};
        if (!nonce.isEmpty())
            body.insert("pairingNonce", nonce);
        return body;
    };
    const QByteArray target = "/api/v2/pairing/requests";
    const auto message = [](const Reply& reply) {
        return QJsonDocument::fromJson(reply.body).object()["error"].toObject()["message"].toString();
    };
    const QString addressFull = QStringLiteral("Too many pairing requests from this address; try again later.");

    int taken = 0;
    for (int source = 2; source <= 16; ++source) {
        const QString address = QStringLiteral("127.0.0.%1").arg(source);
        for (const int nameLength : {60000, 20}) {
            for (int sent = 0;; ++sent) {
                ASSERT_LT(sent, 100) << "never refused: " << address.toStdString() << " " << nameLength;
                const Reply reply = exchange(postJSON(target, request(nameLength)), address);
                if (reply.status == 200) {
                    ++taken;
                    continue;
                }
                ASSERT_EQ(reply.status, 429) << reply.body.toStdString();
                EXPECT_EQ(message(reply), addressFull);
                break;
            }
        }
    }
    // Each address is taken until it holds its share; the older addresses' requests give way.
    EXPECT_GE(taken, 15);
    EXPECT_LE(taken, 15 * AgentPersistence::maxPendingPairingRequestsPerSource);
    EXPECT_EQ(refusalLog.size(), 15);

    const auto heldBytes = [this] {
        ModelContext store(agent.container);
        qint64 bytes = 0;
        for (const AgentPairingRequestRecord& record : store.fetch<AgentPairingRequestRecord>())
            bytes += AgentPersistence::pairingRequestBytes(AgentPairingRequest::fromRecord(record));
        return bytes;
    };
    const qint64 bound = AgentPersistence::maxPendingPairingRequests * 64 * 1024
                         + AgentPersistence::maxEndedPairingRequests * (6 * AgentPersistence::maxEndedPairingRequestTextBytes + 200);
    EXPECT_LT(heldBytes(), bound);
    EXPECT_EQ(agent.services.persistence->pendingPairingRequests().size(), AgentPersistence::maxPendingPairingRequests);

    const auto takenFrom = [&](AgentHTTPServer& via, const QString& address, const QString& nonce = QString()) {
        return exchange(postJSON(target, request(60000, nonce)), address, &via).status == 200;
    };
    EXPECT_TRUE(takenFrom(*server, QStringLiteral("127.0.0.200")));
    EXPECT_TRUE(takenFrom(*server, QStringLiteral("127.0.0.1")));
    // A refused address with the code the desktop shows is taken too.
    EXPECT_FALSE(takenFrom(*server, QStringLiteral("127.0.0.16")));
    const std::optional<AgentConnectionInvite> invite = agent.application->connectionInvite(true);
    ASSERT_TRUE(invite);
    EXPECT_TRUE(takenFrom(*server, QStringLiteral("127.0.0.16"), invite->nonce));

    // A restart: a new application over the same store file.
    server->stop();
    AgentAPIServices services = agent.services;
    services.persistence = std::make_shared<AgentPersistence>(
        ModelContext(makeModelContainerAt(agent.folder.filePath(QStringLiteral("store.sqlite")))));
    const auto restarted = std::make_shared<AgentAPIApplication>(AgentConfiguration::uiTest(), nullptr, services,
                                                                 [] { return QStringList{QStringLiteral("192.168.1.20")}; });
    AgentHTTPServer again(0, restarted);
    ASSERT_TRUE(startAndWaitUntilRunning(again));
    EXPECT_TRUE(takenFrom(again, QStringLiteral("127.0.0.201")));
    EXPECT_TRUE(takenFrom(again, QStringLiteral("127.0.0.1")));
    // The flood goes on after the restart and is refused address by address, as before.
    for (int source = 2; source <= 16; ++source) {
        const QString address = QStringLiteral("127.0.0.%1").arg(source);
        for (int sent = 0; sent <= AgentPersistence::maxPendingPairingRequestsPerSource; ++sent)
            exchange(postJSON(target, request(60000)), address, &again);
    }
    EXPECT_TRUE(takenFrom(again, QStringLiteral("127.0.0.202")));
    EXPECT_TRUE(takenFrom(again, QStringLiteral("127.0.0.1")));
    EXPECT_LT(heldBytes(), bound);
    again.stop();
    AppLogger::setSink(nullptr);
}

// Strangers on 250 addresses each send one pairing request with a 63 kB device name while a
// phone's 1,800 events are in the event log. Each request becomes an event, but the event holds
// at most 256 bytes of the name, the log keeps a request's newest state only and the strangers'
// events a small share of their own: the store grows by a few hundred kB, every event of the
// phone is still logged, and a phone that opens its event stream is replayed little.
TEST_F(OutsideInputBounds, APairingFloodNeitherGrowsTheStoreNorPushesAPhonesEventsOut)
{
    AgentRealtimeHub& hub = *agent.services.realtimeHub;
    constexpr int phoneEvents = 1800;
    for (int index = 0; index < phoneEvents; ++index)
        hub.broadcastRealtimeEvent(QStringLiteral("session.event"), QJsonObject{{"n", index}, {"text", QString(100, QLatin1Char('t'))}});
    const auto logged = [this](const QString& type) {
        ModelContext store(agent.container);
        return store.fetchCount<AgentRealtimeEventRecord>(StorePredicate::equal(QStringLiteral("eventType"), type));
    };
    // Stored once the store has room for them (it may start its journal over meanwhile).
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("session.event")) == phoneEvents; }));
    // What the store keeps, not what its journal holds for the moment.
    testsupport::copyWholeWal(*agent.container);
    const qint64 before = storeSize();

    for (int source = 2; source < 252; ++source) {
        const QJsonObject body{{"deviceName", QString(63000, QLatin1Char('n'))},
                               {"platform", "android"},
                               {"appVersion", "1.0"},
                               {"deviceSigningPublicKey", QStringLiteral("a2V5") + QString::number(source).rightJustified(4, QLatin1Char('0'))},
                               {"deviceKeyAgreementPublicKey", "YWdyZWU"},
                               {"clientChallenge", "Y2hhbGxlbmdl"}};
        const Reply reply = exchange(postJSON("/api/v2/pairing/requests", body), QStringLiteral("127.0.0.%1").arg(source));
        ASSERT_EQ(reply.status, 200) << source << " " << reply.body.toStdString();
    }
    // Sixteen requests wait whole (1 MB); everything else the flood left is small.
    testsupport::copyWholeWal(*agent.container);
    EXPECT_LT(storeSize() - before, 3'000'000);
    EXPECT_EQ(logged(QStringLiteral("session.event")), phoneEvents);
    EXPECT_LE(logged(QStringLiteral("pairing.request.updated")), AgentRealtimeEventLog::kApartCapacity);

    // A phone opening its event stream from nowhere is replayed the newest 500 events.
    const APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_events"));
    QTcpSocket events;
    QByteArray received;
    QObject::connect(&events, &QTcpSocket::readyRead, [&] { received += events.readAll(); });
    events.connectToHost(QHostAddress::LocalHost, server->boundPort());
    ASSERT_TRUE(events.waitForConnected(5000));
    events.write("GET /api/v2/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nAuthorization: Bearer "
                 + phone.accessToken.toUtf8() + "\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return received.contains("event: ready\n"); }));
    hub.broadcastRealtimeEvent(QStringLiteral("session.event"), QJsonObject{{"n", "last"}});
    ASSERT_TRUE(waitUntil([&] { return received.contains("{\"n\":\"last\"}"); }, 60000));
    EXPECT_LT(received.size(), 200'000);
    // Each stranger's event is there with its name cut to 256 bytes.
    EXPECT_EQ(received.count("event: pairing.request.updated\n"), AgentRealtimeEventLog::kApartCapacity);
    EXPECT_TRUE(received.contains("\"deviceName\":\"" + QByteArray(256, 'n') + "\""));
    EXPECT_FALSE(received.contains(QByteArray(257, 'n')));
}

// A phone on the LAN that found the Agent without the code (so its request carries no nonce)
// waits while strangers on seventeen addresses ask to pair, one request each, until its request
// gives way. The phone then reads its request as expired, as one left unanswered:
// superseded would tell it that it asked again itself.
TEST_F(OutsideInputBounds, ARequestPushedOutByStrangersReadsExpired)
{
    int keys = 0;
    const auto request = [&keys] {
        return QJsonObject{{"deviceName", "Phone"},
                           {"platform", "android"},
                           {"appVersion", "1.0"},
                           {"deviceSigningPublicKey", QStringLiteral("a2V5") + QString::number(++keys).rightJustified(4, QLatin1Char('0'))},
                           {"deviceKeyAgreementPublicKey", "YWdyZWU"},
                           {"clientChallenge", "Y2hhbGxlbmdl"}};
    };
    const Reply asked = exchange(postJSON("/api/v2/pairing/requests", request()), QStringLiteral("127.0.0.100"));
    ASSERT_EQ(asked.status, 200) << asked.body.toStdString();
    const QString id = QJsonDocument::fromJson(asked.body).object()["data"].toObject()["pairingRequestId"].toString();
    const auto status = [&] {
        const Reply read = exchange(get("/api/v2/pairing/requests/" + id.toUtf8()), QStringLiteral("127.0.0.100"));
        EXPECT_EQ(read.status, 200) << read.body.toStdString();
        return QJsonDocument::fromJson(read.body).object()["data"].toObject()["status"].toString();
    };
    EXPECT_EQ(status(), QStringLiteral("pending"));
    for (int source = 2; source <= 18; ++source) {
        const Reply reply = exchange(postJSON("/api/v2/pairing/requests", request()), QStringLiteral("127.0.0.%1").arg(source));
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    }
    EXPECT_EQ(status(), QStringLiteral("expired"));
    // Its notification went with it.
    bool withdrawn = false;
    for (const QStringList& removed : std::as_const(agent.notificationCenter->removedPending))
        withdrawn = withdrawn || removed.contains(QStringLiteral("pairing-") + id);
    EXPECT_TRUE(withdrawn);
}

} // namespace outsideinputboundstest
