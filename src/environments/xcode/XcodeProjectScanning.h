#pragma once

#include "environments/xcode/ScannedXcodeProject.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

// What the Xcode tab asks of a scanner: XcodeProjectScanner on the desktop, a scripted one in
// tests. Called from the main thread; the scanner must outlive the calls it is awaiting.
class XcodeProjectScanning {
public:
    virtual ~XcodeProjectScanning() = default;

    // The ".xcodeproj" bundles below the folder, in display order. Never throws.
    virtual QCoro::Task<QStringList> discoverProjects(QString folder) = 0;
    // The bundle's schemes with their device families; throws when they cannot be read.
    virtual QCoro::Task<ScannedXcodeProject> scan(QString projectPath) = 0;
    // Ends the tools a scan is running now and makes later scans fail: the view model that asked
    // is going away. Returns at once.
    virtual void stopTools() {}
};
