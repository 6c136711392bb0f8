// A stream's next write starts from where the previous one was reported done: inside the
// socket's report of bytes written. Should the peer take everything at that moment, the socket
// reports nothing more (it never reports from inside its own report), and the stream must still
// go on to the next event and to its heartbeat. On a stream thread, where such a write is
// reported done on a later turn of that thread's loop, the loop must come to that turn by itself.
#include "transport/http/AgentEventLoopThreads.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentSSEFraming.h"
#include "transport/realtime/AgentWebSocketConnection.h"
#include "transport/realtime/RealtimeStreamPeers.h"
#include "transport/realtime/WebSocketClientFrame.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

namespace writedone {

// The server's end of the connection, letting the peer take what waits at the very moment the
// bytes the system did not take at once go to the socket's buffer, as a phone's reads may
// happen to: the socket's flush then hands all of them over.
class PeerTakesMeanwhileSocket : public QTcpSocket {
public:
    std::function<void()> peerReads;
    // Runs there too, before the bytes are buffered: a report of bytes written may fall then.
    std::function<void()> whileBuffering;

protected:
    qint64 writeData(const char* data, qint64 size) override
    {
        if (peerReads)
            peerReads();
        if (whileBuffering)
            whileBuffering();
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
// reading with plain system calls, only when told to: on this thread, and once it keeps reading
// also on the thread of the server's socket (which may be a stream thread).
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
        if (m_socket) {
            m_socket->peerReads = nullptr;
            m_socket->whileBuffering = nullptr;
        }
        ::close(m_descriptor);
    }

    // Takes everything the system holds for it now.
    void read()
    {
        const std::lock_guard lock(m_mutex);
        char bytes[65536];
        for (;;) {
            const ssize_t taken = ::recv(m_descriptor, bytes, sizeof bytes, MSG_DONTWAIT);
            if (taken <= 0)
                return;
            m_received.append(bytes, taken);
        }
    }
    // Takes at most `most` bytes of what the system holds for it now.
    void readAtMost(qsizetype most)
    {
        const std::lock_guard lock(m_mutex);
        char bytes[16384];
        while (most > 0) {
            const ssize_t taken =
                ::recv(m_descriptor, bytes, size_t(std::min<qsizetype>(most, sizeof bytes)), MSG_DONTWAIT);
            if (taken <= 0)
                return;
            m_received.append(bytes, taken);
            most -= taken;
        }
    }
    // From now on it reads whenever bytes arrive, and also whenever the server's socket hands
    // bytes to the system or buffers bytes it could not hand over, there and then (on the
    // socket's thread). Called before the socket moves to another thread.
    void keepReading()
    {
        m_reader = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
        QObject::connect(m_reader.get(), &QSocketNotifier::activated, [this] { read(); });
        socket->peerReads = [this] { read(); };
        QObject::connect(socket, &QAbstractSocket::channelBytesWritten, m_reader.get(), [this] { read(); },
                         Qt::DirectConnection);
    }
    void write(const QByteArray& bytes) { ::send(m_descriptor, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }

    // Takes what waits; whether the stream's head (or handshake) has arrived.
    bool headArrived()
    {
        read();
        return find("\r\n\r\n") >= 0;
    }
    // The first of the events (named by their types) that did not arrive after those before it,
    // or none.
    std::optional<QString> missingOrOutOfOrder(const std::vector<std::shared_ptr<const AgentStreamEvent>>& events) const
    {
        qsizetype at = 0;
        for (const auto& event : events) {
            at = find(event->type().toUtf8(), at);
            if (at < 0)
                return event->type();
        }
        return std::nullopt;
    }

    // Whether `bytes` arrived, searched only in what arrived since the last look (`looked` is
    // moved on): a replay is megabytes.
    bool arrivedSince(const QByteArray& bytes, qsizetype& looked) const
    {
        const qsizetype from = std::max<qsizetype>(0, looked - bytes.size());
        looked = receivedSize();
        return find(bytes, from) >= 0;
    }

    // Where `bytes` first arrived at or after `from`, or -1; how much arrived.
    qsizetype find(const QByteArray& bytes, qsizetype from = 0) const
    {
        const std::lock_guard lock(m_mutex);
        return m_received.indexOf(bytes, from);
    }
    qsizetype receivedSize() const
    {
        const std::lock_guard lock(m_mutex);
        return m_received.size();
    }

    PeerTakesMeanwhileSocket* socket = nullptr;

private:
    mutable std::mutex m_mutex;
    QByteArray m_received;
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

// The phone's stream of the case's kind, sealed when the case says so, started (its head or
// handshake queued); its socket on `thread`, or on this one.
struct OpenedStream {
    std::shared_ptr<AgentSSEConnection> events;
    std::shared_ptr<AgentWebSocketConnection> webSocket;

    OpenedStream(const WriteDoneCase& c, Phone& phone, std::chrono::milliseconds heartbeat, QThread* thread = nullptr)
    {
        const AppLogger logger(QStringLiteral("HTTPServer"));
        std::optional<AgentStreamSealing> sealing;
        if (c.sealed)
            sealing = AgentStreamSealing{recordableSeal, QStringLiteral("device-1"), QByteArray(32, 'k'),
                                         QStringLiteral("/api/v2/events"), QStringLiteral("session"), QStringLiteral("s1")};
        if (c.stream == Stream::events) {
            events = AgentSSEConnection::open(phone.socket, logger, heartbeat, thread);
            events->setSealing(sealing);
            events->start();
        } else {
            webSocket = AgentWebSocketConnection::open(phone.socket, logger, thread);
            webSocket->setSealing(sealing);
            webSocket->accept(QStringLiteral("dGhlIHNhbXBsZSBub25jZQ=="));
        }
    }

    void sendReplay(const std::vector<std::shared_ptr<const AgentStreamEvent>>& replay) const
    {
        if (events)
            events->sendEvents(replay);
        else
            webSocket->sendEventsMadeOnStream([replay] { return replay; });
    }

    void send(std::shared_ptr<const AgentStreamEvent> event) const
    {
        if (events)
            events->sendEvent(std::move(event));
        else
            webSocket->sendEvent(std::move(event));
    }
};

// An event named by its type and in its JSON (all a plain WebSocket message holds), with a text
// of `bytes` bytes.
std::shared_ptr<const AgentStreamEvent> textEvent(const QString& type, qsizetype bytes)
{
    return AgentStreamEvent::written(type, QStringLiteral("evt_") + type, 1,
                                     "{\"name\":\"" + type.toUtf8() + "\",\"text\":\"" + QByteArray(bytes, 'x') + "\"}");
}

// A multi-megabyte event the system takes only in part, then an event of a megabyte written
// from inside the report that the first is done and handed over whole during the socket's
// flush, then a small one: the small one arrives, and after it a heartbeat (an SSE comment, or
// a WebSocket's answer to the phone's ping).
TEST_P(AgentStreamWriteDone, TheEventAfterAWriteCompletedInsideTheWriteDoneReportStillGoesOut)
{
    const WriteDoneCase& c = GetParam();
    Phone phone;
    const OpenedStream stream(c, phone, std::chrono::milliseconds(50));
    const std::shared_ptr<AgentSSEConnection>& events = stream.events;
    const std::shared_ptr<AgentWebSocketConnection>& webSocket = stream.webSocket;
    const auto send = [&](const QString& type, const QByteArray& json) {
        auto event = AgentStreamEvent::written(type, QStringLiteral("evt_") + type, 1, json);
        if (events)
            events->sendEvent(event);
        else
            webSocket->sendEvent(event);
    };
    const auto text = [](qsizetype bytes) { return "{\"text\":\"" + QByteArray(bytes, 'x') + "\"}"; };
    // The head (or handshake) is out before the phone stops taking bytes.
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.headArrived(); }));

