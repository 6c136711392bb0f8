#include "api/front/AgentAPIApplication.h"

#include "api/front/AgentProtocolLabel.h"
#include "api/pairing/PairingKeys.h"
#include "api/replies/AgentAPIErrorCode.h"
#include "api/replies/AgentJSONReply.h"
#include "core/text/Hashing.h"
#include "platform/crypto/Base64URL.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/HKDF.h"
#include "platform/store/ModelStoreError.h"
#include "security/devices/AgentDeviceKeyStore.h"
#include "security/devices/AgentTokenManager.h"
#include "security/identity/AgentIdentity.h"
#include "security/pairing/AgentPersistence.h"
#include "transport/realtime/AgentRealtimeHub.h"

#include <QCoroFuture>

namespace {

constexpr int deviceKeyByteCount = 32;

QJsonObject credentialsJSON(const QString& deviceID, const AgentIssuedCredentials& credentials)
{
    return QJsonObject{
        {QStringLiteral("deviceId"), deviceID},
        {QStringLiteral("accessToken"), credentials.accessToken},
        {QStringLiteral("refreshToken"), credentials.refreshToken},
        {QStringLiteral("accessTokenExpiresAt"), apiDateString(credentials.accessTokenExpiresAt)},
    };
}

// Functions, not lambdas: a coroutine frame holding a lambda has no linkage.
AgentHTTPResponse invalidCompletion(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::badRequest(), QStringLiteral("Pairing completion is invalid."), requestID);
}

AgentHTTPResponse internalError(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
}

// What a failure says in the log: a store's own words where it has them.
QString failureText(const std::exception& error)
{
    const auto* storeError = dynamic_cast<const ModelStoreError*>(&error);
    return storeError ? storeError->detail() : QString::fromUtf8(error.what());
}

} // namespace

QByteArray AgentAPIApplication::pairingProofMessage(const AgentPairingRequest& request) const
{
    const QStringList parts{agentProtocolLabel, m_configuration.agentID, request.id, request.clientChallenge};
    return parts.join(QChar(0)).toUtf8();
}

