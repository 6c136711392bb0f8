#pragma once

#include "agent/AgentRuntime.h"
#include "core/settings/AgentClock.h"
#include "environments/android/AndroidProjectRepository.h"
#include "environments/web/WebProjectRepository.h"
#include "environments/xcode/MacProjectRepository.h"
#include "platform/keychain/KeychainBackend.h"
#include "platform/logging/AppLogger.h"
#include "platform/store/ModelContainer.h"
#include "projectops/tasks/AgentTaskService.h"
#include "security/pairing/AgentNotificationService.h"
#include "security/pairing/AgentPersistence.h"
#include "workspace/scanner/CodexSessionAccessStore.h"
#include "workspace/scanner/CodexSessionScanner.h"
#include "workspace/store/WorkspaceRepository.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class UserDefaults;

// What a composition root built from code (a test's) uses in place of the fixed ports and the
// machine: nothing a setting, an argument or an environment variable reaches. Each field left
// empty keeps what a launch uses.
struct AppEnvironmentOverrides {
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> discoveryPort;
    // The LAN addresses offered to phones (invites, discovery, diagnostics), best first.
    std::function<QStringList()> lanAddresses;
    // The keychain of the identity and the device keys.
    std::shared_ptr<KeychainBackend> keychain;
    // The one clock of the pairing store, the API application and the screens.
    AgentClock clock;
};

// The composition root: every long-lived object of the process, built once, in a fixed order,
// without starting anything. The window's launch task starts the runtime. Main thread only.
struct AppEnvironment {
    // The object store every holder makes its context on: the shared on-disk one, or a fresh
    // in-memory one for UI testing. Building either throws ModelContainerError, which ends the
    // application.
    std::shared_ptr<ModelContainer> modelContainer;
    // The pairing store, over a context of its own on that container.
    std::shared_ptr<AgentPersistence> agentPersistence;
    // The one catalogue every user shares: store-backed over a context of its own, or empty
    // lists for UI testing.
    std::shared_ptr<WorkspaceRepository> workspaceRepository;
    // The registered Xcode, Android and Web projects: store-backed, each over a context of its
    // own, or empty lists for UI testing.
    std::shared_ptr<MacProjectRepository> macProjectRepository;
    std::shared_ptr<AndroidProjectRepository> androidProjectRepository;
    std::shared_ptr<WebProjectRepository> webProjectRepository;
    // The Codex data folder's bookmark in user defaults.
    std::unique_ptr<CodexSessionAccessStore> codexSessionAccessStore;
    // The reader of the Codex data folder: the bookmarked folder, or the scanner's default one.
    std::shared_ptr<CodexSessionScanner> codexSessionScanner;
    // Tasks, runs and their log lines, store-backed on the container; handed to the runtime.
    std::shared_ptr<AgentTaskService> taskService;
    std::unique_ptr<AgentRuntime> agentRuntime;
    std::shared_ptr<AgentNotificationService> agentNotificationService;
    AppLogger logger{QStringLiteral("Application")};
    // The time the pairing store, the API application and the screens read.
    AgentClock clock = systemClock();

    // The normal launch, over the on-disk store.
    static std::unique_ptr<AppEnvironment> live(UserDefaults& defaults, const AppEnvironmentOverrides& overrides = {});
    // "--ui-testing": an empty in-memory store and empty repositories on every launch.
    static std::unique_ptr<AppEnvironment> uiTesting(UserDefaults& defaults,
                                                     const AppEnvironmentOverrides& overrides = {});

    // True only when one argument is exactly "--ui-testing".
    static bool isUITestingLaunch(const QStringList& arguments);
    // Chooses the root from the process arguments; the UI-testing launch also selects the
    // workspace section (through AppPreferences, so a window already listening sees it).
    static std::unique_ptr<AppEnvironment> forLaunch(const QStringList& arguments, UserDefaults& defaults);
};
