/*
 * Runs a save or a temporary view between its opening and closing SQL, and asks SQLite's
 * autocommit flag, not its own bookkeeping, whether a ROLLBACK is still needed. The constructor
 * clears a leftover transaction before it begins; commit() or the destructor then ends the new
 * one. Both drop m_open before running their SQL, so the destructor does not try to end a
 * transaction whose COMMIT has already failed.
 */
#include "platform/store/StoreTransaction.h"

#include "platform/logging/AppLogger.h"
#include "platform/store/ModelStoreError.h"

#include <sqlite3.h>

namespace {

const QString savepointName = QStringLiteral("pending_view");

AppLogger storageLogger()
{
    return AppLogger(QStringLiteral("Storage"));
}

} // namespace

StoreTransaction::StoreTransaction(StoreTransactionConnection& connection, Kind kind)
    : m_connection(connection), m_kind(kind)
{
    endLeftOpen(m_connection, m_kind);
    try {
        m_connection.runControl(m_kind == Kind::save ? QStringLiteral("BEGIN IMMEDIATE")
                                                     : QStringLiteral("SAVEPOINT ") + savepointName);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the connection is put back in
        // autocommit here.
        rollBack(m_connection);
        throw;
    }
    m_open = true;
}

StoreTransaction::~StoreTransaction()
{
    end();
}

void StoreTransaction::commit()
{
    if (!m_open)
        return;
    m_open = false;
    try {
        m_connection.runControl(QStringLiteral("COMMIT"));
    } catch (...) {
        rollBack(m_connection);
        throw;
    }
}

void StoreTransaction::endLeftOpen(StoreTransactionConnection& connection, Kind next)
{
    if (!inTransaction(connection))
        return;
    // Nothing of it can be kept: whatever opened it has failed already.
    storageLogger().error("store.transaction.left-open",
                          {{"next", next == Kind::save ? QStringLiteral("save") : QStringLiteral("read")}});
    rollBack(connection);
    // rollBack() only logs its failure, so the flag is asked again to learn whether it worked.
    if (inTransaction(connection))
        throw ModelStoreError(ModelStoreError::Kind::operationFailed,
                              QStringLiteral("a transaction left open could not be rolled back"));
}

bool StoreTransaction::inTransaction(const StoreTransactionConnection& connection)
{
    return sqlite3_get_autocommit(connection.sqliteHandle()) == 0;
}

void StoreTransaction::end() noexcept
{
    if (!m_open)
        return;
    m_open = false;
    if (m_kind == Kind::pendingView) {
        try {
            // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes
            // it and, as it is the outermost, ends the transaction.
            m_connection.runControl(QStringLiteral("ROLLBACK TO ") + savepointName);
            m_connection.runControl(QStringLiteral("RELEASE ") + savepointName);
        } catch (const std::exception&) {
            // Ended below. The view began outside any transaction, so a plain ROLLBACK undoes
            // exactly what it applied.
        }
    }
    // After a successful RELEASE the connection is in autocommit and this does nothing.
    rollBack(m_connection);
}

void StoreTransaction::rollBack(StoreTransactionConnection& connection) noexcept
{
    if (!inTransaction(connection))
        return;
    try {
        connection.runControl(QStringLiteral("ROLLBACK"));
    } catch (const ModelStoreError& error) {
        storageLogger().error("store.rollback.failed", {{"error", error.detail()}});
    } catch (const std::exception& error) {
        storageLogger().error("store.rollback.failed", {{"error", QString::fromUtf8(error.what())}});
    }
}
