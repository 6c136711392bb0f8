#include "platform/store/ModelContainer.h"
#include "platform/store/StoreDiskSyncer.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using testsupport::waitUntil;

namespace {

StoreDiskSyncer::Outcome settledOutcome(const QFuture<StoreDiskSyncer::Outcome>& future)
{
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
    return future.isFinished() ? future.result() : QStringLiteral("<not settled>");
}

// What stands at the store's path when the sync runs.
TEST(StoreDiskSyncer, SyncsTheWriteAheadLogOfAnOpenOrClosedStoreAndReportsWhatFails)
{
    struct Row {
        const char* name;
        // Sets the store up in the folder; returns the container to keep open, if any.
        std::function<std::shared_ptr<ModelContainer>(const QString& path)> arrange;
        bool synced;
    };
    const Row rows[] = {
        {"an open store, its WAL file in place",
         [](const QString& path) {
             auto container = ModelContainer::open(ModelSchema{}, path);
             EXPECT_TRUE(QFile::exists(path + QStringLiteral("-wal")));
             return container;
         },
         true},
        {"a closed store, its WAL checkpointed and removed",
         [](const QString& path) {
             ModelContainer::open(ModelSchema{}, path).reset();
             EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
             return std::shared_ptr<ModelContainer>();
         },
         true},
        {"a WAL path that cannot be opened",
         [](const QString& path) {
             EXPECT_TRUE(QFile::link(path + QStringLiteral("-wal"), path + QStringLiteral("-wal")));
             return std::shared_ptr<ModelContainer>();
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("store.sqlite"));
        const std::shared_ptr<ModelContainer> container = row.arrange(path);
        StoreDiskSyncer syncer(path);
        const StoreDiskSyncer::Outcome outcome = settledOutcome(syncer.sync());
        EXPECT_EQ(!outcome.has_value(), row.synced) << outcome.value_or(QString()).toStdString();
        if (outcome) {
            EXPECT_TRUE(outcome->contains(QStringLiteral("store.sqlite-wal"))) << outcome->toStdString();
        }
    }
}

TEST(StoreDiskSyncer, RequestsStillWaitingWhenItIsDestroyedAreSettledAsFailed)
{
    QTemporaryDir folder;
    auto syncer = std::make_unique<StoreDiskSyncer>(folder.filePath(QStringLiteral("store.sqlite")));
    QFuture<StoreDiskSyncer::Outcome> waiting = syncer->sync();
    syncer.reset();
    // Settled, never cancelled: an awaiting coroutine reads a result.
    ASSERT_TRUE(waiting.isFinished());
    EXPECT_FALSE(waiting.isCanceled());
    EXPECT_TRUE(waiting.result().has_value());
}

} // namespace
