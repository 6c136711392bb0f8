#include "core/text/Localisation.h"

#include "platform/files/UserDefaults.h"
#include "platform/logging/AppLogger.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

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
    if (!file.open(QIODevice::ReadOnly)) {
        AppLogger(QStringLiteral("Application")).error(QStringLiteral("strings.missing language=") + language);
        return table;
    }
    const QJsonObject entries = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        table.insert(it.key(), it.value().toString());
    return table;
}

struct StringTables {
    StringTable english;
    StringTable simplifiedChinese;

    StringTables()
    {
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

bool isSimplifiedChinese(const QLocale& locale)
{
    if (locale.language() != QLocale::Chinese)
        return false;
    if (locale.script() == QLocale::SimplifiedHanScript)
        return true;
    if (locale.script() == QLocale::TraditionalHanScript)
        return false;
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
    const QString language = defaults.string(appLanguageKey).value_or(QStringLiteral("system"));
    if (language == QLatin1String("simplifiedChinese"))
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    if (language == QLatin1String("english"))
        return QLocale(QLocale::English);
    return QLocale::system();
}

QString localizedString(const QString& key)
{
    return localizedString(key, appLocale());
}

QString localizedString(const QString& key, const QLocale& locale)
{
    const StringTable& table = isSimplifiedChinese(locale) ? tables().simplifiedChinese : tables().english;
    return table.value(key, key);
}
