#pragma once

#include <QDateTime>
#include <QString>

// What an issuer hands back to the phone. The Agent keeps the access token in memory only and
// the refresh token only as its hash in the device record.
struct AgentIssuedCredentials {
    QString accessToken;
    QString refreshToken;
    QDateTime accessTokenExpiresAt;

    // The device record's refresh-token hash: SHA-256 of the token's UTF-8 bytes in
    // lower-case hexadecimal.
    QString refreshTokenHash() const;
};
