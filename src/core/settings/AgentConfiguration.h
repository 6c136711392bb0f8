#pragma once

#include <QString>

#include <cstdint>

class UserDefaults;

// The Agent's fixed description of itself, built once per launch.
struct AgentConfiguration {
    QString agentID;
    QString agentName;
    QString agentVersion;
    QString protocolVersion;
    std::uint16_t port = 17321;
    std::uint16_t discoveryPort = 17323;
    bool allowsLANAccess = true;
    bool enablesDiscovery = true;

    static inline const QString agentIDKey = QStringLiteral("agent.identity.id");

    // Reads the lasting agent id; on first launch creates a lower-case UUID and returns once it is
    // written (start-up only: it waits for the preferences' writer).
    static AgentConfiguration load(UserDefaults& defaults);
    // The UI-testing configuration: a fresh agent id that is never stored.
    static AgentConfiguration uiTest();

    bool operator==(const AgentConfiguration&) const = default;

private:
    static AgentConfiguration withAgentID(const QString& agentID);
};
