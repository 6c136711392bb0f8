#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A plain blocking TCP connection of the test's own to 127.0.0.1:port, for tests that must
// reset, half-close or stall a connection as no HTTP client would; -1 when it cannot connect.
// With `receiveBufferBytes`, the system holds that much for it (set before the connection is
// made, so the window it offers the server is that buffer's from the start, whatever the
// machine's own sizes).
inline int connectToLoopback(quint16 port, int receiveBufferBytes = 0)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBufferBytes > 0)
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}
