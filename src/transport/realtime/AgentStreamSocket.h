#pragma once

#include "platform/logging/AppLogger.h"
#include "transport/http/AgentHTTPClientPresence.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class AgentStreamEvent;
class QTcpSocket;

// The socket side of one live stream (SSE or WebSocket), on the thread the socket lives on
// (the HTTP server's, or a stream thread it is moved to): a write queue with exactly one write
// in flight, so buffers reach the socket in the order they were queued, and a reader that
// hands whatever arrives to the stream. A write is complete once the system has taken all its
// bytes. Whatever the system takes at once is handed to it directly; only the rest waits in the
// socket's own buffer for the socket to report it written, so a reader that keeps up costs one
// system call per write.
//
// An event (enqueueEvent) waits in the queue as it is and becomes bytes only when its turn to be
// written comes (render()), so a stream seals for its peer on its own thread and numbers its
// messages in the order they go out. An event that stands for the newest state of something
// (its merge key) replaces an older one with the same key that still waits: a peer that reads
// slowly gets the newest state rather than every step to it, and a peer that keeps up, whose
// queue is empty, gets every event.
//
// Sending the newest state of something again and again costs as much as that state is long,
// however little changed, so long states (paced events) are paced: after one of N bytes, the
// next waits until N / kMergedBytesPerSecond has passed, and whatever newer state comes
// meanwhile replaces it. A peer is sent every state as long as the states come slower than that
// rate allows (a long reply streaming slowly); a long reply streaming fast is sent its newest
// state at that rate, so the work per streamed piece stays the same however long the reply
// grows. The queue keeps its order: while the next event waits, so does everything behind it.
//
// The queue is bounded: a peer that stops reading would otherwise make it grow without end.
// The bound applies to what waits behind the write in flight: a buffer is always taken when
// nothing else waits, however large, and when more than kQueueLimitBytes would wait, the stream
// is told (overflowed()) and is expected to give the connection up. A replay (what a peer that
// opened late missed, handed over in one go) is not a peer falling behind: it is taken whole up
// to kReplayLimitBytes of its own, beside that bound, and the peer is given up only if it takes
// next to nothing of it (kReplayProgressBytes) for kReplayPauseMs while more than kQueueLimitBytes
// waits.
//
// A write is complete once the socket holds none of its bytes, whoever notices first: the
// socket's report of bytes written, the flush that handed the rest over, or a look every
// kWriteCheckMs while a write waits (which also hands the system what it has room for). So a
// write goes on whatever the reports do: one that never comes costs a moment, and one that comes
// early (while the next write is being started) or twice completes nothing before its time.
//
// Ending a connection never waits on the peer for long: what is still unsent once the peer has
// taken next to nothing for kEndDeadlineMs (ten seconds for one that has been reading since the
// end began), or two minutes after the end began, is dropped and the connection reset, so a peer
// that stopped reading cannot hold a socket and its descriptor, while one that reads slowly
// still gets everything up to the end.
class AgentStreamSocket : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kReadBytes = 65536;
    static constexpr qint64 kQueueLimitBytes = 8 * 1024 * 1024;
    static constexpr int kEndGraceMs = 500;
    static constexpr int kEndDeadlineMs = 1000;
    // How often an ending connection looks whether the peer has taken everything.
    static constexpr int kEndCheckMs = 50;
    // How fast newer states of one thing (events with a merge key) follow each other at most.
    static constexpr qint64 kMergedBytesPerSecond = 8 * 1024 * 1024;
    // How often a write that waits looks whether it is done or the system has room for more.
    static constexpr int kWriteCheckMs = 500;
    // What one stream may hold of replays: the event log's bytes, a page of messages and what
    // came live meanwhile.
    static constexpr qint64 kReplayLimitBytes = 32 * 1024 * 1024;
    static constexpr int kReplayPauseMs = 10000;
    static constexpr qint64 kReplayProgressBytes = 16 * 1024;

    // The error text of a failed write, or none.
    using Completion = std::function<void(const std::optional<QString>& error)>;

    // Takes the socket over (it becomes this object's child); both must be on this thread.
    // Should the thread end first, the object goes with it.
    AgentStreamSocket(QTcpSocket* socket, AppLogger logger);
    ~AgentStreamSocket() override;

    // Moves the object with its socket to that thread (called on its current one, before it
    // is used); from then on it goes when that thread ends. Every QObject it holds is its child.
    void moveTo(QThread* thread);

    const AppLogger& logger() const { return m_logger; }
    // Whether the peer is still there, for work done for it on other threads (a replay's read):
    // it has left once the connection failed, the peer closed it, or this side began to end it.
    // Made with the object; take it before the object moves.
    const std::shared_ptr<AgentHTTPClientPresence>& presence() const { return m_presence; }

    // The main side let go. With `letItEnd` (the connection is being ended in order) the object
    // goes once the socket has closed, so what was queued before the end still goes out;
    // otherwise the connection is aborted and the object goes at once.
    void release(bool letItEnd);

