#include "security/AgentIssuedCredentials.h"

#include "core/Hashing.h"

QString AgentIssuedCredentials::refreshTokenHash() const
{
    return sha256Hex(refreshToken.toUtf8());
}
