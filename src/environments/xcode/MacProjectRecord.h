#pragma once

#include "environments/xcode/MacProject.h"
#include "platform/store/RecordType.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// The stored form of a registered Xcode project. `id` is the key; the scheme list is kept in
// `schemesData` as JSON, the bookmark as the bytes it is.
struct MacProjectRecord {
    QUuid id;
    QString codexProjectName;
    QString projectFileName;
    QString projectPath;
    QByteArray schemesData;
    std::optional<QByteArray> bookmarkData;
    QDateTime addedAt;

    // Schemes are read as a list of schemes, else as the older list of scheme names (each then
    // without destinations), else as none; the record stays as it is.
    MacProject value() const;

    static const RecordType<MacProjectRecord>& recordType();
};
