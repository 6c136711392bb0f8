/*
 * Composes the program's long-lived objects for a launch and returns them in one AppEnvironment.
 * forLaunch() picks between live(), which works on the shared store with SQL repositories, and
 * uiTesting(), which uses a container of its own with in-memory repositories. Both fill the
 * environment first and then turn it into runtime dependencies, so the store, the notification
 * service and the task service are the same objects on both sides. The runtime is returned built
 * but not started.
 */
#include "agent/AppEnvironment.h"

#include "agent/AgentRuntimeAssembly.h"
#include "codex/service/AgentSessionStore.h"
#include "codex/service/AgentWorkspaceService.h"
#include "codex/runtime/CodexAppServerRuntime.h"
#include "core/preferences/AppPreferences.h"
#include "core/store/ModelContainerFactory.h"
#include "environments/android/InMemoryAndroidProjectRepository.h"
#include "environments/android/SqlAndroidProjectRepository.h"
#include "environments/web/InMemoryWebProjectRepository.h"
#include "environments/web/SqlWebProjectRepository.h"
#include "environments/xcode/InMemoryMacProjectRepository.h"
#include "environments/xcode/SqlMacProjectRepository.h"
#include "platform/files/UserDefaults.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/store/SqlWorkspaceRepository.h"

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

// The configuration with the ports a test picked.
AgentConfiguration appEnvironmentPorts(AgentConfiguration configuration, const AppEnvironmentOverrides& overrides)
{
    // Each port is replaced only when its override is set: with port alone given, discoveryPort
    // stays as the configuration had it.
    if (overrides.port)
        configuration.port = *overrides.port;
    if (overrides.discoveryPort)
        configuration.discoveryPort = *overrides.discoveryPort;
    return configuration;
}

AgentRuntimeDependencies appEnvironmentDependencies(const AppEnvironment& environment, UserDefaults& defaults,
                                             std::shared_ptr<AgentWorkspaceService> workspaceService,
                                             const AppEnvironmentOverrides& overrides)
{
    // These five values are positional and follow the field order of AgentRuntimeDependencies:
    // store, notifications, tasks, defaults, workspace. A field added among them there shifts the
    // rest. The environment's members must be set before this runs.
    AgentRuntimeDependencies dependencies{environment.modelContainer, environment.agentNotificationService,
                                          environment.taskService, defaults, std::move(workspaceService)};
    // An override left empty is passed on empty, and makeAgentRuntime() then puts in the machine's
    // own addresses or the file keychain.
    dependencies.lanAddresses = overrides.lanAddresses;
    dependencies.keychain = overrides.keychain;
    dependencies.clock = environment.clock;
    return dependencies;
}

} // namespace

