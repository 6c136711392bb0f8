#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// One read of a run's output. `sequence` numbers a run's lines from 1 across both streams.
struct AgentTaskLogLine {
    qint64 sequence = 0;
    QString text;
    // "stdout" or "stderr".
    QString stream;
    QDateTime createdAt;

    QJsonObject toJSON() const;
    // All four keys are required. Throws JSONDecodeError.
    static AgentTaskLogLine fromJSON(const QJsonValue& value);

    bool operator==(const AgentTaskLogLine&) const = default;
};
