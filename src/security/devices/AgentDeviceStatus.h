#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// Whether a paired device may use the API, stored and sent as its raw text.
enum class AgentDeviceStatus { active, revoked };

QString rawValue(AgentDeviceStatus status);
// Exact, case-sensitive match of the whole text; anything else is no status.
std::optional<AgentDeviceStatus> deviceStatusFromRawValue(const QString& text);

QJsonValue toJSON(AgentDeviceStatus status);
// Throws JSONDecodeError typeMismatch for anything but "active" or "revoked".
AgentDeviceStatus deviceStatusFromJSON(const QJsonValue& value);
