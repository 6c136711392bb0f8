#pragma once

#include "core/settings/AgentClock.h"
#include "projectops/artifacts/AgentArtifactDownloadTicket.h"
#include "projectops/artifacts/AgentEncryptedArtifactPayload.h"
#include "projectops/tasks/values/AgentArtifact.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <map>
#include <optional>
#include <utility>

// Short-lived download tickets for build artifacts, and artifact bytes sealed under a ticket's
// key. The runtime builds one, with no tickets, for the life of the process; the API
// application holds it. Tickets live in memory only and are lost when the process ends.
//
// A ticket binds one artifact, the device that asked for it and an expiry 300 seconds after
// issue. Only the SHA-256 digests of its token and key are kept, so a phone must present both
// texts again to redeem it, and sealing is possible only while the phone supplies the key.
//
// Sealing: AES-256-GCM under the SHA-256 of the UTF-8 bytes of the key text exactly as the
// phone holds it (the random bytes behind the text are never used), a fresh 12-byte nonce per
// call, no additional data; nonce, tag and ciphertext in base64url without padding.
//
// Main thread only; nothing is locked. Issuing, purging and the ticket check never fail; the
// sealing operations throw CryptoError (or SecureRandomError) and never give part of a payload.
class AgentArtifactTransferService {
public:
    struct Ticket {
        QString artifactId;
        QString deviceID;
        // SHA-256 of the token's and of the key's text, 64 lower-case hexadecimal digits.
        QString tokenHash;
        QString encryptionKeyHash;
        QDateTime expiresAt;
        // The artifact's recorded size and checksum when the ticket was issued.
        qint64 size = 0;
        QString checksum;
        // Issue order, and whether a phone has presented it yet.
        quint64 issued = 0;
        bool used = false;
    };

    static constexpr qint64 ticketLifeSeconds = 300;
    // At most this many tickets are held; a new one beyond it takes the place of the oldest
    // that no phone has presented yet (of the oldest of all when every one is in use).
    static constexpr qsizetype ticketLimit = 512;
    static inline const QString algorithm = QStringLiteral("A256GCM");

    explicit AgentArtifactTransferService(AgentClock clock = systemClock());

    // The time every expiry here is measured against.
    QDateTime now() const { return m_clock(); }
    void setClock(AgentClock clock) { m_clock = std::move(clock); }

    // Purges expired tickets, makes room under the limit, then stores and returns a new one for
    // the artifact and device.
    AgentArtifactDownloadTicket issueTicket(const AgentArtifact& artifact, const QString& deviceID);
    // Removes every ticket whose expiry is not later than now; how many went. Walks the expiry
    // order only as far as the first ticket still valid.
    qint64 purgeExpiredTickets();

    // After purging expired tickets: the ticket stored under `ticketID` when it is for this
    // artifact and device, still valid, and the token and key hash to its digests (compared in
    // constant time); it then counts as used. Nothing is removed but expired tickets.
    std::optional<Ticket> validTicket(const QString& ticketID, const QString& artifactID, const QString& deviceID,
                                      const QString& token, const QString& key);
    // True when a ticket was stored under the id.
    bool removeTicket(const QString& ticketID);
    const QMap<QString, Ticket>& tickets() const { return m_tickets; }

    // Both read nothing of the service's state: any thread.
    AgentEncryptedArtifactPayload encryptArtifact(const AgentArtifact& artifact, const QByteArray& data,
                                                  const QString& key) const;
    // "totalSize" is the artifact's recorded size.
    AgentEncryptedArtifactChunkPayload encryptArtifactChunk(const AgentArtifact& artifact, const QByteArray& data,
                                                            const QString& key, qint64 offset, bool isFinal) const;

private:
    struct Sealed {
        QByteArray iv;
        QByteArray tag;
        QByteArray ciphertext;
    };
    static Sealed seal(const QByteArray& data, const QString& key);

    using ExpiryKey = std::pair<qint64, quint64>;
    static ExpiryKey expiryKey(const Ticket& ticket) { return {ticket.expiresAt.toMSecsSinceEpoch(), ticket.issued}; }
    void forget(QMap<QString, Ticket>::iterator ticket);

    AgentClock m_clock;
    QMap<QString, Ticket> m_tickets;
    // The same tickets by expiry, and the unused ones by issue order, so that purging and making
    // room never read the whole table.
    std::map<ExpiryKey, QString> m_byExpiry;
    std::map<quint64, QString> m_unused;
    quint64 m_issued = 0;
};
