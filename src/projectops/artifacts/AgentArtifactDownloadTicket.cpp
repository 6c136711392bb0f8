/*
 * Writes a download ticket as a JSON object and rebuilds one from it under the same keys. The
 * expiry travels as ISO 8601 text and is parsed back into a date.
 */
#include "projectops/artifacts/AgentArtifactDownloadTicket.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

QJsonObject AgentArtifactDownloadTicket::toJSON() const
{
    // The token and the key go in as they are, not as digests, so the object is as secret as the
    // ticket itself.
    QJsonObject object{
        {QStringLiteral("ticketId"), ticketId},
        {QStringLiteral("artifactId"), artifactId},
        {QStringLiteral("token"), token},
        {QStringLiteral("encryptionKey"), encryptionKey},
        {QStringLiteral("algorithm"), algorithm},
        {QStringLiteral("expiresAt"), iso8601(expiresAt)},
    };
    // Presence is tested, not the value, so an empty artifact's size is still written, as 0.
    if (size)
        object.insert(QStringLiteral("size"), *size);
    if (checksum)
        object.insert(QStringLiteral("checksum"), *checksum);
    return object;
}

AgentArtifactDownloadTicket AgentArtifactDownloadTicket::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // A missing required key throws part-way, and the half-filled ticket is dropped with it.
    AgentArtifactDownloadTicket ticket;
    ticket.ticketId = reader.requiredString(QStringLiteral("ticketId"));
    ticket.artifactId = reader.requiredString(QStringLiteral("artifactId"));
    ticket.token = reader.requiredString(QStringLiteral("token"));
    ticket.encryptionKey = reader.requiredString(QStringLiteral("encryptionKey"));
    ticket.algorithm = reader.requiredString(QStringLiteral("algorithm"));
    ticket.expiresAt = reader.requiredDate(QStringLiteral("expiresAt"));
    ticket.size = reader.optionalInteger(QStringLiteral("size"));
    ticket.checksum = reader.optionalString(QStringLiteral("checksum"));
    return ticket;
}
