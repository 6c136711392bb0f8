#pragma once

#include "api/front/AgentAPIApplication.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/android/AgentAndroidDiagnosticsService.h"
#include "core/diagnostics/AgentDiagnosticsService.h"
#include "core/providers/AgentProviderService.h"
#include "core/quickreplies/AgentQuickReplyService.h"
#include "core/settings/AgentSettingsService.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/crypto/Ed25519PrivateKey.h"
#include "platform/keychain/KeychainStore.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/files/UserDefaults.h"
#include "platform/crypto/X25519PrivateKey.h"
#include "projectops/AgentProjectConfigService.h"
#include "projectops/AgentWebBackendService.h"
#include "projectops/artifacts/AgentArtifactTransferService.h"
#include "projectops/git/AgentGitService.h"
#include "projectops/files/AgentFileService.h"
#include "projectops/tasks/AgentTaskService.h"
#include "security/devices/AgentDeviceKeyStore.h"
#include "security/identity/AgentIdentity.h"
#include "security/pairing/AgentNotificationService.h"
#include "security/pairing/AgentPersistence.h"
#include "security/devices/AgentTokenManager.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/store/SqlWorkspaceRepository.h"

#include "support/FakeNotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>


#include <memory>
#include <stdexcept>
#include <utility>

// A complete API application over a store, keychain and user defaults of its own in a
// temporary folder, with no Codex or adb to find. Devices are seeded the way pairing leaves
// them: an active record, an envelope key in the keychain and a valid access token.
struct APITestAgent {
    struct Device {
        QString id;
        QString accessToken;
        QByteArray key;
    };

    QTemporaryDir folder;
    std::shared_ptr<ModelContainer> container;
    // The workspace service's catalogue, to seed projects and sessions.
    std::shared_ptr<InMemoryWorkspaceRepository> workspaceRepository = std::make_shared<InMemoryWorkspaceRepository>();
    // The desktop's notification centre behind the notification service, recording every call.
    std::shared_ptr<FakeNotificationCenter> notificationCenter = std::make_shared<FakeNotificationCenter>();
    // Where the workspace service looks for Codex when a turn starts: nowhere until a test
    // points it at a fake (FakeCodexAppServer::locator()).
    ExecutableLocator codexLocator;
    AgentAPIServices services;
    std::shared_ptr<AgentAPIApplication> application;

