/*
 * Splits an SSE response into a main-thread facade, which holds the public flags and onClose, and
 * a stream object on the socket's thread, which does the writing. A facade call checks its flags
 * and posts work through the shared link; the stream checks its own flags again, as it may have
 * closed meanwhile. Failures travel the other way: the stream closes itself, then has the facade
 * close so that onClose runs. Broadcasts go past the facades, with one posted call per thread to a
 * shard that lists the streams there.
 */
#include "transport/realtime/AgentSSEConnection.h"

#include "transport/realtime/AgentRealtimeMessages.h"
#include "transport/realtime/AgentSSEFraming.h"
#include "transport/realtime/AgentStreamLink.h"
#include "transport/realtime/AgentStreamSocket.h"

#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <unordered_map>

// Owned jointly by the broadcast, the receiver, the member streams and the posted calls, so a call
// still waiting has a valid shard even after the broadcast has gone.
struct AgentSSEBroadcast::Shard {
    // Null once the object the calls are posted to has gone (with its thread).
    std::mutex mutex;
    QObject* receiver = nullptr;
    // Under the mutex: the newest event posted with each merge key that has not run yet (its
    // number), so that an older one still waiting is skipped for it, as a stream's own
    // hand-overs are (AgentStreamLink).
    quint64 posted = 0;
    std::unordered_map<QString, quint64> newest;
    // The rest only on the shard's thread.
    std::vector<AgentSSEStream*> streams;
    // True while deliver() walks the list; leave() must not move or remove elements then.
    bool delivering = false;
    bool hasGaps = false;

    void deliver(const std::shared_ptr<const AgentStreamEvent>& event);
    // Fills the free slot with the last stream, so the list keeps no particular order. A stream
    // that is not listed is ignored.
    void leave(AgentSSEStream* stream)
    {
        const auto found = std::find(streams.begin(), streams.end(), stream);
        if (found == streams.end())
            return;
        // A stream that goes while an event is being handed out leaves a gap, closed after.
        if (delivering) {
            *found = nullptr;
            hasGaps = true;
            return;
        }
        *found = streams.back();
        streams.pop_back();
    }
};

// The object on a stream thread that a broadcast's calls for that thread are posted to.
class AgentSSEBroadcastReceiver final : public QObject {
public:
    explicit AgentSSEBroadcastReceiver(std::shared_ptr<AgentSSEBroadcast::Shard> shard) : m_shard(std::move(shard))
    {
        // Set without the mutex: shardFor() has just made this shard and no other thread knows it
        // yet.
        m_shard->receiver = this;
    }
    ~AgentSSEBroadcastReceiver() override
    {
        // With the mutex held, send() either posts while this object still exists or finds null
        // and skips the shard. Calls still waiting for this object are discarded by the QObject
        // destructor.
        std::lock_guard lock(m_shard->mutex);
        m_shard->receiver = nullptr;
    }

private:
    const std::shared_ptr<AgentSSEBroadcast::Shard> m_shard;
};

// The socket side of an SSE connection, on the socket's thread.
class AgentSSEStream final : public AgentStreamSocket {
public:
    using Link = AgentStreamLink<AgentSSEStream, AgentSSEConnection>;

    // Runs on the thread that owns the socket, before any move to a stream thread. From
    // attachStream() on, calls made through the link have a target.
    AgentSSEStream(QTcpSocket* socket, AppLogger logger, std::chrono::milliseconds heartbeatInterval,
                   std::shared_ptr<Link> link)
        : AgentStreamSocket(socket, std::move(logger)), m_link(std::move(link))
    {
        m_link->attachStream(this);
        // Single shot, as sendHeartbeat() starts it again each time. Other writes do not reset it,
        // so a busy stream gets heartbeats too.
        m_heartbeat.setSingleShot(true);
        m_heartbeat.setInterval(heartbeatInterval);
        QObject::connect(&m_heartbeat, &QTimer::timeout, this, [this] { sendHeartbeat(); });
    }

    ~AgentSSEStream() override
    {
        // Detached before the rest is torn down, so that the link no longer leads to a
        // half-destroyed stream.
        m_link->detachStream();
        for (const auto& shard : m_broadcasts)
            shard->leave(this);
    }

