#include "platform/TCPSocketControl.h"

#include <QFile>

#include <linux/sockios.h>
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
    return ok && value > 0 ? value : SOMAXCONN;
}

} // namespace TCPSocketControl
