#include "platform/store/ModelContainer.h"

#include "platform/store/ModelStoreError.h"
#include "platform/store/StoreCheckpointer.h"
#include "platform/store/StoreDiskSyncer.h"
#include "platform/store/StoreFileLayer.h"
#include "platform/store/StoreSyncCounter.h"
#include "platform/store/StoreTransaction.h"
#include "platform/logging/AppLogger.h"
#include "platform/keychain/OwnerOnlyAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QThread>

#include <sqlite3.h>

// The store keeps a connection per thread on its file, and one of them checkpoints while the
// others commit; SQLite before 3.51.3 can then damage the file when a checkpoint overlaps
// another connection's commit that starts the WAL over (third_party/sqlite/README.md).
static_assert(SQLITE_VERSION_NUMBER >= 3051003, "the store needs SQLite 3.51.3 or later");

#include <cstring>
#include <mutex>
#include <set>

namespace {

// Text as it was stored. QString::fromUtf8 takes a U+FEFF at the start for a byte-order mark
// and drops it, which would cut the first character off a stored text that begins with one.
QString storedText(QByteArrayView utf8)
{
    if (!utf8.startsWith(QByteArrayView("\xEF\xBB\xBF", 3)))
        return QString::fromUtf8(utf8);
    return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless)(utf8);
}

// How long a write waits for another process (a second instance, a test) holding the lock.
constexpr int busyTimeoutMs = 5000;
constexpr qsizetype maxCachedStatements = 256;

