#pragma once

#include "core/preferences/RawValueEnum.h"

#include <QString>

#include <utility>

// The sections of the main window's sidebar, in the order the sidebar lists them. The selected
// one is stored by its raw value under "selectedSection".
enum class AppSection { overview, workspace, artifacts, connection, environment, settings };

template <>
struct RawValueCases<AppSection> {
    static constexpr std::array<std::pair<AppSection, const char*>, 6> table{{
        {AppSection::overview, "overview"},
        {AppSection::workspace, "workspace"},
        {AppSection::artifacts, "artifacts"},
        {AppSection::connection, "connection"},
        {AppSection::environment, "environment"},
        {AppSection::settings, "settings"},
    }};
};

// What the sidebar shows of a section: the key of its title, its symbol name, the key of the
// group it is listed under and the accessibility identifier of its row.
struct AppSectionPresentation {
    QString titleKey;
    QString symbol;
    QString groupKey;
    QString accessibilityIdentifier;
};

AppSectionPresentation presentation(AppSection section);
