#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The answer to a message sent into a session.
struct AgentSessionSendResult {
    QString sessionID;
    bool accepted = false;
    bool deliveredToProvider = false;
    std::optional<qint64> providerExitCode;

    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentSessionSendResult fromJSON(const QJsonValue& value);
};
