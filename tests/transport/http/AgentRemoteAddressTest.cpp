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
    for (const auto& [address, port, text] : table)
        EXPECT_EQ(formatRemoteAddress(QHostAddress(address), port), text) << address.toStdString();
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
    for (const QString text : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:x", "127.0.0.1:65536", "localhost:80",
                               "::1:80", "[::1]", "[::1]80", "[127.0.0.1]:80", "[nonsense]:80", "1.2.3.4:-1"})
        EXPECT_FALSE(parseRemoteAddress(text)) << text.toStdString();
}

} // namespace
