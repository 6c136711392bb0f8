#pragma once

#include <QDateTime>

#include <functional>

// Where a service reads the current time. Services that decide expiry take one, so that tests
// can stand exactly on a boundary instead of sleeping past it.
using AgentClock = std::function<QDateTime()>;

// The system clock, in UTC.
inline AgentClock systemClock()
{
    return [] { return QDateTime::currentDateTimeUtc(); };
}
