#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// How the Agent is doing, as the phone sees it.
struct AgentDiagnosticsStatus {
    // "stopped", "starting", "running" or "failed" (never the failure text).
    QString agentState;
    int port = 0;
    // The first private LAN address, or "Unavailable".
    QString networkAddress;
    qint64 sessionSubscriptions = 0;
    qint64 taskSubscriptions = 0;
    bool codexInstalled = false;
    // No key when the provider knows no version.
    std::optional<QString> codexVersion;

    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentDiagnosticsStatus fromJSON(const QJsonValue& value);

    bool operator==(const AgentDiagnosticsStatus&) const = default;
};

