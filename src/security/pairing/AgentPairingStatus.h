#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The life of a pairing request, stored and sent as its raw text (the case name exactly).
enum class AgentPairingStatus { pending, approved, rejected, expired, superseded, cancelled, completed };

QString rawValue(AgentPairingStatus status);
// Exact, case-sensitive match of the whole text; anything else is no status.
std::optional<AgentPairingStatus> pairingStatusFromRawValue(const QString& text);

QJsonValue toJSON(AgentPairingStatus status);
// Throws JSONDecodeError typeMismatch for anything but one of the raw texts.
AgentPairingStatus pairingStatusFromJSON(const QJsonValue& value);
