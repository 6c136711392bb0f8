#include "api/front/AgentAPIApplication.h"

#include "api/front/AgentLocalRequest.h"
#include "api/replies/AgentAPIErrorCode.h"
#include "api/replies/AgentJSONReply.h"
#include "security/devices/AgentDeviceKeyStore.h"
#include "security/devices/AgentTokenManager.h"
#include "security/pairing/AgentNotificationService.h"
#include "security/pairing/AgentPairingApprovalError.h"
#include "security/pairing/AgentPersistence.h"
#include "transport/realtime/AgentRealtimeHub.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QJsonArray>

#include <algorithm>

QList<AgentPairingRequest> AgentAPIApplication::localPairingRequests()
{
    // Polled once a second: only the pending requests are read.
    const QList<AgentPairingRequest> requests = m_services.persistence->pendingPairingRequests();
    const auto pending = std::count_if(requests.cbegin(), requests.cend(), [](const AgentPairingRequest& request) {
        return request.status == AgentPairingStatus::pending;
    });
    m_logger.debug("pairing.local-requests", {{"count", requests.size()}, {"pending", pending}});
    return requests;
}

QList<AgentDevice> AgentAPIApplication::localDevices()
{
    const QList<AgentDevice> devices = m_services.persistence->devices();
    m_logger.debug("devices.local-list", {{"count", devices.size()}});
    return devices;
}

void AgentAPIApplication::approvePairingLocally(const QString& id, const QString& code)
{
    const std::optional<AgentPairingRequest> approved = m_services.persistence->approvePairingRequest(id, code);
    if (!approved)
        throw AgentPairingApprovalError::unavailable();
    m_logger.info("pairing.admin.approved", {{"id", id}});
    // As after the decision route: the notification asks for nothing any more, and the phones
    // following the global stream learn of the approval.
    if (m_services.notificationService)
        m_services.notificationService->removePairingNotifications({approved->id});
    broadcastPairingEvent(*approved, approved->deviceName);
}

void AgentAPIApplication::rejectPairingLocally(const QString& id)
{
    const std::optional<AgentPairingRequest> rejected =
        m_services.persistence->updatePairingRequest(id, AgentPairingStatus::rejected);
    if (!rejected)
        return;
    m_logger.info("pairing.admin.rejected", {{"id", id}});
    // As after a local approval: the notification asks for nothing any more, and the phones
    // following the global stream learn of the decision.
    if (m_services.notificationService)
        m_services.notificationService->removePairingNotifications({rejected->id});
    broadcastPairingEvent(*rejected, rejected->deviceName);
}

void AgentAPIApplication::revokeDeviceLocally(const QString& id)
{
    QFuture<void> deletion = revokePairedDevice(id);
    m_logger.info("device.revoked.local", {{"id", id}});
    // The device is cut off already: nothing waits for its key, and a key left behind is said in
    // the log. The coroutine runs on by itself once its task is dropped.
    keyDeletedAfterRevocation(std::move(deletion), m_logger, id);
}

QFuture<void> AgentAPIApplication::revokePairedDevice(const QString& deviceID)
{
    m_services.persistence->revokeDevice(deviceID);
    m_services.tokenManager->removeAccessTokens(deviceID);
    // Cut the device off before touching the keychain: a key that cannot be deleted must not
    // leave a revoked device receiving events.
    m_services.realtimeHub->revokeDevice(deviceID);
    return m_services.deviceKeyStore->removeKey(deviceID);
}

QCoro::Task<bool> AgentAPIApplication::keyDeletedAfterRevocation(QFuture<void> deletion, AppLogger logger,
                                                                  QString deviceID)
{
    std::optional<QString> failure;
    try {
        co_await deletion;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure)
        logger.error("device.revoked.key-not-deleted", {{"deviceId", deviceID}, {"error", *failure}});
    co_return !failure;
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

QCoro::Task<AgentHTTPResponse> AgentAPIApplication::revokeDevice(AgentHTTPRequest request, QString deviceID,
                                                                 QString requestID)
{
    // A missing or wrong credential is a refusal too, never a 401: the caller is simply not
    // one who may revoke this device.
    const std::optional<QString> caller = authenticate(request);
    if (!isLocalRequest(request) && caller != deviceID) {
        const AgentAPIErrorCode& code = AgentAPIErrorCode::forbidden();
        co_return errorReply(code, QStringLiteral("Device revocation is local-only."), requestID);
    }
    // A completion of the device is writing its key: a deletion now would leave the device it
    // saves next without one.
    if (m_pairingCompletions.holdsDevice(deviceID))
        co_return retryLaterReply(QStringLiteral("This device is being paired; try again shortly."),
                                  AgentPoolWorkQueue::kRetryAfterSeconds, requestID);
    QFuture<void> deletion;
    try {
        deletion = revokePairedDevice(deviceID);
    } catch (const std::exception&) {
        co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    // Named, not a temporary of the co_await.
    QCoro::Task<bool> deleting = keyDeletedAfterRevocation(std::move(deletion), m_logger, deviceID);
    if (!co_await std::move(deleting))
        co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    co_return dataReply(QJsonObject{{QStringLiteral("deviceId"), deviceID}, {QStringLiteral("status"), QStringLiteral("revoked")}},
                        requestID);
}
