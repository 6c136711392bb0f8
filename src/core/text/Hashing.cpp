/*
 * Turns bytes into printable text. The hexadecimal form is built as one pair per byte and then
 * joined; the random form is encoded in one step.
 */
#include "core/text/Hashing.h"

#include "platform/crypto/Base64URL.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/SecureRandom.h"

QStringList sha256HexBytes(const QByteArray& digest)
{
    QStringList pairs;
    pairs.reserve(digest.size());
    // Converting one byte at a time keeps the leading zero in each pair.
    for (const char byte : digest)
        pairs.append(QString::fromLatin1(QByteArray(1, byte).toHex()));
    return pairs;
}

QString sha256Hex(const QByteArray& data)
{
    return sha256HexBytes(sha256(data)).join(QString());
}

QString randomBase64URLString(int byteCount)
{
    return base64URLEncode(secureRandomBytes(byteCount));
}
