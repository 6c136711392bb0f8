#pragma once

#include "environments/xcode/XcodeScheme.h"

#include <QList>
#include <QString>

// What a scan of one Xcode project bundle found: the bundle's path exactly as it was handed to
// the scan, and its schemes (never empty after a successful scan).
struct ScannedXcodeProject {
    QString projectPath;
    QList<XcodeScheme> schemes;
};
