#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <type_traits>
#include <variant>

// One stored field value as SQLite holds it: NULL, an integer, a real, text or bytes.
using StoreValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// The SQL type of a column.
enum class StoreType { integer, real, text, blob };

// How a field type of a record becomes a StoreValue and back. Dates are integer milliseconds
// since the epoch, UTC; bools are 0 or 1; an empty std::optional is NULL. Add a specialisation
// here only for a type that every owner would store the same way; anything else (an enum stored
// as its text, say) is better declared with a getter and setter on the record type.
template <class V>
struct StoreValueTraits;

template <>
struct StoreValueTraits<QString> {
    static constexpr StoreType type = StoreType::text;
    static StoreValue toStore(const QString& value) { return value; }
    static QString fromStore(const StoreValue& value)
    {
        const QString* text = std::get_if<QString>(&value);
        return text ? *text : QString();
    }
};

template <>
struct StoreValueTraits<QByteArray> {
    static constexpr StoreType type = StoreType::blob;
    static StoreValue toStore(const QByteArray& value) { return value; }
    static QByteArray fromStore(const StoreValue& value)
    {
        if (const QByteArray* bytes = std::get_if<QByteArray>(&value))
            return *bytes;
        if (const QString* text = std::get_if<QString>(&value))
            return text->toUtf8();
        return QByteArray();
    }
};

template <>
struct StoreValueTraits<qint64> {
    static constexpr StoreType type = StoreType::integer;
    static StoreValue toStore(qint64 value) { return value; }
    static qint64 fromStore(const StoreValue& value)
    {
        if (const qint64* number = std::get_if<qint64>(&value))
            return *number;
        if (const double* real = std::get_if<double>(&value))
            return static_cast<qint64>(*real);
        return 0;
    }
};

template <>
struct StoreValueTraits<int> {
    static constexpr StoreType type = StoreType::integer;
    static StoreValue toStore(int value) { return qint64(value); }
    static int fromStore(const StoreValue& value) { return int(StoreValueTraits<qint64>::fromStore(value)); }
};

template <>
struct StoreValueTraits<bool> {
    static constexpr StoreType type = StoreType::integer;
    static StoreValue toStore(bool value) { return qint64(value ? 1 : 0); }
    static bool fromStore(const StoreValue& value) { return StoreValueTraits<qint64>::fromStore(value) != 0; }
};

template <>
struct StoreValueTraits<double> {
    static constexpr StoreType type = StoreType::real;
    static StoreValue toStore(double value) { return value; }
    static double fromStore(const StoreValue& value)
    {
        if (const double* real = std::get_if<double>(&value))
            return *real;
        if (const qint64* number = std::get_if<qint64>(&value))
            return double(*number);
        return 0;
    }
};

template <>
struct StoreValueTraits<QDateTime> {
    static constexpr StoreType type = StoreType::integer;
    static StoreValue toStore(const QDateTime& value) { return qint64(value.toMSecsSinceEpoch()); }
    static QDateTime fromStore(const StoreValue& value)
    {
        return QDateTime::fromMSecsSinceEpoch(StoreValueTraits<qint64>::fromStore(value), Qt::UTC);
    }
};

// Kept as lower-case text without braces; text that is no UUID reads back as the null UUID.
template <>
struct StoreValueTraits<QUuid> {
    static constexpr StoreType type = StoreType::text;
    static StoreValue toStore(const QUuid& value) { return value.toString(QUuid::WithoutBraces); }
    static QUuid fromStore(const StoreValue& value)
    {
        const QString* text = std::get_if<QString>(&value);
        return text ? QUuid::fromString(*text) : QUuid();
    }
};

template <class V>
struct StoreValueTraits<std::optional<V>> {
    static constexpr StoreType type = StoreValueTraits<V>::type;
    static StoreValue toStore(const std::optional<V>& value)
    {
        return value ? StoreValueTraits<V>::toStore(*value) : StoreValue();
    }
    static std::optional<V> fromStore(const StoreValue& value)
    {
        if (std::holds_alternative<std::monostate>(value))
            return std::nullopt;
        return StoreValueTraits<V>::fromStore(value);
    }
};

template <class V>
inline constexpr bool isOptionalStoreField = false;
template <class V>
inline constexpr bool isOptionalStoreField<std::optional<V>> = true;

// A value used in a predicate, converted the same way as a field of its type. Text literals
// are taken as QString, so `StorePredicate::equal("id", "global")` compares text.
template <class V>
StoreValue toStoreValue(const V& value)
{
    using Plain = std::decay_t<V>;
    if constexpr (std::is_same_v<Plain, const char*> || std::is_same_v<Plain, char*>
                  || std::is_same_v<Plain, QLatin1String> || std::is_same_v<Plain, QStringView>)
        return StoreValueTraits<QString>::toStore(QString(value));
    else if constexpr (std::is_same_v<Plain, std::nullopt_t>)
        return StoreValue();
    else if constexpr (std::is_same_v<Plain, StoreValue>)
        return value;
    else
        return StoreValueTraits<Plain>::toStore(value);
}