QCoro::Task<AgentHTTPResponse> AgentAPIApplication::completePairing(AgentHTTPRequest request, QString requestID)
{
    if (!m_identity)
        co_return invalidCompletion(requestID);
    const std::optional<QJsonObject> body = jsonObject(request);
    if (!body)
        co_return invalidCompletion(requestID);
    const std::optional<QString> pairingID = trimmedNonEmptyString(body->value(QStringLiteral("pairingRequestId")));
    const std::optional<QString> signatureText = trimmedNonEmptyString(body->value(QStringLiteral("signature")));
    if (!pairingID || !signatureText)
        co_return invalidCompletion(requestID);
    const std::optional<QByteArray> signature = decodePairingBytes(*signatureText);
    if (!signature)
        co_return invalidCompletion(requestID);

    std::optional<AgentPairingRequest> stored;
    try {
        stored = m_services.persistence->pairingRequest(*pairingID);
    } catch (const std::exception&) {
        co_return internalError(requestID);
    }
    if (!stored) {
        const AgentAPIErrorCode& code = AgentAPIErrorCode::notFound();
        co_return errorReply(code, QStringLiteral("Pairing request not found."), requestID);
    }
    m_logger.debug("pairing.complete.loaded", {{"id", *pairingID}, {"status", rawValue(stored->status)}});
    // An approved request completes even past its expiry: the user has already decided.
    if (stored->status != AgentPairingStatus::approved)
        co_return errorReply(AgentAPIErrorCode::pairingNotApproved(), QStringLiteral("Pairing request is not approved."),
                             requestID);

    const QByteArray proof = pairingProofMessage(*stored);
    const std::optional<Ed25519PublicKey> signingKey = pairingSigningKey(stored->deviceSigningPublicKey);
    if (!signingKey)
        co_return internalError(requestID);
    if (!signingKey->isValidSignature(*signature, proof))
        co_return errorReply(AgentAPIErrorCode::pairingProofInvalid(), QStringLiteral("Pairing proof is invalid."),
                             requestID);

    const QByteArray salt = sha256(proof);
    QByteArray deviceKey;
    try {
        const std::optional<QByteArray> agreementKey = decodePairingBytes(stored->deviceKeyAgreementPublicKey);
        if (!agreementKey)
            co_return internalError(requestID);
        const QByteArray sharedSecret = m_identity->keyAgreementKey().sharedSecret(*agreementKey);
        deviceKey = hkdfSHA256(sharedSecret, salt, keyDerivationInfo(), deviceKeyByteCount);
    } catch (const std::exception&) {
        co_return internalError(requestID);
    }
    // The same signing key always gives the same device, so a phone pairing again replaces its
    // own record.
    const QString deviceID = QStringLiteral("dev_") + base64URLEncode(signingKey->rawRepresentation());

    // The steps below suspend while the key is written: another completion of this request or
    // of this device waits for this one to end, and one that comes after it finds the request
    // completed.
    std::optional<PairingCompletionClaims::Claim> claim = m_pairingCompletions.claim(stored->id, deviceID);
    if (!claim)
        co_return retryLaterReply(QStringLiteral("This pairing is being completed; try again shortly."),
                                  AgentPoolWorkQueue::kRetryAfterSeconds, requestID);

    // Whatever the device id held before is cut off first.
    m_services.tokenManager->removeAccessTokens(deviceID);
    m_services.realtimeHub->revokeDevice(deviceID);
    // The key a phone pairing again had, put back should the record not be saved.
    std::optional<QByteArray> earlierKey;
    try {
        QFuture<std::optional<QByteArray>> writing = m_services.deviceKeyStore->replaceKey(deviceKey, deviceID);
        earlierKey = co_await writing;
    } catch (const std::exception& error) {
        m_logger.error("pairing.complete.key-failed", {{"pairingId", stored->id}, {"error", failureText(error)}});
        co_return internalError(requestID);
    }

    AgentIssuedCredentials credentials;
    std::optional<QString> saveFailure;
    try {
        credentials = m_services.tokenManager->issueCredentials(deviceID);
        const QDateTime pairedAt = m_clock();
        // The device, its envelope numbers counted from 1 again under the new key and the
        // request completed, in one save.
        m_services.persistence->completePairing(AgentDevice{deviceID, stored->deviceName, stored->platform,
                                                            stored->deviceSigningPublicKey,
                                                            stored->deviceKeyAgreementPublicKey, AgentDeviceStatus::active,
                                                            pairedAt, pairedAt, credentials.refreshTokenHash()},
                                                stored->id);
    } catch (const std::exception& error) {
        saveFailure = failureText(error);
    }
    if (saveFailure) {
        // Nothing was saved and the request is still approved: the phone may complete again,
        // and no key is left for a device the store does not hold. The reply waits for the key,
        // so that a completion tried again finds it as it was.
        m_services.tokenManager->removeAccessTokens(deviceID);
        std::optional<QString> restoreFailure;
        try {
            QFuture<void> restoring = m_services.deviceKeyStore->restoreKey(earlierKey, deviceID);
            co_await restoring;
        } catch (const std::exception& keyError) {
            restoreFailure = failureText(keyError);
        }
        if (restoreFailure)
            m_logger.error("pairing.complete.key-not-restored", {{"deviceId", deviceID}, {"error", *restoreFailure}});
        m_logger.error("pairing.complete.save-failed", {{"pairingId", stored->id}, {"error", *saveFailure}});
        co_return internalError(requestID);
    }
    m_logger.info("pairing.complete.persisted", {{"deviceId", deviceID}, {"pairingId", stored->id}});

    QByteArray agentSignature;
    try {
        agentSignature = m_identity->signingKey().signature(proof + deviceID.toUtf8() + salt);
    } catch (const std::exception&) {
        co_return internalError(requestID);
    }
    const std::optional<QJsonObject> identity = publicIdentityJSONObject();
    QJsonObject data = credentialsJSON(deviceID, credentials);
    data.insert(QStringLiteral("keyId"), QStringLiteral("device-key-v1:") + deviceID);
    data.insert(QStringLiteral("keyDerivationSalt"), base64URLEncode(salt));
    data.insert(QStringLiteral("agentSignature"), base64URLEncode(agentSignature));
    data.insert(QStringLiteral("agentIdentity"), identity ? QJsonValue(*identity) : QJsonValue(QJsonValue::Null));
    co_return dataReply(data, requestID);
}

AgentHTTPResponse AgentAPIApplication::refreshCredentials(const AgentHTTPRequest& request, const QString& requestID)
{
    const std::optional<QJsonObject> body = jsonObject(request);
    const std::optional<QString> deviceID =
        body ? trimmedNonEmptyString(body->value(QStringLiteral("deviceId"))) : std::nullopt;
    const std::optional<QString> refreshToken =
        body ? trimmedNonEmptyString(body->value(QStringLiteral("refreshToken"))) : std::nullopt;
    if (!deviceID || !refreshToken) {
        const AgentAPIErrorCode& code = AgentAPIErrorCode::badRequest();
        return errorReply(code, QStringLiteral("Refresh request is invalid."), requestID);
    }

    std::optional<AgentDevice> device;
    try {
        device = m_services.persistence->device(*deviceID);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    // One answer for an unknown device, a revoked one and a wrong token, so a caller learns
    // nothing about which it was. The presented token is hashed first, so the comparison is
    // always of two digests of equal length.
    if (!device || device->status != AgentDeviceStatus::active
        || !constantTimeEquals(sha256Hex(refreshToken->toUtf8()).toUtf8(), device->refreshTokenHash.toUtf8())) {
        const AgentAPIErrorCode& code = AgentAPIErrorCode::unauthorized();
        return errorReply(code, QStringLiteral("Refresh credential is invalid or revoked."), requestID);
    }

    AgentIssuedCredentials credentials;
    try {
        // Earlier access tokens stay valid until their own expiry.
        credentials = m_services.tokenManager->issueCredentials(*deviceID);
        device->status = AgentDeviceStatus::active;
        device->lastSeenAt = m_clock();
        device->refreshTokenHash = credentials.refreshTokenHash();
        m_services.persistence->saveDevice(*device);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    return dataReply(credentialsJSON(*deviceID, credentials), requestID);
}
