/*
 * Finds the digits of a top-level JSON number without turning them into a double, and parses
 * decimal text with exact overflow checks. topLevelNumberText() walks the members of the outer
 * object by byte index, using skipString() and skipValue() to step over keys and values, and
 * returns the last match. Both text parsers strip a sign, check for digits and hand the rest to
 * parseUnsignedDecimal().
 */
#include "core/json/JSONNumberText.h"

#include "core/json/JSONParsing.h"

#include <QJsonDocument>
#include <QJsonArray>

#include <limits>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Index just past the string literal that opens at `begin` (a '"'), or -1.
qsizetype skipString(const QByteArray& json, qsizetype begin)
{
    for (qsizetype i = begin + 1; i < json.size(); ++i) {
        if (json[i] == '\\')
            ++i;
        else if (json[i] == '"')
            return i + 1;
    }
    return -1;
}

// Index just past the value that starts at `begin`, or -1.
qsizetype skipValue(const QByteArray& json, qsizetype begin)
{
    if (begin >= json.size())
        return -1;
    if (json[begin] == '"')
        return skipString(json, begin);
    if (json[begin] == '{' || json[begin] == '[') {
        // One counter serves braces and brackets: in [{"a":1}] it goes 1, 2, 1, 0 and the value
        // ends at the last bracket. Strings are skipped whole, so a brace inside one is not
        // counted.
        int depth = 0;
        for (qsizetype i = begin; i < json.size(); ++i) {
            const char c = json[i];
            if (c == '"') {
                i = skipString(json, i);
                if (i < 0)
                    return -1;
                // skipString() returns the index past the closing quote; stepping back lets the
                // loop's own increment land there instead of missing a byte.
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return -1;
    }
    // A number, true, false or null runs up to the next separator, closing bracket, white space or
    // the end of the bytes; its spelling is not checked here.
    qsizetype i = begin;
    while (i < json.size() && json[i] != ',' && json[i] != '}' && json[i] != ']' && !isSpace(json[i]))
        ++i;
    return i;
}

// The text of a key literal, with its escapes resolved by Qt's own parser.
QString keyText(const QByteArray& literal)
{
    // Read as the body's object is, a leading U+FEFF kept, so a key names the same member here.
    const QJsonDocument document = parseJSONDocument("[" + literal + "]");
    return document.array().at(0).toString();
}

} // namespace

std::optional<QByteArray> topLevelNumberText(const QByteArray& json, const QString& key)
{
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < json.size() && isSpace(json[i]))
            ++i;
    };
    skipSpaces();
    if (i >= json.size() || json[i] != '{')
        return std::nullopt;
    ++i;
    std::optional<QByteArray> found;
    while (true) {
        skipSpaces();
        // Ends the walk of an empty object, where a closing brace stands in place of a key.
        if (i >= json.size() || json[i] != '"')
            return found;
        const qsizetype keyEnd = skipString(json, i);
        if (keyEnd < 0)
            return std::nullopt;
        // The quotes stay in the literal, since keyText() parses it as a JSON string.
        const QByteArray literal = json.mid(i, keyEnd - i);
        i = keyEnd;
        skipSpaces();
        if (i >= json.size() || json[i] != ':')
            return std::nullopt;
        ++i;
        skipSpaces();
        const qsizetype valueEnd = skipValue(json, i);
        if (valueEnd < 0)
            return std::nullopt;
        if (keyText(literal) == key) {
            const char first = json[i];
            if (first == '-' || (first >= '0' && first <= '9'))
                found = json.mid(i, valueEnd - i);
            else
                found.reset();
        }
        i = valueEnd;
        skipSpaces();
        if (i < json.size() && json[i] == ',')
            ++i;
        else
            return found;
    }
}

std::optional<quint64> parseUnsignedDecimal(QByteArrayView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 digit = quint64(c - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap silently. With value
        // 1844674407370955161 a digit 5 passes and gives 2^64 - 1, while a digit 6 lowers the
        // limit to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<qint64> parseSignedDecimal(QStringView text)
{
    const bool negative = text.startsWith(u'-');
    if (negative || text.startsWith(u'+'))
        text = text.mid(1);
    // Digits only, so the Latin-1 form is the text itself.
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    // A lone sign leaves empty text, which parseUnsignedDecimal() refuses.
    const std::optional<quint64> magnitude = parseUnsignedDecimal(text.toLatin1());
    if (!magnitude)
        return std::nullopt;
    constexpr quint64 largest = quint64(std::numeric_limits<qint64>::max());
    // The negative side reaches one further: "-9223372036854775808" has magnitude 2^63, which is
    // largest + 1. Negating while still unsigned avoids signed overflow.
    if (negative)
        return *magnitude <= largest + 1 ? std::optional(qint64(0 - *magnitude)) : std::nullopt;
    return *magnitude <= largest ? std::optional(qint64(*magnitude)) : std::nullopt;
}

std::optional<quint64> parseUnsignedDecimalText(QStringView text)
{
    if (text.startsWith(u'+'))
        text = text.mid(1);
    // Digits only, so the Latin-1 form is the text itself.
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    return parseUnsignedDecimal(text.toLatin1());
}
