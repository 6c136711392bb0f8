#include "transport/http/AgentHTTPConnection.h"

#include "platform/memory/RecycledBuffers.h"
#include "platform/net/TCPSocketControl.h"
#include "transport/http/AgentHTTPClientPresence.h"
#include "transport/http/AgentHTTPRequestParser.h"
#include "transport/http/AgentHTTPWorker.h"

#include <QStringBuilder>
#include <QTcpSocket>

#include <algorithm>

#include <sys/epoll.h>
#include <sys/uio.h>

namespace {

// Where each piece is read before it joins a connection's buffer; one per I/O thread.
char* readPiece()
{
    thread_local char piece[AgentHTTPConnection::kReadBytes];
    return piece;
}

AgentHTTPResponse tooLargeReply()
{
    return AgentHTTPResponse::text(QStringLiteral("Request too large"), 413);
}

// The budget has no room for a request now: not the request's fault, so it is told to come back.
AgentHTTPResponse busyReply()
{
    AgentHTTPResponse reply = AgentHTTPResponse::text(QStringLiteral("Server busy"), 503);
    reply.headers.insert(QStringLiteral("Retry-After"), QStringLiteral("1"));
    return reply;
}

} // namespace

AgentHTTPConnection::AgentHTTPConnection(quint64 id, qintptr descriptor, QString remoteAddress,
                                         AgentHTTPWorker& worker, EpollEventDispatcher& dispatcher,
                                         const AppLogger& logger)
    : m_id(id),
      m_descriptor(descriptor),
      m_worker(worker),
      m_dispatcher(dispatcher),
      m_logger(logger),
      m_remoteAddress(std::move(remoteAddress))
{
}

AgentHTTPConnection::~AgentHTTPConnection()
{
    closeDescriptor();
}

void AgentHTTPConnection::beginReading()
{
    if (m_logger.debugEnabled())
        m_logger.debug("http.connection.accepted", {{"endpoint", m_remoteAddress}});
    // The listener hands connections over once their request has begun to arrive, so it is
    // read at once rather than after another wake-up; what is still to come, the watch
    // reports. A request that came whole is mostly answered at once: the connection is left
    // off the watch list meanwhile, and watched for its client leaving only if its answer is
    // still awaited at its request deadline (expireRequest).
    readAvailable();
    if (m_phase == Phase::Reading)
        watchFor(true, false);
}

void AgentHTTPConnection::watchFor(bool read, bool write)
{
    if (m_descriptor < 0 || (read == m_watchingReads && write == m_watchingWrites))
        return;
    m_watchingReads = read;
    m_watchingWrites = write;
    m_dispatcher.watch(int(m_descriptor), this, (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u));
}

// A peer's end or an error concerns both directions: whichever side is watched learns of it on
// its next read or write.
void AgentHTTPConnection::descriptorReady(std::uint32_t events)
{
    AgentHTTPWorker& worker = m_worker;
    const bool ended = events & (EPOLLHUP | EPOLLERR);
    if (m_watchingReads && (events & EPOLLIN || ended))
        handleReadable();
    if (m_watchingWrites && (events & EPOLLOUT || ended))
        writePending();
    // May delete this connection, which is not touched after.
    worker.deleteFinished();
}

void AgentHTTPConnection::handleReadable()
{
    switch (m_phase) {
    case Phase::Reading:
        readAvailable();
        break;
    case Phase::Dispatched:
    case Phase::Writing:
        watchForLeaving();
        break;
    case Phase::Draining:
        drainAvailable();
        break;
    case Phase::AwaitingVerdict:
    case Phase::Parsing:
    case Phase::Finished:
        watchFor(false, m_watchingWrites);
        break;
    }
}

