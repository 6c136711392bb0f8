/*
 * Checks written JSON byte for byte, along with the ordered object, the date functions and the
 * encoder. Most tests walk a table of inputs and expected results, and the larger tables name each
 * row so that a failure can be traced to it. The string tests also go below writeJSON to the
 * append functions and compare the size counted beforehand with the bytes written. Dates are
 * tested from QDateTime to text and back, and the last test joins the parts by encoding a struct
 * through its toJSON.
 */
#include "core/json/AgentJSONEncoder.h"
#include "core/json/JSONWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

QJsonValue parsed(const char* json)
{
    // Wrapping lets a test give a bare scalar too.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]");
    // An ASSERT would not build here, as it returns without a value. After a failure the function
    // goes on, and at(0) of the empty array gives an undefined value.
    EXPECT_TRUE(document.isArray()) << json;
    return document.array().at(0);
}

struct WriterCase {
    const char* name;
    QJsonValue value;
    const char* expected;
};

TEST(JSONWriter, WritesTheBytesThePhoneExpects)
{
    // Some rows sit on a boundary. U+FF41 sorts before U+1F600 by UTF-8 bytes (ef before f0), but
    // after it by UTF-16 units, where the emoji starts with d83d. 2^54 is still written in digits,
    // while 2^55 goes to exponent form. 9007199254740993 is 2^53 + 1, which a double cannot hold,
    // so it comes out right only if the value stays an integer from parsing to writing.
    const WriterCase cases[] = {
        {"keys sorted at every level, compact",
         parsed(R"({"zeta": 1, "alpha": {"b": true, "a": null}, "mid": [3, "x"]})"),
         R"({"alpha":{"a":null,"b":true},"mid":[3,"x"],"zeta":1})"},
        {"keys sorted by bytes: capitals before lower case", parsed(R"({"b":1,"B":2,"a":3,"_":4})"),
         R"({"B":2,"_":4,"a":3,"b":1})"},
        {"keys sorted by UTF-8 bytes, not UTF-16 units",
         QJsonObject{{QString::fromUtf8("\xef\xbd\x81"), 1}, {QString::fromUtf8("\xf0\x9f\x98\x80"), 2}},
         "{\"\xef\xbd\x81\":1,\"\xf0\x9f\x98\x80\":2}"},
        {"solidus escaped", QJsonValue(QStringLiteral("/api/v2/sessions")), R"("\/api\/v2\/sessions")"},
        {"quote, backslash and named controls", QJsonValue(QStringLiteral("a\"b\\c\n\r\t\b\f")),
         R"("a\"b\\c\n\r\t\b\f")"},
        {"other controls as lower-case \\u00xx", QJsonValue(QString::fromUtf8("\x01\x1f\x7f")),
         "\"\\u0001\\u001f\x7f\""},
        {"non-ASCII written as UTF-8", QJsonValue(QString::fromUtf8("配对 é")), "\"配对 é\""},
        {"escapes first, last and next to each other", QJsonValue(QString::fromUtf8("/ab\"\x01/cd\\")),
         R"("\/ab\"\u0001\/cd\\")"},
        {"plain text between escapes kept whole", QJsonValue(QString::fromUtf8("é/配\n\nx")),
         "\"é\\/配\\n\\nx\""},
        {"integral double without .0", QJsonValue(1.0), "1"},
        {"negative integral double", QJsonValue(-42.0), "-42"},
        {"fractions in shortest form", QJsonArray{0.1, 0.0001, -2.5, 0.30000000000000004},
         "[0.1,0.0001,-2.5,0.30000000000000004]"},
        {"tiny and huge doubles in exponent form", QJsonArray{0.00001, 1e300},
         "[1e-05,1e+300]"},
        {"integral doubles in digits up to 2^54", QJsonArray{9007199254740991.0, 1e16, 18014398509481984.0},
         "[9007199254740991,10000000000000000,18014398509481984]"},
        {"integral doubles above 2^54 in exponent form", QJsonArray{36028797018963968.0, -1e20},
         "[3.602879701896397e+16,-1e+20]"},
        {"64-bit integers exact", QJsonArray{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()},
         "[9223372036854775807,-9223372036854775808]"},
        {"parsed 64-bit integer exact", parsed("9007199254740993"), "9007199254740993"},
        {"empty containers", QJsonObject{{"a", QJsonArray()}, {"b", QJsonObject()}}, R"({"a":[],"b":{}})"},
        {"empty string", QJsonValue(QString()), R"("")"},
    };
    for (const WriterCase& c : cases)
        EXPECT_EQ(writeJSON(c.value), QByteArray(c.expected)) << c.name;
}

