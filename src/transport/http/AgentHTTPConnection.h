#pragma once

#include "platform/logging/AppLogger.h"
#include "platform/net/EpollEventDispatcher.h"
#include "transport/http/AgentHTTPConnectionLedger.h"
#include "transport/http/AgentHTTPHeadVerdict.h"
#include "transport/http/AgentHTTPRequest.h"
#include "transport/http/AgentHTTPRequestParser.h"
#include "transport/http/AgentHTTPResponse.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class AgentHTTPClientPresence;
class AgentHTTPWorker;
class QTcpSocket;

// One accepted TCP connection served as plain HTTP, straight on its descriptor: it reads the
// request in pieces of at most 65,536 bytes, four per turn, into a buffer capped at 16 MiB,
// parses it, hands it to its worker, and writes the one reply, after which the connection
// closes. Bytes after the
// request are never used, but they never cost the client its reply either: closing a socket
// with unread input resets the connection, and a reset throws away what the client has not
// read yet. So when input is waiting once the reply is written, the connection ends its sending
// side and drops what comes until the client ends too (within a deadline and a byte bound), and
// only then closes. A client ending its sending side after a whole request is still answered.
// A request whose body has not all come with its head waits, its body unread, for the
// application's word on the head (through the worker): a refusal is sent as the reply; otherwise
// the whole request's room is taken from the server's budget at once, from the share the word
// names (AgentHTTPConnectionLedger::Share), and the body is read, a client that asked to be told
// before it sends it ("Expect: 100-continue") being told to go on first. Until then the buffer is
// the connection's own room (kHTTPHeadRoomBytes), no more is read, and it takes nothing from the
// budget bodies share: its whole allocation is counted as unjudged bytes before it grows. All of
// it is given back once the request is parsed or the connection ends. A request longer than its
// share could ever hold is answered 413; one that finds no room now 503 with "Retry-After". A request
// that opens a live stream gets its descriptor wrapped in a socket object for the stream to take
// over.
// Lives on its worker's thread and is touched only there. Its descriptor is watched by that
// thread's dispatcher directly, with no notifier objects; the worker owns it and deletes it once
// it has finished and none of its calls is running.
class AgentHTTPConnection final : public EpollWatcher {
public:
    static constexpr qint64 kReadBytes = 65536;
    // What one connection reads (or drops) per turn, that is per report of its readiness: a
    // client that sends as fast as it is read never keeps its thread from the other
    // connections and from the replies waiting to be written. The system reports a connection
    // with bytes still waiting again on the thread's next pass.
    static constexpr qint64 kReadBytesPerTurn = 4 * kReadBytes;
    static constexpr qint64 kDrainedBytes = 16 * 1024 * 1024;
    // At most this much of a reply is handed to the system in one turn.
    static constexpr qsizetype kWrittenBytesPerTurn = 1024 * 1024;
    // From this many buffered bytes on, the request is parsed off the worker's thread.
    static constexpr qsizetype kParseElsewhereBytes = 256 * 1024;

    // Takes the descriptor over; `remoteAddress` is the peer in its text form.
    AgentHTTPConnection(quint64 id, qintptr descriptor, QString remoteAddress, AgentHTTPWorker& worker,
                        EpollEventDispatcher& dispatcher, const AppLogger& logger);
    ~AgentHTTPConnection();
    AgentHTTPConnection(const AgentHTTPConnection&) = delete;
    AgentHTTPConnection& operator=(const AgentHTTPConnection&) = delete;

    quint64 id() const { return m_id; }
    const QString& remoteAddress() const { return m_remoteAddress; }
    // The client's address as the server counts connections by it.
    const AgentHTTPConnectionLedger::ClientKey& clientKey() const { return m_clientKey; }
    void setClientKey(const AgentHTTPConnectionLedger::ClientKey& key) { m_clientKey = key; }
    // Whether the connection's place in the ledger is still its own to give back when it
    // finishes, rather than handed on with its socket to a stream.
    bool holdsLedgerPlace() const { return m_holdsLedgerPlace; }
    void handLedgerPlaceOver() { m_holdsLedgerPlace = false; }

    void beginReading();
    // Writes the reply as the final message; the connection closes once it is written.
    void send(const AgentHTTPResponse& response);
    // The reply answers a HEAD request: its head goes out (with the body's length, see
    // AgentHTTPResponse::OmittedBody), its body not. A refusal made before the request is
    // handed on finds the method in the bytes read.
    void sendHeadOnly() { m_headOnly = true; }
    // The application's word on a head that waits for it: a refusal to send as the reply, or the
    // share the body's room is taken from before the body is read.
    void bodyVerdict(AgentHTTPHeadVerdict verdict);
    // Closes at once, without a reply.
    void cancel();
    // The presence of the request's client, made on the first call: whoever waits for the reply
    // learns through it that the client left, and may ask for the connection to be watched
    // meanwhile (see watchWhileAwaited()).
    std::shared_ptr<AgentHTTPClientPresence> clientPresence();
    // While the reply is awaited: notices the client failing or resetting from now on, rather
    // than from the request's deadline on, so that the connection is released as soon as it goes.
    void watchWhileAwaited();
    // The result of parsing the buffer on another thread, back on the connection's thread.
    void parsedElsewhere(AgentHTTPParseResult result);
    // A deadline of the connection has passed: closes without a reply when the request is not
    // read yet, and closes as well when the client has taken nothing more of the reply for a
    // whole deadline while the system had no room for it (a client that never reads must not
    // hold the reply's memory and its descriptor, nor the system the reply's bytes: that close
    // resets the connection); while the reply is awaited, starts watching for the connection
    // failing; does nothing otherwise.
    void expireRequest();
    // Gives up the connection to a stream that takes it over, as a parentless socket on this
    // thread; none when the system refuses to wrap it (the connection is closed then). This
    // object finishes either way.
    QTcpSocket* takeSocket();

