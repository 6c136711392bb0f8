#pragma once

#include "core/settings/AgentClock.h"
#include "security/devices/AgentIssuedCredentials.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

// The access tokens the Agent has issued to paired phones, in memory only: a restart forgets
// them all, and phones come back with their refresh token. A token is valid while its expiry
// is strictly later than now. Every operation holds the manager's own lock from start to end,
// so each one sees the table whole; any thread.
class AgentTokenManager {
public:
    static constexpr std::chrono::seconds accessTokenLifetime{900};
    // Random bytes per token: 43 characters of base64url without padding.
    static constexpr int tokenByteCount = 32;

    explicit AgentTokenManager(AgentClock clock = systemClock());

    // The device the token was issued to, while it is valid. A token that is unknown or
    // expired (expiresAt at or before `now`) gives absent, and its own entry is dropped;
    // other expired entries stay until they are looked up, their device's are removed or the
    // next credentials are issued.
    std::optional<QString> validate(const QString& accessToken, const QDateTime& now);
    // The same at the manager's clock's now.
    std::optional<QString> validate(const QString& accessToken);
    // Maps the token to the device and expiry, replacing an entry for the same token.
    void insert(const QString& accessToken, const QString& deviceID, const QDateTime& expiresAt);
    void removeAccessTokens(const QString& deviceID);

    // A new access token (valid for accessTokenLifetime from the clock's now, and entered in
    // the table) and a new refresh token for the device. The device's earlier access tokens
    // stay valid until their own expiry, as a refresh needs; pairing completion removes them
    // first. Every expired entry of the table is dropped first, so the table holds no more than
    // the tokens issued within one lifetime. Throws SecureRandomError when the system's
    // generator fails.
    AgentIssuedCredentials issueCredentials(const QString& deviceID);
    // Entries in the table, expired ones not yet dropped included.
    qsizetype accessTokenCount();

private:
    struct AccessTokenRecord {
        QString deviceID;
        QDateTime expiresAt;
    };

    std::mutex m_lock;
    QHash<QString, AccessTokenRecord> m_accessTokens;
    AgentClock m_clock;
};
