/*
 * Maps a language choice to its settings key and its locale, with the system locale as the
 * fallback where no language is forced.
 */
#include "core/preferences/AppLanguage.h"

QString displayKey(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system:
        return QStringLiteral("System");
    case AppLanguage::simplifiedChinese:
        return QStringLiteral("Simplified Chinese");
    case AppLanguage::english:
        return QStringLiteral("English");
    }
    return {};
}

QLocale localeFor(AppLanguage language)
{
    switch (language) {
    case AppLanguage::simplifiedChinese:
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    case AppLanguage::english:
        return QLocale(QLocale::English);
    case AppLanguage::system:
        break;
    }
    return QLocale::system();
}

QLocale localeForStoredLanguage(const std::optional<QString>& stored)
{
    // There are two fallbacks: no stored text gives system directly, and a text that is no raw
    // value, such as "French", gets it from value_or.
    return localeFor(stored ? fromRawValue<AppLanguage>(*stored).value_or(AppLanguage::system) : AppLanguage::system);
}
