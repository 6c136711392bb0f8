#pragma once

#include "environments/web/WebPackageManager.h"
#include "environments/web/WebProjectScript.h"

#include <QList>
#include <QString>

// What a scan of one Web project found: the folder's path exactly as the scanner was given it
// (the folder holding "package.json"), the package manager, and every script sorted by name.
struct ScannedWebProject {
    QString projectPath;
    WebPackageManager packageManager = WebPackageManager::unknown;
    QList<WebProjectScript> scripts;
};
