#include "core/settings/AgentSettingsService.h"

#include "core/settings/AgentSettingRecord.h"
#include "core/settings/AgentSettingsError.h"
#include "core/text/Hashing.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/store/ModelStoreError.h"

namespace {

const QString trueText = QStringLiteral("true");
const QString falseText = QStringLiteral("false");

QString boolText(bool value)
{
    return value ? trueText : falseText;
}

} // namespace

AgentSettingsService::AgentSettingsService(UserDefaults defaults, AgentConfiguration configuration,
                                           std::optional<ModelContext> context, AgentClock clock)
    : m_defaults(std::move(defaults)),
      m_configuration(std::move(configuration)),
      m_context(std::move(context)),
      m_clock(std::move(clock))
{
}

std::optional<QString> AgentSettingsService::string(const QString& key)
{
    const QDateTime now = m_clock();
    const auto kept = m_kept.constFind(key);
    // A clock set back makes a kept value stale too, rather than fresh for longer.
    if (kept != m_kept.cend() && kept->readAt <= now
        && kept->readAt.msecsTo(now) < std::chrono::milliseconds(readCacheLifetime).count())
        return kept->value;
    std::optional<QString> value = read(key);
    m_kept.insert(key, Kept{value, now});
    return value;
}

std::optional<QString> AgentSettingsService::read(const QString& key)
{
    if (m_context) {
        try {
            if (std::optional<AgentSettingRecord> record = m_context->find<AgentSettingRecord>(key))
                return record->value;
        } catch (const ModelStoreError&) {
            // An unreadable store reads as an empty one.
        }
    }
    return m_defaults.string(key);
}

void AgentSettingsService::set(const QString& value, const QString& key)
{
    write({{key, value}});
}

void AgentSettingsService::write(const QList<std::pair<QString, QString>>& values)
{
    // Read afresh after any write, whether it took or not.
    for (const auto& [key, value] : values)
        m_kept.remove(key);
    if (!m_context) {
        for (const auto& [key, value] : values)
            m_defaults.setString(key, value);
        return;
    }
    try {
        m_context->perform([&] {
            for (const auto& [key, value] : values)
                m_context->insert(AgentSettingRecord{key, value});
        });
    } catch (const ModelStoreError& error) {
        throw AgentSettingsError::saveFailed(error.message() + QLatin1Char(' ') + error.detail());
    }
}

AgentSettings AgentSettingsService::settings()
{
    AgentSettings settings;
    settings.remoteAccessUrl = string(remoteAccessUrlKey);
    settings.remoteAccessEnabled = string(remoteAccessEnabledKey) == trueText;
    const std::optional<QString> secretHash = string(accessSecretHashKey);
    settings.accessSecretConfigured = secretHash && !secretHash->isEmpty();
    settings.enforceAppLayerEncryption = enforcesAppLayerEncryption();
    settings.startupEnabled = string(startupEnabledKey) == trueText;
    settings.keepAwakeMode = string(keepAwakeModeKey).value_or(QStringLiteral("off"));
    settings.locale = string(localeKey).value_or(QStringLiteral("zh-CN"));
    settings.lanAccessEnabled = m_configuration.allowsLANAccess;
    return settings;
}

bool AgentSettingsService::enforcesAppLayerEncryption()
{
    return string(enforceAppLayerEncryptionKey) == trueText;
}

AgentSettings AgentSettingsService::update(const QJsonObject& patch)
{
    QList<std::pair<QString, QString>> values;
    const QJsonValue url = patch.value(QStringLiteral("remoteAccessUrl"));
    if (url.isString())
        values.append({remoteAccessUrlKey, url.toString().trimmed()});
    const QJsonValue remoteAccess = patch.value(QStringLiteral("remoteAccessEnabled"));
    if (remoteAccess.isBool())
        values.append({remoteAccessEnabledKey, boolText(remoteAccess.toBool())});
    const QJsonValue secret = patch.value(QStringLiteral("accessSecret"));
    if (secret.isString()) {
        const QString trimmed = secret.toString().trimmed();
        values.append({accessSecretHashKey, trimmed.isEmpty() ? QString() : sha256Hex(trimmed.toUtf8())});
    }
    const QJsonValue encryption = patch.value(QStringLiteral("enforceAppLayerEncryption"));
    if (encryption.isBool())
        values.append({enforceAppLayerEncryptionKey, boolText(encryption.toBool())});
    const QJsonValue startup = patch.value(QStringLiteral("startupEnabled"));
    if (startup.isBool())
        values.append({startupEnabledKey, boolText(startup.toBool())});
    const QJsonValue keepAwake = patch.value(QStringLiteral("keepAwakeMode"));
    if (keepAwake.isString()
        && (keepAwake.toString() == QLatin1String("off") || keepAwake.toString() == QLatin1String("while_running")))
        values.append({keepAwakeModeKey, keepAwake.toString()});
    const QJsonValue locale = patch.value(QStringLiteral("locale"));
    if (locale.isString() && !locale.toString().isEmpty())
        values.append({localeKey, locale.toString()});

    if (!values.isEmpty())
        write(values);
    return settings();
}

bool AgentSettingsService::verifyAccessSecret(const QString& candidate)
{
    if (candidate.isEmpty())
        return false;
    const std::optional<QString> stored = string(accessSecretHashKey);
    if (!stored || stored->isEmpty())
        return false;
    return constantTimeEquals(sha256Hex(candidate.toUtf8()).toUtf8(), stored->toUtf8());
}
