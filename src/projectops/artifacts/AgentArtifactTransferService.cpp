#include "projectops/artifacts/AgentArtifactTransferService.h"

#include "core/text/Hashing.h"
#include "platform/crypto/AESGCM.h"
#include "platform/crypto/Base64URL.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/SecureRandom.h"

#include <QUuid>

namespace {

bool digestMatches(const QString& text, const QString& storedHash)
{
    return constantTimeEquals(sha256Hex(text.toUtf8()).toLatin1(), storedHash.toLatin1());
}

} // namespace

AgentArtifactTransferService::AgentArtifactTransferService(AgentClock clock) : m_clock(std::move(clock)) {}

AgentArtifactDownloadTicket AgentArtifactTransferService::issueTicket(const AgentArtifact& artifact,
                                                                      const QString& deviceID)
{
    purgeExpiredTickets();
    const QString token = randomBase64URLString(32);
    const QString key = randomBase64URLString(32);
    const QString ticketID = QStringLiteral("dlt_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QDateTime expiresAt = now().addSecs(ticketLifeSeconds);
    m_tickets.insert(ticketID, Ticket{artifact.artifactId, deviceID, sha256Hex(token.toUtf8()), sha256Hex(key.toUtf8()),
                                      expiresAt, artifact.size, artifact.checksum});
    return AgentArtifactDownloadTicket{ticketID,  artifact.artifactId, token,         key,
                                       algorithm, expiresAt,           artifact.size, artifact.checksum};
}

qint64 AgentArtifactTransferService::purgeExpiredTickets()
{
    const QDateTime current = now();
    return m_tickets.removeIf(
        [&current](QMap<QString, Ticket>::iterator entry) { return entry.value().expiresAt <= current; });
}

std::optional<AgentArtifactTransferService::Ticket>
AgentArtifactTransferService::validTicket(const QString& ticketID, const QString& artifactID, const QString& deviceID,
                                          const QString& token, const QString& key)
{
    purgeExpiredTickets();
    const auto found = m_tickets.constFind(ticketID);
    if (found == m_tickets.constEnd())
        return std::nullopt;
    const Ticket& ticket = *found;
    if (ticket.artifactId != artifactID || ticket.deviceID != deviceID || !(ticket.expiresAt > now()))
        return std::nullopt;
    // Both digests are compared whatever the first gives.
    const bool tokenMatches = digestMatches(token, ticket.tokenHash);
    const bool keyMatches = digestMatches(key, ticket.encryptionKeyHash);
    if (!tokenMatches || !keyMatches)
        return std::nullopt;
    return ticket;
}

bool AgentArtifactTransferService::removeTicket(const QString& ticketID)
{
    return m_tickets.remove(ticketID) > 0;
}

AgentArtifactTransferService::Sealed AgentArtifactTransferService::seal(const QByteArray& data, const QString& key)
{
    const QByteArray nonce = secureRandomBytes(AESGCM::nonceByteCount);
    const AESGCM::SealedBox box = AESGCM::seal(sha256(key.toUtf8()), nonce, data, QByteArray());
    return Sealed{base64URLEncodedBytes(nonce), base64URLEncodedBytes(box.tag), base64URLEncodedBytes(box.ciphertext)};
}

AgentEncryptedArtifactPayload AgentArtifactTransferService::encryptArtifact(const AgentArtifact& artifact,
                                                                            const QByteArray& data,
                                                                            const QString& key) const
{
    Sealed sealed = seal(data, key);
    return AgentEncryptedArtifactPayload{artifact.artifactId,        artifact.name,       algorithm,
                                         std::move(sealed.iv),       std::move(sealed.tag),
                                         std::move(sealed.ciphertext), artifact.checksum};
}

AgentEncryptedArtifactChunkPayload AgentArtifactTransferService::encryptArtifactChunk(const AgentArtifact& artifact,
                                                                                      const QByteArray& data,
                                                                                      const QString& key, qint64 offset,
                                                                                      bool isFinal) const
{
    Sealed sealed = seal(data, key);
    return AgentEncryptedArtifactChunkPayload{artifact.artifactId,  offset,
                                              artifact.size,        isFinal,
                                              algorithm,            std::move(sealed.iv),
                                              std::move(sealed.tag), std::move(sealed.ciphertext),
                                              artifact.checksum};
}
