#include "transport/AgentHTTPListener.h"

#include "platform/TCPSocketControl.h"
#include "transport/AgentHTTPConnectionLedger.h"
#include "transport/AgentHTTPWorker.h"

#include <QSocketNotifier>
#include <QTcpServer>

AgentHTTPListener::AgentHTTPListener(AppLogger logger, AgentHTTPConnectionLedger& ledger,
                                     std::vector<AgentHTTPWorker*> workers)
    : m_logger(std::move(logger)), m_ledger(ledger), m_workers(std::move(workers)), m_acceptPauseTimer(new QTimer(this))
{
    m_acceptPauseTimer->setSingleShot(true);
    connect(m_acceptPauseTimer, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    });
}

AgentHTTPListener::~AgentHTTPListener()
{
    close();
}

std::optional<QString> AgentHTTPListener::listen(quint16 port, quint64 generation, AgentHTTPConnectionLimits limits)
{
    close();
    m_generation = generation;
    m_limits = limits;
    auto* server = new QTcpServer(this);
    // One request per connection makes clients connect in bursts; a short queue would drop
    // their handshakes and leave them to retry a second later.
    server->setListenBacklogSize(TCPSocketControl::maximumListenBacklog());
    if (!server->listen(QHostAddress::Any, port)) {
        const QString error = server->errorString();
        delete server;
        return error;
    }
    m_server = server;
    m_boundPort = server->serverPort();
    // Connections are taken from the queue here rather than by QTcpServer, which on running
    // out of descriptors would try again at once, and again, for as long as they stay short.
    server->pauseAccepting();
    m_acceptNotifier = new QSocketNotifier(server->socketDescriptor(), QSocketNotifier::Read, server);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &AgentHTTPListener::acceptPending);
    m_acceptNotifier->setEnabled(true);
    emit ready(generation);
    return std::nullopt;
}

void AgentHTTPListener::close()
{
    m_acceptPauseTimer->stop();
    // Gone before its descriptor is closed.
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

// Takes every connection that is ready on each wake-up. A connection over a cap is closed
// straight away, so its client learns at once instead of waiting on a server that will not
// read it.
void AgentHTTPListener::acceptPending()
{
    while (m_server) {
        const TCPSocketControl::Accepted accepted = TCPSocketControl::acceptConnection(m_server->socketDescriptor());
        switch (accepted.outcome) {
        case TCPSocketControl::Accepted::Outcome::NoneWaiting:
            return;
        case TCPSocketControl::Accepted::Outcome::OutOfResources:
            pauseAccepting(accepted.errorText);
            return;
        case TCPSocketControl::Accepted::Outcome::Failed: {
            // The listener is down until started again.
            const quint64 generation = m_generation;
            close();
            emit failed(generation, accepted.errorText);
            return;
        }
        case TCPSocketControl::Accepted::Outcome::Connection:
            break;
        }
        m_acceptPaused = false;

        const QHostAddress client = AgentHTTPConnectionLedger::clientKey(accepted.peer);
        if (!m_ledger.admit(client)) {
            TCPSocketControl::closeDescriptor(accepted.descriptor);
            continue;
        }
        AgentHTTPWorker* worker = m_workers[m_nextWorker];
        m_nextWorker = (m_nextWorker + 1) % m_workers.size();
        worker->take(AgentHTTPWorker::Accepted{m_nextConnectionID++, accepted.descriptor, client, accepted.peerPort,
                                               AgentHTTPWorker::Clock::now() + m_limits.requestDeadline});
    }
}

// Out of descriptors (or kernel memory): the connection stays queued and the listener
// readable, so trying again at once would only spin. Accepting rests, by which time
// connections may have ended.
void AgentHTTPListener::pauseAccepting(const QString& errorText)
{
    if (!m_acceptNotifier)
        return;
    m_acceptNotifier->setEnabled(false);
    // One line for a run of pauses with no connection taken in between.
    if (!m_acceptPaused)
        m_logger.error(QStringLiteral("http.accept.paused error=") + errorText);
    m_acceptPaused = true;
    m_acceptPauseTimer->start(m_limits.acceptPause);
}
