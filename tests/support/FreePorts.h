#pragma once

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUdpSocket>

namespace testsupport {

// A TCP port that was free a moment ago, for a server a test starts. It is drawn from below the
// system's ephemeral range: a port the system picked for a listener closed at once is soon handed
// out again as the local port of some other test's outgoing connection (tests run in parallel),
// and the server's bind then fails. Below that range only another test's explicit pick can take
// it, one chance in thousands.
inline quint16 freePort()
{
    constexpr quint32 first = 20000;
    constexpr quint32 count = 12000;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto port = quint16(first + QRandomGenerator::global()->bounded(count));
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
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
