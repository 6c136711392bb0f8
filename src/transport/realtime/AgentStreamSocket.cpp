#include "transport/realtime/AgentStreamSocket.h"

#include "platform/net/TCPSocketControl.h"
#include "transport/realtime/AgentStreamEvent.h"

#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <utility>

namespace {

// How long an end may take at most while the peer still takes bytes: what waits for a slow peer
// behind the system's buffers of both ends can be ten megabytes and more.
constexpr int kEndLimitMs = 120000;
// How long a peer that has taken bytes since the end began may pause before it is given up: one
// reading at a slow link's pace takes bytes in bursts.
constexpr int kEndPauseMs = 10000;
// How much a peer must take to count as reading: a peer that stopped reading still takes a byte
// now and then, as the system probes its closed window.
constexpr qint64 kEndProgressBytes = 16 * 1024;

} // namespace

AgentStreamSocket::AgentStreamSocket(QTcpSocket* socket, AppLogger logger)
    : m_socket(socket), m_logger(std::move(logger))
{
    m_socket->setParent(this);
    // What the stream has not read yet waits in the system, not in memory of the socket's own
    // that no budget counts.
    m_socket->setReadBufferSize(kReadBytes);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &AgentStreamSocket::handleBytesWritten);
    connect(m_socket, &QTcpSocket::readyRead, this, &AgentStreamSocket::handleReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &AgentStreamSocket::handleError);
    connect(m_socket, &QTcpSocket::disconnected, this, &AgentStreamSocket::handleDisconnected);
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_peerGone = true;
        notePeerGone();
    }
    m_threadEnd = connect(QThread::currentThread(), &QThread::finished, this, &QObject::deleteLater);
    m_mergedRest.setSingleShot(true);
    m_mergedRest.setTimerType(Qt::PreciseTimer);
    connect(&m_mergedRest, &QTimer::timeout, this, &AgentStreamSocket::flush);
}

AgentStreamSocket::~AgentStreamSocket()
{
    // The socket is a child and goes with this object; nothing it reports may reach a stream
    // that is half destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
    notePeerGone();
}

void AgentStreamSocket::moveTo(QThread* thread)
{
    if (thread == this->thread())
        return;
    disconnect(m_threadEnd);
    moveToThread(thread);
    m_threadEnd = connect(thread, &QThread::finished, this, &QObject::deleteLater);
}

void AgentStreamSocket::enqueue(QByteArray bytes, Completion completion)
{
    // Only a peer that falls behind is given up: one large buffer on its own always goes.
    if (liveWaiting() && m_pendingBytes + bytes.size() > kQueueLimitBytes) {
        overflowed();
        return;
    }
    const qint64 size = bytes.size();
    m_pendingBytes += size;
    m_pending.push_back({std::move(bytes), std::move(completion), true, nullptr, size});
    flush();
}

void AgentStreamSocket::replaceOlder(const QString& key)
{
    // The newer state goes behind whatever was queued after the older one, so the peer sees the
    // events it gets in the order they were made.
    const auto older = m_mergeable.find(key);
    if (older == m_mergeable.end())
        return;
    // What is left in its place still counts, so a peer that stopped reading cannot make the
    // queue grow without end through replaced events either.
    const qint64 left = qint64(sizeof(Pending));
    Pending& replaced = *older->second;
    (replaced.replayed ? m_replayedBytes : m_pendingBytes) -= replaced.size - left;
    replaced.event.reset();
    replaced.size = left;
    m_mergeable.erase(older);
}

void AgentStreamSocket::pushEvent(std::shared_ptr<const AgentStreamEvent> event, bool replayed)
{
    const QString key = event->mergeKey();
    const qint64 size = event->sizeHint();
    if (replayed) {
        m_replayedBytes += size;
        ++m_replayedWaiting;
    } else {
        m_pendingBytes += size;
    }
    m_pending.push_back({QByteArray(), {}, true, std::move(event), size, replayed});
    if (!key.isEmpty())
        m_mergeable[key] = &m_pending.back();
}

