/*
 * Pins the byte-exact output of the AgentSSEFraming functions, with no socket involved. Event
 * blocks are checked through a table of cases; the response head, chunk lengths and heartbeat are
 * checked directly. A block becomes a chunk when chunk() puts its hexadecimal length in front and
 * a CRLF after it.
 */
#include "transport/realtime/AgentSSEFraming.h"

#include <gtest/gtest.h>

namespace {

TEST(AgentSSEFraming, HeadIsTheFixed167Bytes)
{
    const QByteArray head = AgentSSEFraming::responseHead();
    EXPECT_EQ(head.size(), 167);
    EXPECT_EQ(head,
              QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-cache\r\n"
                         "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\nX-Accel-Buffering: no\r\n\r\n"));
}

struct BlockCase {
    const char* name;
    QString event;
    QByteArray data;
    std::optional<QString> id;
    QByteArray block;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class AgentSSEEventBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(AgentSSEEventBlock, FramesTheEvent)
{
    const BlockCase& c = GetParam();
    EXPECT_EQ(AgentSSEFraming::eventBlock(c.event, c.data, c.id), c.block);
}

// A line feed splits the data into a further data line, while a carriage return stays inside its
// line. The literals with byte escapes are closed before the letter b because a hexadecimal escape
// would swallow it as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentSSEEventBlock,
    testing::Values(
        BlockCase{"NoIdStartsWithEvent", "ready", "{}", std::nullopt, "event: ready\ndata: {}\n\n"},
        BlockCase{"IdFirst", "ready", "[1,2]", QStringLiteral("42"), "id: 42\nevent: ready\ndata: [1,2]\n\n"},
        BlockCase{"OneDataLinePerLine", "e", "a\nb", std::nullopt, "event: e\ndata: a\ndata: b\n\n"},
        BlockCase{"TrailingLineFeedGivesEmptyLastLine", "e", "a\n", std::nullopt, "event: e\ndata: a\ndata: \n\n"},
        BlockCase{"EmptyDataIsOneEmptyLine", "e", "", std::nullopt, "event: e\ndata: \n\n"},
        BlockCase{"CarriageReturnLineFeedStaysInItsLine", "e", "a\r\nb", std::nullopt, "event: e\ndata: a\r\nb\n\n"},
        BlockCase{"LoneCarriageReturnIsNoBreak", "e", "a\rb", std::nullopt, "event: e\ndata: a\rb\n\n"},
        BlockCase{"InvalidUTF8BecomesReplacementCharacter", "e", QByteArray("a\xff" "b"), std::nullopt,
                  "event: e\ndata: a\xef\xbf\xbd" "b\n\n"},
        BlockCase{"NonASCIIKept", "e", "\xe4\xbd\xa0", QStringLiteral("evt_1"), "id: evt_1\nevent: e\ndata: \xe4\xbd\xa0\n\n"}),
    [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

TEST(AgentSSEFraming, ChunkLengthIsLowerCaseHexadecimal)
{
    // 26 bytes give 1a, a length with a letter in it, so upper-case digits would fail here.
    EXPECT_EQ(AgentSSEFraming::chunk(QByteArray(26, 'x')), "1a\r\n" + QByteArray(26, 'x') + "\r\n");
    const QByteArray ready = AgentSSEFraming::eventBlock(QStringLiteral("ready"), "{}", std::nullopt);
    EXPECT_EQ(ready.size(), 23);
    EXPECT_TRUE(AgentSSEFraming::chunk(ready).startsWith("17\r\n"));
    EXPECT_TRUE(AgentSSEFraming::chunk(QByteArray(4096, 'x')).startsWith("1000\r\n"));
}

TEST(AgentSSEFraming, HeartbeatIsAnEighteenByteCommentChunk)
{
    // The length d is 13: eleven characters of comment and two line feeds. With 3 bytes before and
    // 2 after, the chunk is 18.
    EXPECT_EQ(AgentSSEFraming::heartbeatChunk(), QByteArray("d\r\n: heartbeat\n\n\r\n"));
    EXPECT_EQ(AgentSSEFraming::heartbeatChunk().size(), 18);
}

} // namespace