QString quoted(const QString& identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

bool isPlainIdentifier(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

QString sqlType(StoreType type)
{
    switch (type) {
    case StoreType::integer:
        return QStringLiteral("INTEGER");
    case StoreType::real:
        return QStringLiteral("REAL");
    case StoreType::text:
        return QStringLiteral("TEXT");
    case StoreType::blob:
        return QStringLiteral("BLOB");
    }
    return QStringLiteral("BLOB");
}

// Whether this is the application's main thread, which answers the phones and draws the windows
// and so never waits for the disk.
bool onMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// After each commit, how long the WAL has grown, for the file's checkpointer.
int noteWalGrowth(void* checkpointer, sqlite3*, const char*, int walFrames)
{
    static_cast<StoreCheckpointer*>(checkpointer)->noteCommit(walFrames);
    return SQLITE_OK;
}

} // namespace

struct ModelContainer::Database final : StoreTransactionConnection {
    // The file's checkpointer, the counter of its syncs and the file layer outlive the
    // connection (see ~Database). Absent for an in-memory store.
    std::shared_ptr<StoreCheckpointer> checkpointer;
    std::shared_ptr<StoreSyncCounter> syncCounter = std::make_shared<StoreSyncCounter>();
    std::unique_ptr<StoreFileLayer> layer;
    // The main thread's syncs of durable saves, made on the first of them.
    std::unique_ptr<StoreDiskSyncer> syncer;
    // Commits made so far, and how many of them had to survive a power loss.
    quint64 commits = 0;
    quint64 durableSaves = 0;
    // The newest sync asked of the syncer, and how many commits it covers.
    QFuture<StoreDiskSyncer::Outcome> lastSync;
    quint64 syncAskedThrough = 0;
    sqlite3* handle = nullptr;
    ModelSchema schema;
    QString filePath;
    QHash<QString, sqlite3_stmt*> statements;
    QSet<QString> readyTables;
    // SQL text that depends only on a table's declaration, built once per table: the statement
    // cache is keyed by text, and building it on every read and write cost more than the lookup.
    QHash<QString, QString> upsertTexts;
    QHash<QString, QString> selectTexts;
    // Saves that wrote each table, by table name (tableWriteCount()).
    QHash<QString, quint64> tableWrites;
    std::function<void(const QString&)> writeFault;
    std::function<void(const QString&)> readFault;
    std::function<void(const QString&)> transactionFault;
    // Scopes in which a failed read is left to the caller to log (UnloggedReadFailures).
    int unloggedReadScopes = 0;
    qint64 readSteps = 0;
    // SQLite's own words for the last statement that failed, for the log of a failed read.
    QString failureMessage;

    // Every open connection, for the tests that look for one left in a transaction.
    static std::mutex& registryLock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::set<const Database*>& registry()
    {
        static std::set<const Database*> databases;
        return databases;
    }

    Database()
    {
        std::lock_guard lock(registryLock());
        registry().insert(this);
    }

    ~Database()
    {
        {
            std::lock_guard lock(registryLock());
            registry().erase(this);
        }
        // Whatever still waits for a sync is told it did not happen (the store is closing).
        syncer.reset();
        for (sqlite3_stmt* statement : std::as_const(statements))
            sqlite3_finalize(statement);
        if (handle) {
            // Should this be the last connection on the file, SQLite copies the WAL into the
            // database file and removes it as it closes: that must sync, or a power loss soon
            // after could find neither.
            if (!filePath.isEmpty())
                sqlite3_exec(handle, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
            sqlite3_close_v2(handle);
        }
    }

    QString lastError() const { return QString::fromUtf8(sqlite3_errmsg(handle)); }

    // Made with the first save it syncs (a file-backed store only).
    StoreDiskSyncer& diskSyncer()
    {
        if (!syncer)
            syncer = std::make_unique<StoreDiskSyncer>(filePath, syncCounter);
        return *syncer;
    }

    sqlite3* sqliteHandle() const override { return handle; }
    // Prepared once and kept, like every other statement: parsing BEGIN and COMMIT again on each
    // save cost more than a small save's own writes.
    void runControl(const QString& sql) override
    {
        if (transactionFault)
            transactionFault(sql);
        run(sql, {});
    }

    // The first failure since failureMessage was cleared is the one kept: a rollback that fails
    // while a read unwinds must not hide why the read failed.
    void noteFailure(const QString& message)
    {
        if (failureMessage.isEmpty())
            failureMessage = message;
    }

    [[noreturn]] void fail(const QString& what)
    {
        const QString message = lastError();
        noteFailure(message);
        throw ModelStoreError(ModelStoreError::Kind::operationFailed, what + QStringLiteral(": ") + message);
    }

    // Runs SQL text that carries no values (transaction control, DDL, pragmas).
    void execute(const QString& sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(handle, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
            const QString text = message ? QString::fromUtf8(message) : lastError();
            sqlite3_free(message);
            noteFailure(text);
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, sql + QStringLiteral(": ") + text);
        }
    }

    // A prepared statement for this SQL text, kept for reuse; the caller binds and steps it and
    // Statement resets it.
    sqlite3_stmt* prepare(const QString& sql)
    {
        if (sqlite3_stmt* cached = statements.value(sql))
            return cached;
        // Queries with lists of varying length each have their own text; keep the cache bounded.
        // Nothing is stepping here, so every cached statement may go.
        if (statements.size() >= maxCachedStatements) {
            for (sqlite3_stmt* statement : std::as_const(statements))
                sqlite3_finalize(statement);
            statements.clear();
        }
        sqlite3_stmt* statement = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v3(handle, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
            != SQLITE_OK)
            fail(QStringLiteral("prepare ") + sql);
        statements.insert(sql, statement);
        return statement;
    }

    std::vector<std::vector<StoreValue>> query(const QString& sql, const std::vector<StoreValue>& values);
    void run(const QString& sql, const std::vector<StoreValue>& values);
    void prepareTable(const RecordTable& table);
    // "INSERT INTO ... ON CONFLICT ... DO ..." for one whole row of the table.
    const QString& upsertText(const RecordTable& table);
    // "SELECT <every column> FROM <table> WHERE ".
    const QString& selectText(const RecordTable& table);
    // `committing` is false when a read replays a context's unsaved changes.
    void apply(const Change& change, bool committing);
};

namespace {

// Binds values, and resets the statement whatever way the scope is left.
class Statement {
public:
    Statement(sqlite3_stmt* statement, const std::vector<StoreValue>& values) : m_statement(statement)
    {
        for (size_t i = 0; i < values.size(); ++i)
            bind(int(i) + 1, values[i]);
    }
    ~Statement()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_statement); }
    // The virtual machine steps this run of the statement took (rows visited, index lookups,
    // sorting), counted from zero again for the next run.
    qint64 takeSteps() { return sqlite3_stmt_status(m_statement, SQLITE_STMTSTATUS_VM_STEP, 1); }

    std::vector<StoreValue> row() const
    {
        const int columns = sqlite3_column_count(m_statement);
        std::vector<StoreValue> values;
        values.reserve(size_t(columns));
        for (int i = 0; i < columns; ++i) {
            switch (sqlite3_column_type(m_statement, i)) {
            case SQLITE_INTEGER:
                values.emplace_back(qint64(sqlite3_column_int64(m_statement, i)));
                break;
            case SQLITE_FLOAT:
                values.emplace_back(sqlite3_column_double(m_statement, i));
                break;
            case SQLITE_TEXT: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, i));
                values.emplace_back(storedText(QByteArrayView(text, sqlite3_column_bytes(m_statement, i))));
                break;
            }
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_statement, i));
                values.emplace_back(QByteArray(bytes, sqlite3_column_bytes(m_statement, i)));
                break;
            }
            default:
                values.emplace_back(std::monostate());
            }
        }
        return values;
    }

