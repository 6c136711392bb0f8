#include "core/json/JSONWriter.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// Whether any of the eight bytes of `word` needs an escape (a control character, '"', '\\' or
// '/'): the usual tests for a zero byte and a byte below a bound, exact about whether one exists.
bool wordNeedsJSONEscape(quint64 word)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    const auto hasZero = [](quint64 v) { return (v - ones) & ~v & highs; };
    const quint64 below = (word - ones * 0x20) & ~word & highs;
    return (below | hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\')) | hasZero(word ^ (ones * '/'))) != 0;
}

// What escaping each byte adds to it: one for those written as a backslash and a letter or
// "/", five for the other control characters (\u00xx).
constexpr std::array<quint8, 256> escapeGrowth = [] {
    std::array<quint8, 256> growth{};
    for (int byte = 0; byte < 0x20; ++byte)
        growth[std::size_t(byte)] = 5;
    for (const char named : {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t'})
        growth[std::size_t(quint8(named))] = 1;
    return growth;
}();

// How many bytes the escapes of `utf8` add to it, passing over eight bytes at a time where none
// needs one.
qsizetype escapeBytes(QByteArrayView utf8)
{
    const auto* const bytes = reinterpret_cast<const unsigned char*>(utf8.constData());
    const qsizetype size = utf8.size();
    qsizetype extra = 0;
    qsizetype i = 0;
    for (; size - i >= 8; i += 8) {
        quint64 word;
        std::memcpy(&word, bytes + i, sizeof word);
        if (!wordNeedsJSONEscape(word))
            continue;
        for (qsizetype at = i; at < i + 8; ++at)
            extra += escapeGrowth[bytes[at]];
    }
    for (; i < size; ++i)
        extra += escapeGrowth[bytes[i]];
    return extra;
}

// The string's text between its quotes, written once into its place: `out` is sized for the
// whole escaped text first, so that a long text (a file window, a base64 payload) never grows the
// reply while it is written.
void writeUTF8Content(QByteArrayView utf8, QByteArray& out)
{
    static const char hex[] = "0123456789abcdef";
    const char* const bytes = utf8.constData();
    const qsizetype size = utf8.size();
    if (size == 0)
        return;
    const qsizetype begin = out.size();
    out.resize(begin + size + escapeBytes(utf8));
    char* to = out.data() + begin;
    // Bytes that need no escape go out in runs: long strings are mostly that, and are passed
    // over eight bytes at a time.
    qsizetype runStart = 0;
    qsizetype i = 0;
    const auto put = [&to](char a, char b) {
        to[0] = a;
        to[1] = b;
        to += 2;
    };
    while (i < size) {
        if (size - i >= 8) {
            quint64 word;
            std::memcpy(&word, bytes + i, sizeof word);
            if (!wordNeedsJSONEscape(word)) {
                i += 8;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (escapeGrowth[byte] == 0) {
            ++i;
            continue;
        }
        std::memcpy(to, bytes + runStart, std::size_t(i - runStart));
        to += i - runStart;
        runStart = ++i;
        switch (byte) {
        case '"': put('\\', '"'); break;
        case '\\': put('\\', '\\'); break;
        case '/': put('\\', '/'); break;
        case '\b': put('\\', 'b'); break;
        case '\f': put('\\', 'f'); break;
        case '\n': put('\\', 'n'); break;
        case '\r': put('\\', 'r'); break;
        case '\t': put('\\', 't'); break;
        default:
            put('\\', 'u');
            put('0', '0');
            put(hex[byte >> 4], hex[byte & 0x0f]);
        }
    }
    std::memcpy(to, bytes + runStart, std::size_t(size - runStart));
}

// `out` grows in proportion whenever it must (its appends, and the resize for each string's
// text); growing by just enough for each string would copy a long reply once per string written
// into it.
void writeUTF8String(QByteArrayView utf8, QByteArray& out)
{
    out.append('"');
    writeUTF8Content(utf8, out);
    out.append('"');
}

void writeString(const QString& text, QByteArray& out)
{
    writeUTF8String(text.toUtf8(), out);
}

void writeDouble(double number, QByteArray& out)
{
    if (!std::isfinite(number))
        throw JSONWriteError(JSONWriteError::Kind::nonFiniteNumber);
    // Integral values up to 2^54 in plain digits, beyond that in exponent form, as the phone's
    // own number formatting does.
    constexpr double plainIntegerLimit = 18014398509481984.0; // 2^54
    if (std::trunc(number) == number && std::fabs(number) <= plainIntegerLimit) {
        if (number == 0 && std::signbit(number))
            out.append("-0");
        else
            out.append(QByteArray::number(static_cast<qint64>(number)));
        return;
    }
    // Shortest round-trip digits; plain decimals from 1e-4 up, exponent form below that and for
    // the large integral values above.
    if (std::trunc(number) == number || std::fabs(number) < 1e-4)
        out.append(QByteArray::number(number, 'e', QLocale::FloatingPointShortest));
    else
        out.append(QByteArray::number(number, 'f', QLocale::FloatingPointShortest));
}

void writeValue(const QJsonValue& value, QByteArray& out);

// Writes {"key":value,...} in the given order; writeMember appends one member's value.
template <typename Members, typename WriteMember>
void writeMembers(const Members& members, QByteArray& out, WriteMember writeMember)
{
    out.append('{');
    bool first = true;
    for (const auto& member : members) {
        if (!first)
            out.append(',');
        first = false;
        writeString(member.key, out);
        out.append(':');
        writeMember(member, out);
    }
    out.append('}');
}

void writeObject(const QJsonObject& object, QByteArray& out)
{
    struct Member {
        QByteArray sortKey;
        QString key;
    };
    QList<Member> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it)
        members.append(Member{it.key().toUtf8(), it.key()});
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) { return a.sortKey < b.sortKey; });
    writeMembers(members, out,
                 [&object](const Member& member, QByteArray& text) { writeValue(object.value(member.key), text); });
}

void writeValue(const QJsonValue& value, QByteArray& out)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        break;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double: {
        const QCborValue cbor = QCborValue::fromJsonValue(value);
        if (cbor.isInteger())
            out.append(QByteArray::number(cbor.toInteger()));
        else
            writeDouble(value.toDouble(), out);
        break;
    }
    case QJsonValue::String:
        writeString(value.toString(), out);
        break;
    case QJsonValue::Array: {
        out.append('[');
        bool first = true;
        for (const QJsonValue& element : value.toArray()) {
            if (!first)
                out.append(',');
            first = false;
            writeValue(element, out);
        }
        out.append(']');
        break;
    }
    case QJsonValue::Object:
        writeObject(value.toObject(), out);
        break;
    }
}

} // namespace

