#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The private IPv4 addresses through which the phone can reach this machine, best first. The
// discovery answer, the invite's base URL, web server URLs, diagnostics and the connection
// screen all take them from here; a caller needing one address takes the first.
//
// Order: the interface carrying the default route first, then physical interfaces (en*, eth*,
// wl*), then any other, and virtual ones (docker*, br-*, virbr*, veth*, tun*, tap*, wg*) last, so
// that a container bridge is never offered first; within each of those, the classic rank of
// interfaceRank(), then the address text in plain character order. An address carried by two
// interfaces is listed once, at its better place. Nothing is cached; any thread.

// One IPv4 entry of the interface list as the system reports it.
struct LANInterfaceAddress {
    QString interfaceName;
    QString address; // dotted-decimal text
    bool up = false;
    bool running = false;
    bool loopback = false;
};

// Reads the interfaces anew; empty when they cannot be read or nothing qualifies.
QStringList privateLANIPv4Addresses();
// The same ordering over a given interface list and default-route interface.
QStringList privateLANIPv4Addresses(const QList<LANInterfaceAddress>& interfaces,
                                    const std::optional<QString>& defaultRouteInterface);

// The IPv4 entries of getifaddrs, their addresses turned into text by getnameinfo.
QList<LANInterfaceAddress> systemInterfaceAddresses();
// The interface of the IPv4 default route with the lowest metric, from /proc/net/route text.
std::optional<QString> defaultRouteInterface(const QByteArray& procNetRoute);

// Whether dotted-decimal text lies in 10/8, 172.16/12 or 192.168/16.
bool isPrivateIPv4(const QString& address);
// 0 for "en0", 1 for "en1" to "en4", 2 for "bridge0", 3 for any other name.
int interfaceRank(const QString& interfaceName);
