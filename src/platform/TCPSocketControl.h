#pragma once

#include <QtGlobal>

// The few TCP socket controls Qt does not offer. Sockets are named by their descriptor (what
// QAbstractSocket::socketDescriptor() gives).
namespace TCPSocketControl {

// Bytes written to the socket that the peer has not acknowledged yet; 0 when the socket is not
// a connected TCP socket.
qint64 unsentBytes(qintptr descriptor);

// Makes the next close of the socket reset the connection at once, discarding whatever the
// system still holds for the peer, instead of lingering until a peer that stopped reading
// takes it.
void resetOnClose(qintptr descriptor);

// The largest queue of connections a listener may ask the system to hold before they are
// accepted (net.core.somaxconn), so that a burst of clients waits there instead of being
// dropped and retrying a second later.
int maximumListenBacklog();

} // namespace TCPSocketControl
