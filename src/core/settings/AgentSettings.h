#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The Agent's settings as the phone and the Settings window see them. `remoteAccessUrl` is
// absent until one is stored, and then left out of the JSON; `accessSecretConfigured` and
// `lanAccessEnabled` are derived, never stored.
struct AgentSettings {
    std::optional<QString> remoteAccessUrl;
    bool remoteAccessEnabled = false;
    bool accessSecretConfigured = false;
    bool lanAccessEnabled = false;
    bool enforceAppLayerEncryption = false;
    bool startupEnabled = false;
    QString keepAwakeMode = QStringLiteral("off");
    QString locale = QStringLiteral("zh-CN");

    QJsonObject toJSON() const;
    // Every key but "remoteAccessUrl" is required. Throws JSONDecodeError.
    static AgentSettings fromJSON(const QJsonValue& value);

    bool operator==(const AgentSettings&) const = default;
};
