#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// A request of Codex for the user's decision, carried by a session message. Only
// resolvedDecision changes, when the request is answered.
struct AgentSessionApproval {
    QString approvalID;
    QString kind;
    std::optional<QString> command;
    std::optional<QString> cwd;
    std::optional<QString> title;
    std::optional<QString> message;
    QStringList availableDecisions; // required on the wire, may be empty
    std::optional<QString> resolvedDecision;

    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentSessionApproval fromJSON(const QJsonValue& value);

    friend bool operator==(const AgentSessionApproval&, const AgentSessionApproval&) = default;
};