void AgentStreamSocket::enqueueEvent(std::shared_ptr<const AgentStreamEvent> event)
{
    if (!event->mergeKey().isEmpty())
        replaceOlder(event->mergeKey());
    if (liveWaiting() && m_pendingBytes + event->sizeHint() > kQueueLimitBytes) {
        overflowed();
        return;
    }
    pushEvent(std::move(event), false);
    flush();
}

void AgentStreamSocket::enqueueReplay(std::vector<std::shared_ptr<const AgentStreamEvent>> events)
{
    qint64 bytes = 0;
    for (const auto& event : events)
        bytes += event->sizeHint();
    if (m_replayedBytes + bytes > kReplayLimitBytes) {
        overflowed();
        return;
    }
    for (std::shared_ptr<const AgentStreamEvent>& event : events) {
        if (!event->mergeKey().isEmpty())
            replaceOlder(event->mergeKey());
        pushEvent(std::move(event), true);
    }
    flush();
}

void AgentStreamSocket::forgetMergeable(const Pending& pending)
{
    if (!pending.event || pending.event->mergeKey().isEmpty())
        return;
    const auto entry = m_mergeable.find(pending.event->mergeKey());
    if (entry != m_mergeable.end() && entry->second == &pending)
        m_mergeable.erase(entry);
}

void AgentStreamSocket::dropPending()
{
    m_mergeable.clear();
    m_pending.clear();
    m_pendingBytes = 0;
    m_replayedBytes = 0;
    m_replayedWaiting = 0;
}

