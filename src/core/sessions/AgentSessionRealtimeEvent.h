#pragma once

#include "core/json/JSONValue.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The payload of one live "session.event". Only kind, sessionID and createdAt are always there;
// each kind fills the optional fields that concern it. item is a Codex item passed through.
struct AgentSessionRealtimeEvent {
    QString kind;
    QString sessionID;
    std::optional<QString> projectID;
    std::optional<QString> providerSessionID;
    std::optional<QString> turnID;
    std::optional<QString> itemID;
    std::optional<QString> itemType;
    std::optional<QString> toolKind;
    std::optional<QString> approvalID;
    std::optional<QString> approvalKind;
    std::optional<QString> command;
    std::optional<QString> cwd;
    std::optional<QString> title;
    std::optional<QStringList> availableDecisions;
    std::optional<QString> decision;
    std::optional<QString> content;
    std::optional<QString> delta;
    std::optional<bool> snapshot;
    std::optional<bool> ok;
    std::optional<QString> message;
    std::optional<QString> stream;
    std::optional<QMap<QString, JSONValue>> item;
    QDateTime createdAt;

    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentSessionRealtimeEvent fromJSON(const QJsonValue& value);
};