protected:
    // Queues the bytes; the completion runs when they are written or the write failed, never
    // inside this call. Without a completion, a failed write is reported to writeFailed(),
    // also never inside this call. After either the next buffer is written, whatever the outcome.
    void enqueue(QByteArray bytes, Completion completion = {});
    // Queues an event, to be rendered when its turn comes; replaces a waiting event with the same
    // merge key. Counted against the bound at its size hint.
    void enqueueEvent(std::shared_ptr<const AgentStreamEvent> event);
    // Queues a replay's events, in order, beside the bound (see above); past kReplayLimitBytes
    // the stream is told it overflowed.
    void enqueueReplay(std::vector<std::shared_ptr<const AgentStreamEvent>> events);
    // Drops every buffer not yet handed to the socket.
    void dropPending();
    // Starts handing received bytes to received(), at most kReadBytes at a time. Until then the
    // socket holds at most kReadBytes of them; the rest waits in the system.
    void startReading();
    // Whether bytes from the peer have arrived that received() has not been handed yet.
    bool inputWaiting() const;
    // Ends the connection once every queued buffer is out, discarding input from now on: a
    // peer that reads sees an orderly end kEndGraceMs after it took the last byte; when bytes
    // are still unsent kEndDeadlineMs after this call, the connection is reset.
    void endConnection();
    // The same, after one last buffer that is queued whatever the bound.
    void endConnectionAfter(QByteArray lastBytes);
    // For a peer given up: what is on its way, then `lastBytes`, then an orderly end are handed
    // to the system at once, and the connection is let go (descriptor and buffers). The system
    // sends them to a peer that reads again and gives the connection up on its own if it never
    // does, so the end depends neither on the peer reading soon nor on a reset reaching a peer
    // whose receive window is shut (a reset outside that window is dropped, and the peer would
    // stay connected to nothing). When the system cannot hold them all, the end goes on as
    // endConnectionAfter() does with what it did not take.
    void endConnectionInSystem(QByteArray lastBytes);
    // Closes the connection at once, dropping whatever was not yet written (the connection is
    // reset when the system still holds bytes for the peer).
    void abortConnection();

    virtual void received(const QByteArray& bytes) = 0;
    // The peer closed the connection (no error) or the connection failed. Called once.
    virtual void ended(const std::optional<QString>& error) = 0;
    virtual void overflowed() = 0;
    // The bytes of a queued event, when its turn comes; none sends nothing for it.
    virtual std::optional<QByteArray> render(const AgentStreamEvent& event) = 0;
    // A write queued without a completion failed (the last buffer of endConnectionAfter() is
    // not reported).
    virtual void writeFailed(const QString& error) = 0;

    void timerEvent(QTimerEvent* event) override;

private:
    void flush();
    void completeWrite(const std::optional<QString>& error);
    void handleBytesWritten();
    // Hands the system what it takes now of the write in flight; completes the write on a later
    // turn once the socket holds none of it.
    void handOver();
    void checkWrite();
    void stopWriteCheck();
    void handleReadyRead();
    // Reads and drops whatever input waits, once the socket is open.
    void discardInput();
    void handleError(QAbstractSocket::SocketError error);
    void handleDisconnected();
    void reportEnded();
    void checkEnd();
    bool everythingSent() const;
    void notePeerGone() { m_presence->connectionEnded(true); }

    struct Pending {
        QByteArray bytes;
        Completion completion;
        bool reportsFailure = true;
        std::shared_ptr<const AgentStreamEvent> event;
        qint64 size = 0;
        // Counted as a replay's, not against the bound.
        bool replayed = false;
    };
    void forgetMergeable(const Pending& pending);
    // Leaves only a placeholder of the waiting event the new one with `key` replaces.
    void replaceOlder(const QString& key);
    void pushEvent(std::shared_ptr<const AgentStreamEvent> event, bool replayed);
    // Whether anything but a replay waits.
    bool liveWaiting() const { return m_pending.size() > m_replayedWaiting; }
    // Gives a peer up that takes next to nothing of a replay longer than the bound.
    bool replayStalled();
    // Runs the in-flight write's completion (or failure report) on a later turn of the event loop.
    void completeLater(const std::optional<QString>& error);
    void startWrite(Pending write);

    QTcpSocket* m_socket;
    const AppLogger m_logger;
    const std::shared_ptr<AgentHTTPClientPresence> m_presence = std::make_shared<AgentHTTPClientPresence>();
    std::deque<Pending> m_pending;
    // What waits, apart from replays, and what waits of replays.
    qint64 m_pendingBytes = 0;
    qint64 m_replayedBytes = 0;
    std::size_t m_replayedWaiting = 0;
    // Every byte handed to the socket, and how many had gone on to the system when the peer was
    // last seen taking a replay's bytes, and since when.
    qint64 m_handedBytes = 0;
    qint64 m_replayTakenMark = 0;
    QElapsedTimer m_replayTakenSince;
    // The waiting events that a newer one with the same merge key replaces (a deque keeps its
    // elements in place while it grows at the back and shrinks at the front).
    std::unordered_map<QString, Pending*> m_mergeable;
    bool m_sending = false;
    // Numbers the writes, so that a completion handled later finds the write it belongs to.
    quint64 m_writeNumber = 0;
    // Inside a write's start or the socket's flush: what the socket reports meanwhile is handled
    // on a later turn, never inside the call that queued.
    bool m_flushing = false;
    // The look at a waiting write, while one waits: a timer of this object's own rather than a
    // timer object, which every stream would carry while it sends nothing.
    int m_writeCheck = 0;
    Completion m_inFlight;
    bool m_inFlightReportsFailure = true;
    bool m_reading = false;
    // The peer left or the connection failed; reported to the stream once it reads.
    bool m_peerGone = false;
    // The socket reported an error: nothing more is written to it.
    bool m_socketFailed = false;
    std::optional<QString> m_endError;
    bool m_endReported = false;
    bool m_connectionEnded = false;
    QTimer m_endCheck{this};
    // Since the end began, and since the peer last took bytes during it (with how many were
    // left then).
    QElapsedTimer m_endBegan;
    QElapsedTimer m_endStarted;
    std::optional<qint64> m_endUnsent;
    bool m_endProgressed = false;
    QElapsedTimer m_drainedSince;
    bool m_releaseWhenDisconnected = false;
    // When the next event with a merge key may be rendered, and the timer that flushes then.
    std::chrono::steady_clock::time_point m_mergedRestUntil;
    QTimer m_mergedRest{this};
    QMetaObject::Connection m_threadEnd;
};
