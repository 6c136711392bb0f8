/*
 * Converts an approval request to its JSON object and back. The id, the kind and the list of
 * decisions are on the wire every time, while the other members are written only when they hold a
 * value, and fromJSON() reads them by the same split.
 */
#include "core/sessions/AgentSessionApproval.h"

#include "core/json/JSONObjectReader.h"

#include <QJsonArray>

QJsonObject AgentSessionApproval::toJSON() const
{
    QJsonObject object{{QStringLiteral("approvalId"), approvalID},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("availableDecisions"), QJsonArray::fromStringList(availableDecisions)}};
    // What counts is whether a value is held, not whether it is empty: a command of "" is still
    // written, and only an absent one leaves its key out.
    if (command)
        object.insert(QStringLiteral("command"), *command);
    if (cwd)
        object.insert(QStringLiteral("cwd"), *cwd);
    if (title)
        object.insert(QStringLiteral("title"), *title);
    if (message)
        object.insert(QStringLiteral("message"), *message);
    if (resolvedDecision)
        object.insert(QStringLiteral("resolvedDecision"), *resolvedDecision);
    return object;
}

AgentSessionApproval AgentSessionApproval::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentSessionApproval approval;
    approval.approvalID = reader.requiredString(QStringLiteral("approvalId"));
    approval.kind = reader.requiredString(QStringLiteral("kind"));
    approval.command = reader.optionalString(QStringLiteral("command"));
    approval.cwd = reader.optionalString(QStringLiteral("cwd"));
    approval.title = reader.optionalString(QStringLiteral("title"));
    approval.message = reader.optionalString(QStringLiteral("message"));
    approval.availableDecisions = reader.requiredStringList(QStringLiteral("availableDecisions"));
    approval.resolvedDecision = reader.optionalString(QStringLiteral("resolvedDecision"));
    return approval;
}
