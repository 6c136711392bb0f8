/*
 * Carries a pairing request from creation to a decision or a cancellation. Creation checks the
 * body, then the invite nonce, then the room in the store, and only after that spends the nonce
 * and saves. A cancellation must be signed with the key the request stored, while a decision is
 * accepted only from a local request. Changes go to the store first; notifications, the realtime
 * event and the success reply follow once it has succeeded. Exceptions from the store become
 * internal error replies.
 */
#include "api/front/AgentAPIApplication.h"

#include "api/front/AgentLocalRequest.h"
#include "api/messages/AgentPairingRealtimeEvent.h"
#include "api/pairing/AgentDateDescription.h"
#include "api/pairing/PairingKeys.h"
#include "api/pairing/PairingSources.h"
#include "api/pairing/RandomValue.h"
#include "api/replies/AgentAPIErrorCode.h"
#include "api/replies/AgentJSONReply.h"
#include "core/text/GraphemeText.h"
#include "security/pairing/AgentNotificationService.h"
#include "security/pairing/AgentPairingApprovalError.h"
#include "security/pairing/AgentPersistence.h"
#include "transport/realtime/AgentRealtimeHub.h"

#include <QUuid>


namespace {

constexpr int pairingRequestLifetimeSeconds = 300;
// A pairing request is a few short texts and keys; anyone may send one, so a larger body is
// refused before it is read as JSON or stored.
constexpr qsizetype maxPairingRequestBodyBytes = 64 * 1024;

AgentHTTPResponse notFound(const QString& requestID)
{
    const AgentAPIErrorCode& code = AgentAPIErrorCode::notFound();
    return errorReply(code, QStringLiteral("Pairing request not found."), requestID);
}

AgentHTTPResponse notCancellable(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::pairingNotCancellable(),
                      QStringLiteral("Pairing request can no longer be cancelled."), requestID);
}

// Cancelled itself passes, so a phone that repeats a cancellation after losing the reply reaches
// the store again instead of being refused here. Statuses not listed, such as rejected, are
// refused.
bool isCancellable(AgentPairingStatus status)
{
    return status == AgentPairingStatus::pending || status == AgentPairingStatus::approved
        || status == AgentPairingStatus::cancelled;
}

} // namespace

QJsonObject AgentAPIApplication::pairingRequestJSON(const AgentPairingRequest& request) const
{
    // Without an identity the agentIdentity key is still written, as JSON null, so the reply keeps
    // the same keys in both cases.
    const std::optional<QJsonObject> identity = publicIdentityJSONObject();
    return QJsonObject{
        {QStringLiteral("pairingRequestId"), request.id},
        {QStringLiteral("shortCode"), request.shortCode},
        {QStringLiteral("status"), rawValue(request.status)},
        {QStringLiteral("expiresAt"), apiDateString(request.expiresAt)},
        {QStringLiteral("agentIdentity"), identity ? QJsonValue(*identity) : QJsonValue(QJsonValue::Null)},
    };
}

// The device name is passed apart from the request, so a caller can announce a changed record
// under the name it read before the change. The name is cut to the store's byte limit for ended
// requests, which keeps a long one from swelling the event.
void AgentAPIApplication::broadcastPairingEvent(const AgentPairingRequest& request, const QString& deviceName)
{
    const AgentPairingRealtimeEvent event{request.id, rawValue(request.status),
                                          leadingUTF8Bytes(deviceName, AgentPersistence::maxEndedPairingRequestTextBytes),
                                          request.expiresAt};
    m_services.realtimeHub->broadcastApartEvent(QStringLiteral("pairing.request.updated"), event, request.id);
}

QByteArray AgentAPIApplication::pairingCancellationMessage(const AgentPairingRequest& request) const
{
    // The completion proof's four texts, then "cancel", so neither proof passes for the other.
    return pairingProofMessage(request) + '\0' + QByteArrayLiteral("cancel");
}

AgentRouteBodyBound AgentAPIApplication::pairingRequestBodyBound()
{
    return {maxPairingRequestBodyBytes, QStringLiteral("Pairing request is too large."), {}};
}

// Works at two moments: with no body yet it measures the declared length, and afterwards the bytes
// that arrived. An empty result means the request may go on.
std::optional<AgentHTTPResponse> AgentAPIApplication::pairingRequestRefusalBeforeBody(const AgentHTTPRequest& request,
                                                                                     const QString& requestID)
{
    // Before the body is read, the length its head declares is the body's.
    const qsizetype bytes = request.body.isEmpty() ? declaredBodyBytes(request) : request.body.size();
    return bodyBoundRefusal(pairingRequestBodyBound(), bytes, requestID);
}

