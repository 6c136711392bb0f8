#pragma once

#include "platform/store/RecordType.h"
#include "projectops/tasks/values/AgentTaskLogLine.h"

// One log line of one run as stored, keyed by "<runID>:<sequence>". A stored line is never
// rewritten; it only leaves by being deleted.
struct AgentTaskLogRecord {
    QString id;
    QString runID;
    qint64 sequence = 0;
    QString text;
    QString stream;
    QDateTime createdAt;

    static AgentTaskLogRecord from(const QString& runID, const AgentTaskLogLine& line);
    // The run id, ":", the sequence in decimal: "run_ABC:7". Case and digits kept as given.
    static QString recordID(const QString& runID, qint64 sequence);
    AgentTaskLogLine makeLogLine() const;

    static const RecordType<AgentTaskLogRecord>& recordType();
};
