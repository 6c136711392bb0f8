#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// A directory the user authorised. A plain value: a changed root is a new value.
struct WorkspaceRoot {
    QUuid id;
    // The canonical absolute path (standardised, symbolic links resolved).
    QString path;
    QString name;
    // Whether the root takes part in scans.
    bool isEnabled = true;
    // The bookmark (platform/SecurityScopedBookmark.h) that reopens the directory next launch.
    std::optional<QByteArray> bookmarkData;
    QDateTime createdAt;
    // Stamped when a scan is applied to the root; absent until then.
    std::optional<QDateTime> lastScannedAt;

    // Every field, texts compared in their normalised form.
    bool operator==(const WorkspaceRoot& other) const;
};

size_t qHash(const WorkspaceRoot& root, size_t seed = 0) noexcept;
