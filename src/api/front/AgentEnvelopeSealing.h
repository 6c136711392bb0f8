#pragma once

#include "api/front/AgentEnvelopeContext.h"
#include "security/envelope/EncryptedEnvelopeBytes.h"
#include "security/envelope/EncryptedEnvelopePayload.h"
#include "security/envelope/EnvelopeCryptoError.h"
#include "security/envelope/EnvelopeMetadata.h"
#include "transport/http/AgentHTTPResponse.h"

#include <QByteArray>

#include <functional>

// The envelope as the API uses it. The two directions carry different plaintexts: what the
// Agent seals (replies, stream messages) is a JSON string of the payload's standard base64;
// what it opens (requests) is {"body": standard base64}. So the Agent cannot open its own seal.
// Pure functions apart from drawing nonces.

// The label both ends feed to HKDF as shared info when a device's key is derived.
QByteArray keyDerivationInfo();

// Throws EnvelopeCryptoError, or the cipher's CryptoError (a key that is not 32 bytes).
EncryptedEnvelopePayload sealEnvelope(const QByteArray& payload, const EnvelopeMetadata& metadata, const QByteArray& key);
// The envelope's wire text, as a sealed reply's body carries it: the plaintext is written,
// sealed and encoded piece by piece, each step one pass over the bytes. Any thread.
QByteArray sealedEnvelopeText(const QByteArray& payload, const EnvelopeMetadata& metadata, const QByteArray& key);
// The same envelope as the text of its fields, for the streams, which write sealed messages as
// bytes. Any thread.
EncryptedEnvelopeBytes sealEnvelopeBytes(const QByteArray& payload, const EnvelopeMetadata& metadata,
                                         const QByteArray& key);

// The request body inside the envelope. Throws EnvelopeCryptoError: invalidBase64 (algorithm
// or field), invalidNonce, authenticationFailed (also for a plaintext that is not the expected
// object), encodingFailed.
QByteArray openEnvelope(const EncryptedEnvelopePayload& payload, const EnvelopeMetadata& metadata, const QByteArray& key);

// The name of an envelope failure as it goes into log lines ("authenticationFailed").
QString envelopeErrorName(EnvelopeCryptoError::Kind kind);

// How a reply's body becomes its envelope's wire text; sealedEnvelopeText unless a test says
// otherwise. Called on whichever thread seals the reply.
using AgentEnvelopeSealer = std::function<QByteArray(const QByteArray&, const EnvelopeMetadata&, const QByteArray&)>;

inline const QString encryptedContentType = QStringLiteral("application/vnd.ostrel.encrypted+json; charset=utf-8");

// The reply sealed for the request's device: same status, the body replaced by the envelope
// (payload type "http.response", the request's own id, sequence, method and target), the
// content type set to the encrypted one and "X-Ostrel-Envelope: 1" added; other headers stay.
// When sealing fails the reply becomes a plain 500 "ENVELOPE_INVALID" with the request's id.
// Any thread.
AgentHTTPResponse sealResponse(const AgentHTTPResponse& response, const AgentEnvelopeContext& context,
                               const AgentEnvelopeSealer& seal = sealedEnvelopeText);
