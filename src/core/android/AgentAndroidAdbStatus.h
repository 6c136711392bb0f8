#pragma once

#include "core/android/AgentAndroidDevice.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Whether this machine is ready to work with Android devices.
struct AgentAndroidAdbStatus {
    // The version command ended with status 0.
    bool ok = false;
    // The full path of the adb used, or "adb" when none was found.
    QString adbCommand;
    // The first line the version command printed; no key in the JSON when absent.
    std::optional<QString> version;
    QList<AgentAndroidDevice> devices;
    QString message;

    QJsonObject toJSON() const;
    // Every key but "version" is required. Throws JSONDecodeError.
    static AgentAndroidAdbStatus fromJSON(const QJsonValue& value);

    bool operator==(const AgentAndroidAdbStatus&) const = default;
};
