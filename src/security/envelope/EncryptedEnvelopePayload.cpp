/*
 * Writes the four-member envelope object, as a JSON object or directly as text, reads it back, and
 * decodes its byte fields. Reading does not look at the base64; that is judged when decodeField()
 * is called on a field.
 */
#include "security/envelope/EncryptedEnvelopePayload.h"

#include "core/json/JSONObjectReader.h"

OrderedJSONObject EncryptedEnvelopePayload::toJSON() const
{
    OrderedJSONObject object;
    object.insert(QStringLiteral("algorithm"), algorithm)
        .insert(QStringLiteral("nonce"), nonce)
        .insert(QStringLiteral("ciphertext"), ciphertext)
        .insert(QStringLiteral("tag"), tag);
    return object;
}

QByteArray EncryptedEnvelopePayload::toJSONText() const
{
    QByteArray out;
    // The fixed text and the eight quotes take 52 bytes, so 64 is enough unless a field needs
    // escaping, when the buffer grows.
    out.reserve(64 + algorithm.size() + nonce.size() + ciphertext.size() + tag.size());
    out.append("{\"algorithm\":");
    appendJSONString(algorithm, out);
    out.append(",\"nonce\":");
    appendJSONString(nonce, out);
    out.append(",\"ciphertext\":");
    appendJSONString(ciphertext, out);
    out.append(",\"tag\":");
    appendJSONString(tag, out);
    out.append('}');
    return out;
}

EncryptedEnvelopePayload EncryptedEnvelopePayload::fromJSON(const QJsonValue& json)
{
    const JSONObjectReader reader(json);
    return EncryptedEnvelopePayload{
        reader.requiredString(QStringLiteral("algorithm")),
        reader.requiredString(QStringLiteral("nonce")),
        reader.requiredString(QStringLiteral("ciphertext")),
        reader.requiredString(QStringLiteral("tag")),
    };
}

std::optional<QByteArray> EncryptedEnvelopePayload::decodeField(const QString& field)
{
    QString text = field;
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // A 16-byte tag arrives unpadded as 22 characters and gets two "=" to reach 24.
    while (text.size() % 4 != 0)
        text.append(QLatin1Char('='));
    // Checked before toLatin1(), which cannot represent characters beyond Latin-1.
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}
