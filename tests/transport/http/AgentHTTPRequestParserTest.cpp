/*
 * Feeds raw bytes to parseHTTPRequest and checks which of three results comes back: a complete
 * request, a refusal with its reply, or a call for more bytes. A table covers request lines,
 * targets, headers and body lengths, and one parameterized test checks for each row just the
 * fields that belong to its kind. Two separate tests cover what the table does not compare: the
 * byte count and head reported while a body is still arriving, and a body exactly at the size
 * limit.
 */
#include "transport/http/AgentHTTPRequestParser.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Kind = AgentHTTPParseResult::Kind;
using Map = QMap<QString, QString>;

// The request a row expects. All five fields are compared, so a row must also list the headers
// that merely frame its body, such as content-length.
struct Complete {
    // Expected in upper case, whatever the client sent: "  get    /health" gives GET.
    QString method;
    // Percent escapes are already decoded here, so "/files/a%2Fb%20c" is expected as "/files/a/b
    // c" and an escaped slash can no longer be told from a real one.
    QString path;
    // Names and values are decoded, but a plus stays a plus. A name without a value maps to an
    // empty string, and a repeated name keeps its last value: "a=1&a=2" gives a = 2.
    Map query;
    // Names are trimmed and lower-cased before they are stored, so "  X-One  :  a  " followed by
    // "x-one: b" leaves the single entry x-one = b. A line without a colon is dropped, while one
    // with nothing before its colon is kept under the empty name.
    Map headers;
    // Holds exactly as many bytes as Content-Length says: with a length of 2, "okGET /second ..."
    // gives "ok" and the rest is dropped.
    QByteArray body;
};

// One row of the table. The members after kind have defaults, so a NeedMoreBytes row can stop
// there; a Refused row has to pass {} for expected to reach the two refusal members.
struct ParseCase {
    const char* name;
    QByteArray bytes;
    Kind kind;
    // Complete: the request; Refused: status and body of the reply.
    Complete expected = {};
    std::int64_t refusalStatus = 0;
    QByteArray refusalBody = {};
};

// Has to share a namespace with ParseCase for GoogleTest to find it; without it a failure would
// print the row as raw object bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseHTTPRequest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseHTTPRequest, ReadsTheBufferedBytes)
{
    const ParseCase& c = GetParam();
    const AgentHTTPParseResult result = parseHTTPRequest(c.bytes, QStringLiteral("127.0.0.1:5000"));
    // Must be an ASSERT: the branches below read the optional part that goes with this kind. A
    // NeedMoreBytes row is checked no further.
    ASSERT_EQ(result.kind, c.kind);
    if (c.kind == Kind::Complete) {
        ASSERT_TRUE(result.request);
        const AgentHTTPRequest& request = *result.request;
        EXPECT_EQ(request.method, c.expected.method);
        EXPECT_EQ(request.path, c.expected.path);
        EXPECT_EQ(request.query, c.expected.query);
        EXPECT_EQ(request.headers, c.expected.headers);
        EXPECT_EQ(request.body, c.expected.body);
        // The address is passed in beside the bytes and must come through unchanged.
        EXPECT_EQ(request.remoteAddress, QStringLiteral("127.0.0.1:5000"));
    } else if (c.kind == Kind::Refused) {
        ASSERT_TRUE(result.refusal);
        EXPECT_EQ(result.refusal->statusCode, c.refusalStatus);
        EXPECT_EQ(result.refusal->body, c.refusalBody);
        // Compares the whole map, so a refusal that gains another header fails here too.
        EXPECT_EQ(result.refusal->headers, (Map{{"Content-Type", "text/plain; charset=utf-8"}}));
    }
}

// The largest accepted length as decimal text, 16777216. The row expecting 413 uses 16777217, one
// more.
const QByteArray sixteenMiB = QByteArray::number(16 * 1024 * 1024);

