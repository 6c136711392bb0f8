#pragma once

#include "environments/web/WebProject.h"
#include "platform/store/RecordType.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// The stored form of a registered Web project. `id` is the key; the package manager is kept as
// its raw string, the script list in `scriptsData` as JSON.
struct WebProjectRecord {
    QUuid id;
    QString codexProjectName;
    QString projectFolderName;
    QString projectPath;
    QString packageManagerRawValue;
    QByteArray scriptsData;
    QDateTime addedAt;
    // See WebProject; absent in records stored before it was kept.
    std::optional<QString> chosenFolderPath = std::nullopt;

    // A package manager other than the five raw strings reads as `unknown`, scripts that do not
    // read as a list of scripts as none; the record stays as it is.
    WebProject value() const;

    static const RecordType<WebProjectRecord>& recordType();
};
