#include "security/EnvelopeMetadata.h"

#include "core/JSONWriter.h"
#include "security/EnvelopeCryptoError.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray EnvelopeMetadata::authenticatedData() const
{
    try {
        // Inserted in sorted key order; the sequence is written exactly over the whole 64 bits.
        return OrderedJSONObject()
            .insert(QStringLiteral("deviceID"), deviceID)
            .insert(QStringLiteral("method"), method)
            .insert(QStringLiteral("path"), path)
            .insert(QStringLiteral("payloadType"), payloadType)
            .insert(QStringLiteral("requestID"), requestID)
            .insertUnsigned(QStringLiteral("sequence"), sequence)
            .toJSON();
    } catch (const JSONWriteError&) {
        throw EnvelopeCryptoError(EnvelopeCryptoError::Kind::encodingFailed);
    }
}

std::optional<EnvelopeMetadata> EnvelopeMetadata::fromJSON(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    EnvelopeMetadata metadata;
    const std::pair<const char*, QString*> texts[] = {
        {"deviceID", &metadata.deviceID}, {"requestID", &metadata.requestID}, {"method", &metadata.method},
        {"path", &metadata.path},         {"payloadType", &metadata.payloadType},
    };
    for (const auto& [key, field] : texts) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        *field = value.toString();
    }
    const QJsonValue sequence = object.value(QStringLiteral("sequence"));
    const qint64 number = sequence.toInteger(-1);
    if (!sequence.isDouble() || number < 0)
        return std::nullopt;
    metadata.sequence = quint64(number);
    return metadata;
}
