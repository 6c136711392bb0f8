#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/store/StoreDiskSyncer.h"

#include "support/HeldCheckpoints.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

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

// No save syncs on the main thread: a save that must survive a power loss is committed and
// synced on the store's sync thread, which syncSaves() waits for; a crash-safe one syncs nothing.
// On another thread such a save returns only once synced there. The store counts every sync,
// with the thread that made it.
TEST(StoreDiskSyncer, DurableSavesAreSyncedOffTheMainThreadAndCounted)
{
    const ModelSchema schema{1, 0, 0, {QStringLiteral("SyncCountedRecord")}};
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("store.sqlite"));
    auto container = ModelContainer::open(schema, path);
    const std::thread::id mainThread = std::this_thread::get_id();
    // Making the file may sync; from here on, nothing does on this thread.
    const qint64 syncedAtOpen = container->diskSyncCountOn(mainThread);
    testsupport::holdCheckpoints(*container);
    ModelContext context(container);
    EXPECT_EQ(container->synchronousSettingForTesting(), 0) << "no commit syncs where it is made";

    const qint64 opened = container->diskSyncCount();
    for (int i = 0; i < 20; ++i) {
        context.insert(SyncCountedRecord{QStringLiteral("streamed"), i});
        context.save(ModelContainer::Durability::processCrash);
    }
    EXPECT_EQ(container->diskSyncCount(), opened) << "crash-safe saves sync nothing";
    EXPECT_EQ(settledOutcome(container->syncSaves()), std::nullopt);
    const qint64 afterCrashSafe = container->diskSyncCount();
    EXPECT_EQ(afterCrashSafe, opened + 1) << "an asked-for sync takes them along";

    const quint64 durableBefore = container->durableSaveCount();
    context.insert(SyncCountedRecord{QStringLiteral("durable"), 1});
    context.save();
    EXPECT_EQ(container->durableSaveCount(), durableBefore + 1);
    const QFuture<StoreDiskSyncer::Outcome> synced = container->syncSaves();
    EXPECT_EQ(settledOutcome(synced), std::nullopt);
    EXPECT_GT(container->diskSyncCount(), afterCrashSafe);
    EXPECT_EQ(container->diskSyncCountOn(mainThread), syncedAtOpen);
    // Nothing committed since: the same sync answers.
    const QFuture<StoreDiskSyncer::Outcome> again = container->syncSaves();
    EXPECT_TRUE(again.isFinished());

    // Another thread's own connection: the save returns once synced there.
    std::thread::id workerThread;
    qint64 workerSyncsAfterDurable = -1;
    qint64 workerSyncsAfterCrashSafe = -1;
    std::thread worker([&] {
        workerThread = std::this_thread::get_id();
        auto own = ModelContainer::open(schema, path);
        ModelContext workerContext(own);
        workerContext.insert(SyncCountedRecord{QStringLiteral("worker"), 2});
        workerContext.save(ModelContainer::Durability::processCrash);
        workerSyncsAfterCrashSafe = own->diskSyncCountOn(workerThread);
        workerContext.insert(SyncCountedRecord{QStringLiteral("worker"), 3});
        workerContext.save();
        workerSyncsAfterDurable = own->diskSyncCountOn(workerThread);
    });
    worker.join();
    EXPECT_EQ(workerSyncsAfterCrashSafe, 0);
    EXPECT_GE(workerSyncsAfterDurable, 1);
    EXPECT_EQ(container->diskSyncCountOn(mainThread), syncedAtOpen);

    auto inMemory = ModelContainer::inMemory(schema);
    ModelContext memoryContext(inMemory);
    memoryContext.insert(SyncCountedRecord{QStringLiteral("kept"), 1});
    memoryContext.save();
    EXPECT_TRUE(inMemory->syncSaves().isFinished());
    EXPECT_EQ(inMemory->diskSyncCount(), 0);

    // The counting layer passes everything on: what was saved reads back after a reopen.
    container.reset();
    context = ModelContext(ModelContainer::open(schema, path));
    EXPECT_EQ(context.find<SyncCountedRecord>(QStringLiteral("durable"))->value, 1);
    EXPECT_EQ(context.find<SyncCountedRecord>(QStringLiteral("streamed"))->value, 19);
    EXPECT_EQ(context.find<SyncCountedRecord>(QStringLiteral("worker"))->value, 3);
}

} // namespace storedisksyncertest
