/*
 * Checks that a host and port become one text form and that the parser turns that text back into
 * the same peer. The formatter is driven through both overloads, one taking a QHostAddress and one
 * taking raw IPv6 bytes with a numeric scope, against one table. The parser is then fed the
 * formatter's output, a bracketed mapped address and malformed text.
 */
#include "transport/http/AgentRemoteAddress.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatRemoteAddress, WritesEachFamilyOneWay)
{
    const std::vector<std::tuple<QString, quint16, QString>> table = {
        {"192.168.1.20", 51000, "192.168.1.20:51000"},
        {"::ffff:192.168.1.20", 51000, "192.168.1.20:51000"},
        {"::ffff:127.0.0.1", 80, "127.0.0.1:80"},
        {"::1", 443, "[::1]:443"},
        {"fe80::1%lo", 7, "[fe80::1%lo]:7"},
        {"2001:db8::5", 65535, "[2001:db8::5]:65535"},
    };
    for (const auto& [address, port, text] : table) {
        const QHostAddress host(address);
        EXPECT_EQ(formatRemoteAddress(host, port), text) << address.toStdString();
        // The form the system gives on accept: IPv4 mapped, the interface as a number.
        bool isIPv4 = false;
        const quint32 ipv4 = host.toIPv4Address(&isIPv4);
        const Q_IPV6ADDR ipv6 = isIPv4 ? QHostAddress(QStringLiteral("::ffff:%1").arg(QHostAddress(ipv4).toString())).toIPv6Address()
                                       : host.toIPv6Address();
        std::array<quint8, 16> bytes;
        std::copy(std::begin(ipv6.c), std::end(ipv6.c), bytes.begin());
        // Zero stands for no interface; with 3, "[fe80::1%lo]:7" is expected as "[fe80::1%3]:7".
        const quint32 scope = host.scopeId().isEmpty() ? 0 : 3;
        const QString expected = scope ? QString(text).replace(QStringLiteral("%lo"), QStringLiteral("%3")) : text;
        EXPECT_EQ(formatRemoteAddress(bytes, scope, port), expected) << address.toStdString();
    }
}

TEST(ParseRemoteAddress, ReadsWhatTheFormatterWrites)
{
    for (const QString address : {"10.0.0.7", "::1", "2001:db8::5", "::ffff:10.0.0.7"}) {
        const auto parsed = parseRemoteAddress(formatRemoteAddress(QHostAddress(address), 4242));
        ASSERT_TRUE(parsed) << address.toStdString();
        EXPECT_EQ(parsed->port, 4242);
        EXPECT_EQ(formatRemoteAddress(parsed->host, parsed->port), formatRemoteAddress(QHostAddress(address), 4242));
    }
}

TEST(ParseRemoteAddress, MappedIPv4ComesBackAsIPv4Loopback)
{
    const auto parsed = parseRemoteAddress(QStringLiteral("[::ffff:127.0.0.1]:9"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->host.protocol(), QAbstractSocket::IPv4Protocol);
    EXPECT_TRUE(parsed->host.isLoopback());
}

TEST(ParseRemoteAddress, RefusesAnythingElse)
{
    // Port 65536 is one past what quint16 holds, and an IPv6 host needs brackets while a dotted
    // IPv4 one must not have them.
    for (const QString text : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:x", "127.0.0.1:65536", "localhost:80",
                               "::1:80", "[::1]", "[::1]80", "[127.0.0.1]:80", "[nonsense]:80", "1.2.3.4:-1"})
        EXPECT_FALSE(parseRemoteAddress(text)) << text.toStdString();
}

} // namespace
