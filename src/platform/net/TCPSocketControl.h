#pragma once

#include <QHostAddress>
#include <QString>
#include <QtGlobal>

#include <array>

struct iovec;

// The few TCP socket controls Qt does not offer. Sockets are named by their descriptor (what
// QAbstractSocket::socketDescriptor() gives).
namespace TCPSocketControl {

// Bytes written to the socket that the peer has not acknowledged yet; 0 when the socket is not
// a connected TCP socket.
qint64 unsentBytes(qintptr descriptor);

// Bytes that have arrived on the socket and not been read yet; 0 when none (or the descriptor
// is no socket).
qint64 pendingInputBytes(qintptr descriptor);

// Makes the next close of the socket reset the connection at once, discarding whatever the
// system still holds for the peer, instead of lingering until a peer that stopped reading
// takes it.
void resetOnClose(qintptr descriptor);

// Ends the sending side of the connection (the peer reads an end after what was sent) while
// the receiving side stays open.
void shutdownSending(qintptr descriptor);

// Lets the system hold at least `bytes` unsent for the peer on this socket (as far as its own
// limit for one socket allows); never shrinks what it holds already.
void growSendBuffer(qintptr descriptor, qint64 bytes);

// Hands the system as many of the bytes as it takes at once, without blocking and without a
// signal when the peer has gone: the number taken (0 when the socket's send buffer is full),
// or -1 when the connection has failed (the caller's socket object then learns why on its own).
qint64 sendAvailable(qintptr descriptor, const char* data, qint64 size);

// The largest queue of connections a listener may ask the system to hold before they are
// accepted (net.core.somaxconn), so that a burst of clients waits there instead of being
// dropped and retrying a second later.
int maximumListenBacklog();

// Has the system hand a listening socket's connections over once their first bytes have
// arrived rather than when their handshake ends, so that a connection is accepted and read in
// one go. One that sends nothing is handed over after `seconds` (when the system next resends
// its handshake), so it still meets the server's deadlines. False if the system refused.
bool acceptOnceDataArrives(qintptr listeningDescriptor, int seconds);

// One connection taken from a listening socket's queue, without blocking.
struct Accepted {
    enum class Outcome {
        // `descriptor` is the new connection (non-blocking, close-on-exec), `peer` and
        // `peerPort` its client: an IPv6 address, or an IPv4 one in its IPv4-mapped form
        // (::ffff:a.b.c.d), so that one client machine has one address either way.
        Connection,
        // Nothing is waiting.
        NoneWaiting,
        // The process or system has no descriptor (or kernel memory) for it; it stays queued.
        OutOfResources,
        // The listener itself is broken; `errorText` says how.
        Failed,
    };
    Outcome outcome = Outcome::NoneWaiting;
    qintptr descriptor = -1;
    std::array<quint8, 16> peer{};
    // The interface a link-local IPv6 peer is on; 0 otherwise.
    quint32 peerScope = 0;
    quint16 peerPort = 0;
    QString errorText;
};
Accepted acceptConnection(qintptr listeningDescriptor);

// What one read from or write to a non-blocking connection came to.
struct Transfer {
    enum class Outcome {
        // `bytes` (at least one) were read or written.
        Done,
        // Nothing can be read or written now.
        WouldBlock,
        // Reading: the peer ended its sending side (it may still read).
        Ended,
        // `errorText` says how: a reset by the peer, or a write to a peer that is gone.
        Failed,
    };
    Outcome outcome;
    qint64 bytes = 0;
    QString errorText;
};
Transfer receive(qintptr descriptor, char* data, qint64 capacity);
// Never raises SIGPIPE.
Transfer send(qintptr descriptor, const char* data, qint64 size);
// The same for several pieces written in their order in one call (at most IOV_MAX).
Transfer sendPieces(qintptr descriptor, const iovec* pieces, int count);
// Closes a descriptor acceptConnection() returned, when no socket object has taken it.
void closeDescriptor(qintptr descriptor);

} // namespace TCPSocketControl
