#pragma once

#include "core/settings/AgentClock.h"
#include "core/settings/AgentConfiguration.h"
#include "core/settings/AgentSettings.h"
#include "platform/files/UserDefaults.h"
#include "platform/logging/AppLogger.h"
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
// at all. Reads that the store fails throw AgentSettingsError (readFailed), never the defaults as
// if stored. The settings that guard access (the envelope requirement, remote access and its
// URL, the access secret) are read by accessSettings(), enforcesAppLayerEncryption() and
// verifyAccessSecret(), which never fail: while the store cannot be read they keep the values
// last read or written in this run, or, for a key not read yet, the values that let fewer in
// (the envelope required, remote access off, a secret that nothing matches); remote access read
// as off only because it is unknown is said by remoteAccessUnknown(), for a request that came
// through a relay must still meet that secret. A read that fails
// after reads that did not is logged at error level once ("settings.read.failed"), and
// settingsUnreadable() says so until a read succeeds again. Main thread only.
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

    // The stored text of a storage key. Throws AgentSettingsError when the store cannot be read.
    std::optional<QString> string(const QString& key);
    // Throws AgentSettingsError.
    void set(const QString& value, const QString& key);

    // Throws AgentSettingsError when the store cannot be read.
    AgentSettings settings();
    // The settings the request gates read, never failing (see above): remote access and its URL,
    // whether a secret is configured, the envelope requirement, LAN access; the other fields
    // keep their defaults.
    AgentSettings accessSettings();
    // settings().enforceAppLayerEncryption from its one key, for the check on every request.
    bool enforcesAppLayerEncryption();
    // Whether remote access is on is not known: the store cannot read it now and nothing read in
    // this run says. accessSettings() then says it is off, which keeps the relay out of what is
    // advertised; a request that carries the relay headers is still to be taken as relayed, so
    // that the access secret the person may have set is asked for.
    bool remoteAccessUnknown();
    // Whether the latest read of the store failed.
    bool settingsUnreadable() const { return m_unreadable; }
    // Reads the envelope requirement afresh, whatever is kept: whether the store can be read now.
    bool settingsReadableNow();

    // Applies the patch by its keys: "remoteAccessUrl" (text, trimmed, may become empty),
    // "remoteAccessEnabled", "enforceAppLayerEncryption", "startupEnabled" (booleans),
    // "accessSecret" (text, trimmed; empty clears it), "keepAwakeMode" ("off" or
    // "while_running"), "locale" (non-empty text). Other keys and values of another type are
    // ignored. Returns the settings after the change. Throws AgentSettingsError: saveFailed,
    // and then nothing of the patch is kept, or readFailed when the settings after it cannot be
    // read.
    AgentSettings update(const QJsonObject& patch);

    // True only when a secret is set and the candidate, exactly as given, hashes to it.
    bool verifyAccessSecret(const QString& candidate);

private:
    void write(const QList<std::pair<QString, QString>>& values);

    struct Kept {
        std::optional<QString> value;
        QDateTime readAt;
        // The store's words when the read failed (and `value` is then nothing).
        std::optional<QString> failure;
    };
    // The key's value as read now or within readCacheLifetime.
    const Kept& kept(const QString& key);
    Kept read(const QString& key);
    // The value of a key that guards access: as read, or, when the store fails, as last known
    // in this run, else the value that lets fewer in.
    std::optional<QString> guardString(const QString& key);
    // The settings' gate fields (and LAN access), each key read by `read`.
    AgentSettings gateSettings(std::optional<QString> (AgentSettingsService::*read)(const QString&));

    UserDefaults m_defaults;
    AgentConfiguration m_configuration;
    std::optional<ModelContext> m_context;
    AgentClock m_clock;
    QHash<QString, Kept> m_kept;
    // Every key's value as last read or written through the store in this run.
    QHash<QString, std::optional<QString>> m_lastKnown;
    bool m_unreadable = false;
    AppLogger m_logger{QStringLiteral("Settings")};
};
