/*
 * Reads typed members out of a JSON object, turning every mismatch into a JSONDecodeError that
 * names the key. The public readers fetch a member through requiredMember() or optionalMember(),
 * which settle the missing and null cases, and then convert it with read() or stringList().
 * parseJSON() produces the value a reader starts from, and jsonInteger() decides what counts as an
 * integer for the integer readers.
 */
#include "core/json/JSONObjectReader.h"

#include "core/json/JSONParsing.h"
#include "core/json/JSONWriter.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace {

using Kind = JSONDecodeError::Kind;

std::optional<qint64> integerValue(const QJsonValue& value)
{
    return jsonInteger(value);
}

std::optional<QString> textValue(const QJsonValue& value)
{
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<bool> boolValue(const QJsonValue& value)
{
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

// Converts a present member with `convert`; an absent member stays absent, a member that does
// not convert is a type mismatch.
template <typename Convert>
auto read(const QString& key, const std::optional<QJsonValue>& member, Convert convert)
    -> decltype(convert(QJsonValue()))
{
    if (!member)
        return std::nullopt;
    // The converters report failure as an empty optional and know nothing of keys; the error gets
    // its key here.
    auto value = convert(*member);
    if (!value)
        throw JSONDecodeError(Kind::typeMismatch, key);
    return value;
}

QStringList stringList(const QString& key, const QJsonValue& value)
{
    if (!value.isArray())
        throw JSONDecodeError(Kind::typeMismatch, key);
    // An empty array gives an empty list, which optionalStringList() keeps distinct from an absent
    // member.
    QStringList list;
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        // The error names the element, not just the list: a number in second place under "tags" is
        // reported as "tags[1]".
        if (!array.at(i).isString())
            throw JSONDecodeError(Kind::typeMismatch, QStringLiteral("%1[%2]").arg(key).arg(i));
        list.append(array.at(i).toString());
    }
    return list;
}

} // namespace

JSONObjectReader::JSONObjectReader(const QJsonValue& value)
{
    // The key is empty because the value itself is at fault; nestedIn() later puts the enclosing
    // member's key in its place.
    if (!value.isObject())
        throw JSONDecodeError(Kind::typeMismatch, QString());
    m_object = value.toObject();
}

QJsonValue JSONObjectReader::requiredMember(const QString& key) const
{
    const QJsonValue member = m_object.value(key);
    // QJsonObject gives Undefined for a missing key and Null for an explicit null, which is what
    // lets the two failures be told apart.
    if (member.isUndefined())
        throw JSONDecodeError(Kind::keyNotFound, key);
    if (member.isNull())
        throw JSONDecodeError(Kind::valueNotFound, key);
    return member;
}

std::optional<QJsonValue> JSONObjectReader::optionalMember(const QString& key) const
{
    const QJsonValue member = m_object.value(key);
    if (member.isUndefined() || member.isNull())
        return std::nullopt;
    return member;
}

QString JSONObjectReader::requiredString(const QString& key) const
{
    // The dereference relies on requiredMember() returning a present member and on read() throwing
    // when conversion fails, so the optional is filled here. The other required readers built on
    // read() depend on the same.
    return *read(key, requiredMember(key), textValue);
}

std::optional<QString> JSONObjectReader::optionalString(const QString& key) const
{
    return read(key, optionalMember(key), textValue);
}

qint64 JSONObjectReader::requiredInteger(const QString& key) const
{
    return *read(key, requiredMember(key), integerValue);
}

std::optional<qint64> JSONObjectReader::optionalInteger(const QString& key) const
{
    return read(key, optionalMember(key), integerValue);
}

bool JSONObjectReader::requiredBool(const QString& key) const
{
    return *read(key, requiredMember(key), boolValue);
}

std::optional<bool> JSONObjectReader::optionalBool(const QString& key) const
{
    return read(key, optionalMember(key), boolValue);
}

QDateTime JSONObjectReader::requiredDate(const QString& key) const
{
    return *read(key, requiredMember(key), [](const QJsonValue& value) -> std::optional<QDateTime> {
        // Text that does not parse as a date ends up as a typeMismatch, just like a value that is
        // not a string.
        return value.isString() ? parseISO8601(value.toString()) : std::nullopt;
    });
}

QStringList JSONObjectReader::requiredStringList(const QString& key) const
{
    return stringList(key, requiredMember(key));
}

std::optional<QStringList> JSONObjectReader::optionalStringList(const QString& key) const
{
    const std::optional<QJsonValue> member = optionalMember(key);
    if (!member)
        return std::nullopt;
    // Goes straight to stringList() instead of through read(), so that a bad element keeps its
    // index in the error.
    return stringList(key, *member);
}

QJsonValue parseJSON(const QByteArray& bytes)
{
    // QJsonDocument holds only objects and arrays; wrapping the text in an array lets a bare
    // scalar through, and the one-element check refuses "1,2" smuggled into the wrapper.
    QJsonParseError error;
    const QJsonDocument document = parseJSONDocument("[" + bytes + "]", &error);
    // Empty bytes become "[]" with no element and "1,2" becomes two elements; both parse without
    // error and are caught only by the size check.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        throw JSONDecodeError(Kind::dataCorrupted, QString());
    return document.array().at(0);
}

std::optional<qint64> jsonInteger(const QJsonValue& value, qint64 minimum, qint64 maximum)
{
    if (!value.isDouble())
        return std::nullopt;
    std::optional<qint64> integer;
    // Qt keeps a 64-bit integer exactly; any other number is a double.
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    // Taken directly as an integer, because a double has 53 bits of precision and would turn
    // 9007199254740993 into 9007199254740992.
    if (cbor.isInteger()) {
        integer = cbor.toInteger();
    } else {
        // 1.5 truncates to 1 and is refused. 1e19 has no fraction but exceeds 2^63, about 9.22e18,
        // and casting it to qint64 would be undefined, so the range test must come before the
        // cast.
        const double number = value.toDouble();
        // 2^63 itself is out of range; every double below it in magnitude converts exactly.
        if (std::trunc(number) != number || !(std::fabs(number) < 9223372036854775808.0))
            return std::nullopt;
        integer = static_cast<qint64>(number);
    }
    // Both bounds are inclusive, and the default bounds refuse nothing that got this far.
    if (*integer < minimum || *integer > maximum)
        return std::nullopt;
    return integer;
}
