#pragma once

#include "platform/AppLogger.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>

#include <deque>
#include <functional>
#include <optional>

class QTcpSocket;

// The socket side of one live stream (SSE or WebSocket), on the thread the socket lives on
// (the HTTP server's): a write queue with exactly one write in flight, so buffers reach the
// socket in the order they were queued, and a reader that hands whatever arrives to the
// stream. A write is complete once the system has taken all its bytes.
//
// The queue is bounded: a peer that stops reading would otherwise make it grow without end.
// When more than kQueueLimitBytes wait behind the write in flight, the stream is told
// (overflowed()) and is expected to give the connection up.
class AgentStreamSocket : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kReadBytes = 65536;
    static constexpr qint64 kQueueLimitBytes = 8 * 1024 * 1024;
    static constexpr int kEndGraceMs = 500;

    // The error text of a failed write, or none.
    using Completion = std::function<void(const std::optional<QString>& error)>;

    // Takes the socket over (it becomes this object's child); both must be on this thread.
    AgentStreamSocket(QTcpSocket* socket, AppLogger logger);
    ~AgentStreamSocket() override;

    const AppLogger& logger() const { return m_logger; }

    // The main side let go. With `letItEnd` (the connection is being ended in order) the object
    // goes once the socket has closed, so what was queued before the end still goes out;
    // otherwise the connection is aborted and the object goes at once.
    void release(bool letItEnd);

protected:
    // Queues the bytes; the completion runs when they are written or the write failed. After
    // a completion the next buffer is written, whatever the outcome.
    void enqueue(QByteArray bytes, Completion completion = {});
    // Drops every buffer not yet handed to the socket.
    void dropPending();
    // Starts handing received bytes to received(), at most kReadBytes at a time.
    void startReading();
    // Closes the connection shortly after the write in flight is out, discarding input
    // meanwhile, so the peer sees an orderly end rather than a reset.
    void endConnection();
    // Closes the connection at once, dropping whatever was not yet written.
    void abortConnection();

    virtual void received(const QByteArray& bytes) = 0;
    // The peer closed the connection (no error) or the connection failed. Called once.
    virtual void ended(const std::optional<QString>& error) = 0;
    virtual void overflowed() = 0;

private:
    void flush();
    void completeWrite(const std::optional<QString>& error);
    void handleBytesWritten();
    void handleReadyRead();
    void handleError(QAbstractSocket::SocketError error);
    void handleDisconnected();
    void reportEnded();

    struct Pending {
        QByteArray bytes;
        Completion completion;
    };

    QTcpSocket* m_socket;
    const AppLogger m_logger;
    std::deque<Pending> m_pending;
    qint64 m_pendingBytes = 0;
    bool m_sending = false;
    Completion m_inFlight;
    bool m_reading = false;
    // The peer left or the connection failed; reported to the stream once it reads.
    bool m_peerGone = false;
    std::optional<QString> m_endError;
    bool m_endReported = false;
    bool m_connectionEnded = false;
    bool m_releaseWhenDisconnected = false;
};
