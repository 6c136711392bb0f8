#include "api/front/AgentAPIApplication.h"

#include "security/AgentDeviceKeyStore.h"
#include "security/AgentPairingApprovalError.h"
#include "security/AgentPersistence.h"
#include "security/AgentTokenManager.h"
#include "transport/AgentRealtimeHub.h"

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
