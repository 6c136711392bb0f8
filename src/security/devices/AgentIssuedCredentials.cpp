/*
 * Derives the stored form of a refresh token by hashing it.
 */
#include "security/devices/AgentIssuedCredentials.h"

#include "core/text/Hashing.h"

QString AgentIssuedCredentials::refreshTokenHash() const
{
    return sha256Hex(refreshToken.toUtf8());
}
