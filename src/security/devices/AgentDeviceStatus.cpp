/*
 * Converts a device's status to and from its raw text, with the JSON functions built on the same
 * two text conversions.
 */
#include "security/devices/AgentDeviceStatus.h"

#include "core/json/JSONDecodeError.h"

QString rawValue(AgentDeviceStatus status)
{
    // A status added to the enum would be written as "revoked" until it gets its own case here.
    return status == AgentDeviceStatus::active ? QStringLiteral("active") : QStringLiteral("revoked");
}

std::optional<AgentDeviceStatus> deviceStatusFromRawValue(const QString& text)
{
    if (text == QLatin1String("active"))
        return AgentDeviceStatus::active;
    if (text == QLatin1String("revoked"))
        return AgentDeviceStatus::revoked;
    return std::nullopt;
}

QJsonValue toJSON(AgentDeviceStatus status)
{
    return rawValue(status);
}

AgentDeviceStatus deviceStatusFromJSON(const QJsonValue& value)
{
    if (value.isString()) {
        if (const auto status = deviceStatusFromRawValue(value.toString()))
            return *status;
    }
    // Reached both by a value that is not a string and by unknown text.
    throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, QString());
}