void appendJSONUTF8String(QByteArrayView utf8, QByteArray& out)
{
    writeUTF8String(utf8, out);
}

qsizetype jsonStringContentBytes(QByteArrayView utf8)
{
    return utf8.size() + escapeBytes(utf8);
}

void appendJSONStringContent(QByteArrayView utf8, QByteArray& out)
{
    writeUTF8Content(utf8, out);
}

void appendJSONString(const QString& text, QByteArray& out)
{
    writeString(text, out);
}

void appendJSON(const QJsonValue& value, QByteArray& out)
{
    writeValue(value, out);
}

QByteArray writeJSON(const QJsonValue& value)
{
    QByteArray out;
    writeValue(value, out);
    return out;
}

OrderedJSONObject& OrderedJSONObject::insert(const QString& key, const QJsonValue& value)
{
    insertWritten(key, writeJSON(value));
    return *this;
}

OrderedJSONObject& OrderedJSONObject::insert(const QString& key, const OrderedJSONObject& value)
{
    insertWritten(key, value.toJSON());
    return *this;
}

OrderedJSONObject& OrderedJSONObject::insert(const QString& key, const QList<OrderedJSONObject>& elements)
{
    insertWritten(key, writeOrderedJSONArray(elements));
    return *this;
}

OrderedJSONObject& OrderedJSONObject::insertUnsigned(const QString& key, quint64 value)
{
    insertWritten(key, QByteArray::number(value));
    return *this;
}

OrderedJSONObject& OrderedJSONObject::insertUTF8(const QString& key, QByteArrayView text)
{
    QByteArray written;
    writeUTF8String(text, written);
    insertWritten(key, std::move(written));
    return *this;
}

void OrderedJSONObject::insertWritten(const QString& key, QByteArray written)
{
    for (Member& member : m_members) {
        if (member.key == key) {
            member.written = std::move(written);
            return;
        }
    }
    m_members.append(Member{key, std::move(written)});
}

QByteArray OrderedJSONObject::toJSON() const
{
    QByteArray out;
    writeMembers(m_members, out, [](const Member& member, QByteArray& text) { text.append(member.written); });
    return out;
}

QByteArray writeOrderedJSONArray(const QList<OrderedJSONObject>& elements)
{
    QByteArray out("[");
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(elements[i].toJSON());
    }
    out.append(']');
    return out;
}

QString iso8601(const QDateTime& date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    // Floor, so that a time just before a whole second never rounds up into it.
    const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseISO8601(const QString& text, ISO8601Fraction fraction)
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]+))?"
        "(?:(Z)|([+-])([0-9]{2}):([0-9]{2}))\\z"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QStringView fractionDigits = match.capturedView(7);
    if (!fractionDigits.isEmpty() && fraction == ISO8601Fraction::refused)
        return std::nullopt;
    auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate day(number(1), number(2), number(3));
    // ".5" is half a second: the digits are read as thousandths after padding to three.
    const int milliseconds = fractionDigits.left(3).toString().leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(number(4), number(5), number(6), milliseconds);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (match.capturedView(8).isEmpty()) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.capturedView(9) == u'-' ? -1 : 1);
    }
    const QDateTime local(day, time, Qt::UTC);
    return local.addSecs(-offsetSeconds);
}
