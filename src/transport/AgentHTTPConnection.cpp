#include "transport/AgentHTTPConnection.h"

#include "transport/AgentHTTPWorker.h"
#include "transport/AgentHTTPRequestParser.h"
#include "transport/AgentRemoteAddress.h"

#include <QTcpSocket>

#include <algorithm>

AgentHTTPConnection::AgentHTTPConnection(quint64 id, QTcpSocket* socket, AgentHTTPWorker& worker, AppLogger logger)
    : QObject(&worker),
      m_id(id),
      m_socket(socket),
      m_worker(worker),
      m_logger(std::move(logger)),
      m_remoteAddress(formatRemoteAddress(socket->peerAddress(), socket->peerPort()))
{
    m_socket->setParent(this);
    // Qt reads ahead of us into its own buffer; capping it keeps a peer that sends more than
    // we read (or a stalled request) from filling memory.
    m_socket->setReadBufferSize(kReadBytes);
}

AgentHTTPConnection::~AgentHTTPConnection() = default;

void AgentHTTPConnection::beginReading()
{
    m_logger.debug(QStringLiteral("http.connection.accepted endpoint=") + m_remoteAddress);
    connect(m_socket, &QTcpSocket::readyRead, this, &AgentHTTPConnection::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &AgentHTTPConnection::handleDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &AgentHTTPConnection::handleError);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &AgentHTTPConnection::handleBytesWritten);
    readAvailable();
}

void AgentHTTPConnection::readAvailable()
{
    while (m_phase == Phase::Reading && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(kReadBytes);
        if (chunk.isEmpty())
            break;
        if (m_buffer.size() + chunk.size() > kMaxHTTPRequestBytes || !m_worker.reserveRequestBytes(chunk.size())) {
            send(AgentHTTPResponse::text(QStringLiteral("Request too large"), 413));
            return;
        }
        m_buffer += chunk;
        if (m_buffer.size() < m_bytesNeeded)
            continue;
        if (m_bytesNeeded == 0) {
            // The head is not complete yet: only the new bytes (and the three before them, for
            // an end that straddles two pieces) can complete it.
            const qsizetype from = std::max<qsizetype>(0, m_headSearched - 3);
            if (m_buffer.indexOf("\r\n\r\n", from) < 0) {
                m_headSearched = m_buffer.size();
                continue;
            }
        }

        if (m_buffer.size() >= kParseElsewhereBytes) {
            // A large request takes a while to parse; other connections are not kept waiting.
            m_phase = Phase::Parsing;
            m_worker.parseElsewhere(*this, m_buffer);
            return;
        }
        if (!takeParseResult(parseHTTPRequest(m_buffer, m_remoteAddress)))
            return;
    }
    if (m_phase == Phase::Reading && m_socket->state() != QAbstractSocket::ConnectedState)
        endReceiving(true, QString());
}

bool AgentHTTPConnection::takeParseResult(AgentHTTPParseResult result)
{
    switch (result.kind) {
    case AgentHTTPParseResult::Kind::NeedMoreBytes:
        m_bytesNeeded = result.bytesNeeded;
        return true;
    case AgentHTTPParseResult::Kind::Refused:
        send(*result.refusal);
        return false;
    case AgentHTTPParseResult::Kind::Complete:
        break;
    }
    const AgentHTTPRequest& request = *result.request;
    m_logger.debug(QStringLiteral("http.request.parsed method=%1 path=%2 bodyBytes=%3 remote=%4")
                       .arg(AppLogger::outside(request.method), AppLogger::outside(request.path))
                       .arg(request.body.size())
                       .arg(request.remoteAddress.value_or(QStringLiteral("unknown"))));
    m_phase = Phase::Dispatched;
    dropBuffer();
    m_worker.dispatch(*this, std::move(*result.request));
    return false;
}

