#pragma once

#include "platform/store/RecordType.h"
#include "projectops/AgentProjectConfig.h"

// A project's settings as stored; `projectID` (lower-case UUID text) is the key.
struct AgentProjectConfigRecord {
    QString projectID;
    std::optional<QString> defaultSessionID;
    std::optional<QString> preferredTaskID;
    std::optional<QString> notes;

    static AgentProjectConfigRecord from(const QString& projectID, const AgentProjectConfig& config);
    AgentProjectConfig config() const;

    static const RecordType<AgentProjectConfigRecord>& recordType();
};
