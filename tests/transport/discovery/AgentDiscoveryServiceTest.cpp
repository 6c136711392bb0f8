#include "transport/discovery/AgentDiscoveryService.h"

#include "support/TestSupport.h"
#include "transport/discovery/DiscoveryTestValues.h"

#include <QJsonArray>
#include <QMutex>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

using testsupport::waitUntil;

namespace agentdiscoveryservicetest {

const QString& kFingerprint = discoverytest::fingerprint;
using discoverytest::configuration;
using discoverytest::identity;

// A phone on loopback: sends datagrams to the responder and collects what comes back.
struct LoopbackPhone {
    QUdpSocket socket;
    std::vector<QNetworkDatagram> replies;

    // Any address of 127/8 is this machine's loopback; each one is a source of its own.
    explicit LoopbackPhone(const QHostAddress& from = QHostAddress::LocalHost)
    {
        socket.bind(from, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams())
                replies.push_back(socket.receiveDatagram());
        });
    }
    void send(const QByteArray& bytes, std::uint16_t port)
    {
        socket.writeDatagram(bytes, QHostAddress::LocalHost, port);
    }
    bool waitForReplies(std::size_t count) { return waitUntil([&] { return replies.size() >= count; }); }
};

// The Bonjour side is quiet: no bus runs at the test process's system bus address outside the
// Avahi tests, so registration fails at once and the tests here see only the UDP responder.
struct DiscoveryFixture : ::testing::Test {
    static bool waitUntilSettled(const AgentDiscoveryService& service)
    {
        return waitUntil([&] { return service.isRunning() || !service.hasResponder(); });
    }
};

QJsonObject parseObject(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.toStdString();
    return document.object();
}

