#include "core/json/JSONNumberText.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONParsing.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

const QChar bom(0xFEFF);

// A U+FEFF in raw UTF-8 at the start of a string is a character of the text, not a byte-order
// mark: Qt's own parser drops it there (and only there), the Agent's reader keeps it.
TEST(JSONParsingTest, AStringKeepsTheUFEFFItBeginsWith)
{
    struct Case {
        const char* name;
        QByteArray json;
        QString value; // of "a" in the object, or of the array's one element
    };
    const QString hi = QStringLiteral("hi");
    const Case cases[] = {
        {"at the start", "{\"a\":\"\xEF\xBB\xBFhi\"}", bom + hi},
        {"twice at the start", "{\"a\":\"\xEF\xBB\xBF\xEF\xBB\xBFhi\"}", QString(bom) + bom + hi},
        {"alone", "{\"a\":\"\xEF\xBB\xBF\"}", QString(bom)},
        {"in the middle", "{\"a\":\"h\xEF\xBB\xBFi\"}", QStringLiteral("h") + bom + QStringLiteral("i")},
        {"after an escape", "{\"a\":\"\\n\xEF\xBB\xBFhi\"}", QStringLiteral("\n") + bom + hi},
        {"after an escaped backslash", "{\"a\":\"\\\\\xEF\xBB\xBFhi\"}", QStringLiteral("\\") + bom + hi},
        {"written as an escape", "{\"a\":\"\\ufeffhi\"}", bom + hi},
        {"in an array", "[\"\xEF\xBB\xBFhi\"]", bom + hi},
        {"beside other text", "{\"a\":\"\xEF\xBB\xBF\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80\"}",
         bom + QString::fromUtf8("\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80")},
        {"before the document (a byte-order mark)", "\xEF\xBB\xBF{\"a\":\"hi\"}", hi},
        {"before the document and in it", "\xEF\xBB\xBF{\"a\":\"\xEF\xBB\xBFhi\"}", bom + hi},
        {"none", "{\"a\":\"hi\"}", hi},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QJsonParseError error;
        const QJsonDocument document = parseJSONDocument(row.json, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        const QString value = document.isArray() ? document.array().at(0).toString()
                                                 : document.object().value(QStringLiteral("a")).toString();
        EXPECT_EQ(value, row.value);
    }
}

// The search for it compares many bytes at a time: every place in a long text, at the edges of
// those steps and in the short rest after the last, is found; a lone lead byte or a near miss
// is not taken for it.
TEST(JSONParsingTest, EveryPlaceInALongTextIsFound)
{
    for (int before = 0; before < 48; ++before) {
        for (int after = 0; after < 20; ++after) {
            const QByteArray text = QByteArray(before, 'x') + "\xEF\xBB\xBF" + QByteArray(after, 'y');
            const QByteArray json = "{\"a\":\"" + text + "\xEF\xBC\x8C\xEF\xBB\xBE\"}";
            const QString value = parseJSONDocument(json).object().value(QStringLiteral("a")).toString();
            const QString expected = QString(before, QLatin1Char('x')) + bom + QString(after, QLatin1Char('y'))
                                     + QString::fromUtf8("\xEF\xBC\x8C\xEF\xBB\xBE");
            ASSERT_EQ(value, expected) << before << " " << after;
        }
    }
    // At the very start of a string that is the first thing after the document's own mark.
    const QByteArray manyAtTheStart = "[\"" + QByteArray("\xEF\xBB\xBF").repeated(40) + "\"]";
    EXPECT_EQ(parseJSONDocument(manyAtTheStart).array().at(0).toString(), QString(40, bom));
}

TEST(JSONParsingTest, KeysKeepItAndBrokenJSONStaysBroken)
{
    const QJsonDocument keyed = parseJSONDocument("{\"\xEF\xBB\xBFk\":1}");
    ASSERT_TRUE(keyed.isObject());
    EXPECT_EQ(keyed.object().keys(), QStringList{bom + QStringLiteral("k")});

    struct Case {
        const char* name;
        QByteArray json;
    };
    const Case broken[] = {
        // A lone backslash before it is a broken escape, not the escaped backslash "\\ufeff".
        {"after a lone backslash", "{\"a\":\"\\\xEF\xBB\xBFhi\"}"},
        {"between tokens", "{\"a\":\xEF\xBB\xBF\"hi\"}"},
        {"unterminated", "{\"a\":\"\xEF\xBB\xBFhi"},
    };
    for (const Case& row : broken) {
        SCOPED_TRACE(row.name);
        QJsonParseError error;
        parseJSONDocument(row.json, &error);
        EXPECT_NE(error.error, QJsonParseError::NoError);
    }
}

// parseJSON, through which the Agent reads back what it stored (events for replay, approvals),
// keeps it as well, bare scalars included.
TEST(JSONParsingTest, ParseJSONKeepsIt)
{
    EXPECT_EQ(parseJSON("\"\xEF\xBB\xBFhi\"").toString(), bom + QStringLiteral("hi"));
    EXPECT_EQ(parseJSON("{\"content\":\"\xEF\xBB\xBFhi\"}").toObject().value(QStringLiteral("content")).toString(),
              bom + QStringLiteral("hi"));
    EXPECT_THROW(parseJSON("\"a\",\"\xEF\xBB\xBF\""), JSONDecodeError);
}

// The exact text of a number is found by the key the parsed object holds it under: a key that
// begins with U+FEFF is another member, not the one without it.
TEST(JSONParsingTest, TheExactNumberTextNamesTheMemberTheObjectHolds)
{
    const QByteArray body = "{\"big\":18446744073709550,\"\xEF\xBB\xBF" "big\":18370955}";
    const QJsonObject object = parseJSONDocument(body).object();
    ASSERT_EQ(object.size(), 2);
    EXPECT_EQ(topLevelNumberText(body, QStringLiteral("big")), QByteArray("18446744073709550"));
    EXPECT_EQ(topLevelNumberText(body, bom + QStringLiteral("big")), QByteArray("18370955"));
}

} // namespace
