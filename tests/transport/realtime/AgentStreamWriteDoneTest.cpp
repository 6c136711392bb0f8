// A stream's next write starts from where the previous one was reported done: inside the
// socket's report of bytes written. Should the peer take everything at that moment, the socket
// reports nothing more (it never reports from inside its own report), and the stream must still
// go on to the next event and to its heartbeat.
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentSSEFraming.h"
#include "transport/realtime/AgentWebSocketConnection.h"
#include "transport/realtime/RealtimeStreamPeers.h"
#include "transport/realtime/WebSocketClientFrame.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace writedone {

// The server's end of the connection, letting the peer take what waits at the very moment the
// bytes the system did not take at once go to the socket's buffer, as a phone's reads may
// happen to: the socket's flush then hands all of them over.
class PeerTakesMeanwhileSocket : public QTcpSocket {
public:
    std::function<void()> peerReads;

protected:
    qint64 writeData(const char* data, qint64 size) override
    {
        if (peerReads)
            peerReads();
        return QTcpSocket::writeData(data, size);
    }
};

class DescriptorServer : public QTcpServer {
public:
    qintptr accepted = -1;

protected:
    void incomingConnection(qintptr descriptor) override { accepted = descriptor; }
};

// A phone on loopback with small system buffers (so that a few hundred kilobytes fill them),
// reading with plain system calls on this thread, only when told to.
class Phone {
public:
    Phone()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int buffer = 65536;
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_server.serverPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
        testsupport::waitUntil([this] {
            m_server.waitForNewConnection(0);
            return m_server.accepted >= 0;
        });
        ::setsockopt(int(m_server.accepted), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        socket = new PeerTakesMeanwhileSocket;
        socket->setSocketDescriptor(m_server.accepted);
        m_socket = socket;
    }
    ~Phone()
    {
        if (m_socket)
            m_socket->peerReads = nullptr;
        ::close(m_descriptor);
    }

    // Takes everything the system holds for it now.
    void read()
    {
        char bytes[65536];
        for (;;) {
            const ssize_t taken = ::recv(m_descriptor, bytes, sizeof bytes, MSG_DONTWAIT);
            if (taken <= 0)
                return;
            received.append(bytes, taken);
        }
    }
    // From now on it reads whenever bytes arrive, and also whenever the server's socket hands
    // bytes to the system or buffers bytes it could not hand over.
    void keepReading()
    {
        m_reader = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
        QObject::connect(m_reader.get(), &QSocketNotifier::activated, [this] { read(); });
        socket->peerReads = [this] { read(); };
        QObject::connect(socket, &QAbstractSocket::channelBytesWritten, m_reader.get(), [this] { read(); });
    }
    void write(const QByteArray& bytes) { ::send(m_descriptor, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }

    PeerTakesMeanwhileSocket* socket = nullptr;
    QByteArray received;

private:
    DescriptorServer m_server;
    QPointer<PeerTakesMeanwhileSocket> m_socket;
    int m_descriptor = -1;
    std::unique_ptr<QSocketNotifier> m_reader;
};

enum class Stream { events, webSocket };

struct WriteDoneCase {
    const char* name;
    Stream stream;
    bool sealed;
};

void PrintTo(const WriteDoneCase& c, std::ostream* os)
{
    *os << c.name;
}

class AgentStreamWriteDone : public testing::TestWithParam<WriteDoneCase> {};

// A multi-megabyte event the system takes only in part, then an event of a megabyte written
// from inside the report that the first is done and handed over whole during the socket's
// flush, then a small one: the small one arrives, and after it a heartbeat (an SSE comment, or
// a WebSocket's answer to the phone's ping).
TEST_P(AgentStreamWriteDone, TheEventAfterAWriteCompletedInsideTheWriteDoneReportStillGoesOut)
{
    const WriteDoneCase& c = GetParam();
    Phone phone;
    const AppLogger logger(QStringLiteral("HTTPServer"));
    std::shared_ptr<AgentSSEConnection> events;
    std::shared_ptr<AgentWebSocketConnection> webSocket;
    std::optional<AgentStreamSealing> sealing;
    if (c.sealed)
        sealing = AgentStreamSealing{recordableSeal, QStringLiteral("device-1"), QByteArray(32, 'k'),
                                     QStringLiteral("/api/v2/events"), QStringLiteral("session"), QStringLiteral("s1")};
    if (c.stream == Stream::events) {
        events = AgentSSEConnection::open(phone.socket, logger, std::chrono::milliseconds(50));
        events->setSealing(sealing);
        events->start();
    } else {
        webSocket = AgentWebSocketConnection::open(phone.socket, logger);
        webSocket->setSealing(sealing);
        webSocket->accept(QStringLiteral("dGhlIHNhbXBsZSBub25jZQ=="));
    }
    const auto send = [&](const QString& type, const QByteArray& json) {
        auto event = AgentStreamEvent::written(type, QStringLiteral("evt_") + type, 1, json);
        if (events)
            events->sendEvent(event);
        else
            webSocket->sendEvent(event);
    };
    const auto text = [](qsizetype bytes) { return "{\"text\":\"" + QByteArray(bytes, 'x') + "\"}"; };
    // The head (or handshake) is out before the phone stops taking bytes.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        phone.read();
        return phone.received.contains("\r\n\r\n");
    }));

    send(QStringLiteral("large"), text(3 * 1024 * 1024));
    send(QStringLiteral("next"), text(1024 * 1024));
    send(QStringLiteral("closing-words"), R"({"kind":"closing-words"})");
    // The system took only part of the first; the rest waits in the socket's buffer.
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.socket->bytesToWrite() > 0; }));
    phone.keepReading();

    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.received.contains("closing-words"); }, 20000))
        << phone.received.size() << " bytes arrived";
    const qsizetype smallOne = phone.received.indexOf("closing-words");
    if (webSocket)
        phone.write(StreamTestPeer::clientFrame(0x89, "still-there"));
    const QByteArray heartbeat = events ? AgentSSEFraming::heartbeatChunk() : QByteArray("\x8a\x0bstill-there");
    EXPECT_TRUE(testsupport::waitUntil([&] { return phone.received.indexOf(heartbeat, smallOne) > 0; }, 20000));
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentStreamWriteDone,
                         testing::Values(WriteDoneCase{"EventStream", Stream::events, false},
                                         WriteDoneCase{"SealedEventStream", Stream::events, true},
                                         WriteDoneCase{"WebSocket", Stream::webSocket, false},
                                         WriteDoneCase{"SealedWebSocket", Stream::webSocket, true}),
                         [](const testing::TestParamInfo<WriteDoneCase>& info) { return info.param.name; });

} // namespace writedone
