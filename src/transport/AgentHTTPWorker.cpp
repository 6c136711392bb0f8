/*
 * Runs a worker's plain HTTP connections from accept to close. Accepted sockets and replies arrive
 * through two handoffs whose callbacks work on m_connections. A parsed request goes through
 * dispatch() to the request handoff, gets an error reply at once, or gives its socket to the
 * stream opener. Work that finishes later carries a connection id, not a pointer, and looks it up
 * again, so anything late for a closed connection finds nothing. One single-shot timer serves the
 * whole deadline queue, armed for its front entry.
 */
#include "transport/AgentHTTPWorker.h"

#include "transport/AgentHTTPConnection.h"
#include "transport/AgentHTTPConnectionLedger.h"
#include "transport/AgentHTTPDispatch.h"
#include "transport/AgentHTTPRequestParser.h"
#include "transport/AgentHTTPStreamOpener.h"
#include "transport/AgentRemoteAddress.h"

#include <QTcpSocket>
#include <QThreadPool>

#include <algorithm>
#include <vector>

AgentHTTPWorker::AgentHTTPWorker(AppLogger logger, AgentHTTPConnectionLedger& ledger, QThreadPool& parsePool,
                                 AgentHTTPHandoff<Request>& requests)
    : m_logger(std::move(logger)),
      m_ledger(ledger),
      m_parsePool(parsePool),
      m_requests(requests),
      m_deadlineTimer(new QTimer(this)),
      m_accepted(this, [this](std::vector<Accepted>& accepted) { takeAccepted(accepted); }),
      m_replies(this, [this](std::vector<Reply>& replies) { takeReplies(replies); })
{
    m_deadlineTimer->setSingleShot(true);
    // Qt's default coarse timer may fire some percent early, which would wake expireRequests()
    // before the front entry is due.
    m_deadlineTimer->setTimerType(Qt::PreciseTimer);
    connect(m_deadlineTimer, &QTimer::timeout, this, &AgentHTTPWorker::expireRequests);
}

AgentHTTPWorker::~AgentHTTPWorker()
{
    close();
}

void AgentHTTPWorker::open(quint64 generation, Streams streams)
{
    // dispatch() reads this when it queues a request, so a request carries the generation current
    // at that moment.
    m_generation = generation;
    m_streams = std::move(streams);
}

void AgentHTTPWorker::close()
{
    // Cancelling removes each connection from the map, so walk a copy.
    std::vector<AgentHTTPConnection*> connections;
    connections.reserve(m_connections.size());
    for (const auto& [id, connection] : m_connections)
        connections.push_back(connection);
    for (AgentHTTPConnection* connection : connections)
        connection->cancel();
    m_deadlines.clear();
    m_deadlineTimer->stop();
}

void AgentHTTPWorker::takeAccepted(std::vector<Accepted>& accepted)
{
    for (Accepted& next : accepted) {
        auto* connection = new AgentHTTPConnection(
            next.id, next.descriptor, formatRemoteAddress(next.clientKey, next.peerPort), *this, m_logger);
        connection->setClientKey(next.clientKey);
        // Entered before beginReading(), so that a connection ending during that call is already
        // in the map for connectionFinished() to erase.
        m_connections.emplace(next.id, connection);
        // Read before the sweep below: if that empties the queue, the timer is still armed for an
        // older entry, and expireRequests() then re-arms it for the new one. With 100 connections
        // open, the sweep starts at 1224 entries.
        const bool wasEmpty = m_deadlines.empty();
        // Most connections end long before their deadline comes up; under a steady stream of
        // requests their entries are dropped in passes, each paid for by the connections taken
        // since the last, so the queue stays in proportion to the connections open.
        if (m_deadlines.size() >= 2 * m_connections.size() + 1024)
            std::erase_if(m_deadlines, [this](const auto& entry) { return !m_connections.contains(entry.second); });
        m_deadlines.emplace_back(next.deadline, next.id);
        if (wasEmpty)
            scheduleDeadlineCheck();
        connection->beginReading();
    }
}

