#pragma once

#include <QHostAddress>
#include <QString>

#include <array>
#include <optional>

// The one text form of a peer endpoint, used in requests and log lines: "a.b.c.d:port" for
// IPv4, "[v6]:port" for IPv6, and an IPv4 peer reaching a dual-stack listener (::ffff:a.b.c.d)
// shown as the IPv4 address it is.
QString formatRemoteAddress(const QHostAddress& address, quint16 port);
// The same for an address as the system gives it, in 16 bytes (IPv4 in its IPv4-mapped form),
// with the interface of a link-local one (0 for none), written as its number.
QString formatRemoteAddress(const std::array<quint8, 16>& address, quint32 scope, quint16 port);

struct AgentRemoteEndpoint {
    QHostAddress host;
    quint16 port = 0;
};

// Reads the text form back; IPv4-mapped IPv6 comes back as IPv4. Nothing for anything else.
std::optional<AgentRemoteEndpoint> parseRemoteAddress(const QString& text);
