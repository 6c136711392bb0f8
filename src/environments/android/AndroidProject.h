#pragma once

#include "environments/android/AndroidBuildModule.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

// A registered Android project as the screens see it.
struct AndroidProject {
    // Stays the same when the same folder is saved again.
    QUuid id;
    // The associated Codex project, by name.
    QString codexProjectName;
    QString projectFolderName;
    // Exactly as scanned: neither standardised nor with links resolved.
    QString projectPath;
    QList<AndroidBuildModule> modules;
    // The time of the last save, not of the first registration.
    QDateTime addedAt;

    friend bool operator==(const AndroidProject&, const AndroidProject&) = default;
};
