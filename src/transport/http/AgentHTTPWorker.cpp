#include "transport/http/AgentHTTPWorker.h"

#include "platform/net/EpollEventDispatcher.h"
#include "platform/net/TCPSocketControl.h"
#include "transport/http/AgentHTTPConnection.h"
#include "transport/http/AgentHTTPConnectionLedger.h"
#include "transport/http/AgentHTTPDispatch.h"
#include "transport/http/AgentHTTPListener.h"
#include "transport/http/AgentHTTPRequestParser.h"
#include "transport/http/AgentHTTPStreamOpener.h"
#include "transport/http/AgentRemoteAddress.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <vector>

AgentHTTPWorker::AgentHTTPWorker(AppLogger logger, std::shared_ptr<AgentHTTPConnectionLedger> ledger, AgentHTTPListener& listener,
                                 QThreadPool& parsePool, AgentHTTPHandoff<Request>& requests)
    : m_logger(std::move(logger)),
      m_ledger(std::move(ledger)),
      m_listener(listener),
      m_parsePool(parsePool),
      m_requests(requests),
      m_deadlineTimer(new QTimer(this)),
      m_replies(this, [this](std::vector<Reply>& replies) { takeReplies(replies); })
{
    m_deadlineTimer->setSingleShot(true);
    m_deadlineTimer->setTimerType(Qt::PreciseTimer);
    connect(m_deadlineTimer, &QTimer::timeout, this, &AgentHTTPWorker::expireRequests);
    connect(&m_listener, &AgentHTTPListener::acceptingResumed, this, &AgentHTTPWorker::resumeAccepting);
}

AgentHTTPWorker::~AgentHTTPWorker()
{
    close();
}

void AgentHTTPWorker::deleteFinished()
{
    // Deleting runs no code of the worker's, so nothing is added meanwhile.
    for (AgentHTTPConnection* connection : m_finished)
        delete connection;
    m_finished.clear();
}

void AgentHTTPWorker::open(quint64 generation, Streams streams, qintptr listeningDescriptor,
                           std::chrono::milliseconds requestDeadline)
{
    stopAccepting();
    m_generation = generation;
    m_streams = std::move(streams);
    m_requestDeadline = requestDeadline;
    m_dispatcher = dynamic_cast<EpollEventDispatcher*>(thread()->eventDispatcher());
    Q_ASSERT(m_dispatcher);
    // Every worker waits on the socket; waking them all for each connection would have all but
    // one find nothing.
    m_dispatcher->setWakesOneThread(int(listeningDescriptor), true);
    m_acceptNotifier = new QSocketNotifier(listeningDescriptor, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &AgentHTTPWorker::acceptPending);
    m_acceptNotifier->setEnabled(true);
}

void AgentHTTPWorker::close()
{
    stopAccepting();
    // Cancelling removes each connection from the map, so walk a copy.
    std::vector<AgentHTTPConnection*> connections;
    connections.reserve(m_connections.size());
    for (const auto& [id, connection] : m_connections)
        connections.push_back(connection);
    for (AgentHTTPConnection* connection : connections)
        connection->cancel();
    deleteFinished();
    m_deadlines.clear();
    m_deadlineTimer->stop();
}

void AgentHTTPWorker::stopAccepting()
{
    if (!m_acceptNotifier)
        return;
    const int descriptor = int(m_acceptNotifier->socket());
    // Gone before the listener closes the descriptor.
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    if (auto* dispatcher = dynamic_cast<EpollEventDispatcher*>(thread()->eventDispatcher()))
        dispatcher->setWakesOneThread(descriptor, false);
}

void AgentHTTPWorker::resumeAccepting()
{
    if (m_acceptNotifier)
        m_acceptNotifier->setEnabled(true);
}

