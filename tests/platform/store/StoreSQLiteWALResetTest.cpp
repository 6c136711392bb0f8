#include <QTemporaryDir>

#include <sqlite3.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

// The store keeps a connection per thread on one file, each of which checkpoints after its own
// commits. SQLite releases before 3.51.3 let a checkpoint that read the WAL's header just before
// another connection started the WAL over copy frames of the new WAL as if they were the old
// ones and record them as copied; the next checkpoints then skipped them, and once the WAL
// started over again the file held pages pointing at pages never written. This runs that
// interleaving on purpose, in one thread: the checkpoint is held right after it read the header
// (at the mapping release SQLite asks of the file layer there) while the other connection commits.

namespace {

sqlite3_vfs* defaultLayer = nullptr;
sqlite3_io_methods heldMethods;
const sqlite3_io_methods* fileMethods = nullptr;
sqlite3_file* heldFile = nullptr;
sqlite3_file* lastOpenedDatabase = nullptr;
std::function<void()> whileHeld;

int holdingUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page)
{
    if (file == heldFile && offset == 0 && page == nullptr && whileHeld)
        std::exchange(whileHeld, nullptr)();
    return fileMethods->xUnfetch(file, offset, page);
}

// The default layer's own files, the database's with the one call above watched.
int holdingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    const int result = defaultLayer->xOpen(defaultLayer, name, file, flags, outFlags);
    if (result == SQLITE_OK && file->pMethods && (flags & SQLITE_OPEN_MAIN_DB)) {
        fileMethods = file->pMethods;
        heldMethods = *fileMethods;
        heldMethods.xUnfetch = holdingUnfetch;
        file->pMethods = &heldMethods;
        lastOpenedDatabase = file;
    }
    return result;
}

sqlite3_vfs* holdingLayer()
{
    static sqlite3_vfs layer = [] {
        sqlite3_initialize();
        defaultLayer = sqlite3_vfs_find(nullptr);
        sqlite3_vfs copy = *defaultLayer;
        copy.zName = "ostrel-test-checkpoint-holding";
        copy.pNext = nullptr;
        copy.xOpen = holdingOpen;
        return copy;
    }();
    static const bool registered = sqlite3_vfs_register(&layer, 0) == SQLITE_OK;
    return registered ? &layer : nullptr;
}

struct Connection {
    sqlite3* handle = nullptr;
    sqlite3_file* file = nullptr;

    explicit Connection(const QString& path)
    {
        EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &handle,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                  holdingLayer()->zName),
                  SQLITE_OK);
        file = lastOpenedDatabase;
        // Checkpoints are made by hand here, each where the interleaving needs it.
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0");
    }
    ~Connection() { sqlite3_close(handle); }

    void exec(const std::string& sql)
    {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << message;
        sqlite3_free(message);
    }
    // One page-sized row per count.
    void insertRows(int count)
    {
        exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count)
             + ") INSERT INTO t(v) SELECT randomblob(3000) FROM n");
    }
    std::string text(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) != SQLITE_OK)
            return sqlite3_errmsg(handle);
        std::string out;
        int status = SQLITE_ROW;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW)
            out += (out.empty() ? "" : "\n") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        if (status != SQLITE_DONE)
            out += sqlite3_errmsg(handle);
        sqlite3_finalize(statement);
        return out;
    }
    // Frames copied into the database file.
    int checkpoint()
    {
        int logged = -1;
        int copied = -1;
        EXPECT_EQ(sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied), SQLITE_OK);
        return copied;
    }
};

TEST(StoreSQLite, ACheckpointThatMissedTheWALStartingOverCopiesNothingAndTheFileStaysWhole)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("store.sqlite");
    int rows = 0;
    {
        Connection held(path);
        Connection writer(path);
        Connection checkpointer(path);
        writer.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
        // The held connection reads now, so that its checkpoint below finds the header changed.
        ASSERT_EQ(held.text("SELECT count(*) FROM t"), "0");
        writer.insertRows(300);
        rows += 300;
        ASSERT_GT(checkpointer.checkpoint(), 300); // the whole WAL is in the database file
        bool committedMeanwhile = false;
        heldFile = held.file;
        whileHeld = [&] {
            // Everything was copied, so this commit starts the WAL over.
            writer.insertRows(20);
            committedMeanwhile = true;
        };
        EXPECT_EQ(held.checkpoint(), 0);
        heldFile = nullptr;
        ASSERT_TRUE(committedMeanwhile) << "the checkpoint was not held where the race lies";
        rows += 20;
        // The WAL grows past where the held checkpoint thought it was, is copied, starts over.
        for (int round = 0; round < 3; ++round) {
            writer.insertRows(300);
            rows += 300;
            checkpointer.checkpoint();
        }
        writer.exec("INSERT INTO t(v) VALUES (randomblob(10))");
        ++rows;
        EXPECT_EQ(writer.text("PRAGMA integrity_check"), "ok");
    }
    Connection reopened(path);
    EXPECT_EQ(reopened.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(reopened.text("SELECT count(*) FROM t"), std::to_string(rows));
}

} // namespace