void AgentHTTPConnection::readAvailable()
{
    // Whoever calls this watches the connection for reading while it is still reading, so what
    // is left after this turn is reported again.
    qint64 readThisTurn = 0;
    while (m_phase == Phase::Reading && readThisTurn < kReadBytesPerTurn) {
        char* piece = readPiece();
        // Once the head is in, no further than the request's end: what follows is not part of it,
        // and the room taken for the request is exactly its length. Before, no further than the
        // connection's own room: a head past its bound is refused once that much is in, and what
        // of the body comes after its head waits for the verdict.
        const qint64 wanted = std::min<qint64>(
            kReadBytes, (m_bytesNeeded > 0 ? m_bytesNeeded : kHTTPHeadRoomBytes) - m_buffer.size());
        const TCPSocketControl::Transfer read = TCPSocketControl::receive(m_descriptor, piece, wanted);
        switch (read.outcome) {
        case TCPSocketControl::Transfer::Outcome::WouldBlock:
            return;
        case TCPSocketControl::Transfer::Outcome::Ended:
            // Everything that arrived before the peer's end has been read.
            endReceiving(true, QString());
            return;
        case TCPSocketControl::Transfer::Outcome::Failed:
            endReceiving(false, read.errorText);
            return;
        case TCPSocketControl::Transfer::Outcome::Done:
            break;
        }
        readThisTurn += read.bytes;
        // Within the connection's own room, or the request's length its verdict found room for.
        const qsizetype needed = m_buffer.size() + read.bytes;
        if (!growBuffer(needed)) {
            send(busyReply());
            return;
        }
        m_buffer.append(piece, read.bytes);
        if (m_buffer.size() < m_bytesNeeded)
            continue;
        if (m_bytesNeeded == 0) {
            // The head is not complete yet: only the new bytes (and the three before them, for
            // an end that straddles two pieces) can complete it.
            const qsizetype from = std::max<qsizetype>(0, m_headSearched - 3);
            if (m_buffer.indexOf("\r\n\r\n", from) < 0) {
                m_headSearched = m_buffer.size();
                // A head past its bound goes to the parser, which refuses it (414 or 431)
                // before any more of it, or of a body, is read.
                if (m_buffer.size() < kHTTPHeadRoomBytes)
                    continue;
            }
        }

        if (m_buffer.size() >= kParseElsewhereBytes) {
            // A large request takes a while to parse; other connections are not kept waiting.
            m_phase = Phase::Parsing;
            watchFor(false, m_watchingWrites);
            m_worker.parseElsewhere(*this, m_buffer);
            return;
        }
        if (!takeParseResult(parseHTTPRequest(m_buffer, m_remoteAddress)))
            return;
    }
}

// Bytes after the request are dropped unread by anyone; up to kReadBytes of them are taken off
// the connection so that its end can be seen, after which it is no longer watched.
void AgentHTTPConnection::watchForLeaving()
{
    switch (dropAvailable(kReadBytes)) {
    case Dropped::waiting:
        return;
    case Dropped::peerEnded:
        // The end of the client's sending, not its leaving: it may still read, and its reply is
        // written whenever it comes. A client that has gone altogether fails that write.
        m_inputEnded = true;
        watchFor(false, m_watchingWrites);
        return;
    case Dropped::peerFailed:
        if (m_phase == Phase::Dispatched) {
            // The reply, when it comes, has nowhere to go and is dropped.
            finish();
            return;
        }
        // The write fails and says so.
        watchFor(false, m_watchingWrites);
        return;
    case Dropped::pastLimit:
        watchFor(false, m_watchingWrites);
        return;
    }
}

AgentHTTPConnection::Dropped AgentHTTPConnection::dropAvailable(qint64 limit)
{
    for (qint64 droppedThisTurn = 0; m_droppedBytes <= limit; ) {
        // The watch stays on, so the rest is taken on a later turn.
        if (droppedThisTurn >= kReadBytesPerTurn)
            return Dropped::waiting;
        const TCPSocketControl::Transfer read = TCPSocketControl::receive(m_descriptor, readPiece(), kReadBytes);
        switch (read.outcome) {
        case TCPSocketControl::Transfer::Outcome::WouldBlock:
            return Dropped::waiting;
        case TCPSocketControl::Transfer::Outcome::Done:
            m_droppedBytes += read.bytes;
            droppedThisTurn += read.bytes;
            continue;
        case TCPSocketControl::Transfer::Outcome::Ended:
            return Dropped::peerEnded;
        case TCPSocketControl::Transfer::Outcome::Failed:
            return Dropped::peerFailed;
        }
    }
    return Dropped::pastLimit;
}