void AgentHTTPWorker::takeReplies(std::vector<Reply>& replies)
{
    for (Reply& reply : replies) {
        const auto found = m_connections.find(reply.connectionID);
        if (found == m_connections.end())
            continue;
        if (reply.response)
            found->second->send(*reply.response);
        else
            found->second->cancel();
    }
}

void AgentHTTPWorker::scheduleDeadlineCheck()
{
    if (m_deadlines.empty()) {
        m_deadlineTimer->stop();
        return;
    }
    // Rounded up so the timer doesn't fire ahead of the deadline: 0.4 ms left becomes 1 ms, not 0.
    // A deadline already past gives a negative wait, raised to 0 to fire on the next event loop
    // pass.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_deadlines.front().first - Clock::now());
    m_deadlineTimer->start(std::max(wait, std::chrono::milliseconds(0)));
}

void AgentHTTPWorker::expireRequests()
{
    const Clock::time_point now = Clock::now();
    while (!m_deadlines.empty() && m_deadlines.front().first <= now) {
        // Copied out because pop_front() destroys the entry.
        const quint64 id = m_deadlines.front().second;
        m_deadlines.pop_front();
        const auto found = m_connections.find(id);
        if (found != m_connections.end())
            found->second->expireRequest();
    }
    scheduleDeadlineCheck();
}

bool AgentHTTPWorker::reserveRequestBytes(qsizetype bytes)
{
    return m_ledger.reserveRequestBytes(bytes);
}

void AgentHTTPWorker::releaseRequestBytes(qsizetype bytes)
{
    m_ledger.releaseRequestBytes(bytes);
}

void AgentHTTPWorker::dispatch(AgentHTTPConnection& connection, AgentHTTPRequest request)
{
    switch (dispatchFor(request, m_streams.servesEventStreams, m_streams.servesWebSockets)) {
    case AgentHTTPDispatch::Plain:
        // The worker and connection id are the return address for reply(); the connection stays in
        // the map meanwhile.
        m_requests.put(Request{m_generation, this, connection.id(), std::move(request)});
        break;
    case AgentHTTPDispatch::InvalidUpgrade:
        connection.send(AgentHTTPResponse::text(QStringLiteral("Invalid WebSocket upgrade request"), 400));
        break;
    case AgentHTTPDispatch::EventStream:
        if (QTcpSocket* socket = connection.takeSocket())
            m_streams.opener->openEventStream(socket, std::move(request), m_logger);
        break;
    case AgentHTTPDispatch::WebSocket:
        if (QTcpSocket* socket = connection.takeSocket())
            m_streams.opener->openWebSocket(socket, std::move(request), m_logger);
        break;
    }
}

void AgentHTTPWorker::parseElsewhere(AgentHTTPConnection& connection, const QByteArray& buffer)
{
    // The pool thread gets only the id and copies of the buffer and address. The connection may
    // end during parsing, so it is looked up again back on this thread, where the map is used.
    const quint64 id = connection.id();
    m_parsePool.start([this, id, buffer, remoteAddress = connection.remoteAddress()] {
        auto result = std::make_shared<AgentHTTPParseResult>(parseHTTPRequest(buffer, remoteAddress));
        QMetaObject::invokeMethod(this, [this, id, result] {
            const auto found = m_connections.find(id);
            if (found != m_connections.end())
                found->second->parsedElsewhere(std::move(*result));
        }, Qt::QueuedConnection);
    });
}

void AgentHTTPWorker::connectionFinished(AgentHTTPConnection& connection)
{
    // From here on, replies, deadlines and parse results for this id find nothing. Its deadline
    // entry stays queued until it comes up or a sweep drops it.
    m_connections.erase(connection.id());
    m_ledger.release(connection.clientKey());
    // Deferred: this runs inside the connection's own socket callbacks.
    connection.deleteLater();
}