    void start()
    {
        // The connection may have ended before the main side's start() arrived here; then no head
        // is written.
        if (m_closed)
            return;
        m_started = true;
        write(AgentSSEFraming::responseHead());
        m_heartbeat.start();
        startReading();
    }

    void send(const QByteArray& chunk)
    {
        if (!m_closed)
            write(chunk);
    }

    void setSealing(std::optional<AgentStreamSealing> sealing) { m_sealing = std::move(sealing); }

    void sendEvent(std::shared_ptr<const AgentStreamEvent> event)
    {
        if (!m_closed)
            enqueueEvent(std::move(event));
    }

    void sendReplay(std::vector<std::shared_ptr<const AgentStreamEvent>> events)
    {
        if (!m_closed)
            enqueueReplay(std::move(events));
    }

    // A broadcast's event: dropped unless started, as the main side drops one sent before start().
    void sendBroadcastEvent(const std::shared_ptr<const AgentStreamEvent>& event)
    {
        if (m_started && !m_closed)
            enqueueEvent(event);
    }

    // Keeps two lists in step: the stream's own record of its shards, which the destructor uses to
    // leave them, and the shard's list, which deliver() walks. The check makes a second add
    // harmless, so no event is delivered twice.
    void joinBroadcast(const std::shared_ptr<AgentSSEBroadcast::Shard>& shard)
    {
        if (std::find(m_broadcasts.begin(), m_broadcasts.end(), shard) != m_broadcasts.end())
            return;
        m_broadcasts.push_back(shard);
        shard->streams.push_back(this);
    }

    void leaveBroadcast(const std::shared_ptr<AgentSSEBroadcast::Shard>& shard)
    {
        const auto found = std::find(m_broadcasts.begin(), m_broadcasts.end(), shard);
        if (found == m_broadcasts.end())
            return;
        m_broadcasts.erase(found);
        shard->leave(this);
    }

    void close()
    {
        if (m_closed)
            return;
        // Set before the connection is ended, so that a writeFailed() or ended() arriving from
        // here on returns at once.
        m_closed = true;
        m_heartbeat.stop();
        dropPending();
        endConnection();
    }

    // In place of the stream: the whole reply, then the end.
    void refuse(const QByteArray& response)
    {
        // Once the head is out, a whole HTTP reply would land inside the chunked body, so a
        // started stream cannot be refused.
        if (m_closed || m_started)
            return;
        m_closed = true;
        endConnectionAfter(response);
    }

    // Ends once what is queued is out.
    void end()
    {
        // Differs from close() only in not calling dropPending().
        if (m_closed)
            return;
        m_closed = true;
        m_heartbeat.stop();
        endConnection();
    }

    // Called when the facade is being destroyed, so it uses close() and not closeFromStream():
    // there is no one left to tell.
    void dispose()
    {
        close();
        release(true);
    }

private:
    void write(const QByteArray& bytes) { enqueue(bytes); }

    void writeFailed(const QString& error) override
    {
        if (m_closed)
            return;
        logger().error("sse.send.failed", {{"error", error}});
        closeFromStream();
    }

    void sendHeartbeat()
    {
        if (m_closed)
            return;
        write(AgentSSEFraming::heartbeatChunk());
        m_heartbeat.start();
    }

    // For closes that begin on this side. The facade's close() posts a close back to this stream,
    // where m_closed turns it into a no-op.
    void closeFromStream()
    {
        if (m_closed)
            return;
        close();
        m_link->toFacade([](AgentSSEConnection& connection) { connection.close(); });
    }

    void received(const QByteArray&) override {}

    // A peer that simply leaves gives no error and is not logged, but the stream closes either
    // way.
    void ended(const std::optional<QString>& error) override
    {
        if (m_closed)
            return;
        if (error)
            logger().error("sse.connection.failed", {{"error", *error}});
        closeFromStream();
    }

