#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// A summary of a project's folder tree: how many files and folders, how many bytes, and the
// latest change, over at most the service's entry limit.
struct AgentProjectFileSnapshot {
    // Lower-case UUID text.
    QString projectId;
    // The path exactly as the caller gave it.
    QString path;
    // "snap_" and a lower-case UUID.
    QString snapshotId;
    QDateTime generatedAt;
    qint64 fileCount = 0;
    qint64 directoryCount = 0;
    qint64 totalBytes = 0;
    // Absent when no examined entry reported a modification time.
    std::optional<QDateTime> latestModifiedAt;
    // Entries taken from the walk, the one that stopped it included.
    qint64 scannedEntries = 0;
    bool truncated = false;

    // "latestModifiedAt" is left out when absent.
    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentProjectFileSnapshot fromJSON(const QJsonValue& value);

    bool operator==(const AgentProjectFileSnapshot&) const = default;
};