    send(QStringLiteral("large"), text(3 * 1024 * 1024));
    send(QStringLiteral("next"), text(1024 * 1024));
    send(QStringLiteral("closing-words"), R"({"kind":"closing-words"})");
    // The system took only part of the first; the rest waits in the socket's buffer.
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.socket->bytesToWrite() > 0; }));
    phone.keepReading();

    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.find("closing-words") >= 0; }, 20000))
        << phone.receivedSize() << " bytes arrived";
    const qsizetype smallOne = phone.find("closing-words");
    if (webSocket)
        phone.write(StreamTestPeer::clientFrame(0x89, "still-there"));
    const QByteArray heartbeat = events ? AgentSSEFraming::heartbeatChunk() : QByteArray("\x8a\x0bstill-there");
    EXPECT_TRUE(testsupport::waitUntil([&] { return phone.find(heartbeat, smallOne) > 0; }, 20000));
}

// A phone that opens its stream late is replayed what it missed in one hand-over to the stream's
// thread: here a multi-megabyte event, three of a megabyte and a small one. The phone takes
// every byte at the moment the socket buffers what the system did not take at once, and again
// each time the socket hands bytes over, so the socket's flush hands over the rest of each event
// whole and the stream goes on to the next on a later turn of the thread's loop, the first time
// from the hand-over, then each time from inside the turn before. Nothing else wakes that
// thread (no heartbeat is due, the phone sends nothing): the small one still arrives.
TEST_P(AgentStreamWriteDone, EveryEventOfAReplayHandedToAStreamThreadInOneGoGoesOut)
{
    const WriteDoneCase& c = GetParam();
    Phone phone;
    phone.keepReading();
    AgentEventLoopThreads threads(1, QStringLiteral("com.ostrel.agent.streams"));
    // No heartbeat falls due while the test runs.
    const OpenedStream stream(c, phone, std::chrono::hours(1), threads.at(0));
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.headArrived(); }));

    const auto event = [](const QString& type, qsizetype bytes) {
        return AgentStreamEvent::written(type, QStringLiteral("evt_") + type, 1,
                                         "{\"text\":\"" + QByteArray(bytes, 'x') + "\"}");
    };
    std::vector<std::shared_ptr<const AgentStreamEvent>> replay{
        event(QStringLiteral("large"), 3 * 1024 * 1024), event(QStringLiteral("next-1"), 1024 * 1024),
        event(QStringLiteral("next-2"), 1024 * 1024), event(QStringLiteral("next-3"), 1024 * 1024),
        AgentStreamEvent::written(QStringLiteral("closing-words"), QStringLiteral("evt_closing-words"), 1,
                                  R"({"kind":"closing-words"})")};
    stream.sendReplay(replay);

    EXPECT_TRUE(testsupport::waitUntil([&] { return phone.find("closing-words") >= 0; }, 20000))
        << phone.receivedSize() << " bytes arrived";
}

