#include "projectops/artifacts/AgentEncryptedArtifactPayload.h"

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
