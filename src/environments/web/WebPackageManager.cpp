/*
 * Maps package managers to raw strings and back. The reverse lookup runs the forward mapping over
 * the list of cases, so the strings stand in one place. A new case needs a switch branch, or it is
 * written as "unknown", and a list entry, or its string is not read back.
 */
#include "environments/web/WebPackageManager.h"

QString rawValue(WebPackageManager manager)
{
    switch (manager) {
    case WebPackageManager::npm:
        return QStringLiteral("npm");
    case WebPackageManager::pnpm:
        return QStringLiteral("pnpm");
    case WebPackageManager::yarn:
        return QStringLiteral("yarn");
    case WebPackageManager::bun:
        return QStringLiteral("bun");
    case WebPackageManager::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

std::optional<WebPackageManager> webPackageManager(const QString& raw)
{
    for (WebPackageManager manager : allWebPackageManagers()) {
        if (rawValue(manager) == raw)
            return manager;
    }
    return std::nullopt;
}

const QList<WebPackageManager>& allWebPackageManagers()
{
    static const QList<WebPackageManager> managers{WebPackageManager::npm, WebPackageManager::pnpm,
                                                   WebPackageManager::yarn, WebPackageManager::bun,
                                                   WebPackageManager::unknown};
    return managers;
}
