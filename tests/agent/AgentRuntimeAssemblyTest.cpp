#include "agent/AgentAPIRuntimeApplication.h"
#include "agent/AgentRuntimeAssembly.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/files/AppDataLocation.h"
#include "platform/logging/AppLogger.h"
#include "projectops/AgentProjectConfigService.h"
#include "projectops/artifacts/AgentArtifactTransferService.h"
#include "projectops/files/AgentFileService.h"
#include "projectops/tasks/AgentTaskService.h"
#include "transport/realtime/AgentRealtimeHub.h"

#include <gtest/gtest.h>

namespace {

// Stopping the assembled runtime shuts its realtime hub down, which closes every live stream.
TEST(AgentRuntimeAssemblyTest, StoppingShutsTheRealtimeHubDown)
{
    int shutdowns = 0;
    AppLogger::setSink([&shutdowns](const AppLogger::Entry& entry) {
        if (entry.category == QStringLiteral("Realtime") && entry.message == QStringLiteral("realtime.shutdown"))
            ++shutdowns;
    });
    auto runtime = makeAgentRuntime(AgentConfiguration::uiTest(), AgentRuntimeDependencies{makeModelContainer(true), nullptr, nullptr});
    runtime->stop();
    AppLogger::setSink(nullptr);
    EXPECT_EQ(shutdowns, 1);
}

// The runtime keeps the task service it is given, or builds a file-backed one at the default
// task-state file; either way the service publishes through the runtime's realtime hub.
TEST(AgentRuntimeAssemblyTest, TheTaskServiceIsTheGivenOneOrAFileBackedOne)
{
    auto container = makeModelContainer(true);
    auto given = std::make_shared<AgentTaskService>(container);
    auto withService =
        makeAgentRuntime(AgentConfiguration::uiTest(), AgentRuntimeDependencies{container, nullptr, given});
    EXPECT_EQ(withService->taskService(), given.get());
    EXPECT_TRUE(given->realtimeHub());

    auto withoutService = makeAgentRuntime(AgentConfiguration::uiTest(), AgentRuntimeDependencies{container, nullptr, nullptr});
    ASSERT_TRUE(withoutService->taskService());
    EXPECT_FALSE(withoutService->taskService()->isStoreBacked());
    EXPECT_EQ(withoutService->taskService()->fileURL(), AgentTaskService::defaultFileURL());
    EXPECT_TRUE(withoutService->taskService()->realtimeHub());
}

// The API application holds one file service: its trash in the store the runtime was given, or
// in the trash file of the data folder without one.
TEST(AgentRuntimeAssemblyTest, TheFileServiceKeepsItsTrashInTheGivenStoreOrInItsFile)
{
    const auto fileServiceOf = [](AgentRuntime& runtime) {
        auto* application = dynamic_cast<AgentAPIRuntimeApplication*>(&runtime.application());
        return application ? application->application().services().fileService : nullptr;
    };
    auto stored = makeAgentRuntime(AgentConfiguration::uiTest(),
                                   AgentRuntimeDependencies{makeModelContainer(true), nullptr, nullptr});
    ASSERT_TRUE(fileServiceOf(*stored));
    EXPECT_FALSE(fileServiceOf(*stored)->trashStateURL().has_value());

    auto filed = makeAgentRuntime(AgentConfiguration::uiTest(), AgentRuntimeDependencies{nullptr, nullptr, nullptr});
    ASSERT_TRUE(fileServiceOf(*filed));
    EXPECT_EQ(fileServiceOf(*filed)->trashStateURL(), AppDataLocation::pathWithoutCreating(QStringLiteral("trash.json")));
}

// Project settings follow the same rule: records of the given store, or the settings file of the
// data folder without one.
TEST(AgentRuntimeAssemblyTest, ProjectSettingsAreKeptInTheGivenStoreOrInTheirFile)
{
    const auto configServiceOf = [](AgentRuntime& runtime) {
        auto* application = dynamic_cast<AgentAPIRuntimeApplication*>(&runtime.application());
        return application ? application->application().services().projectConfigService : nullptr;
    };
    auto stored = makeAgentRuntime(AgentConfiguration::uiTest(),
                                   AgentRuntimeDependencies{makeModelContainer(true), nullptr, nullptr});
    ASSERT_TRUE(configServiceOf(*stored));
    EXPECT_TRUE(configServiceOf(*stored)->isStoreBacked());

    auto filed = makeAgentRuntime(AgentConfiguration::uiTest(), AgentRuntimeDependencies{nullptr, nullptr, nullptr});
    ASSERT_TRUE(configServiceOf(*filed));
    EXPECT_FALSE(configServiceOf(*filed)->isStoreBacked());
    EXPECT_EQ(configServiceOf(*filed)->fileURL(),
              AppDataLocation::pathWithoutCreating(QStringLiteral("project-config.json")));
}

// The API application gets an artifact transfer service with no tickets, and the retention count
// reads its table.
TEST(AgentRuntimeAssemblyTest, TheArtifactTransferServiceStartsEmptyAndBacksTheTicketCount)
{
    auto runtime = makeAgentRuntime(AgentConfiguration::uiTest(),
                                    AgentRuntimeDependencies{makeModelContainer(true), nullptr, nullptr});
    auto* application = dynamic_cast<AgentAPIRuntimeApplication*>(&runtime->application());
    ASSERT_TRUE(application);
    const auto transfers = application->application().services().artifactTransferService;
    ASSERT_TRUE(transfers);
    EXPECT_TRUE(transfers->tickets().isEmpty());
    AgentArtifact artifact;
    artifact.artifactId = QStringLiteral("art_1");
    transfers->issueTicket(artifact, QStringLiteral("dev_a"));
    EXPECT_EQ(application->application().retentionStatus().downloadTickets, 1);
}

} // namespace
