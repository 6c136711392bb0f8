#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The literal text of a number member of the top-level object in JSON bytes, exactly as it was
// written ("18446744073709551615", "-1", "1.5e3"). Qt's parser keeps integers beyond signed
// 64 bits only as approximate doubles; a reader that needs such a number exactly takes its
// digits from here. Absent when the bytes are not one object, the key is missing or its value
// is not a number; of duplicated keys the last counts, as with Qt's parser. Pure; any thread.
std::optional<QByteArray> topLevelNumberText(const QByteArray& json, const QString& key);

// An unsigned 64-bit number written as bare decimal digits (no sign, fraction or exponent).
// Absent for anything else and for values beyond 2^64 - 1.
std::optional<quint64> parseUnsignedDecimal(QByteArrayView digits);

// A signed 64-bit number written as decimal digits with at most one leading "+" or "-" (the
// form query values such as a page's cursor take). Absent for anything else, blanks included,
// and for values outside the signed 64-bit range.
std::optional<qint64> parseSignedDecimal(QStringView text);

// An unsigned 64-bit number written as decimal digits with at most one leading "+" (the form
// event positions in a query or a last event id take). Absent for anything else, blanks and
// "-" included, and for values beyond 2^64 - 1.
std::optional<quint64> parseUnsignedDecimalText(QStringView text);
