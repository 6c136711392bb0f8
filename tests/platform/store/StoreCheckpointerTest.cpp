#include "platform/logging/AppLogger.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/store/StoreCheckpointer.h"
#include "platform/store/StoreFileLayer.h"
#include "platform/store/StoreSyncCounter.h"

#include "support/HeldCheckpoints.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using testsupport::waitUntil;

namespace storecheckpointertest {

struct PageRecord {
    QString name;
    QByteArray payload;

    static const RecordType<PageRecord>& recordType()
    {
        using Type = RecordType<PageRecord>;
        static const Type type(QStringLiteral("PageRecord"),
                               {Type::key("name", &PageRecord::name), Type::column("payload", &PageRecord::payload)});
        return type;
    }
};

const ModelSchema& schema()
{
    static const ModelSchema schema{1, 0, 0, {QStringLiteral("PageRecord")}};
    return schema;
}

qint64 walBytes(const QString& path)
{
    return QFileInfo(path + QStringLiteral("-wal")).size();
}

// A raw connection on the file, SQLite's own layer, holding a read transaction while it lives:
// the frames it reads stay in the WAL.
struct Reader {
    sqlite3* handle = nullptr;
    explicit Reader(const QString& path)
    {
        EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(handle, "BEGIN; SELECT count(*) FROM PageRecord;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void end()
    {
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(std::exchange(handle, nullptr));
    }
    ~Reader()
    {
        if (handle)
            end();
    }
};

struct StorageLog {
    StorageLog()
    {
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            if (entry.category != QStringLiteral("Storage"))
                return;
            const std::lock_guard lock(mutex);
            messages.append(entry.message);
        });
    }
    ~StorageLog() { AppLogger::setSink(nullptr); }
    // Whether a line begins with the message (its fields follow).
    bool contains(const QString& message)
    {
        const std::lock_guard lock(mutex);
        return std::any_of(messages.cbegin(), messages.cend(),
                           [&](const QString& line) { return line.startsWith(message); });
    }
    std::mutex mutex;
    QStringList messages;
};

// A long run of commits on the main thread, a few of them durable, with writes that can wait
// holding back while the store makes room: the WAL is copied and started over again and again,
// stays within its bound, and no sync is ever made on the main thread. While a reader keeps old
// frames in the WAL, the store asks for room and says in the log that it is behind; once the
// reader ends, the WAL starts over and the log says it caught up. What was saved reads back.
TEST(StoreCheckpointer, ALongRunOfCommitsKeepsTheWalBoundedAndNeverSyncsOnTheMainThread)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("store.sqlite"));
    auto container = ModelContainer::open(schema(), path);
    const std::thread::id mainThread = std::this_thread::get_id();
    // Making the file may sync; from here on, nothing does on this thread.
    const qint64 syncedAtOpen = container->diskSyncCountOn(mainThread);
    ModelContext context(container);
    StoreCheckpointer::Limits limits;
    limits.checkpointFrames = 64;
    limits.truncateFrames = 32;
    limits.roomFrames = 512;
    limits.settleAfter = std::chrono::milliseconds(20);
    limits.behindAfter = std::chrono::milliseconds(50);
    container->checkpointer()->setLimitsForTesting(limits);
    StorageLog log;

    const QByteArray payload(3000, 'p');
    qint64 largestWal = 0;
    const auto write = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (container->isMakingRoom()) {
                ASSERT_TRUE(waitUntil([&] { return !container->isMakingRoom(); }));
            }
            context.insert(PageRecord{QStringLiteral("row-%1").arg(i % 300), payload + QByteArray::number(i)});
            context.save(i % 50 == 0 ? ModelContainer::Durability::powerLoss : ModelContainer::Durability::processCrash);
            largestWal = std::max(largestWal, walBytes(path));
        }
    };
    write(3000);
    ASSERT_TRUE(waitUntil([&] { return container->checkpointer()->counts().truncations > 0; }));
    // A frame is a page and its header; past the bound, only the commit that crossed it.
    const qint64 frameBytes = 4096 + 24;
    EXPECT_LE(largestWal, 32 + (limits.roomFrames + 16) * frameBytes);

    // A reader that began while frames waited to be copied keeps them in the WAL: past the
    // bound the store makes room, and says so once that lasts.
    testsupport::holdCheckpoints(*container);
    context.insert(PageRecord{QStringLiteral("before-reader"), payload});
    context.save(ModelContainer::Durability::processCrash);
    auto reader = std::make_unique<Reader>(path);
    container->checkpointer()->setLimitsForTesting(limits);
    for (int i = 0; !container->isMakingRoom() && i < 10 * limits.roomFrames; ++i) {
        context.insert(PageRecord{QStringLiteral("pinned-%1").arg(i % 300), payload + QByteArray::number(i)});
        context.save(ModelContainer::Durability::processCrash);
    }
    ASSERT_TRUE(waitUntil([&] { return container->isMakingRoom(); }));
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("store.wal.behind")); }));
    EXPECT_TRUE(container->isMakingRoom()) << "the WAL cannot start over while the reader keeps it";
    reader->end();
    ASSERT_TRUE(waitUntil([&] { return !container->isMakingRoom(); }));
    EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("store.wal.caught-up")); }));
    EXPECT_LE(walBytes(path), (2 * limits.checkpointFrames) * frameBytes);

    context.insert(PageRecord{QStringLiteral("last"), payload});
    context.save();
    const QFuture<StoreDiskSyncer::Outcome> synced = container->syncSaves();
    ASSERT_TRUE(waitUntil([&] { return synced.isFinished(); }));
    EXPECT_EQ(synced.result(), std::nullopt);
    EXPECT_EQ(container->diskSyncCountOn(mainThread), syncedAtOpen);
    EXPECT_GT(container->diskSyncCount(), syncedAtOpen);

    container.reset();
    context = ModelContext(ModelContainer::open(schema(), path));
    EXPECT_EQ(context.container()->integrityCheck(), QStringList{QStringLiteral("ok")});
    EXPECT_EQ(context.find<PageRecord>(QStringLiteral("row-299"))->payload, payload + QByteArray::number(2999));
    EXPECT_TRUE(context.find<PageRecord>(QStringLiteral("last")));
}

