#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// A short explanation of a failed run, in the language it was asked for.
struct AgentErrorSummary {
    // The error line picked from the run's output.
    QString keyError;
    QString explanation;
    QString suggestion;
    QString language;

    QJsonObject toJSON() const;
    // All four keys are required. Throws JSONDecodeError.
    static AgentErrorSummary fromJSON(const QJsonValue& value);
};