bool AgentHTTPConnection::takeParseResult(AgentHTTPParseResult result)
{
    switch (result.kind) {
    case AgentHTTPParseResult::Kind::NeedMoreBytes:
        m_bytesNeeded = result.bytesNeeded;
        // The rest of the body is read only once the application has judged the head.
        if (result.request && m_share == AgentHTTPConnectionLedger::Share::unjudged)
            return askForVerdict(result);
        return true;
    case AgentHTTPParseResult::Kind::Refused:
        send(*result.refusal);
        return false;
    case AgentHTTPParseResult::Kind::Complete:
        break;
    }
    const AgentHTTPRequest& request = *result.request;
    // Each piece is put in as it is: a "%" in the path stays text.
    if (m_logger.debugEnabled())
        m_logger.debug("http.request.parsed",
                       {{"method", request.method},
                        {"path", request.path},
                        {"bodyBytes", request.body.size()},
                        {"remote", request.remoteAddress.value_or(QStringLiteral("unknown"))}});
    m_phase = Phase::Dispatched;
    dropBuffer();
    result.request->headHold = std::move(m_headHold);
    m_worker.dispatch(*this, std::move(*result.request));
    return false;
}

bool AgentHTTPConnection::askForVerdict(AgentHTTPParseResult& result)
{
    // A body the buffer could never hold is refused before the client sends it.
    if (result.bytesNeeded > kMaxHTTPRequestBytes) {
        send(tooLargeReply());
        return false;
    }
    m_awaitsContinue = result.awaitsContinue;
    m_phase = Phase::AwaitingVerdict;
    watchFor(false, m_watchingWrites);
    m_worker.askBeforeBody(*this, std::move(*result.request));
    return false;
}

void AgentHTTPConnection::bodyVerdict(AgentHTTPHeadVerdict verdict)
{
    if (m_phase != Phase::AwaitingVerdict)
        return;
    m_phase = Phase::Reading;
    if (verdict.refusal) {
        send(*verdict.refusal);
        return;
    }
    // The whole request's room is taken now, from the share the verdict names, so that a body
    // read at all is read to its end: one past what its share could ever hold is the request's own
    // fault, one that finds no room only has to come back later, its body unsent or unread.
    // A device's bodies take their room from its own share as well, so one device that sends
    // more at once than that is told to come back, and the others' still find room.
    const AgentHTTPConnectionLedger::Share share =
        verdict.vouched ? AgentHTTPConnectionLedger::Share::vouched : AgentHTTPConnectionLedger::Share::unvouched;
    const QString device = verdict.vouched ? verdict.device : QString();
    if (m_bytesNeeded > m_worker.shareBytes(share, !device.isEmpty())) {
        send(tooLargeReply());
        return;
    }
    const qsizetype wanted = std::max(m_bytesNeeded, m_bufferGranted);
    if (!m_worker.exchangeRequestBytes(m_bufferGranted, m_share, wanted, share, device)) {
        send(verdict.busy ? *verdict.busy : busyReply());
        return;
    }
    m_share = share;
    m_device = device;
    m_bufferGranted = wanted;
    m_buffer.reserve(m_bufferGranted);
    m_headHold = std::move(verdict.hold);
    if (!m_awaitsContinue) {
        watchFor(true, m_watchingWrites);
        readAvailable();
        return;
    }
    // The connection is fresh and has written nothing yet: the system takes these few bytes
    // whole, or the connection has failed.
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    constexpr qint64 kContinueBytes = sizeof kContinue - 1;
    const TCPSocketControl::Transfer sent = TCPSocketControl::send(m_descriptor, kContinue, kContinueBytes);
    if (sent.outcome != TCPSocketControl::Transfer::Outcome::Done || sent.bytes != kContinueBytes) {
        endReceiving(false, sent.errorText.isEmpty() ? QStringLiteral("100 Continue not taken") : sent.errorText);
        return;
    }
    watchFor(true, m_watchingWrites);
    readAvailable();
}

