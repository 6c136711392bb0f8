/*
 * Drives server-sent event connections over sockets and compares the exact bytes the client end
 * receives with bytes built through AgentSSEFraming. A test opens a connection on the peer's
 * server socket, starts it, sends events, then waits on the peer before asserting. The order
 * matters: what is sent before the start is dropped, and nothing sent after a close goes out. The
 * later tests put streams on threads of their own and check that shared chunks and a stream's own
 * events keep the order in which they were sent.
 */
#include "transport/realtime/StreamTestPeer.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentSSEFraming.h"
#include "transport/http/AgentEventLoopThreads.h"

#include <gtest/gtest.h>

using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

class AgentSSEConnectionTest : public testing::Test {
protected:
    // Without a thread argument the socket stays on the test's thread, so the event loop must run
    // for bytes to move. The handler is set before start(), so closes from then on are counted.
    void open(std::chrono::milliseconds heartbeat = AgentSSEConnection::kHeartbeatInterval)
    {
        connection = AgentSSEConnection::open(peer.takeServerSocket(), AppLogger(QStringLiteral("HTTPServer")), heartbeat);
        connection->onClose = [this] { ++closes; };
    }

    StreamTestPeer peer;
    std::shared_ptr<AgentSSEConnection> connection;
    int closes = 0;
};

TEST_F(AgentSSEConnectionTest, WritesTheHeadThenOneChunkPerEvent)
{
    open();
    // Sent before start(), so it must leave no trace: the expected bytes go straight from the head
    // to the first ready event.
    connection->send(QStringLiteral("dropped"), "{}", std::nullopt);
    connection->start();
    connection->start();
    connection->send(QStringLiteral("ready"), "{}", std::nullopt);
    connection->send(QStringLiteral("ready"), "[1,2]", QStringLiteral("42"));
    const QByteArray expected = AgentSSEFraming::responseHead() + "17\r\nevent: ready\ndata: {}\n\n\r\n"
                                + "21\r\nid: 42\nevent: ready\ndata: [1,2]\n\n\r\n";
    ASSERT_TRUE(peer.waitForBytes(expected.size()));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(peer.received(), expected);
}

TEST_F(AgentSSEConnectionTest, SendsHeartbeatsOnTheInterval)
{
    open(40ms);
    connection->start();
    const QByteArray head = AgentSSEFraming::responseHead();
    // Two heartbeats of 18 bytes after the 167-byte head make 203 bytes; just these 36 are
    // compared, as a third heartbeat may already have arrived.
    ASSERT_TRUE(peer.waitForBytes(head.size() + 2 * 18));
    EXPECT_EQ(peer.received().mid(head.size(), 36), AgentSSEFraming::heartbeatChunk() + AgentSSEFraming::heartbeatChunk());
    EXPECT_EQ(AgentSSEConnection::kHeartbeatInterval, 15s);
}

TEST_F(AgentSSEConnectionTest, ClosesOnceAndWritesNothingAfter)
{
    open(40ms);
    connection->start();
    ASSERT_TRUE(peer.waitForBytes(167));
    connection->close();
    connection->close();
    connection->send(QStringLiteral("late"), "{}", std::nullopt);
    // Checked before the event loop runs again, so onClose must be called from inside the first
    // close(), and the second must not repeat it.
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(connection->didClose());
    ASSERT_TRUE(peer.waitForDisconnect());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    // No final zero-length chunk, and no heartbeat after the close.
    EXPECT_FALSE(peer.received().contains("late"));
    // A chunked body normally ends with a zero-length chunk; without it the client sees the stream
    // as cut off rather than complete.
    EXPECT_FALSE(peer.received().endsWith("0\r\n\r\n"));
}

TEST_F(AgentSSEConnectionTest, ClosingBeforeStartWritesNothing)
{
    open();
    connection->close();
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(peer.waitForDisconnect());
    EXPECT_TRUE(peer.received().isEmpty());
}

