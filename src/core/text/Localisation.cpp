/*
 * Picks a string table by locale and looks keys up in it. The first lookup loads both tables from
 * the linked-in resources, after which they are only read, so lookups need no lock. Keys that are
 * not found go into a separate, mutex-guarded record and come back as the text itself. The
 * overloads without a locale read the stored preference on each call.
 */
#include "core/text/Localisation.h"

#include "core/preferences/AppLanguage.h"
#include "platform/files/UserDefaults.h"
#include "platform/logging/AppLogger.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

// Kept outside the unnamed namespace because Q_INIT_RESOURCE does not work inside a namespace.
static void initLocalizedStringsResource()
{
    // The tables live in this static library's resources, which are linked in only when
    // something initialises them by name.
    Q_INIT_RESOURCE(LocalizedStrings);
}

namespace {

using StringTable = QHash<QString, QString>;

StringTable loadTable(const QString& language)
{
    QFile file(QStringLiteral(":/strings/%1.json").arg(language));
    StringTable table;
    // A table that cannot be opened stays empty, so each lookup in it falls back to its key.
    if (!file.open(QIODevice::ReadOnly)) {
        AppLogger(QStringLiteral("Application")).error("strings.missing", {{"language", language}});
        return table;
    }
    // Malformed JSON gives an empty object and therefore an empty table, without a log entry.
    const QJsonObject entries = QJsonDocument::fromJson(file.readAll()).object();
    // A value that is not a string is stored as an empty text; its key then counts as found and is
    // not recorded as missing.
    for (auto it = entries.begin(); it != entries.end(); ++it)
        table.insert(it.key(), it.value().toString());
    return table;
}

struct StringTables {
    StringTable english;
    StringTable simplifiedChinese;

    StringTables()
    {
        // Must come before the loads, which open files inside this resource.
        initLocalizedStringsResource();
        english = loadTable(QStringLiteral("en"));
        simplifiedChinese = loadTable(QStringLiteral("zh-Hans"));
    }
};

const StringTables& tables()
{
    static const StringTables loaded; // thread-safe one-time load
    return loaded;
}

// Lookups run on any thread, so the record of missing keys is guarded.
struct MissingKeyRecord {
    static constexpr qsizetype capacity = 512;
    QMutex mutex;
    QList<MissingStringKey> keys;
};

MissingKeyRecord& missingKeyRecord()
{
    static MissingKeyRecord record;
    return record;
}

void recordMissingKey(const QString& language, const QString& key)
{
    MissingKeyRecord& record = missingKeyRecord();
    const QMutexLocker lock(&record.mutex);
    const MissingStringKey missing{language, key};
    // The size test comes first, so a full record skips the linear search; the search itself never
    // covers more than 511 entries.
    if (record.keys.size() < MissingKeyRecord::capacity && !record.keys.contains(missing))
        record.keys.append(missing);
}

bool isSimplifiedChinese(const QLocale& locale)
{
    if (locale.language() != QLocale::Chinese)
        return false;
    if (locale.script() == QLocale::SimplifiedHanScript)
        return true;
    if (locale.script() == QLocale::TraditionalHanScript)
        return false;
    // Reached only when the script is neither of the two Han forms; the territory then decides,
    // and any other than these three counts as Simplified.
    const QLocale::Territory territory = locale.territory();
    return territory != QLocale::Taiwan && territory != QLocale::HongKong && territory != QLocale::Macao;
}

} // namespace

QLocale appLocale()
{
    return appLocale(UserDefaults::standard());
}

QLocale appLocale(const UserDefaults& defaults)
{
    return localeForStoredLanguage(defaults.string(appLanguageKey));
}

QString localizedString(const QString& key)
{
    return localizedString(key, appLocale());
}

QString localizedString(const QString& key, const QLocale& locale)
{
    const bool chinese = isSimplifiedChinese(locale);
    const StringTable& table = chinese ? tables().simplifiedChinese : tables().english;
    const auto found = table.constFind(key);
    if (found != table.constEnd())
        return *found;
    recordMissingKey(chinese ? QStringLiteral("zh-Hans") : QStringLiteral("en"), key);
    return key;
}

bool usesSimplifiedChineseTable(const QLocale& locale)
{
    return isSimplifiedChinese(locale);
}

QList<MissingStringKey> missingStringKeys()
{
    MissingKeyRecord& record = missingKeyRecord();
    const QMutexLocker lock(&record.mutex);
    return record.keys;
}

void clearMissingStringKeys()
{
    MissingKeyRecord& record = missingKeyRecord();
    const QMutexLocker lock(&record.mutex);
    record.keys.clear();
}