// A phone that opens its stream late, on a stream thread its socket moved to, is replayed a long
// reply in one hand-over: the history holding the reply, hundreds of pieces of it, its item and
// its completed state, each of a megabyte and more, then the turn's end. The phone reads slowly,
// a few kilobytes at a time, so the system's buffers fill and drain again and again while the
// stream writes, seals and waits for the socket's reports: every event still arrives, in order,
// the end last.
TEST_P(AgentStreamWriteDone, ASlowPhoneOpeningLateOnAStreamThreadGetsAMultiMegabyteReplayToItsEnd)
{
    const WriteDoneCase& c = GetParam();
    Phone phone;
    AgentEventLoopThreads threads(2, QStringLiteral("com.ostrel.agent.streams"));
    const OpenedStream stream(c, phone, std::chrono::hours(1), threads.at(1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.headArrived(); }));

    constexpr qsizetype kLong = 1536 * 1024;
    constexpr int kPieces = 300;
    std::vector<std::shared_ptr<const AgentStreamEvent>> replay;
    const auto add = [&replay](qsizetype bytes) {
        // Named in its JSON (all a plain WebSocket message holds) as well as by its type.
        const QString type = QStringLiteral("event-%1.").arg(replay.size());
        replay.push_back(AgentStreamEvent::written(type, QStringLiteral("evt_%1").arg(replay.size()), replay.size() + 1,
                                                   "{\"name\":\"" + type.toUtf8() + "\",\"text\":\""
                                                       + QByteArray(bytes, 'x') + "\"}"));
    };
    add(kLong);
    for (int piece = 0; piece < kPieces; ++piece)
        add(kLong / kPieces);
    add(kLong);
    add(kLong);
    add(16);
    stream.sendReplay(replay);

    // A few kilobytes each millisecond at most.
    QTimer reading;
    QObject::connect(&reading, &QTimer::timeout, [&phone] { phone.readAtMost(8192); });
    reading.start(1);
    const QByteArray last = replay.back()->type().toUtf8();
    qsizetype looked = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.arrivedSince(last, looked); }, 120000))
        << phone.receivedSize() << " bytes arrived";
    const std::optional<QString> missing = phone.missingOrOutOfOrder(replay);
    EXPECT_FALSE(missing) << missing->toStdString() << " is missing or out of order";
}

// The socket's report that a write is done never comes (it stops watching for room while the
// rest of a large event waits in its buffer): the stream still finds the write done and goes on
// to the next event.
TEST_P(AgentStreamWriteDone, AWriteWhoseReportNeverComesStillCompletes)
{
    const WriteDoneCase& c = GetParam();
    Phone phone;
    const OpenedStream stream(c, phone, std::chrono::hours(1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.headArrived(); }));
    stream.send(textEvent(QStringLiteral("large"), 512 * 1024));
    stream.send(textEvent(QStringLiteral("closing-words"), 16));
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.socket->bytesToWrite() > 0; }));
    for (QSocketNotifier* notifier : phone.socket->findChildren<QSocketNotifier*>()) {
        if (notifier->type() == QSocketNotifier::Write)
            notifier->setEnabled(false);
    }
    phone.keepReading();

    EXPECT_TRUE(testsupport::waitUntil([&] { return phone.find("closing-words") >= 0; }, 20000))
        << phone.receivedSize() << " bytes arrived";
}

