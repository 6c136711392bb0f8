/*
 * Builds the network side of the agent as one object graph and hands it to AgentRuntime without
 * starting it. makeAgentRuntime() first fills the gaps in the dependencies, then makes the
 * services, the API application, the HTTP server and discovery, in an order set by what each takes
 * from those before it. One application object serves the HTTP requests, opens the streams and
 * receives the runtime's state, and the services that need a realtime hub share a single one.
 * HubSubscriptionCounts and DiscoveryAdapter fit the hub and discovery to the interfaces their
 * users expect.
 */
#include "agent/AgentRuntimeAssembly.h"

#include "agent/AgentAPIRuntimeApplication.h"
#include "agent/AgentRuntimeHTTPListener.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/android/AgentAndroidDiagnosticsService.h"
#include "core/diagnostics/AgentDiagnosticsService.h"
#include "core/providers/AgentProviderService.h"
#include "core/quickreplies/AgentQuickReplyService.h"
#include "core/settings/AgentSettingsService.h"
#include "core/store/ModelContainerFactory.h"
#include "core/settings/LANAddresses.h"
#include "platform/keychain/FileKeychainBackend.h"
#include "platform/keychain/KeychainStore.h"
#include "projectops/AgentProjectConfigService.h"
#include "projectops/AgentWebBackendService.h"
#include "projectops/artifacts/AgentArtifactTransferService.h"
#include "projectops/files/AgentFileService.h"
#include "projectops/git/AgentGitService.h"
#include "projectops/tasks/AgentTaskService.h"
#include "security/devices/AgentDeviceKeyStore.h"
#include "security/devices/AgentTokenManager.h"
#include "security/identity/AgentIdentity.h"
#include "security/identity/AgentIdentityStore.h"
#include "security/pairing/AgentNotificationService.h"
#include "security/pairing/AgentPersistence.h"
#include "transport/discovery/AgentDiscoveryService.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"

namespace {

// The diagnostics count the hub's subscriptions through the view the core layer declares.
class HubSubscriptionCounts final : public AgentRealtimeSubscriptionCounts {
public:
    explicit HubSubscriptionCounts(std::shared_ptr<AgentRealtimeHub> hub) : m_hub(std::move(hub)) {}
    qint64 sessionSubscriptionCount() const override { return m_hub->sessionSubscriptionCount(); }
    qint64 taskSubscriptionCount() const override { return m_hub->taskSubscriptionCount(); }

private:
    // Shared ownership, so the hub is still there for the last count asked for through this view.
    std::shared_ptr<AgentRealtimeHub> m_hub;
};

// The diagnostics service together with the counts it reads, so both live exactly as long.
struct CountingDiagnostics {
    CountingDiagnostics(const AgentConfiguration& configuration, std::shared_ptr<AgentRealtimeHub> hub,
                        AgentProviderService& provider, std::shared_ptr<ModelContainer> container,
                        std::function<QStringList()> addresses)
        : counts(std::move(hub)), service(configuration, &counts, provider, std::move(container), std::move(addresses))
    {
    }
    // Has to stay above service: members are built in this order and destroyed in reverse, so the
    // &counts handed to the service's constructor points to a finished object for the service's
    // whole life.
    HubSubscriptionCounts counts;
    AgentDiagnosticsService service;
};

// Expects lanAddresses, keychain and clock to be filled in already. The task, file, project
// settings and workspace services are left for makeAgentRuntime() to set.
AgentAPIServices makeAPIServices(const AgentConfiguration& configuration, const std::shared_ptr<ModelContainer>& container,
                                 std::shared_ptr<AgentNotificationService> notificationService, UserDefaults defaults,
                                 const AgentRuntimeDependencies& dependencies)
{
    AgentAPIServices services;
    services.store = container;
    // Each ModelContext made here is a separate context over the same container, so persistence,
    // quick replies and settings share the stored data but not a context.
    services.persistence = std::make_shared<AgentPersistence>(ModelContext(container), dependencies.clock);
    services.tokenManager = std::make_shared<AgentTokenManager>(dependencies.clock);
    services.deviceKeyStore =
        std::make_shared<AgentDeviceKeyStore>(KeychainStore(AgentDeviceKeyStore::service, dependencies.keychain));
    services.notificationService = std::move(notificationService);
    services.realtimeHub = std::make_shared<AgentRealtimeHub>(container);
    // A streamed reply stamps and logs several events per piece; they reach the store together.
    services.realtimeHub->setEventLogCommitInterval(std::chrono::milliseconds(25));
    // Needed before the diagnostics, which take it by reference.
    services.providerService = std::make_shared<AgentProviderService>();
    auto diagnostics = std::make_shared<CountingDiagnostics>(configuration, services.realtimeHub,
                                                             *services.providerService, container, dependencies.lanAddresses);
    // This shared_ptr points to the service but owns the whole CountingDiagnostics. When the local
    // diagnostics pointer goes away, the counts stay alive with the service that was given their
    // address.
    services.diagnosticsService = std::shared_ptr<AgentDiagnosticsService>(diagnostics, &diagnostics->service);
    services.quickReplyService = std::make_shared<AgentQuickReplyService>(ModelContext(container));
    services.settingsService =
        std::make_shared<AgentSettingsService>(std::move(defaults), configuration, ModelContext(container));
    services.androidDiagnosticsService = std::make_shared<AgentAndroidDiagnosticsService>();
    services.webBackendService = std::make_shared<AgentWebBackendService>(dependencies.lanAddresses);
    services.gitService = std::make_shared<AgentGitService>();
    // Download tickets live in memory only, so the table starts empty at every launch.
    services.artifactTransferService = std::make_shared<AgentArtifactTransferService>();
    return services;
}

class DiscoveryAdapter final : public AgentRuntimeDiscovery {
public:
    DiscoveryAdapter(const AgentConfiguration& configuration, const std::optional<AgentPublicIdentity>& publicIdentity,
                     AgentDiscoveryService::AddressProvider addresses)
        : m_service(configuration, publicIdentity, std::move(addresses))
    {
    }
    void start() override { m_service.start(); }
    void stop() override { m_service.stop(); }
    bool isRunning() const override { return m_service.isRunning(); }
    void setRunningHandler(std::function<void()> handler) override { m_service.setRunningHandler(std::move(handler)); }

private:
    AgentDiscoveryService m_service;
};

} // namespace