private:
    void bind(int index, const StoreValue& value)
    {
        static const char empty[] = "";
        if (const qint64* number = std::get_if<qint64>(&value)) {
            sqlite3_bind_int64(m_statement, index, *number);
        } else if (const double* real = std::get_if<double>(&value)) {
            sqlite3_bind_double(m_statement, index, *real);
        } else if (const QString* text = std::get_if<QString>(&value)) {
            // A null QString is still text: an empty one, never NULL.
            const QByteArray utf8 = text->toUtf8();
            sqlite3_bind_text64(m_statement, index, utf8.isEmpty() ? empty : utf8.constData(), sqlite3_uint64(utf8.size()),
                                SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (const QByteArray* bytes = std::get_if<QByteArray>(&value)) {
            sqlite3_bind_blob64(m_statement, index, bytes->isEmpty() ? empty : bytes->constData(),
                                sqlite3_uint64(bytes->size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(m_statement, index);
        }
    }

    sqlite3_stmt* m_statement;
};

QString columnName(const RecordTable& table, const QString& name)
{
    if (table.columnIndex(name) < 0)
        throw ModelStoreError(ModelStoreError::Kind::unknownColumn, table.name + QLatin1Char('.') + name);
    return quoted(name);
}

// SQL for a predicate: column names checked against the declaration, every value a parameter.
QString whereClause(const RecordTable& table, const StorePredicate& predicate, std::vector<StoreValue>& values)
{
    using Op = StorePredicate::Op;
    const auto comparison = [&](const char* sqlOperator) {
        const StoreValue& value = predicate.values().front();
        values.push_back(value);
        return QLatin1Char('(') + columnName(table, predicate.column()) + QLatin1Char(' ') + QLatin1String(sqlOperator)
            + QStringLiteral(" ?)");
    };
    switch (predicate.op()) {
    case Op::all:
        return QStringLiteral("1");
    case Op::equal:
        if (std::holds_alternative<std::monostate>(predicate.values().front()))
            return QStringLiteral("(%1 IS NULL)").arg(columnName(table, predicate.column()));
        return comparison("=");
    case Op::notEqual:
        if (std::holds_alternative<std::monostate>(predicate.values().front()))
            return QStringLiteral("(%1 IS NOT NULL)").arg(columnName(table, predicate.column()));
        return comparison("!=");
    case Op::less:
        return comparison("<");
    case Op::lessOrEqual:
        return comparison("<=");
    case Op::greater:
        return comparison(">");
    case Op::greaterOrEqual:
        return comparison(">=");
    case Op::isIn:
    case Op::notIn: {
        const QString column = columnName(table, predicate.column());
        if (predicate.values().empty())
            return predicate.op() == Op::isIn ? QStringLiteral("0") : QStringLiteral("1");
        QStringList marks;
        for (const StoreValue& value : predicate.values()) {
            values.push_back(value);
            marks << QStringLiteral("?");
        }
        return QStringLiteral("(%1 %2 (%3))")
            .arg(column, predicate.op() == Op::isIn ? QStringLiteral("IN") : QStringLiteral("NOT IN"),
                 marks.join(QLatin1Char(',')));
    }
    case Op::allOf:
    case Op::anyOf: {
        const QString left = whereClause(table, predicate.operands()[0], values);
        const QString right = whereClause(table, predicate.operands()[1], values);
        return QStringLiteral("(%1 %2 %3)")
            .arg(left, predicate.op() == Op::allOf ? QStringLiteral("AND") : QStringLiteral("OR"), right);
    }
    case Op::negation:
        return QStringLiteral("(NOT %1)").arg(whereClause(table, predicate.operands()[0], values));
    }
    return QStringLiteral("0");
}

// Readies a read of the table: ends a view an earlier read left open and makes the tables the
// read and the context's unsaved changes touch, outside any transaction.
void prepareRead(ModelContainer::Database& database, const RecordTable& table,
                 const std::vector<ModelContainer::Change>& pending)
{
    StoreTransaction::endLeftOpen(database, StoreTransaction::Kind::pendingView);
    database.prepareTable(table);
    for (const ModelContainer::Change& change : pending)
        database.prepareTable(*change.table);
}

// Applies the context's unsaved changes inside a savepoint held by `view`, undone when the view
// goes; none when there are none.
void applyPending(std::optional<StoreTransaction>& view, ModelContainer::Database& database,
                  const std::vector<ModelContainer::Change>& pending)
{
    if (pending.empty())
        return;
    view.emplace(database, StoreTransaction::Kind::pendingView);
    for (const ModelContainer::Change& change : pending)
        database.apply(change, false);
}

// Runs a read of the table. One that fails is said in the log, with the table and SQLite's own
// words, before the error goes on: a caller that carries on without the records would otherwise
// hide a damaged store.
template <typename Read>
auto loggedRead(ModelContainer::Database& database, const RecordTable& table, Read&& read) -> decltype(read())
{
    database.failureMessage.clear();
    try {
        return read();
    } catch (const ModelStoreError& error) {
        if (database.unloggedReadScopes > 0)
            throw;
        AppLogger(QStringLiteral("Storage"))
            .error("store.read.failed",
                   {{"table", table.name}, {"error", database.failureMessage.isEmpty() ? error.detail() : database.failureMessage}});
        throw;
    }
}

} // namespace

std::vector<std::vector<StoreValue>> ModelContainer::Database::query(const QString& sql, const std::vector<StoreValue>& values)
{
    Statement statement(prepare(sql), values);
    std::vector<std::vector<StoreValue>> rows;
    for (;;) {
        const int status = statement.step();
        if (status == SQLITE_ROW) {
            rows.push_back(statement.row());
        } else if (status == SQLITE_DONE) {
            readSteps += statement.takeSteps();
            return rows;
        } else {
            fail(sql);
        }
    }
}

void ModelContainer::Database::run(const QString& sql, const std::vector<StoreValue>& values)
{
    Statement statement(prepare(sql), values);
    if (statement.step() != SQLITE_DONE)
        fail(sql);
}

void ModelContainer::Database::prepareTable(const RecordTable& table)
{
    if (readyTables.contains(table.name))
        return;
    if (!schema.recordTypes.contains(table.name))
        throw ModelStoreError(ModelStoreError::Kind::recordTypeNotInSchema, table.name);
    if (!isPlainIdentifier(table.name) || table.keyIndex < 0 || table.columns.empty())
        throw ModelStoreError(ModelStoreError::Kind::invalidRecordDeclaration, table.name);
    QSet<QString> names;
    QStringList definitions;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const RecordTable::Column& column = table.columns[i];
        if (!isPlainIdentifier(column.name) || names.contains(column.name))
            throw ModelStoreError(ModelStoreError::Kind::invalidRecordDeclaration, table.name + QLatin1Char('.') + column.name);
        names.insert(column.name);
        QString definition = quoted(column.name) + QLatin1Char(' ') + sqlType(column.type);
        if (!column.optional)
            definition += QStringLiteral(" NOT NULL");
        if (int(i) == table.keyIndex)
            definition += QStringLiteral(" UNIQUE");
        definitions << definition;
    }
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(quoted(table.name), definitions.join(QStringLiteral(", "))));

    // A field added to a record type after its table was made gets its column now; rows
    // stored before read it as absent.
    QSet<QString> existing;
    for (const std::vector<StoreValue>& row :
         query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {StoreValue(table.name)}))
        existing.insert(StoreValueTraits<QString>::fromStore(row.front()));
    for (const RecordTable::Column& column : table.columns) {
        if (!existing.contains(column.name))
            execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(quoted(table.name), quoted(column.name), sqlType(column.type)));
    }
    for (const QStringList& index : table.indexes) {
        QStringList columns;
        for (const QString& column : index) {
            if (table.columnIndex(column) < 0)
                throw ModelStoreError(ModelStoreError::Kind::invalidRecordDeclaration, table.name + QLatin1Char('.') + column);
            columns << quoted(column);
        }
        execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                    .arg(quoted(table.name + QStringLiteral("_by_") + index.join(QLatin1Char('_'))), quoted(table.name),
                         columns.join(QStringLiteral(", "))));
    }
    readyTables.insert(table.name);
}

