#pragma once

#include "platform/store/RecordType.h"
#include "workspace/catalogue/WorkspaceRoot.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// The stored form of a workspace root. Only SqlWorkspaceRepository reads and writes it; callers
// see WorkspaceRoot values. `id` is the key: storing a record with a stored id updates it.
struct WorkspaceRootRecord {
    QUuid id;
    // The value's `path`.
    QString canonicalPath;
    QString name;
    bool isEnabled = false;
    std::optional<QByteArray> bookmarkData;
    QDateTime createdAt;
    std::optional<QDateTime> lastScannedAt;

    WorkspaceRootRecord() = default;
    WorkspaceRootRecord(QUuid id, QString canonicalPath, QString name, bool isEnabled,
                        std::optional<QByteArray> bookmarkData, QDateTime createdAt,
                        std::optional<QDateTime> lastScannedAt);
    // A new record holding all seven fields of the value.
    explicit WorkspaceRootRecord(const WorkspaceRoot& root);

    WorkspaceRoot value() const;
    // Takes the value's name, enabled flag and last scan (an absent one clears it), and its
    // bookmark only when it carries one. The stored id, path and createdAt stay: the record
    // already kept for a path wins over the id of a value saved again for that path.
    void apply(const WorkspaceRoot& root);

    static const RecordType<WorkspaceRootRecord>& recordType();
};
