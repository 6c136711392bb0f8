#pragma once

#include "platform/AppLogger.h"
#include "transport/AgentHTTPHandoff.h"
#include "transport/AgentHTTPRequest.h"
#include "transport/AgentHTTPResponse.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

class AgentHTTPConnection;
class AgentHTTPConnectionLedger;
class AgentHTTPStreamOpener;
class QThreadPool;

// One of the server's I/O threads: the plain HTTP connections the listener hands it, created,
// read, parsed, written and closed on this thread only. Each worker watches only its own share
// of the connections, so the server's reading and writing spreads over several cores.
//
// Parsed requests go to the main thread through the server's request handoff; replies come back
// through this worker's own, by connection id, so that a late reply finds a connection that is
// already gone and is dropped. Requests that open a live stream are given to the stream opener
// here, on this thread, where their socket then lives. Every connection is held to the
// server's ledger (its count and buffered bytes) and to its request deadline.
class AgentHTTPWorker : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    struct Streams {
        bool servesEventStreams = false;
        bool servesWebSockets = false;
        std::shared_ptr<AgentHTTPStreamOpener> opener;
    };
    // A connection the listener accepted and counted in the ledger.
    struct Accepted {
        quint64 id = 0;
        qintptr descriptor = -1;
        QHostAddress clientKey;
        quint16 peerPort = 0;
        Clock::time_point deadline;
    };
    // A plain request on its way to the application.
    struct Request {
        quint64 generation = 0;
        AgentHTTPWorker* worker = nullptr;
        quint64 connectionID = 0;
        AgentHTTPRequest request;
    };
    // The reply to one connection's request; none closes it without a reply.
    struct Reply {
        quint64 connectionID = 0;
        std::optional<AgentHTTPResponse> response;
    };

    AgentHTTPWorker(AppLogger logger, AgentHTTPConnectionLedger& ledger, QThreadPool& parsePool,
                    AgentHTTPHandoff<Request>& requests);
    ~AgentHTTPWorker() override;

    // On the worker's thread. `generation` tags the requests of connections taken from now on.
    void open(quint64 generation, Streams streams);
    // On the worker's thread: closes every plain connection; streams already handed off stay.
    void close();

    // Any thread.
    void take(Accepted accepted) { m_accepted.put(std::move(accepted)); }
    void reply(quint64 connectionID, std::optional<AgentHTTPResponse> response)
    {
        m_replies.put(Reply{connectionID, std::move(response)});
    }
    // Several replies for one wake-up of this worker's thread; leaves `replies` empty.
    void replyAll(std::vector<Reply>& replies) { m_replies.putAll(replies); }

    // From the connections.
    void dispatch(AgentHTTPConnection& connection, AgentHTTPRequest request);
    void connectionFinished(AgentHTTPConnection& connection);
    // Parses the connection's buffer on the server's parse pool and hands the result back to
    // the connection on this thread, if it is still open by then.
    void parseElsewhere(AgentHTTPConnection& connection, const QByteArray& buffer);
    bool reserveRequestBytes(qsizetype bytes);
    void releaseRequestBytes(qsizetype bytes);

private:
    void takeAccepted(std::vector<Accepted>& accepted);
    void takeReplies(std::vector<Reply>& replies);
    void expireRequests();
    void scheduleDeadlineCheck();

    const AppLogger m_logger;
    AgentHTTPConnectionLedger& m_ledger;
    QThreadPool& m_parsePool;
    AgentHTTPHandoff<Request>& m_requests;
    quint64 m_generation = 0;
    Streams m_streams;
    std::unordered_map<quint64, AgentHTTPConnection*> m_connections;
    // Request deadlines in the order of accept, which is also their order in time; entries of
    // connections that have ended or read their request are skipped when they come up.
    std::deque<std::pair<Clock::time_point, quint64>> m_deadlines;
    // A child, so that it moves to the worker's thread with it.
    QTimer* m_deadlineTimer;
    AgentHTTPHandoff<Accepted> m_accepted;
    AgentHTTPHandoff<Reply> m_replies;
};