void AgentStreamSocket::flush()
{
    while (!m_sending && !m_pending.empty()) {
        const bool merged = m_pending.front().event && m_pending.front().event->paced();
        if (merged && !m_connectionEnded) {
            const auto now = std::chrono::steady_clock::now();
            if (now < m_mergedRestUntil) {
                if (!m_mergedRest.isActive())
                    m_mergedRest.start(std::chrono::ceil<std::chrono::milliseconds>(m_mergedRestUntil - now));
                return;
            }
        }
        forgetMergeable(m_pending.front());
        Pending next = std::move(m_pending.front());
        m_pending.pop_front();
        if (next.replayed) {
            m_replayedBytes -= next.size;
            --m_replayedWaiting;
        } else {
            m_pendingBytes -= next.size;
        }
        if (next.event) {
            std::optional<QByteArray> bytes = render(*next.event);
            next.event.reset();
            if (!bytes)
                continue;
            next.bytes = std::move(*bytes);
            if (merged) {
                m_mergedRestUntil = std::chrono::steady_clock::now()
                    + std::chrono::nanoseconds(next.bytes.size() * 1'000'000'000LL / kMergedBytesPerSecond);
            }
        } else if (next.bytes.isEmpty() && !next.completion) {
            continue; // an event replaced by a newer one
        }

        m_handedBytes += next.bytes.size();
        if (m_socket->state() != QAbstractSocket::ConnectedState || m_socketFailed) {
            startWrite(std::move(next));
            completeLater(m_socket->errorString());
            return;
        }
        // Nothing of an earlier write waits in the socket's buffer, so these bytes may go to the
        // system directly: a reader that keeps up takes them at once, and then neither the
        // socket's buffer nor its write notifier is involved.
        qint64 taken = 0;
        if (!next.bytes.isEmpty() && m_socket->bytesToWrite() == 0)
            taken = std::max<qint64>(0, TCPSocketControl::sendAvailable(m_socket->socketDescriptor(),
                                                                        next.bytes.constData(), next.bytes.size()));
        if (taken == next.bytes.size()) {
            // Written. A write nobody waits on is complete now; a completion still runs later.
            if (!next.completion)
                continue;
            startWrite(std::move(next));
            completeLater(std::nullopt);
            return;
        }
        const QByteArray rest = next.bytes.sliced(taken);
        startWrite(std::move(next));
        // A report that came while the rest is being buffered would find the socket holding none
        // of it yet: it is looked at on a later turn, when the rest is there.
        m_flushing = true;
        const qint64 buffered = m_socket->write(rest);
        m_flushing = false;
        if (buffered != rest.size()) {
            completeLater(m_socket->errorString());
            return;
        }
        // The socket writes the rest as the system takes it and reports it written. Handed over
        // now in case the system already takes more (or the connection has failed, which the
        // socket then reports).
        handOver();
        return;
    }
}

void AgentStreamSocket::handOver()
{
    m_flushing = true;
    m_socket->flush();
    m_flushing = false;
    // The socket never reports bytes written from inside its own report of bytes written,
    // which is where this runs when the previous write completed. Should this flush have
    // handed it everything (the peer took the previous bytes meanwhile), no report would
    // ever come: the write is complete, on a later turn.
    if (m_socket->bytesToWrite() == 0 && m_socket->state() == QAbstractSocket::ConnectedState)
        completeLater(std::nullopt);
}

void AgentStreamSocket::checkWrite()
{
    // A connection that failed or closed completes its write with its error, as it is reported.
    if (!m_sending || m_socketFailed || m_socket->state() != QAbstractSocket::ConnectedState) {
        stopWriteCheck();
        return;
    }
    if (replayStalled()) {
        overflowed();
        return;
    }
    if (m_socket->bytesToWrite() > 0) {
        handOver();
        return;
    }
    // Every byte is out and yet nothing said so: worth knowing when a stream seemed to pause.
    m_logger.info("stream.write.unreported");
    completeWrite(std::nullopt);
}

bool AgentStreamSocket::replayStalled()
{
    if (m_replayedBytes == 0 || m_pendingBytes + m_replayedBytes <= kQueueLimitBytes) {
        m_replayTakenSince.invalidate();
        return false;
    }
    // What went on to the system (it takes bytes only as the peer reads).
    const qint64 taken = m_handedBytes - m_socket->bytesToWrite();
    if (!m_replayTakenSince.isValid() || taken - m_replayTakenMark >= kReplayProgressBytes) {
        m_replayTakenMark = taken;
        m_replayTakenSince.start();
        return false;
    }
    return m_replayTakenSince.hasExpired(kReplayPauseMs);
}

void AgentStreamSocket::startWrite(Pending write)
{
    m_sending = true;
    ++m_writeNumber;
    m_inFlight = std::move(write.completion);
    m_inFlightReportsFailure = write.reportsFailure;
    if (!m_writeCheck)
        m_writeCheck = startTimer(kWriteCheckMs);
}

void AgentStreamSocket::stopWriteCheck()
{
    if (m_writeCheck)
        killTimer(std::exchange(m_writeCheck, 0));
}

void AgentStreamSocket::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_writeCheck)
        checkWrite();
    else
        QObject::timerEvent(event);
}

void AgentStreamSocket::completeLater(const std::optional<QString>& error)
{
    const quint64 write = m_writeNumber;
    QMetaObject::invokeMethod(
        this,
        [this, error, write] {
            if (write == m_writeNumber)
                completeWrite(error);
        },
        Qt::QueuedConnection);
}

void AgentStreamSocket::completeWrite(const std::optional<QString>& error)
{
    if (!m_sending)
        return;
    if (m_flushing) {
        // Never inside the call that queued the write.
        completeLater(error);
        return;
    }
    // Not before the socket has handed all of it to the system, whatever came first.
    if (!error && m_socket->bytesToWrite() > 0 && m_socket->state() == QAbstractSocket::ConnectedState)
        return;
    m_sending = false;
    stopWriteCheck();
    Completion completion = std::move(m_inFlight);
    m_inFlight = nullptr;
    if (completion)
        completion(error);
    else if (error && m_inFlightReportsFailure)
        writeFailed(*error);
    flush();
}

