/*
 * Reads and writes settings as texts, through a short-lived cache in front of the store or user
 * defaults. Each lookup goes through kept(), which calls read() when its entry is missing or
 * stale; string() then throws on a failed read, while guardString() falls back to the last known
 * value or the strictest one. Writes drop the cached entries first and record last known values
 * only once the store has taken them. The cache, the last known values and the unreadable flag are
 * shared by all these paths without a lock.
 */
#include "core/settings/AgentSettingsService.h"

#include "core/settings/AgentSettingRecord.h"
#include "core/settings/AgentSettingsError.h"
#include "core/text/Hashing.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/store/ModelStoreError.h"

namespace {

// The only text that reads as true: comparisons are exact, so "TRUE", "1" or a missing value all
// count as off.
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

// Failures are kept like values, so a failing store is asked again for a key only once its entry
// is stale. With a lifetime of 1000 ms, an entry read at 0 ms still serves at 999 ms and is read
// anew at 1000 ms. The reference points into the hash: copy what is needed before the next call
// that may insert or remove.
const AgentSettingsService::Kept& AgentSettingsService::kept(const QString& key)
{
    const QDateTime now = m_clock();
    const auto kept = m_kept.constFind(key);
    // A clock set back makes a kept value stale too, rather than fresh for longer.
    if (kept != m_kept.cend() && kept->readAt <= now
        && kept->readAt.msecsTo(now) < std::chrono::milliseconds(readCacheLifetime).count())
        return *kept;
    return *m_kept.insert(key, read(key));
}

AgentSettingsService::Kept AgentSettingsService::read(const QString& key)
{
    // Taken before the store is asked, so the time a slow read takes counts towards the entry's
    // age.
    const QDateTime now = m_clock();
    if (m_context) {
        try {
            std::optional<AgentSettingRecord> record = m_context->find<AgentSettingRecord>(key);
            m_unreadable = false;
            // A stored record wins, even if its text is empty; user defaults are asked only when
            // there is no record.
            std::optional<QString> value = record ? std::optional<QString>(record->value) : m_defaults.string(key);
            // A key found to have no value is recorded as well, which makes "not set" a known
            // answer if the store fails later.
            m_lastKnown.insert(key, value);
            return Kept{std::move(value), now, std::nullopt};
        } catch (const ModelStoreError& error) {
            // Said once, when the store turns unreadable, not on every request that reads it.
            if (!m_unreadable)
                m_logger.error("settings.read.failed", {{"key", key}, {"error", error.detail()}});
            // Set after the check above, so the first failure is logged and the following ones
            // stay quiet until a read succeeds and resets the flag.
            m_unreadable = true;
            return Kept{std::nullopt, now, error.detail()};
        }
    }
    return Kept{m_defaults.string(key), now, std::nullopt};
}

// Goes past the cache but stores its result there, so the next check of the envelope requirement
// uses this reading. Without a store the flag is never set and the answer is true.
bool AgentSettingsService::settingsReadableNow()
{
    m_kept.insert(enforceAppLayerEncryptionKey, read(enforceAppLayerEncryptionKey));
    return !m_unreadable;
}

std::optional<QString> AgentSettingsService::string(const QString& key)
{
    const Kept& value = kept(key);
    if (value.failure)
        throw AgentSettingsError::readFailed(*value.failure);
    return value.value;
}

namespace {

// What a key that guards access reads as while the store cannot say: what lets fewer in.
std::optional<QString> strictestValue(const QString& key)
{
    // Used only if the key was never read or written through the store in this run.
    if (key == AgentSettingsService::enforceAppLayerEncryptionKey)
        return QStringLiteral("true");
    if (key == AgentSettingsService::accessSecretHashKey)
        return QStringLiteral("unreadable"); // no SHA-256 text: no candidate matches it
    return std::nullopt; // remote access off, and no URL to reach it by
}

} // namespace

std::optional<QString> AgentSettingsService::guardString(const QString& key)
{
    const Kept& value = kept(key);
    if (!value.failure)
        return value.value;
    // The last known value comes before the strictest: if the requirement was last read as
    // "false", it stays off during a failure, and only an unknown one reads as "true".
    const auto known = m_lastKnown.constFind(key);
    return known != m_lastKnown.cend() ? *known : strictestValue(key);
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
    // All values go into one perform() call, so that a patch of several keys is stored as a unit.
    try {
        m_context->perform([&] {
            for (const auto& [key, value] : values)
                m_context->insert(AgentSettingRecord{key, value});
        });
    } catch (const ModelStoreError& error) {
        throw AgentSettingsError::saveFailed(error.message() + QLatin1Char(' ') + error.detail());
    }
    // Reached only after the store took the values; a failed write leaves the earlier known ones
    // for guardString().
    for (const auto& [key, value] : values)
        m_lastKnown.insert(key, value);
}

// The reader passed in decides what a failure does: string() throws out of here, guardString()
// always gives a value. The parameter hides the member function read() in this body.
AgentSettings AgentSettingsService::gateSettings(std::optional<QString> (AgentSettingsService::*read)(const QString&))
{
    AgentSettings settings;
    settings.remoteAccessUrl = (this->*read)(remoteAccessUrlKey);
    settings.remoteAccessEnabled = (this->*read)(remoteAccessEnabledKey) == trueText;
    const std::optional<QString> secretHash = (this->*read)(accessSecretHashKey);
    settings.accessSecretConfigured = secretHash && !secretHash->isEmpty();
    settings.enforceAppLayerEncryption = (this->*read)(enforceAppLayerEncryptionKey) == trueText;
    // Comes from the launch configuration, not from a stored key.
    settings.lanAccessEnabled = m_configuration.allowsLANAccess;
    return settings;
}

AgentSettings AgentSettingsService::settings()
{
    AgentSettings settings = gateSettings(&AgentSettingsService::string);
    settings.startupEnabled = string(startupEnabledKey) == trueText;
    settings.keepAwakeMode = string(keepAwakeModeKey).value_or(QStringLiteral("off"));
    settings.locale = string(localeKey).value_or(QStringLiteral("zh-CN"));
    return settings;
}

AgentSettings AgentSettingsService::accessSettings()
{
    return gateSettings(&AgentSettingsService::guardString);
}

bool AgentSettingsService::enforcesAppLayerEncryption()
{
    return guardString(enforceAppLayerEncryptionKey) == trueText;
}

// Either key is enough: one failed read with no known value gives true. A key known to be unset
// counts as known.
bool AgentSettingsService::remoteAccessUnknown()
{
    for (const QString& key : {remoteAccessEnabledKey, remoteAccessUrlKey}) {
        if (kept(key).failure && !m_lastKnown.contains(key))
            return true;
    }
    return false;
}

// Collects the accepted values first and writes them together, then reads the settings back. Since
// the write comes first, a readFailed from the last step means the patch itself was already
// stored.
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
        // Only the hash of the trimmed text goes to storage.
        values.append({accessSecretHashKey, trimmed.isEmpty() ? QString() : sha256Hex(trimmed.toUtf8())});
    }
    const QJsonValue encryption = patch.value(QStringLiteral("enforceAppLayerEncryption"));
    if (encryption.isBool())
        values.append({enforceAppLayerEncryptionKey, boolText(encryption.toBool())});
    const QJsonValue startup = patch.value(QStringLiteral("startupEnabled"));
    if (startup.isBool())
        values.append({startupEnabledKey, boolText(startup.toBool())});
    const QJsonValue keepAwake = patch.value(QStringLiteral("keepAwakeMode"));
    // Any other mode is passed over without an error, and the stored one stays.
    if (keepAwake.isString()
        && (keepAwake.toString() == QLatin1String("off") || keepAwake.toString() == QLatin1String("while_running")))
        values.append({keepAwakeModeKey, keepAwake.toString()});
    const QJsonValue locale = patch.value(QStringLiteral("locale"));
    if (locale.isString() && !locale.toString().isEmpty())
        values.append({localeKey, locale.toString()});

    // A patch with nothing usable writes nothing and just returns the current settings.
    if (!values.isEmpty())
        write(values);
    return settings();
}

// The candidate is not trimmed, though the secret was: after " abc " is set, "abc" matches and "
// abc " does not.
bool AgentSettingsService::verifyAccessSecret(const QString& candidate)
{
    if (candidate.isEmpty())
        return false;
    const std::optional<QString> stored = guardString(accessSecretHashKey);
    if (!stored || stored->isEmpty())
        return false;
    return constantTimeEquals(sha256Hex(candidate.toUtf8()).toUtf8(), stored->toUtf8());
}
