/*
 * Checks which IPv4 addresses of a machine are offered for the local network, and in what order.
 * Private ranges, interface names and the default route are tested one by one, then the ordering
 * that combines them. Those tests use invented interfaces and a route table given as text, so the
 * host's network does not matter. Only the last test asks the system, and it checks properties of
 * the list instead of exact addresses.
 */
#include "core/settings/LANAddresses.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// Describes an interface that counts: up, running and not a loopback. Tests change a single flag
// to see that it alone rules the interface out.
LANInterfaceAddress up(const char* name, const char* address)
{
    return LANInterfaceAddress{QString::fromLatin1(name), QString::fromLatin1(address), true, true, false};
}

TEST(LANAddresses, PrivateRanges)
{
    struct Case {
        const char* address;
        bool isPrivate;
    };
    const Case cases[] = {
        {"10.0.0.1", true},        {"172.16.0.1", true},      {"172.31.255.255", true}, {"192.168.1.20", true},
        {"172.15.0.1", false},     {"172.32.0.1", false},     {"192.169.0.1", false},   {"10.300.0.1", false},
        {"169.254.1.1", false},    {"100.64.0.1", false},     {"8.8.8.8", false},       {"127.0.0.1", false},
        {"10.0.0", false},         {"10.0.0.1.5", false},     {"", false},              {"10.-1.0.1", false},
        {"10..0.0.1", true}, // empty pieces are dropped before counting
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPrivateIPv4(QString::fromLatin1(c.address)), c.isPrivate) << c.address;
}

TEST(LANAddresses, ClassicInterfaceRanks)
{
    // A lower rank is listed earlier. Names must match exactly: another case or a trailing blank
    // drops "en0" to the last rank.
    EXPECT_EQ(interfaceRank(QStringLiteral("en0")), 0);
    EXPECT_EQ(interfaceRank(QStringLiteral("en4")), 1);
    EXPECT_EQ(interfaceRank(QStringLiteral("bridge0")), 2);
    for (const char* other : {"en5", "bridge100", "utun0", "EN0", "en0 "})
        EXPECT_EQ(interfaceRank(QString::fromLatin1(other)), 3) << other;
}

TEST(LANAddresses, Ordering)
{
    struct Case {
        const char* name;
        QList<LANInterfaceAddress> interfaces;
        std::optional<QString> defaultRoute;
        QStringList expected;
    };
    LANInterfaceAddress down = up("en0", "192.168.1.5");
    down.up = false;
    LANInterfaceAddress notRunning = up("en1", "192.168.1.6");
    notRunning.running = false;
    // Given a private address on purpose, so that only the loopback flag can keep it out.
    LANInterfaceAddress loopback = up("lo", "10.0.0.1");
    loopback.loopback = true;

    const Case cases[] = {
        {"docker bridge never first on Linux",
         {up("docker0", "172.17.0.1"), up("wlp2s0", "192.168.1.20"), up("br-3f2a", "172.18.0.1"),
          up("virbr0", "192.168.122.1"), up("enp3s0", "10.0.0.4")},
         std::nullopt,
         {"10.0.0.4", "192.168.1.20", "172.17.0.1", "172.18.0.1", "192.168.122.1"}},
        {"default-route interface comes first",
         {up("docker0", "172.17.0.1"), up("wlp2s0", "192.168.1.20"), up("enp3s0", "10.0.0.4")},
         QStringLiteral("wlp2s0"),
         {"192.168.1.20", "10.0.0.4", "172.17.0.1"}},
        {"en0 before a wired en7", {up("en7", "10.0.0.4"), up("en0", "192.168.1.20")}, std::nullopt,
         {"192.168.1.20", "10.0.0.4"}},
        {"same rank in character order of the text", {up("en3", "10.0.0.9"), up("en1", "10.0.0.10"),
                                                      up("en2", "192.168.1.2"), up("en4", "10.0.0.5")},
         std::nullopt, {"10.0.0.10", "10.0.0.5", "10.0.0.9", "192.168.1.2"}},
        {"one address on two interfaces listed once", {up("bridge0", "192.168.2.1"), up("en0", "192.168.2.1")},
         std::nullopt, {"192.168.2.1"}},
        {"down, not running and loopback contribute nothing", {down, notRunning, loopback}, std::nullopt, {}},
        {"public and link-local left out", {up("eth0", "8.8.8.8"), up("eth0", "169.254.3.3")}, std::nullopt, {}},
        {"two private addresses of one interface", {up("eth0", "192.168.1.9"), up("eth0", "10.1.1.1")},
         std::nullopt, {"10.1.1.1", "192.168.1.9"}},
        {"empty list", {}, QStringLiteral("eth0"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(privateLANIPv4Addresses(c.interfaces, c.defaultRoute), c.expected) << c.name;
}

TEST(LANAddresses, DefaultRouteFromTheRouteTable)
{
    // Three rows have the all-zero destination of a default route. tun0 has the lowest metric but
    // its flags are 0000, so it is not up and is passed over; of the other two, enp3s0 wins with
    // metric 100 against 600.
    const QByteArray table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "enp3s0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "tun0\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0\n";
    EXPECT_EQ(defaultRouteInterface(table), QStringLiteral("enp3s0"));
    // Cutting the table before wlp2s0 leaves the header and docker0, whose destination is a
    // subnet, so there is no default route.
    EXPECT_EQ(defaultRouteInterface(table.left(table.indexOf("wlp2s0"))), std::nullopt);
    EXPECT_EQ(defaultRouteInterface(QByteArray()), std::nullopt);
}

TEST(LANAddresses, SystemListHoldsOnlyDistinctPrivateAddresses)
{
    const QStringList addresses = privateLANIPv4Addresses();
    // A set drops duplicates, so equal sizes mean that no address is listed twice. A host with no
    // private address passes with an empty list.
    EXPECT_EQ(QSet<QString>(addresses.begin(), addresses.end()).size(), addresses.size());
    for (const QString& address : addresses)
        EXPECT_TRUE(isPrivateIPv4(address)) << qPrintable(address);
    // The loopback interface is always there and never listed.
    bool sawLoopback = false;
    for (const LANInterfaceAddress& entry : systemInterfaceAddresses())
        sawLoopback = sawLoopback || entry.loopback;
    EXPECT_TRUE(sawLoopback);
}

} // namespace
