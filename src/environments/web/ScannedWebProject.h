#pragma once

#include "environments/web/WebPackageManager.h"
#include "environments/web/WebProjectScript.h"

#include <QList>
#include <QString>

#include <optional>

// What a scan of one Web project found: the folder's path exactly as the scanner was given it
// (the folder holding "package.json"), the package manager, and every script sorted by name.
struct ScannedWebProject {
    QString projectPath;
    WebPackageManager packageManager = WebPackageManager::unknown;
    QList<WebProjectScript> scripts;
    // The folder the search that offered the project was given, within which its manifest's
    // links were followed, as the scanner was given it; absent when that is the project's own
    // folder.
    std::optional<QString> chosenFolderPath = std::nullopt;
};