void AgentStreamSocket::handleBytesWritten()
{
    if (m_sending && m_socket->bytesToWrite() == 0)
        completeWrite(std::nullopt);
}

void AgentStreamSocket::startReading()
{
    if (m_reading)
        return;
    m_reading = true;
    // Whatever arrived before, and an end seen before, are handled now, in that order.
    QMetaObject::invokeMethod(
        this,
        [this] {
            handleReadyRead();
            if (m_peerGone)
                reportEnded();
        },
        Qt::QueuedConnection);
}

bool AgentStreamSocket::inputWaiting() const
{
    return m_socket->bytesAvailable() > 0 || TCPSocketControl::pendingInputBytes(m_socket->socketDescriptor()) > 0;
}

void AgentStreamSocket::handleReadyRead()
{
    if (m_connectionEnded) {
        discardInput();
        return;
    }
    while (m_reading && !m_connectionEnded && m_socket->isReadable() && m_socket->bytesAvailable() > 0)
        received(m_socket->read(kReadBytes));
}

void AgentStreamSocket::discardInput()
{
    // A write that failed closes the socket (Qt aborts it), and the end reported after that still
    // comes here: a closed socket holds no input, and reading it anyway only warns.
    if (m_socket->isReadable())
        m_socket->readAll();
}

void AgentStreamSocket::handleError(QAbstractSocket::SocketError error)
{
    // Reported while the socket is still connected, but Qt closes it once this returns: a write
    // queued from here on (a close frame) would go to a socket on its way out.
    m_socketFailed = true;
    notePeerGone();
    // The peer closing its side is an ordinary end, not a failure.
    if (error != QAbstractSocket::RemoteHostClosedError && !m_endError)
        m_endError = m_socket->errorString();
    if (m_sending)
        completeWrite(m_socket->errorString());
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        handleDisconnected();
}

void AgentStreamSocket::release(bool letItEnd)
{
    if (!letItEnd || m_socket->state() == QAbstractSocket::UnconnectedState) {
        abortConnection();
        deleteLater();
        return;
    }
    m_releaseWhenDisconnected = true;
}

void AgentStreamSocket::handleDisconnected()
{
    if (m_flushing) {
        QMetaObject::invokeMethod(this, [this] { handleDisconnected(); }, Qt::QueuedConnection);
        return;
    }
    if (m_releaseWhenDisconnected)
        deleteLater();
    if (m_peerGone && m_endReported)
        return;
    m_peerGone = true;
    notePeerGone();
    if (!m_reading)
        return; // reported once reading starts
    handleReadyRead();
    reportEnded();
}

void AgentStreamSocket::reportEnded()
{
    if (m_endReported)
        return;
    m_endReported = true;
    if (m_sending)
        completeWrite(m_endError ? m_endError : std::optional<QString>(m_socket->errorString()));
    ended(m_endError);
}

void AgentStreamSocket::endConnection()
{
    if (m_connectionEnded)
        return;
    m_connectionEnded = true;
    notePeerGone();
    discardInput();
    m_endStarted.start();
    m_endBegan.start();
    m_endCheck.setInterval(kEndCheckMs);
    connect(&m_endCheck, &QTimer::timeout, this, &AgentStreamSocket::checkEnd);
    m_endCheck.start();
}

void AgentStreamSocket::endConnectionAfter(QByteArray lastBytes)
{
    if (m_connectionEnded)
        return;
    const qint64 size = lastBytes.size();
    m_pendingBytes += size;
    m_pending.push_back({std::move(lastBytes), {}, false, nullptr, size});
    endConnection();
    flush();
}

