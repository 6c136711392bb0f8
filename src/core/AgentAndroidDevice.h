#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// One device as "adb devices" lists it. `status` is adb's own word ("device" when ready;
// "unauthorized", "offline" and the rest pass through unchanged).
struct AgentAndroidDevice {
    QString serial;
    QString status;

    QJsonObject toJSON() const;
    // Both keys are required.
    static std::optional<AgentAndroidDevice> fromJSON(const QJsonObject& object);

    bool operator==(const AgentAndroidDevice&) const = default;
};
