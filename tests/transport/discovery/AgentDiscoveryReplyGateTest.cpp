#include "transport/discovery/AgentDiscoveryReplyGate.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Clock = AgentDiscoveryReplyGate::Clock;
using namespace std::chrono_literals;

struct SourceCase {
    const char* name;
    const char* address;
    bool answered;
};

// Where a reply may go: only where a phone on the same network can be.
TEST(AgentDiscoveryReplyGate, AnswersOnlyLocalSources)
{
    const SourceCase cases[] = {
        {"loopback", "127.0.0.1", true},
        {"loopback_elsewhere_in_8", "127.4.5.6", true},
        {"ten_8", "10.20.30.40", true},
        {"one_seven_two_16_12_low", "172.16.0.1", true},
        {"one_seven_two_16_12_high", "172.31.255.254", true},
        {"one_seven_two_just_outside", "172.32.0.1", false},
        {"one_nine_two_168_16", "192.168.1.20", true},
        {"link_local", "169.254.10.20", true},
        {"public", "8.8.8.8", false},
        {"public_next_to_ten", "11.0.0.1", false},
        {"ipv4_mapped_private", "::ffff:192.168.1.20", true},
        {"ipv4_mapped_public", "::ffff:8.8.4.4", false},
        {"ipv6_loopback", "::1", true},
        {"ipv6_link_local", "fe80::1", true},
        {"ipv6_global", "2001:db8::1", false},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        AgentDiscoveryReplyGate gate;
        EXPECT_EQ(AgentDiscoveryReplyGate::isLocalSource(QHostAddress(QString::fromLatin1(c.address))), c.answered);
        EXPECT_EQ(gate.admits(QHostAddress(QString::fromLatin1(c.address))), c.answered);
    }
}

struct ManualClock {
    std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::time_point{} + 1h);
    std::function<Clock::time_point()> function() const
    {
        return [now = now] { return *now; };
    }
};

int admitted(AgentDiscoveryReplyGate& gate, const char* address, int attempts)
{
    int count = 0;
    for (int i = 0; i < attempts; ++i)
        count += gate.admits(QHostAddress(QString::fromLatin1(address))) ? 1 : 0;
    return count;
}

TEST(AgentDiscoveryReplyGate, OneSourceGetsAFewRepliesAWindow)
{
    ManualClock clock;
    AgentDiscoveryReplyGate gate({3, 50, 1000ms}, clock.function());
    EXPECT_EQ(admitted(gate, "192.168.1.30", 500), 3);
    *clock.now += 999ms;
    EXPECT_EQ(admitted(gate, "192.168.1.30", 10), 0);
    *clock.now += 1ms;
    EXPECT_EQ(admitted(gate, "192.168.1.30", 10), 3);
}

// A flood from one source uses up its own share only: probes from other sources are still
// answered in the same window.
TEST(AgentDiscoveryReplyGate, AFloodFromOneSourceLeavesOthersAnswered)
{
    ManualClock clock;
    AgentDiscoveryReplyGate gate({5, 20, 1000ms}, clock.function());
    EXPECT_EQ(admitted(gate, "10.0.0.66", 10000), 5);
    EXPECT_EQ(admitted(gate, "192.168.1.20", 1), 1);
    EXPECT_EQ(admitted(gate, "172.16.5.5", 1), 1);
}

// Many sources together are held to the overall rate; the next window opens it again.
TEST(AgentDiscoveryReplyGate, ManySourcesShareTheOverallRate)
{
    ManualClock clock;
    AgentDiscoveryReplyGate gate({5, 20, 1000ms}, clock.function());
    int answered = 0;
    for (int i = 0; i < 200; ++i)
        answered += admitted(gate, QStringLiteral("10.1.%1.%2").arg(i / 200).arg(i % 200 + 1).toLatin1().constData(), 2);
    EXPECT_EQ(answered, 20);
    // Loopback shares the rates: nothing is left for it in this window.
    EXPECT_EQ(admitted(gate, "127.0.0.1", 50), 0);
    *clock.now += 1000ms;
    EXPECT_EQ(admitted(gate, "10.9.9.9", 1), 1);
}

// Loopback sources are held to their own share and count against the overall one, so a flood
// from this machine cannot keep the responder busy or take the replies meant for phones.
TEST(AgentDiscoveryReplyGate, LoopbackSourcesShareBothRates)
{
    ManualClock clock;
    AgentDiscoveryReplyGate gate({3, 5, 1000ms}, clock.function());
    EXPECT_EQ(admitted(gate, "127.0.0.1", 1000), 3);
    EXPECT_EQ(admitted(gate, "::1", 1000), 2);
    EXPECT_EQ(admitted(gate, "192.168.1.20", 1), 0);
    *clock.now += 1000ms;
    EXPECT_EQ(admitted(gate, "192.168.1.20", 1), 1);
    EXPECT_EQ(admitted(gate, "127.0.0.1", 1000), 3);
}

} // namespace