std::unique_ptr<AgentRuntime> makeAgentRuntime(const AgentConfiguration& configuration,
                                               AgentRuntimeDependencies dependencies)
{
    // The defaults go in before anything is built, because the identity store, makeAPIServices(),
    // the application and discovery all read these fields. A default set further down would leave
    // the earlier users with an empty function or keychain.
    if (!dependencies.lanAddresses)
        dependencies.lanAddresses = [] { return privateLANIPv4Addresses(); };
    if (!dependencies.keychain)
        dependencies.keychain = std::make_shared<FileKeychainBackend>(KeychainStore::standardFolder());
    if (!dependencies.clock)
        dependencies.clock = systemClock();
    AgentRuntimeParts parts;
    parts.notificationService = dependencies.notificationService
        ? std::move(dependencies.notificationService)
        : std::make_shared<AgentNotificationService>(makeSessionNotificationCenter());
    // Without an identity the runtime still builds; every start then fails with this text.
    try {
        AgentIdentityStore identityStore{KeychainStore(AgentIdentityStore::service, dependencies.keychain)};
        // Only an AgentError is turned into identityError; another exception leaves
        // makeAgentRuntime(). On failure parts.identity stays null, which is what
        // AgentRuntime::start() tests.
        parts.identity = std::make_shared<const AgentIdentity>(identityStore.loadOrCreateIdentity(configuration.agentID));
    } catch (const AgentError& error) {
        parts.identityError = error.message();
    }
    // After the move dependencies.taskService is empty, so the code below goes through
    // parts.taskService.
    parts.taskService = dependencies.taskService ? std::move(dependencies.taskService)
                                                 : std::make_shared<AgentTaskService>(std::nullopt);
    // The container made here is not written back into dependencies. The file and project settings
    // services below test dependencies.modelContainer to learn whether the caller gave a store,
    // and would choose the store-backed form if it were filled in.
    const std::shared_ptr<ModelContainer> container =
        dependencies.modelContainer ? dependencies.modelContainer : makeModelContainer(true);
    AgentAPIServices services =
        makeAPIServices(configuration, container, parts.notificationService,
                        dependencies.userDefaults.value_or(UserDefaults::standard()), dependencies);
    services.taskService = parts.taskService;
    // The trash is kept in the store the runtime was given, and in its file without one.
    services.fileService = dependencies.modelContainer ? std::make_shared<AgentFileService>(dependencies.modelContainer)
                                                       : std::make_shared<AgentFileService>();
    // Project settings likewise: records of the given store, or their file without one.
    services.projectConfigService = dependencies.modelContainer
        ? std::make_shared<AgentProjectConfigService>(dependencies.modelContainer)
        : std::make_shared<AgentProjectConfigService>();
    // The hub is handed over as a plain pointer, and this has to happen before services is moved
    // into the application, after which services.realtimeHub can no longer be relied on.
    parts.taskService->setRealtimeHub(services.realtimeHub.get());
    services.workspaceService = std::move(dependencies.workspaceService);
    if (services.workspaceService)
        services.workspaceService->setRealtimeHub(services.realtimeHub.get());
    auto application =
        std::make_shared<AgentAPIApplication>(configuration, parts.identity, std::move(services), dependencies.lanAddresses);
    application->setClock(dependencies.clock);
    parts.application = std::make_unique<AgentAPIRuntimeApplication>(application);
    // The server and the runtime's view above hold the same application, so what the runtime sets
    // through the view reaches the object that answers the requests.
    auto httpServer = std::make_unique<AgentHTTPServer>(configuration.port, application);
    // Event streams and WebSocket upgrades reach the application's stream fronts.
    httpServer->setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(application));
    parts.httpServer = std::make_unique<AgentRuntimeHTTPListener>(std::move(httpServer));
    // Discovery advertises the loaded identity's fingerprint, and a placeholder without one.
    std::optional<AgentPublicIdentity> publicIdentity;
    if (parts.identity)
        publicIdentity = parts.identity->publicIdentity();
    parts.discoveryService = std::make_unique<DiscoveryAdapter>(configuration, publicIdentity, dependencies.lanAddresses);
    // AgentRuntime's constructor sets handlers on the listener and on discovery without a null
    // check, so both must be in parts by now. Nothing is started here; that is left to start().
    return std::make_unique<AgentRuntime>(configuration, std::move(parts));
}
