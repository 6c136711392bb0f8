#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

// Readable fixed values for catalogue tests: times as minutes after one instant (with a few
// milliseconds, so a store that drops them shows), and ids numbered 1, 2, 3...
namespace catalogue_test {

inline QDateTime at(int minute)
{
    return QDateTime::fromMSecsSinceEpoch(1'760'000'000'000 + qint64(minute) * 60'000 + 7, Qt::UTC);
}

inline QUuid uuid(int n)
{
    return QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

} // namespace catalogue_test
