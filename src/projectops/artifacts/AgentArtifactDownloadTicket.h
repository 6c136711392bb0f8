#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The download ticket handed to the phone: the only place its token and key ever appear, since
// the Agent keeps only their digests. The phone presents both again to redeem it.
struct AgentArtifactDownloadTicket {
    // "dlt_" and a lower-case UUID.
    QString ticketId;
    QString artifactId;
    // 32 random bytes each, base64url without padding (43 characters).
    QString token;
    QString encryptionKey;
    QString algorithm;
    QDateTime expiresAt;
    // Always present on an issued ticket.
    std::optional<qint64> size;
    std::optional<QString> checksum;

    // Keys as the field names; "size" and "checksum" left out when absent.
    QJsonObject toJSON() const;
    // The first six keys are required. Throws JSONDecodeError.
    static AgentArtifactDownloadTicket fromJSON(const QJsonValue& value);

    bool operator==(const AgentArtifactDownloadTicket&) const = default;
};
