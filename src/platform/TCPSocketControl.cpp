/*
 * Wraps Linux socket calls on bare descriptors and keeps no state between calls.
 * acceptConnection() takes one client per call and sorts errno into outcomes a caller can act on.
 */
#include "platform/TCPSocketControl.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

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

void resetOnClose(qintptr descriptor)
{
    if (descriptor < 0)
        return;
    // Lingering is on with a timeout of 0, which makes close() send a reset instead of the orderly
    // shutdown.
    const linger immediately{1, 0};
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
}

int maximumListenBacklog()
{
    QFile setting(QStringLiteral("/proc/sys/net/core/somaxconn"));
    bool ok = false;
    int value = 0;
    if (setting.open(QIODevice::ReadOnly))
        value = setting.readAll().trimmed().toInt(&ok);
    // An unreadable file, text that is no number, or a value of 0 falls back to the compile-time
    // constant.
    return ok && value > 0 ? value : SOMAXCONN;
}

Accepted acceptConnection(qintptr listeningDescriptor)
{
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        // Setting both flags within the accept leaves no moment in which a child process could
        // inherit the descriptor.
        const int descriptor = ::accept4(int(listeningDescriptor), reinterpret_cast<sockaddr*>(&address), &length,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            Accepted accepted{Accepted::Outcome::Connection, descriptor, {}, {}};
            accepted.peer.setAddress(reinterpret_cast<const sockaddr*>(&address));
            return accepted;
        }
        switch (errno) {
        // A signal interrupted the call, so it is simply repeated.
        case EINTR:
        // The client gave up while queued, or a network error hit that one connection.
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            continue;
        // A non-blocking listener reports an empty queue this way.
        case EAGAIN:
            return {Accepted::Outcome::NoneWaiting, -1, {}, {}};
        // Descriptors or memory ran out, a shortage that can pass, so it is kept apart from
        // Failed.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return {Accepted::Outcome::OutOfResources, -1, {}, QString::fromLocal8Bit(std::strerror(errno))};
        default:
            return {Accepted::Outcome::Failed, -1, {}, QString::fromLocal8Bit(std::strerror(errno))};
        }
    }
}

void closeDescriptor(qintptr descriptor)
{
    // Ignores the -1 that acceptConnection() returns when it has no connection.
    if (descriptor >= 0)
        ::close(int(descriptor));
}

} // namespace TCPSocketControl