void AgentHTTPConnection::parsedElsewhere(AgentHTTPParseResult result)
{
    if (m_phase != Phase::Parsing)
        return;
    m_phase = Phase::Reading;
    const bool readMore = takeParseResult(std::move(result));
    // Otherwise the request is answered or handed on, or waits for its verdict, and whatever
    // watches the connection from now on has been set up.
    if (m_phase != Phase::Reading)
        return;
    watchFor(true, m_watchingWrites);
    if (readMore)
        readAvailable();
}

void AgentHTTPConnection::endReceiving(bool complete, const QString& errorText)
{
    if (m_logger.debugEnabled())
        m_logger.debug("http.receive.end",
                       {{"complete", complete}, {"error", errorText.isEmpty() ? QStringLiteral("nil") : errorText}});
    cancel();
}

void AgentHTTPConnection::send(const AgentHTTPResponse& response)
{
    if (m_phase == Phase::Writing || m_phase == Phase::Finished)
        return;
    m_refusedUnread = m_phase == Phase::Reading || m_phase == Phase::Parsing;
    // A refusal of a request not handed on yet: the method is in the bytes read.
    if (!m_headOnly && isHeadRequest(m_buffer))
        m_headOnly = true;
    m_phase = Phase::Writing;
    dropBuffer();
    m_statusSent = response.statusCode;
    // The head is put together in this thread's buffer, kept from reply to reply, and goes out
    // with the body in one write; only what the system does not take at once is kept.
    thread_local QByteArray head;
    head.resize(0);
    response.appendHead(head);
    if (m_logger.debugEnabled())
        m_logger.debug("http.response.send", {{"status", response.statusCode},
                                              {"headerBytes", head.size()},
                                              {"bodyBytes", response.body.size()},
                                              {"totalBytes", head.size() + response.body.size()}});
    // A HEAD request's reply is the head alone, its length still the body's (or the one the
    // application gave for a body it did not make).
    m_replyBody = m_headOnly ? QByteArray() : response.body;
    m_replyWritten = 0;
    if (!sendReplyPieces(head))
        return;
    // What the system did not take at once waits: the rest of the head as a copy of its own (the
    // thread's buffer goes on to the next reply), the body as the reply's own bytes, shared
    // rather than copied however long it is.
    if (m_replyWritten < head.size())
        m_replyHead = head.sliced(m_replyWritten);
    m_replyWritten -= head.size() - m_replyHead.size();
    replySent(0);
}

bool AgentHTTPConnection::sendReplyPieces(QByteArrayView head)
{
    // A client that takes a long reply as fast as it comes would otherwise have all of it handed
    // over in this one turn, while the thread's other connections wait.
    qsizetype budget = kWrittenBytesPerTurn;
    while (budget > 0) {
        iovec pieces[2];
        int count = 0;
        if (m_replyWritten < head.size()) {
            const qsizetype length = std::min(head.size() - m_replyWritten, budget);
            pieces[count++] = {const_cast<char*>(head.data()) + m_replyWritten, std::size_t(length)};
        }
        const qsizetype bodyFrom = std::max<qsizetype>(0, m_replyWritten - head.size());
        const qsizetype bodyBudget = budget - (count > 0 ? qsizetype(pieces[0].iov_len) : 0);
        if (bodyFrom < m_replyBody.size() && bodyBudget > 0)
            pieces[count++] = {const_cast<char*>(m_replyBody.constData()) + bodyFrom,
                               std::size_t(std::min(m_replyBody.size() - bodyFrom, bodyBudget))};
        if (count == 0)
            return true;
        const TCPSocketControl::Transfer sent = TCPSocketControl::sendPieces(m_descriptor, pieces, count);
        switch (sent.outcome) {
        case TCPSocketControl::Transfer::Outcome::Done:
            m_replyWritten += sent.bytes;
            budget -= sent.bytes;
            continue;
        case TCPSocketControl::Transfer::Outcome::WouldBlock:
            return true;
        case TCPSocketControl::Transfer::Outcome::Ended:
        case TCPSocketControl::Transfer::Outcome::Failed:
            if (m_logger.debugEnabled())
                m_logger.debug("http.response.sent", {{"status", m_statusSent}, {"error", sent.errorText}});
            cancel();
            return false;
        }
    }
    return true;
}

