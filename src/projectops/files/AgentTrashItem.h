#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One entry of the project file trash: what was moved where, and until when it is kept.
struct AgentTrashItem {
    // "trash_" and a lower-case UUID.
    QString trashId;
    // The owning project's id as lower-case UUID text.
    QString projectId;
    // Where the item was, relative to the project folder.
    QString originalPath;
    // Where it lies now, an absolute path inside the trash folder.
    QString trashPath;
    // "delete", the only operation that trashes.
    QString operation;
    QDateTime createdAt;
    // Absent: the entry never expires.
    std::optional<QDateTime> expiresAt;

    // Keys are the field names; "expiresAt" is left out when absent.
    QJsonObject toJSON() const;
    // Every key but "expiresAt" is required; dates are strict ISO 8601. Throws JSONDecodeError.
    static AgentTrashItem fromJSON(const QJsonValue& value);

    bool operator==(const AgentTrashItem&) const = default;
};
