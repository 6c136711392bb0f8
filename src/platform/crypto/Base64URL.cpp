#include "platform/crypto/Base64URL.h"

#include <openssl/evp.h>

#include <algorithm>

namespace {

// Base64 written at the end of `out` by OpenSSL's encoder, which adds no line breaks; returns
// where the text begins. OpenSSL counts in int, so a long input is taken in parts of whole
// three-byte groups.
qsizetype appendOpenSSLBase64(QByteArrayView bytes, QByteArray& out)
{
    constexpr qsizetype partBytes = 3 * (qsizetype(1) << 24);
    const qsizetype begin = out.size();
    for (qsizetype at = 0; at < bytes.size(); at += partBytes) {
        const qsizetype length = std::min(partBytes, bytes.size() - at);
        const qsizetype start = out.size();
        // The encoder ends its text with a NUL, which is cut off again.
        out.resize(start + (length + 2) / 3 * 4 + 1);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                            reinterpret_cast<const unsigned char*>(bytes.data() + at), int(length));
        out.resize(start + written);
    }
    return begin;
}

} // namespace

QString base64URLEncode(const QByteArray& bytes)
{
    return QString::fromLatin1(base64URLEncodedBytes(bytes));
}

QByteArray base64URLEncodedBytes(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

void appendBase64URL(QByteArrayView bytes, QByteArray& out)
{
    const qsizetype begin = appendOpenSSLBase64(bytes, out);
    // The bounds are read once, before the loop: a write through a char pointer may alias the
    // array's own size, which would otherwise be read again for every character and keep the
    // compiler from taking the characters many at a time.
    char* const text = out.data();
    const qsizetype end = out.size();
    for (qsizetype i = begin; i < end; ++i) {
        const char c = text[i];
        text[i] = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    while (out.size() > begin && out.back() == '=')
        out.chop(1);
}

qsizetype writeBase64URL(QByteArrayView bytes, char* out)
{
    // Encoded a piece at a time into a buffer that stays in the cache, then carried over in the
    // url-safe alphabet: OpenSSL's encoder writes its standard alphabet and a NUL after the text,
    // which must not land on text a writer beside this one owns.
    constexpr qsizetype pieceBytes = 3 * 16 * 1024;
    thread_local QByteArray piece;
    qsizetype written = 0;
    for (qsizetype at = 0; at < bytes.size(); at += pieceBytes) {
        piece.resize(0);
        appendOpenSSLBase64(bytes.sliced(at, std::min(pieceBytes, bytes.size() - at)), piece);
        qsizetype length = piece.size();
        while (length > 0 && piece.at(length - 1) == '=')
            --length;
        // Apart from each other, so that the compiler takes the characters many at a time.
        const char* __restrict const from = piece.constData();
        char* __restrict const to = out + written;
        for (qsizetype i = 0; i < length; ++i) {
            const char c = from[i];
            to[i] = c == '+' ? '-' : c == '/' ? '_' : c;
        }
        written += length;
    }
    return written;
}

void appendBase64(QByteArrayView bytes, QByteArray& out)
{
    appendOpenSSLBase64(bytes, out);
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
