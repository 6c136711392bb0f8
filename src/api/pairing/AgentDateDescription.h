#pragma once

#include <QDateTime>
#include <QString>

// How log lines show a moment: the date and the time to the second in UTC, then the zero
// offset, e.g. "2025-01-02 03:04:05 +0000".
inline QString dateDescription(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}
