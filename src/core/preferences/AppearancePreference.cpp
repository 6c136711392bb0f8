/*
 * Turns an appearance into its fixed settings key; a value outside the enumeration gives a null
 * string.
 */
#include "core/preferences/AppearancePreference.h"

QString displayKey(AppearancePreference appearance)
{
    switch (appearance) {
    case AppearancePreference::system:
        return QStringLiteral("System");
    case AppearancePreference::light:
        return QStringLiteral("Light");
    case AppearancePreference::dark:
        return QStringLiteral("Dark");
    }
    return {};
}
