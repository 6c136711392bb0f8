#pragma once

#include "platform/store/ModelSchema.h"
#include "platform/store/RecordType.h"
#include "platform/store/StorePredicate.h"

#include <QString>
#include <QStringList>

class StoreSyncCounter;

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// One object store: one SQLite database (a file with a WAL journal, or a private in-memory
// database) and one connection to it, shared by every ModelContext made on the container.
// Only the record types the schema lists can be stored; each one's table is created the first
// time the type is used on the container. Main thread only (the connection is not shared
// between threads); hold it through std::shared_ptr, as the contexts do.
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

    ~ModelContainer();
    ModelContainer(const ModelContainer&) = delete;
    ModelContainer& operator=(const ModelContainer&) = delete;

    const ModelSchema& schema() const;
    bool isInMemory() const;
    // Empty for an in-memory container.
    QString filePath() const;

    // How many disk syncs were made for this store so far: SQLite's own (a commit that must
    // survive a power loss, a checkpoint) and those of a StoreDiskSyncer given syncCounter().
    // For measuring; 0 for an in-memory store.
    qint64 diskSyncCount() const;
    const std::shared_ptr<StoreSyncCounter>& syncCounter() const;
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

    // Tests only: the connection's PRAGMA synchronous now (2 FULL, 1 NORMAL).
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

    // What a committed save survives. Every save survives a crash of this process. By default a
    // save also survives an OS crash or power loss (the journal is synced to disk before the
    // commit returns); `processCrash` skips that sync for one save, which may then be lost to
    // an OS crash or power loss, but never leaves the store damaged. Only a save whose loss
    // after a power failure does no harm may ask for less. In-memory stores ignore it.
    enum class Durability { powerLoss, processCrash };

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
