#pragma once

#include "platform/store/ModelSchema.h"
#include "platform/store/RecordType.h"
#include "platform/store/StoreDiskSyncer.h"
#include "platform/store/StorePredicate.h"

#include <QFuture>
#include <QString>
#include <QStringList>

class StoreCheckpointer;

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// One object store: one SQLite database (a file with a WAL journal, or a private in-memory
// database) and one connection to it, shared by every ModelContext made on the container.
// Only the record types the schema lists can be stored; each one's table is created the first
// time the type is used on the container. One thread only (the connection is not shared
// between threads; the Agent's own container is the main thread's); hold it through
// std::shared_ptr, as the contexts do.
//
// No commit waits for the disk on the thread that makes it, and none checkpoints: the file's
// checkpointer (StoreCheckpointer) copies the WAL into the database file and starts it over on
// a thread of its own, and a save that must survive a power loss is synced by the store's sync
// thread (see Durability).
//
// Opening refuses a store whose PRAGMA user_version is not this schema's (a newer build wrote
// it, and no migration exists), without changing the file.
class ModelContainer {
public:
    // Throws ModelStoreError (openFailed, unsupportedSchemaVersion). The folder is created.
    static std::shared_ptr<ModelContainer> open(const ModelSchema& schema, const QString& filePath);
    // A new private database; two in-memory containers never see each other's records.
    static std::shared_ptr<ModelContainer> inMemory(const ModelSchema& schema);

    // How soon what the store refused to save (a full disk), and its holder keeps in memory
    // meanwhile, is offered to it again: the holders that keep such changes retry together, so
    // that what belongs together (a message and its events) is stored within the same moment.
    static constexpr std::chrono::milliseconds refusedSaveRetryInterval{1000};
    // How soon a write that held back while the store made room (isMakingRoom()) tries again.
    static constexpr std::chrono::milliseconds roomRetryInterval{50};

    ~ModelContainer();
    ModelContainer(const ModelContainer&) = delete;
    ModelContainer& operator=(const ModelContainer&) = delete;

    const ModelSchema& schema() const;
    bool isInMemory() const;
    // Empty for an in-memory container.
    QString filePath() const;

    // How many disk syncs were made for this store's file in this process so far: by its
    // connections, its checkpointer and its sync threads; and how many of them on one thread.
    // For measuring; 0 for an in-memory store.
    qint64 diskSyncCount() const;
    qint64 diskSyncCountOn(std::thread::id thread) const;
    // The file's checkpointer; null for an in-memory store.
    const std::shared_ptr<StoreCheckpointer>& checkpointer() const;
    // Whether writes that can wait (grouped ones whose data stays in memory, and is shown, in
    // the meantime) should hold back now, so that the checkpointer can copy the whole WAL and
    // start it over. They try again later as they would after a failed save.
    bool isMakingRoom() const;
    // How much work the reads (fetches and counts) took so far, in SQLite's virtual machine
    // steps: a read through an index costs about what it returns, a scan what the table holds.
    // For measuring.
    qint64 readSteps() const;
    // How many rows were inserted, changed or deleted so far (SQLite's total_changes; a fetch
    // that shows unsaved changes writes and undoes them, and counts too). For measuring.
    qint64 rowChanges() const;
    // How many saves so far have written (or tried to write) the table, through any context:
    // a reader that keeps the table's records in memory keeps them while this stays the same.
    quint64 tableWriteCount(const RecordTable& table) const;

    // SQLite's PRAGMA integrity_check report: {"ok"} for a sound database.
    QStringList integrityCheck();
    // SQLite's PRAGMA quick_check report, one problem a line and at most `maximumProblems` of
    // them: {"ok"} for a sound database. A check that cannot run at all reports SQLite's reason
    // as its one line. Its cost grows with the file, so it is for the start only.
    QStringList quickCheck(int maximumProblems);