// The one datagram that is answered: the reply comes from the responder's own port and
// names the HTTP API port, not the discovery port.
TEST_F(DiscoveryFixture, AnswersTheExactRequestFromItsOwnPort)
{
    AgentDiscoveryService service(configuration(), identity(),
                                  [] { return QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.4")}; });
    service.start();
    ASSERT_TRUE(waitUntilSettled(service));
    ASSERT_TRUE(service.isRunning());
    ASSERT_NE(service.boundPort(), 0);

    LoopbackPhone phone;
    phone.send("ostrel.agent.discover.v2", service.boundPort());
    ASSERT_TRUE(phone.waitForReplies(1));

    const QNetworkDatagram& reply = phone.replies.front();
    EXPECT_EQ(reply.senderPort(), service.boundPort());
    const QJsonObject object = parseObject(reply.data());
    EXPECT_EQ(object.value("type").toString(), "ostrel.agent.v2");
    EXPECT_EQ(object.value("agentId").toString(), "0b8e6f0e-6c1d-4c8a-9a43-5b1f2d3c4e5f");
    EXPECT_EQ(object.value("agentName").toString(), "Ostrel Agent");
    EXPECT_EQ(object.value("agentVersion").toString(), "0.1.0");
    EXPECT_EQ(object.value("protocolVersion").toString(), "2.0");
    EXPECT_EQ(object.value("port").toInteger(), 17321);
    EXPECT_EQ(object.value("platform").toString(), "linux");
    EXPECT_EQ(object.value("fingerprint").toString(), kFingerprint);
    EXPECT_EQ(object.value("host").toString(), "192.168.1.20");
    EXPECT_EQ(object.value("addresses").toArray(), QJsonArray({"192.168.1.20", "10.0.0.4"}));
    EXPECT_EQ(object.size(), 10);
    // Compact, in the reply's own field order.
    EXPECT_EQ(reply.data().toStdString(),
              "{\"type\":\"ostrel.agent.v2\",\"agentId\":\"0b8e6f0e-6c1d-4c8a-9a43-5b1f2d3c4e5f\","
              "\"agentName\":\"Ostrel Agent\",\"agentVersion\":\"0.1.0\",\"protocolVersion\":\"2.0\","
              "\"port\":17321,\"platform\":\"linux\",\"fingerprint\":\"" + kFingerprint.toStdString() + "\","
              "\"host\":\"192.168.1.20\",\"addresses\":[\"192.168.1.20\",\"10.0.0.4\"]}");
}

// Anything but the exact bytes gets nothing. Each bad datagram is followed by the good one on
// the same socket: UDP on loopback keeps the order, so a second reply would show that the bad
// one was answered.
TEST_F(DiscoveryFixture, IgnoresEveryOtherDatagram)
{
    struct Case {
        const char* name;
        QByteArray datagram;
    };
    const std::vector<Case> cases = {
        {"trailing line feed", "ostrel.agent.discover.v2\n"},
        {"trailing CR LF", "ostrel.agent.discover.v2\r\n"},
        {"leading space", " ostrel.agent.discover.v2"},
        {"upper case", "OSTREL.AGENT.DISCOVER.V2"},
        {"extra bytes", "ostrel.agent.discover.v2x"},
        {"prefix only", "ostrel.agent.discover"},
        {"older version", "ostrel.agent.discover.v1"},
        {"trailing NUL", QByteArray("ostrel.agent.discover.v2", 25)},
        {"empty", QByteArray()},
    };

    AgentDiscoveryService service(configuration(), identity(), [] { return QStringList(); });
    // Every good datagram comes from 127.0.0.1, one source: its share takes them all.
    service.setReplyRates({int(cases.size()), 50, std::chrono::hours(1)});
    service.start();
    ASSERT_TRUE(waitUntilSettled(service));
    ASSERT_TRUE(service.isRunning());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPhone phone;
        phone.send(c.datagram, service.boundPort());
        phone.send("ostrel.agent.discover.v2", service.boundPort());
        ASSERT_TRUE(phone.waitForReplies(1));
        // Anything the bad datagram drew would have been sent before the good one's reply.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(phone.replies.size(), 1u);
    }
}

// The placeholders differ between the UDP reply ("unavailable") and the TXT record
// ("Unavailable"), and both follow the addresses of the moment.
TEST_F(DiscoveryFixture, ReplyAndTXTRecordCarryTheirPlaceholders)
{
    struct Case {
        const char* name;
        std::optional<AgentPublicIdentity> identity;
        QStringList addresses;
        QString replyFingerprint, txtFingerprint, host, txtAddresses;
    };
    const std::vector<Case> cases = {
        {"identity and two addresses", identity(), {"192.168.1.20", "10.0.0.4"},
         kFingerprint, kFingerprint, "192.168.1.20", "192.168.1.20,10.0.0.4"},
        {"no identity", std::nullopt, {"10.0.0.4"}, "unavailable", "Unavailable", "10.0.0.4", "10.0.0.4"},
        {"no address", identity(), {}, kFingerprint, kFingerprint, "Unavailable", ""},
        {"neither", std::nullopt, {}, "unavailable", "Unavailable", "Unavailable", ""},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentDiscoveryService service(configuration(), c.identity, [&] { return c.addresses; });

        const QJsonObject reply = parseObject(service.responseDatagram());
        EXPECT_EQ(reply.value("fingerprint").toString(), c.replyFingerprint);
        EXPECT_EQ(reply.value("host").toString(), c.host);
        EXPECT_EQ(reply.value("addresses").toArray(), QJsonArray::fromStringList(c.addresses));

        const AgentDiscoveryService::TXTRecord expected = {
            {"agentId", "0b8e6f0e-6c1d-4c8a-9a43-5b1f2d3c4e5f"},
            {"agentName", "Ostrel Agent"},
            {"agentVersion", "0.1.0"},
            {"protocolVersion", "2.0"},
            {"platform", "linux"},
            {"fingerprint", c.txtFingerprint},
            {"host", c.host},
            {"addresses", c.txtAddresses},
            {"port", "17321"},
        };
        EXPECT_EQ(service.bonjourTXTRecord(), expected);
    }
}

// Every request reads the addresses anew, so a phone always learns where the Agent is now.
TEST_F(DiscoveryFixture, ComputesEveryReplyFromTheCurrentAddresses)
{
    auto calls = std::make_shared<std::atomic<int>>(0);
    AgentDiscoveryService service(configuration(), identity(), [calls] {
        return QStringList{QStringLiteral("10.0.0.%1").arg(++*calls)};
    });
    service.start();
    ASSERT_TRUE(waitUntilSettled(service));
    ASSERT_TRUE(service.isRunning());

    LoopbackPhone phone;
    phone.send("ostrel.agent.discover.v2", service.boundPort());
    ASSERT_TRUE(phone.waitForReplies(1));
    phone.send("ostrel.agent.discover.v2", service.boundPort());
    ASSERT_TRUE(phone.waitForReplies(2));
    EXPECT_NE(parseObject(phone.replies[0].data()).value("host"), parseObject(phone.replies[1].data()).value("host"));
}

// A flood from a process on this machine is cut at its source's share like any other, while
// another loopback source is still answered. Datagrams reach the responder's socket in the
// order they were sent, so once the later source's reply is in, the flood has had every reply
// it was going to get.
TEST_F(DiscoveryFixture, LoopbackSourcesAreHeldToTheRateLimit)
{
    AgentDiscoveryService service(configuration(), identity(), [] { return QStringList(); });
    // A window far longer than the test, so the counts do not depend on how fast it runs.
    service.setReplyRates({3, 50, std::chrono::hours(1)});
    service.start();
    ASSERT_TRUE(waitUntilSettled(service));
    ASSERT_TRUE(service.isRunning());

    LoopbackPhone flood;
    for (int i = 0; i < 40; ++i)
        flood.send("ostrel.agent.discover.v2", service.boundPort());
    LoopbackPhone other(QHostAddress(QStringLiteral("127.0.0.2")));
    other.send("ostrel.agent.discover.v2", service.boundPort());
    ASSERT_TRUE(other.waitForReplies(1));
    ASSERT_TRUE(flood.waitForReplies(3));
    // Any further reply would already wait in the socket.
    while (flood.socket.hasPendingDatagrams())
        flood.replies.push_back(flood.socket.receiveDatagram());
    EXPECT_EQ(flood.replies.size(), 3u);
    EXPECT_EQ(other.replies.size(), 1u);
}

TEST_F(DiscoveryFixture, SwitchedOffStartsNothing)
{
    AgentConfiguration switchedOff = configuration();
    switchedOff.enablesDiscovery = false;
    AgentDiscoveryService service(switchedOff, identity(), [] { return QStringList(); });
    service.start();
    EXPECT_FALSE(service.hasResponder());
    EXPECT_FALSE(service.isAdvertising());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(service.isRunning());
}

// Stop closes the socket (its port can be bound again) and withdraws the advertiser; a later
// start answers again.
TEST_F(DiscoveryFixture, StopReleasesThePortAndStartAnswersAgain)
{
    AgentDiscoveryService service(configuration(), identity(), [] { return QStringList(); });
    // Each change of the running state is told, on this thread, once.
    std::vector<bool> told;
    service.setRunningHandler([&] { told.push_back(service.isRunning()); });
    service.start();
    ASSERT_TRUE(waitUntilSettled(service));
    ASSERT_TRUE(service.isRunning());
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_TRUE(service.isAdvertising());
    const std::uint16_t port = service.boundPort();

    service.stop();
    service.stop();
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_FALSE(service.isRunning());
    EXPECT_FALSE(service.hasResponder());
    EXPECT_FALSE(service.isAdvertising());
    EXPECT_EQ(service.boundPort(), 0);
    QUdpSocket claimant;
    EXPECT_TRUE(waitUntil([&] { return claimant.bind(QHostAddress::Any, port, QAbstractSocket::DontShareAddress); }));
    claimant.close();

    service.start();
    ASSERT_TRUE(waitUntilSettled(service));
    ASSERT_TRUE(service.isRunning());
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
    service.setRunningHandler(nullptr);
    LoopbackPhone phone;
    phone.send("ostrel.agent.discover.v2", service.boundPort());
    EXPECT_TRUE(phone.waitForReplies(1));
}

// A port held by someone else: the responder gives up without retrying, and the Bonjour
// service (which names the HTTP port) stays until stop.
TEST_F(DiscoveryFixture, BusyPortLeavesTheResponderStopped)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::Any, 0, QAbstractSocket::DontShareAddress));

    AgentDiscoveryService service(configuration(holder.localPort()), identity(), [] { return QStringList(); });
    service.start();
    ASSERT_TRUE(waitUntilSettled(service));
    EXPECT_FALSE(service.isRunning());
    EXPECT_FALSE(service.hasResponder());
    EXPECT_TRUE(service.isAdvertising());
}