TEST(JSONWriter, LongStringsKeepEveryByteAroundTheirEscapes)
{
    // Long runs of plain bytes with escapes between them, as in a sealed payload's text.
    QByteArray plain;
    // Since 7 and 64 share no factor, each block of 64 steps uses every character once, and i / 64
    // shifts the next block by one. A misplaced or repeated chunk therefore shows up in the
    // comparison. None of these characters needs an escape.
    for (int i = 0; i < 300000; ++i)
        plain.append("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"[(i * 7 + i / 64) % 64]);
    QByteArray text = plain;
    // The inserts run from the back to the front, so 200000 and 100000 still count positions in
    // plain, which is how the expected text is cut below.
    text.insert(200000, '/').insert(100000, '"').insert(0, '\\').append('\t');
    const QByteArray expected = "\"\\\\" + plain.left(100000) + "\\\"" + plain.mid(100000, 100000) + "\\/"
                                + plain.mid(200000) + "\\t\"";
    EXPECT_EQ(writeJSON(QJsonValue(QString::fromLatin1(text))), expected);
}

// Strings are passed over eight bytes at a time: each byte that needs an escape is found
// wherever it falls in its eight, beside bytes that need none (non-ASCII ones among them).
TEST(JSONWriter, EveryEscapeIsFoundAtEveryPlaceInAWord)
{
    struct Case {
        char byte;
        const char* escaped;
    };
    // The last rows need no escape and stand for themselves. Several are neighbours of bytes that
    // do: space follows 0x1f, '.' comes just before '/', and ']' just after the backslash.
    const Case cases[] = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'/', "\\/"},   {'\0', "\\u0000"}, {'\x1f', "\\u001f"}, {'\n', "\\n"},
        {'\b', "\\b"},   {'\f', "\\f"},   {'\r', "\\r"},     {'\t', "\\t"},
        {' ', " "},     {'\x7f', "\x7f"}, {'\x80', "\x80"}, {'\xff', "\xff"},   {'.', "."},           {']', "]"},
    };
    // The second filler has its high bit set and is a lead byte with nothing valid after it, so
    // the text is not proper UTF-8. The bytes must still pass through unchanged.
    for (const char filler : {'a', '\xc3'}) {
        for (const Case& c : cases) {
            // Nineteen bytes make two full groups of eight and a rest of three, so the byte is
            // tried at each place in both groups and in the rest.
            for (int at = 0; at < 19; ++at) {
                SCOPED_TRACE(testing::Message() << "byte " << int(uchar(c.byte)) << " at " << at << " among "
                                                << int(uchar(filler)));
                QByteArray text(19, filler);
                text[at] = c.byte;
                const QByteArray expected = text.left(at) + c.escaped + text.mid(at + 1);
                // Sized by its count, the text is written without the buffer moving.
                QByteArray written;
                // The count covers the escaped length: a zero byte among 18 plain ones needs 18 +
                // 6 = 24 bytes. Were the count too small, the append would have to grow the
                // buffer, which the pointer comparison below is there to notice.
                written.reserve(jsonStringContentBytes(text));
                const char* const buffer = written.constData();
                appendJSONStringContent(text, written);
                EXPECT_EQ(written, expected);
                EXPECT_EQ(jsonStringContentBytes(text), expected.size());
                EXPECT_EQ(written.constData(), buffer);
                // Starting with a byte already in the buffer shows that the function appends, and
                // that it adds the quotes itself.
                QByteArray quoted("x");
                appendJSONUTF8String(text, quoted);
                EXPECT_EQ(quoted, "x\"" + expected + "\"");
            }
        }
    }
}

