#include "transport/realtime/AgentWebSocketConnection.h"
#include "transport/http/AgentHTTPConnectionLedger.h"
#include "transport/realtime/StreamTestPeer.h"
#include "platform/net/TCPSocketControl.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using testsupport::waitUntil;

namespace {

const QString kSampleKey = QStringLiteral("dGhlIHNhbXBsZSBub25jZQ==");

// The close frame's code, once the connection has written it and ended.
quint16 closeCodeAfterEnd(StreamTestPeer& peer)
{
    EXPECT_TRUE(peer.waitForDisconnect());
    peer.waitForFrames([](const auto&) { return true; }, 0);
    if (peer.frames().empty() || peer.frames().back().opcode != 8)
        return 0;
    return peer.frames().back().closeCode();
}

// A connection on a loopback socket, accepted with the sample key, counting its closes.
class AgentWebSocketConnectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        connection = AgentWebSocketConnection::open(peer.takeServerSocket(), AppLogger(QStringLiteral("HTTPServer")));
        connection->onClose = [this] { ++closes; };
        connection->onText = [this](const QString& text) { texts.push_back(text); };
        connection->onData = [this](const QByteArray& data) { datas.push_back(data); };
    }

    void accept()
    {
        connection->accept(kSampleKey);
        ASSERT_TRUE(peer.waitForBytes(129));
        ASSERT_TRUE(peer.waitForFrames([](const auto&) { return true; }));
    }

    quint16 closeCodeAfterEnd() { return ::closeCodeAfterEnd(peer); }

    StreamTestPeer peer;
    std::shared_ptr<AgentWebSocketConnection> connection;
    int closes = 0;
    std::vector<QString> texts;
    std::vector<QByteArray> datas;
};