// Each time the socket buffers what the system did not take of an event, a report of bytes
// written comes at that very moment, before those bytes are in its buffer, while the phone takes
// nothing: no write is taken for done before its bytes are out, so the events arrive whole and
// in order once the phone reads.
TEST_P(AgentStreamWriteDone, AReportThatComesWhileTheNextWriteStartsCompletesNothingEarly)
{
    const WriteDoneCase& c = GetParam();
    Phone phone;
    const OpenedStream stream(c, phone, std::chrono::hours(1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.headArrived(); }));
    PeerTakesMeanwhileSocket* socket = phone.socket;
    socket->whileBuffering = [socket] { emit socket->bytesWritten(1); };
    std::vector<std::shared_ptr<const AgentStreamEvent>> events;
    events.push_back(textEvent(QStringLiteral("first."), 1024 * 1024));
    for (int i = 0; i < 4; ++i)
        events.push_back(textEvent(QStringLiteral("next-%1.").arg(i), 256 * 1024));
    events.push_back(textEvent(QStringLiteral("closing-words."), 16));
    for (const auto& event : events)
        stream.send(event);
    ASSERT_TRUE(testsupport::waitUntil([&] { return socket->bytesToWrite() > 0; }));

    QTimer reading;
    QObject::connect(&reading, &QTimer::timeout, [&phone] { phone.read(); });
    reading.start(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.find("closing-words.") >= 0; }, 20000))
        << phone.receivedSize() << " bytes arrived";
    const std::optional<QString> missing = phone.missingOrOutOfOrder(events);
    EXPECT_FALSE(missing) << missing->toStdString() << " is missing or out of order";
}

// A phone that opens late is replayed more than the queue holds for a follower that falls
// behind (twelve events of a megabyte, in one hand-over, on a stream thread), then an event made
// after the replay: the phone reads at full speed and gets every one, in order; it is not taken
// for one that stopped reading.
TEST_P(AgentStreamWriteDone, AReplayLongerThanTheQueueBoundReachesAPhoneThatReads)
{
    const WriteDoneCase& c = GetParam();
    Phone phone;
    phone.keepReading();
    AgentEventLoopThreads threads(1, QStringLiteral("com.ostrel.agent.streams"));
    const OpenedStream stream(c, phone, std::chrono::hours(1), threads.at(0));
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.headArrived(); }));

    std::vector<std::shared_ptr<const AgentStreamEvent>> replay;
    for (int i = 0; i < 12; ++i)
        replay.push_back(textEvent(QStringLiteral("replayed-%1.").arg(i), 1024 * 1024));
    stream.sendReplay(replay);
    const auto live = textEvent(QStringLiteral("live-after."), 1024 * 1024);
    stream.send(live);

    qsizetype looked = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.arrivedSince("live-after.", looked); }, 60000))
        << phone.receivedSize() << " bytes arrived";
    replay.push_back(live);
    const std::optional<QString> missing = phone.missingOrOutOfOrder(replay);
    EXPECT_FALSE(missing) << missing->toStdString() << " is missing or out of order";
}

// The same replay to phones that take nothing of it (an event stream and a WebSocket side by
// side): it is not held for them for good. Once a phone has taken next to nothing for the pause
// a replay allows, its stream is given up as one whose phone stopped reading, and closed.
TEST(AgentStreamWriteDoneReplay, AReplayLongerThanTheQueueBoundIsNotHeldForAPhoneThatTakesNothing)
{
    AgentEventLoopThreads threads(1, QStringLiteral("com.ostrel.agent.streams"));
    Phone eventsPhone;
    Phone webSocketPhone;
    const OpenedStream events({"EventStream", Stream::events, false}, eventsPhone, std::chrono::hours(1), threads.at(0));
    const OpenedStream webSocket({"WebSocket", Stream::webSocket, false}, webSocketPhone, std::chrono::hours(1),
                                 threads.at(0));
    ASSERT_TRUE(testsupport::waitUntil([&] { return eventsPhone.headArrived() && webSocketPhone.headArrived(); }));
    std::vector<std::shared_ptr<const AgentStreamEvent>> replay;
    for (int i = 0; i < 12; ++i)
        replay.push_back(textEvent(QStringLiteral("replayed-%1.").arg(i), 1024 * 1024));
    int closed = 0;
    events.events->onClose = [&closed] { ++closed; };
    webSocket.webSocket->onClose = [&closed] { ++closed; };
    events.sendReplay(replay);
    webSocket.sendReplay(replay);

    EXPECT_TRUE(testsupport::waitUntil([&] { return closed == 2; }, 60000)) << closed << " of 2 closed";
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentStreamWriteDone,
                         testing::Values(WriteDoneCase{"EventStream", Stream::events, false},
                                         WriteDoneCase{"SealedEventStream", Stream::events, true},
                                         WriteDoneCase{"WebSocket", Stream::webSocket, false},
                                         WriteDoneCase{"SealedWebSocket", Stream::webSocket, true}),
                         [](const testing::TestParamInfo<WriteDoneCase>& info) { return info.param.name; });

} // namespace writedone
