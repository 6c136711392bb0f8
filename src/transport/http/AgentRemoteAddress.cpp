/*
 * Writes a peer endpoint as text and reads it back. Whichever formatting overload is called, IPv4
 * text comes from the one on raw bytes and bracketed IPv6 text from the one on QHostAddress, each
 * passing on what the other writes. They cannot call each other without end, because bytes with
 * the mapped prefix are written on the spot. Parsing splits host from port, then checks both.
 */
#include "transport/http/AgentRemoteAddress.h"

#include <algorithm>
#include <charconv>

namespace {

QHostAddress unmapped(const QHostAddress& address)
{
    bool isMapped = false;
    const quint32 ipv4 = address.toIPv4Address(&isMapped);
    if (address.protocol() == QAbstractSocket::IPv6Protocol && isMapped)
        return QHostAddress(ipv4);
    return address;
}

} // namespace

QString formatRemoteAddress(const std::array<quint8, 16>& address, quint32 scope, quint16 port)
{
    constexpr std::array<quint8, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), address.begin())) {
        // Every connection's peer is written once on accept: straight into one buffer.
        char text[sizeof "255.255.255.255:65535"];
        char* end = text;
        for (std::size_t i = 12; i < 16; ++i) {
            // Short of the end by the separator that follows.
            end = std::to_chars(end, text + sizeof text - 1, unsigned(address[i])).ptr;
            *end++ = i < 15 ? '.' : ':';
        }
        // The longest text is 21 characters and the array has 22, as sizeof counts the terminator.
        // to_chars() writes none, so the length is passed on below.
        end = std::to_chars(end, text + sizeof text, unsigned(port)).ptr;
        return QString::fromLatin1(text, end - text);
    }
    Q_IPV6ADDR ipv6;
    std::copy(address.begin(), address.end(), ipv6.c);
    QHostAddress host(ipv6);
    // Qt writes the scope after a percent sign: scope 2 gives "[fe80::1%2]:80".
    if (scope != 0)
        host.setScopeId(QString::number(scope));
    return formatRemoteAddress(host, port);
}

QString formatRemoteAddress(const QHostAddress& address, quint16 port)
{
    // True for an IPv4-mapped IPv6 address too, which is shown as the IPv4 address it is.
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4) {
        std::array<quint8, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        for (std::size_t i = 0; i < 4; ++i)
            mapped[12 + i] = quint8(ipv4 >> (24 - 8 * i));
        return formatRemoteAddress(mapped, 0, port);
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return u'[' + address.toString() + QStringLiteral("]:") + QString::number(port);
    return address.toString() + u':' + QString::number(port);
}

std::optional<AgentRemoteEndpoint> parseRemoteAddress(const QString& text)
{
    QString hostText;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QStringLiteral("]:"));
        if (close < 0)
            return std::nullopt;
        hostText = text.mid(1, close - 1);
        portText = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return std::nullopt;
        hostText = text.left(colon);
        portText = text.mid(colon + 1);
    }
    if (portText.isEmpty() || portText.size() > 5)
        return std::nullopt;
    // toUInt() alone would accept a plus sign or surrounding spaces. Five digits cannot overflow
    // it; 99999 is left to the range check.
    for (QChar c : portText) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const uint port = portText.toUInt();
    if (port > 65535)
        return std::nullopt;

    QHostAddress host;
    if (!host.setAddress(hostText))
        return std::nullopt;
    // The bracketless form is IPv4 only, so "::1:80" cannot be read two ways.
    const bool bracketed = text.startsWith(QLatin1Char('['));
    if (bracketed != (host.protocol() == QAbstractSocket::IPv6Protocol))
        return std::nullopt;
    return AgentRemoteEndpoint{unmapped(host), static_cast<quint16>(port)};
}