TEST_F(AgentWebSocketConnectionTest, AnswersTheHandshakeThenSendsBinaryFrames)
{
    connection->send("dropped before accept");
    accept();
    EXPECT_EQ(peer.handshake(), "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    EXPECT_TRUE(connection->isOpen());
    connection->send("{\"a\":1}");
    connection->send(QByteArray(70000, 'z'));
    ASSERT_TRUE(peer.waitForFrameCount(2));
    EXPECT_EQ(peer.frames()[0].opcode, 2);
    EXPECT_EQ(peer.frames()[0].payload, "{\"a\":1}");
    EXPECT_EQ(peer.frames()[1].payload, QByteArray(70000, 'z'));
}

TEST_F(AgentWebSocketConnectionTest, AnswersPingsAndPassesMessagesOn)
{
    accept();
    const QByteArray ping(125, 'p');
    // Split across writes and coalesced in one write: each message is dispatched once, in order.
    const QByteArray text = StreamTestPeer::clientFrame(0x81, "h\xc3\xa9llo");
    peer.write(text.left(3));
    QCoreApplication::processEvents();
    peer.write(text.mid(3));
    peer.write(StreamTestPeer::clientFrame(0x89, ping) + StreamTestPeer::clientFrame(0x82, "bin") +
               StreamTestPeer::clientFrame(0x8A, "unsolicited pong") + StreamTestPeer::clientFrame(0x81, ""));
    ASSERT_TRUE(peer.waitForFrameCount(1));
    EXPECT_EQ(peer.frames()[0].opcode, 10);
    EXPECT_EQ(peer.frames()[0].payload, ping);
    ASSERT_TRUE(waitUntil([this] { return texts.size() == 2 && datas.size() == 1; }));
    EXPECT_EQ(texts[0], QString::fromUtf8("h\xc3\xa9llo"));
    EXPECT_EQ(texts[1], QString());
    EXPECT_EQ(datas[0], "bin");
    EXPECT_EQ(closes, 0);
}

struct ViolationCase {
    const char* name;
    QByteArray bytes;
    quint16 code;
};

void PrintTo(const ViolationCase& c, std::ostream* os)
{
    *os << c.name;
}

class AgentWebSocketViolation : public AgentWebSocketConnectionTest,
                                public testing::WithParamInterface<ViolationCase> {};

TEST_P(AgentWebSocketViolation, ClosesWithTheProtocolsCode)
{
    accept();
    LogCapture logs;
    peer.write(GetParam().bytes);
    EXPECT_EQ(closeCodeAfterEnd(), GetParam().code);
    ASSERT_TRUE(waitUntil([this] { return closes == 1; }));
    EXPECT_TRUE(connection->didClose());
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(datas.empty());
}

QByteArray oversizeHeader()
{
    QByteArray header("\x82\xff", 2);
    header.append(QByteArray("\x00\x00\x00\x00\x00\x40\x00\x01", 8)); // 4,194,305
    return header;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentWebSocketViolation,
    testing::Values(ViolationCase{"Unmasked", StreamTestPeer::clientFrame(0x81, "hi", false), 1002},
                    ViolationCase{"Fragmented", StreamTestPeer::clientFrame(0x01, "hi"), 1002},
                    ViolationCase{"ReservedBit", StreamTestPeer::clientFrame(0x91, "hi"), 1002},
                    ViolationCase{"LoneContinuation", StreamTestPeer::clientFrame(0x80, "hi"), 1003},
                    ViolationCase{"ReservedOpcode", StreamTestPeer::clientFrame(0x83, "hi"), 1003},
                    ViolationCase{"InvalidUTF8Text", StreamTestPeer::clientFrame(0x81, "\xc3\x28"), 1007},
                    ViolationCase{"SurrogateInText", StreamTestPeer::clientFrame(0x81, "\xed\xa0\x80"), 1007},
                    ViolationCase{"OversizeAtTheHeader", oversizeHeader(), 1009},
                    ViolationCase{"LongPing", StreamTestPeer::clientFrame(0x89, QByteArray(126, 'p')), 1002},
                    ViolationCase{"ClientClose", StreamTestPeer::clientFrame(0x88, QByteArray("\x03\xe8", 2)), 1000},
                    ViolationCase{"EmptyClientClose", StreamTestPeer::clientFrame(0x88, ""), 1000},
                    ViolationCase{"OneByteClose", StreamTestPeer::clientFrame(0x88, "x"), 1002}),
    [](const testing::TestParamInfo<ViolationCase>& info) { return info.param.name; });

TEST_F(AgentWebSocketConnectionTest, TheLargestMessageIsAccepted)
{
    accept();
    peer.write(StreamTestPeer::clientFrame(0x82, QByteArray(4194304, 'm')));
    ASSERT_TRUE(waitUntil([this] { return datas.size() == 1; }, 20000));
    EXPECT_EQ(datas[0].size(), 4194304);
    EXPECT_EQ(closes, 0);
}

TEST_F(AgentWebSocketConnectionTest, FramesQueuedBeforeCloseGoFirstAndNothingAfter)
{
    accept();
    connection->send("one");
    connection->send("two");
    connection->close(1001);
    EXPECT_EQ(closes, 1); // at once, before the close frame is out
    connection->send("late");
    connection->close(1000);
    EXPECT_EQ(closeCodeAfterEnd(), 1001);
    ASSERT_EQ(peer.frames().size(), 3u);
    EXPECT_EQ(peer.frames()[0].payload, "one");
    EXPECT_EQ(peer.frames()[1].payload, "two");
    EXPECT_EQ(peer.frames()[2].payload, QByteArray("\x03\xe9", 2));
    EXPECT_EQ(closes, 1);
}

TEST_F(AgentWebSocketConnectionTest, ClosingBeforeTheHandshakeWritesNothing)
{
    connection->close(1008);
    connection->close(1008);
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(peer.waitForDisconnect());
    EXPECT_TRUE(peer.received().isEmpty());
}

// The connection closes with 1001, but that frame cannot reach a client that is gone; what is
// seen of it is the close.
TEST_F(AgentWebSocketConnectionTest, TheClientLeavingRunsTheCloseCallback)
{
    accept();
    peer.client().disconnectFromHost();
    ASSERT_TRUE(waitUntil([this] { return closes == 1; }));
    EXPECT_TRUE(connection->didClose());
}

// Every Qt warning about a device or its notifier (a read or write of a socket that is not open,
// a notifier on a socket that is gone), from any thread.
class DeviceWarnings {
public:
    DeviceWarnings()
    {
        s_active = this;
        m_previous = qInstallMessageHandler(&DeviceWarnings::capture);
    }
    ~DeviceWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    std::vector<QString> taken() const
    {
        std::lock_guard lock(m_mutex);
        return m_warnings;
    }

private:
    static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.startsWith(QLatin1String("QIODevice::")) || message.startsWith(QLatin1String("QSocketNotifier:"))) {
            std::lock_guard lock(s_active->m_mutex);
            s_active->m_warnings.push_back(message);
        }
        s_active->m_previous(type, context, message);
    }

    static inline DeviceWarnings* s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    std::vector<QString> m_warnings;
};

