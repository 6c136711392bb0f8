/*
 * Converts the JSON members that need more than a plain lookup: string maps, 32-bit integers and
 * dates in two forms. Both date readers end in dateFrom(), the counterpart of dateJSON(). The form
 * is not guessed from the member but given by the caller, so a date has to be read with the
 * DateForm it was written with; the other one ends in a typeMismatch error.
 */
#include "projectops/tasks/records/TaskJSONFields.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

#include <cmath>
#include <limits>

namespace TaskJSONFields {

namespace {

using Kind = JSONDecodeError::Kind;

// 2001-01-01 00:00:00 UTC in milliseconds since 1970.
constexpr qint64 referenceDateMSecs = 978307200000;

// Keeps a missing key and an explicit null apart in the error kind, which isAbsent() treats as
// one.
QJsonValue requiredMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue member = object.value(key);
    if (member.isUndefined())
        throw JSONDecodeError(Kind::keyNotFound, key);
    if (member.isNull())
        throw JSONDecodeError(Kind::valueNotFound, key);
    return member;
}

QDateTime dateFrom(const QJsonValue& member, const QString& key, DateForm form)
{
    if (form == DateForm::iso8601) {
        if (member.isString()) {
            if (const std::optional<QDateTime> date = parseISO8601(member.toString()))
                return *date;
        }
        throw JSONDecodeError(Kind::typeMismatch, key);
    }
    if (!member.isDouble() || !std::isfinite(member.toDouble()))
        throw JSONDecodeError(Kind::typeMismatch, key);
    // Rounded to whole milliseconds, as multiplying a fraction by 1000 can land just beside the
    // integer. 86400.25 becomes 86400250, which is 2001-01-02 00:00:00.250 UTC.
    const double milliseconds = std::round(member.toDouble() * 1000.0);
    // Far outside any date a file could have been collected on; refused rather than wrapped.
    if (std::fabs(milliseconds) > 1e15)
        throw JSONDecodeError(Kind::typeMismatch, key);
    return QDateTime::fromMSecsSinceEpoch(referenceDateMSecs + qint64(milliseconds), Qt::UTC);
}

} // namespace

QMap<QString, QString> requiredStringMap(const QJsonObject& object, const QString& key)
{
    const QJsonValue member = requiredMember(object, key);
    if (!member.isObject())
        throw JSONDecodeError(Kind::typeMismatch, key);
    QMap<QString, QString> map;
    const QJsonObject entries = member.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // One value that is not a string refuses the whole map. The error names the entry too, as
        // in "env.PATH".
        if (!it.value().isString())
            throw JSONDecodeError(Kind::typeMismatch, key + u'.' + it.key());
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

QJsonObject stringMapJSON(const QMap<QString, QString>& map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

std::optional<qint32> optionalInt32(const QJsonObject& object, const QString& key)
{
    // Read with 64 bits first, so that 2147483648 is refused below instead of turning negative in
    // the cast.
    const std::optional<qint64> number = JSONObjectReader(object).optionalInteger(key);
    if (!number)
        return std::nullopt;
    if (*number < std::numeric_limits<qint32>::min() || *number > std::numeric_limits<qint32>::max())
        throw JSONDecodeError(Kind::typeMismatch, key);
    return qint32(*number);
}

QJsonValue dateJSON(const QDateTime& date, DateForm form)
{
    if (form == DateForm::iso8601)
        return iso8601(date);
    // Dates before 2001 come out negative. 978307201500 ms since 1970 gives 1.5.
    return double(date.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
}

QDateTime requiredDate(const QJsonObject& object, const QString& key, DateForm form)
{
    return dateFrom(requiredMember(object, key), key, form);
}

std::optional<QDateTime> optionalDate(const QJsonObject& object, const QString& key, DateForm form)
{
    // Only a missing or null member counts as no date; one that is present but malformed still
    // throws.
    if (isAbsent(object, key))
        return std::nullopt;
    return dateFrom(object.value(key), key, form);
}

bool isAbsent(const QJsonObject& object, const QString& key)
{
    const QJsonValue member = object.value(key);
    return member.isUndefined() || member.isNull();
}

} // namespace TaskJSONFields