    // Tests only: the thread that syncs this container's saves on the main thread (made now if
    // need be); null for an in-memory store.
    StoreDiskSyncer* diskSyncerForTesting();
    // Tests only: the connection's PRAGMA synchronous now (0 OFF, 1 NORMAL, 2 FULL).
    int synchronousSettingForTesting();
    // Tests only: called before each change a save writes, with the record type's name; an
    // exception thrown from it fails that save as a failing disk would.
    void setWriteFaultForTesting(std::function<void(const QString& recordType)> fault);
    // Tests only: called before each fetch of a record type; an exception thrown from it fails
    // that fetch as an unreadable table would.
    void setReadFaultForTesting(std::function<void(const QString& recordType)> fault);
    // Tests only: called before each statement of transaction control (BEGIN IMMEDIATE, COMMIT,
    // SAVEPOINT, ROLLBACK TO, RELEASE, ROLLBACK) with its text; an exception thrown from it fails
    // that statement as SQLite refusing it would, the connection left as it was.
    void setTransactionFaultForTesting(std::function<void(const QString& statement)> fault);
    // Tests only: whether the connection is inside a transaction now.
    bool isInTransactionForTesting() const;
    // Tests only: the files (":memory:" for an in-memory store) of the open connections, of any
    // container on any thread, that are inside a transaction now. Meaningful only while none of
    // them is in use.
    static QStringList connectionsInTransactionForTesting();

    // While one lives, a read on the container that fails is not logged by the store: for a
    // caller that tries again on every change and says a failure once, its own way.
    class UnloggedReadFailures {
    public:
        explicit UnloggedReadFailures(ModelContainer& container);
        ~UnloggedReadFailures();
        UnloggedReadFailures(const UnloggedReadFailures&) = delete;
        UnloggedReadFailures& operator=(const UnloggedReadFailures&) = delete;

    private:
        ModelContainer& m_container;
    };

    // What a committed save survives. Every save survives a crash of this process once it has
    // returned, and never leaves the store damaged. By default a save must also survive an OS
    // crash or power loss: on the main thread it is committed without waiting and synced at
    // once on the store's sync thread, and whoever tells of it (a phone's answer, a window)
    // waits for syncSaves() first; on any other thread the save returns only once synced, and
    // throws when the sync fails. `processCrash` asks for no sync: the save may be lost to an
    // OS crash or power loss until some later sync takes it along. Only a save whose loss after
    // a power failure does no harm may ask for less. In-memory stores ignore it.
    enum class Durability { powerLoss, processCrash };

    // How many saves that must survive a power loss this container has made so far.
    quint64 durableSaveCount() const;
    // Settles on the main thread once every save this container made before the call is on disk,
    // without the main thread waiting meanwhile: empty then, else why it is not (a disk that
    // failed the sync; the store closing first). At once when nothing is left to sync. Main
    // thread only.
    QFuture<StoreDiskSyncer::Outcome> syncSaves();

    // One change of a ModelContext waiting for save(). Used by ModelContext.
    struct Change {
        enum class Kind { upsert, removeKey, removeWhere };
        Kind kind;
        const RecordTable* table;
        std::vector<StoreValue> row; // upsert
        StoreValue key;              // removeKey
        StorePredicate predicate;    // removeWhere
    };

    // Used by ModelContext. Each writes nothing outside its own transaction: `commit` applies
    // all changes in one transaction, rolled back whole when any of them fails; the reads see
    // the committed store plus `pending` (applied inside a savepoint that is rolled back). Both
    // go through StoreTransaction, so none leaves the connection inside a transaction.
    void commit(const std::vector<Change>& changes, Durability durability = Durability::powerLoss);
    std::vector<std::vector<StoreValue>> select(const RecordTable& table, const StoreQuery& query,
                                                const std::vector<Change>& pending);
    qint64 count(const RecordTable& table, const StorePredicate& predicate, const std::vector<Change>& pending);
    // NULL when no record matches.
    StoreValue largest(const RecordTable& table, const QString& column, const StorePredicate& predicate,
                       const std::vector<Change>& pending);
    qint64 storedBytes(const RecordTable& table, const QStringList& columns, const StorePredicate& predicate,
                       const std::vector<Change>& pending);

    // The connection and its prepared statements; opaque outside the store.
    struct Database;

private:
    explicit ModelContainer(std::unique_ptr<Database> database);
    std::unique_ptr<Database> m_database;
};