// However a stream ends, once its socket is closed nothing reads or writes it (Qt would warn
// "device not open" for each such call): a client that resets the connection while a message is
// still on its way to it (the write fails and Qt closes the socket under the stream), one that
// resets or closes while nothing is being sent, and a stream its owner lets go of at once.
TEST(AgentWebSocketClientLeaving, NothingTouchesTheSocketOnceItClosed)
{
    enum class Leaving { resetMidWrite, resetIdle, closeIdle, letGo };
    const std::pair<const char*, Leaving> cases[] = {{"reset mid-write", Leaving::resetMidWrite},
                                                     {"reset while idle", Leaving::resetIdle},
                                                     {"closed while idle", Leaving::closeIdle},
                                                     {"let go by its owner", Leaving::letGo}};
    for (const auto& [name, leaving] : cases) {
        SCOPED_TRACE(name);
        StreamTestPeer peer;
        QTcpSocket* const taken = peer.takeServerSocket();
        const QPointer<QTcpSocket> server(taken);
        std::shared_ptr<AgentWebSocketConnection> connection =
            AgentWebSocketConnection::open(taken, AppLogger(QStringLiteral("HTTPServer")));
        int closes = 0;
        connection->onClose = [&closes] { ++closes; };
        connection->accept(kSampleKey);
        ASSERT_TRUE(peer.waitForBytes(129));
        const DeviceWarnings warnings;
        if (leaving == Leaving::resetMidWrite) {
            // The client stops reading until the server's socket holds bytes it could not hand
            // to the system: a write is in flight when the client goes.
            peer.stopReading();
            const QByteArray message(512 * 1024, 'm');
            for (int i = 0; i < 64 && server->bytesToWrite() == 0; ++i) {
                connection->send(message);
                // The send is handed to the socket's side, here this thread.
                QCoreApplication::processEvents();
            }
            ASSERT_GT(server->bytesToWrite(), 0);
            ASSERT_EQ(closes, 0);
        }
        if (leaving == Leaving::letGo) {
            connection.reset();
        } else {
            if (leaving != Leaving::closeIdle)
                TCPSocketControl::resetOnClose(peer.client().socketDescriptor());
            peer.client().abort();
            ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
            // The stream is let go, as its owner does once it closed, and goes with its socket.
            connection.reset();
        }
        ASSERT_TRUE(waitUntil([&] { return server.isNull(); }));
        EXPECT_EQ(warnings.taken(), std::vector<QString>{});
    }
}

TEST_F(AgentWebSocketConnectionTest, UnencodableJSONIsLoggedAndNotSent)
{
    accept();
    LogCapture logs;
    connection->sendJSON(QJsonValue(std::nan("")));
    connection->sendJSON(QJsonObject{{QStringLiteral("ok"), true}});
    ASSERT_TRUE(peer.waitForFrameCount(1));
    EXPECT_EQ(peer.frames()[0].payload, R"({"ok":true})");
    EXPECT_EQ(logs.count(QStringLiteral("websocket.json-encode.failed")), 1);
}

TEST_F(AgentWebSocketConnectionTest, AClientThatStopsReadingIsClosed)
{
    accept();
    LogCapture logs;
    peer.stopReading();
    const QByteArray message(1024 * 1024, 'q');
    for (int i = 0; i < 64 && closes == 0; ++i) {
        connection->send(message);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(waitUntil([this] { return closes == 1; }, 10000));
    EXPECT_EQ(logs.count(QStringLiteral("websocket.send.failed error=the client stopped reading")), 1);
}

} // namespace

