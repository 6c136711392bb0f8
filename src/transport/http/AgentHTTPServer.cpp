#include "transport/http/AgentHTTPServer.h"

#include "platform/process/DescriptorLimit.h"
#include "transport/http/AgentHTTPListener.h"
#include "transport/http/AgentHTTPStreamOpener.h"

#include <QPointer>
#include <QStringBuilder>

#include <algorithm>


AgentHTTPServer::AgentHTTPServer(quint16 port, std::shared_ptr<AgentHTTPApplication> application, QObject* parent)
    : QObject(parent),
      m_port(port),
      m_application(std::move(application)),
      m_requests(this, [this](std::vector<AgentHTTPWorker::Request>& requests) { takeRequests(requests); }),
      m_ioThreads(ioThreadCount(), QStringLiteral("com.ostrel.agent.http.io"))
{
    m_parsePool.setMaxThreadCount(2);
    m_listener = new AgentHTTPListener(m_logger);
    for (int i = 0; i < m_ioThreads.size(); ++i) {
        auto* worker = new AgentHTTPWorker(m_logger, m_ledger, *m_listener, m_parsePool, m_requests);
        worker->moveToThread(m_ioThreads.at(i));
        connect(m_ioThreads.at(i), &QThread::finished, worker, &QObject::deleteLater);
        m_workers.push_back(worker);
    }
    m_gatheredReplies.resize(m_workers.size());
    m_thread.setObjectName(QStringLiteral("com.ostrel.agent.http"));
    m_listener->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_listener, &QObject::deleteLater);
    connect(m_listener, &AgentHTTPListener::ready, this, &AgentHTTPServer::handleReady);
    connect(m_listener, &AgentHTTPListener::failed, this, &AgentHTTPServer::handleFailed);
    m_thread.start();
}

AgentHTTPServer::~AgentHTTPServer()
{
    closeConnections();
    m_parsePool.waitForDone();
    m_thread.quit();
    m_thread.wait();
    m_ioThreads.stop();
}

int AgentHTTPServer::ioThreadCount()
{
    // Two, whatever the cores: a connection's work is mostly the system's, and every further
    // thread mainly adds wake-ups (with four, each request cost a fifth more CPU and the server
    // answered a tenth fewer). Two rather than one so that one slow connection's thread never
    // holds up all others.
    return 2;
}

void AgentHTTPServer::setStreamOpener(std::shared_ptr<AgentHTTPStreamOpener> opener)
{
    m_streamOpener = std::move(opener);
    if (m_streamOpener)
        m_streamOpener->setRequestByteBudget(m_ledger);
}

void AgentHTTPServer::setStateHandler(std::function<void(const AgentHTTPServerState&)> handler)
{
    m_stateHandler = std::move(handler);
}

void AgentHTTPServer::setConnectionLimits(const AgentHTTPConnectionLimits& limits)
{
    m_limits = limits;
}

void AgentHTTPServer::start()
{
    if (m_listening)
        return;

    AgentHTTPWorker::Streams streams;
    streams.opener = m_streamOpener;
    streams.servesEventStreams = m_streamOpener && dynamic_cast<AgentSSEApplication*>(m_application.get());
    streams.servesWebSockets = m_streamOpener && dynamic_cast<AgentWebSocketApplication*>(m_application.get());

    const AgentHTTPConnectionLimits limits =
        m_limits.value_or(AgentHTTPConnectionLimits::forDescriptorLimit(DescriptorLimit::current()));
    const quint64 generation = ++m_generation;
    m_ledger->setLimits(limits);
    std::optional<QString> error;
    quint16 boundPort = 0;
    qintptr descriptor = -1;
    AgentHTTPListener* listener = m_listener;
    QMetaObject::invokeMethod(
        listener,
        [&, listener] {
            error = listener->listen(m_port, generation, limits.acceptPause);
            boundPort = listener->boundPort();
            descriptor = listener->descriptor();
        },
        Qt::BlockingQueuedConnection);
    if (error)
        throw AgentHTTPServerError::listenerCreationFailed(*error);
    for (AgentHTTPWorker* worker : m_workers)
        QMetaObject::invokeMethod(
            worker,
            [worker, generation, streams, descriptor, deadline = limits.requestDeadline] {
                worker->open(generation, streams, descriptor, deadline);
            },
            Qt::BlockingQueuedConnection);
    m_listening = true;
    m_boundPort = boundPort;
}

