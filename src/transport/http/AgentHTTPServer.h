#pragma once

#include "platform/logging/AppLogger.h"
#include "transport/http/AgentEventLoopThreads.h"
#include "transport/http/AgentHTTPApplication.h"
#include "transport/http/AgentHTTPConnectionLedger.h"
#include "transport/http/AgentHTTPConnectionLimits.h"
#include "transport/http/AgentHTTPHandoff.h"
#include "transport/http/AgentHTTPServerState.h"
#include "transport/http/AgentHTTPWorker.h"

#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AgentHTTPListener;
class AgentHTTPStreamOpener;

// The Agent's HTTP/1.1 server: one request per TCP connection, every reply followed by the
// connection's close. Two I/O threads ("com.ostrel.agent.http.io") accept connections from
// the listening socket, each woken by the system for its share, and read, parse and write
// them; the socket itself and the pauses in accepting when descriptors run out belong to a
// thread of their own ("com.ostrel.agent.http"). Parsed requests are handed to the application
// on the main thread, in batches when several are ready, and each reply goes back to its
// connection's thread to be written. Requests for live streams are handed to the stream opener
// on the connection's thread and forgotten.
//
// Main thread only. start() throws AgentHTTPServerError; the listener's life is reported
// through the state handler, on the main thread: `running` once it listens, `failed` when it
// goes down, `stopped` from stop(). A reply that arrives after stop(), or after its peer left,
// is dropped.
class AgentHTTPServer : public QObject {
    Q_OBJECT
public:
    AgentHTTPServer(quint16 port, std::shared_ptr<AgentHTTPApplication> application, QObject* parent = nullptr);
    ~AgentHTTPServer() override;

    // Event streams and WebSocket upgrades are served only with an opener and an application
    // that implements the matching interface; the next start() picks the opener up.
    void setStreamOpener(std::shared_ptr<AgentHTTPStreamOpener> opener);
    void setStateHandler(std::function<void(const AgentHTTPServerState&)> handler);
    // The limits plain connections are held to; the next start() picks them up. Without a
    // call, the standard limits for the descriptor limit in force at start().
    void setConnectionLimits(const AgentHTTPConnectionLimits& limits);

    // Does nothing while a listener is open (whether or not it has reported `running`).
    void start();
    // Closes the listener and every plain HTTP connection, then reports `stopped`, also when
    // the server never started.
    void stop();

    quint16 port() const { return m_port; }
    // The port the open listener is bound to: the configured one, or the one the system chose
    // for port 0. Zero while no listener is open.
    quint16 boundPort() const { return m_listening ? m_boundPort : 0; }
    bool isStarted() const { return m_started; }
    // Plain HTTP connections currently open, with requests for streams that have not become
    // streams yet (refused ones until their sockets are gone).
    std::size_t activeConnectionCount() const;
    // Request bytes buffered across those connections, counted against the budget.
    qsizetype bufferedRequestBytes() const;
    // How many I/O threads serve the connections.
    static int ioThreadCount();

private:
    void handleReady(quint64 generation);
    void handleFailed(quint64 generation, const QString& errorText);
    void takeRequests(std::vector<AgentHTTPWorker::Request>& requests);
    QCoro::Task<void> respond(AgentHTTPWorker* worker, quint64 connectionID, AgentHTTPRequest request);
    // The application's word on the head of a request whose body is still to come.
    void judgeHead(AgentHTTPWorker* worker, quint64 connectionID, const AgentHTTPRequest& head);
    void deliver(AgentHTTPWorker* worker, quint64 connectionID, std::optional<AgentHTTPResponse> response);
    void closeConnections();
    void report(const AgentHTTPServerState& state);

    const quint16 m_port;
    const std::shared_ptr<AgentHTTPApplication> m_application;
    const AppLogger m_logger{QStringLiteral("HTTPServer")};
    std::shared_ptr<AgentHTTPStreamOpener> m_streamOpener;
    std::function<void(const AgentHTTPServerState&)> m_stateHandler;
    std::optional<AgentHTTPConnectionLimits> m_limits;
    // Shared with the WebSockets it hands over, whose incoming frames count against its budget
    // for as long as they live.
    const std::shared_ptr<AgentHTTPConnectionLedger> m_ledger = std::make_shared<AgentHTTPConnectionLedger>();
    // Parses of large requests, off the I/O threads; waited for before the workers go, so a
    // parse never reports to a worker that is gone.
    QThreadPool m_parsePool;
    AgentHTTPHandoff<AgentHTTPWorker::Request> m_requests;
    QThread m_thread;
    AgentEventLoopThreads m_ioThreads;
    std::vector<AgentHTTPWorker*> m_workers;
    // While a batch of requests is handed to the application, the replies it gives at once,
    // by worker (in the order of m_workers): each worker is woken once for the batch, not once
    // per reply. Replies given later go straight to their worker.
    bool m_gatheringReplies = false;
    std::vector<std::vector<AgentHTTPWorker::Reply>> m_gatheredReplies;
    AgentHTTPListener* m_listener;
    // Every start() opens a new generation; reports of an earlier listener are ignored.
    quint64 m_generation = 0;
    bool m_listening = false;
    bool m_started = false;
    quint16 m_boundPort = 0;
};
