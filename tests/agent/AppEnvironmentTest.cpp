/*
 * Checks that AppEnvironment turns launch arguments into one of two object graphs, UI testing or
 * live, and that each is wired to the right stores and services. Apart from the argument table,
 * every test puts a defaults file in its own temporary folder and builds its roots over it, so
 * what one root writes to the defaults can be seen by the next root built from the same file.
 * Concrete repository types are told apart by dynamic_cast, and shared services by comparing
 * pointers. Tests that write to a live root use a fresh path or id and look up that one alone, so
 * rows already in the live store do not disturb them.
 */
#include "support/AwaitTask.h"

#include "agent/AppEnvironment.h"
#include "environments/android/InMemoryAndroidProjectRepository.h"
#include "environments/android/SqlAndroidProjectRepository.h"
#include "environments/web/InMemoryWebProjectRepository.h"
#include "environments/web/SqlWebProjectRepository.h"
#include "environments/xcode/InMemoryMacProjectRepository.h"
#include "environments/xcode/SqlMacProjectRepository.h"
#include "platform/files/UserDefaults.h"
#include "support/TestSupport.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/store/SqlWorkspaceRepository.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The match is on the whole argument and is case-sensitive: a value suffix, upper case or a single
// dash all leave the launch outside UI testing.
TEST(AppEnvironmentTest, OnlyTheExactArgumentSelectsUITesting)
{
    struct Case {
        QStringList arguments;
        bool expected;
    };
    // The first row holds the program name alone, so the flag's absence is covered as well as its
    // near misses.
    const Case cases[] = {
        {{QStringLiteral("ostrel-agent")}, false},
        {{QStringLiteral("ostrel-agent"), QStringLiteral("--ui-testing")}, true},
        {{QStringLiteral("ostrel-agent"), QStringLiteral("--ui-testing=1")}, false},
        {{QStringLiteral("ostrel-agent"), QStringLiteral("--UI-TESTING")}, false},
        {{QStringLiteral("ostrel-agent"), QStringLiteral("-ui-testing")}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppEnvironment::isUITestingLaunch(c.arguments), c.expected) << c.arguments.join(' ').toStdString();
}

TEST(AppEnvironmentTest, UITestingLaunchSelectsWorkspaceAndStoresNoAgentId)
{
    // Declared before the defaults and the environments, so it is destroyed after them and the
    // folder outlasts everything that uses the file in it.
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atFile(dir.filePath(QStringLiteral("defaults.ini")));
    auto first = AppEnvironment::forLaunch({QStringLiteral("app"), QStringLiteral("--ui-testing")}, defaults);
    // Launched over the same defaults as the first, so an agent id the first had stored there
    // would be found again here.
    auto second = AppEnvironment::forLaunch({QStringLiteral("app"), QStringLiteral("--ui-testing")}, defaults);
    EXPECT_EQ(defaults.string(QStringLiteral("selectedSection")), QStringLiteral("workspace"));
    // Together with the next check: no id is written to the defaults, and the two launches get
    // different ids, so a UI-testing id lasts no longer than its own environment.
    EXPECT_FALSE(defaults.contains(AgentConfiguration::agentIDKey));
    EXPECT_NE(first->agentRuntime->configuration().agentID, second->agentRuntime->configuration().agentID);
    EXPECT_EQ(first->logger.category(), QStringLiteral("UITesting"));
}

// Each UI-testing launch starts with an empty pairing store of its own.
TEST(AppEnvironmentTest, UITestingPairingStoresAreInMemoryAndSeparate)
{
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atFile(dir.filePath(QStringLiteral("defaults.ini")));
    auto first = AppEnvironment::uiTesting(defaults);
    auto second = AppEnvironment::uiTesting(defaults);
    // ASSERT ends the test on a null store, before the calls below dereference it; EXPECT would
    // carry on into them.
    ASSERT_TRUE(first->agentPersistence);
    ASSERT_TRUE(second->agentPersistence);

    const QDateTime created = QDateTime::currentDateTimeUtc();
    AgentPairingRequest request;
    request.id = QStringLiteral("pair_1");
    request.deviceSigningPublicKey = QStringLiteral("sk");
    request.createdAt = created;
    // Five minutes after creation, so the request is still pending in time when it is read back
    // below.
    request.expiresAt = created.addSecs(300);
    first->agentPersistence->savePairingRequest(request);

    EXPECT_EQ(first->agentPersistence->localPairingRequests().size(), 1);
    // The request saved through the first root must be missing here; a store shared by the two
    // roots would return it.
    EXPECT_TRUE(second->agentPersistence->localPairingRequests().isEmpty());
    EXPECT_TRUE(first->modelContainer->isInMemory());
}

TEST(AppEnvironmentTest, LiveLaunchKeepsTheStoredAgentId)
{
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atFile(dir.filePath(QStringLiteral("defaults.ini")));
    // With no flag in the arguments, forLaunch takes the live path.
    auto environment = AppEnvironment::forLaunch({QStringLiteral("app")}, defaults);
    // The defaults file starts out empty, so the id found there was written during this launch,
    // and it must be the one the runtime uses.
    EXPECT_EQ(defaults.string(AgentConfiguration::agentIDKey), environment->agentRuntime->configuration().agentID);
    EXPECT_FALSE(defaults.contains(QStringLiteral("selectedSection")));
    EXPECT_EQ(environment->logger.category(), QStringLiteral("Application"));
    // One notification service: the window asks for permission on the one the runtime uses.
    ASSERT_NE(environment->agentNotificationService, nullptr);
    EXPECT_EQ(environment->agentRuntime->notificationService(), environment->agentNotificationService.get());
}

TEST(AppEnvironmentTest, EachRootHasItsCatalogueAndTheCodexFolderStore)
{
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atFile(dir.filePath(QStringLiteral("defaults.ini")));
    auto uiTesting = AppEnvironment::uiTesting(defaults);
    EXPECT_TRUE(dynamic_cast<InMemoryWorkspaceRepository*>(uiTesting->workspaceRepository.get()));
    // Checked on the UI-testing root alone; the live catalogue may already hold roots, so nothing
    // is claimed about its contents.
    EXPECT_TRUE(uiTesting->workspaceRepository->fetchWorkspaceRoots().isEmpty());
    ASSERT_TRUE(uiTesting->codexSessionAccessStore);
    EXPECT_EQ(uiTesting->codexSessionAccessStore->bookmarkKey(), QStringLiteral("agent.codex.session-store.bookmark"));

    auto live = AppEnvironment::live(defaults);
    EXPECT_TRUE(dynamic_cast<SqlWorkspaceRepository*>(live->workspaceRepository.get()));
    ASSERT_TRUE(live->codexSessionAccessStore);
    // Nothing has saved a bookmark in these new defaults, so there is none to resolve.
    EXPECT_FALSE(live->codexSessionAccessStore->resolveBookmark());
}

TEST(AppEnvironmentTest, EachRootHasItsProjectRepositories)
{
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atFile(dir.filePath(QStringLiteral("defaults.ini")));
    auto uiTesting = AppEnvironment::uiTesting(defaults);
    EXPECT_TRUE(dynamic_cast<InMemoryMacProjectRepository*>(uiTesting->macProjectRepository.get()));
    EXPECT_TRUE(dynamic_cast<InMemoryAndroidProjectRepository*>(uiTesting->androidProjectRepository.get()));
    EXPECT_TRUE(dynamic_cast<InMemoryWebProjectRepository*>(uiTesting->webProjectRepository.get()));
    EXPECT_TRUE(uiTesting->macProjectRepository->fetchProjects().isEmpty());
    EXPECT_TRUE(uiTesting->androidProjectRepository->fetchProjects().isEmpty());
    EXPECT_TRUE(uiTesting->webProjectRepository->fetchProjects().isEmpty());

    auto live = AppEnvironment::live(defaults);
    EXPECT_TRUE(dynamic_cast<SqlMacProjectRepository*>(live->macProjectRepository.get()));
    EXPECT_TRUE(dynamic_cast<SqlAndroidProjectRepository*>(live->androidProjectRepository.get()));
    // ASSERT here, unlike the two casts above, because the rest of the test saves through this
    // repository.
    ASSERT_TRUE(dynamic_cast<SqlWebProjectRepository*>(live->webProjectRepository.get()));
    // The live ones keep their projects in the root's store, where another context sees them.
    const QString path = dir.filePath(QStringLiteral("web"));
    live->webProjectRepository->save(ScannedWebProject{path, WebPackageManager::npm, {}}, QStringLiteral("Codex"));
    // A second repository with its own context over the same container: it finds the project if
    // the save reached the container, not just the first repository's context.
    SqlWebProjectRepository other{ModelContext(live->modelContainer)};
    QList<WebProject> stored = other.fetchProjects();
    // Counts by path instead of expecting a single row in all, since the store may hold other
    // projects. A lost save gives 0 and a duplicate gives 2. EXPECT lets the clean-up below run
    // even when the count is wrong.
    EXPECT_EQ(std::count_if(stored.cbegin(), stored.cend(), [&](const WebProject& p) { return p.projectPath == path; }), 1);
    // Removes the saved row so that it does not stay behind in the live store. The loop walks the
    // fetched list, which deleting from the repository leaves unchanged.
    for (const WebProject& project : stored) {
        if (project.projectPath == path)
            other.deleteProject(project.id);
    }
}

// Both roots build the task service on their store and hand it to the runtime.
TEST(AppEnvironmentTest, EachRootHandsItsStoredTaskServiceToTheRuntime)
{
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atFile(dir.filePath(QStringLiteral("defaults.ini")));
    auto uiTesting = AppEnvironment::uiTesting(defaults);
    auto live = AppEnvironment::live(defaults);
    // Raw pointers, because a braced list cannot hold the move-only owners; both environments
    // outlive the loop.
    for (AppEnvironment* environment : {uiTesting.get(), live.get()}) {
        ASSERT_TRUE(environment->taskService);
        EXPECT_TRUE(environment->taskService->isStoreBacked());
        // Compares addresses: the runtime must hold the environment's own service, not an equal
        // second one.
        EXPECT_EQ(environment->agentRuntime->taskService(), environment->taskService.get());
        EXPECT_TRUE(environment->taskService->realtimeHub());
    }
}

TEST(AppEnvironmentTest, TheLiveCodexScannerReadsTheBookmarkedFolder)
{
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atFile(dir.filePath(QStringLiteral("defaults.ini")));
    // The expected result for a root without a bookmark. It is optional, so the comparisons also
    // hold where there is no default folder.
    const std::optional<QString> defaultFolder = CodexSessionScanner::defaultSessionStoreFolder();
    auto withoutBookmark = AppEnvironment::live(defaults);
    ASSERT_TRUE(withoutBookmark->codexSessionScanner);
    EXPECT_EQ(testsupport::await(withoutBookmark->codexSessionScanner->sessionStoreFolder()), defaultFolder);

    const QString codexHome = dir.filePath(QStringLiteral("codex"));
    ASSERT_TRUE(QDir().mkpath(codexHome));
    withoutBookmark->codexSessionAccessStore->saveBookmark(codexHome);
    // Built after the bookmark is saved and over the same defaults, which is how the new root
    // comes to know the folder.
    auto bookmarked = AppEnvironment::live(defaults);
    EXPECT_EQ(testsupport::await(bookmarked->codexSessionScanner->sessionStoreFolder()),
              bookmarked->codexSessionAccessStore->resolveBookmark());
    // Rules out a false pass above, where a scanner that ignored the bookmark could still agree
    // with it if both gave the default folder.
    EXPECT_NE(testsupport::await(bookmarked->codexSessionScanner->sessionStoreFolder()), defaultFolder);

    // UI testing resolves no bookmark.
    auto uiTesting = AppEnvironment::uiTesting(defaults);
    ASSERT_TRUE(uiTesting->codexSessionScanner);
    EXPECT_EQ(testsupport::await(uiTesting->codexSessionScanner->sessionStoreFolder()), defaultFolder);
}

TEST(AppEnvironmentTest, TheRuntimePortConfiguresTheCodexFolderAndRejectsRequests)
{
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atFile(dir.filePath(QStringLiteral("defaults.ini")));
    auto environment = AppEnvironment::live(defaults);
    AgentRuntimeApplication& port = environment->agentRuntime->application();

    // The live root's workspace service reads through the environment's own scanner.
    const QString codexHome = dir.filePath(QStringLiteral("codex"));
    ASSERT_TRUE(QDir().mkpath(codexHome));
    port.configureCodexSessionStore(codexHome);
    // Polls because the call above returns without a result to wait on, so the new folder may
    // reach the scanner a little later.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return testsupport::await(environment->codexSessionScanner->sessionStoreFolder()) == std::optional(codexHome);
    }));

    // A rejection is stored whatever the request's status was; an unknown id changes nothing.
    AgentPairingRequest request;
    // A fresh id for each run, so a request left in the live store by an earlier run cannot be
    // mistaken for this one.
    request.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    request.deviceName = QStringLiteral("Phone");
    request.deviceSigningPublicKey = QStringLiteral("key-") + request.id;
    request.shortCode = QStringLiteral("123456");
    // Starts as approved so that the rejection has to overwrite a decision already made, not just
    // a pending state.
    request.status = AgentPairingStatus::approved;
    request.createdAt = QDateTime::currentDateTimeUtc();
    request.expiresAt = request.createdAt.addSecs(300);
    environment->agentPersistence->savePairingRequest(request);
    port.rejectPairingLocally(request.id);
    EXPECT_NO_THROW(port.rejectPairingLocally(QStringLiteral("no-such-request")));
    // Stops the test if the request is gone, since the next line dereferences the lookup's result.
    ASSERT_TRUE(environment->agentPersistence->pairingRequest(request.id));
    EXPECT_EQ(environment->agentPersistence->pairingRequest(request.id)->status, AgentPairingStatus::rejected);
}

} // namespace
