/*
 * Checks how model containers are made: the schema they carry, the separation of in-memory stores,
 * the error for a store that cannot be opened, and the single shared container. Rows are written
 * through a ModelContext and count for others only once saved. The shared container has its own
 * fixed path outside the temporary folders, so its test writes no rows.
 */
#include "core/sessions/AgentEventSequenceRecord.h"
#include "core/store/ModelContainerError.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelContext.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(ModelContainerFactoryTest, SchemaListsTheTwentyRecordTypesInOrder)
{
    const ModelSchema& schema = agentModelSchema();
    EXPECT_EQ(schema.versionText(), QStringLiteral("1.0.0"));
    // Lists compare by position, so adding, removing or moving a record type has to be repeated
    // here.
    EXPECT_EQ(schema.recordTypes,
              QStringList({"MacProjectRecord", "AndroidProjectRecord", "WebProjectRecord", "WorkspaceRootRecord",
                           "CodexProjectRecord", "CodexSessionRecord", "AgentSessionMessageRecord",
                           "AgentEventSequenceRecord", "AgentRealtimeEventRecord", "AgentEnvelopeReplayRecord",
                           "AgentTaskDefinitionRecord", "AgentTaskRunRecord", "AgentTaskLogRecord",
                           "AgentQuickReplyRecord", "AgentProjectConfigRecord", "AgentTrashRecord",
                           "AgentDiagnosticRecord", "AgentSettingRecord", "AgentPairingRequestRecord",
                           "AgentDeviceRecord"}));
}

TEST(ModelContainerFactoryTest, InMemoryContainersStartEmptyAndStayApart)
{
    auto first = makeModelContainer(true);
    auto second = makeModelContainer(true);
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->isInMemory());
    ModelContext context(first);
    context.insert(AgentEventSequenceRecord(QStringLiteral("global"), 9));
    // Saved first, so the zero counts below show separate stores and not merely a pending row.
    context.save();
    EXPECT_EQ(ModelContext(second).fetchCount<AgentEventSequenceRecord>(), 0);
    EXPECT_EQ(ModelContext(makeModelContainer(true)).fetchCount<AgentEventSequenceRecord>(), 0);
}

TEST(ModelContainerFactoryTest, AStoreThatCannotBeBuiltReportsTheFatalMessage)
{
    QTemporaryDir dir;
    const QString newer = dir.filePath(QStringLiteral("newer.sqlite"));
    // Leaves behind a file with schema 1.1.0, which is newer than the 1.0.0 expected by the
    // factory.
    ModelContainer::open(ModelSchema{1, 1, 0, {}}, newer);
    // The second path is a directory and cannot be opened as a database file. Both causes must end
    // in the same message, with the particulars in detail().
    for (const QString& path : {newer, dir.path()}) {
        try {
            makeModelContainerAt(path);
            ADD_FAILURE() << path.toStdString() << " was opened";
        } catch (const ModelContainerError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Unable to initialize the Mac project database."));
            EXPECT_FALSE(error.detail().isEmpty());
        }
    }
}

TEST(ModelContainerFactoryTest, SharedContainerIsMadeOnceUnderConcurrentFirstUse)
{
    // Sized before the threads start: each thread writes only its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<std::shared_ptr<ModelContainer>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = sharedModelContainer(); });
    // All threads must be joined before the results are read.
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& container : seen)
        EXPECT_EQ(container, seen.front());
    EXPECT_EQ(sharedModelContainer(), seen.front());
    EXPECT_FALSE(seen.front()->isInMemory());
    EXPECT_TRUE(seen.front()->filePath().endsWith(QStringLiteral("/OstrelAgent/store.sqlite")));
}

} // namespace
