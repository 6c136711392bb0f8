#pragma once

#include "platform/store/RecordType.h"
#include "projectops/tasks/values/AgentTaskDefinition.h"

// A task definition as stored, keyed by `taskID` across the whole store; its lists and
// environment are JSON text columns.
struct AgentTaskDefinitionRecord {
    QString taskID;
    QString projectID;
    QString name;
    QString type;
    QString command;
    QString argsJSON;
    QString cwd;
    QString envJSON;
    QString artifactGlobsJSON;
    qint64 timeoutSeconds = 0;
    bool allowMobileRun = false;
    bool requiresConfirmation = false;
    QString riskLevel;
    bool enabled = false;

    static AgentTaskDefinitionRecord from(const AgentTaskDefinition& definition);
    // Rewrites every field but the key.
    void update(const AgentTaskDefinition& definition);
    AgentTaskDefinition makeDefinition() const;

    static const RecordType<AgentTaskDefinitionRecord>& recordType();

    bool operator==(const AgentTaskDefinitionRecord&) const = default;
};
