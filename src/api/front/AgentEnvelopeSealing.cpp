#include "api/front/AgentEnvelopeSealing.h"

#include "api/front/AgentProtocolLabel.h"
#include "api/messages/AgentEncryptedRequestBody.h"
#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "platform/AgentError.h"
#include "security/envelope/EnvelopeCipher.h"


QByteArray keyDerivationInfo()
{
    return agentProtocolLabel.toUtf8();
}

EncryptedEnvelopePayload sealEnvelope(const QByteArray& payload, const EnvelopeMetadata& metadata, const QByteArray& key)
{
    return sealEnvelopeBytes(payload, metadata, key).payload();
}

EncryptedEnvelopeBytes sealEnvelopeBytes(const QByteArray& payload, const EnvelopeMetadata& metadata,
                                         const QByteArray& key)
{
    // A JSON string of base64: nothing here can fail to write.
    QByteArray plaintext;
    appendJSONUTF8String(payload.toBase64(), plaintext);
    return EnvelopeCipher::sealToBytes(plaintext, metadata, key);
}

QByteArray openEnvelope(const EncryptedEnvelopePayload& payload, const EnvelopeMetadata& metadata, const QByteArray& key)
{
    const QByteArray plaintext = EnvelopeCipher::open(payload, metadata, key);
    const std::optional<QJsonObject> object = jsonObject(plaintext);
    if (!object)
        throw EnvelopeCryptoError(EnvelopeCryptoError::Kind::authenticationFailed);
    try {
        return AgentEncryptedRequestBody::fromJSON(*object).body;
    } catch (const JSONDecodeError&) {
        throw EnvelopeCryptoError(EnvelopeCryptoError::Kind::authenticationFailed);
    }
}

QString envelopeErrorName(EnvelopeCryptoError::Kind kind)
{
    switch (kind) {
    case EnvelopeCryptoError::Kind::invalidBase64:
        return QStringLiteral("invalidBase64");
    case EnvelopeCryptoError::Kind::invalidNonce:
        return QStringLiteral("invalidNonce");
    case EnvelopeCryptoError::Kind::authenticationFailed:
        return QStringLiteral("authenticationFailed");
    case EnvelopeCryptoError::Kind::encodingFailed:
        break;
    }
    return QStringLiteral("encodingFailed");
}

AgentHTTPResponse sealResponse(const AgentHTTPResponse& response, const AgentEnvelopeContext& context,
                               const AgentEnvelopeSealer& seal)
{
    const EnvelopeMetadata metadata{context.deviceID, context.requestID,       context.sequence,
                                    context.method,   context.path,            QStringLiteral("http.response")};
    AgentHTTPResponse sealed;
    try {
        sealed.body = seal(response.body, metadata, context.key).toJSONText();
    } catch (const AgentError&) {
        return errorReply(AgentAPIErrorCode::envelopeSealingFailed(),
                          QStringLiteral("Encrypted response could not be produced."), context.requestID);
    }
    sealed.statusCode = response.statusCode;
    for (auto header = response.headers.constBegin(); header != response.headers.constEnd(); ++header) {
        if (header.key().compare(QStringLiteral("content-type"), Qt::CaseInsensitive) != 0)
            sealed.headers.insert(header.key(), header.value());
    }
    sealed.headers.insert(QStringLiteral("Content-Type"), encryptedContentType);
    sealed.headers.insert(QStringLiteral("X-Ostrel-Envelope"), QStringLiteral("1"));
    return sealed;
}
