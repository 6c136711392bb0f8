#include "projectops/artifacts/AgentEncryptedArtifactPayload.h"

QJsonObject AgentEncryptedArtifactPayload::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("artifactId"), artifactId}, {QStringLiteral("name"), name},
        {QStringLiteral("algorithm"), algorithm},   {QStringLiteral("iv"), iv},
        {QStringLiteral("tag"), tag},               {QStringLiteral("ciphertext"), ciphertext},
        {QStringLiteral("checksum"), checksum},
    };
}

QJsonObject AgentEncryptedArtifactChunkPayload::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("artifactId"), artifactId}, {QStringLiteral("offset"), offset},
        {QStringLiteral("totalSize"), totalSize},   {QStringLiteral("isFinal"), isFinal},
        {QStringLiteral("algorithm"), algorithm},   {QStringLiteral("iv"), iv},
        {QStringLiteral("tag"), tag},               {QStringLiteral("ciphertext"), ciphertext},
        {QStringLiteral("checksum"), checksum},
    };
}