// Lengths must be plain ASCII digits, with blanks allowed only around them: "002" passes, "+2",
// "0x2" and "5, 5" do not. Repeated lengths are compared as numbers, so 5 and 05 agree and the
// later text is kept, while 5 and +5 are refused. 9223372036854775808 is one more than a signed
// 64-bit integer holds. Any Transfer-Encoding header is refused, even an empty one on a GET. Only
// a valid length over the limit gives 413; the other refusals give 400. A target without a leading
// slash loses its first part to the host, so "foo/bar" gives "/bar".
INSTANTIATE_TEST_SUITE_P(
    Table, ParseHTTPRequest,
    ::testing::Values(
        ParseCase{"bare_get", "GET / HTTP/1.1\r\n\r\n", Kind::Complete, {"GET", "/", {}, {}, {}}},
        ParseCase{"no_terminator_yet", "GET / HTTP/1.1\r\nHost: x\r\n", Kind::NeedMoreBytes},
        ParseCase{"bare_lf_does_not_end_the_head", "GET / HTTP/1.1\n\n", Kind::NeedMoreBytes},
        ParseCase{"lower_case_method_and_extra_spaces", "  get    /health HTTP/1.1\r\n\r\n", Kind::Complete,
                  {"GET", "/health", {}, {}, {}}},
        ParseCase{"target_with_a_space_keeps_three_pieces", "GET /a b HTTP/1.1\r\n\r\n", Kind::Complete,
                  {"GET", "/a", {}, {}, {}}},
        ParseCase{"method_and_target_only", "GET /\r\n\r\n", Kind::Refused, {}, 400, "Invalid request line"},
        ParseCase{"trailing_space_is_not_a_version", "GET / \r\n\r\n", Kind::Refused, {}, 400, "Invalid request line"},
        ParseCase{"empty_request_line", "\r\n\r\n", Kind::Refused, {}, 400, "Invalid request line"},
        ParseCase{"target_with_forbidden_character", "GET /a|b HTTP/1.1\r\n\r\n", Kind::Refused, {}, 400,
                  "Invalid request line"},
        ParseCase{"target_with_broken_escape", "GET /a%zz HTTP/1.1\r\n\r\n", Kind::Refused, {}, 400,
                  "Invalid request line"},
        ParseCase{"escape_that_is_not_utf8", "GET /a%FF HTTP/1.1\r\n\r\n", Kind::Refused, {}, 400,
                  "Invalid request line"},
        ParseCase{"head_not_utf8", "GET / HTTP/1.1\r\nX-Name: \xff\xfe\r\n\r\n", Kind::Refused, {}, 400,
                  "Invalid request encoding"},
        ParseCase{"target_without_slash_joins_the_host", "GET foo HTTP/1.1\r\n\r\n", Kind::Complete,
                  {"GET", "/", {}, {}, {}}},
        ParseCase{"target_without_slash_then_path", "GET foo/bar HTTP/1.1\r\n\r\n", Kind::Complete,
                  {"GET", "/bar", {}, {}, {}}},
        ParseCase{"target_with_non_numeric_port", "GET :abc/x HTTP/1.1\r\n\r\n", Kind::Refused, {}, 400,
                  "Invalid request line"},
        ParseCase{"escaped_slash_and_space_are_decoded", "GET /files/a%2Fb%20c HTTP/1.1\r\n\r\n", Kind::Complete,
                  {"GET", "/files/a/b c", {}, {}, {}}},
        ParseCase{"plus_stays_plus", "GET /a+b?q=x+y HTTP/1.1\r\n\r\n", Kind::Complete,
                  {"GET", "/a+b", {{"q", "x+y"}}, {}, {}}},
        ParseCase{"query_without_value_and_empty_value", "GET /x?y=1&z&limit=20&cursor= HTTP/1.1\r\n\r\n",
                  Kind::Complete, {"GET", "/x", {{"y", "1"}, {"z", ""}, {"limit", "20"}, {"cursor", ""}}, {}, {}}},
        ParseCase{"repeated_query_name_keeps_the_last", "GET /x?a=1&a=2 HTTP/1.1\r\n\r\n", Kind::Complete,
                  {"GET", "/x", {{"a", "2"}}, {}, {}}},
        ParseCase{"decoded_query", "GET /x?na%20me=v%C3%A4l%26 HTTP/1.1\r\n\r\n", Kind::Complete,
                  {"GET", "/x", {{"na me", QString::fromUtf8("v\xc3\xa4l&")}}, {}, {}}},
        ParseCase{"fragment_is_ignored", "GET /x?a=1#top HTTP/1.1\r\n\r\n", Kind::Complete,
                  {"GET", "/x", {{"a", "1"}}, {}, {}}},
        ParseCase{"headers_trimmed_lowered_last_wins_no_colon_skipped",
                  "GET / HTTP/1.1\r\n  X-One  :  a  \r\nx-one: b\r\nno colon here\r\n: empty name\r\n\r\n",
                  Kind::Complete, {"GET", "/", {}, {{"x-one", "b"}, {"", "empty name"}}, {}}},
        ParseCase{"tab_and_unicode_space_trimmed", "GET / HTTP/1.1\r\nX-A:\t\xc2\xa0v\xe2\x80\x83\r\n\r\n",
                  Kind::Complete, {"GET", "/", {}, {{"x-a", "v"}}, {}}},
        ParseCase{"body_complete", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", Kind::Complete,
                  {"POST", "/p", {}, {{"content-length", "5"}}, "hello"}},
        ParseCase{"body_short", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", Kind::NeedMoreBytes},
        ParseCase{"bytes_after_the_body_dropped",
                  "POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\nokGET /second HTTP/1.1\r\n\r\n", Kind::Complete,
                  {"POST", "/p", {}, {{"content-length", "2"}}, "ok"}},
        ParseCase{"content_length_with_plus", "POST /p HTTP/1.1\r\nContent-Length: +2\r\n\r\nok", Kind::Refused,
                  {}, 400, "Invalid content length"},
        ParseCase{"content_length_with_leading_zeros", "POST /p HTTP/1.1\r\nContent-Length: 002\r\n\r\nok",
                  Kind::Complete, {"POST", "/p", {}, {{"content-length", "002"}}, "ok"}},
        ParseCase{"content_length_between_blanks", "POST /p HTTP/1.1\r\nContent-Length: \t2 \r\n\r\nok",
                  Kind::Complete, {"POST", "/p", {}, {{"content-length", "2"}}, "ok"}},
        ParseCase{"content_length_in_hexadecimal", "POST /p HTTP/1.1\r\nContent-Length: 0x2\r\n\r\nok",
                  Kind::Refused, {}, 400, "Invalid content length"},
        ParseCase{"content_length_with_an_exponent", "POST /p HTTP/1.1\r\nContent-Length: 1e1\r\n\r\n0123456789",
                  Kind::Refused, {}, 400, "Invalid content length"},
        ParseCase{"content_length_with_a_blank_inside", "POST /p HTTP/1.1\r\nContent-Length: 1 2\r\n\r\nok",
                  Kind::Refused, {}, 400, "Invalid content length"},
        ParseCase{"content_length_in_other_digits", "POST /p HTTP/1.1\r\nContent-Length: \xd9\xa2\r\n\r\nok",
                  Kind::Refused, {}, 400, "Invalid content length"},
        ParseCase{"content_length_not_a_number", "POST /p HTTP/1.1\r\nContent-Length: abc\r\n\r\nxyz",
                  Kind::Refused, {}, 400, "Invalid content length"},
        ParseCase{"content_length_list", "POST /p HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\nhello", Kind::Refused,
                  {}, 400, "Invalid content length"},
        ParseCase{"content_length_list_without_blank", "POST /p HTTP/1.1\r\nContent-Length: 5,5\r\n\r\nhello",
                  Kind::Refused, {}, 400, "Invalid content length"},
        ParseCase{"content_length_empty", "POST /p HTTP/1.1\r\nContent-Length:\r\n\r\n", Kind::Refused, {}, 400,
                  "Invalid content length"},
        ParseCase{"content_length_beyond_64_bits",
                  "POST /p HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", Kind::Refused, {}, 400,
                  "Invalid content length"},
        ParseCase{"content_length_just_past_2_to_the_63",
                  "POST /p HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n", Kind::Refused, {}, 400,
                  "Invalid content length"},
        ParseCase{"content_length_twice_differing", "POST /p HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 5\r\n\r\nhello",
                  Kind::Refused, {}, 400, "Invalid content length"},
        ParseCase{"content_length_twice_the_same", "POST /p HTTP/1.1\r\nContent-Length: 5\r\nContent-Length:  5\r\n\r\nhello",
                  Kind::Complete, {"POST", "/p", {}, {{"content-length", "5"}}, "hello"}},
        ParseCase{"content_length_twice_the_same_number", "POST /p HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 05\r\n\r\nhello",
                  Kind::Complete, {"POST", "/p", {}, {{"content-length", "05"}}, "hello"}},
        ParseCase{"content_length_twice_one_not_a_number", "POST /p HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: +5\r\n\r\nhello",
                  Kind::Refused, {}, 400, "Invalid content length"},
        ParseCase{"transfer_encoding_chunked",
                  "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", Kind::Refused, {},
                  400, "Invalid content length"},
        ParseCase{"transfer_encoding_with_content_length",
                  "POST /p HTTP/1.1\r\nContent-Length: 5\r\ntransfer-encoding: identity\r\n\r\nhello", Kind::Refused,
                  {}, 400, "Invalid content length"},
        ParseCase{"transfer_encoding_empty_on_a_get", "GET / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", Kind::Refused,
                  {}, 400, "Invalid content length"},
        ParseCase{"content_length_negative", "POST /p HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Kind::Refused, {},
                  400, "Invalid content length"},
        ParseCase{"content_length_over_16_MiB", "POST /p HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n",
                  Kind::Refused, {}, 413, "Invalid content length"},
        ParseCase{"content_length_of_16_MiB_waits_for_the_body",
                  "POST /p HTTP/1.1\r\nContent-Length: " + sixteenMiB + "\r\n\r\n", Kind::NeedMoreBytes}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// While a body is incomplete the result already carries the parsed head and the total size to wait
// for.
TEST(ParseHTTPRequest, SaysHowManyBytesCompleteTheBody)
{
    const QByteArray head = "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
    const AgentHTTPParseResult partial = parseHTTPRequest(head + "abc", std::nullopt);
    ASSERT_EQ(partial.kind, Kind::NeedMoreBytes);
    // Counted from the start of the buffer, not from what has arrived: the head is 39 bytes, so
    // this is 44 while 42 are buffered, not the missing 2.
    EXPECT_EQ(partial.bytesNeeded, head.size() + 5);
    // The head alone, to be judged before the rest is read.
    ASSERT_TRUE(partial.request);
    EXPECT_EQ(partial.request->path, "/p");
    EXPECT_EQ(partial.request->header("content-length"), "5");
    // The three body bytes that did arrive are not handed out early.
    EXPECT_EQ(partial.request->body, QByteArray());
    // This head has no Expect header, so the client is not waiting for a go-ahead before it sends
    // the body.
    EXPECT_FALSE(partial.awaitsContinue);

    // The second call gets the head again along with the full body; parsing starts over from the
    // first byte rather than resuming.
    const AgentHTTPParseResult whole = parseHTTPRequest(head + "abcde", std::nullopt);
    ASSERT_EQ(whole.kind, Kind::Complete);
    EXPECT_EQ(whole.request->body, QByteArray("abcde"));
    EXPECT_EQ(whole.request->remoteAddress, std::nullopt);
}

// The upper edge of the limit: 16777216 bytes are accepted here, and the table refuses a length
// one higher.
TEST(ParseHTTPRequest, AcceptsABodyOfExactly16MiB)
{
    const QByteArray body(16 * 1024 * 1024, 'x');
    const AgentHTTPParseResult result =
        parseHTTPRequest("PUT /f HTTP/1.1\r\nContent-Length: " + sixteenMiB + "\r\n\r\n" + body, std::nullopt);
    ASSERT_EQ(result.kind, Kind::Complete);
    // Comparing sizes keeps a failure message to two numbers instead of 16 MiB of text.
    EXPECT_EQ(result.request->body.size(), body.size());
}

} // namespace
