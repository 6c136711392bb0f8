#pragma once

#include <QString>

struct sqlite3;

// What a transaction needs of the connection it runs on.
class StoreTransactionConnection {
public:
    virtual sqlite3* sqliteHandle() const = 0;
    // Runs one statement of transaction control; throws ModelStoreError when it fails.
    virtual void runControl(const QString& sql) = 0;

protected:
    ~StoreTransactionConnection() = default;
};

// The one way the store opens and ends a transaction: a save's (BEGIN IMMEDIATE ... COMMIT) and
// the savepoint a read with unsaved changes applies them in (always undone). Whatever fails (a
// change, COMMIT, RELEASE, ROLLBACK TO), the connection is back in autocommit before the error
// goes on, with a plain ROLLBACK where a savepoint cannot be ended: a transaction left open
// makes every later BEGIN fail and every later read see a failed transaction. A connection
// found still in a transaction (a ROLLBACK failed too) is rolled back before the next one
// begins, and the log says so. One connection's thread only.
class StoreTransaction {
public:
    enum class Kind {
        // Written on commit(); rolled back when it is left without one.
        save,
        // Undone when it is left: the reads made inside see the changes applied there.
        pendingView,
    };

    // Begins; throws ModelStoreError (the connection left in autocommit).
    StoreTransaction(StoreTransactionConnection& connection, Kind kind);
    // Undoes what was not committed.
    ~StoreTransaction();
    StoreTransaction(const StoreTransaction&) = delete;
    StoreTransaction& operator=(const StoreTransaction&) = delete;

    // A save's COMMIT; when it fails, the transaction is rolled back and ModelStoreError thrown.
    void commit();

    // Rolls back a transaction the connection was left in, saying so in the log; throws
    // ModelStoreError when it stays open. The constructor does it first; a save or read that
    // runs statements before it begins (making a table) does it before them, so that they do
    // not run inside the transaction that is to be rolled back.
    static void endLeftOpen(StoreTransactionConnection& connection, Kind next);

private:
    static bool inTransaction(const StoreTransactionConnection& connection);
    // A plain ROLLBACK, when the connection is in a transaction; a failure is logged (the next
    // transaction tries again).
    static void rollBack(StoreTransactionConnection& connection) noexcept;
    void end() noexcept;

    StoreTransactionConnection& m_connection;
    Kind m_kind;
    bool m_open = false;
};
