#include "security/envelope/EnvelopeMetadata.h"

#include "core/json/JSONNumberText.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

QByteArray EnvelopeMetadata::authenticatedData() const
{
    // Built twice per enveloped request, so written straight out rather than through an
    // object: the members in sorted key order, the strings as the JSON writer writes them, the
    // sequence exactly over the whole 64 bits.
    QByteArray out;
    out.reserve(96 + deviceID.size() + method.size() + path.size() + payloadType.size() + requestID.size());
    out.append("{\"deviceID\":");
    appendJSONString(deviceID, out);
    out.append(",\"method\":");
    appendJSONString(method, out);
    out.append(",\"path\":");
    appendJSONString(path, out);
    out.append(",\"payloadType\":");
    appendJSONString(payloadType, out);
    out.append(",\"requestID\":");
    appendJSONString(requestID, out);
    out.append(",\"sequence\":");
    out.append(QByteArray::number(sequence));
    out.append('}');
    return out;
}

EnvelopeMetadata EnvelopeMetadata::fromJSON(const QByteArray& json)
{
    const QJsonValue document = parseJSON(json);
    const JSONObjectReader reader(document);
    const QString sequenceKey = QStringLiteral("sequence");
    // Checks presence and that the member is a number, null being no number but a wrong type;
    // the value itself comes from the text, since the parser holds numbers beyond 2^63 - 1 only
    // approximately.
    const QJsonValue member = document.toObject().value(sequenceKey);
    if (member.isUndefined())
        throw JSONDecodeError(JSONDecodeError::Kind::keyNotFound, sequenceKey);
    if (!member.isDouble())
        throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, sequenceKey);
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