const QString& ModelContainer::Database::upsertText(const RecordTable& table)
{
    const auto cached = upsertTexts.constFind(table.name);
    if (cached != upsertTexts.constEnd())
        return *cached;
    QStringList columns;
    QStringList marks;
    QStringList updates;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const QString name = quoted(table.columns[i].name);
        columns << name;
        marks << QStringLiteral("?");
        if (int(i) != table.keyIndex)
            updates << name + QStringLiteral(" = excluded.") + name;
    }
    // An update in place keeps the rowid, and with it the record's place in store order.
    QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT(%4) DO ")
                      .arg(quoted(table.name), columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')),
                           quoted(table.columns[size_t(table.keyIndex)].name));
    sql += updates.isEmpty() ? QStringLiteral("NOTHING") : QStringLiteral("UPDATE SET ") + updates.join(QLatin1Char(','));
    return *upsertTexts.insert(table.name, sql);
}

const QString& ModelContainer::Database::selectText(const RecordTable& table)
{
    const auto cached = selectTexts.constFind(table.name);
    if (cached != selectTexts.constEnd())
        return *cached;
    QStringList columns;
    for (const RecordTable::Column& column : table.columns)
        columns << quoted(column.name);
    return *selectTexts.insert(table.name, QStringLiteral("SELECT %1 FROM %2 WHERE ")
                                                .arg(columns.join(QLatin1Char(',')), quoted(table.name)));
}

