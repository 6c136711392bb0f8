#pragma once

#include "core/settings/AgentConfiguration.h"
#include "core/settings/AgentSettings.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// What GET "/api/v2/discovery/connection" tells a phone before it pairs. Pure functions over
// what the caller read just now; main thread.

// The base URL a phone should use, the first that applies:
// 1. the remote access URL (remote access on, https, with a host), with every leading and
//    trailing "/" removed and otherwise as the user typed it;
// 2. "http://" + the first LAN address + ":" + the HTTP port;
// 3. "http://127.0.0.1:" + the HTTP port.
QString discoveryBaseURL(const AgentSettings& settings, const QStringList& lanAddresses, quint16 port);

// The ten keys: "type" "ostrel.agent.v2", "agentId", "agentName", "agentVersion",
// "protocolVersion", "baseUrl", "identity" (the public identity object, or null),
// "pairingRequired" true, "accessSecretRequired" (a secret is set) and "capabilities" (five
// flags, all true). It carries no invite nonce.
QJsonObject discoveryPayload(const AgentConfiguration& configuration, const AgentSettings& settings,
                             const QString& baseURL, const std::optional<QJsonObject>& identity);
