#pragma once

#include <QJsonObject>
#include <QString>

// One device as "adb devices" lists it. `status` is adb's own word ("device" when ready;
// "unauthorized", "offline" and the rest pass through unchanged).
struct AgentAndroidDevice {
    QString serial;
    QString status;

    QJsonObject toJSON() const;
    // Both keys are required. Throws JSONDecodeError.
    static AgentAndroidDevice fromJSON(const QJsonValue& value);

    bool operator==(const AgentAndroidDevice&) const = default;
};
