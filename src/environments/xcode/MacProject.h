#pragma once

#include "environments/xcode/XcodeScheme.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// A registered Xcode project bundle as the screens see it.
struct MacProject {
    // Stays the same when the same bundle is saved again.
    QUuid id;
    // The associated Codex project, by name.
    QString codexProjectName;
    // The bundle's file name with its extension ("App.xcodeproj").
    QString projectFileName;
    // Exactly as scanned, compared as text.
    QString projectPath;
    QList<XcodeScheme> schemes;
    // The bookmark layer's opaque bytes for reopening the bundle; absent when none was made.
    std::optional<QByteArray> bookmarkData;
    // The time of the last save, not of the first registration.
    QDateTime addedAt;

    friend bool operator==(const MacProject&, const MacProject&) = default;
};