// Hands the system as much of the reply as it takes now, and the rest once it has room; once
// it has everything, the connection closes in order so the peer reads the whole reply. Whether
// input waits unread is asked only then, once per reply, so a client that sent nothing more
// costs nothing else.
void AgentHTTPConnection::writePending()
{
    const qsizetype writtenBefore = m_replyWritten;
    if (!sendReplyPieces(m_replyHead))
        return;
    replySent(writtenBefore);
}

void AgentHTTPConnection::replySent(qsizetype writtenBefore)
{
    if (m_replyWritten < replyBytes()) {
        // The rest goes when the system has room for it, or on a later turn (the socket is
        // watched until then). The client has a deadline's time to take more of the reply; each
        // time it does, the time starts again (the queued check finds the later time and waits
        // once more).
        if (!m_writeDeadline)
            m_writeDeadline = m_worker.startWriteDeadline(m_id);
        else if (m_replyWritten > writtenBefore)
            m_writeDeadline = std::chrono::steady_clock::now() + m_worker.requestDeadline();
        watchFor(m_watchingReads, true);
        return;
    }
    if (m_logger.debugEnabled())
        m_logger.debug("http.response.sent", {{"status", m_statusSent}, {"error", QStringLiteral("nil")}});
    if (m_refusedUnread || (!m_inputEnded && TCPSocketControl::pendingInputBytes(m_descriptor) > 0)) {
        drainBeforeClosing();
        return;
    }
    finish();
}

void AgentHTTPConnection::drainBeforeClosing()
{
    m_phase = Phase::Draining;
    m_droppedBytes = 0;
    TCPSocketControl::shutdownSending(m_descriptor);
    watchFor(true, false);
    m_writeDeadline = m_worker.startWriteDeadline(m_id);
    drainAvailable();
}

void AgentHTTPConnection::drainAvailable()
{
    if (dropAvailable(kDrainedBytes) != Dropped::waiting)
        finish();
}

void AgentHTTPConnection::cancel()
{
    finish();
}

std::shared_ptr<AgentHTTPClientPresence> AgentHTTPConnection::clientPresence()
{
    if (!m_presence) {
        m_presence = std::make_shared<AgentHTTPClientPresence>();
        AgentHTTPWorker* worker = &m_worker;
        m_presence->setWatch(worker, [worker, id = m_id] { worker->watchWhileAwaited(id); });
    }
    return m_presence;
}

void AgentHTTPConnection::watchWhileAwaited()
{
    if (m_phase == Phase::Dispatched && !m_inputEnded)
        watchFor(true, m_watchingWrites);
}

