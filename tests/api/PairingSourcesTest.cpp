// Which source a pairing request counts against, and how often a refused source is logged.
#include "api/pairing/PairingSources.h"

#include <gtest/gtest.h>

namespace {

// An address is its own source without its port; an IPv6 host is its /64, since it can pick
// any address in it.
TEST(PairingSources, AnAddressCountsWithoutItsPortAndIPv6ByItsSlash64)
{
    struct Case {
        const char* name;
        const char* remote;
        const char* source;
    };
    const Case cases[] = {
        {"IPv4", "192.168.1.7:51000", "192.168.1.7"},
        {"IPv4 reaching a dual-stack listener", "[::ffff:192.168.1.7]:51000", "192.168.1.7"},
        {"loopback", "127.0.0.1:40000", "127.0.0.1"},
        {"IPv6 loopback", "[::1]:40000", "::1"},
        {"IPv6", "[2001:db8:1:2:aaaa:bbbb:cccc:dddd]:443", "2001:db8:1:2::/64"},
        {"another address of that /64", "[2001:db8:1:2::5]:443", "2001:db8:1:2::/64"},
        {"link-local with its interface", "[fe80::1234%2]:443", "fe80::/64"},
        {"not an address", "somewhere", "somewhere"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pairingSourceKey(QString::fromLatin1(c.remote)), QString::fromLatin1(c.source)) << c.name;
}

TEST(PairingSources, ARefusedSourceIsLoggedOncePerMinuteAndTheSourcesRememberedAreBounded)
{
    PairingRefusalLog log;
    const QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    EXPECT_TRUE(log.shouldLog(QStringLiteral("a"), start));
    EXPECT_FALSE(log.shouldLog(QStringLiteral("a"), start.addSecs(59)));
    EXPECT_TRUE(log.shouldLog(QStringLiteral("b"), start.addSecs(59)));
    EXPECT_TRUE(log.shouldLog(QStringLiteral("a"), start.addSecs(60)));
    // Within one minute only so many sources are logged; a minute later there is room again.
    int logged = 0;
    for (int index = 0; index < 3 * PairingRefusalLog::maxSources; ++index)
        logged += log.shouldLog(QStringLiteral("s%1").arg(index), start.addSecs(61)) ? 1 : 0;
    EXPECT_EQ(logged, PairingRefusalLog::maxSources - 2);
    EXPECT_TRUE(log.shouldLog(QStringLiteral("late"), start.addSecs(200)));
}

} // namespace
