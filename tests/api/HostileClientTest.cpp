// The Agent's API behind the real HTTP server, attacked over loopback by
// tests/support/hostile_client.py with small limits injected: every attack ends within its
// limits, a normal client is answered afterwards, the server's connections, sockets and
// buffered bytes return to where they were, and a refused request leaves the store as it was.
#include "transport/http/AgentHTTPServer.h"

#include "support/APITestAgent.h"
#include "support/HeldCheckpoints.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>

using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace hostileclienttest {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct HostileFixture : ::testing::Test {
    APITestAgent agent{true};
    std::unique_ptr<AgentHTTPServer> server;
    std::size_t socketsBefore = 0;
    QByteArray storeBefore;

    void SetUp() override { startServer(700ms); }
    void TearDown() override { server->stop(); }

    void startServer(std::chrono::milliseconds requestDeadline)
    {
        if (server)
            server->stop();
        AgentHTTPConnectionLimits limits;
        limits.requestDeadline = requestDeadline;
        limits.maxConnections = 40;
        limits.maxConnectionsPerAddress = 30;
        limits.bufferedRequestBytes = 8 * 1024 * 1024;
        limits.unvouchedRequestBytes = 256 * 1024;
        server = std::make_unique<AgentHTTPServer>(0, agent.application);
        server->setConnectionLimits(limits);
        ASSERT_TRUE(startAndWaitUntilRunning(*server));
        socketsBefore = testsupport::openSocketCount();
        // The store's files change only with what is written to them from here on.
        testsupport::holdCheckpoints(*agent.container);
        storeBefore = storeBytes();
    }

    QByteArray storeBytes() const
    {
        const QString store = agent.folder.filePath(QStringLiteral("store.sqlite"));
        return fileBytes(store) + fileBytes(store + QStringLiteral("-wal"));
    }

    // Runs one attack to its end; `whileRunning` is called again and again until then.
    QJsonObject attack(const QStringList& arguments, const std::function<void()>& whileRunning = {})
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("python3"), QStringList{QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/hostile_client.py")}
                                                      + arguments + QStringList{QStringLiteral("--port"),
                                                                                QString::number(server->boundPort())});
        EXPECT_TRUE(waitUntil([&] {
            if (whileRunning)
                whileRunning();
            return process.state() == QProcess::NotRunning;
        }, 90000));
        const QByteArray output = process.readAllStandardOutput();
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        return QJsonDocument::fromJson(output).object();
    }

    // A plain request from a client that is not the attacker's, answered by the API.
    bool answersANormalClient()
    {
        QTcpSocket client;
        QByteArray received;
        bool closed = false;
        QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll(); });
        QObject::connect(&client, &QTcpSocket::disconnected, [&] { closed = true; });
        client.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
        client.connectToHost(QHostAddress::LocalHost, server->boundPort());
        if (!client.waitForConnected(5000))
            return false;
        client.write("GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return waitUntil([&] { return closed; }) && received.startsWith("HTTP/1.1 ");
    }

    // Everything the attack took is given back; with `refusedOnly` (no request of the attack
    // reached the application) nothing reached the store either. Answered requests are
    // logged to the store, so the store is looked at before the normal client's.
    void expectAllReturned(bool refusedOnly)
    {
        EXPECT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 0; }));
        if (refusedOnly) {
            EXPECT_EQ(storeBytes(), storeBefore);
        }
        EXPECT_TRUE(answersANormalClient());
        EXPECT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 0; }));
        EXPECT_EQ(server->bufferedRequestBytes(), 0);
        EXPECT_TRUE(waitUntil([&] { return testsupport::openSocketCount() <= socketsBefore; }));
    }
};


// Clients that send a byte now and then, or nothing, are closed at the request deadline.
TEST_F(HostileFixture, SlowAndSilentClientsAreClosedAtTheDeadline)
{
    for (const char* kind : {"slowloris", "idle"}) {
        SCOPED_TRACE(kind);
        const QJsonObject result = attack({QString::fromLatin1(kind), QStringLiteral("--connections"), QStringLiteral("20"),
                                           QStringLiteral("--interval"), QStringLiteral("0.05"), QStringLiteral("--duration"),
                                           QStringLiteral("30")});
        EXPECT_EQ(result.value("closed").toInt(), 20) << QJsonDocument(result).toJson().toStdString();
    }
    expectAllReturned(true);
}

// Pairing requests, which anyone may send, declared at nearly their bound and held back near
// their end, take no more than the share of clients without a credential: the requests past it
// are told to come back (503), the rest are closed at the deadline, and none of them reaches a
// route (the application judged their heads only).
TEST_F(HostileFixture, WithheldBodiesStayWithinTheirShare)
{
    // The bodies are sent one connection after another, so the deadline must outlast sending
    // all of them, even on a loaded machine; otherwise the first are closed, their bytes
    // given back, and the share is never reached.
    startServer(8000ms);
    const QJsonObject result = attack({QStringLiteral("withhold"), QStringLiteral("--connections"), QStringLiteral("6"),
                                       QStringLiteral("--path"), QStringLiteral("/api/v2/pairing/requests"),
                                       QStringLiteral("--length"), QString::number(60000),
                                       QStringLiteral("--withhold"), QStringLiteral("10"), QStringLiteral("--duration"),
                                       QStringLiteral("20")});
    const QJsonArray statuses = result.value("statuses").toArray();
    ASSERT_EQ(statuses.size(), 6);
    int refused = 0;
    for (const QJsonValue& status : statuses) {
        if (status.toString() == QLatin1String("HTTP/1.1 503 Service Unavailable"))
            ++refused;
        else
            EXPECT_TRUE(status.isNull()) << status.toString().toStdString();
    }
    EXPECT_GE(refused, 2);
    expectAllReturned(false);
}

