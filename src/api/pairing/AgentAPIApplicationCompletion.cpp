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

AgentHTTPResponse AgentAPIApplication::completePairing(const AgentHTTPRequest& request, const QString& requestID)
{
    const auto invalid = [&requestID] {
        const AgentAPIErrorCode& code = AgentAPIErrorCode::badRequest();
        return errorReply(code, QStringLiteral("Pairing completion is invalid."), requestID);
    };
    if (!m_identity)
        return invalid();
    const std::optional<QJsonObject> body = jsonObject(request);
    if (!body)
        return invalid();
    const std::optional<QString> pairingID = trimmedNonEmptyString(body->value(QStringLiteral("pairingRequestId")));
    const std::optional<QString> signatureText = trimmedNonEmptyString(body->value(QStringLiteral("signature")));
    if (!pairingID || !signatureText)
        return invalid();
    const std::optional<QByteArray> signature = decodePairingBytes(*signatureText);
    if (!signature)
        return invalid();

    std::optional<AgentPairingRequest> stored;
    try {
        stored = m_services.persistence->pairingRequest(*pairingID);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    if (!stored) {
        const AgentAPIErrorCode& code = AgentAPIErrorCode::notFound();
        return errorReply(code, QStringLiteral("Pairing request not found."), requestID);
    }
    m_logger.debug("pairing.complete.loaded", {{"id", *pairingID}, {"status", rawValue(stored->status)}});
    // An approved request completes even past its expiry: the user has already decided.
    if (stored->status != AgentPairingStatus::approved)
        return errorReply(AgentAPIErrorCode::pairingNotApproved(), QStringLiteral("Pairing request is not approved."),
                          requestID);

    const QByteArray proof = pairingProofMessage(*stored);
    const std::optional<Ed25519PublicKey> signingKey = pairingSigningKey(stored->deviceSigningPublicKey);
    if (!signingKey)
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    if (!signingKey->isValidSignature(*signature, proof))
        return errorReply(AgentAPIErrorCode::pairingProofInvalid(), QStringLiteral("Pairing proof is invalid."),
                          requestID);

    const QByteArray salt = sha256(proof);
    QByteArray deviceKey;
    try {
        const std::optional<QByteArray> agreementKey = decodePairingBytes(stored->deviceKeyAgreementPublicKey);
        if (!agreementKey)
            return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
        const QByteArray sharedSecret = m_identity->keyAgreementKey().sharedSecret(*agreementKey);
        deviceKey = hkdfSHA256(sharedSecret, salt, keyDerivationInfo(), deviceKeyByteCount);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    // The same signing key always gives the same device, so a phone pairing again replaces its
    // own record.
    const QString deviceID = QStringLiteral("dev_") + base64URLEncode(signingKey->rawRepresentation());

    // Whatever the device id held before is cut off first.
    m_services.tokenManager->removeAccessTokens(deviceID);
    m_services.realtimeHub->revokeDevice(deviceID);
    // The key a phone pairing again had, put back should the record not be saved.
    std::optional<QByteArray> earlierKey;
    try {
        earlierKey = m_services.deviceKeyStore->loadKey(deviceID);
        m_services.deviceKeyStore->saveKey(deviceKey, deviceID);
    } catch (const std::exception& error) {
        m_logger.error("pairing.complete.key-failed", {{"pairingId", stored->id}, {"error", failureText(error)}});
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }

    AgentIssuedCredentials credentials;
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
        // Nothing was saved and the request is still approved: the phone may complete again,
        // and no key is left for a device the store does not hold.
        m_services.tokenManager->removeAccessTokens(deviceID);
        try {
            if (earlierKey)
                m_services.deviceKeyStore->saveKey(*earlierKey, deviceID);
            else
                m_services.deviceKeyStore->deleteKey(deviceID);
        } catch (const std::exception& keyError) {
            m_logger.error("pairing.complete.key-not-restored",
                           {{"deviceId", deviceID}, {"error", failureText(keyError)}});
        }
        m_logger.error("pairing.complete.save-failed", {{"pairingId", stored->id}, {"error", failureText(error)}});
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    m_logger.info("pairing.complete.persisted", {{"deviceId", deviceID}, {"pairingId", stored->id}});

    QByteArray agentSignature;
    try {
        agentSignature = m_identity->signingKey().signature(proof + deviceID.toUtf8() + salt);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    const std::optional<QJsonObject> identity = publicIdentityJSONObject();
    QJsonObject data = credentialsJSON(deviceID, credentials);
    data.insert(QStringLiteral("keyId"), QStringLiteral("device-key-v1:") + deviceID);
    data.insert(QStringLiteral("keyDerivationSalt"), base64URLEncode(salt));
    data.insert(QStringLiteral("agentSignature"), base64URLEncode(agentSignature));
    data.insert(QStringLiteral("agentIdentity"), identity ? QJsonValue(*identity) : QJsonValue(QJsonValue::Null));
    return dataReply(data, requestID);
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
