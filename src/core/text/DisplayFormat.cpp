/*
 * Formats counts, sizes, dates and distances in time for display. Most functions first reduce the
 * given locale to one of two, Simplified Chinese or US English, and then apply that language's
 * patterns and words; the grouped count keeps the caller's own locale. Nothing is stored between
 * calls, and the current time is passed in, so results depend on the arguments and, for dates, the
 * system's time zone.
 */
#include "core/text/DisplayFormat.h"

#include "core/text/Localisation.h"

#include <QCoreApplication>

#include <array>
#include <cstdlib>

namespace {

// The locale whose patterns and words a text takes: Chinese, or English for every other.
QLocale displayFormatLocale(const QLocale& locale)
{
    // The territory is fixed too: a British locale gets the US date order and AM/PM.
    return usesSimplifiedChineseTable(locale) ? QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China)
                                              : QLocale(QLocale::English, QLocale::UnitedStates);
}

// A decimal with at most `decimals` fraction digits and no trailing zeros.
QString displayFormatTrimmedDecimal(double value, int decimals, const QLocale& locale)
{
    QString text = locale.toString(value, 'f', decimals);
    const QString point = locale.decimalPoint();
    // Zeros are stripped only behind a decimal point, otherwise "500" would shrink to "5". "2.50"
    // becomes "2.5", and "2.00" becomes "2" once the point goes as well.
    if (decimals > 0 && text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

struct DisplayFormatRelativeUnit {
    qint64 seconds;
    const char* englishSingular;
    const char* englishPlural;
    const char* chinese;
};

} // namespace

namespace DisplayFormat {

QString groupedCount(qint64 count, const QLocale& locale)
{
    // The C locale writes no group separator; numbers then read as English ones do.
    const QLocale numbers = locale.language() == QLocale::C ? QLocale(QLocale::English) : locale;
    // A German locale therefore gives "1.234.567".
    return numbers.toString(count);
}

QString byteSize(qint64 bytes, const QLocale& locale)
{
    const QLocale format = displayFormatLocale(locale);
    const bool chinese = format.language() == QLocale::Chinese;
    if (bytes == 0)
        return chinese ? QStringLiteral("零 KB") : QStringLiteral("Zero KB");
    if (std::llabs(bytes) < 1000) {
        if (chinese)
            return QStringLiteral("%1 字节").arg(bytes);
        return QStringLiteral("%1 %2").arg(bytes).arg(std::llabs(bytes) == 1 ? QStringLiteral("byte")
                                                                             : QStringLiteral("bytes"));
    }
    // Kilobytes whole, megabytes to one decimal, larger units to two, as file sizes are shown.
    static constexpr std::array<const char*, 5> units{"KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes) / 1000.0;
    std::size_t unit = 0;
    // The limit is 999.5 and not 1000 because rounding would otherwise show "1000 KB". 999,499
    // bytes stay "999 KB"; 999,500 become 0.9995 MB, shown as "1 MB". The second condition stops
    // at PB, the last unit.
    while (std::abs(value) >= 999.5 && unit + 1 < units.size()) {
        value /= 1000.0;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    return displayFormatTrimmedDecimal(value, decimals, format) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString abbreviatedDateTime(const QDateTime& moment, const QLocale& locale)
{
    const QLocale format = displayFormatLocale(locale);
    // toString() writes the clock time the value itself carries, so a UTC moment must be converted
    // first.
    const QDateTime local = moment.toLocalTime();
    if (format.language() == QLocale::Chinese)
        return format.toString(local, QStringLiteral("yyyy年M月d日 HH:mm"));
    // The quotes keep the letters of "at" from being read as format codes, and AP switches h to
    // the 12-hour clock.
    return format.toString(local, QStringLiteral("MMM d, yyyy 'at' h:mm AP"));
}

QString timeOfDay(const QDateTime& moment, const QLocale& locale)
{
    const QLocale format = displayFormatLocale(locale);
    const QDateTime local = moment.toLocalTime();
    if (format.language() == QLocale::Chinese)
        return format.toString(local, QStringLiteral("HH:mm"));
    return format.toString(local, QStringLiteral("h:mm AP"));
}

QString yearMonthDay(const QDateTime& moment, const QLocale& locale)
{
    const QLocale format = displayFormatLocale(locale);
    const QDateTime local = moment.toLocalTime();
    if (format.language() == QLocale::Chinese)
        return format.toString(local, QStringLiteral("yyyy年M月d日"));
    return format.toString(local, QStringLiteral("MMM d, yyyy"));
}

QString relativeTime(const QDateTime& moment, const QDateTime& now, const QLocale& locale)
{
    const bool chinese = usesSimplifiedChineseTable(locale);
    const qint64 distance = now.secsTo(moment); // negative: in the past
    const qint64 magnitude = std::llabs(distance);
    // secsTo() counts whole seconds, so a distance under one second in either direction is "now".
    if (magnitude < 1)
        return chinese ? QStringLiteral("现在") : QStringLiteral("now");

    // Months and years are fixed lengths of 30 and 365 days, not calendar ones: 364 days give "12
    // months", 365 give "1 year". The order must stay largest first, since the loop below takes
    // the first unit that fits.
    static constexpr qint64 day = 24 * 60 * 60;
    static constexpr std::array<DisplayFormatRelativeUnit, 7> units{{
        {365 * day, "year", "years", "年"},
        {30 * day, "month", "months", "个月"},
        {7 * day, "week", "weeks", "周"},
        {day, "day", "days", "天"},
        {60 * 60, "hour", "hours", "小时"},
        {60, "minute", "minutes", "分钟"},
        {1, "second", "seconds", "秒钟"},
    }};
    const DisplayFormatRelativeUnit* chosen = &units.back();
    for (const DisplayFormatRelativeUnit& unit : units) {
        if (magnitude >= unit.seconds) {
            chosen = &unit;
            break;
        }
    }
    // Division drops the remainder: 7,199 seconds in the past read "1 hour ago", and 7,200 read "2
    // hours ago".
    const qint64 count = magnitude / chosen->seconds;
    if (chinese) {
        return QString::number(count) + QString::fromUtf8(chosen->chinese)
            + (distance < 0 ? QStringLiteral("前") : QStringLiteral("后"));
    }
    const QString amount =
        QString::number(count) + QLatin1Char(' ')
        + QLatin1String(count == 1 ? chosen->englishSingular : chosen->englishPlural);
    return distance < 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

QString applicationVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0") : version;
}

QString projectVersion()
{
    // The macro must expand to a string literal, as QStringLiteral accepts nothing else.
    return QStringLiteral(OSTREL_PROJECT_VERSION);
}

} // namespace DisplayFormat
