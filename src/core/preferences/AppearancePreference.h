#pragma once

#include "core/preferences/RawValueEnum.h"

#include <QString>

#include <utility>

// The colour scheme of the main window, stored by its raw value under "appearance": `system`
// keeps the palette the platform gave, `light` and `dark` force one.
enum class AppearancePreference { system, light, dark };

template <>
struct RawValueCases<AppearancePreference> {
    static constexpr std::array<std::pair<AppearancePreference, const char*>, 3> table{{
        {AppearancePreference::system, "system"},
        {AppearancePreference::light, "light"},
        {AppearancePreference::dark, "dark"},
    }};
};

// The key of its display text in the settings ("System", "Light", "Dark").
QString displayKey(AppearancePreference appearance);
