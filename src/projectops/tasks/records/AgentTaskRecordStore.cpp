#include "projectops/tasks/records/AgentTaskRecordStore.h"

#include "platform/store/ModelStoreError.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>

namespace {

const QString runColumn = QStringLiteral("runID");
const QString sequenceColumn = QStringLiteral("sequence");
const QString createdAtColumn = QStringLiteral("createdAt");

QList<AgentTaskLogLine> linesOf(ModelContext& context, const QString& runID)
{
    QList<AgentTaskLogLine> lines;
    for (const AgentTaskLogRecord& record : context.fetch(FetchDescriptor<AgentTaskLogRecord>(
             StorePredicate::equal(runColumn, runID), {StoreSort::forward(sequenceColumn)})))
        lines.append(record.makeLogLine());
    return lines;
}

// Removes what `which` selects, at most about one batch per transaction, in the order of an
// integer column (`value` reads it): each round deletes what lies below the record one batch
// in. Nothing waits for a disk sync: a removal lost to a power loss is made again by the next
// pass. How many lines it removed.
qint64 removeInBatches(ModelContext& context, const StorePredicate& which, const QString& column,
                       const std::function<qint64(const AgentTaskLogRecord&)>& value)
{
    qint64 removed = 0;
    for (;;) {
        FetchDescriptor<AgentTaskLogRecord> boundaryQuery(which, {StoreSort::forward(column)}, 1);
        boundaryQuery.offset = AgentTaskRecordStore::pruneBatch;
        const std::optional<AgentTaskLogRecord> boundary = context.fetchFirst(boundaryQuery);
        StorePredicate batch = which;
        if (boundary) {
            batch = which && StorePredicate::less(column, value(*boundary));
            // A batch of equal values is taken whole.
            if (context.fetchCount<AgentTaskLogRecord>(batch) == 0)
                batch = which && StorePredicate::lessOrEqual(column, value(*boundary));
        }
        const qint64 count = context.fetchCount<AgentTaskLogRecord>(batch);
        if (count > 0) {
            context.removeWhere<AgentTaskLogRecord>(batch);
            context.save(ModelContainer::Durability::processCrash);
            removed += count;
        }
        if (!boundary)
            return removed;
    }
}

qint64 prune(ModelContext& context, double cutOffMilliseconds, const QStringList& goneRuns)
{
    qint64 removed = removeInBatches(context, StorePredicate::less(createdAtColumn, cutOffMilliseconds),
                                     createdAtColumn,
                                     [](const AgentTaskLogRecord& record) { return record.createdAt.toMSecsSinceEpoch(); });
    for (const QString& runID : goneRuns) {
        removed += removeInBatches(context, StorePredicate::equal(runColumn, runID), sequenceColumn,
                                   [](const AgentTaskLogRecord& record) { return record.sequence; });
    }
    return removed;
}

} // namespace

// A connection of its own on the store file, opened on first use and then used by the one
// thread of the store's worker.
struct AgentTaskRecordStore::Connection {
    ModelSchema schema;
    QString filePath;
    std::shared_ptr<ModelContainer> container;
    std::optional<ModelContext> context;

    // Throws ModelStoreError when the file cannot be opened.
    ModelContext& open()
    {
        if (!context) {
            container = ModelContainer::open(schema, filePath);
            context.emplace(container);
        }
        return *context;
    }
};

AgentTaskRecordStore::AgentTaskRecordStore(std::shared_ptr<ModelContainer> container, AppLogger logger)
    : m_context(std::move(container)), m_logger(std::move(logger))
{
    m_worker.setMaxThreadCount(1);
    const std::shared_ptr<ModelContainer>& shared = m_context.container();
    if (!shared->isInMemory())
        m_connection = std::make_shared<Connection>(Connection{shared->schema(), shared->filePath(), {}, {}});
}

AgentTaskRecordStore::~AgentTaskRecordStore()
{
    m_worker.waitForDone();
}

bool AgentTaskRecordStore::isStored(const QString& runID, qint64 lastSequence) const
{
    return m_storedUpTo.value(runID, 0) >= lastSequence;
}

QList<AgentTaskLogLine> AgentTaskRecordStore::storedLines(const QString& runID)
{
    return linesOf(m_context, runID);
}

QFuture<QList<AgentTaskLogLine>> AgentTaskRecordStore::readStoredLines(const QString& runID)
{
    if (!m_connection)
        return QtFuture::makeReadyFuture(storedLines(runID));
    // A failed read (the store's own log line names the table) reaches the reader through the
    // future.
    return QtConcurrent::run(&m_worker, [connection = m_connection, runID] { return linesOf(connection->open(), runID); });
}

qint64 AgentTaskRecordStore::lastStoredSequence(const QString& runID)
{
    const std::optional<AgentTaskLogRecord> last = m_context.fetchFirst(FetchDescriptor<AgentTaskLogRecord>(
        StorePredicate::equal(runColumn, runID), {StoreSort::reverse(sequenceColumn)}));
    return last ? last->sequence : 0;
}

