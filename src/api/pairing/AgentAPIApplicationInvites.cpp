/*
 * Builds the signed invite that a client uses to start pairing and keeps track of which invite
 * nonces are still accepted. connectionInvite reuses the cached invite while it still fits the
 * settings, and otherwise signs a new one and records its nonce with its expiry.
 * validateConnectionInviteNonce checks a nonce without spending it; consumeConnectionInviteNonce
 * repeats that check and removes the nonce, so it works once. The nonce map decides what is
 * accepted, while the cache only decides what is shown.
 */
#include "api/front/AgentAPIApplication.h"

#include "api/front/AgentDeviceAuthentication.h"
#include "api/pairing/AgentDateDescription.h"
#include "core/settings/AgentSettingsService.h"
#include "core/text/Hashing.h"
#include "security/identity/AgentIdentity.h"

namespace {

constexpr int inviteLifetimeSeconds = 90;
constexpr int inviteNonceByteCount = 24;

// The address the LAN URL is built from, when there is a usable one.
std::optional<QString> usableLANAddress(const QStringList& addresses)
{
    // Only the first address counts: when it is empty or loopback, later ones are not tried.
    const QString address = addresses.isEmpty() ? QStringLiteral("Unavailable") : addresses.first();
    if (address.isEmpty() || address == QStringLiteral("Unavailable") || address == QStringLiteral("127.0.0.1"))
        return std::nullopt;
    return address;
}

// The remote access base URL; else the LAN URL; else none.
std::optional<QString> inviteBaseURL(const AgentSettings& settings, const QStringList& addresses, int port)
{
    if (std::optional<QString> remote = remoteAccessBaseURL(settings))
        return remote;
    if (const std::optional<QString> address = usableLANAddress(addresses))
        return QStringLiteral("http://") + *address + QLatin1Char(':') + QString::number(port);
    return std::nullopt;
}

} // namespace

// Returns none without an identity, without a usable base URL or when signing fails. Rotation
// leaves earlier nonces in the map: an invite issued at second 0 and replaced at second 10 is
// still accepted until just before second 90.
std::optional<AgentConnectionInvite> AgentAPIApplication::connectionInvite(bool forceRotate)
{
    if (!m_identity)
        return std::nullopt;
    const AgentSettings settings = m_services.settingsService->accessSettings();
    const std::optional<QString> baseURL = inviteBaseURL(settings, m_addresses(), m_configuration.port);
    if (!baseURL) {
        m_logger.error("connection-invite.unavailable-no-lan-address");
        return std::nullopt;
    }
    const QDateTime now = m_clock();
    // The base URL and the secret flag are part of the signed content, so a change in either needs
    // a newly signed invite.
    if (!forceRotate && m_cachedConnectionInvite && m_cachedConnectionInvite->expiresAt > now
        && m_cachedConnectionInvite->baseUrl == *baseURL
        && m_cachedConnectionInvite->accessSecretRequired == settings.accessSecretConfigured)
        return m_cachedConnectionInvite;

    m_validConnectionInviteNonces = pruneInviteNonces(m_validConnectionInviteNonces, now);
    AgentConnectionInvite invite;
    try {
        const AgentConnectionInviteUnsigned unsignedInvite{
            AgentConnectionInviteUnsigned::inviteType,
            m_configuration.agentID,
            m_configuration.agentName,
            m_configuration.agentVersion,
            m_configuration.protocolVersion,
            *baseURL,
            m_identity->publicIdentity(),
            randomBase64URLString(inviteNonceByteCount),
            now.addSecs(inviteLifetimeSeconds),
            settings.accessSecretConfigured,
        };
        invite = AgentConnectionInvite::sign(unsignedInvite, m_identity->signingKey());
    } catch (const std::exception&) {
        m_logger.error("connection-invite.create-failed");
        return std::nullopt;
    }
    // Reached only after signing succeeded, so a failure leaves the earlier cached invite in
    // place.
    m_cachedConnectionInvite = invite;
    m_validConnectionInviteNonces.insert(invite.nonce, invite.expiresAt);
    m_logger.info("connection-invite.rotated", {{"expiresAt", dateDescription(invite.expiresAt)}});
    return invite;
}

bool AgentAPIApplication::validateConnectionInviteNonce(const QString& nonce)
{
    const QDateTime now = m_clock();
    m_validConnectionInviteNonces = pruneInviteNonces(m_validConnectionInviteNonces, now);
    const auto entry = m_validConnectionInviteNonces.constFind(nonce);
    if (entry != m_validConnectionInviteNonces.constEnd() && *entry > now)
        return true;
    m_logger.error("connection-invite.invalid-or-expired");
    return false;
}

bool AgentAPIApplication::consumeConnectionInviteNonce(const QString& nonce)
{
    if (!validateConnectionInviteNonce(nonce))
        return false;
    m_validConnectionInviteNonces.remove(nonce);
    // Without this reset the next connectionInvite call could hand out the spent nonce again until
    // it expired.
    if (m_cachedConnectionInvite && m_cachedConnectionInvite->nonce == nonce)
        m_cachedConnectionInvite.reset();
    m_logger.info("connection-invite.consumed");
    return true;
}
