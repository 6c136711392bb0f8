#pragma once

#include "agent/AgentRuntime.h"
#include "platform/ModelContainer.h"

#include <memory>

class AgentNotificationService;

// What the composition roots hand to the runtime's construction. Services that are not given
// are built by the runtime itself.
struct AgentRuntimeDependencies {
    // The object store the services keep their contexts on; none builds no stored services.
    std::shared_ptr<ModelContainer> modelContainer;
    std::shared_ptr<AgentNotificationService> notificationService;
};

// Builds the runtime with the real network side, in the construction order of the runtime:
// notification service, identity, token manager, device keys, API application, HTTP server,
// discovery, then the listener's state callback.
std::unique_ptr<AgentRuntime> makeAgentRuntime(const AgentConfiguration& configuration,
                                               AgentRuntimeDependencies dependencies);