    // `storeFile` false keeps the store in memory; true puts an SQLite file in the folder: a copy
    // of `storeToStartFrom` when one is given (a store a test prepared and closed, or one another
    // Agent has open and idle: its write-ahead log and its event log's numbers file are copied
    // with it), else a new one.
    // `catalogueInStore` keeps the workspace service's catalogue in the store rather than in
    // `workspaceRepository`.
    explicit APITestAgent(bool storeFile = false, AgentConfiguration configuration = AgentConfiguration::uiTest(),
                          const QString& storeToStartFrom = QString(), bool catalogueInStore = false)
    {
        codexLocator = ExecutableLocator{{folder.filePath(QStringLiteral("no-codex"))}, {}, {}};
        const QString storePath = folder.filePath(QStringLiteral("store.sqlite"));
        const QString log = QStringLiteral("-wal");
        if (storeFile && !storeToStartFrom.isEmpty()
            && (!QFile::copy(storeToStartFrom, storePath)
                || (QFile::exists(storeToStartFrom + log) && !QFile::copy(storeToStartFrom + log, storePath + log))))
            // Benchmarks build this fixture too, without GoogleTest: a plain exception fails both.
            throw std::runtime_error("the store to start from was not copied");
        const QString numbers = AgentRealtimeEventLog::numbersFilePath(storeToStartFrom);
        if (storeFile && !storeToStartFrom.isEmpty() && QFile::exists(numbers)
            && !QFile::copy(numbers, AgentRealtimeEventLog::numbersFilePath(storePath)))
            throw std::runtime_error("the event numbers file to start from was not copied");
        container = storeFile ? makeModelContainerAt(storePath)
                              : makeModelContainer(true);
        services.store = container;
        services.persistence = std::make_shared<AgentPersistence>(ModelContext(container));
        services.tokenManager = std::make_shared<AgentTokenManager>();
        services.deviceKeyStore = std::make_shared<AgentDeviceKeyStore>(
            KeychainStore::atFolder(AgentDeviceKeyStore::service, folder.filePath(QStringLiteral("keychain"))));
        services.realtimeHub = std::make_shared<AgentRealtimeHub>(container);
        services.notificationService = std::make_shared<AgentNotificationService>(notificationCenter);
        services.providerService = std::make_shared<AgentProviderService>(
            ExecutableLocator{{folder.filePath(QStringLiteral("no-codex"))}, {}, {}}, folder.path());
        services.diagnosticsService = std::make_shared<AgentDiagnosticsService>(
            configuration, nullptr, *services.providerService, container, [] { return QStringList(); });
        services.quickReplyService = std::make_shared<AgentQuickReplyService>(ModelContext(container));
        services.settingsService = std::make_shared<AgentSettingsService>(
            UserDefaults::atFile(folder.filePath(QStringLiteral("defaults.ini"))), configuration, ModelContext(container));
        services.androidDiagnosticsService = std::make_shared<AgentAndroidDiagnosticsService>(
            ExecutableLocator{{folder.filePath(QStringLiteral("no-adb"))}, {}, {}});
        CodexRuntimeOptions runtimeOptions;
        runtimeOptions.codexLocator = [this] { return codexLocator; };
        std::shared_ptr<WorkspaceRepository> catalogue = workspaceRepository;
        if (catalogueInStore)
            catalogue = std::make_shared<SqlWorkspaceRepository>(ModelContext(container));
        services.workspaceService = std::make_shared<AgentWorkspaceService>(
            catalogue, std::make_shared<CodexSessionScanner>(folder.filePath(QStringLiteral("codex-home"))),
            std::make_shared<AgentSessionStore>(ModelContext(container), std::nullopt, AppLogger(QStringLiteral("SessionStore"))),
            std::make_shared<CodexAppServerRuntime>(
                AppLogger(QStringLiteral("CodexRuntime")), runtimeOptions));
        services.workspaceService->setRealtimeHub(services.realtimeHub.get());
        // Git from the machine, in the environment of a plain shell rather than the user's login.
        DeveloperToolRunner::Options gitRunner;
        gitRunner.loginShell = QStringLiteral("/bin/sh");
        services.gitService = std::make_shared<AgentGitService>(AgentGitService::defaultGitLocator(),
                                                                std::make_unique<DeveloperToolRunner>(gitRunner));
        services.fileService = std::make_shared<AgentFileService>(container, folder.filePath(QStringLiteral("data")));
        services.projectConfigService = std::make_shared<AgentProjectConfigService>(container);
        // Tasks on the same store, run by a plain shell rather than the user's login shell.
        services.taskService = std::make_shared<AgentTaskService>(container);
        services.taskService->setRealtimeHub(services.realtimeHub.get());
        services.taskService->setShellPath(QStringLiteral("/bin/sh"));
        services.artifactTransferService = std::make_shared<AgentArtifactTransferService>();
        services.webBackendService =
            std::make_shared<AgentWebBackendService>([] { return QStringList{QStringLiteral("192.168.1.20")}; });
        const auto identity = std::make_shared<const AgentIdentity>(AgentIdentity::make(
            configuration.agentID, Ed25519PrivateKey::generate(), X25519PrivateKey::generate()));
        application = std::make_shared<AgentAPIApplication>(configuration, identity, services,
                                                             [] { return QStringList{QStringLiteral("192.168.1.20")}; });
    }

    // An active project of the folder in the catalogue, with one restorable session that Codex
    // knows by `providerSessionID`.
    std::pair<CodexProject, CodexSession> seedProjectWithSession(const QString& path, const QString& providerSessionID)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const CodexProject project{QUuid::createUuid(), QUuid::createUuid(), path, QStringLiteral("app"), true, now, now};
        workspaceRepository->saveProject(project);
        CodexSession session;
        session.id = QUuid::createUuid();
        session.projectID = project.id;
        session.providerSessionID = providerSessionID;
        session.title = QStringLiteral("Session");
        session.state = CodexSessionState::Restorable;
        session.lastActivityAt = now;
        session.createdAt = now;
        workspaceRepository->saveSession(session);
        return {project, session};
    }

    // `withKey` false leaves the keychain without the device's envelope key.
    Device seedDevice(const QString& id, AgentDeviceStatus status = AgentDeviceStatus::active, bool withKey = true)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        services.persistence->saveDevice(AgentDevice{id, QStringLiteral("Phone"), QStringLiteral("ios"), QStringLiteral("sign"),
                                                     QStringLiteral("agree"), status, now.addDays(-1), now.addDays(-1),
                                                     QStringLiteral("hash")});
        const QByteArray key = secureRandomBytes(32);
        if (withKey)
            services.deviceKeyStore->saveKey(key, id);
        const AgentIssuedCredentials credentials = services.tokenManager->issueCredentials(id);
        return {id, credentials.accessToken, key};
    }

    void enforceEncryption(bool on)
    {
        services.settingsService->update(QJsonObject{{QStringLiteral("enforceAppLayerEncryption"), on}});
    }
};