void AgentHTTPConnection::expireRequest()
{
    if (m_phase == Phase::Reading || m_phase == Phase::AwaitingVerdict) {
        endReceiving(false, QStringLiteral("request deadline passed"));
        return;
    }
    if (m_phase == Phase::Dispatched) {
        // A connection that fails while its answer is awaited is let go from now on.
        if (!m_inputEnded)
            watchFor(true, m_watchingWrites);
        return;
    }
    if ((m_phase != Phase::Writing && m_phase != Phase::Draining) || !m_writeDeadline)
        return;
    // The request's own deadline, or a check set before the client took more, comes up early:
    // check again a deadline from now.
    if (std::chrono::steady_clock::now() < *m_writeDeadline) {
        m_worker.startWriteDeadline(m_id);
        return;
    }
    // What the client has not taken by now goes with a reset, so the system keeps nothing
    // queued for it once the descriptor is closed.
    if (m_phase == Phase::Draining) {
        if (TCPSocketControl::unsentBytes(m_descriptor) > 0)
            TCPSocketControl::resetOnClose(m_descriptor);
        finish();
        return;
    }
    if (m_logger.debugEnabled())
        m_logger.debug("http.response.sent", {{"status", m_statusSent},
                                              {"error", QStringLiteral("write deadline passed")},
                                              {"written", m_replyWritten},
                                              {"of", replyBytes()}});
    TCPSocketControl::resetOnClose(m_descriptor);
    cancel();
}

// The buffer grows only here, by steps the budget has granted first, so what the connection
// holds is what the budget counts: its whole allocation, not just the bytes read into it. Steps
// double the allocation so that a large request is not copied piece by piece, as long as the
// room taken ahead is at most half of what the budget has free, and within the connection's own
// room before the verdict; otherwise the buffer grows by exactly what the piece needs.
bool AgentHTTPConnection::growBuffer(qsizetype needed)
{
    if (needed > m_bufferGranted) {
        const qsizetype most =
            m_share == AgentHTTPConnectionLedger::Share::unjudged ? kHTTPHeadRoomBytes : kMaxHTTPRequestBytes;
        const qsizetype doubled = std::min<qsizetype>(most, 2 * m_bufferGranted);
        if (doubled > needed && m_worker.reserveSpareRequestBytes(doubled - m_bufferGranted, m_share))
            m_bufferGranted = doubled;
        else if (m_worker.reserveRequestBytes(needed - m_bufferGranted, m_share))
            m_bufferGranted = needed;
        else
            return false;
    }
    // Also where the buffer is still shared with a parse on another thread: the copy that
    // appending makes then has the granted size too, not one of the array's own choosing.
    m_buffer.reserve(m_bufferGranted);
    return true;
}

void AgentHTTPConnection::dropBuffer()
{
    m_worker.releaseRequestBytes(m_bufferGranted, m_share, m_device);
    m_bufferGranted = 0;
    m_buffer = QByteArray();
}

void AgentHTTPConnection::closeDescriptor()
{
    if (m_descriptor < 0)
        return;
    // Forgotten before the number can be reused; closing takes it off the system's watch list.
    m_dispatcher.forget(int(m_descriptor), false);
    TCPSocketControl::closeDescriptor(m_descriptor);
    m_descriptor = -1;
    m_watchingReads = m_watchingWrites = false;
}

QTcpSocket* AgentHTTPConnection::takeSocket()
{
    // The socket object watches the descriptor in its own way from now on.
    m_dispatcher.forget(int(m_descriptor), true);
    m_watchingReads = m_watchingWrites = false;
    auto* socket = new QTcpSocket();
    if (!socket->setSocketDescriptor(m_descriptor)) {
        delete socket;
        finish();
        return nullptr;
    }
    m_descriptor = -1;
    finish();
    return socket;
}

void AgentHTTPConnection::finish()
{
    if (m_phase == Phase::Finished)
        return;
    // A connection that ends while its reply is awaited ends without it: its client has left
    // (or the server stops, and no reply goes out either).
    if (m_presence)
        m_presence->connectionEnded(m_phase == Phase::Dispatched);
    m_phase = Phase::Finished;
    dropBuffer();
    m_headHold.reset();
    closeDescriptor();
    m_replyHead = QByteArray();
    // A long reply's memory goes on to a later reply rather than back to the system, which here
    // would hold this thread's other connections while it is unmapped.
    RecycledBuffers::forReplies().giveBack(std::exchange(m_replyBody, QByteArray()));
    m_worker.connectionFinished(*this);
}
