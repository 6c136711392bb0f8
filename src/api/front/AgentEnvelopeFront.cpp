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

// An enveloped request's claim on its number, made from its head and carried to the whole request.
struct EnvelopeSequenceHold final : AgentHTTPHeadHold {
    std::shared_ptr<AgentEnvelopeSequenceClaims::Claim> claim;
};

// The claim the request's head made on this device's number, if it made one.
std::shared_ptr<AgentEnvelopeSequenceClaims::Claim> claimFromHead(const AgentHTTPRequest& request,
                                                                 const QString& deviceID, quint64 sequence)
{
    const auto held = std::dynamic_pointer_cast<EnvelopeSequenceHold>(request.headHold);
    if (!held || held->claim->deviceID() != deviceID || held->claim->sequence() != sequence)
        return nullptr;
    return held->claim;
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

AgentHTTPHeadVerdict AgentAPIApplication::judgeHead(const AgentHTTPRequest& head)
{
    AgentHTTPHeadVerdict verdict;
    EnvelopeHead envelope = checkEnvelopeHead(head);
    if (envelope.refusal) {
        verdict.refusal = std::move(envelope.refusal);
        return verdict;
    }
    if (envelope.enveloped) {
        verdict.refusal = sealedBodyBoundRefusal(head, declaredBodyBytes(head), envelope.clientRequestID);
        if (verdict.refusal)
            return verdict;
        // Its bearer token named an active device.
        verdict.vouched = true;
        verdict.device = envelope.deviceID;
        verdict.busy = bodiesBusyReply(envelope.clientRequestID);
        try {
            auto hold = std::make_shared<EnvelopeSequenceHold>();
            hold->claim = claimEnvelopeSequence(envelope.deviceID, envelope.sequence);
            verdict.hold = std::move(hold);
        } catch (const AgentError&) {
            // No claim yet: the whole request claims its number as it arrives, and answers with the
            // store's failure then, should it last.
        }
        return verdict;
    }
    const auto startedAt = std::chrono::steady_clock::now();
    if ((verdict.refusal = routeRefusalBeforeBody(head))) {
        // A plain refusal is not sealed: it is only recorded, as a whole request's reply is.
        recordRequest(head.method, head.path, *verdict.refusal, startedAt);
        return verdict;
    }
    try {
        const std::optional<QString> device = authenticate(head);
        verdict.vouched = device.has_value();
        verdict.device = device.value_or(QString());
    } catch (const AgentError& error) {
        // The store cannot say whether its device is active: not taken for a stranger's for that,
        // but held to the share of the device its token names; the whole request gets the
        // failure's own reply.
        m_logger.error("http.body.device-read-failed", {{"error", failureDetail(error)}});
        verdict.vouched = true;
        verdict.device = tokenDevice(head).value_or(QString());
    }
    verdict.busy = bodiesBusyReply(requestID(head));
    return verdict;
}

std::optional<AgentHTTPResponse> AgentAPIApplication::refusalBeforeBody(const AgentHTTPRequest& head)
{
    return judgeHead(head).refusal;
}

AgentHTTPResponse AgentAPIApplication::bodiesBusyReply(const QString& requestID)
{
    return retryLaterReply(QStringLiteral("The Agent is receiving too many request bodies; try again shortly."),
                           AgentPoolWorkQueue::kRetryAfterSeconds, requestID);
}

std::optional<AgentHTTPResponse> AgentAPIApplication::sealedBodyBoundRefusal(const AgentHTTPRequest& request,
                                                                            qsizetype bodyBytes,
                                                                            const QString& requestID)
{
    const AgentRouteBodyBound bound = bodyBoundOf(request);
    if (bound.bytes <= 0)
        return std::nullopt;
    const auto startedAt = std::chrono::steady_clock::now();
    const AgentRouteBodyBound sealed{sealedBodyBytes(bound.bytes), bound.message, {}};
    std::optional<AgentHTTPResponse> refusal = bodyBoundRefusal(sealed, bodyBytes, requestID);
    if (refusal)
        recordRequest(request.method, request.path, *refusal, startedAt);
    return refusal;
}

AgentHTTPResponse AgentAPIApplication::envelopeNumbersFailedReply(const AgentError& error, const QString& deviceID,
                                                                   quint64 sequence, const QString& clientRequestID)
{
    m_logger.error("http.envelope.record-failed",
                   {{"device", deviceID}, {"sequence", sequence}, {"error", failureDetail(error)}});
    return internalErrorReply(clientRequestID);
}

std::shared_ptr<AgentEnvelopeSequenceClaims::Claim> AgentAPIApplication::claimEnvelopeSequence(const QString& deviceID,
                                                                                               quint64 sequence)
{
    const bool fresh = m_services.persistence->envelopeSequenceIsFresh(sequence, deviceID);
    return m_sequenceClaims->claim(deviceID, sequence, fresh);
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
    const AgentRouteBodyBound bound = bodyBoundOf(request);
    // A body whose texts are bounded is read where those are checked as well (readBodyAhead).
    qsizetype readUpTo = std::numeric_limits<qsizetype>::max();
    if (!bound.texts.isEmpty())
        readUpTo = -1;
    else if (bound.bytes > 0)
        readUpTo = bound.bytes;
    if (std::optional<AgentHTTPResponse> refusal = sealedBodyBoundRefusal(request, request.body.size(), clientRequestID))
        co_return FrontOutcome{std::move(refusal), std::nullopt, std::nullopt};

    // The number's claim as the request arrived: the one its head made, else one made now, before
    // its opening waits its turn.
    std::shared_ptr<AgentEnvelopeSequenceClaims::Claim> claim = claimFromHead(request, deviceID, sequence);
    try {
        if (!claim)
            claim = claimEnvelopeSequence(deviceID, sequence);
    } catch (const AgentError& error) {
        co_return FrontOutcome{envelopeNumbersFailedReply(error, deviceID, sequence, clientRequestID), std::nullopt,
                                  std::nullopt};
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
    // the check and the record, so one sequence can pass only once: a request that came with the
    // same number and ran first makes this one a replay, whatever the window says. A number that
    // was fresh when its request arrived keeps its place however long the opening waited.
    if (m_sequenceClaims->ran(*claim))
        co_return FrontOutcome{replayedReply(clientRequestID), std::nullopt, std::nullopt};
    bool fresh = false;
    try {
        fresh = m_services.persistence->recordEnvelopeSequence(sequence, deviceID,
                                                               m_sequenceClaims->freshOnArrival(*claim));
    } catch (const AgentError& error) {
        co_return FrontOutcome{envelopeNumbersFailedReply(error, deviceID, sequence, clientRequestID), std::nullopt,
                                  std::nullopt};
    }
    if (!fresh)
        co_return FrontOutcome{replayedReply(clientRequestID), std::nullopt, std::nullopt};
    m_sequenceClaims->markRan(*claim);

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