// Takes at most kAcceptBatch of the connections that are ready on each wake-up: clients that
// connect again as soon as each connection ends would otherwise keep the thread accepting, and
// the replies that came back for it meanwhile unwritten. The socket, still readable, is reported
// again on the thread's next pass, which first writes those replies. A connection over a cap is
// closed straight away, so its client learns at once instead of waiting on a server that will
// not read it.
void AgentHTTPWorker::acceptPending()
{
    for (int taken = 0; m_acceptNotifier && taken < kAcceptBatch; ++taken) {
        const TCPSocketControl::Accepted accepted = TCPSocketControl::acceptConnection(m_acceptNotifier->socket());
        switch (accepted.outcome) {
        case TCPSocketControl::Accepted::Outcome::NoneWaiting:
            return;
        case TCPSocketControl::Accepted::Outcome::OutOfResources:
            m_acceptNotifier->setEnabled(false);
            m_listener.outOfResources(accepted.errorText);
            return;
        case TCPSocketControl::Accepted::Outcome::Failed:
            // The listener is down until started again.
            m_acceptNotifier->setEnabled(false);
            m_listener.broken(m_generation, accepted.errorText);
            return;
        case TCPSocketControl::Accepted::Outcome::Connection:
            break;
        }
        m_listener.connectionTaken();
        if (!m_ledger->admit(accepted.peer)) {
            TCPSocketControl::closeDescriptor(accepted.descriptor);
            continue;
        }
        addConnection(accepted.descriptor, accepted.peer,
                      formatRemoteAddress(accepted.peer, accepted.peerScope, accepted.peerPort));
        deleteFinished();
    }
}

void AgentHTTPWorker::addConnection(qintptr descriptor, const AgentHTTPConnectionLedger::ClientKey& client,
                                    QString remoteAddress)
{
    const quint64 id = m_nextConnectionID++;
    auto* connection = new AgentHTTPConnection(id, descriptor, std::move(remoteAddress), *this,
                                               *m_dispatcher, m_logger);
    connection->setClientKey(client);
    m_connections.emplace(id, connection);
    const bool wasEmpty = m_deadlines.empty();
    // Most connections end long before their deadline comes up; under a steady stream of
    // requests their entries are dropped in passes, each paid for by the connections taken
    // since the last, so the queue stays in proportion to the connections open.
    if (m_deadlines.size() >= 2 * m_connections.size() + 1024)
        std::erase_if(m_deadlines, [this](const auto& entry) { return !m_connections.contains(entry.second); });
    m_deadlines.emplace_back(Clock::now() + m_requestDeadline, id);
    if (wasEmpty)
        scheduleDeadlineCheck();
    connection->beginReading();
}

void AgentHTTPWorker::takeReplies(std::vector<Reply>& replies)
{
    for (Reply& reply : replies) {
        const auto found = m_connections.find(reply.connectionID);
        if (found == m_connections.end())
            continue;
        if (reply.verdict)
            found->second->bodyVerdict(std::move(*reply.verdict));
        else if (reply.response)
            found->second->send(*reply.response);
        else
            found->second->cancel();
    }
    deleteFinished();
}

void AgentHTTPWorker::scheduleDeadlineCheck()
{
    if (m_deadlines.empty()) {
        m_deadlineTimer->stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_deadlines.front().first - Clock::now());
    m_deadlineTimer->start(std::max(wait, std::chrono::milliseconds(0)));
}

void AgentHTTPWorker::expireRequests()
{
    const Clock::time_point now = Clock::now();
    while (!m_deadlines.empty() && m_deadlines.front().first <= now) {
        const quint64 id = m_deadlines.front().second;
        m_deadlines.pop_front();
        const auto found = m_connections.find(id);
        if (found != m_connections.end())
            found->second->expireRequest();
    }
    deleteFinished();
    scheduleDeadlineCheck();
}

AgentHTTPWorker::Clock::time_point AgentHTTPWorker::startWriteDeadline(quint64 connectionID)
{
    // Every deadline is the same span from when it was set, so the queue stays in time order.
    const Clock::time_point deadline = Clock::now() + m_requestDeadline;
    const bool wasEmpty = m_deadlines.empty();
    m_deadlines.emplace_back(deadline, connectionID);
    if (wasEmpty)
        scheduleDeadlineCheck();
    return deadline;
}

bool AgentHTTPWorker::reserveRequestBytes(qsizetype bytes, AgentHTTPConnectionLedger::Share share)
{
    return m_ledger->reserveRequestBytes(bytes, share);
}

