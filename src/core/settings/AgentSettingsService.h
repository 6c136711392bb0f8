#pragma once

#include "core/settings/AgentClock.h"
#include "core/settings/AgentConfiguration.h"
#include "core/settings/AgentSettings.h"
#include "platform/files/UserDefaults.h"
#include "platform/store/ModelContext.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

// The Agent's network and behaviour settings, each kept as one text under a fixed storage key:
// in setting records of the object store when the service has a context, otherwise in user
// defaults. With a store, a key that has no record yet still reads its user-defaults value, and
// nothing is written to user defaults. The access secret is kept only as the SHA-256 of its
// trimmed text and checked in constant time.
//
// A value read is kept for up to readCacheLifetime, because the encryption setting is asked for
// on every request and a store read costs more than the rest of a small request's routing.
// A key written through this service, whether the write took or not, is read afresh next time;
// a change another process makes to the store, such as a second Agent's Settings window,
// is seen within that lifetime.
//
// Writes throw AgentSettingsError when the store cannot save them; a patch is kept whole or not
// at all. Main thread only.
class AgentSettingsService {
public:
    static inline const QString remoteAccessUrlKey = QStringLiteral("agent.settings.remoteAccessUrl");
    static inline const QString remoteAccessEnabledKey = QStringLiteral("agent.settings.remoteAccessEnabled");
    static inline const QString accessSecretHashKey = QStringLiteral("agent.settings.accessSecretHash");
    static inline const QString enforceAppLayerEncryptionKey =
        QStringLiteral("agent.settings.enforceAppLayerEncryption");
    static inline const QString startupEnabledKey = QStringLiteral("agent.settings.startupEnabled");
    static inline const QString keepAwakeModeKey = QStringLiteral("agent.settings.keepAwakeMode");
    static inline const QString localeKey = QStringLiteral("agent.settings.locale");

    static constexpr std::chrono::milliseconds readCacheLifetime{1000};

    AgentSettingsService(UserDefaults defaults, AgentConfiguration configuration,
                         std::optional<ModelContext> context, AgentClock clock = systemClock());

    // The stored text of a storage key; a store that cannot be read counts as holding nothing.
    std::optional<QString> string(const QString& key);
    // Throws AgentSettingsError.
    void set(const QString& value, const QString& key);

    AgentSettings settings();
    // settings().enforceAppLayerEncryption from its one key, for the check on every request.
    bool enforcesAppLayerEncryption();

    // Applies the patch by its keys: "remoteAccessUrl" (text, trimmed, may become empty),
    // "remoteAccessEnabled", "enforceAppLayerEncryption", "startupEnabled" (booleans),
    // "accessSecret" (text, trimmed; empty clears it), "keepAwakeMode" ("off" or
    // "while_running"), "locale" (non-empty text). Other keys and values of another type are
    // ignored. Returns the settings after the change. Throws AgentSettingsError, and then
    // nothing of the patch is kept.
    AgentSettings update(const QJsonObject& patch);

    // True only when a secret is set and the candidate, exactly as given, hashes to it.
    bool verifyAccessSecret(const QString& candidate);

private:
    void write(const QList<std::pair<QString, QString>>& values);
    std::optional<QString> read(const QString& key);

    struct Kept {
        std::optional<QString> value;
        QDateTime readAt;
    };

    UserDefaults m_defaults;
    AgentConfiguration m_configuration;
    std::optional<ModelContext> m_context;
    AgentClock m_clock;
    QHash<QString, Kept> m_kept;
};