void AgentStreamSocket::endConnectionInSystem(QByteArray lastBytes)
{
    if (m_connectionEnded)
        return;
    if (m_socketFailed || m_socket->state() != QAbstractSocket::ConnectedState) {
        abortConnection();
        return;
    }
    dropPending();
    const qintptr descriptor = m_socket->socketDescriptor();
    TCPSocketControl::growSendBuffer(descriptor, m_socket->bytesToWrite() + TCPSocketControl::unsentBytes(descriptor)
                                                     + lastBytes.size());
    // What the socket still holds of the write in flight goes to the system first.
    m_flushing = true;
    m_socket->flush();
    m_flushing = false;
    qint64 taken = 0;
    if (m_socket->bytesToWrite() == 0 && m_socket->state() == QAbstractSocket::ConnectedState)
        taken = TCPSocketControl::sendAvailable(descriptor, lastBytes.constData(), lastBytes.size());
    if (taken != lastBytes.size()) {
        endConnectionAfter(taken > 0 ? lastBytes.sliced(taken) : std::move(lastBytes));
        return;
    }
    m_connectionEnded = true;
    notePeerGone();
    TCPSocketControl::shutdownSending(descriptor);
    // Closing a socket with unread input resets the connection, which would drop what the system
    // still holds for the peer: the input is read and dropped first.
    discardInput();
    char scratch[4096];
    while (TCPSocketControl::receive(descriptor, scratch, sizeof scratch).outcome
           == TCPSocketControl::Transfer::Outcome::Done) {
    }
    // The write in flight is with the system now: it is complete, not failed.
    if (m_sending) {
        m_sending = false;
        stopWriteCheck();
        ++m_writeNumber;
        if (Completion completion = std::exchange(m_inFlight, nullptr))
            QMetaObject::invokeMethod(this, [completion] { completion(std::nullopt); }, Qt::QueuedConnection);
    }
    // Without a linger set, the system keeps sending what it holds after the descriptor is closed.
    m_socket->abort();
    if (m_releaseWhenDisconnected)
        deleteLater();
}

void AgentStreamSocket::checkEnd()
{
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        m_endCheck.stop();
        return;
    }
    // Closing a socket with unread input makes the system reset the connection, and a reset
    // can drop the last bytes written (a WebSocket close frame) before the peer reads them. So
    // input is discarded, and the socket is closed only once the peer has taken everything and
    // has had a moment to read it, unless the peer closes first.
    discardInput();
    if (!m_sending && m_pending.empty() && everythingSent()) {
        if (!m_drainedSince.isValid())
            m_drainedSince.start();
        if (m_drainedSince.hasExpired(kEndGraceMs)) {
            m_endCheck.stop();
            m_socket->disconnectFromHost();
        }
        return;
    }
    m_drainedSince.invalidate();
    // A peer that still takes bytes, however slowly, gets what was queued before the end (a
    // WebSocket's close frame, which says why) rather than a reset; one that stopped reading
    // would hold an orderly end back for ever, and even a trickle is given up at last.
    const qint64 unsent = m_pendingBytes + m_replayedBytes + m_socket->bytesToWrite()
        + TCPSocketControl::unsentBytes(m_socket->socketDescriptor());
    if (!m_endUnsent || unsent > *m_endUnsent) {
        m_endUnsent = unsent;
    } else if (*m_endUnsent - unsent >= kEndProgressBytes && !m_endBegan.hasExpired(kEndLimitMs)) {
        m_endStarted.start();
        m_endProgressed = true;
        m_endUnsent = unsent;
    }
    if (m_endStarted.hasExpired(m_endProgressed ? kEndPauseMs : kEndDeadlineMs)) {
        m_endCheck.stop();
        abortConnection();
    }
}

bool AgentStreamSocket::everythingSent() const
{
    return m_socket->bytesToWrite() == 0 && TCPSocketControl::unsentBytes(m_socket->socketDescriptor()) == 0;
}

void AgentStreamSocket::abortConnection()
{
    m_connectionEnded = true;
    notePeerGone();
    dropPending();
    if (m_socket->state() == QAbstractSocket::ConnectedState && !everythingSent())
        TCPSocketControl::resetOnClose(m_socket->socketDescriptor());
    m_socket->abort();
    if (m_releaseWhenDisconnected)
        deleteLater();
}
