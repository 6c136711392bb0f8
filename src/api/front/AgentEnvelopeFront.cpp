// The envelope front of AgentAPIApplication: the first step of every plain request.

#include "api/front/AgentAPIApplication.h"

#include "api/front/CanonicalPath.h"
#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONNumberText.h"
#include "core/json/JSONObjectReader.h"
#include "platform/AgentError.h"
#include "platform/store/ModelStoreError.h"
#include "security/devices/AgentDeviceKeyStore.h"
#include "security/pairing/AgentPersistence.h"

namespace {

const QString envelopeHeader = QStringLiteral("x-ostrel-envelope");
const QString sequenceHeader = QStringLiteral("x-ostrel-envelope-sequence");
const QString requestIDHeader = QStringLiteral("x-request-id");

// Decimal digits of an unsigned 64-bit number, one leading "+" allowed.
std::optional<quint64> envelopeSequence(const std::optional<QString>& header)
{
    return header ? parseUnsignedDecimalText(*header) : std::nullopt;
}

// The artifact downloads whose query holds a download ticket's token and key.
bool carriesTicketInQuery(const QString& path)
{
    return path.endsWith(QLatin1String("/ticket-download")) || path.endsWith(QLatin1String("/ticket-download-chunk"));
}

// A number seen before.
AgentHTTPResponse replayedReply(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::envelopeReplayed(),
                      QStringLiteral("Encrypted request has already been processed."), requestID);
}

// The Agent's own store or keychain failed: never the phone's fault, so never a refusal the phone
// would take for one (a replayed number, a credential that does not hold).
AgentHTTPResponse internalErrorReply(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
}

QString failureDetail(const AgentError& error)
{
    const auto* storeError = dynamic_cast<const ModelStoreError*>(&error);
    return storeError ? storeError->detail() : error.message();
}

} // namespace

AgentAPIApplication::EnvelopeHead AgentAPIApplication::checkEnvelopeHead(const AgentHTTPRequest& request)
{
    EnvelopeHead head;
    const std::optional<QString> clientRequestID = request.header(requestIDHeader);
    const QString refusalID = clientRequestID.value_or(QStringLiteral("req_invalid"));
    const auto refuse = [&](const AgentAPIErrorCode& error, const QString& message) {
        head.refusal = errorReply(error, message, refusalID);
        return head;
    };
    const auto invalidCredentials = [&] {
        return refuse(AgentAPIErrorCode::envelopeCredentialsInvalid(),
                      QStringLiteral("Encrypted request credentials are invalid."));
    };

    head.enveloped = request.header(envelopeHeader) == QStringLiteral("1");
    if (!head.enveloped && requiresEncryptedEnvelope(request))
        return refuse(AgentAPIErrorCode::envelopeRequired(), QStringLiteral("Encrypted HTTP envelope is required."));
    if (!head.enveloped)
        return head;

    std::optional<QString> deviceID;
    try {
        deviceID = authenticate(request);
    } catch (const AgentError& error) {
        m_logger.error("http.envelope.device-read-failed", {{"error", failureDetail(error)}});
        head.refusal = internalErrorReply(refusalID);
        return head;
    }
    if (!deviceID)
        return invalidCredentials();
    const std::optional<quint64> sequence = envelopeSequence(request.header(sequenceHeader));
    if (!sequence || !clientRequestID)
        return invalidCredentials();
    std::optional<QByteArray> key;
    try {
        key = m_services.deviceKeyStore->loadKey(*deviceID);
    } catch (const AgentError& error) {
        m_logger.error("http.envelope.key-read-failed", {{"device", *deviceID}, {"error", failureDetail(error)}});
        head.refusal = internalErrorReply(refusalID);
        return head;
    }
    if (!key)
        return invalidCredentials();
    head.deviceID = *deviceID;
    head.clientRequestID = *clientRequestID;
    head.sequence = *sequence;
    head.key = std::move(*key);
    return head;
}

