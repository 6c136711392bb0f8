#pragma once

#include <QDateTime>

#include <functional>

// Where the project repositories take "now" for `addedAt`; tests fix it.
using ProjectClock = std::function<QDateTime()>;

inline QDateTime projectSystemNow()
{
    return QDateTime::currentDateTimeUtc();
}