void ModelContainer::Database::apply(const Change& change, bool committing)
{
    const RecordTable& table = *change.table;
    if (committing && writeFault)
        writeFault(table.name);
    switch (change.kind) {
    case Change::Kind::upsert:
        run(upsertText(table), change.row);
        break;
    case Change::Kind::removeKey:
        run(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                .arg(quoted(table.name), quoted(table.columns[size_t(table.keyIndex)].name)),
            {change.key});
        break;
    case Change::Kind::removeWhere: {
        std::vector<StoreValue> values;
        const QString where = whereClause(table, change.predicate, values);
        run(QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoted(table.name), where), values);
        break;
    }
    }
}

namespace {

// The store holds the access-secret hash, token hashes and session messages: its file and the
// journal files beside it are for their owner only. The file is made 0600 before SQLite opens
// it, and SQLite gives the journal files the mode of the file; files an earlier version left
// readable are tightened, with one line saying so.
void keepStoreFilesPrivate(const QString& filePath)
{
    QStringList tightened;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString path = filePath + suffix;
        const OwnerOnlyAccess::Outcome outcome = OwnerOnlyAccess::ensureFile(QFile::encodeName(path), suffix.isEmpty());
        if (outcome.kind == OwnerOnlyAccess::Outcome::Kind::Tightened)
            tightened.append(QFileInfo(path).fileName());
        else if (outcome.failed() && suffix.isEmpty())
            throw ModelStoreError(ModelStoreError::Kind::openFailed,
                                  filePath + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(outcome.error)));
    }
    if (!tightened.isEmpty())
        AppLogger(QStringLiteral("Storage")).info("store.tightened mode=0600", {{"files", tightened.join(QLatin1Char(','))}});
}

} // namespace

ModelContainer::ModelContainer(std::unique_ptr<Database> database) : m_database(std::move(database)) {}

ModelContainer::~ModelContainer() = default;