TEST_F(AgentSSEConnectionTest, TheClientLeavingClosesTheStream)
{
    open();
    connection->start();
    ASSERT_TRUE(peer.waitForBytes(167));
    peer.client().disconnectFromHost();
    ASSERT_TRUE(waitUntil([this] { return closes == 1; }));
    EXPECT_TRUE(connection->didClose());
}

TEST_F(AgentSSEConnectionTest, AClientThatStopsReadingIsClosed)
{
    open();
    connection->start();
    ASSERT_TRUE(peer.waitForBytes(167));
    LogCapture logs;
    peer.stopReading();
    const QByteArray data(1024 * 1024, 'q');
    // At most 64 MiB is sent, in 1 MiB events. The event loop runs between sends so that the
    // socket can write and a close can be noticed; the loop ends at the first close.
    for (int i = 0; i < 64 && closes == 0; ++i) {
        connection->send(QStringLiteral("task.log"), data, std::nullopt);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(waitUntil([this] { return closes == 1; }, 10000));
    EXPECT_EQ(logs.count(QStringLiteral("sse.send.failed error=the client stopped reading")), 1);
}

TEST_F(AgentSSEConnectionTest, OnAStreamThreadSharedChunksKeepTheirPlaceAmongTheStreamsOwnEvents)
{
    AgentEventLoopThreads threads(1, QStringLiteral("test.streams"));
    connection = AgentSSEConnection::open(peer.takeServerSocket(), AppLogger(QStringLiteral("HTTPServer")),
                                          AgentSSEConnection::kHeartbeatInterval, threads.next());
    // The temporary peer is destroyed at the end of this statement, so this stream loses its
    // client at once. It is the closed recipient in the shared sends below, which must not disturb
    // the live stream beside it.
    std::shared_ptr<AgentSSEConnection> closed = AgentSSEConnection::open(
        StreamTestPeer().takeServerSocket(), AppLogger(QStringLiteral("HTTPServer")), AgentSSEConnection::kHeartbeatInterval,
        threads.next());
    closed->start();
    closed->close();
    connection->start();
    QByteArray expected = AgentSSEFraming::responseHead();
    for (int i = 0; i < 50; ++i) {
        // Own events take even numbers and shared ones odd: i = 0 gives 0 then 1, i = 49 gives 98
        // then 99, so a chunk out of place shows in the data.
        const QByteArray own = QByteArray::number(2 * i);
        const QByteArray shared = AgentSSEFraming::chunk(AgentSSEFraming::eventBlock(
            QStringLiteral("shared"), QByteArray::number(2 * i + 1), std::nullopt));
        connection->send(QStringLiteral("own"), own, std::nullopt);
        AgentSSEConnection::sendFramed(shared, {closed.get(), connection.get()});
        expected += AgentSSEFraming::chunk(AgentSSEFraming::eventBlock(QStringLiteral("own"), own, std::nullopt)) + shared;
    }
    ASSERT_TRUE(peer.waitForBytes(expected.size()));
    EXPECT_EQ(peer.received(), expected);
    // The fixture's connection would outlive the local threads object, so it is released here
    // while its thread still exists.
    connection.reset();
    closed.reset();
}

TEST_F(AgentSSEConnectionTest, ABroadcastReachesEachStartedMemberOnItsThreadInOrderWithItsOwnEvents)
{
    AgentEventLoopThreads threads(2, QStringLiteral("test.streams"));
    const AppLogger logger(QStringLiteral("HTTPServer"));
    const auto event = [](int number) {
        return AgentStreamEvent::written(QStringLiteral("shared"), QString::number(number), quint64(number),
                                         QByteArray::number(number));
    };
    const auto chunkOf = [&event](int number) { return *event(number)->sseChunk(); };
    // Two streams on one thread, one on another, one on this thread; one never started, one
    // removed, one closed.
    connection = AgentSSEConnection::open(peer.takeServerSocket(), logger, AgentSSEConnection::kHeartbeatInterval,
                                          threads.next());
    StreamTestPeer otherThreadPeer, sameThreadPeer, hereThreadPeer, unstartedPeer, removedPeer, closedPeer;
    auto otherThread = AgentSSEConnection::open(otherThreadPeer.takeServerSocket(), logger,
                                                AgentSSEConnection::kHeartbeatInterval, threads.next());
    auto sameThread = AgentSSEConnection::open(sameThreadPeer.takeServerSocket(), logger,
                                               AgentSSEConnection::kHeartbeatInterval, threads.next());
    auto hereThread = AgentSSEConnection::open(hereThreadPeer.takeServerSocket(), logger);
    auto unstarted = AgentSSEConnection::open(unstartedPeer.takeServerSocket(), logger);
    auto removed = AgentSSEConnection::open(removedPeer.takeServerSocket(), logger, AgentSSEConnection::kHeartbeatInterval,
                                            threads.next());
    auto closed = AgentSSEConnection::open(closedPeer.takeServerSocket(), logger, AgentSSEConnection::kHeartbeatInterval,
                                           threads.next());
    auto broadcast = std::make_unique<AgentSSEBroadcast>();
    // The first connection is listed twice, yet the expected bytes hold each shared event once, so
    // adding a member again must not double its delivery.
    for (const auto& member : {connection, otherThread, sameThread, hereThread, unstarted, removed, closed, connection})
        broadcast->add(*member);
    broadcast->send(event(0)); // before any start: dropped everywhere
    for (const auto& member : {connection, otherThread, sameThread, hereThread, removed, closed})
        member->start();
    closed->close();
    broadcast->remove(*removed);

    // The first connection gets its own events, -1 to -50, each followed by the shared event 1 to
    // 50; the other live members get the shared ones alone.
    QByteArray expected = AgentSSEFraming::responseHead();
    QByteArray everyShared = AgentSSEFraming::responseHead();
    for (int i = 1; i <= 50; ++i) {
        const QByteArray own = QByteArray::number(-i);
        connection->send(QStringLiteral("own"), own, std::nullopt);
        broadcast->send(event(i));
        expected += AgentSSEFraming::chunk(AgentSSEFraming::eventBlock(QStringLiteral("own"), own, std::nullopt))
                    + chunkOf(i);
        everyShared += chunkOf(i);
    }
    ASSERT_TRUE(peer.waitForBytes(expected.size()));
    for (StreamTestPeer* member : {&otherThreadPeer, &sameThreadPeer, &hereThreadPeer})
        ASSERT_TRUE(member->waitForBytes(everyShared.size()));
    EXPECT_EQ(peer.received(), expected);
    EXPECT_EQ(otherThreadPeer.received(), everyShared);
    EXPECT_EQ(sameThreadPeer.received(), everyShared);
    EXPECT_EQ(hereThreadPeer.received(), everyShared);
    ASSERT_TRUE(closedPeer.waitForDisconnect());

    // A stream that goes leaves its thread's list; the others still get what follows.
    sameThread.reset();
    // Waiting for the disconnect makes sure the stream has let go of its socket before event 51 is
    // sent.
    ASSERT_TRUE(sameThreadPeer.waitForDisconnect());
    broadcast->send(event(51));
    ASSERT_TRUE(otherThreadPeer.waitForBytes(everyShared.size() + chunkOf(51).size()));
    ASSERT_TRUE(hereThreadPeer.waitForBytes(everyShared.size() + chunkOf(51).size()));
    ASSERT_TRUE(peer.waitForBytes(expected.size() + chunkOf(51).size()));
    EXPECT_EQ(peer.received(), expected + chunkOf(51));
    EXPECT_TRUE(unstartedPeer.received().isEmpty());
    ASSERT_TRUE(removedPeer.waitForBytes(AgentSSEFraming::responseHead().size()));
    EXPECT_EQ(removedPeer.received(), AgentSSEFraming::responseHead());
    EXPECT_EQ(closedPeer.received(), AgentSSEFraming::responseHead());
    // The broadcast may go before its members, and they before their threads.
    broadcast.reset();
    connection.reset();
    otherThread.reset();
    hereThread.reset();
}

} // namespace
