/*
 * Wraps Linux socket calls in plain functions that take a descriptor and keep no state between
 * calls. The option and byte-count helpers are best effort: a negative descriptor or a refused
 * call gives zero or no effect, not an error. The accept, receive and send functions turn errno
 * into outcome values, so that callers never read errno themselves. They repeat a call that a
 * signal interrupted, and on a non-blocking descriptor they return as soon as the system has
 * nothing to give or take.
 */
#include "platform/net/TCPSocketControl.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace TCPSocketControl {

qint64 unsentBytes(qintptr descriptor)
{
    if (descriptor < 0)
        return 0;
    int count = 0;
    if (::ioctl(int(descriptor), SIOCOUTQ, &count) != 0)
        return 0;
    return count;
}

qint64 pendingInputBytes(qintptr descriptor)
{
    if (descriptor < 0)
        return 0;
    int count = 0;
    if (::ioctl(int(descriptor), FIONREAD, &count) != 0)
        return 0;
    return count;
}

void resetOnClose(qintptr descriptor)
{
    if (descriptor < 0)
        return;
    // Lingering switched on with a timeout of zero seconds is what turns the close into a reset.
    const linger immediately{1, 0};
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
}

void shutdownSending(qintptr descriptor)
{
    if (descriptor >= 0)
        ::shutdown(int(descriptor), SHUT_WR);
}

void growSendBuffer(qintptr descriptor, qint64 bytes)
{
    if (descriptor < 0)
        return;
    int current = 0;
    socklen_t length = sizeof current;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_SNDBUF, &current, &length) != 0)
        return;
    // The system counts its own bookkeeping against the size it reports (twice the size asked).
    const int wanted = int(std::min<qint64>(bytes, std::numeric_limits<int>::max() / 2));
    // Halving undoes the system's doubling: a reported 131072 stands for 65536 asked, so a wish
    // for 65536 changes nothing while one for 100000 is set. The cap on `wanted` keeps that
    // doubling within an int.
    if (current / 2 < wanted)
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
}

qint64 sendAvailable(qintptr descriptor, const char* data, qint64 size)
{
    if (descriptor < 0)
        return -1;
    for (;;) {
        // MSG_DONTWAIT applies to this call alone, so it does not block even if the descriptor is
        // in blocking mode.
        const ssize_t sent = ::send(int(descriptor), data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool acceptOnceDataArrives(qintptr listeningDescriptor, int seconds)
{
    return ::setsockopt(int(listeningDescriptor), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) == 0;
}

int maximumListenBacklog()
{
    QFile setting(QStringLiteral("/proc/sys/net/core/somaxconn"));
    bool ok = false;
    int value = 0;
    if (setting.open(QIODevice::ReadOnly))
        value = setting.readAll().trimmed().toInt(&ok);
    // An unreadable file or text that is no number leaves `ok` false, and the compiled-in
    // SOMAXCONN is used instead.
    return ok && value > 0 ? value : SOMAXCONN;
}

Accepted acceptConnection(qintptr listeningDescriptor)
{
    // Reads errno itself, so it has to be called before anything else can overwrite the error
    // accept4() left.
    const auto refused = [](Accepted::Outcome outcome) {
        Accepted accepted;
        accepted.outcome = outcome;
        accepted.errorText = QString::fromLocal8Bit(std::strerror(errno));
        return accepted;
    };
    for (;;) {
        // Set up anew on each pass, because accept4() overwrites the length with the size of the
        // address it stored.
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int descriptor = ::accept4(int(listeningDescriptor), reinterpret_cast<sockaddr*>(&address), &length,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            Accepted accepted;
            accepted.outcome = Accepted::Outcome::Connection;
            accepted.descriptor = descriptor;
            if (address.ss_family == AF_INET) {
                const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&address);
                // Bytes 0 to 9 are already zero from the initialiser. The address is in network
                // order and is copied as it is; only the port is converted, so the bytes 01 BB
                // become 443.
                accepted.peer[10] = accepted.peer[11] = 0xff;
                std::memcpy(accepted.peer.data() + 12, &ipv4->sin_addr, 4);
                accepted.peerPort = ntohs(ipv4->sin_port);
            } else if (address.ss_family == AF_INET6) {
                const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(&address);
                std::memcpy(accepted.peer.data(), &ipv6->sin6_addr, 16);
                accepted.peerScope = ipv6->sin6_scope_id;
                accepted.peerPort = ntohs(ipv6->sin6_port);
            }
            return accepted;
        }
        switch (errno) {
        case EINTR:
        // The client gave up while queued, or a network error hit that one connection.
        case ECONNABORTED:
        // These errors belong to the connection just taken off the queue, not to the listener, so
        // the loop goes on to the next one.
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            continue;
        case EAGAIN:
            // A default Accepted already says NoneWaiting, with descriptor -1.
            return {};
        // Handed to the caller and not retried, since nothing in this loop frees a descriptor or
        // memory and it would spin.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return refused(Accepted::Outcome::OutOfResources);
        default:
            return refused(Accepted::Outcome::Failed);
        }
    }
}

// `capacity` must be at least 1: a read of zero bytes returns 0, which is reported here as the
// peer's end.
Transfer receive(qintptr descriptor, char* data, qint64 capacity)
{
    for (;;) {
        const ssize_t read = ::recv(int(descriptor), data, size_t(capacity), 0);
        if (read > 0)
            return {Transfer::Outcome::Done, read, {}};
        if (read == 0)
            return {Transfer::Outcome::Ended, 0, {}};
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN:
            return {Transfer::Outcome::WouldBlock, 0, {}};
        default:
            return {Transfer::Outcome::Failed, 0, QString::fromLocal8Bit(std::strerror(errno))};
        }
    }
}

Transfer send(qintptr descriptor, const char* data, qint64 size)
{
    // iovec has no const form; sendmsg() only reads from the buffer, so the cast does not let it
    // change the data.
    const iovec piece{const_cast<char*>(data), size_t(size)};
    return sendPieces(descriptor, &piece, 1);
}

Transfer sendPieces(qintptr descriptor, const iovec* pieces, int count)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = std::size_t(count);
    for (;;) {
        const ssize_t written = ::sendmsg(int(descriptor), &message, MSG_NOSIGNAL);
        // The count may be less than the pieces hold together, even ending inside one, and the
        // caller has to carry on from there.
        if (written >= 0)
            return {written > 0 ? Transfer::Outcome::Done : Transfer::Outcome::WouldBlock, written, {}};
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN:
            return {Transfer::Outcome::WouldBlock, 0, {}};
        default:
            return {Transfer::Outcome::Failed, 0, QString::fromLocal8Bit(std::strerror(errno))};
        }
    }
}

void closeDescriptor(qintptr descriptor)
{
    // Lets the -1 of an Accepted without a connection be passed in harmlessly.
    if (descriptor >= 0)
        ::close(int(descriptor));
}

} // namespace TCPSocketControl