std::shared_ptr<ModelContainer> ModelContainer::open(const ModelSchema& schema, const QString& filePath)
{
    auto database = std::make_unique<Database>();
    database->schema = schema;
    const bool inMemory = filePath.isEmpty();
    if (!inMemory) {
        database->filePath = QFileInfo(filePath).absoluteFilePath();
        if (!QDir().mkpath(QFileInfo(database->filePath).absolutePath()))
            throw ModelStoreError(ModelStoreError::Kind::openFailed, QStringLiteral("cannot create the folder of ") + filePath);
        // Made here, so that the path the checkpointer is found by leads to the file.
        keepStoreFilesPrivate(database->filePath);
    }
    const QByteArray name = inMemory ? QByteArrayLiteral(":memory:") : database->filePath.toUtf8();
    if (!inMemory) {
        // One checkpointer for the file, whatever path leads to it.
        const QString canonical = QFileInfo(database->filePath).canonicalFilePath();
        database->checkpointer = StoreCheckpointer::forFile(canonical.isEmpty() ? database->filePath : canonical);
        database->syncCounter = database->checkpointer->syncCounter();
    }
    database->layer = std::make_unique<StoreFileLayer>(database->syncCounter, StoreFileLayer::WalRestarts::refused);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(name.constData(), &database->handle, flags, database->layer->vfsName()) != SQLITE_OK) {
        const QString reason = database->handle ? database->lastError() : QStringLiteral("out of memory");
        throw ModelStoreError(ModelStoreError::Kind::openFailed, filePath + QStringLiteral(": ") + reason);
    }
    sqlite3_extended_result_codes(database->handle, 1);
    sqlite3_busy_timeout(database->handle, busyTimeoutMs);

    try {
        // The version is checked before anything writes to the file, so a store from another
        // version is left exactly as it was.
        const auto version = database->query(QStringLiteral("PRAGMA user_version"), {});
        const qint64 stored = version.empty() ? 0 : StoreValueTraits<qint64>::fromStore(version.front().front());
        if (stored != 0 && stored != schema.userVersion())
            throw ModelStoreError(ModelStoreError::Kind::unsupportedSchemaVersion,
                                  QStringLiteral("%1 has version %2, this build knows %3")
                                      .arg(filePath)
                                      .arg(stored)
                                      .arg(schema.userVersion()));
        if (!inMemory) {
            const auto mode = database->query(QStringLiteral("PRAGMA journal_mode=WAL"), {});
            if (mode.empty() || StoreValueTraits<QString>::fromStore(mode.front().front()).toLower() != QStringLiteral("wal"))
                throw ModelStoreError(ModelStoreError::Kind::openFailed, filePath + QStringLiteral(": no WAL journal"));
            // No commit syncs on the thread that makes it: a commit survives a crash of the
            // process as it is, and one that must survive a power loss too is synced by a
            // thread of the store's own (commit()). Nor does a commit checkpoint: the file's
            // checkpointer does, on its own connection and thread.
            database->execute(QStringLiteral("PRAGMA synchronous=OFF"));
            sqlite3_wal_hook(database->handle, noteWalGrowth, database->checkpointer.get());
        }
        if (stored == 0)
            database->execute(QStringLiteral("PRAGMA user_version=%1").arg(schema.userVersion()));
    } catch (const ModelStoreError& error) {
        if (error.kind() == ModelStoreError::Kind::operationFailed)
            throw ModelStoreError(ModelStoreError::Kind::openFailed, error.detail());
        throw;
    }
    return std::shared_ptr<ModelContainer>(new ModelContainer(std::move(database)));
}

std::shared_ptr<ModelContainer> ModelContainer::inMemory(const ModelSchema& schema)
{
    return open(schema, QString());
}

const ModelSchema& ModelContainer::schema() const
{
    return m_database->schema;
}

bool ModelContainer::isInMemory() const
{
    return m_database->filePath.isEmpty();
}

QString ModelContainer::filePath() const
{
    return m_database->filePath;
}

qint64 ModelContainer::readSteps() const
{
    return m_database->readSteps;
}

qint64 ModelContainer::rowChanges() const
{
    return qint64(sqlite3_total_changes64(m_database->handle));
}

qint64 ModelContainer::diskSyncCount() const
{
    return m_database->syncCounter->syncCount();
}

qint64 ModelContainer::diskSyncCountOn(std::thread::id thread) const
{
    return m_database->syncCounter->syncCountOn(thread);
}

const std::shared_ptr<StoreCheckpointer>& ModelContainer::checkpointer() const
{
    return m_database->checkpointer;
}

bool ModelContainer::isMakingRoom() const
{
    return m_database->checkpointer && m_database->checkpointer->isMakingRoom();
}

quint64 ModelContainer::durableSaveCount() const
{
    return m_database->durableSaves;
}

