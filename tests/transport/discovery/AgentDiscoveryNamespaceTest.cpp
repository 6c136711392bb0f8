// Discovery probes from real addresses of every kind, inside a network namespace of the test's
// own: the sources are what the kernel reports for the datagram, not addresses handed to the
// reply gate. Nothing leaves the namespace, which has only its loopback interface.
#include "transport/discovery/AgentDiscoveryService.h"

#include "support/TestSupport.h"
#include "transport/discovery/DiscoveryTestValues.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>

using testsupport::waitUntil;

namespace {

// Moves the calling thread (the test's, which is the main thread) into a new network namespace
// and back when it ends. Threads and child processes started meanwhile from this thread are in
// it too: the discovery thread, and the `ip` commands that give its loopback the addresses.
class TestNetworkNamespace {
public:
    // Empty when the namespace is ready; otherwise why it could not be made.
    QString enter(const QStringList& addresses)
    {
        const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
        if (ip.isEmpty())
            return QStringLiteral("the ip command (iproute2) is not installed");
        m_original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_original < 0)
            return QStringLiteral("cannot open this thread's network namespace: ") + QString::fromLocal8Bit(std::strerror(errno));
        if (::unshare(CLONE_NEWNET) != 0) {
            const int error = errno;
            ::close(m_original);
            m_original = -1;
            return QStringLiteral("network namespaces are not permitted here: ") + QString::fromLocal8Bit(std::strerror(error));
        }
        QList<QStringList> commands{{"link", "set", "lo", "up"}};
        for (const QString& address : addresses)
            commands.append({"addr", "add", address, "dev", "lo"});
        for (const QStringList& arguments : commands) {
            QProcess command;
            command.setProcessChannelMode(QProcess::MergedChannels);
            command.start(ip, arguments);
            if (!command.waitForFinished(10000) || command.exitStatus() != QProcess::NormalExit || command.exitCode() != 0)
                return QStringLiteral("ip %1 failed: %2").arg(arguments.join(' '), QString::fromLocal8Bit(command.readAll()));
        }
        return {};
    }

    ~TestNetworkNamespace()
    {
        if (m_original < 0)
            return;
        // Back to the namespace the thread came from; the test's own goes with its last socket.
        EXPECT_EQ(::setns(m_original, CLONE_NEWNET), 0) << std::strerror(errno);
        ::close(m_original);
    }

private:
    int m_original = -1;
};

// A phone at one source address: probes the responder and collects its replies.
struct Prober {
    QUdpSocket socket;
    int replies = 0;

    explicit Prober(const QString& address)
    {
        EXPECT_TRUE(socket.bind(QHostAddress(address), 0)) << address.toStdString();
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] { drain(); });
    }
    // Counts what the socket holds now, without waiting for the event loop to report it.
    void drain()
    {
        while (socket.hasPendingDatagrams()) {
            socket.receiveDatagram();
            ++replies;
        }
    }
    // Sent to its own address: the responder listens on every address, and the datagram
    // arrives from this one.
    void probe(std::uint16_t port, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            socket.writeDatagram(AgentDiscoveryService::requestDatagram, socket.localAddress(), port);
    }
};

} // namespace

// Loopback, private and link-local sources are answered; a public one and one just outside
// 172.16/12 are not. A flood from one source is cut at its share while another source is still
// answered. Datagrams on one socket are handled in order, so once a later probe's reply is in,
// every earlier probe has had whatever answer it was going to get.
TEST(AgentDiscoveryNamespaceTest, RepliesGoOnlyToLocalSourcesAndAFloodIsCut)
{
    const std::map<QString, bool> answered{
        {"127.0.0.1", true},     {"10.1.2.3", true},       {"172.16.5.6", true},     {"172.31.255.254", true},
        {"192.168.7.8", true},   {"169.254.1.2", true},    {"172.32.0.1", false},    {"203.0.113.9", false},
        {"8.8.4.4", false},
    };
    QStringList addresses;
    for (const auto& [address, expected] : answered) {
        if (address != QLatin1String("127.0.0.1"))
            addresses.append(address + QStringLiteral("/32"));
    }
    addresses.append(QStringLiteral("10.9.9.9/32"));
    TestNetworkNamespace network;
    if (const QString reason = network.enter(addresses); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();

    AgentDiscoveryService service(discoverytest::configuration(), discoverytest::identity(), [] { return QStringList{}; });
    // A window far longer than the test, so the counts do not depend on how fast it runs.
    service.setReplyRates({2, 50, std::chrono::hours(1)});
    service.start();
    ASSERT_TRUE(waitUntil([&] { return service.isRunning(); }));
    const std::uint16_t port = service.boundPort();

    std::map<QString, std::unique_ptr<Prober>> probers;
    for (const auto& [address, expected] : answered) {
        probers[address] = std::make_unique<Prober>(address);
        probers[address]->probe(port);
    }
    probers["192.168.7.8"]->probe(port, 20);
    Prober last(QStringLiteral("10.9.9.9"));
    last.probe(port);
    ASSERT_TRUE(waitUntil([&] { return last.replies == 1; }));

    for (const auto& [address, expected] : answered) {
        SCOPED_TRACE(address.toStdString());
        Prober& prober = *probers[address];
        const int replies = address == QLatin1String("192.168.7.8") ? 2 : expected ? 1 : 0;
        EXPECT_TRUE(waitUntil([&] {
            prober.drain();
            return prober.replies >= replies;
        }));
        EXPECT_EQ(prober.replies, replies);
    }
    service.stop();
}