// A failure reported by a responder that a stop and a new start have since replaced must not
// take down the new one.
TEST_F(DiscoveryFixture, LateReportOfAReplacedResponderChangesNothing)
{
    auto holder = std::make_unique<QUdpSocket>();
    ASSERT_TRUE(holder->bind(QHostAddress::Any, 0, QAbstractSocket::DontShareAddress));
    const std::uint16_t port = holder->localPort();

    AgentDiscoveryService service(configuration(port), identity(), [] { return QStringList(); });
    service.start();
    // Lets the first responder meet the busy port; its report waits in this thread's queue.
    QThread::msleep(100);
    service.stop();
    holder.reset();
    service.start();

    ASSERT_TRUE(waitUntil([&] { return service.isRunning(); }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(service.isRunning());
    ASSERT_TRUE(service.hasResponder());
    LoopbackPhone phone;
    phone.send("ostrel.agent.discover.v2", port);
    EXPECT_TRUE(phone.waitForReplies(1));
}

// The real discovery port. Another Agent or test may hold it; then there is nothing to show.
TEST_F(DiscoveryFixture, AnswersOnTheDiscoveryPort)
{
    AgentDiscoveryService service(configuration(17323), identity(), [] { return QStringList(); });
    service.start();
    ASSERT_TRUE(waitUntilSettled(service));
    if (!service.isRunning())
        GTEST_SKIP() << "UDP port 17323 is in use by another process";
    EXPECT_EQ(service.boundPort(), 17323);

    LoopbackPhone phone;
    phone.send("ostrel.agent.discover.v2", 17323);
    ASSERT_TRUE(phone.waitForReplies(1));
    EXPECT_EQ(phone.replies.front().senderPort(), 17323);
    EXPECT_EQ(parseObject(phone.replies.front().data()).value("port").toInteger(), 17321);
}

// With no Avahi daemon to talk to, the registration failure is logged once and phones can
// still find the Agent over UDP.
TEST_F(DiscoveryFixture, WithoutAvahiLogsTheFailureAndKeepsAnswering)
{
    QMutex mutex;
    std::vector<AppLogger::Entry> entries;
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        QMutexLocker lock(&mutex);
        entries.push_back(entry);
    });
    auto errorCount = [&] {
        QMutexLocker lock(&mutex);
        return std::count_if(entries.begin(), entries.end(),
                             [](const AppLogger::Entry& e) { return e.level == AppLogger::Level::Error; });
    };

    AgentDiscoveryService service(configuration(), identity(), [] { return QStringList(); });
    service.start();
    ASSERT_TRUE(waitUntilSettled(service));
    ASSERT_TRUE(waitUntil([&] { return errorCount() > 0; }));

    LoopbackPhone phone;
    phone.send("ostrel.agent.discover.v2", service.boundPort());
    EXPECT_TRUE(phone.waitForReplies(1));
    service.stop();
    AppLogger::setSink(nullptr);

    ASSERT_EQ(errorCount(), 1);
    const AppLogger::Entry& entry = entries.front();
    EXPECT_EQ(entry.category, "Discovery");
    EXPECT_TRUE(entry.message.startsWith("Bonjour registration failed: ")) << entry.message.toStdString();
}

} // namespace agentdiscoveryservicetest