// Memory follows the budget, not the attack: 48 MiB of bodies declared and withheld against an
// 8 MiB budget, to a path no route serves, are refused from their heads; the heap never holds
// much more than the budget (the budget counts each buffer's whole allocation, so only room for
// everything else the process does meanwhile is added), and once the connections are gone it is
// back where it was. The refusals are the routes' own, so they are logged to the store.
TEST_F(HostileFixture, MemoryHeldByWithheldBodiesFollowsTheBudget)
{
    constexpr std::size_t budget = 8 * 1024 * 1024;
    constexpr std::size_t margin = 8 * 1024 * 1024;
    const std::size_t before = testsupport::liveHeapBytes();
    std::size_t most = before;
    const QJsonObject result = attack({QStringLiteral("withhold"), QStringLiteral("--connections"), QStringLiteral("24"),
                                       QStringLiteral("--length"), QString::number(2 * 1024 * 1024),
                                       QStringLiteral("--withhold"), QStringLiteral("10"), QStringLiteral("--duration"),
                                       QStringLiteral("20")},
                                      [&] { most = std::max(most, testsupport::liveHeapBytes()); });
    const QJsonArray statuses = result.value("statuses").toArray();
    EXPECT_EQ(statuses.size(), 24);
    for (const QJsonValue& status : statuses)
        EXPECT_EQ(status.toString(), QStringLiteral("HTTP/1.1 404 Not Found"));
    EXPECT_LE(most - before, budget + margin) << "most " << most << ", before " << before;
    expectAllReturned(false);
    const std::size_t after = testsupport::liveHeapBytes();
    EXPECT_LE(after, before + margin) << "after " << after << ", before " << before;
}

// Bodies the server cannot delimit are refused before the application sees them.
TEST_F(HostileFixture, BodiesWithoutAPlainLengthAreRefused)
{
    const QJsonObject result = attack({QStringLiteral("bodies")});
    for (const char* name : {"transfer_encoding_chunked", "content_length_not_a_number", "content_length_list",
                             "content_length_past_2_to_the_63", "content_length_twice_differing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(result.value(QLatin1String(name)).toString(), QStringLiteral("HTTP/1.1 400 Bad Request"));
    }
    // The same length twice is one length: the request goes on to the application.
    EXPECT_NE(result.value("content_length_twice_the_same").toString(), QStringLiteral("HTTP/1.1 400 Bad Request"));
    EXPECT_TRUE(result.value("content_length_twice_the_same").toString().startsWith(QLatin1String("HTTP/1.1 ")));
    expectAllReturned(false);
}

// Connections from one address past its cap are closed at once while others are served.
TEST_F(HostileFixture, OneClientCannotHoldEveryConnection)
{
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QStringLiteral("python3"),
                 {QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/hostile_client.py"), QStringLiteral("hold"),
                  QStringLiteral("--connections"), QStringLiteral("50"), QStringLiteral("--port"),
                  QString::number(server->boundPort())});
    ASSERT_TRUE(waitUntil([&] { return holder.canReadLine(); }, 30000));
    const QJsonObject report = QJsonDocument::fromJson(holder.readLine()).object();
    EXPECT_EQ(report.value("held").toInt() + report.value("closedAtOnce").toInt() + report.value("refused").toInt(), 50);
    EXPECT_LE(report.value("held").toInt(), 30);
    EXPECT_GE(report.value("closedAtOnce").toInt(), 1);
    // Held connections are idle: the deadline ends them too, but the other client is served
    // whether or not it has yet.
    EXPECT_TRUE(answersANormalClient());
    holder.closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return holder.state() == QProcess::NotRunning; }, 30000));
    expectAllReturned(false);
}

// A request of a million query items is past the head's bound: it is refused with 414 before
// it is parsed, and a normal client is served after it.
TEST_F(HostileFixture, AMillionQueryItemsAreRefusedUnparsed)
{
    // Ten megabytes of query take longer than the usual deadline to send on a loaded machine;
    // what is tested here is the refusal, not the deadline.
    startServer(120s);
    const QJsonObject result = attack({QStringLiteral("query"), QStringLiteral("--items"), QStringLiteral("1000000")});
    EXPECT_TRUE(result.value("status").toString().startsWith(QLatin1String("HTTP/1.1 414 URI Too Long")))
        << QJsonDocument(result).toJson().toStdString();
    expectAllReturned(false);
}

} // namespace hostileclienttest
