#pragma once

#include "projectops/tasks/values/AgentErrorSummary.h"

#include <QJsonObject>
#include <QString>

// The reply of a sent error summary: the session as the phone named it, and what was sent.
struct AgentTaskErrorSummaryResponse {
    QString sessionId;
    // Always true in a reply: a failed send is an error reply.
    bool sent = true;
    AgentErrorSummary summary;

    QJsonObject toJSON() const
    {
        return QJsonObject{{QStringLiteral("sessionId"), sessionId},
                           {QStringLiteral("sent"), sent},
                           {QStringLiteral("summary"), summary.toJSON()}};
    }
};
