/*
 * Turns sealed artifacts, whole or one range at a time, into the JSON text of a reply, and reads a
 * range's JSON back into its struct. Writing goes straight from the fields to bytes; the nonce,
 * tag and ciphertext pass through as the base64url text they already are, so nothing is sealed,
 * opened or decoded here. Only the range form can be read back.
 */
#include "projectops/artifacts/AgentEncryptedArtifactPayload.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

// Members inserted in sorted key order, so the text is what the sorted writer gives, without
// widening the ciphertext to a QString.

QByteArray AgentEncryptedArtifactPayload::toJSONText() const
{
    return OrderedJSONObject()
        .insert(QStringLiteral("algorithm"), algorithm)
        .insert(QStringLiteral("artifactId"), artifactId)
        .insert(QStringLiteral("checksum"), checksum)
        .insertUTF8(QStringLiteral("ciphertext"), ciphertext)
        .insertUTF8(QStringLiteral("iv"), iv)
        .insert(QStringLiteral("name"), name)
        .insertUTF8(QStringLiteral("tag"), tag)
        .toJSON();
}

QByteArray AgentEncryptedArtifactChunkPayload::toJSONText() const
{
    // A new key has to go in at its sorted place: "isFinal" stands before "iv" because "s" sorts
    // before "v".
    return OrderedJSONObject()
        .insert(QStringLiteral("algorithm"), algorithm)
        .insert(QStringLiteral("artifactId"), artifactId)
        .insert(QStringLiteral("checksum"), checksum)
        .insertUTF8(QStringLiteral("ciphertext"), ciphertext)
        .insert(QStringLiteral("isFinal"), isFinal)
        .insertUTF8(QStringLiteral("iv"), iv)
        .insert(QStringLiteral("offset"), offset)
        .insertUTF8(QStringLiteral("tag"), tag)
        .insert(QStringLiteral("totalSize"), totalSize)
        .toJSON();
}

AgentEncryptedArtifactChunkPayload AgentEncryptedArtifactChunkPayload::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentEncryptedArtifactChunkPayload payload;
    payload.artifactId = reader.requiredString(QStringLiteral("artifactId"));
    payload.offset = reader.requiredInteger(QStringLiteral("offset"));
    payload.totalSize = reader.requiredInteger(QStringLiteral("totalSize"));
    payload.isFinal = reader.requiredBool(QStringLiteral("isFinal"));
    payload.algorithm = reader.requiredString(QStringLiteral("algorithm"));
    // The three sealed texts return to the byte form that toJSONText takes, still in base64url. A
    // throw at any key leaves the caller without a payload, never with a half-filled one.
    payload.iv = reader.requiredString(QStringLiteral("iv")).toUtf8();
    payload.tag = reader.requiredString(QStringLiteral("tag")).toUtf8();
    payload.ciphertext = reader.requiredString(QStringLiteral("ciphertext")).toUtf8();
    payload.checksum = reader.requiredString(QStringLiteral("checksum"));
    return payload;
}