bool AgentHTTPWorker::reserveSpareRequestBytes(qsizetype bytes, AgentHTTPConnectionLedger::Share share)
{
    return m_ledger->reserveSpareRequestBytes(bytes, share);
}

bool AgentHTTPWorker::exchangeRequestBytes(qsizetype held, AgentHTTPConnectionLedger::Share from, qsizetype wanted,
                                           AgentHTTPConnectionLedger::Share to, const QString& device)
{
    return m_ledger->exchangeRequestBytes(held, from, wanted, to, device);
}

qsizetype AgentHTTPWorker::shareBytes(AgentHTTPConnectionLedger::Share share, bool device) const
{
    return m_ledger->shareBytes(share, device);
}

void AgentHTTPWorker::releaseRequestBytes(qsizetype bytes, AgentHTTPConnectionLedger::Share share, const QString& device)
{
    m_ledger->releaseRequestBytes(bytes, share, device);
}

void AgentHTTPWorker::dispatch(AgentHTTPConnection& connection, AgentHTTPRequest request)
{
    AgentHTTPDispatch kind = dispatchFor(request, m_streams.servesEventStreams, m_streams.servesWebSockets);
    if (request.method == QLatin1String("HEAD")) {
        // The application gets it as HEAD (an envelope, say, holds the method it was sealed
        // with) and answers it as the GET it stands for; its reply goes out without the body.
        // It never opens a stream.
        connection.sendHeadOnly();
        if (kind != AgentHTTPDispatch::InvalidUpgrade)
            kind = AgentHTTPDispatch::Plain;
    }
    switch (kind) {
    case AgentHTTPDispatch::Plain:
        request.client = connection.clientPresence();
        m_requests.put(Request{m_generation, this, connection.id(), std::move(request)});
        break;
    case AgentHTTPDispatch::InvalidUpgrade:
        connection.send(AgentHTTPResponse::text(QStringLiteral("Invalid WebSocket upgrade request"), 400));
        break;
    case AgentHTTPDispatch::EventStream:
    case AgentHTTPDispatch::WebSocket: {
        // The connection's place in the caps goes with its socket, given back once the
        // application has taken the stream, or once the socket is gone, whichever comes first.
        auto place = std::make_shared<AgentHTTPConnectionPlace>(m_ledger, connection.clientKey());
        connection.handLedgerPlaceOver();
        QTcpSocket* socket = connection.takeSocket();
        if (!socket)
            break;
        QObject::connect(socket, &QObject::destroyed, [place] { place->release(); });
        if (kind == AgentHTTPDispatch::EventStream)
            m_streams.opener->openEventStream(socket, std::move(request), m_logger, std::move(place));
        else
            m_streams.opener->openWebSocket(socket, std::move(request), m_logger, std::move(place));
        break;
    }
    }
}

void AgentHTTPWorker::watchWhileAwaited(quint64 connectionID)
{
    const auto found = m_connections.find(connectionID);
    if (found != m_connections.end())
        found->second->watchWhileAwaited();
}

void AgentHTTPWorker::askBeforeBody(AgentHTTPConnection& connection, AgentHTTPRequest head)
{
    m_requests.put(Request{m_generation, this, connection.id(), std::move(head), true});
}

void AgentHTTPWorker::parseElsewhere(AgentHTTPConnection& connection, const QByteArray& buffer)
{
    const quint64 id = connection.id();
    m_parsePool.start([this, id, buffer, remoteAddress = connection.remoteAddress()] {
        auto result = std::make_shared<AgentHTTPParseResult>(parseHTTPRequest(buffer, remoteAddress));
        QMetaObject::invokeMethod(this, [this, id, result] {
            const auto found = m_connections.find(id);
            if (found != m_connections.end())
                found->second->parsedElsewhere(std::move(*result));
            deleteFinished();
        }, Qt::QueuedConnection);
    });
}

void AgentHTTPWorker::connectionFinished(AgentHTTPConnection& connection)
{
    m_connections.erase(connection.id());
    if (connection.holdsLedgerPlace())
        m_ledger->release(connection.clientKey());
    // Deferred: this runs inside the connection's own calls.
    m_finished.push_back(&connection);
}
