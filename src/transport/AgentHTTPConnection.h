#pragma once

#include "platform/AppLogger.h"
#include "transport/AgentHTTPRequest.h"
#include "transport/AgentHTTPResponse.h"

#include <QAbstractSocket>
#include <QObject>

class AgentHTTPListener;
class QTcpSocket;

// One accepted TCP connection served as plain HTTP: it reads the request in pieces of at most
// 65,536 bytes into a buffer capped at 16 MiB, parses it, hands it to its listener, and writes
// the one reply, after which the connection closes. Bytes after the request are never read.
// Lives on the server's thread and is touched only there.
class AgentHTTPConnection : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kReadBytes = 65536;

    AgentHTTPConnection(quint64 id, QTcpSocket* socket, AgentHTTPListener& listener, AppLogger logger);
    ~AgentHTTPConnection() override;

    quint64 id() const { return m_id; }
    const QString& remoteAddress() const { return m_remoteAddress; }

    void beginReading();
    // Writes the reply as the final message; the connection closes once it is written.
    void send(const AgentHTTPResponse& response);
    // Closes at once, without a reply.
    void cancel();
    // Gives up the socket to a stream that takes the connection over; this object finishes.
    QTcpSocket* takeSocket();

private:
    enum class Phase { Reading, Dispatched, Writing, Finished };

    void readAvailable();
    void handleDisconnected();
    void handleError(QAbstractSocket::SocketError error);
    void handleBytesWritten();
    void endReceiving(bool complete, const QString& errorText);
    void finish();

    const quint64 m_id;
    QTcpSocket* m_socket;
    AgentHTTPListener& m_listener;
    const AppLogger m_logger;
    const QString m_remoteAddress;
    QByteArray m_buffer;
    // The buffer size at which the request whose head was read is complete; parsing again
    // before then would only find the same head.
    qsizetype m_bytesNeeded = 0;
    Phase m_phase = Phase::Reading;
    std::int64_t m_statusSent = 0;
};
