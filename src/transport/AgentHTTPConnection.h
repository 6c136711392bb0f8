#pragma once

#include "platform/AppLogger.h"
#include "transport/AgentHTTPRequest.h"
#include "transport/AgentHTTPRequestParser.h"
#include "transport/AgentHTTPResponse.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>

class AgentHTTPWorker;
class QTcpSocket;

// One accepted TCP connection served as plain HTTP: it reads the request in pieces of at most
// 65,536 bytes into a buffer capped at 16 MiB, parses it, hands it to its worker, and writes
// the one reply, after which the connection closes. Bytes after the request are never read.
// Every byte it buffers is taken from the server's budget and given back once the request is
// parsed or the connection ends; a request past that budget is answered 413.
// Lives on its worker's thread and is touched only there.
class AgentHTTPConnection : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kReadBytes = 65536;
    // From this many buffered bytes on, the request is parsed off the worker's thread.
    static constexpr qsizetype kParseElsewhereBytes = 256 * 1024;

    AgentHTTPConnection(quint64 id, QTcpSocket* socket, AgentHTTPWorker& worker, AppLogger logger);
    ~AgentHTTPConnection() override;

    quint64 id() const { return m_id; }
    const QString& remoteAddress() const { return m_remoteAddress; }
    // The client's address as the server counts connections by it.
    const QHostAddress& clientKey() const { return m_clientKey; }
    void setClientKey(const QHostAddress& key) { m_clientKey = key; }

    void beginReading();
    // Writes the reply as the final message; the connection closes once it is written.
    void send(const AgentHTTPResponse& response);
    // Closes at once, without a reply.
    void cancel();
    // The result of parsing the buffer on another thread, back on the connection's thread.
    void parsedElsewhere(AgentHTTPParseResult result);
    // The request's deadline has passed: closes without a reply when the request is not read
    // yet, and does nothing once it is.
    void expireRequest();
    // Gives up the socket to a stream that takes the connection over; this object finishes.
    QTcpSocket* takeSocket();

private:
    enum class Phase { Reading, Parsing, Dispatched, Writing, Finished };

    void readAvailable();
    // Acts on a parse of the buffer; true when more bytes are to be read.
    bool takeParseResult(AgentHTTPParseResult result);
    void handleDisconnected();
    void handleError(QAbstractSocket::SocketError error);
    void handleBytesWritten();
    void endReceiving(bool complete, const QString& errorText);
    void dropBuffer();
    void finish();

    const quint64 m_id;
    QTcpSocket* m_socket;
    AgentHTTPWorker& m_worker;
    const AppLogger m_logger;
    const QString m_remoteAddress;
    QHostAddress m_clientKey;
    QByteArray m_buffer;
    // How much of the buffer has been searched for the end of the head without finding it, so
    // that each piece read is searched once.
    qsizetype m_headSearched = 0;
    // The buffer size at which the request whose head was read is complete; parsing again
    // before then would only find the same head.
    qsizetype m_bytesNeeded = 0;
    Phase m_phase = Phase::Reading;
    std::int64_t m_statusSent = 0;
};
