/*
 * Converts pairing statuses to and from their text by searching one shared table, so the two
 * directions cannot disagree. The JSON functions build on the text ones.
 */
#include "security/pairing/AgentPairingStatus.h"

#include "core/json/JSONDecodeError.h"

#include <array>
#include <utility>

namespace {

// A new status needs a row here, or rawValue() gives it a null string. AgentPersistence.cpp reads
// this table while its own statics initialise, so the rows must stay compile-time constants.
const std::array<std::pair<AgentPairingStatus, QLatin1String>, 7> texts{{
    {AgentPairingStatus::pending, QLatin1String("pending")},
    {AgentPairingStatus::approved, QLatin1String("approved")},
    {AgentPairingStatus::rejected, QLatin1String("rejected")},
    {AgentPairingStatus::expired, QLatin1String("expired")},
    {AgentPairingStatus::superseded, QLatin1String("superseded")},
    {AgentPairingStatus::cancelled, QLatin1String("cancelled")},
    {AgentPairingStatus::completed, QLatin1String("completed")},
}};

} // namespace

QString rawValue(AgentPairingStatus status)
{
    for (const auto& [candidate, text] : texts) {
        if (candidate == status)
            return text;
    }
    return QString();
}

std::optional<AgentPairingStatus> pairingStatusFromRawValue(const QString& text)
{
    for (const auto& [status, candidate] : texts) {
        if (text == candidate)
            return status;
    }
    return std::nullopt;
}

QJsonValue toJSON(AgentPairingStatus status)
{
    return rawValue(status);
}

AgentPairingStatus pairingStatusFromJSON(const QJsonValue& value)
{
    if (value.isString()) {
        if (const auto status = pairingStatusFromRawValue(value.toString()))
            return *status;
    }
    // A non-string such as 3 and an unmatched text such as "Pending" both end here.
    throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, QString());
}
