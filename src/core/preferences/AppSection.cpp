/*
 * Gives each sidebar section its fixed title key, symbol name and group key, and derives the row's
 * accessibility identifier from the section's raw value.
 */
#include "core/preferences/AppSection.h"

AppSectionPresentation presentation(AppSection section)
{
    const QString id = rawValue(section);
    // The raw value is the tail of the identifier, so AppSection::artifacts gives
    // "sidebar.artifacts"; changing a raw value changes the identifier too.
    const QString sidebarID = QStringLiteral("sidebar.") + id;
    switch (section) {
    case AppSection::overview:
        return {QStringLiteral("Overview"), QStringLiteral("rectangle.3.group"), QStringLiteral("Home"), sidebarID};
    case AppSection::workspace:
        return {QStringLiteral("Workspace"), QStringLiteral("square.grid.2x2"), QStringLiteral("Workspace"), sidebarID};
    case AppSection::artifacts:
        return {QStringLiteral("Artifacts"), QStringLiteral("shippingbox"), QStringLiteral("Workspace"), sidebarID};
    case AppSection::connection:
        return {QStringLiteral("Connection"), QStringLiteral("network"), QStringLiteral("Application"), sidebarID};
    case AppSection::environment:
        return {QStringLiteral("Environment"), QStringLiteral("slider.horizontal.3"), QStringLiteral("Application"),
                sidebarID};
    case AppSection::settings:
        return {QStringLiteral("Settings"), QStringLiteral("gearshape"), QStringLiteral("Application"), sidebarID};
    }
    // Only a value outside the enumeration gets here; its four texts are null.
    return {};
}
