/*
 * Converts the settings to JSON and back. The remote access URL is the one key that may be
 * missing; the two derived fields travel like the stored ones.
 */
#include "core/settings/AgentSettings.h"

#include "core/json/JSONObjectReader.h"

QJsonObject AgentSettings::toJSON() const
{
    QJsonObject object{
        {QStringLiteral("remoteAccessEnabled"), remoteAccessEnabled},
        {QStringLiteral("accessSecretConfigured"), accessSecretConfigured},
        {QStringLiteral("lanAccessEnabled"), lanAccessEnabled},
        {QStringLiteral("enforceAppLayerEncryption"), enforceAppLayerEncryption},
        {QStringLiteral("startupEnabled"), startupEnabled},
        {QStringLiteral("keepAwakeMode"), keepAwakeMode},
        {QStringLiteral("locale"), locale},
    };
    // A URL stored as empty text is still written; only one that was never stored leaves the key
    // out.
    if (remoteAccessUrl)
        object.insert(QStringLiteral("remoteAccessUrl"), *remoteAccessUrl);
    return object;
}

// A missing required key throws, so the struct's defaults, such as "off" for the keep-awake mode,
// never stand in for it. The mode and locale texts are taken as they come.
AgentSettings AgentSettings::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentSettings settings;
    settings.remoteAccessUrl = reader.optionalString(QStringLiteral("remoteAccessUrl"));
    settings.remoteAccessEnabled = reader.requiredBool(QStringLiteral("remoteAccessEnabled"));
    settings.accessSecretConfigured = reader.requiredBool(QStringLiteral("accessSecretConfigured"));
    settings.lanAccessEnabled = reader.requiredBool(QStringLiteral("lanAccessEnabled"));
    settings.enforceAppLayerEncryption = reader.requiredBool(QStringLiteral("enforceAppLayerEncryption"));
    settings.startupEnabled = reader.requiredBool(QStringLiteral("startupEnabled"));
    settings.keepAwakeMode = reader.requiredString(QStringLiteral("keepAwakeMode"));
    settings.locale = reader.requiredString(QStringLiteral("locale"));
    return settings;
}
