#pragma once

#include "platform/AgentError.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The one JSON writer of the Agent. Every reply, stored JSON text and signed or authenticated
// byte string goes through it, because the phone compares some of these bytes exactly and
// expects the form its own encoder produces:
// - object members sorted by the UTF-8 bytes of their keys, compact (no spaces, no newlines);
// - every "/" in a string written as "\/", control characters as \b \f \n \r \t or \u00xx,
//   everything else (non-ASCII included) as UTF-8;
// - integers exactly, 64-bit included; doubles with an integral value up to 2^54 as plain digits
//   without ".0", other doubles in their shortest round-trip form (exponent form below 1e-4 and
//   above 2^54: "1e-05", "3.602879701896397e+16");
// - numbers that are infinite or not a number refused with JSONWriteError.
// Pure functions; any thread.

class JSONWriteError : public AgentError {
public:
    enum class Kind { nonFiniteNumber };

    explicit JSONWriteError(Kind kind)
        : AgentError(QStringLiteral("Unable to write a number that is infinite or not a number in JSON.")), kind(kind)
    {
    }
    OSTREL_AGENT_ERROR(JSONWriteError)

    Kind kind;
};

// Writes the value with every object's keys sorted. Throws JSONWriteError.
QByteArray writeJSON(const QJsonValue& value);
// The same bytes, added to the end of `out`.
void appendJSON(const QJsonValue& value, QByteArray& out);

// Appends the text as a JSON string, exactly as writeJSON writes a string value, for callers
// that write a fixed object's members themselves on a hot path.
void appendJSONString(const QString& text, QByteArray& out);
// The same for a text given as its UTF-8 bytes.
void appendJSONUTF8String(QByteArrayView utf8, QByteArray& out);
// The same without the quotes, for a writer that writes one long string in pieces (each piece
// of whole characters) between quotes of its own.
void appendJSONStringContent(QByteArrayView utf8, QByteArray& out);
// How many bytes appendJSONStringContent writes for `utf8`, for a writer that sizes a long
// reply once before writing it.
qsizetype jsonStringContentBytes(QByteArrayView utf8);

// An object written with its members in the order they were inserted, for the objects that the
// peer's encoder writes in declaration order rather than sorted. Nested values given as
// QJsonValue are written sorted by writeJSON; nested OrderedJSONObjects keep their own order.
// Inserting a key that is already present replaces its value in place.
class OrderedJSONObject {
public:
    // Throws JSONWriteError.
    OrderedJSONObject& insert(const QString& key, const QJsonValue& value);
    OrderedJSONObject& insert(const QString& key, const OrderedJSONObject& value);
    // An array whose elements each keep their own member order.
    OrderedJSONObject& insert(const QString& key, const QList<OrderedJSONObject>& elements);
    // An unsigned 64-bit number above 2^63 has no exact QJsonValue form; this keeps it exact.
    OrderedJSONObject& insertUnsigned(const QString& key, quint64 value);
    // A string given as its UTF-8 bytes, escaped like any other; a long text skips the round
    // trip through QString and QJsonValue.
    OrderedJSONObject& insertUTF8(const QString& key, QByteArrayView text);

    QByteArray toJSON() const;

private:
    void insertWritten(const QString& key, QByteArray written);

    struct Member {
        QString key;
        QByteArray written;
    };
    QList<Member> m_members;
};

// A compact array of objects that each keep their own member order ("[]" when empty).
QByteArray writeOrderedJSONArray(const QList<OrderedJSONObject>& elements);

// "2024-05-01T09:30:00Z": UTC, whole seconds (any fraction is cut off), "Z".
QString iso8601(const QDateTime& date);

// Whether a date text may carry a fraction of a second. The Agent's own dates never do; only
// the times that Codex writes into its session files carry one ("08:20:15.596Z").
enum class ISO8601Fraction { refused, accepted };

// Reads exactly "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+HH:MM"/"-HH:MM" offset. A missing
// zone, lower-case separators or an impossible date do not parse; a fraction of a second
// (a dot and one or more digits after the seconds) parses only when accepted, and is kept to
// the millisecond. The result is in UTC.
std::optional<QDateTime> parseISO8601(const QString& text, ISO8601Fraction fraction = ISO8601Fraction::refused);