std::unique_ptr<AppEnvironment> AppEnvironment::live(UserDefaults& defaults, const AppEnvironmentOverrides& overrides)
{
    auto environment = std::make_unique<AppEnvironment>();
    // Has to come before agentPersistence, which is given the clock as it is built; the runtime
    // later gets the same one.
    if (overrides.clock)
        environment->clock = overrides.clock;
    environment->modelContainer = sharedModelContainer();
    // This object is separate from the AgentPersistence that the runtime's API services make; the
    // two meet in the shared container.
    environment->agentPersistence =
        std::make_shared<AgentPersistence>(ModelContext(environment->modelContainer), environment->clock);
    environment->agentNotificationService =
        std::make_shared<AgentNotificationService>(makeSessionNotificationCenter());
    environment->workspaceRepository =
        std::make_shared<SqlWorkspaceRepository>(ModelContext(environment->modelContainer));
    environment->macProjectRepository =
        std::make_shared<SqlMacProjectRepository>(ModelContext(environment->modelContainer));
    environment->androidProjectRepository =
        std::make_shared<SqlAndroidProjectRepository>(ModelContext(environment->modelContainer));
    environment->webProjectRepository =
        std::make_shared<SqlWebProjectRepository>(ModelContext(environment->modelContainer));
    environment->codexSessionAccessStore = std::make_unique<CodexSessionAccessStore>(defaults);
    // When no bookmark resolves, the scanner gets no folder, just as it does in uiTesting().
    environment->codexSessionScanner = std::make_shared<CodexSessionScanner>(
        environment->codexSessionAccessStore->resolveBookmark(), AppLogger(QStringLiteral("CodexSessionScanner")));
    // The stale runs are finished right after this, before the runtime exists, while this process
    // has started no run of its own that could be mistaken for a stale one.
    environment->taskService = std::make_shared<AgentTaskService>(environment->modelContainer);
    // A run still stored "running" lost its child with the process that started it.
    environment->taskService->finishStaleRuns();
    // The service shares the environment's repository and scanner, so the runtime and the users of
    // the environment work on the same objects.
    const std::shared_ptr<AgentWorkspaceService> workspaceService = makeWorkspaceService(
        environment->workspaceRepository, environment->codexSessionScanner, environment->modelContainer);
    const AgentConfiguration configuration = appEnvironmentPorts(AgentConfiguration::load(defaults), overrides);
    environment->agentRuntime =
        makeAgentRuntime(configuration, appEnvironmentDependencies(*environment, defaults, workspaceService, overrides));
    // workspaceService was passed on by copy, so it is still valid here. Without a resolved
    // bookmark the call is skipped and the service keeps the folder it started with.
    if (const std::optional<QString> codexFolder = environment->codexSessionAccessStore->resolveBookmark())
        workspaceService->configureCodexSessionStore(codexFolder);
    environment->logger = AppLogger(QStringLiteral("Application"));
    return environment;
}

std::unique_ptr<AppEnvironment> AppEnvironment::uiTesting(UserDefaults& defaults,
                                                          const AppEnvironmentOverrides& overrides)
{
    auto environment = std::make_unique<AppEnvironment>();
    if (overrides.clock)
        environment->clock = overrides.clock;
    // A container made for this environment, where live() takes the shared one; the persistence,
    // the task service and the runtime are all built on it.
    environment->modelContainer = makeModelContainer(true);
    environment->agentPersistence =
        std::make_shared<AgentPersistence>(ModelContext(environment->modelContainer), environment->clock);
    environment->workspaceRepository = std::make_shared<InMemoryWorkspaceRepository>();
    environment->macProjectRepository = std::make_shared<InMemoryMacProjectRepository>();
    environment->androidProjectRepository = std::make_shared<InMemoryAndroidProjectRepository>();
    environment->webProjectRepository = std::make_shared<InMemoryWebProjectRepository>();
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
    // The base configuration comes from uiTest() and is not loaded from the defaults, but the
    // defaults still go to the runtime for its settings.
    environment->agentRuntime =
        makeAgentRuntime(appEnvironmentPorts(AgentConfiguration::uiTest(), overrides),
                         appEnvironmentDependencies(*environment, defaults, workspaceService, overrides));
    environment->logger = AppLogger(QStringLiteral("UITesting"));
    return environment;
}

bool AppEnvironment::isUITestingLaunch(const QStringList& arguments)
{
    // A whole argument must match, case included: "--ui-testing" counts, "--ui-testing=1" and
    // "--UI-testing" do not.
    return arguments.contains(QStringLiteral("--ui-testing"), Qt::CaseSensitive);
}

std::unique_ptr<AppEnvironment> AppEnvironment::forLaunch(const QStringList& arguments, UserDefaults& defaults)
{
    if (isUITestingLaunch(arguments)) {
        // Written before the environment is built, so whatever reads the selected section from
        // these defaults afterwards finds the workspace. A live launch skips this and keeps the
        // section already stored.
        AppPreferences::of(defaults).setSelectedSection(AppSection::workspace);
        return uiTesting(defaults);
    }
    return live(defaults);
}
