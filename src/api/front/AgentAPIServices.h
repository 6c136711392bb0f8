#pragma once

#include "api/front/AgentServiceRecords.h"

#include <memory>

class AgentAndroidDiagnosticsService;
class AgentArtifactTransferService;
class AgentDeviceKeyStore;
class AgentDiagnosticsService;
class AgentFileService;
class AgentGitService;
class AgentNotificationService;
class AgentPersistence;
class AgentProjectConfigService;
class AgentProviderService;
class AgentQuickReplyService;
class AgentRealtimeHub;
class AgentSessionStreamSource;
class AgentSettingsService;
class AgentTaskService;
class AgentTokenManager;
class AgentWorkspaceService;
class AgentWebBackendService;
class ModelContainer;

// The services the API application holds for the life of the runtime, which builds them. The
// application shares ownership of each. The pairing store, tokens, device keys, realtime hub,
// settings and diagnostics are required; the others may be absent, and the routes that need
// an absent one refuse. A service that is added later joins as one more member here.
struct AgentAPIServices {
    // The store the services keep their records in (may be empty). A request that saved
    // something there that must survive a power loss is answered once that is on disk.
    std::shared_ptr<ModelContainer> store;
    std::shared_ptr<AgentPersistence> persistence;
    std::shared_ptr<AgentTokenManager> tokenManager;
    std::shared_ptr<AgentDeviceKeyStore> deviceKeyStore;
    std::shared_ptr<AgentNotificationService> notificationService;
    std::shared_ptr<AgentRealtimeHub> realtimeHub;
    // Publishes through realtimeHub; declared after it, so it goes first.
    std::shared_ptr<AgentTaskService> taskService;
    std::shared_ptr<AgentProviderService> providerService;
    std::shared_ptr<AgentDiagnosticsService> diagnosticsService;
    std::shared_ptr<AgentQuickReplyService> quickReplyService;
    std::shared_ptr<AgentSettingsService> settingsService;
    std::shared_ptr<AgentAndroidDiagnosticsService> androidDiagnosticsService;
    // Project files and their trash.
    std::shared_ptr<AgentFileService> fileService;
    // Each project's default session, preferred task and notes.
    std::shared_ptr<AgentProjectConfigService> projectConfigService;
    // Codex projects, sessions and turns; publishes through realtimeHub without owning it.
    std::shared_ptr<AgentWorkspaceService> workspaceService;
    // Git in the projects' folders, for the git routes.
    std::shared_ptr<AgentGitService> gitService;
    // Artifact download tickets; the artifact routes keep one of their own when it is absent.
    std::shared_ptr<AgentArtifactTransferService> artifactTransferService;
    // The web development servers listed with every project.
    std::shared_ptr<AgentWebBackendService> webBackendService;
    // The session streams' reads; backed by workspaceService when left empty.
    std::shared_ptr<AgentSessionStreamSource> sessionStreams;
    // Parts left empty are backed by the services above, or find nothing (AgentServiceRecords.h).
    AgentServiceRecords records;
};
