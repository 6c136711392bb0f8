#pragma once

#include "platform/store/RecordType.h"
#include "projectops/tasks/values/AgentTaskRun.h"

// A task run as stored, keyed by `taskRunID`; its artifacts are a JSON text column. Run
// records are never deleted.
struct AgentTaskRunRecord {
    QString taskRunID;
    QString taskID;
    QString projectID;
    std::optional<QString> sessionID;
    QString status;
    std::optional<int> exitCode;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    QString artifactsJSON;
    // The run's process group (see AgentTaskRun); absent in rows stored before it was kept.
    std::optional<qint64> processGroupLeaderID;
    std::optional<qint64> processGroupLeaderStartTime;

    static AgentTaskRunRecord from(const AgentTaskRun& run);
    // Rewrites only what changes during a run's life: status, exit code, finish time, artifacts
    // and the process group. The rest keeps what the record was created with.
    void update(const AgentTaskRun& run);
    AgentTaskRun makeRun() const;

    static const RecordType<AgentTaskRunRecord>& recordType();
};