    // Gives the bytes for one event, or nothing to leave it out. Once sealing is set there is no
    // fallback to plain text: an event without JSON, a missing seal function and a seal that
    // throws each yield nothing.
    std::optional<QByteArray> render(const AgentStreamEvent& event) override
    {
        if (!m_sealing)
            return event.sseChunk();
        const std::optional<QByteArray>& json = event.json();
        if (!json || !m_sealing->seal)
            return std::nullopt;
        // The same sequence number goes into this metadata and into the message built below, so
        // the two have to stay equal.
        const EnvelopeMetadata metadata{m_sealing->deviceID, QStringLiteral("sse"), event.sequence(),
                                        QStringLiteral("SSE"), m_sealing->path, event.type()};
        try {
            const QByteArray message = AgentEncryptedWebSocketMessage::sealedJSON(
                event.type(), event.sequence(), m_sealing->seal(*json, metadata, m_sealing->key));
            // Only the payload is sealed; the event's type and ID stand readable in the block.
            return AgentSSEFraming::chunk(AgentSSEFraming::eventBlock(event.type(), message, event.eventID()));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Does the work of closeFromStream() by hand, because close() would end the connection in the
    // orderly way.
    void overflowed() override
    {
        if (m_closed)
            return;
        logger().error("sse.send.failed", {{"error", QStringLiteral("the client stopped reading")}});
        m_closed = true;
        m_heartbeat.stop();
        // A client that stopped reading would hold an orderly end back for ever.
        abortConnection();
        m_link->toFacade([](AgentSSEConnection& connection) { connection.close(); });
    }

    std::shared_ptr<Link> m_link;
    std::optional<AgentStreamSealing> m_sealing;
    // A child of the stream so that it changes thread along with it; a QTimer can only be started
    // and stopped on its own thread.
    QTimer m_heartbeat{this};
    // The broadcasts whose lists on this thread hold this stream.
    std::vector<std::shared_ptr<AgentSSEBroadcast::Shard>> m_broadcasts;
    // This thread's counterparts of the facade's m_isOpen and m_didClose. The two pairs can differ
    // while a posted call is still on its way.
    bool m_started = false;
    bool m_closed = false;
};

// The list keeps its length during the walk. With A, B and C listed, if B goes while A is being
// served, the list becomes A, null, C; B is skipped and the list is closed up to A, C afterwards.
void AgentSSEBroadcast::Shard::deliver(const std::shared_ptr<const AgentStreamEvent>& event)
{
    delivering = true;
    for (AgentSSEStream* stream : streams) {
        if (stream)
            stream->sendBroadcastEvent(event);
    }
    delivering = false;
    if (hasGaps) {
        std::erase(streams, nullptr);
        hasGaps = false;
    }
}

// The raw stream pointer has no owner here: the stream lives on until the facade's destructor
// posts dispose(), or until its thread ends.
std::shared_ptr<AgentSSEConnection> AgentSSEConnection::open(QTcpSocket* socket, AppLogger logger,
                                                             std::chrono::milliseconds heartbeatInterval,
                                                             QThread* thread)
{
    auto link = std::make_shared<Link>();
    auto* stream = new AgentSSEStream(socket, logger, heartbeatInterval, link);
    // Fetched before the move, after which the stream belongs to another thread and must only be
    // reached through the link.
    std::shared_ptr<AgentHTTPClientPresence> presence = stream->presence();
    if (thread)
        stream->moveTo(thread);
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<AgentSSEConnection> connection(new AgentSSEConnection(
        link, thread ? thread : QThread::currentThread(), std::move(logger), std::move(presence)));
    link->attachFacade(connection);
    return connection;
}

AgentSSEConnection::AgentSSEConnection(std::shared_ptr<Link> link, QThread* thread, AppLogger logger,
                                       std::shared_ptr<AgentHTTPClientPresence> presence)
    : m_link(std::move(link)), m_thread(thread), m_logger(std::move(logger)), m_presence(std::move(presence))
{
}

AgentSSEConnection::~AgentSSEConnection()
{
    // Letting go of the last reference without close() ends the stream, but onClose does not run.
    m_link->toStream([](AgentSSEStream& stream) { stream.dispose(); });
}

void AgentSSEConnection::start()
{
    if (m_isOpen || m_didClose)
        return;
    // Not reset by a close, so code that wants to know whether sending is possible has to test
    // m_didClose as well.
    m_isOpen = true;
    m_link->toStream([](AgentSSEStream& stream) { stream.start(); });
}

void AgentSSEConnection::send(const QString& event, const QByteArray& data, const std::optional<QString>& id)
{
    if (!m_isOpen || m_didClose)
        return;
    sendFramed(AgentSSEFraming::chunk(AgentSSEFraming::eventBlock(event, data, id)));
}

void AgentSSEConnection::sendFramed(const QByteArray& chunk)
{
    if (!m_isOpen || m_didClose)
        return;
    // The lambda holds its own QByteArray, which shares the bytes with the caller's instead of
    // copying them.
    m_link->toStream([chunk](AgentSSEStream& stream) { stream.send(chunk); });
}

// The pointers must not be null. Links are collected, not connections, so a connection may be
// destroyed before the stream threads get to the call.
void AgentSSEConnection::sendFramed(const QByteArray& chunk, const std::vector<AgentSSEConnection*>& connections)
{
    std::vector<std::shared_ptr<Link>> links;
    links.reserve(connections.size());
    for (const AgentSSEConnection* connection : connections) {
        if (connection->m_isOpen && !connection->m_didClose)
            links.push_back(connection->m_link);
    }
    Link::toStreams(links, [chunk](AgentSSEStream& stream) { stream.send(chunk); });
}

// Has no flag check, unlike the sends, so that sealing can be in place before start() and cover
// the first event.
void AgentSSEConnection::setSealing(std::optional<AgentStreamSealing> sealing)
{
    m_link->toStream([sealing = std::move(sealing)](AgentSSEStream& stream) mutable {
        stream.setSealing(std::move(sealing));
    });
}

void AgentSSEConnection::sendEvent(std::shared_ptr<const AgentStreamEvent> event)
{
    if (!m_isOpen || m_didClose)
        return;
    // Read first, because the call below moves the event away and the order in which arguments are
    // evaluated is not fixed.
    const QString mergeKey = event->handOverKey();
    m_link->toStream([event = std::move(event)](AgentSSEStream& stream) mutable { stream.sendEvent(std::move(event)); },
                     mergeKey);
}

void AgentSSEConnection::sendEvents(std::vector<std::shared_ptr<const AgentStreamEvent>> events)
{
    if (!m_isOpen || m_didClose || events.empty())
        return;
    // Behind a shared_ptr, copies of the lambda share one vector. The events are moved out of it,
    // so the call is good for a single run.
    m_link->toStream([events = std::make_shared<std::vector<std::shared_ptr<const AgentStreamEvent>>>(
                          std::move(events))](AgentSSEStream& stream) { stream.sendReplay(std::move(*events)); });
}

void AgentSSEConnection::sendEvent(const std::shared_ptr<const AgentStreamEvent>& event,
                                   const std::vector<AgentSSEConnection*>& connections)
{
    std::vector<std::shared_ptr<Link>> links;
    links.reserve(connections.size());
    for (const AgentSSEConnection* connection : connections) {
        if (connection->m_isOpen && !connection->m_didClose)
            links.push_back(connection->m_link);
    }
    // The event is captured by copy and not moved on, as the same call serves several streams;
    // each renders it with its own sealing.
    Link::toStreams(links, [event](AgentSSEStream& stream) { stream.sendEvent(event); }, event->handOverKey());
}

void AgentSSEConnection::close()
{
    if (m_didClose)
        return;
    m_didClose = true;
    m_link->toStream([](AgentSSEStream& stream) { stream.close(); });
    // onClose may drop the last other holder of this connection.
    const std::shared_ptr<AgentSSEConnection> self = weak_from_this().lock();
    // onClose is emptied before the call, so it cannot run twice, and the callback stays alive in
    // the local variable even if it assigns onClose anew.
    if (std::function<void()> callback = std::exchange(onClose, nullptr))
        callback();
}

void AgentSSEConnection::refuse(const QByteArray& response)
{
    if (m_isOpen || m_didClose)
        return;
    // Marks the connection as closed, so a later start() or send does nothing and a later close()
    // returns before reaching onClose.
    m_didClose = true;
    m_link->toStream([response](AgentSSEStream& stream) { stream.refuse(response); });
}

void AgentSSEConnection::end()
{
    if (m_didClose)
        return;
    m_didClose = true;
    m_link->toStream([](AgentSSEStream& stream) { stream.end(); });
    const std::shared_ptr<AgentSSEConnection> self = weak_from_this().lock();
    if (std::function<void()> callback = std::exchange(onClose, nullptr))
        callback();
}

AgentSSEBroadcast::AgentSSEBroadcast() = default;

AgentSSEBroadcast::~AgentSSEBroadcast()
{
    for (const auto& [thread, shard] : m_shards) {
        QObject* here = nullptr;
        {
            // Held while the receiver is examined and deleteLater() is called, so that its own
            // thread cannot finish destroying it in between.
            std::lock_guard lock(shard->mutex);
            if (!shard->receiver)
                continue;
            // One on this thread goes now (its event loop may not run again); one on another
            // thread goes there, as its thread may be using it.
            if (shard->receiver->thread() == QThread::currentThread())
                here = shard->receiver;
            else
                shard->receiver->deleteLater();
        }
        // Outside the lock, because the receiver's destructor takes the same mutex and would
        // deadlock. For a receiver on another thread this deletes null, which does nothing.
        delete here;
    }
}

std::shared_ptr<AgentSSEBroadcast::Shard> AgentSSEBroadcast::shardFor(QThread* thread)
{
    // A reference into the map: a new thread gets a null entry here, and the assignment below
    // replaces the entry in place.
    std::shared_ptr<Shard>& shard = m_shards[thread];
    if (shard) {
        // The lock ends with this block, before the assignment below may destroy the old shard
        // together with its mutex.
        std::lock_guard lock(shard->mutex);
        if (shard->receiver)
            return shard;
    }
    // The first stream of this thread, or of a new thread where an ended one was.
    shard = std::make_shared<Shard>();
    // An ended thread's streams have gone with it; nothing is posted there.
    if (thread->isFinished())
        return shard;
    auto* receiver = new AgentSSEBroadcastReceiver(shard);
    receiver->moveToThread(thread);
    // When the thread ends the receiver is deleted and clears the shard's pointer. That is how
    // send() learns to skip the shard and shardFor() to make a new one.
    QObject::connect(thread, &QThread::finished, receiver, &QObject::deleteLater);
    return shard;
}

void AgentSSEBroadcast::add(const AgentSSEConnection& connection)
{
    // The shard is looked up here on the main thread, but the list belongs to the stream's thread,
    // so joining is posted there.
    connection.m_link->toStream(
        [shard = shardFor(connection.m_thread)](AgentSSEStream& stream) { stream.joinBroadcast(shard); });
}

void AgentSSEBroadcast::remove(const AgentSSEConnection& connection)
{
    // Uses find() and not shardFor(), so that removing a connection never creates a shard.
    const auto found = m_shards.find(connection.m_thread);
    if (found == m_shards.end())
        return;
    connection.m_link->toStream([shard = found->second](AgentSSEStream& stream) { stream.leaveBroadcast(shard); });
}

void AgentSSEBroadcast::send(const std::shared_ptr<const AgentStreamEvent>& event)
{
    const QString mergeKey = event->handOverKey();
    for (const auto& entry : m_shards) {
        // Named, not a structured binding: the lambdas below capture it, and clang 14 refuses
        // a captured binding.
        const auto& shard = entry.second;
        // Held across the check and the post, so the receiver cannot be destroyed between them.
        std::lock_guard lock(shard->mutex);
        if (!shard->receiver)
            continue;
        // Events without a merge key are not replaced by later ones; each is delivered.
        if (mergeKey.isEmpty()) {
            QMetaObject::invokeMethod(
                shard->receiver, [shard, event] { shard->deliver(event); }, Qt::QueuedConnection);
            continue;
        }
        // If two events with the same key are posted as 5 and 6, the map ends up with 6. Call 5
        // finds 6 and returns; call 6 finds its own number, removes the entry and delivers.
        const quint64 number = ++shard->posted;
        shard->newest.insert_or_assign(mergeKey, number);
        QMetaObject::invokeMethod(
            shard->receiver,
            [shard, event, number] {
                {
                    // Released before deliver(), so that send() on the main thread does not wait
                    // while the whole list is served.
                    std::lock_guard lock(shard->mutex);
                    const auto found = shard->newest.find(event->handOverKey());
                    if (found == shard->newest.end() || found->second != number)
                        return;
                    // Leaves the map with only the keys that still have an event waiting.
                    shard->newest.erase(found);
                }
                shard->deliver(event);
            },
            Qt::QueuedConnection);
    }
}