TEST(JSONWriter, RefusesNonFiniteNumbersAnywhere)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The last two rows hide the number inside an array and a nested object, after valid members,
    // so a check of the outermost value alone would not pass.
    const QJsonValue values[] = {
        QJsonValue(std::nan("")),
        QJsonValue(inf),
        QJsonArray{1, -inf},
        QJsonObject{{"ok", 1}, {"deep", QJsonObject{{"x", std::nan("")}}}},
    };
    for (const QJsonValue& value : values) {
        try {
            writeJSON(value);
            // Reached only when writeJSON returns normally. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "a non-finite number was written";
        } catch (const JSONWriteError& error) {
            EXPECT_EQ(error.kind, JSONWriteError::Kind::nonFiniteNumber);
        }
    }
}

TEST(JSONWriter, OrderedObjectKeepsInsertionOrderAtEachLevel)
{
    OrderedJSONObject inner;
    inner.insert(QStringLiteral("z"), 1).insert(QStringLiteral("a"), QStringLiteral("/"));
    OrderedJSONObject outer;
    // The second insert of "type" replaces the value but keeps the key in first place. The plain
    // QJsonObject is still written sorted, unlike the ordered one beside it. The sequence is the
    // largest quint64, beyond the signed 64-bit integers a QJsonValue holds, hence the separate
    // insertUnsigned.
    outer.insert(QStringLiteral("type"), QStringLiteral("t"))
        .insert(QStringLiteral("payload"), inner)
        .insert(QStringLiteral("sorted"), QJsonObject{{"b", 2}, {"a", 1}})
        .insertUnsigned(QStringLiteral("sequence"), std::numeric_limits<quint64>::max())
        .insert(QStringLiteral("type"), QStringLiteral("replaced"));
    EXPECT_EQ(outer.toJSON(),
              QByteArray(R"({"type":"replaced","payload":{"z":1,"a":"\/"},"sorted":{"a":1,"b":2},)"
                         R"("sequence":18446744073709551615})"));
    EXPECT_EQ(OrderedJSONObject().toJSON(), QByteArray("{}"));
    // The exception comes from insert itself; toJSON is never called.
    EXPECT_THROW(OrderedJSONObject().insert(QStringLiteral("x"), std::nan("")), JSONWriteError);
}

TEST(JSONWriter, StringGivenAsUTF8IsWrittenLikeAnyString)
{
    const QByteArray texts[] = {"", "plain", "/a\"b\\c\n\x01", "\xc3\xa9 \xe9\x85\x8d/"};
    for (const QByteArray& text : texts) {
        const QByteArray expected = "{\"k\":" + writeJSON(QJsonValue(QString::fromUtf8(text))) + "}";
        EXPECT_EQ(OrderedJSONObject().insertUTF8(QStringLiteral("k"), text).toJSON(), expected) << text.constData();
    }
}

TEST(JSONWriter, DatesAreWholeSecondUTCWithZ)
{
    // The 999 milliseconds are cut, not rounded up to the next second.
    const QDateTime withFraction = QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::UTC);
    EXPECT_EQ(iso8601(withFraction), QStringLiteral("2023-11-14T22:13:20Z"));
    // Taking off the two hours crosses midnight into the leap day.
    const QDateTime offset(QDate(2024, 3, 1), QTime(1, 30, 5), Qt::OffsetFromUTC, 2 * 3600);
    EXPECT_EQ(iso8601(offset), QStringLiteral("2024-02-29T23:30:05Z"));
    // Before 1970 the cut goes down to the earlier second; cutting toward zero would give
    // 1970-01-01T00:00:00Z.
    EXPECT_EQ(iso8601(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)), QStringLiteral("1969-12-31T23:59:59Z"));
}