    void descriptorReady(std::uint32_t events) override;

private:
    enum class Phase { Reading, AwaitingVerdict, Parsing, Dispatched, Writing, Draining, Finished };
    // peerEnded: the client ended its sending side (it may still read); peerFailed: the
    // connection was reset or failed.
    enum class Dropped { waiting, peerEnded, peerFailed, pastLimit };

    void handleReadable();
    void readAvailable();
    // While the reply is awaited or written: notices the connection failing, dropping what the
    // client sends meanwhile; a client that ends its sending side is still answered.
    void watchForLeaving();
    // A head whose body is still to come: refused at once when the body cannot fit, else put to
    // the application; false, as the connection reads no further now.
    bool askForVerdict(AgentHTTPParseResult& result);
    // Reads and drops what the peer sends until it has nothing more for now, has ended (or the
    // connection failed), or more than `limit` bytes have been dropped since the count began;
    // at most kReadBytesPerTurn in one call, after which it is waiting.
    Dropped dropAvailable(qint64 limit);
    // Acts on a parse of the buffer; true when more bytes are to be read.
    bool takeParseResult(AgentHTTPParseResult result);
    void writePending();
    // Sends as much of `head` and then the body, from m_replyWritten on, as the system takes
    // now; false once the connection ended because the client has gone.
    bool sendReplyPieces(QByteArrayView head);
    // After a turn's sending: waits for room, or ends the reply once it is all sent.
    void replySent(qsizetype writtenBefore);
    qsizetype replyBytes() const { return m_replyHead.size() + m_replyBody.size(); }
    // After a reply that refused a request not yet read to its end, or once input is waiting
    // after a reply: ends the sending side, then reads and drops what the client still sends
    // until it ends too, the deadline passes or kDrainedBytes are dropped, and only then
    // closes. Closing with unread bytes would reset the connection, and a reset can take the
    // reply with it before the client has read it.
    void drainBeforeClosing();
    void drainAvailable();
    void endReceiving(bool complete, const QString& errorText);
    // Makes room in the buffer for `needed` bytes in all, within the budget and the buffer's
    // share (before the verdict: within the connection's own room); false, changing nothing,
    // when they have no room for them.
    bool growBuffer(qsizetype needed);
    void dropBuffer();
    void closeDescriptor();
    void finish();
    // Watches the descriptor for reading, writing, both or neither.
    void watchFor(bool read, bool write);

    const quint64 m_id;
    qintptr m_descriptor;
    AgentHTTPWorker& m_worker;
    EpollEventDispatcher& m_dispatcher;
    const AppLogger& m_logger;
    const QString m_remoteAddress;
    AgentHTTPConnectionLedger::ClientKey m_clientKey{};
    bool m_holdsLedgerPlace = true;
    // What the dispatcher watches the descriptor for.
    bool m_watchingReads = false;
    bool m_watchingWrites = false;
    QByteArray m_buffer;
    // The allocation the budget has granted the buffer, and from which share; the buffer never
    // holds more. Unjudged until the application has judged the request's head.
    qsizetype m_bufferGranted = 0;
    AgentHTTPConnectionLedger::Share m_share = AgentHTTPConnectionLedger::Share::unjudged;
    // The paired device whose share the request's room is taken from too; none before the
    // verdict, or when it names none.
    QString m_device;
    // The client waits to be told to send its body.
    bool m_awaitsContinue = false;
    // What the application keeps for the request, carried to it with the whole request.
    std::shared_ptr<AgentHTTPHeadHold> m_headHold;
    // How much of the buffer has been searched for the end of the head without finding it, so
    // that each piece read is searched once.
    qsizetype m_headSearched = 0;
    // The buffer size at which the request whose head was read is complete; parsing again
    // before then would only find the same head.
    qsizetype m_bytesNeeded = 0;
    // Bytes dropped while the reply is awaited; past kReadBytes the peer is no longer watched.
    qint64 m_droppedBytes = 0;
    // The reply still to send: the head's rest, then the body; m_replyWritten counts over both.
    QByteArray m_replyHead;
    QByteArray m_replyBody;
    qsizetype m_replyWritten = 0;
    // By when the client must take more of the reply; set once the system first has no room for
    // it, and moved on as the client takes it.
    std::optional<std::chrono::steady_clock::time_point> m_writeDeadline;
    Phase m_phase = Phase::Reading;
    std::int64_t m_statusSent = 0;
    // The reply refuses a request whose bytes may not all have been read.
    bool m_refusedUnread = false;
    // The reply's body stays off the wire (a HEAD request).
    bool m_headOnly = false;
    // The client has ended its sending side: nothing more can arrive.
    bool m_inputEnded = false;
    std::shared_ptr<AgentHTTPClientPresence> m_presence;
};
