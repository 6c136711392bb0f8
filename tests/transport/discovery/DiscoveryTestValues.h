#pragma once

#include "core/settings/AgentConfiguration.h"
#include "security/identity/AgentPublicIdentity.h"

#include <cstdint>

// The Agent the discovery tests describe: fixed values, so replies and TXT records can be
// compared byte for byte. The discovery port is 0 (the system picks one) unless a test needs
// a given port.
namespace discoverytest {

inline const QString fingerprint = QStringLiteral("3f1c8a0b6d2e4f5a7b9c0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f1a");

inline AgentConfiguration configuration(std::uint16_t discoveryPort = 0)
{
    AgentConfiguration configuration;
    configuration.agentID = QStringLiteral("0b8e6f0e-6c1d-4c8a-9a43-5b1f2d3c4e5f");
    configuration.agentName = QStringLiteral("Ostrel Agent");
    configuration.agentVersion = QStringLiteral("0.1.0");
    configuration.protocolVersion = QStringLiteral("2.0");
    configuration.port = 17321;
    configuration.discoveryPort = discoveryPort;
    return configuration;
}

inline AgentPublicIdentity identity()
{
    AgentPublicIdentity identity;
    identity.agentId = QStringLiteral("0b8e6f0e-6c1d-4c8a-9a43-5b1f2d3c4e5f");
    identity.fingerprint = fingerprint;
    return identity;
}

} // namespace discoverytest