// A writer that finds the whole WAL copied does not start it over from its beginning (which
// would sync the new header on the writer's own thread): it appends, and the WAL starts over
// only when the checkpointer truncates it.
TEST(StoreCheckpointer, AWriterAppendsToACopiedWalRatherThanStartItOver)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("store.sqlite"));
    auto container = ModelContainer::open(schema(), path);
    StoreCheckpointer::Limits copyOnly = testsupport::heldCheckpointLimits();
    copyOnly.settleAfter = std::chrono::milliseconds(1);
    container->checkpointer()->setLimitsForTesting(copyOnly);
    ModelContext context(container);
    const QByteArray payload(3000, 'a');
    for (int i = 0; i < 20; ++i) {
        context.insert(PageRecord{QStringLiteral("row-%1").arg(i), payload});
        context.save(ModelContainer::Durability::processCrash);
    }
    const auto copied = [&] {
        const StoreCheckpointer::Counts counts = container->checkpointer()->counts();
        return counts.walFrames > 0 && counts.copiedFrames == counts.walFrames;
    };
    ASSERT_TRUE(waitUntil(copied));
    const qint64 copiedWal = walBytes(path);
    const int copiedFrames = container->checkpointer()->counts().walFrames;

    context.insert(PageRecord{QStringLiteral("row-0"), payload + "again"});
    context.save(ModelContainer::Durability::processCrash);
    EXPECT_GT(walBytes(path), copiedWal) << "the commit wrote over the WAL from its start";
    EXPECT_GT(container->checkpointer()->counts().walFrames, copiedFrames);
    EXPECT_EQ(context.find<PageRecord>(QStringLiteral("row-0"))->payload, payload + "again");
}

// While backfill is held, a truncating checkpoint copies nothing and syncs nothing (so it never
// holds the writers while it syncs); once released, the same checkpoint copies, syncs and
// truncates.
TEST(StoreCheckpointer, ATruncationWithBackfillHeldNeitherCopiesNorSyncs)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("store.sqlite"));
    auto container = ModelContainer::open(schema(), path);
    testsupport::holdCheckpoints(*container);
    ModelContext context(container);
    for (int i = 0; i < 10; ++i) {
        context.insert(PageRecord{QStringLiteral("row-%1").arg(i), QByteArray(3000, 'h')});
        context.save(ModelContainer::Durability::processCrash);
    }

    const auto counter = std::make_shared<StoreSyncCounter>();
    StoreFileLayer layer(counter, StoreFileLayer::WalRestarts::allowed);
    sqlite3* checkpointing = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &checkpointing, SQLITE_OPEN_READWRITE, layer.vfsName()),
              SQLITE_OK);
    sqlite3_exec(checkpointing, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    const qint64 before = walBytes(path);
    ASSERT_GT(before, 0);

    layer.holdBackfill(true);
    int walFrames = -1;
    int copied = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(checkpointing, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &walFrames, &copied),
              SQLITE_BUSY);
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(counter->syncCount(), 0);
    EXPECT_EQ(walBytes(path), before);

    layer.holdBackfill(false);
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(checkpointing, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &walFrames, &copied),
              SQLITE_OK);
    EXPECT_GE(counter->syncCount(), 2) << "the WAL before copying, the database file after";
    EXPECT_EQ(walBytes(path), 0);
    sqlite3_close_v2(checkpointing);
    EXPECT_EQ(context.fetchCount<PageRecord>(), 10);
}

} // namespace storecheckpointertest