StoreDiskSyncer* ModelContainer::diskSyncerForTesting()
{
    return m_database->filePath.isEmpty() ? nullptr : &m_database->diskSyncer();
}

QFuture<StoreDiskSyncer::Outcome> ModelContainer::syncSaves()
{
    Database& database = *m_database;
    if (database.filePath.isEmpty() || database.commits == 0)
        return QtFuture::makeReadyFuture(StoreDiskSyncer::Outcome());
    // A sync asked for since the last commit covers every commit there is.
    if (database.syncAskedThrough == database.commits && database.lastSync.isValid())
        return database.lastSync;
    database.lastSync = database.diskSyncer().sync();
    database.syncAskedThrough = database.commits;
    return database.lastSync;
}

quint64 ModelContainer::tableWriteCount(const RecordTable& table) const
{
    return m_database->tableWrites.value(table.name);
}

QStringList ModelContainer::integrityCheck()
{
    QStringList report;
    for (const std::vector<StoreValue>& row : m_database->query(QStringLiteral("PRAGMA integrity_check"), {}))
        report << StoreValueTraits<QString>::fromStore(row.front());
    return report;
}

QStringList ModelContainer::quickCheck(int maximumProblems)
{
    const int bound = std::max(1, maximumProblems);
    QStringList report;
    // A row may hold several findings, one a line, under a line naming the database, which is
    // not one of them.
    const auto add = [&](const QString& text) {
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (report.size() < bound && !line.startsWith(QLatin1String("*** in database ")))
                report << line;
        }
    };
    const QString sql = QStringLiteral("PRAGMA quick_check(%1)").arg(bound);
    try {
        Statement statement(m_database->prepare(sql), {});
        // A check that SQLite cuts short keeps what it found before, and says why it stopped.
        for (int status = statement.step(); status != SQLITE_DONE; status = statement.step()) {
            if (status != SQLITE_ROW) {
                add(sql + QStringLiteral(": ") + m_database->lastError());
                break;
            }
            add(StoreValueTraits<QString>::fromStore(statement.row().front()));
        }
    } catch (const ModelStoreError& error) {
        add(error.detail());
    }
    return report;
}

