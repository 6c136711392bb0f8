/*
 * Turns the result of an adb check, with its list of devices, into JSON and back. Writing goes
 * from the status down to each device, and reading takes the same path in reverse. Reading is all
 * or nothing: one wrong field, even in a single device, gives nullopt and no partial status.
 */
#include "core/AgentAndroidAdbStatus.h"

#include <QJsonArray>

QJsonObject AgentAndroidDevice::toJSON() const
{
    return {{QStringLiteral("serial"), serial}, {QStringLiteral("status"), status}};
}

std::optional<AgentAndroidDevice> AgentAndroidDevice::fromJSON(const QJsonObject& object)
{
    const QJsonValue serial = object.value(QStringLiteral("serial"));
    const QJsonValue status = object.value(QStringLiteral("status"));
    // A missing key reads as undefined, which is not a string, so it is refused here too; an empty
    // string passes.
    if (!serial.isString() || !status.isString())
        return std::nullopt;
    return AgentAndroidDevice{serial.toString(), status.toString()};
}

QJsonObject AgentAndroidAdbStatus::toJSON() const
{
    QJsonArray deviceArray;
    for (const AgentAndroidDevice& device : devices)
        deviceArray.append(device.toJSON());
    QJsonObject object{
        {QStringLiteral("ok"), ok},
        {QStringLiteral("adbCommand"), adbCommand},
        {QStringLiteral("devices"), deviceArray},
        {QStringLiteral("message"), message},
    };
    // Without a version the key is left out, not written as null; fromJSON accepts both.
    if (version)
        object.insert(QStringLiteral("version"), *version);
    return object;
}

std::optional<AgentAndroidAdbStatus> AgentAndroidAdbStatus::fromJSON(const QJsonObject& object)
{
    const QJsonValue ok = object.value(QStringLiteral("ok"));
    const QJsonValue adbCommand = object.value(QStringLiteral("adbCommand"));
    const QJsonValue version = object.value(QStringLiteral("version"));
    const QJsonValue devices = object.value(QStringLiteral("devices"));
    const QJsonValue message = object.value(QStringLiteral("message"));
    if (!ok.isBool() || !adbCommand.isString() || !devices.isArray() || !message.isString())
        return std::nullopt;
    // Absent and null both mean no version, but a number such as 35 rejects the whole status.
    if (!version.isUndefined() && !version.isNull() && !version.isString())
        return std::nullopt;

    AgentAndroidAdbStatus status;
    status.ok = ok.toBool();
    status.adbCommand = adbCommand.toString();
    if (version.isString())
        status.version = version.toString();
    for (const QJsonValue& entry : devices.toArray()) {
        // toObject() gives an empty object for an entry of another type, so the parse can run
        // before the isObject() test.
        const std::optional<AgentAndroidDevice> device = AgentAndroidDevice::fromJSON(entry.toObject());
        if (!entry.isObject() || !device)
            return std::nullopt;
        status.devices.append(*device);
    }
    status.message = message.toString();
    return status;
}