std::optional<AgentHTTPResponse> AgentAPIApplication::refusalBeforeBody(const AgentHTTPRequest& head)
{
    EnvelopeHead envelope = checkEnvelopeHead(head);
    if (envelope.refusal || envelope.enveloped)
        return std::move(envelope.refusal);
    const auto startedAt = std::chrono::steady_clock::now();
    std::optional<AgentHTTPResponse> refusal = routeRefusalBeforeBody(head);
    if (!refusal)
        return std::nullopt;
    // A plain refusal is not sealed: it is only recorded, as a whole request's reply is.
    recordRequest(head.method, head.path, *refusal, startedAt);
    return refusal;
}

AgentAPIApplication::FrontOutcome AgentAPIApplication::openEnvelopedRequest(const AgentHTTPRequest& request)
{
    EnvelopeHead head = checkEnvelopeHead(request);
    if (head.refusal)
        return FrontOutcome{std::move(head.refusal), std::nullopt, std::nullopt};
    if (!head.enveloped)
        return {};
    const auto refuse = [](const AgentAPIErrorCode& error, const QString& message, const QString& id) {
        return FrontOutcome{errorReply(error, message, id), std::nullopt, std::nullopt};
    };
    const QString& deviceID = head.deviceID;
    const QString& clientRequestID = head.clientRequestID;
    const quint64 sequence = head.sequence;

    const QString path = canonicalPath(request.path, request.query);
    const EnvelopeMetadata metadata{deviceID, clientRequestID, sequence, request.method, path,
                                    QStringLiteral("http.request")};
    // A ticket download's query is its ticket (token and key): the line names the path alone.
    if (!request.query.isEmpty() && carriesTicketInQuery(request.path))
        m_logger.debug("http.envelope.metadata", {{"method", request.method},
                                                  {"path", request.path},
                                                  AppLogField::redacted("query"),
                                                  {"sequence", sequence},
                                                  {"requestId", clientRequestID},
                                                  {"device", deviceID}});
    else
        m_logger.debug("http.envelope.metadata", {{"method", request.method},
                                                  {"path", path},
                                                  {"sequence", sequence},
                                                  {"requestId", clientRequestID},
                                                  {"device", deviceID}});
    QByteArray body;
    try {
        const EncryptedEnvelopePayload payload = EncryptedEnvelopePayload::fromJSON(parseJSON(request.body));
        body = openEnvelope(payload, metadata, head.key);
    } catch (const AgentError& error) {
        // A body that is not an envelope counts as an envelope that does not open.
        const auto* cryptoError = dynamic_cast<const EnvelopeCryptoError*>(&error);
        const QString name = envelopeErrorName(cryptoError ? cryptoError->kind()
                                                           : EnvelopeCryptoError::Kind::authenticationFailed);
        m_logger.error("http.envelope.decrypt-failed", {{"path", request.path}, {"error", name}});
        return refuse(AgentAPIErrorCode::envelopeInvalid(),
                      QStringLiteral("Encrypted request could not be authenticated."),
                      clientRequestID);
    }

    // Only an envelope that opened uses up its sequence number, and nothing suspends between
    // the check and the record, so one sequence can pass only once.
    bool fresh = false;
    try {
        fresh = m_services.persistence->recordEnvelopeSequence(sequence, deviceID);
    } catch (const AgentError& error) {
        m_logger.error("http.envelope.record-failed",
                       {{"device", deviceID}, {"sequence", sequence}, {"error", failureDetail(error)}});
        return FrontOutcome{internalErrorReply(clientRequestID), std::nullopt, std::nullopt};
    }
    if (!fresh)
        return FrontOutcome{replayedReply(clientRequestID), std::nullopt, std::nullopt};

    return {std::nullopt, std::move(body), AgentEnvelopeContext{deviceID, clientRequestID, sequence, request.method,
                                                                  path, head.key}};
}

QCoro::Task<std::optional<AgentHTTPResponse>> AgentAPIApplication::awaitEnvelopeSequenceOnDisk(AgentEnvelopeContext context)
{
    try {
        co_await m_services.persistence->syncRecordedEnvelopeSequences(context.deviceID);
    } catch (const AgentError& error) {
        m_logger.error("http.envelope.sync-failed",
                       {{"device", context.deviceID}, {"sequence", context.sequence}, {"error", failureDetail(error)}});
        co_return internalErrorReply(context.requestID);
    }
    co_return std::nullopt;
}
