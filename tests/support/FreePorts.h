#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

namespace testsupport {

// A loopback TCP port that was free a moment ago: the system's choice for a listener that is
// closed again at once. Another process may take it in between; the system hands ports out in
// turn, so that is rare.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The same for a UDP port.
inline quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

} // namespace testsupport
