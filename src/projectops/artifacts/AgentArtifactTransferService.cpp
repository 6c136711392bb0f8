/*
 * Issues short-lived download tickets, checks them when presented and encrypts artifact data. A
 * ticket lives in m_tickets, is indexed by m_byExpiry and, until its first valid use, also by
 * m_unused; forget clears all of these together. Tickets hold only digests of the token and key,
 * so the encrypting methods take the plain key from their caller. They look at no ticket
 * themselves: validation is a separate, earlier step.
 */
#include "projectops/artifacts/AgentArtifactTransferService.h"

#include "core/text/Hashing.h"
#include "platform/crypto/AESGCM.h"
#include "platform/crypto/Base64URL.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/SecureRandom.h"

#include <QUuid>

namespace {

// The comparison takes constant time, so its duration does not tell how many leading digits of the
// digest were right.
bool digestMatches(const QString& text, const QString& storedHash)
{
    return constantTimeEquals(sha256Hex(text.toUtf8()).toLatin1(), storedHash.toLatin1());
}

} // namespace

AgentArtifactTransferService::AgentArtifactTransferService(AgentClock clock) : m_clock(std::move(clock)) {}

AgentArtifactDownloadTicket AgentArtifactTransferService::issueTicket(const AgentArtifact& artifact,
                                                                      const QString& deviceID)
{
    // Expired tickets go first, so they do not count towards the limit and push out a live one.
    purgeExpiredTickets();
    while (m_tickets.size() >= ticketLimit) {
        // The longest-issued unused ticket is given up first; only when every ticket has been used
        // does the one nearest its expiry go. The reference points into an index that forget
        // shrinks, so it serves for the lookup alone.
        const QString& oldest = m_unused.empty() ? m_byExpiry.begin()->second : m_unused.begin()->second;
        forget(m_tickets.find(oldest));
    }
    const QString token = randomBase64URLString(32);
    const QString key = randomBase64URLString(32);
    const QString ticketID = QStringLiteral("dlt_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QDateTime expiresAt = now().addSecs(ticketLifeSeconds);
    // The growing issue number is the ticket's key in m_unused, which puts the earliest issued
    // first.
    const Ticket ticket{artifact.artifactId, deviceID,      sha256Hex(token.toUtf8()), sha256Hex(key.toUtf8()),
                        expiresAt,           artifact.size, artifact.checksum,         ++m_issued};
    m_tickets.insert(ticketID, ticket);
    m_byExpiry.emplace(expiryKey(ticket), ticketID);
    m_unused.emplace(ticket.issued, ticketID);
    return AgentArtifactDownloadTicket{ticketID,  artifact.artifactId, token,         key,
                                       algorithm, expiresAt,           artifact.size, artifact.checksum};
}

qint64 AgentArtifactTransferService::purgeExpiredTickets()
{
    const qint64 current = now().toMSecsSinceEpoch();
    qint64 removed = 0;
    // The index is ordered by expiry, so the loop can stop at the first live ticket. A ticket
    // expiring at this very millisecond is removed, in line with the strict comparison in
    // validTicket.
    while (!m_byExpiry.empty() && m_byExpiry.begin()->first.first <= current) {
        forget(m_tickets.find(m_byExpiry.begin()->second));
        ++removed;
    }
    return removed;
}

void AgentArtifactTransferService::forget(QMap<QString, Ticket>::iterator ticket)
{
    // Both index keys are read from the ticket, so its own entry must be erased last. For a ticket
    // already used, the erase from m_unused finds nothing and does no harm.
    m_byExpiry.erase(expiryKey(*ticket));
    m_unused.erase(ticket->issued);
    m_tickets.erase(ticket);
}

std::optional<AgentArtifactTransferService::Ticket>
AgentArtifactTransferService::validTicket(const QString& ticketID, const QString& artifactID, const QString& deviceID,
                                          const QString& token, const QString& key)
{
    purgeExpiredTickets();
    const auto found = m_tickets.find(ticketID);
    if (found == m_tickets.end())
        return std::nullopt;
    Ticket& ticket = *found;
    // The clock is read again because the expiry may pass after the purge. A wrong artifact, a
    // wrong device and a late ticket all give the same answer as an unknown id.
    if (ticket.artifactId != artifactID || ticket.deviceID != deviceID || !(ticket.expiresAt > now()))
        return std::nullopt;
    // Both digests are compared whatever the first gives.
    const bool tokenMatches = digestMatches(token, ticket.tokenHash);
    const bool keyMatches = digestMatches(key, ticket.encryptionKeyHash);
    if (!tokenMatches || !keyMatches)
        return std::nullopt;
    // Use does not consume the ticket: it can be presented again until it expires, is removed or
    // is evicted. Leaving m_unused makes it outlast unused tickets when room is needed. The caller
    // gets a copy, unaffected by later removals.
    ticket.used = true;
    m_unused.erase(ticket.issued);
    return ticket;
}

bool AgentArtifactTransferService::removeTicket(const QString& ticketID)
{
    const auto found = m_tickets.find(ticketID);
    if (found == m_tickets.end())
        return false;
    forget(found);
    return true;
}

AgentArtifactTransferService::Sealed AgentArtifactTransferService::seal(const QByteArray& data, const QString& key)
{
    // A fresh nonce is drawn for each call because one key may seal many chunks, and AES-GCM loses
    // its protection when a nonce repeats under the same key.
    const QByteArray nonce = secureRandomBytes(AESGCM::nonceByteCount);
    // The AES key is the SHA-256 of the key's text, not of the bytes that text encodes, so the
    // receiver must hash the same characters to decrypt.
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
    // Each chunk gets its own nonce and tag and can be decrypted alone. The size and checksum sent
    // along are the artifact's, not the chunk's.
    Sealed sealed = seal(data, key);
    return AgentEncryptedArtifactChunkPayload{artifact.artifactId,  offset,
                                              artifact.size,        isFinal,
                                              algorithm,            std::move(sealed.iv),
                                              std::move(sealed.tag), std::move(sealed.ciphertext),
                                              artifact.checksum};
}