qint64 AgentTaskRecordStore::pruneOutput(double cutOffMilliseconds, const QStringList& goneRuns)
{
    try {
        return prune(m_context, cutOffMilliseconds, goneRuns);
    } catch (const ModelStoreError& error) {
        m_context.rollback();
        m_logger.error("task-store.swiftdata-save.failed", {{"error", error.message()}, {"", error.detail()}});
        return 0;
    }
}

QFuture<qint64> AgentTaskRecordStore::pruneOutputOffMainThread(double cutOffMilliseconds, const QStringList& goneRuns)
{
    if (!m_connection)
        return QtFuture::makeReadyFuture(pruneOutput(cutOffMilliseconds, goneRuns));
    return QtConcurrent::run(&m_worker, [connection = m_connection, cutOffMilliseconds, goneRuns, logger = m_logger] {
        qint64 removed = 0;
        try {
            removed = prune(connection->open(), cutOffMilliseconds, goneRuns);
        } catch (const ModelStoreError& error) {
            if (connection->context)
                connection->context->rollback();
            logger.error("task-store.swiftdata-save.failed", {{"error", error.message()}, {"", error.detail()}});
        }
        return removed;
    });
}

std::optional<QList<AgentTaskDefinition>> AgentTaskRecordStore::loadDefinitions()
{
    if (m_definitions.complete)
        return std::nullopt;
    QList<AgentTaskDefinition> definitions;
    QHash<QString, AgentTaskDefinition> stored;
    try {
        for (const AgentTaskDefinitionRecord& record : m_context.fetch<AgentTaskDefinitionRecord>()) {
            definitions.append(record.makeDefinition());
            stored.insert(record.taskID, definitions.constLast());
        }
    } catch (const ModelStoreError&) {
        // The store's log line names the table; the service refuses the definitions meanwhile.
        return std::nullopt;
    }
    m_definitions = {std::move(stored), true};
    return definitions;
}

AgentTaskState AgentTaskRecordStore::load()
{
    AgentTaskState state;
    m_definitions = {};
    m_runs = {};

    m_changedDefinitions.clear();
    m_allDefinitionsChanged = false;
    m_definitions.complete = false;
    if (std::optional<QList<AgentTaskDefinition>> definitions = loadDefinitions())
        state.tasks = std::move(*definitions);

    try {
        std::vector<AgentTaskRunRecord> records = m_context.fetch<AgentTaskRunRecord>();
        // Store order is insertion order; reversed, a stable sort by start time puts the later
        // insertion first among runs that started at the same moment.
        std::reverse(records.begin(), records.end());
        std::stable_sort(records.begin(), records.end(), [](const AgentTaskRunRecord& a, const AgentTaskRunRecord& b) {
            return a.startedAt > b.startedAt;
        });
        for (const AgentTaskRunRecord& record : records) {
            state.runs.append(record.makeRun());
            m_runs.records.insert(record.taskRunID, StoredRun{record, state.runs.constLast().artifacts});
        }
    } catch (const ModelStoreError&) {
        // The store's log line names the table; the service refuses the runs meanwhile.
        state.runs.clear();
        m_runs = {{}, false};
    }

    // Lines stay in the store: readers ask for one run's lines when they need them.
    m_storedUpTo.clear();
    return state;
}

bool AgentTaskRecordStore::save(const AgentTaskState& state)
{
    return write(state, ModelContainer::Durability::powerLoss);
}

AgentTaskStateStorage::OutputSave AgentTaskRecordStore::saveOutput(const AgentTaskState& state, bool mayWait)
{
    // The store is starting its journal over: the lines stay in the state, where readers find
    // them, until a moment later.
    if (mayWait && m_context.container()->isMakingRoom())
        return OutputSave::later;
    write(state, ModelContainer::Durability::processCrash);
    return OutputSave::done;
}

void AgentTaskRecordStore::definitionChanged(const QString& taskId,
                                             const std::optional<AgentTaskDefinition>& definition)
{
    m_changedDefinitions.insert(taskId, definition);
}

void AgentTaskRecordStore::writeDefinition(const AgentTaskDefinition& definition, DefinitionWrites& writes)
{
    ++m_definitionsExamined;
    const auto stored = m_definitions.records.constFind(definition.taskId);
    if (stored != m_definitions.records.cend() && *stored == definition)
        return;
    m_context.insert(AgentTaskDefinitionRecord::from(definition));
    writes.written.push_back(definition);
}

AgentTaskRecordStore::DefinitionWrites AgentTaskRecordStore::writeChangedDefinitions()
{
    DefinitionWrites writes;
    for (auto it = m_changedDefinitions.cbegin(); it != m_changedDefinitions.cend(); ++it) {
        if (it.value()) {
            writeDefinition(*it.value(), writes);
        } else if (m_definitions.complete && m_definitions.records.contains(it.key())) {
            ++m_definitionsExamined;
            AgentTaskDefinitionRecord gone;
            gone.taskID = it.key();
            m_context.remove(gone);
            writes.deleted.append(it.key());
        }
    }
    return writes;
}