namespace {

// A connection on a loopback socket whose incoming frames take their room from the ledger,
// answered with the handshake and taken over for `device`, counting its closes and the messages
// it passes on.
struct BudgetedSocket {
    BudgetedSocket(std::shared_ptr<AgentHTTPConnectionLedger> ledger, const QString& device)
        : connection(AgentWebSocketConnection::open(peer.takeServerSocket(), AppLogger(QStringLiteral("HTTPServer")),
                                                    nullptr, std::move(ledger)))
    {
        connection->onClose = [this] { ++closes; };
        connection->onData = [this](const QByteArray& data) { datas.push_back(data); };
        connection->accept(kSampleKey);
        connection->readFramesFor(device);
        EXPECT_TRUE(peer.waitForFrames([](const auto&) { return true; }));
    }

    StreamTestPeer peer;
    std::shared_ptr<AgentWebSocketConnection> connection;
    int closes = 0;
    std::vector<QByteArray> datas;
};

std::shared_ptr<AgentHTTPConnectionLedger> ledgerWith(const AgentHTTPConnectionLimits& limits)
{
    auto ledger = std::make_shared<AgentHTTPConnectionLedger>();
    ledger->setLimits(limits);
    return ledger;
}

// A frame being received takes its whole length from the server's budget of buffered request
// bytes as soon as its length is in, and gives it back once read; one the budget has no room for
// is refused from its length, before the rest of it comes: the connection closes with 1013 (try
// again later), and what it took is given back.
TEST(AgentWebSocketBudgetTest, AFrameBeingReceivedCountsAgainstTheBudget)
{
    AgentHTTPConnectionLimits limits;
    limits.bufferedRequestBytes = 1024 * 1024;
    const auto ledger = ledgerWith(limits);
    BudgetedSocket socket(ledger, QString());
    StreamTestPeer& peer = socket.peer;
    const std::vector<QByteArray>& datas = socket.datas;

    const QByteArray fits = StreamTestPeer::clientFrame(0x82, QByteArray(900 * 1024, 'f'));
    peer.write(fits.left(400 * 1024));
    ASSERT_TRUE(waitUntil([&] { return ledger->bufferedRequestBytes() == fits.size(); }));
    peer.write(fits.mid(400 * 1024));
    ASSERT_TRUE(waitUntil([&] { return datas.size() == 1; }));
    EXPECT_EQ(datas[0].size(), 900 * 1024);
    EXPECT_TRUE(waitUntil([&] { return ledger->bufferedRequestBytes() == 0; }));

    // Others hold part of the budget: a frame past what is left is refused.
    ASSERT_TRUE(ledger->reserveRequestBytes(512 * 1024));
    const QByteArray tooLarge = StreamTestPeer::clientFrame(0x82, QByteArray(900 * 1024, 't'));
    peer.write(tooLarge.left(14));
    ASSERT_TRUE(peer.waitForDisconnect());
    peer.waitForFrames([](const auto&) { return true; }, 0);
    ASSERT_FALSE(peer.frames().empty());
    EXPECT_EQ(peer.frames().back().opcode, 8);
    EXPECT_EQ(peer.frames().back().closeCode(), 1013);
    EXPECT_EQ(datas.size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return ledger->bufferedRequestBytes() == 512 * 1024; }));
    ledger->releaseRequestBytes(512 * 1024);
}

// Clients that filled a large part of the budget with frames they never finished and then left
// give it back whole, and the memory the allocator kept from their buffers is given back to the
// system once (not once per client).
TEST(AgentWebSocketBudgetTest, MemoryTheBudgetHeldIsGivenBackWhenItsClientsLeave)
{
    auto ledger = std::make_shared<AgentHTTPConnectionLedger>();
    std::vector<std::unique_ptr<BudgetedSocket>> sockets;
    const QByteArray frame = StreamTestPeer::clientFrame(0x82, QByteArray(4 * 1024 * 1024 - 1024, 'm'));
    for (int i = 0; i < 4; ++i) {
        sockets.push_back(std::make_unique<BudgetedSocket>(ledger, QStringLiteral("device-%1").arg(i)));
        sockets.back()->peer.write(frame.left(3 * 1024 * 1024));
    }
    ASSERT_TRUE(waitUntil([&] { return ledger->bufferedRequestBytes() >= 12 * 1024 * 1024; }, 20000));
    EXPECT_GE(ledger->bufferedRequestBytes(), AgentHTTPConnectionLedger::trimAfterPeakBytes);
    EXPECT_EQ(ledger->heapTrimCount(), 0);

    for (const auto& socket : sockets)
        socket->peer.client().abort();
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(sockets.begin(), sockets.end(), [](const auto& socket) { return socket->closes == 1; });
    }));
    sockets.clear();
    ASSERT_TRUE(waitUntil([&] { return ledger->bufferedRequestBytes() == 0; }));
    EXPECT_EQ(ledger->heapTrimCount(), 1);

    // A small amount afterwards gives nothing back: the peak starts afresh.
    ASSERT_TRUE(ledger->reserveRequestBytes(1024 * 1024));
    ledger->releaseRequestBytes(1024 * 1024);
    EXPECT_EQ(ledger->heapTrimCount(), 1);
}

