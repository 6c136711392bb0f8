#pragma once

#include <QList>
#include <QLocale>
#include <QString>

class UserDefaults;

// The language the user picked inside the application, which may differ from the system's.
// The preference is the user-defaults string "language": "simplifiedChinese" gives zh-Hans,
// "english" gives en, "system", an absent value or anything else (compared exactly, case
// included) gives the system locale: the mapping of AppLanguage (core/preferences), which the
// windows' locale uses too. Nothing is cached: a changed preference shows at the next call.

// The preference key, as the settings window stores it.
inline constexpr QLatin1String appLanguageKey("language");

QLocale appLocale();
QLocale appLocale(const UserDefaults& defaults);

// The text of `key` in the string table of the locale's language (zh-Hans for Simplified
// Chinese, en for every other language); a key without an entry shows as the key itself.
// A text may hold placeholders ("%1") that the caller fills with QString::arg. The tables are
// read once and never change, so any thread may look up.
QString localizedString(const QString& key);
QString localizedString(const QString& key, const QLocale& locale);
// Whether a locale reads the Simplified Chinese table (and the Chinese date and size patterns).
bool usesSimplifiedChineseTable(const QLocale& locale);

// A lookup that found no entry in the table of its language ("en" or "zh-Hans"). Such keys are
// recorded, each once, so that tests can tell a screen drawn with an untranslated text; the
// record keeps at most a few hundred keys, whatever the lookups.
struct MissingStringKey {
    QString language;
    QString key;
    bool operator==(const MissingStringKey&) const = default;
};
QList<MissingStringKey> missingStringKeys();
void clearMissingStringKeys();
