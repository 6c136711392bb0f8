#include "api/front/AgentAPIApplication.h"

#include "api/front/AgentLocalRequest.h"
#include "api/replies/AgentAPIErrorCode.h"
#include "api/replies/AgentJSONReply.h"
#include "security/devices/AgentDeviceKeyStore.h"
#include "security/devices/AgentTokenManager.h"
#include "security/pairing/AgentPairingApprovalError.h"
#include "security/pairing/AgentPersistence.h"
#include "transport/realtime/AgentRealtimeHub.h"

#include <QJsonArray>

#include <algorithm>

QList<AgentPairingRequest> AgentAPIApplication::localPairingRequests()
{
    QList<AgentPairingRequest> requests;
    try {
        requests = m_services.persistence->localPairingRequests();
    } catch (const std::exception&) {
    }
    requests.removeIf([](const AgentPairingRequest& request) { return request.status != AgentPairingStatus::pending; });
    const auto pending = std::count_if(requests.cbegin(), requests.cend(), [](const AgentPairingRequest& request) {
        return request.status == AgentPairingStatus::pending;
    });
    m_logger.debug(QStringLiteral("pairing.local-requests count=") + QString::number(requests.size())
                   + QStringLiteral(" pending=") + QString::number(pending));
    return requests;
}

QList<AgentDevice> AgentAPIApplication::localDevices()
{
    QList<AgentDevice> devices;
    try {
        devices = m_services.persistence->devices();
    } catch (const std::exception&) {
    }
    m_logger.debug(QStringLiteral("devices.local-list count=") + QString::number(devices.size()));
    return devices;
}

void AgentAPIApplication::approvePairingLocally(const QString& id, const QString& code)
{
    const std::optional<AgentPairingRequest> approved = m_services.persistence->approvePairingRequest(id, code);
    if (!approved)
        throw AgentPairingApprovalError::unavailable();
    m_logger.info(QStringLiteral("pairing.admin.approved id=") + id);
}

void AgentAPIApplication::revokeDeviceLocally(const QString& id)
{
    revokePairedDevice(id);
    m_logger.info(QStringLiteral("device.revoked.local id=") + id);
}

void AgentAPIApplication::revokePairedDevice(const QString& deviceID)
{
    m_services.persistence->revokeDevice(deviceID);
    m_services.tokenManager->removeAccessTokens(deviceID);
    // Cut the device off before touching the keychain: a key that cannot be deleted must not
    // leave a revoked device receiving events.
    m_services.realtimeHub->revokeDevice(deviceID);
    m_services.deviceKeyStore->deleteKey(deviceID);
}

QJsonObject AgentAPIApplication::deviceJSON(const AgentDevice& device)
{
    return QJsonObject{
        {QStringLiteral("deviceId"), device.id},
        {QStringLiteral("name"), device.name},
        {QStringLiteral("platform"), device.platform},
        {QStringLiteral("status"), rawValue(device.status)},
        {QStringLiteral("pairedAt"), apiDateString(device.pairedAt)},
        {QStringLiteral("lastSeenAt"),
         device.lastSeenAt ? QJsonValue(apiDateString(*device.lastSeenAt)) : QJsonValue(QJsonValue::Null)},
    };
}

AgentHTTPResponse AgentAPIApplication::listDevices(const AgentHTTPRequest& request, const QString& requestID)
{
    const std::optional<QString> caller = authenticate(request);
    if (!caller && !isLocalRequest(request)) {
        const AgentAPIErrorCode& code = AgentAPIErrorCode::unauthorized();
        return errorReply(code, AgentAPIErrorCode::unauthorizedMessage, requestID);
    }
    QJsonArray devices;
    try {
        for (const AgentDevice& device : m_services.persistence->devices())
            devices.append(deviceJSON(device));
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    return dataReply(QJsonObject{{QStringLiteral("devices"), devices}}, requestID);
}

AgentHTTPResponse AgentAPIApplication::revokeDevice(const AgentHTTPRequest& request, const QString& deviceID,
                                                    const QString& requestID)
{
    // A missing or wrong credential is a refusal too, never a 401: the caller is simply not
    // one who may revoke this device.
    const std::optional<QString> caller = authenticate(request);
    if (!isLocalRequest(request) && caller != deviceID) {
        const AgentAPIErrorCode& code = AgentAPIErrorCode::forbidden();
        return errorReply(code, QStringLiteral("Device revocation is local-only."), requestID);
    }
    try {
        revokePairedDevice(deviceID);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    return dataReply(QJsonObject{{QStringLiteral("deviceId"), deviceID}, {QStringLiteral("status"), QStringLiteral("revoked")}},
                     requestID);
}
