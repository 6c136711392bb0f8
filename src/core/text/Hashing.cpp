#include "core/Hashing.h"

#include "platform/Base64URL.h"
#include "platform/Digest.h"
#include "platform/SecureRandom.h"

QStringList sha256HexBytes(const QByteArray& digest)
{
    QStringList pairs;
    pairs.reserve(digest.size());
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
