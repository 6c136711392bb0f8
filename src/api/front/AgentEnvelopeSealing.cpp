#include "api/front/AgentEnvelopeSealing.h"

#include "api/front/AgentProtocolLabel.h"
#include "api/messages/AgentEncryptedRequestBody.h"
#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "platform/AgentError.h"
#include "platform/crypto/Base64URL.h"
#include "security/envelope/EnvelopeCipher.h"
#include "security/envelope/EnvelopeTextSealer.h"

#include <algorithm>

namespace {

// How much of the payload is encoded at a time: whole base64 groups, 64 KiB of text, small
// enough that each step's bytes are still in the cache when the next step reads them.
constexpr qsizetype payloadPieceBytes = 3 * 16 * 1024;

// The plaintext of whatever the Agent seals, a JSON string of the payload's standard base64
// (each "/" written "\/", as the JSON writer writes it), handed to `take` piece by piece.
template <typename Take>
void writeSealedPlaintext(QByteArrayView payload, Take take)
{
    QByteArray base64;
    QByteArray piece;
    piece.append('"');
    for (qsizetype at = 0; at < payload.size(); at += payloadPieceBytes) {
        base64.resize(0);
        appendBase64(payload.sliced(at, std::min(payloadPieceBytes, payload.size() - at)), base64);
        appendJSONStringContent(base64, piece);
        take(QByteArrayView(piece));
        piece.resize(0);
    }
    piece.append('"');
    take(QByteArrayView(piece));
}

} // namespace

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
    QByteArray plaintext;
    writeSealedPlaintext(payload, [&plaintext](QByteArrayView piece) { plaintext.append(piece); });
    return EnvelopeCipher::sealToBytes(plaintext, metadata, key);
}

QByteArray sealedEnvelopeText(const QByteArray& payload, const EnvelopeMetadata& metadata, const QByteArray& key)
{
    // Base64 and the escaped "/" (one in 64 characters of random bytes) size the plaintext.
    const qsizetype base64Bytes = (payload.size() + 2) / 3 * 4;
    EnvelopeTextSealer sealer(metadata, key, base64Bytes + base64Bytes / 32 + 2);
    writeSealedPlaintext(payload, [&sealer](QByteArrayView piece) { sealer.append(piece); });
    return sealer.finish();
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
        sealed.body = seal(response.body, metadata, context.key);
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