// One device's frames and its request bodies take their room from the one share that device has:
// past it, that device's next frame closes its socket with 1013 and its next body finds no room,
// while another device's frame as long as a whole share is read to its end.
TEST(AgentWebSocketBudgetTest, OneDevicesFramesAndBodiesShareItsShareAndLeaveTheOthersRoom)
{
    AgentHTTPConnectionLimits limits;
    limits.bufferedRequestBytes = 4 * 1024 * 1024;
    limits.deviceRequestBytes = 1024 * 1024;
    const auto ledger = ledgerWith(limits);
    using Share = AgentHTTPConnectionLedger::Share;
    BudgetedSocket held(ledger, QStringLiteral("phone"));
    BudgetedSocket pastTheShare(ledger, QStringLiteral("phone"));
    BudgetedSocket other(ledger, QStringLiteral("other"));

    const QByteArray heldFrame = StreamTestPeer::clientFrame(0x82, QByteArray(900 * 1024, 'h'));
    held.peer.write(heldFrame.left(700 * 1024));
    ASSERT_TRUE(waitUntil([&] { return ledger->bufferedRequestBytes() == heldFrame.size(); }));
    // A body of the phone's that would take its share past its bound finds no room (the server
    // asks for a body's room so once its head is judged); the same body of the other device's
    // finds it.
    EXPECT_FALSE(ledger->exchangeRequestBytes(0, Share::unjudged, 400 * 1024, Share::vouched, QStringLiteral("phone")));
    ASSERT_TRUE(ledger->exchangeRequestBytes(0, Share::unjudged, 400 * 1024, Share::vouched, QStringLiteral("other")));
    ledger->releaseRequestBytes(400 * 1024, Share::vouched, QStringLiteral("other"));

    pastTheShare.peer.write(StreamTestPeer::clientFrame(0x82, QByteArray(400 * 1024, 'p')));
    EXPECT_EQ(closeCodeAfterEnd(pastTheShare.peer), 1013);
    EXPECT_TRUE(pastTheShare.datas.empty());

    const QByteArray whole(limits.deviceRequestBytes - 16, 'o');
    other.peer.write(StreamTestPeer::clientFrame(0x82, whole));
    ASSERT_TRUE(waitUntil([&] { return other.datas.size() == 1; }));
    EXPECT_EQ(other.datas[0], whole);
    EXPECT_EQ(other.closes, 0);
    EXPECT_EQ(held.closes, 0);
    EXPECT_TRUE(waitUntil([&] { return ledger->bufferedRequestBytes() == heldFrame.size(); }));
}

