#include "api/front/AgentEnvelopeSealing.h"

#include "api/front/AgentProtocolLabel.h"
#include "api/messages/AgentEncryptedRequestBody.h"
#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "platform/AgentError.h"
#include "platform/crypto/Base64URL.h"
#include "platform/memory/RecycledBuffers.h"
#include "security/envelope/EnvelopeCipher.h"
#include "security/envelope/EnvelopeTextSealer.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <vector>

namespace {

// How much of the payload is encoded at a time: whole base64 groups, 64 KiB of text, small
// enough that each step's bytes are still in the cache when the next step reads them.
constexpr qsizetype payloadPieceBytes = 3 * 16 * 1024;
// From this size on a payload is sealed in parts side by side, each of at least a quarter of it.
constexpr qsizetype sealedSideBySideFromBytes = 16 * payloadPieceBytes;

// The base64 of `payload`, appended to `out` as the contents of a JSON string (each "/" written
// "\/", as the JSON writer writes it).
void appendSealedPlaintextContent(QByteArrayView payload, QByteArray& out)
{
    thread_local QByteArray base64;
    for (qsizetype at = 0; at < payload.size(); at += payloadPieceBytes) {
        base64.resize(0);
        appendBase64(payload.sliced(at, std::min(payloadPieceBytes, payload.size() - at)), base64);
        appendJSONStringContent(base64, out);
    }
}

// The plaintext of whatever the Agent seals, a JSON string of the payload's standard base64,
// handed to `take` piece by piece.
template <typename Take>
void writeSealedPlaintext(QByteArrayView payload, Take take)
{
    thread_local QByteArray piece;
    take(QByteArrayView("\""));
    for (qsizetype at = 0; at < payload.size(); at += payloadPieceBytes) {
        piece.resize(0);
        appendSealedPlaintextContent(payload.sliced(at, std::min(payloadPieceBytes, payload.size() - at)), piece);
        take(QByteArrayView(piece));
    }
    take(QByteArrayView("\""));
}

// Threads of their own for the parts of one long seal, which its sealing thread waits for. Half
// the cores at most: the rest stay for the phones' other requests, which a long seal must not
// hold up.
QThreadPool& sealingHelpers()
{
    static QThreadPool* const helpers = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
        return pool;
    }();
    return *helpers;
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
    const auto plaintextBytes = [](qsizetype payloadBytes) {
        const qsizetype base64Bytes = (payloadBytes + 2) / 3 * 4;
        return base64Bytes + base64Bytes / 32 + 2;
    };
    if (payload.size() < sealedSideBySideFromBytes) {
        EnvelopeTextSealer sealer(metadata, key, plaintextBytes(payload.size()));
        writeSealedPlaintext(payload, [&sealer](QByteArrayView piece) { sealer.append(piece); });
        return sealer.finish();
    }
    // A long payload's encoding is most of its sealing's cost, and each of its parts can be
    // encoded apart from the others: the plaintext is written in parts side by side, and the
    // ciphertext's encoding too; only the cipher itself goes from the first byte to the last.
    QThreadPool& helpers = sealingHelpers();
    // The parts' plaintext and their ciphertext live only while one seal is made, the sealed text
    // until it has been sent: their memory is kept for the next long reply.
    RecycledBuffers& scratch = RecycledBuffers::forReplies();
    const qsizetype parts = std::clamp<qsizetype>(payload.size() / (sealedSideBySideFromBytes / 4), 1,
                                                  std::max(helpers.maxThreadCount(), 1));
    // Whole pieces of whole base64 groups, so that the parts' texts join into the text of the whole.
    const qsizetype partBytes = (payload.size() / parts + payloadPieceBytes - 1) / payloadPieceBytes * payloadPieceBytes;
    std::vector<qsizetype> starts;
    for (qsizetype start = 0; start < payload.size(); start += partBytes)
        starts.push_back(start);
    // The opening quote, a part from each start, the closing quote.
    std::vector<QByteArray> plaintext(starts.size() + 2);
    plaintext.front() = plaintext.back() = QByteArrayLiteral("\"");
    QtConcurrent::blockingMap(&helpers, starts, [&](const qsizetype& start) {
        const QByteArrayView slice = QByteArrayView(payload).sliced(start, std::min(partBytes, payload.size() - start));
        QByteArray& part = plaintext[std::size_t(start / partBytes) + 1];
        part = scratch.take(plaintextBytes(slice.size()));
        appendSealedPlaintextContent(slice, part);
    });
    return EnvelopeTextSealer::sealParts(metadata, key, std::move(plaintext), helpers, scratch);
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
