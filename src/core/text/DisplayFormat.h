#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// How the windows write numbers, sizes, dates and times, each written once here. Every function
// takes the locale to write in (the in-app one or the system's, as the screen decides): a
// Simplified Chinese locale gets the Chinese patterns and words, every other locale the English
// ones. Dates are shown in the system's time zone. Any thread.
namespace DisplayFormat {

// 1234567 as "1,234,567", with the locale's group separator.
QString groupedCount(qint64 count, const QLocale& locale);
// A file size in decimal units: "999 bytes", "1 KB", "1.5 MB", "2.35 GB" ("Zero KB" for 0).
QString byteSize(qint64 bytes, const QLocale& locale);
// An abbreviated date with a short time: "Mar 5, 2025 at 3:07 PM", "2025年3月5日 15:07".
QString abbreviatedDateTime(const QDateTime& moment, const QLocale& locale);
// A time of day, hours and minutes: "3:07 PM", "15:07".
QString timeOfDay(const QDateTime& moment, const QLocale& locale);
// A date with year, abbreviated month and day: "Mar 5, 2025", "2025年3月5日".
QString yearMonthDay(const QDateTime& moment, const QLocale& locale);
// The distance from `now` to `moment`: "now", "5 minutes ago", "in 2 hours", "5分钟前",
// "2小时后"; whole units, the largest that fits (seconds, minutes, hours, days, weeks, months,
// years).
QString relativeTime(const QDateTime& moment, const QDateTime& now, const QLocale& locale);

// The version the windows show: the application's version, "1.0" when it has none.
QString applicationVersion();
// The version this build was made as (the project version), for the application to set.
QString projectVersion();

} // namespace DisplayFormat
