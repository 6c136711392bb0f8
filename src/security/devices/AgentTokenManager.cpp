/*
 * Issues access tokens and tells which device a token belongs to, using an in-memory map guarded
 * by one lock. Expired entries leave in two ways: validate() drops the one it was asked about, and
 * issueCredentials() sweeps out the rest. The refresh token is only handed back, not kept here.
 */
#include "security/devices/AgentTokenManager.h"

#include "core/text/Hashing.h"

AgentTokenManager::AgentTokenManager(AgentClock clock) : m_clock(std::move(clock)) {}

std::optional<QString> AgentTokenManager::validate(const QString& accessToken, const QDateTime& now)
{
    std::lock_guard lock(m_lock);
    const auto entry = m_accessTokens.constFind(accessToken);
    // A token expiring exactly at `now` is already refused, which agrees with the `<=` of the
    // sweep in issueCredentials().
    if (entry != m_accessTokens.constEnd() && entry->expiresAt > now)
        return entry->deviceID;
    // Also reached for an unknown token, where removing does nothing.
    m_accessTokens.remove(accessToken);
    return std::nullopt;
}

std::optional<QString> AgentTokenManager::validate(const QString& accessToken)
{
    return validate(accessToken, m_clock());
}

void AgentTokenManager::insert(const QString& accessToken, const QString& deviceID, const QDateTime& expiresAt)
{
    std::lock_guard lock(m_lock);
    m_accessTokens.insert(accessToken, AccessTokenRecord{deviceID, expiresAt});
}

void AgentTokenManager::removeAccessTokens(const QString& deviceID)
{
    std::lock_guard lock(m_lock);
    // The map is keyed by token and a device may hold several, so every entry is looked at.
    m_accessTokens.removeIf([&deviceID](const auto& entry) { return entry.value().deviceID == deviceID; });
}

AgentIssuedCredentials AgentTokenManager::issueCredentials(const QString& deviceID)
{
    std::lock_guard lock(m_lock);
    const QDateTime now = m_clock();
    // Clears tokens that expired without being presented again, which validate() would not have
    // removed.
    m_accessTokens.removeIf([&now](const auto& entry) { return entry.value().expiresAt <= now; });
    AgentIssuedCredentials credentials{randomBase64URLString(tokenByteCount), randomBase64URLString(tokenByteCount),
                                       now.addSecs(accessTokenLifetime.count())};
    m_accessTokens.insert(credentials.accessToken, AccessTokenRecord{deviceID, credentials.accessTokenExpiresAt});
    return credentials;
}

qsizetype AgentTokenManager::accessTokenCount()
{
    std::lock_guard lock(m_lock);
    // Counts expired tokens too, until they are removed.
    return m_accessTokens.size();
}
