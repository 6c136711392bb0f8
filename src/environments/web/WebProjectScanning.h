#pragma once

#include "environments/web/ScannedWebProject.h"
#include "environments/web/WebPackageManifest.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// What the Web tab asks of a scanner: WebProjectScanner on the desktop, a scripted one in
// tests. Called from the main thread; the scanner must outlive the calls it is awaiting.
class WebProjectScanning {
public:
    virtual ~WebProjectScanning() = default;

    // Nothing when the folder has no "package.json"; throws when it cannot be read or decoded.
    virtual QCoro::Task<std::optional<WebPackageManifest>> readManifest(QString folder) = 0;
    // The project folders at or below the folder, sorted by path. Never throws.
    virtual QCoro::Task<QStringList> discoverProjects(QString folder) = 0;
    // The folder's package manager and scripts, its manifest's links followed within
    // `chosenFolder` (the folder the search that offered it was given, or `root` itself);
    // throws when the folder cannot be read.
    virtual QCoro::Task<ScannedWebProject> scan(QString root, QString chosenFolder) = 0;
};
