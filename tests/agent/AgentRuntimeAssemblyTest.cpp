#include "agent/AgentRuntimeAssembly.h"
#include "core/ModelContainerFactory.h"
#include "platform/AppLogger.h"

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
    auto runtime = makeAgentRuntime(AgentConfiguration::uiTest(), AgentRuntimeDependencies{makeModelContainer(true), nullptr});
    runtime->stop();
    AppLogger::setSink(nullptr);
    EXPECT_EQ(shutdowns, 1);
}

} // namespace