// Creates a pending request that lives 300 seconds and replies with its id, short code and expiry.
// Returns before the nonce is consumed leave an unexpired nonce usable, so the phone can try again
// with the same invite.
AgentHTTPResponse AgentAPIApplication::createPairingRequest(const AgentHTTPRequest& request, const QString& requestID)
{
    const auto invalid = [&requestID] {
        const AgentAPIErrorCode& code = AgentAPIErrorCode::badRequest();
        return errorReply(code, QStringLiteral("Pairing request contains invalid device identity data."), requestID);
    };
    const auto expired = [&requestID] {
        return errorReply(AgentAPIErrorCode::connectionInviteExpired(),
                          QStringLiteral("The connection QR code has expired."), requestID);
    };

    // Checked here too, ahead of the JSON parsing, so the bound holds even for a caller that did
    // not ask before reading the body.
    if (std::optional<AgentHTTPResponse> refusal = pairingRequestRefusalBeforeBody(request, requestID))
        return std::move(*refusal);
    const std::optional<QJsonObject> body = jsonObject(request);
    if (!body)
        return invalid();
    // The order of the keys fixes the indexes used below: 0 to 2 are the descriptive texts, 3 to 5
    // the encoded byte fields. Reordering or inserting a key means changing the decoding loop and
    // the request's initialiser as well.
    QStringList fields;
    for (const char* key : {"deviceName", "platform", "appVersion", "deviceSigningPublicKey",
                            "deviceKeyAgreementPublicKey", "clientChallenge"}) {
        const std::optional<QString> value = trimmedNonEmptyString(body->value(QLatin1String(key)));
        if (!value)
            return invalid();
        fields.append(*value);
    }
    // Decoding only shows that the three fields can be read; the results are dropped and the text
    // is what gets stored. pairingSigningKey decodes the signing key again when a cancellation
    // arrives.
    for (qsizetype index = 3; index < 6; ++index) {
        if (!decodePairingBytes(fields.at(index)))
            return invalid();
    }

    // The nonce is optional: a request without one goes on, but one that is given must be known
    // and unexpired. It is only checked here, not spent, because the room check below may still
    // refuse the request.
    const std::optional<QString> nonce = trimmedNonEmptyString(body->value(QStringLiteral("pairingNonce")));
    if (nonce && !validateConnectionInviteNonce(*nonce))
        return expired();
    m_logger.debug("pairing.request.validated",
                   {{"deviceName", fields.at(0)}, {"platform", fields.at(1)}, {"appVersion", fields.at(2)}});

    // One clock reading serves the creation time, the expiry and the refusal log, so the expiry
    // lies exactly 300 seconds after creation.
    const QDateTime now = m_clock();
    // The values are assigned by position and must follow the order of the struct's fields. Zero
    // padding keeps the short code at six digits: a drawn 42 becomes 000042, the form a person has
    // to type in to approve.
    AgentPairingRequest pairingRequest{
        QStringLiteral("pair_") + QUuid::createUuid().toString(QUuid::WithoutBraces),
        fields.at(0),
        fields.at(1),
        fields.at(2),
        fields.at(3),
        fields.at(4),
        fields.at(5),
        QStringLiteral("%1").arg(randomValue(1000000), 6, 10, QLatin1Char('0')),
        AgentPairingStatus::pending,
        now,
        now.addSecs(pairingRequestLifetimeSeconds),
    };

    // What unpaired clients leave in the store is bounded (see AgentPersistence): a source
    // beyond its share is refused before its nonce is spent or anything is stored. A request
    // from this machine, or one carrying the current invite's nonce (someone scanned the code
    // the desktop shows), is trusted: other sources' requests never keep it out.
    const AgentPersistence::PairingRequestSource source{
        pairingSourceKey(request.remoteAddress.value_or(QString())), nonce.has_value() || isFromThisMachine(request, m_addresses)};
    AgentPersistence::PairingRequestRoom room = AgentPersistence::PairingRequestRoom::fits;
    try {
        room = m_services.persistence->pairingRequestRoom(pairingRequest, source);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    if (room != AgentPersistence::PairingRequestRoom::fits) {
        // Any refusal other than sourceFull is worded as the bound on waiting requests, so a new
        // room value would get that text until it is handled here.
        const bool fromSource = room == AgentPersistence::PairingRequestRoom::sourceFull;
        // Only the log line is rationed; the client gets the refusal reply every time.
        if (m_pairingRefusals.shouldLog(source.key, now))
            m_logger.error("pairing.request.refused",
                           {{"remote", source.key}, {"bound", fromSource ? QStringLiteral("address") : QStringLiteral("waiting")}});
        return errorReply(AgentAPIErrorCode::tooManyRequests(),
                          fromSource ? QStringLiteral("Too many pairing requests from this address; try again later.")
                                     : QStringLiteral("Too many pairing requests are waiting; try again later."),
                          requestID);
    }

    // Consuming validates again with a fresh clock reading, so an invite that ran out since the
    // first check is still refused. Placed after the room check, it leaves the nonce unspent when
    // there was no room; placed before the save, it ensures that no request is stored on a nonce
    // that could be used again.
    if (nonce && !consumeConnectionInviteNonce(*nonce))
        return expired();

    AgentPersistence::SavedPairingRequest saved;
    try {
        saved = m_services.persistence->savePairingRequest(pairingRequest, source);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    if (!saved.superseded.isEmpty()) {
        m_logger.info("pairing.request.superseded",
                      {{"count", saved.superseded.size()}, {"deviceName", pairingRequest.deviceName}});
        // The notification service may be null, so each use is guarded; pairing itself works
        // without it.
        if (m_services.notificationService)
            m_services.notificationService->removePairingNotifications(saved.superseded);
    }
    // Requests that gave way to the bound on waiting ones ask the desktop for nothing any more.
    if (!saved.pushedOut.isEmpty() && m_services.notificationService)
        m_services.notificationService->removePairingNotifications(saved.pushedOut);
    m_logger.info("pairing.request.persisted",
                  {{"id", pairingRequest.id}, {"expiresAt", dateDescription(pairingRequest.expiresAt)}});
    // Comes after the save, so a request that failed to be stored never asks the desktop for a
    // decision.
    if (m_services.notificationService)
        m_services.notificationService->notifyPairingRequest(
            {pairingRequest.id, pairingRequest.deviceName, rawValue(pairingRequest.status), pairingRequest.expiresAt});
    broadcastPairingEvent(pairingRequest, pairingRequest.deviceName);

    const std::optional<QJsonObject> identity = publicIdentityJSONObject();
    // Unlike pairingRequestJSON, this reply has no status field; a request just created is
    // pending.
    const QJsonObject data{
        {QStringLiteral("pairingRequestId"), pairingRequest.id},
        {QStringLiteral("shortCode"), pairingRequest.shortCode},
        {QStringLiteral("expiresAt"), apiDateString(pairingRequest.expiresAt)},
        {QStringLiteral("agentIdentity"), identity ? QJsonValue(*identity) : QJsonValue(QJsonValue::Null)},
    };
    return dataReply(data, requestID);
}

// A store that throws and a store that has no such request give different replies: an internal
// error for the first, not found for the second.
AgentHTTPResponse AgentAPIApplication::pairingRequestStatus(const QString& id, const QString& requestID)
{
    std::optional<AgentPairingRequest> request;
    try {
        request = m_services.persistence->pairingRequest(id);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    if (!request)
        return notFound(requestID);
    m_logger.debug("pairing.request.read", {{"id", id}, {"status", rawValue(request->status)}});
    return dataReply(pairingRequestJSON(*request), requestID);
}

// Checks run from cheap to decisive: a readable signature, an existing request, a cancellable
// status, then the proof. The store is changed only after all four, so a call with a wrong
// signature alters nothing.
AgentHTTPResponse AgentAPIApplication::cancelPairingRequest(const QString& id, const AgentHTTPRequest& request,
                                                            const QString& requestID)
{
    const std::optional<QJsonObject> body = jsonObject(request);
    // A missing body, a missing field and text that does not decode all end as an absent
    // signature, and so share one bad request reply before the store is read.
    const std::optional<QString> signatureText =
        body ? trimmedNonEmptyString(body->value(QStringLiteral("signature"))) : std::nullopt;
    const std::optional<QByteArray> signature = signatureText ? decodePairingBytes(*signatureText) : std::nullopt;
    if (!signature) {
        const AgentAPIErrorCode& code = AgentAPIErrorCode::badRequest();
        return errorReply(code, QStringLiteral("Pairing cancellation is invalid."), requestID);
    }

    std::optional<AgentPairingRequest> stored;
    try {
        stored = m_services.persistence->pairingRequest(id);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    if (!stored)
        return notFound(requestID);
    // Answers early for requests that have already ended. The status the store returns after
    // cancelling is still checked below, since the store has the last word.
    if (!isCancellable(stored->status)) {
        m_logger.info("pairing.cancel.rejected", {{"id", id}, {"status", rawValue(stored->status)}});
        return notCancellable(requestID);
    }

    // The key comes from the stored record, not from this call, so an unreadable one is reported
    // as an internal error rather than as a bad request.
    const std::optional<Ed25519PublicKey> key = pairingSigningKey(stored->deviceSigningPublicKey);
    if (!key)
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    // The message is rebuilt from the stored request: the caller supplies only the signature and
    // cannot choose what it covers.
    if (!key->isValidSignature(*signature, pairingCancellationMessage(*stored))) {
        m_logger.error("pairing.cancel.invalid-proof", {{"id", id}});
        return errorReply(AgentAPIErrorCode::pairingProofInvalid(),
                          QStringLiteral("Pairing cancellation proof is invalid."), requestID);
    }

    std::optional<AgentPairingRequest> cancelled;
    try {
        cancelled = m_services.persistence->cancelPairingRequest(id);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    // The outcome may differ from the earlier read. A request that is gone gives not found and one
    // left in another status gives not cancellable; in both cases no notification is removed and
    // no event is sent.
    if (!cancelled)
        return notFound(requestID);
    if (cancelled->status != AgentPairingStatus::cancelled)
        return notCancellable(requestID);

    if (m_services.notificationService)
        m_services.notificationService->removePairingNotifications({id});
    m_logger.info("pairing.cancelled", {{"id", id}, {"deviceName", stored->deviceName}});
    // Uses the name read before the cancellation, so the event does not depend on what the
    // cancelled record still holds.
    broadcastPairingEvent(*cancelled, stored->deviceName);
    return dataReply(pairingRequestJSON(*cancelled), requestID);
}

// Approval needs the pairing code and goes through approvePairingRequest. Any other decision value
// is stored as rejected, so callers should pass only approved or rejected.
AgentHTTPResponse AgentAPIApplication::decidePairingRequest(const QString& id, AgentPairingStatus decision,
                                                            const AgentHTTPRequest& request, const QString& requestID)
{
    // Comes before the body and the store are read, so a remote caller gets the same reply whether
    // or not the id exists.
    if (!isLocalRequest(request)) {
        m_logger.error("pairing.admin.rejected-nonlocal", {{"id", id}, {"remote", request.remoteAddress.value_or(QString())}});
        const AgentAPIErrorCode& code = AgentAPIErrorCode::forbidden();
        return errorReply(code, QStringLiteral("Pairing approval is local-only."), requestID);
    }

    std::optional<AgentPairingRequest> decided;
    if (decision == AgentPairingStatus::approved) {
        const std::optional<QJsonObject> body = jsonObject(request);
        const std::optional<QString> code =
            body ? trimmedNonEmptyString(body->value(QStringLiteral("pairingCode"))) : std::nullopt;
        // Only the presence of a code is checked here; a wrong one comes back from the store as
        // invalidCode.
        if (!code)
            return errorReply(AgentAPIErrorCode::pairingCodeRequired(),
                              QStringLiteral("A six-digit pairing code is required."), requestID);
        try {
            decided = m_services.persistence->approvePairingRequest(id, *code);
        } catch (const AgentPairingApprovalError& error) {
            // A wrong code has its own reply, so the desktop can tell a typing mistake from a
            // request that can no longer be approved. The other kinds share the second reply.
            if (error.kind == AgentPairingApprovalError::Kind::invalidCode) {
                m_logger.error("pairing.admin.invalid-code", {{"id", id}});
                return errorReply(AgentAPIErrorCode::pairingCodeInvalid(),
                                  QStringLiteral("The pairing code is incorrect."), requestID);
            }
            return errorReply(AgentAPIErrorCode::pairingNotApprovable(),
                              QStringLiteral("Pairing request is no longer available."), requestID);
        } catch (const std::exception&) {
            return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
        }
    } else {
        try {
            decided = m_services.persistence->updatePairingRequest(id, AgentPairingStatus::rejected);
        } catch (const std::exception&) {
            return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
        }
    }
    // Both branches meet here, so an id unknown to the store is handled once for approval and
    // rejection.
    if (!decided)
        return notFound(requestID);

    if (m_services.notificationService)
        m_services.notificationService->removePairingNotifications({decided->id});
    m_logger.info("pairing.admin.updated", {{"id", id}, {"status", rawValue(decision)}});
    broadcastPairingEvent(*decided, decided->deviceName);
    // The reply and the event report the status in the store's record, while the log line above
    // shows the decision that was asked for.
    const QJsonObject data{{QStringLiteral("pairingRequestId"), decided->id},
                           {QStringLiteral("status"), rawValue(decided->status)}};
    return dataReply(data, requestID);
}