void AgentHTTPConnection::parsedElsewhere(AgentHTTPParseResult result)
{
    if (m_phase != Phase::Parsing)
        return;
    m_phase = Phase::Reading;
    if (takeParseResult(std::move(result)))
        readAvailable();
}

void AgentHTTPConnection::endReceiving(bool complete, const QString& errorText)
{
    m_logger.debug(QStringLiteral("http.receive.end complete=%1 error=%2")
                       .arg(complete ? QStringLiteral("true") : QStringLiteral("false"),
                            errorText.isEmpty() ? QStringLiteral("nil") : errorText));
    cancel();
}

void AgentHTTPConnection::send(const AgentHTTPResponse& response)
{
    if (m_phase == Phase::Writing || m_phase == Phase::Finished)
        return;
    m_phase = Phase::Writing;
    dropBuffer();
    m_statusSent = response.statusCode;
    const QByteArray head = response.head();
    m_logger.debug(QStringLiteral("http.response.send status=%1 headerBytes=%2 bodyBytes=%3 totalBytes=%4")
                       .arg(response.statusCode)
                       .arg(head.size())
                       .arg(response.body.size())
                       .arg(head.size() + response.body.size()));
    // One contiguous write: head, then body.
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_socket->write(head + response.body) < 0) {
        m_logger.debug(QStringLiteral("http.response.sent status=%1 error=%2").arg(m_statusSent).arg(m_socket->errorString()));
        cancel();
        return;
    }
    // Written at once, not on the next turn of the event loop; once the system has it all,
    // bytesWritten() closes the connection, possibly from here.
    m_socket->flush();
}

void AgentHTTPConnection::handleBytesWritten()
{
    if (m_phase != Phase::Writing || m_socket->bytesToWrite() > 0)
        return;
    m_logger.debug(QStringLiteral("http.response.sent status=%1 error=nil").arg(m_statusSent));
    // Everything is with the kernel now: close gracefully so the peer reads the whole reply.
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        finish();
}

void AgentHTTPConnection::handleDisconnected()
{
    switch (m_phase) {
    case Phase::Reading:
        // Bytes that arrived with the peer's close still count.
        readAvailable();
        if (m_phase == Phase::Reading)
            endReceiving(true, QString());
        break;
    case Phase::Writing:
        if (m_socket->bytesToWrite() > 0)
            m_logger.debug(QStringLiteral("http.response.sent status=%1 error=%2")
                               .arg(m_statusSent)
                               .arg(QStringLiteral("peer closed the connection")));
        finish();
        break;
    case Phase::Parsing:
    case Phase::Dispatched:
        // The parse or the reply, when it comes, has nowhere to go and is dropped.
        finish();
        break;
    case Phase::Finished:
        break;
    }
}

void AgentHTTPConnection::handleError(QAbstractSocket::SocketError error)
{
    // A peer closing or resetting is reported through disconnected().
    if (error == QAbstractSocket::RemoteHostClosedError || m_phase == Phase::Finished)
        return;
    if (m_phase == Phase::Reading) {
        endReceiving(false, m_socket->errorString());
        return;
    }
    m_logger.error(QStringLiteral("http.connection.failed state=failed(%1)").arg(m_socket->errorString()));
    cancel();
}

void AgentHTTPConnection::cancel()
{
    if (m_phase == Phase::Finished)
        return;
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    finish();
}

void AgentHTTPConnection::expireRequest()
{
    if (m_phase != Phase::Reading)
        return;
    endReceiving(false, QStringLiteral("request deadline passed"));
}

void AgentHTTPConnection::dropBuffer()
{
    m_worker.releaseRequestBytes(m_buffer.size());
    m_buffer = QByteArray();
}

QTcpSocket* AgentHTTPConnection::takeSocket()
{
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->setParent(nullptr);
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    finish();
    return socket;
}

void AgentHTTPConnection::finish()
{
    if (m_phase == Phase::Finished)
        return;
    m_phase = Phase::Finished;
    dropBuffer();
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    m_worker.connectionFinished(*this);
}
