#include "security/EnvelopeMetadata.h"

#include "core/JSONWriter.h"
#include "security/EnvelopeCryptoError.h"

#include "core/JSONNumberText.h"
#include "core/JSONObjectReader.h"

namespace {

// Any JSON number; its exact value is read from the text.
struct SequenceMember {
    static SequenceMember fromJSON(const QJsonValue& value)
    {
        if (!value.isDouble())
            throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, QString());
        return {};
    }
};

} // namespace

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

EnvelopeMetadata EnvelopeMetadata::fromJSON(const QByteArray& json)
{
    const JSONObjectReader reader(parseJSON(json));
    const QString sequenceKey = QStringLiteral("sequence");
    // Checks presence and that the member is a number; the value itself comes from the text,
    // since the parser holds numbers beyond 2^63 - 1 only approximately.
    if (!reader.optional<SequenceMember>(sequenceKey))
        throw JSONDecodeError(JSONDecodeError::Kind::keyNotFound, sequenceKey);
    const std::optional<QByteArray> digits = topLevelNumberText(json, sequenceKey);
    const std::optional<quint64> sequence = digits ? parseUnsignedDecimal(*digits) : std::nullopt;
    if (!sequence)
        throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, sequenceKey);
    return EnvelopeMetadata{
        reader.requiredString(QStringLiteral("deviceID")),
        reader.requiredString(QStringLiteral("requestID")),
        *sequence,
        reader.requiredString(QStringLiteral("method")),
        reader.requiredString(QStringLiteral("path")),
        reader.requiredString(QStringLiteral("payloadType")),
    };
}
