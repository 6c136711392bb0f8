#pragma once

#include "environments/android/ScannedAndroidProject.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

// What the Android tab asks of a scanner: AndroidProjectScanner on the desktop, a scripted one
// in tests. Called from the main thread; the scanner must outlive the calls it is awaiting.
class AndroidProjectScanning {
public:
    virtual ~AndroidProjectScanning() = default;

    // Whether the folder holds "settings.gradle" or "settings.gradle.kts".
    virtual QCoro::Task<bool> isProjectRoot(QString folder) = 0;
    // The Gradle roots at or below the folder, in display order. Never throws.
    virtual QCoro::Task<QStringList> discoverProjects(QString folder) = 0;
    // The root's modules and build tasks; throws when the root cannot be read.
    virtual QCoro::Task<ScannedAndroidProject> scan(QString projectPath) = 0;
    // Ends the tools a scan is running now and makes later scans fail: the view model that asked
    // is going away. Returns at once.
    virtual void stopTools() {}
};