TEST(JSONWriter, ParsesOnlyStrictDates)
{
    struct Case {
        const char* name;
        const char* text;
        // Holds nullopt for a text that must be refused.
        std::optional<qint64> secondsSinceEpoch;
    };
    const Case cases[] = {
        {"UTC", "2023-11-14T22:13:20Z", 1700000000},
        {"positive offset", "2023-11-15T00:13:20+02:00", 1700000000},
        {"negative offset", "2023-11-14T17:43:20-04:30", 1700000000},
        {"leap day", "2024-02-29T00:00:00Z", 1709164800},
        {"fraction of a second", "2023-11-14T22:13:20.5Z", std::nullopt},
        {"no zone", "2023-11-14T22:13:20", std::nullopt},
        {"lower-case separators", "2023-11-14t22:13:20z", std::nullopt},
        {"space for T", "2023-11-14 22:13:20Z", std::nullopt},
        {"impossible day", "2023-02-30T00:00:00Z", std::nullopt},
        {"hour 24", "2023-11-14T24:00:00Z", std::nullopt},
        {"offset without colon", "2023-11-14T22:13:20+0200", std::nullopt},
        {"non-ASCII digits", "\xd9\xa2" "023-11-14T22:13:20Z", std::nullopt},
        {"trailing text", "2023-11-14T22:13:20Z\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QDateTime> date = parseISO8601(QString::fromUtf8(c.text));
        // Stops the test on a mismatch, so the expected value read below is known to be present.
        ASSERT_EQ(date.has_value(), c.secondsSinceEpoch.has_value()) << c.name;
        if (date) {
            EXPECT_EQ(date->toSecsSinceEpoch(), *c.secondsSinceEpoch) << c.name;
            // Equal seconds would not show a date that kept its offset, so the conversion to UTC
            // is checked separately.
            EXPECT_EQ(date->timeSpec(), Qt::UTC) << c.name;
        }
    }
}

// Codex's own session files carry milliseconds; reading them must not loosen any other rule.
TEST(JSONWriter, DatesWithAFractionParseOnlyWhenAccepted)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<qint64> msecsSinceEpoch;
    };
    // Digits are read as a decimal fraction: .5 is 500 ms, not 5. Those past the third are
    // dropped, so .5969999 gives 596 where rounding would give 597.
    const Case cases[] = {
        {"milliseconds", "2026-12-14T08:20:15.596Z", 1797236415596},
        {"one digit is tenths", "2026-12-14T08:20:15.5Z", 1797236415500},
        {"digits past the millisecond are cut", "2026-12-14T08:20:15.5969999Z", 1797236415596},
        {"with an offset", "2026-12-14T09:20:15.596+01:00", 1797236415596},
        {"whole seconds still parse", "2026-12-14T08:20:15Z", 1797236415000},
        {"dot without digits", "2026-12-14T08:20:15.Z", std::nullopt},
        {"comma for the dot", "2026-12-14T08:20:15,596Z", std::nullopt},
        {"no zone", "2026-12-14T08:20:15.596", std::nullopt},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const std::optional<QDateTime> date = parseISO8601(text, ISO8601Fraction::accepted);
        ASSERT_EQ(date.has_value(), c.msecsSinceEpoch.has_value()) << c.name;
        if (date) {
            EXPECT_EQ(date->toMSecsSinceEpoch(), *c.msecsSinceEpoch) << c.name;
        }
        // Rows without a dot are left out: whole seconds parse in either mode, and the comma is
        // already refused above.
        if (text.contains(QLatin1Char('.'))) {
            EXPECT_FALSE(parseISO8601(text)) << c.name << ": refused by default";
        }
    }
}

TEST(JSONWriter, DateSurvivesWriteAndParse)
{
    // A whole second, because iso8601 drops fractions and the parsed date would then differ.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1234567890, Qt::UTC);
    EXPECT_EQ(parseISO8601(iso8601(date)), date);
}

struct Reply {
    QString path;
    QDateTime at;
    // The members are out of order and the count is a double on purpose: the expected text has
    // them sorted, with 2 and not 2.0.
    QJsonObject toJSON() const { return {{"path", path}, {"at", iso8601(at)}, {"count", 2.0}}; }
};

TEST(AgentJSONEncoder, EncodesValueTypesSortedWithDates)
{
    const AgentJSONEncoder encoder = makeAgentJSONEncoder();
    const Reply reply{QStringLiteral("a/b"), QDateTime::fromMSecsSinceEpoch(1700000000500, Qt::UTC)};
    EXPECT_EQ(encoder.encode(reply), QByteArray(R"({"at":"2023-11-14T22:13:20Z","count":2,"path":"a\/b"})"));
    // A list is encoded element by element, so the key appears once for each reply.
    EXPECT_EQ(encoder.encode(QList<Reply>{reply, reply}).count("\"path\""), 2);
    // A date on its own becomes a quoted string, with its half second cut as it is inside the
    // struct.
    EXPECT_EQ(encoder.encode(reply.at), QByteArray(R"("2023-11-14T22:13:20Z")"));
}

} // namespace