void AgentHTTPServer::stop()
{
    ++m_generation;
    m_listening = false;
    m_started = false;
    closeConnections();
    report(AgentHTTPServerState::stopped());
}

// The workers first: each stops accepting from the listening socket before it is closed.
void AgentHTTPServer::closeConnections()
{
    for (AgentHTTPWorker* worker : m_workers)
        QMetaObject::invokeMethod(worker, [worker] { worker->close(); }, Qt::BlockingQueuedConnection);
    AgentHTTPListener* listener = m_listener;
    QMetaObject::invokeMethod(listener, [listener] { listener->close(); }, Qt::BlockingQueuedConnection);
}

std::size_t AgentHTTPServer::activeConnectionCount() const
{
    return m_ledger->openConnections();
}

qsizetype AgentHTTPServer::bufferedRequestBytes() const
{
    return m_ledger->bufferedRequestBytes();
}

void AgentHTTPServer::handleReady(quint64 generation)
{
    if (generation != m_generation || !m_listening)
        return;
    m_started = true;
    report(AgentHTTPServerState::running());
}

void AgentHTTPServer::handleFailed(quint64 generation, const QString& errorText)
{
    if (generation != m_generation || !m_listening)
        return;
    m_listening = false;
    m_started = false;
    closeConnections();
    report(AgentHTTPServerState::failed(AgentHTTPServerError::listenerFailed(errorText)));
}

void AgentHTTPServer::takeRequests(std::vector<AgentHTTPWorker::Request>& requests)
{
    m_gatheringReplies = true;
    for (AgentHTTPWorker::Request& next : requests) {
        // A request read just before stop() is not handed on: its connection is closed already.
        if (next.generation != m_generation || !m_listening)
            continue;
        if (next.beforeBody)
            judgeHead(next.worker, next.connectionID, next.request);
        else
            respond(next.worker, next.connectionID, std::move(next.request));
    }
    m_gatheringReplies = false;
    for (std::size_t i = 0; i < m_workers.size(); ++i)
        m_workers[i]->replyAll(m_gatheredReplies[i]);
}

void AgentHTTPServer::judgeHead(AgentHTTPWorker* worker, quint64 connectionID, const AgentHTTPRequest& head)
{
    AgentHTTPHeadVerdict verdict;
    try {
        verdict = m_application->judgeHead(head);
    } catch (const std::exception& error) {
        // The full request meets the same rules once its body is in; meanwhile its body is not
        // taken for a stranger's, as nothing was found wrong with it.
        m_logger.error("http.request.head-check-failed", {{"error", QString::fromUtf8(error.what())}});
        verdict = AgentHTTPHeadVerdict{};
        verdict.vouched = true;
    }
    worker->verdict(connectionID, std::move(verdict));
}

void AgentHTTPServer::deliver(AgentHTTPWorker* worker, quint64 connectionID, std::optional<AgentHTTPResponse> response)
{
    if (!m_gatheringReplies) {
        worker->reply(connectionID, std::move(response));
        return;
    }
    const auto index = std::size_t(std::find(m_workers.begin(), m_workers.end(), worker) - m_workers.begin());
    m_gatheredReplies[index].push_back(AgentHTTPWorker::Reply{connectionID, std::move(response), std::nullopt});
}

QCoro::Task<void> AgentHTTPServer::respond(AgentHTTPWorker* worker, quint64 connectionID, AgentHTTPRequest request)
{
    // The application stays alive for its own handler; the server may not, so it is checked
    // again after the handler returns.
    const std::shared_ptr<AgentHTTPApplication> application = m_application;
    const QPointer<AgentHTTPServer> self(this);
    std::optional<AgentHTTPResponse> response;
    QString failure;
    try {
        response = co_await application->handle(std::move(request));
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self)
        co_return;
    if (!response) {
        // The application promises a reply for every outcome; should it throw anyway, the
        // connection is closed rather than left open with nothing to send.
        m_logger.error("http.response.failed", {{"error", failure}});
        deliver(worker, connectionID, std::nullopt);
        co_return;
    }
    if (m_logger.debugEnabled())
        m_logger.debug("http.response.ready", {{"status", response->statusCode}, {"bodyBytes", response->body.size()}});
    deliver(worker, connectionID, std::move(response));
}

void AgentHTTPServer::report(const AgentHTTPServerState& state)
{
    if (m_stateHandler)
        m_stateHandler(state);
}
