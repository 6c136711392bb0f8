#include "projectops/tasks/records/AgentTaskRecordStore.h"

#include "platform/store/ModelStoreError.h"

#include <QSet>

#include <algorithm>

AgentTaskRecordStore::AgentTaskRecordStore(std::shared_ptr<ModelContainer> container, AppLogger logger)
    : m_context(std::move(container)), m_logger(std::move(logger))
{
}

AgentTaskState AgentTaskRecordStore::load()
{
    AgentTaskState state;
    m_definitions = {};
    m_runs = {};
    m_logs = {};

    try {
        for (const AgentTaskDefinitionRecord& record : m_context.fetch<AgentTaskDefinitionRecord>()) {
            state.tasks.append(record.makeDefinition());
            m_definitions.records.insert(record.taskID, record);
        }
    } catch (const ModelStoreError&) {
        state.tasks.clear();
        m_definitions = {{}, false};
    }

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
        state.runs.clear();
        m_runs = {{}, false};
    }

    try {
        // Sorted by sequence, ties in store order, so grouping keeps each run's lines in order.
        const FetchDescriptor<AgentTaskLogRecord> bySequence(StorePredicate(), {StoreSort::forward("sequence")});
        for (const AgentTaskLogRecord& record : m_context.fetch(bySequence)) {
            state.logs[record.runID].append(record.makeLogLine());
            m_logs.records[record.runID].insert(record.sequence);
        }
    } catch (const ModelStoreError&) {
        state.logs.clear();
        m_logs = {{}, false};
    }
    m_savedLines = state.logs;
    return state;
}

void AgentTaskRecordStore::save(const AgentTaskState& state)
{
    write(state, ModelContainer::Durability::powerLoss);
}

void AgentTaskRecordStore::saveOutput(const AgentTaskState& state)
{
    write(state, ModelContainer::Durability::processCrash);
}

void AgentTaskRecordStore::write(const AgentTaskState& state, ModelContainer::Durability durability)
{
    // What this save changes, remembered only once it has committed.
    std::vector<AgentTaskDefinitionRecord> definitionsWritten;
    QStringList definitionsDeleted;
    std::vector<StoredRun> runsWritten;
    std::vector<std::pair<QString, qint64>> linesWritten;
    std::vector<std::pair<QString, qint64>> linesDeleted;
    QStringList logsCleared;

    // Definitions: one record per definition of the state, the rest deleted.
    QSet<QString> listed;
    for (const AgentTaskDefinition& definition : state.tasks) {
        if (listed.contains(definition.taskId))
            continue;
        listed.insert(definition.taskId);
        const auto stored = m_definitions.records.constFind(definition.taskId);
        if (stored == m_definitions.records.cend()) {
            definitionsWritten.push_back(AgentTaskDefinitionRecord::from(definition));
        } else {
            AgentTaskDefinitionRecord record = *stored;
            record.update(definition);
            if (!(record == *stored))
                definitionsWritten.push_back(std::move(record));
        }
    }
    if (m_definitions.complete) {
        for (auto it = m_definitions.records.cbegin(); it != m_definitions.records.cend(); ++it) {
            if (!listed.contains(it.key())) {
                m_context.remove(it.value());
                definitionsDeleted.append(it.key());
            }
        }
    }
    for (const AgentTaskDefinitionRecord& record : definitionsWritten)
        m_context.insert(record);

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

    // Log lines: new lines inserted, lines no longer in the state deleted.
    static const QSet<qint64> none;
    for (auto it = state.logs.cbegin(); it != state.logs.cend(); ++it) {
        const QString& runID = it.key();
        const auto saved = m_savedLines.constFind(runID);
        if (saved != m_savedLines.cend() && saved->isSharedWith(it.value()))
            continue;
        const auto found = m_logs.records.constFind(runID);
        const QSet<qint64>& stored = found == m_logs.records.cend() ? none : *found;
        qsizetype storedAndListed = 0;
        QSet<qint64> added;
        for (const AgentTaskLogLine& line : it.value()) {
            if (stored.contains(line.sequence)) {
                ++storedAndListed;
            } else if (!added.contains(line.sequence)) {
                added.insert(line.sequence);
                m_context.insert(AgentTaskLogRecord::from(runID, line));
                linesWritten.emplace_back(runID, line.sequence);
            }
        }
        // A run numbers its lines without repeats, so when every stored line is still listed
        // the counts agree and nothing of this run is deleted.
        if (!m_logs.complete || storedAndListed == stored.size())
            continue;
        QSet<qint64> listedSequences;
        for (const AgentTaskLogLine& line : it.value())
            listedSequences.insert(line.sequence);
        for (const qint64 sequence : stored) {
            if (!listedSequences.contains(sequence)) {
                AgentTaskLogRecord gone;
                gone.id = AgentTaskLogRecord::recordID(runID, sequence);
                m_context.remove(gone);
                linesDeleted.emplace_back(runID, sequence);
            }
        }
    }
    if (m_logs.complete) {
        for (auto it = m_logs.records.cbegin(); it != m_logs.records.cend(); ++it) {
            if (!state.logs.contains(it.key())) {
                m_context.removeWhere<AgentTaskLogRecord>(StorePredicate::equal("runID", it.key()));
                logsCleared.append(it.key());
            }
        }
    }

    if (m_context.hasChanges()) {
        try {
            m_context.save(durability);
        } catch (const ModelStoreError& error) {
            m_logger.error("task-store.swiftdata-save.failed", {{"error", error.message()}, {"", error.detail()}});
            return;
        }
    }

    for (const QString& taskID : definitionsDeleted)
        m_definitions.records.remove(taskID);
    for (AgentTaskDefinitionRecord& record : definitionsWritten)
        m_definitions.records.insert(record.taskID, std::move(record));
    for (StoredRun& run : runsWritten)
        m_runs.records.insert(run.record.taskRunID, std::move(run));
    for (const QString& runID : runsDeleted)
        m_runs.records.remove(runID);
    for (const QString& runID : logsCleared)
        m_logs.records.remove(runID);
    for (const auto& [runID, sequence] : linesDeleted) {
        QSet<qint64>& sequences = m_logs.records[runID];
        sequences.remove(sequence);
        if (sequences.isEmpty())
            m_logs.records.remove(runID);
    }
    for (const auto& [runID, sequence] : linesWritten)
        m_logs.records[runID].insert(sequence);
    m_savedLines = state.logs;
}
