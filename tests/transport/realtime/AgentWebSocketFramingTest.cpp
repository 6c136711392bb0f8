/*
 * Checks the WebSocket framing functions on plain byte arrays, with no socket involved. What the
 * server writes (handshake reply, frames, close frame) is compared with literal bytes. What a
 * client writes is built by two small helpers and passed to takeFrame, which answers with a frame,
 * a violation carrying a close code, or incomplete. A table of cases drives one parameterised test
 * for single frames, and a separate test walks a buffer holding several, removing the consumed
 * bytes between calls.
 */
#include "transport/realtime/AgentWebSocketFraming.h"
#include "transport/realtime/WebSocketClientFrame.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace Framing = AgentWebSocketFraming;

namespace {

// The defaults give a well-formed client frame. Cases pass 16 or 64 to put a short payload behind
// a longer length field, and masked = false for a frame that must be refused.
QByteArray clientFrame(quint8 firstByte, const QByteArray& payload, int lengthForm = 0, bool masked = true)
{
    return webSocketClientFrame(firstByte, payload, lengthForm, masked);
}

// Only a header announcing a 64-bit length.
QByteArray longHeader(quint8 firstByte, quint64 length)
{
    QByteArray header(1, char(firstByte));
    // 0x80 is the mask bit and 127 says that eight length bytes follow. With the mask bit set, a
    // refusal of such a header comes from its length or opcode, not from a missing mask.
    header.append(char(0x80 | 127));
    char bytes[8];
    // The length goes on the wire in network byte order. No mask key or payload follows, so the
    // ten bytes can announce a huge frame without allocating it.
    qToBigEndian(length, bytes);
    header.append(bytes, 8);
    return header;
}

TEST(AgentWebSocketFraming, AcceptValueOfTheSampleKey)
{
    EXPECT_EQ(Framing::acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const QByteArray response = Framing::handshakeResponse("dGhlIHNhbXBsZSBub25jZQ==");
    EXPECT_EQ(response, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    // Pins the total, so that a stray byte after the blank line, which the client would read as
    // the start of a frame, shows up.
    EXPECT_EQ(response.size(), 129);
    // The key is taken as given: surrounding spaces change the value.
    EXPECT_NE(Framing::acceptValue(" dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(AgentWebSocketFraming, ServerFramesUseTheShortestLengthForm)
{
    EXPECT_EQ(Framing::makeFrame(Framing::binary, "hi"), QByteArray("\x82\x02hi"));
    EXPECT_EQ(Framing::makeFrame(Framing::binary, QByteArray(125, 'a')).left(2), QByteArray("\x82\x7d"));
    // The explicit size is needed because the literal holds a zero byte, where QByteArray would
    // otherwise stop. 200 is 0x00c8, the first form after the 125 that fits in the second byte.
    EXPECT_EQ(Framing::makeFrame(Framing::binary, QByteArray(200, 'a')).left(4), QByteArray("\x82\x7e\x00\xc8", 4));
    const QByteArray large = Framing::makeFrame(Framing::binary, QByteArray(70000, 'a'));
    // 70000 is 0x11170, too large for 16 bits, so the length takes eight bytes and the frame is 10
    // + 70000 bytes.
    EXPECT_EQ(large.left(10), QByteArray("\x82\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10));
    EXPECT_EQ(large.size(), 70010);
    EXPECT_EQ(Framing::closeFrame(1001), QByteArray("\x88\x02\x03\xe9", 4));
}

// One input buffer and the result expected for it. Which fields are compared depends on kind:
// closeCode for a violation, opcode and payload for a frame, frameBytes for incomplete; the others
// are placeholders.
struct FrameCase {
    const char* name;
    QByteArray bytes;
    Framing::Parsed::Kind kind;
    quint16 closeCode;
    quint8 opcode;
    QByteArray payload;
    // Incomplete: what the whole frame takes, once its length is in.
    qsizetype frameBytes = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameCase. Without it a failure would dump the raw object.
void PrintTo(const FrameCase& c, std::ostream* os)
{
    *os << c.name;
}

using Kind = Framing::Parsed::Kind;

class AgentWebSocketTakeFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(AgentWebSocketTakeFrame, ReadsOrRefusesTheFrame)
{
    const FrameCase& c = GetParam();
    const Framing::Parsed parsed = Framing::takeFrame(c.bytes);
    // Stops here on a mismatch, since the fields checked below have a meaning only for the
    // expected kind.
    ASSERT_EQ(parsed.kind, c.kind);
    if (c.kind == Kind::violation) {
        EXPECT_EQ(parsed.closeCode, c.closeCode);
    }
    if (c.kind == Kind::frame) {
        EXPECT_EQ(parsed.opcode, c.opcode);
        EXPECT_EQ(parsed.payload, c.payload);
        EXPECT_EQ(parsed.consumed, c.bytes.size());
    }
    if (c.kind == Kind::incomplete) {
        // Nothing is consumed until the frame is whole, so the caller keeps its buffer and appends
        // to it.
        EXPECT_EQ(parsed.consumed, 0);
        EXPECT_EQ(parsed.frameBytes, c.frameBytes);
    }
}

const QByteArray kMax(Framing::kMaxPayloadBytes, 'x');

// Each name becomes part of a test name, so it must be unique and alphanumeric. Expected sizes
// count header, 4 mask bytes and payload: "hello" takes 2 + 4 + 5 = 11, and 300 bytes take 4 + 4 +
// 300 = 308. A control frame over 125 bytes gives 1002 even where its length is within the general
// limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentWebSocketTakeFrame,
    testing::Values(
        FrameCase{"MaskedText", clientFrame(0x81, "hello"), Kind::frame, 0, 1, "hello"},
        FrameCase{"EmptyText", clientFrame(0x81, ""), Kind::frame, 0, 1, ""},
        FrameCase{"Binary16BitLength", clientFrame(0x82, QByteArray(300, 'b')), Kind::frame, 0, 2, QByteArray(300, 'b')},
        FrameCase{"LongerLengthFormAccepted", clientFrame(0x82, "abc", 64), Kind::frame, 0, 2, "abc"},
        FrameCase{"ControlFrameIn16BitFormWithShortLength", clientFrame(0x89, "p", 16), Kind::frame, 0, 9, "p"},
        FrameCase{"Ping125", clientFrame(0x89, QByteArray(125, 'p')), Kind::frame, 0, 9, QByteArray(125, 'p')},
        FrameCase{"CloseEmpty", clientFrame(0x88, ""), Kind::frame, 0, 8, ""},
        FrameCase{"CloseWithCode", clientFrame(0x88, QByteArray("\x03\xe8", 2)), Kind::frame, 0, 8, QByteArray("\x03\xe8", 2)},
        FrameCase{"ExactlyTheLargestPayload", clientFrame(0x82, kMax), Kind::frame, 0, 2, kMax},
        FrameCase{"OneByte", QByteArray("\x81"), Kind::incomplete, 0, 0, {}},
        FrameCase{"MaskUnread", clientFrame(0x81, "hello").left(3), Kind::incomplete, 0, 0, {}, 11},
        FrameCase{"HeaderOnly", clientFrame(0x81, "hello").left(6), Kind::incomplete, 0, 0, {}, 11},
        FrameCase{"PayloadShort", clientFrame(0x81, "hello").chopped(1), Kind::incomplete, 0, 0, {}, 11},
        FrameCase{"SixteenBitLengthUnread", clientFrame(0x82, QByteArray(300, 'b')).left(3), Kind::incomplete, 0, 0, {}},
        FrameCase{"SixteenBitLengthRead", clientFrame(0x82, QByteArray(300, 'b')).left(4), Kind::incomplete, 0, 0, {}, 308},
        FrameCase{"SixtyFourBitLengthUnread", longHeader(0x82, 5).left(9), Kind::incomplete, 0, 0, {}},
        FrameCase{"SixtyFourBitLengthRead", longHeader(0x82, Framing::kMaxPayloadBytes), Kind::incomplete, 0, 0, {},
                  14 + Framing::kMaxPayloadBytes},
        FrameCase{"Unmasked", clientFrame(0x81, "hello", 0, false), Kind::violation, 1002, 0, {}},
        FrameCase{"FinClear", clientFrame(0x01, "hello"), Kind::violation, 1002, 0, {}},
        FrameCase{"ReservedBitSet", clientFrame(0xC1, "hello"), Kind::violation, 1002, 0, {}},
        FrameCase{"Ping126", clientFrame(0x89, QByteArray(126, 'p')), Kind::violation, 1002, 0, {}},
        FrameCase{"CloseWithOneByte", clientFrame(0x88, "x"), Kind::violation, 1002, 0, {}},
        FrameCase{"OneByteOverTheLimitAtTheHeader", longHeader(0x82, Framing::kMaxPayloadBytes + 1), Kind::violation, 1009, 0, {}},
        FrameCase{"LengthTopBitSet", longHeader(0x82, quint64(1) << 63), Kind::violation, 1009, 0, {}},
        FrameCase{"ControlWith64BitLength", longHeader(0x8A, 200), Kind::violation, 1002, 0, {}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

TEST(AgentWebSocketFraming, CoalescedFramesAreTakenOneAtATime)
{
    const QByteArray first = clientFrame(0x81, "one");
    const QByteArray second = clientFrame(0x82, "two");
    // Two whole frames of 9 bytes each (2 + 4 + 3) and the first 3 bytes of a third, as one read
    // from a socket may deliver them.
    QByteArray buffer = first + second + second.left(3);
    Framing::Parsed parsed = Framing::takeFrame(buffer);
    ASSERT_EQ(parsed.kind, Kind::frame);
    EXPECT_EQ(parsed.payload, "one");
    buffer.remove(0, parsed.consumed);
    parsed = Framing::takeFrame(buffer);
    ASSERT_EQ(parsed.kind, Kind::frame);
    EXPECT_EQ(parsed.opcode, 2);
    EXPECT_EQ(parsed.payload, "two");
    buffer.remove(0, parsed.consumed);
    EXPECT_EQ(Framing::takeFrame(buffer).kind, Kind::incomplete);
}

TEST(AgentWebSocketFraming, OpcodesThisSideDoesNotServe)
{
    for (quint8 opcode = 0; opcode < 16; ++opcode) {
        // Text, binary, close, ping and pong. The rest, including continuation (0), must map to
        // 1003.
        const bool served = opcode == 1 || opcode == 2 || opcode == 8 || opcode == 9 || opcode == 10;
        EXPECT_EQ(Framing::closeCodeForOpcode(opcode), served ? 0 : 1003) << int(opcode);
    }
}

} // namespace
