/*
 * Feeds each requester's pieces of work to a thread pool through a lane of its own. enqueue takes
 * a free slot in the lane and hands the piece to start, leaves it waiting, or refuses it. When a
 * piece ends on its pool thread, start takes the lane's next one and submits it, so the slot
 * passes from piece to piece. The lanes and the start hook are shared under one mutex, and pieces
 * run outside it, since finishing a future may set off code that calls back into the queue.
 */
#include "api/front/AgentPoolWorkQueue.h"

#include "api/replies/AgentJSONReply.h"

#include <vector>

AgentPoolWorkQueue::AgentPoolWorkQueue(QThreadPool* pool) : m_state(std::make_shared<State>())
{
    m_state->pool = pool;
}

AgentPoolWorkQueue::Requester AgentPoolWorkQueue::requesterOf(const AgentHTTPRequest& request,
                                                              const std::optional<QString>& deviceID)
{
    if (deviceID)
        return deviceRequester(*deviceID, request.client);
    QString address = request.remoteAddress.value_or(QString());
    // "a.b.c.d:port" or "[v6]:port": the port is what differs between one client's connections.
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && !address.endsWith(QLatin1Char(']')))
        address.truncate(colon);
    return {QStringLiteral("peer:") + address, request.client};
}

AgentPoolWorkQueue::Requester AgentPoolWorkQueue::deviceRequester(const QString& deviceID,
                                                                  std::shared_ptr<AgentHTTPClientPresence> client)
{
    return {QStringLiteral("device:") + deviceID, std::move(client)};
}

AgentHTTPResponse AgentPoolWorkQueue::refusedReply(const QString& requestID)
{
    AgentHTTPResponse response =
        errorReply(AgentAPIErrorCode::serviceUnavailable(),
                   QStringLiteral("Too many of this device's requests are waiting; try again shortly."), requestID);
    response.headers.insert(QStringLiteral("Retry-After"), QString::number(kRetryAfterSeconds));
    return response;
}

void AgentPoolWorkQueue::setStartHook(std::function<void(const QString& key)> hook)
{
    std::lock_guard lock(m_state->mutex);
    m_state->startHook = std::move(hook);
}

std::size_t AgentPoolWorkQueue::Lane::counted() const
{
    std::size_t count = std::size_t(inFlight);
    for (const Piece& piece : waiting)
        count += piece.client && piece.client->hasLeft() ? 0 : 1;
    return count;
}

// Uses counted() rather than pending() because enqueue would first drop the pieces whose clients
// left: one under way and 15 waiting, 3 of them abandoned, count as 13.
bool AgentPoolWorkQueue::hasRoom(const Requester& requester) const
{
    std::lock_guard lock(m_state->mutex);
    const auto lane = m_state->lanes.find(requester.key);
    return lane == m_state->lanes.end() || lane->second.inFlight < kInFlight
        || lane->second.counted() < std::size_t(kPendingPerRequester);
}

std::size_t AgentPoolWorkQueue::pendingCount() const
{
    std::lock_guard lock(m_state->mutex);
    std::size_t count = 0;
    for (const auto& [key, lane] : m_state->lanes)
        count += lane.pending();
    return count;
}

bool AgentPoolWorkQueue::enqueue(const QString& key, Piece piece)
{
    std::vector<Piece> left;
    bool taken = true;
    bool startNow = false;
    {
        std::lock_guard lock(m_state->mutex);
        // Creates the lane on first use; a new lane has its slot free, so the piece takes it and
        // no idle lane is left behind.
        Lane& lane = m_state->lanes[key];
        if (lane.inFlight < kInFlight) {
            ++lane.inFlight;
            startNow = true;
        } else {
            // A full queue first lets go of the pieces nobody waits for any more.
            if (lane.pending() >= std::size_t(kPendingPerRequester)) {
                std::deque<Piece> kept;
                for (Piece& waiting : lane.waiting) {
                    if (waiting.client && waiting.client->hasLeft())
                        left.push_back(std::move(waiting));
                    else
                        kept.push_back(std::move(waiting));
                }
                lane.waiting = std::move(kept);
            }
            // Measured again after the clearing: at 16 pending the new piece is refused, at 15 it
            // is queued.
            taken = lane.pending() < std::size_t(kPendingPerRequester);
            if (taken)
                lane.waiting.push_back(std::move(piece));
        }
    }
    for (Piece& gone : left)
        gone.run(true);
    if (startNow)
        start(m_state, key, std::move(piece));
    return taken;
}

std::optional<AgentPoolWorkQueue::Piece> AgentPoolWorkQueue::takeNext(Lane& lane, std::vector<Piece>& abandoned)
{
    while (!lane.waiting.empty()) {
        Piece next = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        if (next.client && next.client->hasLeft()) {
            abandoned.push_back(std::move(next));
            continue;
        }
        return next;
    }
    return std::nullopt;
}

void AgentPoolWorkQueue::start(const std::shared_ptr<State>& state, const QString& key, Piece piece)
{
    state->pool->start([state, key, piece = std::move(piece)]() mutable {
        // A client that left while the piece waited on the pool: it is not started.
        const bool abandoned = piece.client && piece.client->hasLeft();
        if (!abandoned) {
            std::function<void(const QString&)> hook;
            {
                std::lock_guard lock(state->mutex);
                // Copied under the lock so that setStartHook may replace it meanwhile and the call
                // itself holds no lock.
                hook = state->startHook;
            }
            if (hook)
                hook(key);
        }
        piece.run(abandoned);
        // Lets go of the work's captures and its client before the next piece is lined up.
        piece = Piece{};

        // The lane moves on from here: its next piece whose client is still there goes to the
        // pool; those whose clients left are told so, without ever starting.
        std::vector<Piece> left;
        std::optional<Piece> next;
        {
            std::lock_guard lock(state->mutex);
            // The lane is still in the map: this piece's slot keeps inFlight above zero, and a
            // lane is erased only at zero.
            const auto lane = state->lanes.find(key);
            next = takeNext(lane->second, left);
            // A next piece inherits the slot, so inFlight drops only when there is none. Erasing
            // the idle lane keeps the map from growing with every requester ever seen.
            if (!next && --lane->second.inFlight == 0 && lane->second.waiting.empty())
                state->lanes.erase(lane);
        }
        for (Piece& gone : left)
            gone.run(true);
        if (next)
            start(state, key, std::move(*next));
    });
}
