#include "api/messages/AgentEncryptedRequestBody.h"

#include "core/json/JSONObjectReader.h"

QJsonObject AgentEncryptedRequestBody::toJSON() const
{
    return {{QStringLiteral("body"), QString::fromLatin1(body.toBase64())}};
}

AgentEncryptedRequestBody AgentEncryptedRequestBody::fromJSON(const QJsonValue& json)
{
    const QString key = QStringLiteral("body");
    const QByteArray text = JSONObjectReader(json).requiredString(key).toLatin1();
    // Standard base64 only, padded to whole groups of four, as the phone's JSON coder writes bytes.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (text.size() % 4 != 0 || !decoded)
        throw JSONDecodeError(JSONDecodeError::Kind::dataCorrupted, key);
    return {*decoded};
}
