#include "platform/crypto/Base64URL.h"

QString base64URLEncode(const QByteArray& bytes)
{
    return QString::fromLatin1(base64URLEncodedBytes(bytes));
}

QByteArray base64URLEncodedBytes(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> base64URLDecode(QStringView text)
{
    if (text.size() % 4 == 1)
        return std::nullopt;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'
            || u == '_';
        if (!allowed)
            return std::nullopt;
    }
    const QByteArray encoded = text.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::Base64UrlEncoding
                                                      | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // A text whose last character carries non-zero unused bits decodes to the same bytes as
    // the canonical one; refuse it so that every value has exactly one accepted spelling.
    if (base64URLEncode(*decoded) != text)
        return std::nullopt;
    return *decoded;
}
