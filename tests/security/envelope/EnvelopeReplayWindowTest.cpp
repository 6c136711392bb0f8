/*
 * Checks a window of accepted sequence numbers that refuses repeats and, once full, anything below
 * its smallest member. The first test replays a history into a new window and then offers one
 * candidate. The others check the order in which numbers are kept and dropped, and the JSON text
 * from which a window is restored. Damaged text is expected to give an empty window rather than an
 * error.
 */
#include "security/envelope/AgentEnvelopeReplayWindow.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace {

// Both ends are included, so range(1, 256) holds 256 numbers. The subtraction is unsigned: a last
// well below first would wrap to a huge size.
std::vector<quint64> range(quint64 first, quint64 last)
{
    std::vector<quint64> numbers(size_t(last - first + 1));
    std::iota(numbers.begin(), numbers.end(), first);
    return numbers;
}

// A window made by accepting `history` in order, then asked about `candidate`.
TEST(EnvelopeReplayWindowTest, AcceptsEachNumberOnceAndNothingBelowAFullWindow)
{
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    constexpr quint64 farAhead = 1'000'000'000'000'000ull;
    // The far number pushes out only the 1, leaving 2 to 256 and itself. The floor is therefore 2,
    // not something reckoned back from the greatest number, and 257 can still be accepted.
    std::vector<quint64> fullThenFar = range(1, 256);
    fullThenFar.push_back(farAhead);
    struct Case {
        const char* name;
        std::vector<quint64> history;
        quint64 candidate;
        bool accepted;
    };
    // The paired cases sit on either side of the capacity: 100 to 354 is 255 numbers, so even 1 is
    // taken, while 100 to 355 is 256 and 99 falls below the floor.
    const Case cases[] = {
        {"first number", {}, 5, true},
        {"duplicate", {5}, 5, false},
        {"out of order within the window", {10, 5, 12}, 7, true},
        {"earlier number still in the window", {10, 5, 12}, 5, false},
        {"zero", {}, 0, true},
        {"zero again", {0}, 0, false},
        {"largest again", {largest}, largest, false},
        {"below the smallest while not full", range(100, 354), 1, true},
        {"below the smallest of a full window", range(100, 355), 99, false},
        {"slid out of a full window", range(1, 257), 1, false},
        {"still in a full window", range(1, 256), 200, false},
        {"next after a full window", range(1, 256), 257, true},
        {"far ahead of a full window", range(1, 256), farAhead, true},
        {"counting on after a far jump", fullThenFar, 257, true},
        {"the far number again", fullThenFar, farAhead, false},
        {"below the window after a far jump", fullThenFar, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentEnvelopeReplayWindow window;
        // The history itself must be accepted in full, or the candidate would be tried against a
        // different window from the one named.
        for (quint64 n : c.history)
            ASSERT_TRUE(window.accept(n)) << n;
        // Kept for comparison because a refusal must leave the list as it was.
        const std::vector<quint64> before = window.sequences();
        EXPECT_EQ(window.accept(c.candidate), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(window.sequences(), before);
        }
        EXPECT_LE(window.sequences().size(), AgentEnvelopeReplayWindow::capacity);
    }
}

TEST(EnvelopeReplayWindowTest, KeepsAcceptanceOrderAndDropsTheOldestFirst)
{
    AgentEnvelopeReplayWindow window;
    // Deliberately unsorted, to tell acceptance order from numeric order.
    for (quint64 n : {3, 1, 2})
        window.accept(n);
    EXPECT_EQ(window.toJSON(), QStringLiteral("[3,1,2]"));

    // A stored list longer than the window is cut to the newest numbers at the next acceptance.
    AgentEnvelopeReplayWindow overlong(range(1, 300));
    EXPECT_TRUE(overlong.accept(301));
    // The 300 stored numbers and the new one make 301; dropping the oldest 45 leaves 46 to 301,
    // which is 256.
    EXPECT_EQ(overlong.sequences(), range(46, 301));
}

TEST(EnvelopeReplayWindowTest, ReadsOnlyAnArrayOfUnsigned64BitIntegers)
{
    struct Case {
        const char* text;
        std::vector<quint64> expected;
    };
    // 9223372036854775809 is 2^63 + 1, which a double would round to 2^63, so the digits have to
    // be read as integers. 18446744073709551616 is 2^64, one more than fits.
    const Case cases[] = {
        {"[]", {}},
        {"[3,1,2]", {3, 1, 2}},
        {" [ 0 ,\n18446744073709551615 ]\t", {0, std::numeric_limits<quint64>::max()}},
        {"[9223372036854775809]", {9223372036854775809ull}},
        // Damaged: all read as empty.
        {"", {}},
        {"[", {}},
        {"[1,]", {}},
        {"[,1]", {}},
        {"[-1]", {}},
        {"[+1]", {}},
        {"[1.0]", {}},
        {"[1e2]", {}},
        {"[01]", {}},
        {"[18446744073709551616]", {}},
        {"[\"1\"]", {}},
        {"[null]", {}},
        {"{}", {}},
        {"null", {}},
        {"[1] [2]", {}},
        {"[1]x", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AgentEnvelopeReplayWindow::fromJSON(QString::fromUtf8(c.text)).sequences(), c.expected)
            << '"' << c.text << '"';

    // Two values lie beyond the signed 64-bit range, and the descending order shows that the round
    // trip does not sort.
    const std::vector<quint64> exact = {std::numeric_limits<quint64>::max(), 9223372036854775808ull, 0};
    EXPECT_EQ(AgentEnvelopeReplayWindow::fromJSON(AgentEnvelopeReplayWindow(exact).toJSON()).sequences(), exact);
}

} // namespace
