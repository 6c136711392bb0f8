#pragma once

#include "platform/logging/AppLogger.h"
#include "transport/http/AgentHTTPConnectionLedger.h"
#include "transport/http/AgentHTTPHandoff.h"
#include "transport/http/AgentHTTPHeadVerdict.h"
#include "transport/http/AgentHTTPRequest.h"
#include "transport/http/AgentHTTPResponse.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

class AgentHTTPConnection;
class AgentHTTPListener;
class AgentHTTPStreamOpener;
class EpollEventDispatcher;
class QSocketNotifier;
class QThreadPool;

// One of the server's I/O threads: plain HTTP connections accepted from the server's listening
// socket, created, read, parsed, written and closed on this thread only. Every worker accepts
// from the one socket and the system wakes one of them for each waiting connection, so
// reading and writing spread over several cores and a connection is served by the thread that
// took it, with no hand-over between threads.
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
    // A plain request on its way to the application; or, with `beforeBody`, the head of one
    // whose body is still to come.
    struct Request {
        quint64 generation = 0;
        AgentHTTPWorker* worker = nullptr;
        quint64 connectionID = 0;
        AgentHTTPRequest request;
        bool beforeBody = false;
    };
    // The reply to one connection's request; none closes it without a reply. With `verdict`,
    // the word on a head instead.
    struct Reply {
        quint64 connectionID = 0;
        std::optional<AgentHTTPResponse> response;
        std::optional<AgentHTTPHeadVerdict> verdict;
    };

    AgentHTTPWorker(AppLogger logger, std::shared_ptr<AgentHTTPConnectionLedger> ledger, AgentHTTPListener& listener,
                    QThreadPool& parsePool, AgentHTTPHandoff<Request>& requests);
    ~AgentHTTPWorker() override;

    // On the worker's thread: accepts connections from the listener's socket from now on, each
    // given `requestDeadline`. `generation` tags their requests.
    void open(quint64 generation, Streams streams, qintptr listeningDescriptor,
              std::chrono::milliseconds requestDeadline);
    // On the worker's thread: stops accepting and closes every plain connection; streams
    // already handed off stay.
    void close();

    // Any thread.
    void reply(quint64 connectionID, std::optional<AgentHTTPResponse> response)
    {
        m_replies.put(Reply{connectionID, std::move(response), std::nullopt});
    }
    // Several replies for one wake-up of this worker's thread; leaves `replies` empty.
    void replyAll(std::vector<Reply>& replies) { m_replies.putAll(replies); }

    // A word on a head (see Reply), from any thread.
    void verdict(quint64 connectionID, AgentHTTPHeadVerdict verdict)
    {
        m_replies.put(Reply{connectionID, std::nullopt, std::move(verdict)});
    }

    // From the connections.
    void dispatch(AgentHTTPConnection& connection, AgentHTTPRequest request);
    // Puts a head whose body is still to come to the application; its word comes back to the
    // connection's bodyVerdict().
    void askBeforeBody(AgentHTTPConnection& connection, AgentHTTPRequest head);
    // On the worker's thread: the connection, when still open and awaiting its reply, is
    // watched for its client leaving from now on.
    void watchWhileAwaited(quint64 connectionID);
    // The connection is deleted once none of its calls is running any more.
    void connectionFinished(AgentHTTPConnection& connection);
    // Deletes the connections that have finished; only where none of them can be running.
    void deleteFinished();
    // Parses the connection's buffer on the server's parse pool and hands the result back to
    // the connection on this thread, if it is still open by then.
    void parseElsewhere(AgentHTTPConnection& connection, const QByteArray& buffer);
    // The server's budget for request bytes (AgentHTTPConnectionLedger).
    bool reserveRequestBytes(qsizetype bytes, AgentHTTPConnectionLedger::Share share);
    bool reserveSpareRequestBytes(qsizetype bytes, AgentHTTPConnectionLedger::Share share);
    bool exchangeRequestBytes(qsizetype held, AgentHTTPConnectionLedger::Share from, qsizetype wanted,
                              AgentHTTPConnectionLedger::Share to, const QString& device);
    qsizetype shareBytes(AgentHTTPConnectionLedger::Share share, bool device) const;
    // The connection's reply waits for the client: its deadline, one request deadline from now,
    // after which the connection's expireRequest() is called.
    Clock::time_point startWriteDeadline(quint64 connectionID);
    std::chrono::milliseconds requestDeadline() const { return m_requestDeadline; }
    void releaseRequestBytes(qsizetype bytes, AgentHTTPConnectionLedger::Share share, const QString& device);

private:
    // Connections taken from the listening socket per wake-up (see acceptPending()).
    static constexpr int kAcceptBatch = 16;

    void acceptPending();
    void resumeAccepting();
    void stopAccepting();
    void addConnection(qintptr descriptor, const AgentHTTPConnectionLedger::ClientKey& client, QString remoteAddress);
    void takeReplies(std::vector<Reply>& replies);
    void expireRequests();
    void scheduleDeadlineCheck();

    const AppLogger m_logger;
    const std::shared_ptr<AgentHTTPConnectionLedger> m_ledger;
    AgentHTTPListener& m_listener;
    QThreadPool& m_parsePool;
    AgentHTTPHandoff<Request>& m_requests;
    quint64 m_generation = 0;
    Streams m_streams;
    // Watches the listening socket while the worker accepts from it; disabled while accepting
    // rests.
    QSocketNotifier* m_acceptNotifier = nullptr;
    std::chrono::milliseconds m_requestDeadline{0};
    // Connection ids are this worker's own: replies find their connection through the worker.
    quint64 m_nextConnectionID = 1;
    std::unordered_map<quint64, AgentHTTPConnection*> m_connections;
    // Request deadlines in the order of accept, which is also their order in time; entries of
    // connections that have ended or read their request are skipped when they come up.
    std::deque<std::pair<Clock::time_point, quint64>> m_deadlines;
    // A child, so that it moves to the worker's thread with it.
    QTimer* m_deadlineTimer;
    AgentHTTPHandoff<Reply> m_replies;
    // The thread's dispatcher, which watches the connections' descriptors; set by open().
    EpollEventDispatcher* m_dispatcher = nullptr;
    std::vector<AgentHTTPConnection*> m_finished;
};
