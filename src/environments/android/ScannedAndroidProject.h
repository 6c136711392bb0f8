#pragma once

#include "environments/android/AndroidBuildModule.h"

#include <QList>
#include <QString>

// What a scan of one Android project found: the root folder's path exactly as the scanner was
// given it (the folder holding "settings.gradle" or "settings.gradle.kts"), and its modules.
struct ScannedAndroidProject {
    QString projectPath;
    QList<AndroidBuildModule> modules;
};
