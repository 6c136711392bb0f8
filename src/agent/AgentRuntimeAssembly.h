#pragma once

#include "agent/AgentRuntime.h"
#include "core/settings/AgentClock.h"
#include "platform/files/UserDefaults.h"
#include "platform/keychain/KeychainBackend.h"
#include "platform/store/ModelContainer.h"

#include <QStringList>

#include <functional>
#include <memory>

class AgentNotificationService;
class AgentTaskService;
class AgentWorkspaceService;

// What the composition roots hand to the runtime's construction. Services that are not given
// are built by the runtime itself.
struct AgentRuntimeDependencies {
    // The object store the services keep their contexts on; none builds no stored services.
    std::shared_ptr<ModelContainer> modelContainer;
    std::shared_ptr<AgentNotificationService> notificationService;
    // None: the runtime builds a file-backed one at the default task-state file.
    std::shared_ptr<AgentTaskService> taskService;
    // Where the settings fall back to for keys the store has no record of; the standard user
    // defaults when not given.
    std::optional<UserDefaults> userDefaults = std::nullopt;
    // Codex sessions and turns, for the API application; the runtime gives it the application's
    // realtime hub. None: the session routes and streams refuse.
    std::shared_ptr<AgentWorkspaceService> workspaceService = nullptr;
    // The private LAN addresses, best first, that the API application, discovery, diagnostics
    // and web backends offer; none: the machine's own, read at each use.
    std::function<QStringList()> lanAddresses = nullptr;
    // Where the identity and the device keys are kept; none: the standard file keychain.
    std::shared_ptr<KeychainBackend> keychain = nullptr;
    // The time the pairing store, the tokens and the API application read; none: the system's.
    AgentClock clock = nullptr;
};

// Builds the runtime with the real network side, in the construction order of the runtime:
// notification service, identity, task service, the API application's services (pairing store,
// tokens, device keys, realtime hub, providers, diagnostics, quick replies, settings, adb), the
// API application (whose realtime hub the task service then publishes through), HTTP server,
// discovery, then the listener's state callback.
std::unique_ptr<AgentRuntime> makeAgentRuntime(const AgentConfiguration& configuration,
                                               AgentRuntimeDependencies dependencies);
