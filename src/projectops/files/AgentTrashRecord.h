#pragma once

#include "platform/store/RecordType.h"
#include "projectops/files/AgentTrashItem.h"

// A trash entry as stored, field for field; `trashID` is the key.
struct AgentTrashRecord {
    QString trashID;
    QString projectID;
    QString originalPath;
    QString trashPath;
    QString operation;
    QDateTime createdAt;
    std::optional<QDateTime> expiresAt;

    static AgentTrashRecord from(const AgentTrashItem& item);
    AgentTrashItem item() const;

    static const RecordType<AgentTrashRecord>& recordType();
};
