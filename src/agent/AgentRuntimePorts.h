#pragma once

#include "core/settings/AgentRuntimeState.h"
#include "core/settings/AgentSettings.h"
#include "security/devices/AgentDevice.h"
#include "security/pairing/AgentConnectionInvite.h"
#include "security/pairing/AgentPairingRequest.h"
#include "transport/http/AgentHTTPServerState.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

class AgentIdentity;
class AgentNotificationService;
class AgentTaskService;

// The runtime sees the network side through these narrow views, so that its state machine does
// not depend on how the server, discovery and the API application are built. The assembly in
// AgentRuntimeAssembly.cpp adapts the real objects; tests hand in their own.

// The HTTP listener. start() throws AgentHTTPServerError; stop() never fails and reports
// `stopped` through the state handler before it returns.
class AgentRuntimeListener {
public:
    virtual ~AgentRuntimeListener() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void setStateHandler(std::function<void(const AgentHTTPServerState&)> handler) = 0;
};

// UDP and Bonjour discovery. start() does nothing when disabled or already running.
class AgentRuntimeDiscovery {
public:
    virtual ~AgentRuntimeDiscovery() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Whether the UDP responder is bound now; it binds after start() has returned.
    virtual bool isRunning() const = 0;
    // Called on the main thread after each change of isRunning(). A discovery that never
    // changes by itself may ignore it.
    virtual void setRunningHandler(std::function<void()> handler) { static_cast<void>(handler); }
};

// What the runtime asks of the API application and the services it owns.
class AgentRuntimeApplication {
public:
    virtual ~AgentRuntimeApplication() = default;
    virtual void setState(const AgentRuntimeState& state) = 0;
    virtual std::optional<AgentConnectionInvite> connectionInvite(bool forceRotate) = 0;
    virtual void shutdownRealtime() = 0;
    // These three do nothing when the application holds no workspace service. Restoring the
    // workspace access also ends the Codex turns an earlier process left open.
    virtual void restoreWorkspaceAccess() = 0;
    virtual void stopWorkspaceService() = 0;
    // Points the service's scanner at the Codex data folder the user chose (none: its default).
    virtual void configureCodexSessionStore(const std::optional<QString>& folder) = 0;
    virtual void cancelAllTaskRuns() = 0;

    // The desktop's pairing and device administration. The lists throw the store's error when it
    // cannot be read (AgentRuntime::refreshLists() keeps what was last read); the approval throws
    // AgentPairingApprovalError or the store's error; the revocation the store's error (the
    // device's key is deleted afterwards, off the main thread; a key left behind is logged). A
    // change is done once savesOnDisk() settles without a failure.
    virtual QList<AgentPairingRequest> localPairingRequests() = 0;
    virtual QList<AgentDevice> localDevices() = 0;
    virtual void approvePairingLocally(const QString& id, const QString& code) = 0;
    // Stores the request as rejected whatever its status; throws the store's error.
    virtual void rejectPairingLocally(const QString& id) = 0;
    virtual void revokeDeviceLocally(const QString& id) = 0;
    // Settles on the main thread once every change saved so far that must survive a power loss
    // is on disk, the main thread free meanwhile: empty then, else why it is not. At once where
    // nothing is kept on disk.
    virtual QFuture<std::optional<QString>> savesOnDisk() { return QtFuture::makeReadyFuture(std::optional<QString>()); }

    // The agent's network settings, read and patched through the application's own settings
    // service: the one the request gates read, which reads a key written through it afresh on
    // the next request. The update throws AgentSettingsError, and then nothing of the patch is
    // kept. Reading throws AgentSettingsError when the store cannot be read.
    virtual AgentSettings agentSettings() = 0;
    // Whether the settings cannot be read now (read afresh): the gates then keep the values
    // last read, or those that let fewer in.
    virtual bool agentSettingsUnreadable() { return false; }
    // The settings the gates enforce now, never failing: as read, or while the store cannot be
    // read, the values last read in this run, else those that let fewer in. A view whose reads
    // never fail may leave it to agentSettings().
    virtual AgentSettings agentSettingsInForce() { return agentSettings(); }
    virtual AgentSettings updateAgentSettings(const QJsonObject& patch) = 0;
};

struct AgentRuntimeParts {
    std::shared_ptr<const AgentIdentity> identity;
    std::optional<QString> identityError;
    std::unique_ptr<AgentRuntimeApplication> application;
    std::unique_ptr<AgentRuntimeListener> httpServer;
    std::unique_ptr<AgentRuntimeDiscovery> discoveryService;
    // Shared with the composition root, which hands it to the main window's launch task.
    std::shared_ptr<AgentNotificationService> notificationService;
    // The one task service; the API application holds it too.
    std::shared_ptr<AgentTaskService> taskService;
};