AgentTaskRecordStore::DefinitionWrites AgentTaskRecordStore::writeAllDefinitions(const QList<AgentTaskDefinition>& definitions)
{
    DefinitionWrites writes;
    // The first definition with an id is the one stored.
    QSet<QString> listed;
    for (const AgentTaskDefinition& definition : definitions) {
        if (listed.contains(definition.taskId))
            continue;
        listed.insert(definition.taskId);
        writeDefinition(definition, writes);
    }
    if (m_definitions.complete) {
        for (auto it = m_definitions.records.cbegin(); it != m_definitions.records.cend(); ++it) {
            if (!listed.contains(it.key())) {
                AgentTaskDefinitionRecord gone;
                gone.taskID = it.key();
                m_context.remove(gone);
                writes.deleted.append(it.key());
            }
        }
    }
    return writes;
}

void AgentTaskRecordStore::writeLines(const AgentTaskState& state)
{
    // Those of each run the state holds that are not stored yet. Lines come in sequence order,
    // so the walk from the end stops at the first stored one.
    std::vector<std::pair<QString, qint64>> linesWritten;
    for (auto it = state.logs.cbegin(); it != state.logs.cend(); ++it) {
        const qint64 storedUpTo = m_storedUpTo.value(it.key(), 0);
        qint64 newest = storedUpTo;
        const QList<AgentTaskLogLine>& lines = it.value();
        for (auto line = lines.crbegin(); line != lines.crend() && line->sequence > storedUpTo; ++line) {
            m_context.insert(AgentTaskLogRecord::from(it.key(), *line));
            newest = std::max(newest, line->sequence);
        }
        if (newest != storedUpTo)
            linesWritten.emplace_back(it.key(), newest);
    }
    if (!m_context.hasChanges())
        return;
    try {
        m_context.save(ModelContainer::Durability::processCrash);
    } catch (const ModelStoreError& error) {
        // The lines stay in the state, which keeps a run's lines until they are stored: they
        // are read from there and written again by the next save.
        m_logger.error("task-store.swiftdata-save.failed", {{"error", error.message()}, {"", error.detail()}});
        return;
    }
    for (const auto& [runID, sequence] : linesWritten)
        m_storedUpTo.insert(runID, sequence);
}

bool AgentTaskRecordStore::write(const AgentTaskState& state, ModelContainer::Durability durability)
{
    // The lines go first, in a transaction of their own: output the store cannot take never
    // keeps a run's end from being saved, and the records' sync, when they ask for one, takes the
    // lines' commit with it.
    writeLines(state);

    // What this save changes, remembered only once it has committed.
    std::vector<StoredRun> runsWritten;

    // Definitions: only those changed since the last committed save, unless the list was
    // replaced.
    const DefinitionWrites definitions =
        m_allDefinitionsChanged ? writeAllDefinitions(state.tasks) : writeChangedDefinitions();

    // Runs: inserted once, then only their changing fields follow the state.
    qsizetype runsStoredAndListed = 0;
    for (const AgentTaskRun& run : state.runs) {
        const auto stored = m_runs.records.constFind(run.taskRunId);
        runsStoredAndListed += stored != m_runs.records.cend();
        if (stored == m_runs.records.cend()) {
            runsWritten.push_back({AgentTaskRunRecord::from(run), run.artifacts});
        } else if (stored->record.status != run.status || stored->record.exitCode != run.exitCode
                   || stored->record.finishedAt != run.finishedAt || stored->artifacts != run.artifacts
                   || stored->record.processGroupLeaderID != (run.processGroup ? std::optional<qint64>(run.processGroup->leaderID) : std::nullopt)) {
            StoredRun changed = *stored;
            changed.record.update(run);
            changed.artifacts = run.artifacts;
            runsWritten.push_back(std::move(changed));
        }
    }
    for (const StoredRun& run : runsWritten)
        m_context.insert(run.record);
    // Runs the retention let go of; when every stored run is still listed, none.
    QStringList runsDeleted;
    if (m_runs.complete && runsStoredAndListed != m_runs.records.size()) {
        QSet<QString> listedRuns;
        for (const AgentTaskRun& run : state.runs)
            listedRuns.insert(run.taskRunId);
        for (auto it = m_runs.records.cbegin(); it != m_runs.records.cend(); ++it) {
            if (!listedRuns.contains(it.key())) {
                m_context.remove(it->record);
                runsDeleted.append(it.key());
            }
        }
    }

    if (m_context.hasChanges()) {
        try {
            m_context.save(durability);
        } catch (const ModelStoreError& error) {
            m_logger.error("task-store.swiftdata-save.failed", {{"error", error.message()}, {"", error.detail()}});
            return false;
        }
    }

    for (const QString& taskID : definitions.deleted)
        m_definitions.records.remove(taskID);
    for (const AgentTaskDefinition& definition : definitions.written)
        m_definitions.records.insert(definition.taskId, definition);
    m_changedDefinitions.clear();
    m_allDefinitionsChanged = false;
    for (StoredRun& run : runsWritten)
        m_runs.records.insert(run.record.taskRunID, std::move(run));
    for (const QString& runID : runsDeleted)
        m_runs.records.remove(runID);
    return true;
}
