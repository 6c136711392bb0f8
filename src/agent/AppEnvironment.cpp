#include "agent/AppEnvironment.h"

#include "agent/AgentRuntimeAssembly.h"
#include "codex/AgentSessionStore.h"
#include "codex/AgentWorkspaceService.h"
#include "codex/CodexAppServerRuntime.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/files/UserDefaults.h"
#include "workspace/InMemoryWorkspaceRepository.h"
#include "workspace/SqlWorkspaceRepository.h"

namespace {

// The workspace service over a session store on a context of its own and a Codex client with no
// sessions yet; the runtime gives it its realtime hub.
std::shared_ptr<AgentWorkspaceService> makeWorkspaceService(std::shared_ptr<WorkspaceRepository> repository,
                                                            std::shared_ptr<CodexSessionScanner> scanner,
                                                            const std::shared_ptr<ModelContainer>& container)
{
    auto sessionStore = std::make_shared<AgentSessionStore>(ModelContext(container), std::nullopt,
                                                            AppLogger(QStringLiteral("SessionStore")));
    return std::make_shared<AgentWorkspaceService>(std::move(repository), std::move(scanner), std::move(sessionStore),
                                                   std::make_shared<CodexAppServerRuntime>());
}

} // namespace

std::unique_ptr<AppEnvironment> AppEnvironment::live(UserDefaults& defaults)
{
    auto environment = std::make_unique<AppEnvironment>();
    environment->modelContainer = sharedModelContainer();
    environment->agentPersistence = std::make_shared<AgentPersistence>(ModelContext(environment->modelContainer));
    environment->agentNotificationService =
        std::make_shared<AgentNotificationService>(makeSessionNotificationCenter());
    environment->workspaceRepository =
        std::make_shared<SqlWorkspaceRepository>(ModelContext(environment->modelContainer));
    environment->codexSessionAccessStore = std::make_unique<CodexSessionAccessStore>(defaults);
    environment->codexSessionScanner = std::make_shared<CodexSessionScanner>(
        environment->codexSessionAccessStore->resolveBookmark(), AppLogger(QStringLiteral("CodexSessionScanner")));
    environment->taskService = std::make_shared<AgentTaskService>(environment->modelContainer);
    // A run still stored "running" lost its child with the process that started it.
    environment->taskService->finishStaleRuns();
    const std::shared_ptr<AgentWorkspaceService> workspaceService = makeWorkspaceService(
        environment->workspaceRepository, environment->codexSessionScanner, environment->modelContainer);
    AgentConfiguration configuration = AgentConfiguration::load(defaults);
    environment->agentRuntime = makeAgentRuntime(
        configuration, AgentRuntimeDependencies{environment->modelContainer, environment->agentNotificationService,
                                                environment->taskService, defaults, workspaceService});
    if (const std::optional<QString> codexFolder = environment->codexSessionAccessStore->resolveBookmark())
        workspaceService->configureCodexSessionStore(codexFolder);
    environment->logger = AppLogger(QStringLiteral("Application"));
    return environment;
}

std::unique_ptr<AppEnvironment> AppEnvironment::uiTesting(UserDefaults& defaults)
{
    auto environment = std::make_unique<AppEnvironment>();
    environment->modelContainer = makeModelContainer(true);
    environment->agentPersistence = std::make_shared<AgentPersistence>(ModelContext(environment->modelContainer));
    environment->workspaceRepository = std::make_shared<InMemoryWorkspaceRepository>();
    environment->codexSessionAccessStore = std::make_unique<CodexSessionAccessStore>(defaults);
    // No bookmark is resolved here: the scanner looks in its default folder.
    environment->codexSessionScanner =
        std::make_shared<CodexSessionScanner>(std::nullopt, AppLogger(QStringLiteral("CodexSessionScanner")));
    environment->agentNotificationService =
        std::make_shared<AgentNotificationService>(makeSessionNotificationCenter());
    environment->taskService = std::make_shared<AgentTaskService>(environment->modelContainer);
    // The service works on catalogue and scanner of its own: what the environment's repository
    // holds is not seen by it.
    const std::shared_ptr<AgentWorkspaceService> workspaceService =
        makeWorkspaceService(std::make_shared<InMemoryWorkspaceRepository>(),
                             std::make_shared<CodexSessionScanner>(std::nullopt, AppLogger(QStringLiteral("CodexSessionScanner"))),
                             environment->modelContainer);
    environment->agentRuntime = makeAgentRuntime(
        AgentConfiguration::uiTest(),
        AgentRuntimeDependencies{environment->modelContainer, environment->agentNotificationService,
                                 environment->taskService, defaults, workspaceService});
    environment->logger = AppLogger(QStringLiteral("UITesting"));
    return environment;
}

bool AppEnvironment::isUITestingLaunch(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--ui-testing"), Qt::CaseSensitive);
}

std::unique_ptr<AppEnvironment> AppEnvironment::forLaunch(const QStringList& arguments, UserDefaults& defaults)
{
    if (isUITestingLaunch(arguments)) {
        defaults.setString(QStringLiteral("selectedSection"), QStringLiteral("workspace"));
        return uiTesting(defaults);
    }
    return live(defaults);
}
