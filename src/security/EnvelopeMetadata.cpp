#include "security/EnvelopeMetadata.h"

#include "core/JSONWriter.h"
#include "security/EnvelopeCryptoError.h"

#include "core/JSONObjectReader.h"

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

EnvelopeMetadata EnvelopeMetadata::fromJSON(const QJsonValue& json)
{
    const JSONObjectReader reader(json);
    const qint64 sequence = reader.requiredInteger(QStringLiteral("sequence"));
    if (sequence < 0)
        throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, QStringLiteral("sequence"));
    return EnvelopeMetadata{
        reader.requiredString(QStringLiteral("deviceID")),
        reader.requiredString(QStringLiteral("requestID")),
        quint64(sequence),
        reader.requiredString(QStringLiteral("method")),
        reader.requiredString(QStringLiteral("path")),
        reader.requiredString(QStringLiteral("payloadType")),
    };
}
