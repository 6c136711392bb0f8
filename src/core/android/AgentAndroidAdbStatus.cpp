/*
 * Converts an Android device and the adb status to JSON and back with the same keys in both
 * directions; the status leaves each entry of its device list to the device's own conversion.
 */
#include "core/android/AgentAndroidAdbStatus.h"

#include "core/json/JSONObjectReader.h"

#include <QJsonArray>

QJsonObject AgentAndroidDevice::toJSON() const
{
    return {{QStringLiteral("serial"), serial}, {QStringLiteral("status"), status}};
}

AgentAndroidDevice AgentAndroidDevice::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // The values fill the members by position, and both are strings, so swapping them would still
    // compile.
    return {reader.requiredString(QStringLiteral("serial")), reader.requiredString(QStringLiteral("status"))};
}

QJsonObject AgentAndroidAdbStatus::toJSON() const
{
    // With no devices this stays an empty array and is still written, because fromJSON() requires
    // the key.
    QJsonArray deviceArray;
    for (const AgentAndroidDevice& device : devices)
        deviceArray.append(device.toJSON());
    QJsonObject object{
        {QStringLiteral("ok"), ok},
        {QStringLiteral("adbCommand"), adbCommand},
        {QStringLiteral("devices"), deviceArray},
        {QStringLiteral("message"), message},
    };
    // Left out when absent, to match the optional read in fromJSON().
    if (version)
        object.insert(QStringLiteral("version"), *version);
    return object;
}

AgentAndroidAdbStatus AgentAndroidAdbStatus::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentAndroidAdbStatus status;
    status.ok = reader.requiredBool(QStringLiteral("ok"));
    status.adbCommand = reader.requiredString(QStringLiteral("adbCommand"));
    status.version = reader.optionalString(QStringLiteral("version"));
    status.devices = reader.requiredList<AgentAndroidDevice>(QStringLiteral("devices"));
    status.message = reader.requiredString(QStringLiteral("message"));
    return status;
}
