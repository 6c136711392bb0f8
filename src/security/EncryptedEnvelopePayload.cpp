/*
 * Carries an encrypted payload to and from JSON as four text fields, and turns the base64 text of
 * a field into bytes. Reading checks only that the fields are strings, so a payload may be read
 * successfully and still fail later in decodeField().
 */
#include "security/EncryptedEnvelopePayload.h"

#include <QJsonObject>

OrderedJSONObject EncryptedEnvelopePayload::toJSON() const
{
    OrderedJSONObject object;
    object.insert(QStringLiteral("algorithm"), algorithm)
        .insert(QStringLiteral("nonce"), nonce)
        .insert(QStringLiteral("ciphertext"), ciphertext)
        .insert(QStringLiteral("tag"), tag);
    return object;
}

std::optional<EncryptedEnvelopePayload> EncryptedEnvelopePayload::fromJSON(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    EncryptedEnvelopePayload payload;
    // Pairs each key with the member it fills; an early return drops the partly filled local
    // payload.
    const std::pair<const char*, QString*> fields[] = {
        {"algorithm", &payload.algorithm},
        {"nonce", &payload.nonce},
        {"ciphertext", &payload.ciphertext},
        {"tag", &payload.tag},
    };
    for (const auto& [key, field] : fields) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        *field = value.toString();
    }
    return payload;
}

std::optional<QByteArray> EncryptedEnvelopePayload::decodeField(const QString& field)
{
    QString text = field;
    // Maps the URL-safe alphabet onto the standard one, so text in either is accepted.
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // Restores padding that was left off: 22 characters get two "=" to reach 24, which decode to
    // 16 bytes.
    while (text.size() % 4 != 0)
        text.append(QLatin1Char('='));
    // Refused before toLatin1(), whose result is undefined for characters outside Latin-1.
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    // Without the abort option the decoder would skip illegal characters and return other bytes.
    // An empty field decodes to an empty array, not to an absent one.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}