// A frame whose bytes stop coming for the request deadline closes its socket with 1008 and gives
// its room back. A frame whose bytes keep coming, a few at a time for longer than the deadline
// in all, is never cut and is read to its end.
TEST(AgentWebSocketBudgetTest, AStalledFrameIsClosedAtTheDeadlineAndASlowOneIsNot)
{
    AgentHTTPConnectionLimits limits;
    limits.requestDeadline = std::chrono::milliseconds(500);
    const auto ledger = ledgerWith(limits);
    BudgetedSocket stalled(ledger, QStringLiteral("stalled"));
    BudgetedSocket slow(ledger, QStringLiteral("slow"));
    LogCapture logs;

    const QByteArray stalledFrame = StreamTestPeer::clientFrame(0x82, QByteArray(4096, 's'));
    stalled.peer.write(stalledFrame.left(1000));
    // The slow frame is as long as a frame may be, so that its pieces cannot run out before the
    // stalled one's deadline however fast they go.
    const QByteArray slowFrame = StreamTestPeer::clientFrame(0x82, QByteArray(4 * 1024 * 1024, 'w'));
    slow.peer.write(slowFrame.left(16));
    ASSERT_TRUE(waitUntil([&] { return ledger->bufferedRequestBytes() == stalledFrame.size() + slowFrame.size(); }));
    // A few bytes of the slow frame on every turn of the loop, until the stalled socket is closed.
    constexpr qsizetype piece = 8;
    qsizetype sent = 16;
    while (stalled.closes == 0) {
        ASSERT_LT(sent + piece, slowFrame.size());
        slow.peer.write(slowFrame.mid(sent, piece));
        sent += piece;
        QCoreApplication::processEvents();
        ASSERT_EQ(slow.closes, 0) << "after " << sent << " bytes";
    }
    // The stalled frame's room went back as its socket closed.
    EXPECT_EQ(ledger->bufferedRequestBytes(), slowFrame.size());
    slow.peer.write(slowFrame.mid(sent));
    ASSERT_TRUE(waitUntil([&] { return slow.datas.size() == 1; }, 20000));
    EXPECT_EQ(slow.datas[0].size(), 4 * 1024 * 1024);
    EXPECT_EQ(slow.closes, 0);
    EXPECT_TRUE(waitUntil([&] { return ledger->bufferedRequestBytes() == 0; }));
    EXPECT_EQ(closeCodeAfterEnd(stalled.peer), 1008);
    EXPECT_EQ(logs.countStartingWith(QStringLiteral("websocket.receive.stalled")), 1);
}

// However a socket ends while a frame is unfinished, the frame's room goes back as it ends: when
// its client leaves or resets, when its owner closes it (a revoked device, the Agent stopping),
// before the close has reached the client, when its client stops reading what it is sent, and
// when its owner lets go of it.
TEST(AgentWebSocketBudgetTest, EveryWayASocketEndsGivesItsFramesRoomBack)
{
    enum class Ending { clientEnds, clientResets, revoked, agentStops, clientStopsReading, letGo };
    const std::pair<const char*, Ending> cases[] = {{"the client ends", Ending::clientEnds},
                                                    {"the client resets", Ending::clientResets},
                                                    {"its device is revoked", Ending::revoked},
                                                    {"the Agent stops", Ending::agentStops},
                                                    {"the client stops reading", Ending::clientStopsReading},
                                                    {"its owner lets go", Ending::letGo}};
    const auto ledger = ledgerWith(AgentHTTPConnectionLimits());
    const QByteArray frame = StreamTestPeer::clientFrame(0x82, QByteArray(400 * 1024, 'u'));
    for (const auto& [name, ending] : cases) {
        SCOPED_TRACE(name);
        BudgetedSocket socket(ledger, QStringLiteral("phone"));
        socket.peer.write(frame.left(300 * 1024));
        ASSERT_TRUE(waitUntil([&] { return ledger->bufferedRequestBytes() == frame.size(); }));
        switch (ending) {
        case Ending::clientEnds:
            socket.peer.client().disconnectFromHost();
            break;
        case Ending::clientResets:
            TCPSocketControl::resetOnClose(socket.peer.client().socketDescriptor());
            socket.peer.client().abort();
            break;
        case Ending::revoked:
        case Ending::agentStops:
            socket.connection->close(ending == Ending::revoked ? 1008 : 1001);
            break;
        case Ending::clientStopsReading: {
            socket.peer.stopReading();
            const QByteArray message(1024 * 1024, 'q');
            for (int i = 0; i < 64 && socket.closes == 0; ++i) {
                socket.connection->send(message);
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            break;
        }
        case Ending::letGo:
            socket.connection.reset();
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return ledger->bufferedRequestBytes() == 0; }, 10000));
        if (ending == Ending::revoked || ending == Ending::agentStops) {
            EXPECT_FALSE(socket.peer.disconnected()) << "given back before the close has ended the connection";
            EXPECT_EQ(closeCodeAfterEnd(socket.peer), ending == Ending::revoked ? 1008 : 1001);
        }
        if (ending != Ending::letGo) {
            EXPECT_TRUE(waitUntil([&] { return socket.closes == 1; }));
        }
    }
}

} // namespace
