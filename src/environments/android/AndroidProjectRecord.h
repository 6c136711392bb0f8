#pragma once

#include "environments/android/AndroidProject.h"
#include "platform/store/RecordType.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

// The stored form of a registered Android project. `id` is the key; the module list is kept in
// `modulesData` as JSON.
struct AndroidProjectRecord {
    QUuid id;
    QString codexProjectName;
    QString projectFolderName;
    QString projectPath;
    QByteArray modulesData;
    QDateTime addedAt;

    // Modules that do not read as a list of modules read as none; the record stays as it is.
    AndroidProject value() const;

    static const RecordType<AndroidProjectRecord>& recordType();
};
