#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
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

namespace storedisksyncertest {

struct SyncCountedRecord {
    QString name;
    qint64 value = 0;

    static const RecordType<SyncCountedRecord>& recordType()
    {
        using Type = RecordType<SyncCountedRecord>;
        static const Type type(QStringLiteral("SyncCountedRecord"), {Type::key("name", &SyncCountedRecord::name),
                                                                      Type::column("value", &SyncCountedRecord::value)});
        return type;
    }
};

// The store counts the disk syncs made for it: a save that must survive a power loss syncs, a
// crash-safe one does not, and the sync thread's syncs count on the same counter.
TEST(StoreDiskSyncer, TheStoreCountsTheDiskSyncsMadeForIt)
{
    const ModelSchema schema{1, 0, 0, {QStringLiteral("SyncCountedRecord")}};
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("store.sqlite"));
    auto container = ModelContainer::open(schema, path);
    ModelContext context(container);
    context.insert(SyncCountedRecord{QStringLiteral("first"), 0});
    context.save();
    const qint64 opened = container->diskSyncCount();
    EXPECT_GE(opened, 1) << "a synced save is counted";

    for (int i = 0; i < 20; ++i) {
        context.insert(SyncCountedRecord{QStringLiteral("streamed"), i});
        context.save(ModelContainer::Durability::processCrash);
    }
    EXPECT_EQ(container->diskSyncCount(), opened) << "crash-safe saves sync nothing";

    context.insert(SyncCountedRecord{QStringLiteral("durable"), 1});
    context.save();
    const qint64 afterDurable = container->diskSyncCount();
    EXPECT_GT(afterDurable, opened);

    StoreDiskSyncer syncer(path, container->syncCounter());
    EXPECT_EQ(settledOutcome(syncer.sync()), std::nullopt);
    EXPECT_EQ(container->diskSyncCount(), afterDurable + 1);

    auto inMemory = ModelContainer::inMemory(schema);
    ModelContext memoryContext(inMemory);
    memoryContext.insert(SyncCountedRecord{QStringLiteral("kept"), 1});
    memoryContext.save();
    EXPECT_EQ(inMemory->diskSyncCount(), 0);

    // The counting layer passes everything on: what was saved reads back after a reopen.
    container.reset();
    context = ModelContext(ModelContainer::open(schema, path));
    EXPECT_EQ(context.find<SyncCountedRecord>(QStringLiteral("durable"))->value, 1);
    EXPECT_EQ(context.find<SyncCountedRecord>(QStringLiteral("streamed"))->value, 19);
}

} // namespace storedisksyncertest
