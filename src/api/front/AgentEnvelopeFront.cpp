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

#include <QCoroFuture>

#include <limits>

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

AgentAPIApplication::OpenedEnvelope AgentAPIApplication::openedEnvelope(const QByteArray& envelope,
                                                                     const EnvelopeMetadata& metadata,
                                                                     const QByteArray& key, qsizetype readUpTo)
{
    try {
        const EncryptedEnvelopePayload payload = EncryptedEnvelopePayload::fromJSON(parseJSON(envelope));
        OpenedEnvelope opened{openEnvelope(payload, metadata, key), nullptr};
        // Read here, in the same piece of work, rather than wait its device's turn once more.
        if (opened.body->size() > bodyReadOnMainThreadBytes && opened.body->size() <= readUpTo)
            opened.bodyObject = readBodyObject(*opened.body);
        return opened;
    } catch (const AgentError& error) {
        // A body that is not an envelope counts as an envelope that does not open.
        const auto* cryptoError = dynamic_cast<const EnvelopeCryptoError*>(&error);
        return OpenedEnvelope{std::nullopt, nullptr,
                              cryptoError ? cryptoError->kind() : EnvelopeCryptoError::Kind::authenticationFailed};
    }
}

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

QCoro::Task<AgentAPIApplication::FrontOutcome> AgentAPIApplication::openEnvelopedRequest(AgentHTTPRequest request)
{
    EnvelopeHead head = checkEnvelopeHead(request);
    if (head.refusal)
        co_return FrontOutcome{std::move(head.refusal), std::nullopt, std::nullopt};
    if (!head.enveloped)
        co_return FrontOutcome{};
    const QString& deviceID = head.deviceID;
    const QString& clientRequestID = head.clientRequestID;
    const quint64 sequence = head.sequence;

    // An envelope longer than what its row takes sealed is refused from its length, unopened and
    // unsealed, as the front's own refusals are: nothing of it was opened to answer.
    const std::optional<AgentRouteBodyBound> bound = bodyBoundOf(request);
    // A body whose texts are bounded is read where those are checked as well (readBodyAhead).
    qsizetype readUpTo = std::numeric_limits<qsizetype>::max();
    if (bound && !bound->texts.isEmpty())
        readUpTo = -1;
    else if (bound && bound->bytes > 0)
        readUpTo = bound->bytes;
    if (bound && bound->bytes > 0) {
        const auto startedAt = std::chrono::steady_clock::now();
        const AgentRouteBodyBound sealed{sealedBodyBytes(bound->bytes), bound->message, {}};
        if (std::optional<AgentHTTPResponse> refusal = bodyBoundRefusal(sealed, request.body.size(), clientRequestID)) {
            recordRequest(request.method, request.path, *refusal, startedAt);
            co_return FrontOutcome{std::move(refusal), std::nullopt, std::nullopt};
        }
    }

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
    OpenedEnvelope opened;
    if (request.body.size() <= bodyReadOnMainThreadBytes) {
        opened = openedEnvelope(request.body, metadata, head.key, readUpTo);
    } else {
        // Reading, decoding and opening an envelope cost as much as its bytes: a long one is
        // opened on a pool thread in its device's own queue, so that a phone sending many waits
        // behind its own, never another's. Past its bound it is told to come back later.
        QFuture<OpenedEnvelope> opening =
            m_poolWork.run(AgentPoolWorkQueue::deviceRequester(deviceID, request.client),
                           [envelope = request.body, metadata, key = head.key, readUpTo] {
                               return openedEnvelope(envelope, metadata, key, readUpTo);
                           });
        try {
            opened = co_await opening;
        } catch (const PoolWorkRefused&) {
            co_return FrontOutcome{AgentPoolWorkQueue::refusedReply(clientRequestID), std::nullopt, std::nullopt};
        } catch (const WorkAbandoned&) {
            co_return FrontOutcome{AgentPoolWorkQueue::abandonedReply(), std::nullopt, std::nullopt};
        }
    }
    if (!opened.body) {
        m_logger.error("http.envelope.decrypt-failed", {{"path", request.path}, {"error", envelopeErrorName(opened.failure)}});
        co_return FrontOutcome{errorReply(AgentAPIErrorCode::envelopeInvalid(),
                                          QStringLiteral("Encrypted request could not be authenticated."),
                                          clientRequestID),
                               std::nullopt, std::nullopt};
    }

    // Only an envelope that opened uses up its sequence number, and nothing suspends between
    // the check and the record, so one sequence can pass only once.
    bool fresh = false;
    try {
        fresh = m_services.persistence->recordEnvelopeSequence(sequence, deviceID);
    } catch (const AgentError& error) {
        m_logger.error("http.envelope.record-failed",
                       {{"device", deviceID}, {"sequence", sequence}, {"error", failureDetail(error)}});
        co_return FrontOutcome{internalErrorReply(clientRequestID), std::nullopt, std::nullopt};
    }
    if (!fresh)
        co_return FrontOutcome{replayedReply(clientRequestID), std::nullopt, std::nullopt};

    co_return FrontOutcome{std::nullopt, std::move(opened.body),
                           AgentEnvelopeContext{deviceID, clientRequestID, sequence, request.method, path, head.key},
                           std::move(opened.bodyObject)};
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
