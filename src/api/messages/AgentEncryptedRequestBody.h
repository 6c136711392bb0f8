#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

// The plaintext inside a phone's request envelope: {"body": standard base64 with padding}.
struct AgentEncryptedRequestBody {
    QByteArray body;

    bool operator==(const AgentEncryptedRequestBody&) const = default;

    QJsonObject toJSON() const;
    // "body" is required and must be standard base64 with its padding; other keys are ignored.
    // Throws JSONDecodeError.
    static AgentEncryptedRequestBody fromJSON(const QJsonValue& json);
};
