#pragma once

#include "platform/AgentError.h"
#include "platform/threads/WorkAbandonment.h"
#include "transport/http/AgentHTTPClientPresence.h"
#include "transport/http/AgentHTTPRequest.h"
#include "transport/http/AgentHTTPResponse.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>

// What a requester's work past its bound fails with, without waiting or starting.
class PoolWorkRefused : public AgentError {
public:
    PoolWorkRefused() : AgentError(QStringLiteral("Too much of this requester's work is waiting.")) {}
    OSTREL_AGENT_ERROR(PoolWorkRefused)
};

// The work the routes hand to the shared thread pool (file windows, folder listings, lists,
// trash moves), queued per requester: a requester (a paired device, else the client's address)
// has at most kInFlight pieces of work on the pool at a time; the rest waits in its own queue
// and goes to the pool, in order, as its earlier work ends. The pool takes what it is given in
// turn, so however many requests one phone makes, another phone's request waits behind at most
// that many pieces of the first one's work, never behind its whole queue.
//
// Each requester has at most kPendingPerRequester pieces handed in and not ended (on the pool
// and waiting); a piece past that is refused at once (PoolWorkRefused), never queued, so that
// what one requester has waiting, and the connections held for its replies, stay few however
// fast it asks. A piece whose client ended only its sending side (a half-close) still counts:
// its reply is still written. Pieces whose clients left are taken out of the queue before a new
// piece is refused.
//
// Work whose client has left (AgentHTTPClientPresence) is not started, whether it waits in its
// queue or on the pool, and work under way stops at its next step once its client leaves
// (WorkAbandonment); either way its future fails with WorkAbandoned, for a reply nobody will
// read. Whatever else the work throws reaches the one awaiting the future as itself, whatever its
// type, just as if it had been thrown on the main thread.
//
// run() is called on the main thread; the queues are kept under a lock and move on from the
// pool threads as each piece ends, so no piece waits for the main thread to be started.
//
// The future run() gives may be finished on a pool thread at any moment, even before run()
// returns. Its result is taken on the main thread by a co_await of the named future or by
// whenFinished() (core/async), both of which are told once; never by a then(), onFailed() or
// onCanceled() attached to it: Qt 6.4 runs a continuation attached while another thread
// finishes the future twice, the second time with the promise the first run took.
class AgentPoolWorkQueue {
public:
    // One piece of each requester's work on the pool at a time.
    static constexpr int kInFlight = 1;
    // A phone's screens ask for a handful of lists and windows at once (a project's tree, a file,
    // its sessions, tasks and runs): this is well above that, and far below what one address may
    // hold of the server's connections, so that the phones behind one relay or NAT each find room.
    static constexpr int kPendingPerRequester = 16;
    // What a refused requester is told to wait before asking again: about the time its queue
    // takes to move on.
    static constexpr int kRetryAfterSeconds = 1;

    struct Requester {
        QString key;
        std::shared_ptr<AgentHTTPClientPresence> client;
    };
    // The requester of a request: the paired device that sent it when known, else the client's
    // address (without its port, so that one client's connections share a queue).
    static Requester requesterOf(const AgentHTTPRequest& request, const std::optional<QString>& deviceID);
    // The requester of a paired device's work for a client other than a request's (a stream).
    static Requester deviceRequester(const QString& deviceID, std::shared_ptr<AgentHTTPClientPresence> client);

    explicit AgentPoolWorkQueue(QThreadPool* pool = QThreadPool::globalInstance());

    // What a route answers for work its client abandoned: nobody reads it, and the request's
    // diagnostics record shows 499, a client that closed its request.
    static AgentHTTPResponse abandonedReply() { return AgentHTTPResponse::text(QStringLiteral("Client left"), 499); }
    // What a route answers for work refused past its requester's bound: 503
    // "SERVICE_UNAVAILABLE" with "Retry-After".
    static AgentHTTPResponse refusedReply(const QString& requestID);

    template <class Work>
    QFuture<std::invoke_result_t<Work>> run(const Requester& requester, Work work)
    {
        using Result = std::invoke_result_t<Work>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        const std::shared_ptr<AgentHTTPClientPresence> client = requester.client;
        const bool taken = enqueue(requester.key, Piece{client, [promise, client, work = std::move(work)](bool abandoned) mutable {
            if (abandoned) {
                promise->setException(std::make_exception_ptr(WorkAbandoned()));
            } else {
                try {
                    WorkAbandonment::Scope scope(client ? std::function<bool()>([client] { return client->hasLeft(); })
                                                        : std::function<bool()>());
                    if constexpr (std::is_void_v<Result>) {
                        work();
                    } else {
                        promise->addResult(work());
                    }
                } catch (...) {
                    // As it is: a typed error stays its own type, whether or not it knows how
                    // to copy itself across threads.
                    promise->setException(std::current_exception());
                }
            }
            promise->finish();
        }});
        if (!taken) {
            promise->setException(std::make_exception_ptr(PoolWorkRefused()));
            promise->finish();
        } else if (client) {
            // Long work is watched for its client leaving while it waits and runs.
            client->watchForLeaving();
        }
        return future;
    }

    // Whether run() would take a piece for the requester now rather than refuse it; it still
    // would at the next run() on the main thread, as room is only ever made in between. For a
    // route that spends something before it hands its work in.
    bool hasRoom(const Requester& requester) const;

    // Called on the pool thread as each piece of work starts, with its requester's key; for
    // tests that count what was started.
    void setStartHook(std::function<void(const QString& key)> hook);

    // Pieces handed in that have not ended yet: those waiting in the requesters' queues and
    // those on the pool.
    std::size_t pendingCount() const;

private:
    struct Piece {
        std::shared_ptr<AgentHTTPClientPresence> client;
        // Runs the work, or with `true` only tells its future that it was abandoned.
        std::function<void(bool abandoned)> run;
    };
    struct Lane {
        std::deque<Piece> waiting;
        int inFlight = 0;
        std::size_t pending() const { return std::size_t(inFlight) + waiting.size(); }
        // The pieces that count against the bound: those under way, and those waiting whose
        // clients are still there.
        std::size_t counted() const;
    };
    // Shared with the pieces on the pool, which may end after the queue is gone.
    struct State {
        QThreadPool* pool;
        mutable std::mutex mutex;
        std::unordered_map<QString, Lane> lanes;
        std::function<void(const QString&)> startHook;
    };

    // Starts the piece or queues it; false, dropping it, when its requester has no room for it.
    bool enqueue(const QString& key, Piece piece);
    // Under the lock: the lane's next piece whose client is still there, with the abandoned
    // ones before it taken out into `abandoned`.
    static std::optional<Piece> takeNext(Lane& lane, std::vector<Piece>& abandoned);
    static void start(const std::shared_ptr<State>& state, const QString& key, Piece piece);

    const std::shared_ptr<State> m_state;
};
