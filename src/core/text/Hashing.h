#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Digests and random tokens in the one form every part of the Agent uses. Stateless; any thread.

// The 32 bytes of a SHA-256 digest, each as two lower-case hexadecimal digits ("0a" for ten).
// Joined without a separator they give the 64-character form used everywhere.
QStringList sha256HexBytes(const QByteArray& digest);

// The SHA-256 of the bytes, as 64 lower-case hexadecimal characters. Text is hashed as its
// UTF-8 bytes exactly (text.toUtf8()), with no normalisation or trimming.
QString sha256Hex(const QByteArray& data);

// byteCount secure random bytes in base64url without padding (32 bytes give 43 characters).
// Throws SecureRandomError when the system's generator fails.
QString randomBase64URLString(int byteCount);
