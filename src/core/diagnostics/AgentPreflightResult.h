#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// One check of the preflight: "network", "codex" or "session-store".
struct AgentPreflightCheck {
    QString name;
    bool passed = false;
    QString detail;

    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentPreflightCheck fromJSON(const QJsonValue& value);

    bool operator==(const AgentPreflightCheck&) const = default;
};

// Whether the Agent has what it needs: a LAN address, the Codex executable and a readable Codex
// data folder. `checks` always holds the three checks in that order.
struct AgentPreflightResult {
    bool networkAddressAvailable = false;
    bool codexInstalled = false;
    bool codexSessionStoreReadable = false;
    QList<AgentPreflightCheck> checks;

    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentPreflightResult fromJSON(const QJsonValue& value);

    bool operator==(const AgentPreflightResult&) const = default;
};
