/*
 * Checks the texts shown to people for counts, byte sizes, relative times, dates and the version,
 * mostly with English and Simplified Chinese side by side. The formatting functions take the
 * locale as an argument, and relativeTime also takes the current moment, so these results do not
 * hang on the system's language or clock. Dates are shown in the system's time zone, which their
 * test allows for by starting from local times. The version test changes a value shared by the
 * whole process and puts it back.
 */
#include "core/preferences/AppLanguage.h"
#include "core/text/DisplayFormat.h"

#include <QCoreApplication>
#include <QDateTime>

#include <gtest/gtest.h>

namespace {

const QLocale displayFormatEnglish = localeFor(AppLanguage::english);
const QLocale displayFormatChinese = localeFor(AppLanguage::simplifiedChinese);

TEST(DisplayFormat, CountsAndByteSizesInBothLanguages)
{
    struct Case {
        qint64 value;
        const char* count;
        const char* englishSize;
        const char* chineseSize;
    };
    // Units step by 1000, not 1024, and the number of decimals grows with the unit: none for KB,
    // so 1499 gives "1 KB"; at most one for MB, so 1,234,567 gives "1.2 MB"; two for GB, so
    // 2,345,678,901 gives "2.35 GB". A decimal of zero is dropped, as in "2 MB", and zero bytes
    // are written as a word.
    const Case cases[] = {
        {0, "0", "Zero KB", "零 KB"},
        {1, "1", "1 byte", "1 字节"},
        {999, "999", "999 bytes", "999 字节"},
        {1000, "1,000", "1 KB", "1 KB"},
        {1499, "1,499", "1 KB", "1 KB"},
        {999'499, "999,499", "999 KB", "999 KB"},
        {1'234'567, "1,234,567", "1.2 MB", "1.2 MB"},
        {1'500'000, "1,500,000", "1.5 MB", "1.5 MB"},
        {2'000'000, "2,000,000", "2 MB", "2 MB"},
        {2'345'678'901, "2,345,678,901", "2.35 GB", "2.35 GB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayFormat::groupedCount(c.value, displayFormatEnglish), QString::fromUtf8(c.count)) << c.value;
        EXPECT_EQ(DisplayFormat::groupedCount(c.value, displayFormatChinese), QString::fromUtf8(c.count)) << c.value;
        EXPECT_EQ(DisplayFormat::byteSize(c.value, displayFormatEnglish), QString::fromUtf8(c.englishSize)) << c.value;
        EXPECT_EQ(DisplayFormat::byteSize(c.value, displayFormatChinese), QString::fromUtf8(c.chineseSize)) << c.value;
    }
    // The C locale groups nothing by itself; counts still read grouped.
    EXPECT_EQ(DisplayFormat::groupedCount(1'234'567, QLocale::c()), QStringLiteral("1,234,567"));
    // A locale that has its own separator keeps it: German groups with dots.
    EXPECT_EQ(DisplayFormat::groupedCount(1'234'567, QLocale(QLocale::German)), QStringLiteral("1.234.567"));
}

TEST(DisplayFormat, RelativeTimesPastAndFutureInBothLanguages)
{
    // A fixed moment passed in as the present, so the offsets give the same text on every run.
    const QDateTime now(QDate(2025, 3, 5), QTime(15, 7, 30), Qt::UTC);
    struct Case {
        qint64 offsetSeconds; // negative: in the past
        const char* english;
        const char* chinese;
    };
    // Amounts are cut down, not rounded: 2 * 3600 + 3599 seconds is one second short of three
    // hours and still reads "2 hours ago". The change of unit comes exactly at its size, with 59
    // seconds still in seconds and 60 already a minute.
    const Case cases[] = {
        {0, "now", "现在"},
        {-1, "1 second ago", "1秒钟前"},
        {-59, "59 seconds ago", "59秒钟前"},
        {-60, "1 minute ago", "1分钟前"},
        {-300, "5 minutes ago", "5分钟前"},
        {-2 * 3600, "2 hours ago", "2小时前"},
        {-(2 * 3600 + 3599), "2 hours ago", "2小时前"},
        {-3 * 86400, "3 days ago", "3天前"},
        {-14 * 86400, "2 weeks ago", "2周前"},
        {-60 * 86400, "2 months ago", "2个月前"},
        {-400 * 86400, "1 year ago", "1年前"},
        {59, "in 59 seconds", "59秒钟后"},
        {300, "in 5 minutes", "5分钟后"},
        {86400, "in 1 day", "1天后"},
    };
    for (const Case& c : cases) {
        const QDateTime moment = now.addSecs(c.offsetSeconds);
        EXPECT_EQ(DisplayFormat::relativeTime(moment, now, displayFormatEnglish), QString::fromUtf8(c.english))
            << c.offsetSeconds;
        EXPECT_EQ(DisplayFormat::relativeTime(moment, now, displayFormatChinese), QString::fromUtf8(c.chinese))
            << c.offsetSeconds;
    }
}

TEST(DisplayFormat, DatePatternsPerLanguageInTheSystemTimeZone)
{
    struct Case {
        QDateTime local;
        const char* englishDateTime;
        const char* chineseDateTime;
        const char* englishTime;
        const char* chineseTime;
        const char* englishDate;
        const char* chineseDate;
    };
    // Built without a zone, these are local times, so the expected texts hold wherever the test
    // runs. Five past midnight covers the 12-hour clock, which shows 12:05 AM, and a change of
    // day: in a zone eight hours ahead of UTC it is 16:05 on December 30 in UTC, yet December 31
    // must be shown.
    const Case cases[] = {
        {QDateTime(QDate(2025, 3, 5), QTime(15, 7)), "Mar 5, 2025 at 3:07 PM", "2025年3月5日 15:07", "3:07 PM", "15:07",
         "Mar 5, 2025", "2025年3月5日"},
        {QDateTime(QDate(2024, 12, 31), QTime(0, 5)), "Dec 31, 2024 at 12:05 AM", "2024年12月31日 00:05", "12:05 AM",
         "00:05", "Dec 31, 2024", "2024年12月31日"},
    };
    for (const Case& c : cases) {
        // Given in UTC, shown in the system's zone.
        const QDateTime utc = c.local.toUTC();
        EXPECT_EQ(DisplayFormat::abbreviatedDateTime(utc, displayFormatEnglish), QString::fromUtf8(c.englishDateTime));
        EXPECT_EQ(DisplayFormat::abbreviatedDateTime(utc, displayFormatChinese), QString::fromUtf8(c.chineseDateTime));
        EXPECT_EQ(DisplayFormat::timeOfDay(utc, displayFormatEnglish), QString::fromUtf8(c.englishTime));
        EXPECT_EQ(DisplayFormat::timeOfDay(utc, displayFormatChinese), QString::fromUtf8(c.chineseTime));
        EXPECT_EQ(DisplayFormat::yearMonthDay(utc, displayFormatEnglish), QString::fromUtf8(c.englishDate));
        EXPECT_EQ(DisplayFormat::yearMonthDay(utc, displayFormatChinese), QString::fromUtf8(c.chineseDate));
    }
    // Any other language takes the English patterns.
    EXPECT_EQ(DisplayFormat::yearMonthDay(cases[0].local, QLocale(QLocale::German)), QStringLiteral("Mar 5, 2025"));
}

TEST(DisplayFormat, TheShownVersionIsTheApplicationsOrOnePointZero)
{
    // The version belongs to the whole process, so it is remembered here and restored below for
    // the tests that run afterwards.
    const QString before = QCoreApplication::applicationVersion();
    struct Case {
        QString set;
        QString shown;
    };
    // An unset version falls back to "1.0"; one that is set is shown unchanged.
    const Case cases[] = {
        {QString(), QStringLiteral("1.0")},
        {QStringLiteral("0.1.0"), QStringLiteral("0.1.0")},
        {DisplayFormat::projectVersion(), DisplayFormat::projectVersion()},
    };
    for (const Case& c : cases) {
        QCoreApplication::setApplicationVersion(c.set);
        EXPECT_EQ(DisplayFormat::applicationVersion(), c.shown) << qPrintable(c.set);
    }
    // Reached even if a check above fails, because EXPECT macros record a failure and carry on.
    QCoreApplication::setApplicationVersion(before);
    EXPECT_FALSE(DisplayFormat::projectVersion().isEmpty());
}

} // namespace
