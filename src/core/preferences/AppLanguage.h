#pragma once

#include "core/preferences/RawValueEnum.h"

#include <QLocale>
#include <QString>

#include <optional>
#include <utility>

// The language the user picked inside the application, stored by its raw value under
// "language". `system` follows the system locale; the other two force a string table.
enum class AppLanguage { system, simplifiedChinese, english };

template <>
struct RawValueCases<AppLanguage> {
    static constexpr std::array<std::pair<AppLanguage, const char*>, 3> table{{
        {AppLanguage::system, "system"},
        {AppLanguage::simplifiedChinese, "simplifiedChinese"},
        {AppLanguage::english, "english"},
    }};
};

// The key of its display text in the settings ("System", "Simplified Chinese", "English").
QString displayKey(AppLanguage language);

// The locale for texts and for the windows: zh-Hans, en, or the current system locale.
QLocale localeFor(AppLanguage language);
// The same mapping applied to a stored text: an absent text, "system" and every text that is
// no raw value give the current system locale.
QLocale localeForStoredLanguage(const std::optional<QString>& stored);