int ModelContainer::synchronousSettingForTesting()
{
    // Prepared afresh: SQLite reads this pragma's value when it prepares the statement.
    sqlite3_stmt* statement = nullptr;
    int level = -1;
    if (sqlite3_prepare_v2(m_database->handle, "PRAGMA synchronous", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        level = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return level;
}

void ModelContainer::setWriteFaultForTesting(std::function<void(const QString&)> fault)
{
    m_database->writeFault = std::move(fault);
}

void ModelContainer::setReadFaultForTesting(std::function<void(const QString&)> fault)
{
    m_database->readFault = std::move(fault);
}

void ModelContainer::setTransactionFaultForTesting(std::function<void(const QString&)> fault)
{
    m_database->transactionFault = std::move(fault);
}

bool ModelContainer::isInTransactionForTesting() const
{
    return sqlite3_get_autocommit(m_database->handle) == 0;
}

QStringList ModelContainer::connectionsInTransactionForTesting()
{
    std::lock_guard lock(Database::registryLock());
    QStringList found;
    for (const Database* database : Database::registry()) {
        if (database->handle && sqlite3_get_autocommit(database->handle) == 0)
            found << (database->filePath.isEmpty() ? QStringLiteral(":memory:") : database->filePath);
    }
    return found;
}

ModelContainer::UnloggedReadFailures::UnloggedReadFailures(ModelContainer& container) : m_container(container)
{
    ++m_container.m_database->unloggedReadScopes;
}

ModelContainer::UnloggedReadFailures::~UnloggedReadFailures()
{
    --m_container.m_database->unloggedReadScopes;
}

void ModelContainer::commit(const std::vector<Change>& changes, Durability durability)
{
    Database& database = *m_database;
    StoreTransaction::endLeftOpen(database, StoreTransaction::Kind::save);
    // Counted whether the save succeeds or not: a reader's copy is then never kept past a write
    // whose outcome it cannot know.
    for (const Change& change : changes)
        ++database.tableWrites[change.table->name];
    // Tables are made outside the transaction, so a rolled-back save never takes a table
    // that the container believes exists with it.
    for (const Change& change : changes)
        database.prepareTable(*change.table);
    StoreTransaction transaction(database, StoreTransaction::Kind::save);
    for (const Change& change : changes)
        database.apply(change, true);
    transaction.commit();
    ++database.commits;
    if (durability != Durability::powerLoss || database.filePath.isEmpty())
        return;
    ++database.durableSaves;
    if (onMainThread()) {
        // Synced at once on the store's sync thread; whoever tells of the save awaits syncSaves().
        syncSaves();
        return;
    }
    if (const StoreDiskSyncer::Outcome failed = StoreDiskSyncer::syncNow(database.filePath, database.syncCounter.get(), true))
        throw ModelStoreError(ModelStoreError::Kind::operationFailed, *failed);
}

std::vector<std::vector<StoreValue>> ModelContainer::select(const RecordTable& table, const StoreQuery& query,
                                                            const std::vector<Change>& pending)
{
    Database& database = *m_database;
    return loggedRead(database, table, [&] {
        if (database.readFault)
            database.readFault(table.name);
        prepareRead(database, table, pending);

        std::vector<StoreValue> values;
        QString sql = database.selectText(table) + whereClause(table, query.predicate, values) + QStringLiteral(" ORDER BY ");
        for (const StoreSort& sort : query.sortBy)
            sql += columnName(table, sort.column) + (sort.ascending ? QStringLiteral(" ASC, ") : QStringLiteral(" DESC, "));
        sql += QStringLiteral("rowid ASC");
        if (query.limit || query.offset > 0) {
            sql += QStringLiteral(" LIMIT ? OFFSET ?");
            values.push_back(qint64(query.limit ? *query.limit : -1));
            values.push_back(qint64(query.offset));
        }

        std::optional<StoreTransaction> view;
        applyPending(view, database, pending);
        return database.query(sql, values);
    });
}

qint64 ModelContainer::storedBytes(const RecordTable& table, const QStringList& columns, const StorePredicate& predicate,
                                   const std::vector<Change>& pending)
{
    Database& database = *m_database;
    prepareRead(database, table, pending);
    // A text read as a blob is its UTF-8 bytes; an absent value holds none.
    QStringList lengths;
    for (const QString& column : columns)
        lengths << QStringLiteral("COALESCE(length(CAST(%1 AS BLOB)), 0)").arg(columnName(table, column));
    std::vector<StoreValue> values;
    const QString sql = QStringLiteral("SELECT COALESCE(SUM(%1), 0) FROM %2 WHERE %3")
                            .arg(lengths.isEmpty() ? QStringLiteral("0") : lengths.join(QLatin1Char('+')), quoted(table.name),
                                 whereClause(table, predicate, values));
    std::optional<StoreTransaction> view;
    applyPending(view, database, pending);
    const auto rows = database.query(sql, values);
    return rows.empty() ? 0 : StoreValueTraits<qint64>::fromStore(rows.front().front());
}

StoreValue ModelContainer::largest(const RecordTable& table, const QString& column, const StorePredicate& predicate,
                                   const std::vector<Change>& pending)
{
    Database& database = *m_database;
    return loggedRead(database, table, [&] {
        if (database.readFault)
            database.readFault(table.name);
        prepareRead(database, table, pending);
        std::vector<StoreValue> values;
        // With an index whose leading columns the predicate fixes and whose next one is the
        // column, SQLite reads the one largest entry rather than every match.
        const QString sql = QStringLiteral("SELECT MAX(%1) FROM %2 WHERE %3")
                                .arg(columnName(table, column), quoted(table.name), whereClause(table, predicate, values));
        std::optional<StoreTransaction> view;
        applyPending(view, database, pending);
        const auto rows = database.query(sql, values);
        return rows.empty() || rows.front().empty() ? StoreValue() : rows.front().front();
    });
}

qint64 ModelContainer::count(const RecordTable& table, const StorePredicate& predicate, const std::vector<Change>& pending)
{
    Database& database = *m_database;
    return loggedRead(database, table, [&] {
        prepareRead(database, table, pending);
        std::vector<StoreValue> values;
        const QString sql =
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(quoted(table.name), whereClause(table, predicate, values));
        std::optional<StoreTransaction> view;
        applyPending(view, database, pending);
        const auto rows = database.query(sql, values);
        return rows.empty() ? qint64(0) : StoreValueTraits<qint64>::fromStore(rows.front().front());
    });
}
