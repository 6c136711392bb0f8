#pragma once

#include "platform/logging/AppLogger.h"
#include "platform/store/ModelContext.h"
#include "projectops/tasks/records/AgentTaskDefinitionRecord.h"
#include "projectops/tasks/records/AgentTaskLogRecord.h"
#include "projectops/tasks/records/AgentTaskRunRecord.h"
#include "projectops/tasks/records/AgentTaskStateStorage.h"

#include <QHash>
#include <QSet>
#include <QThreadPool>

#include <memory>

// The task state as records of the object store, over a context of its own on the shared
// container. A save makes the records match the state:
// - a definition record per definition; records of definitions that left the state are deleted.
//   Only the definitions told changed since the last save are looked at (definitionChanged), so
//   saving one definition, or a run beside many definitions, writes and compares no other;
//   after definitionsReplaced() the save compares the whole list;
// - a run record per run ever saved; an existing one takes only the run's status, exit code,
//   finish time and artifacts, and the records of runs the retention let go of are deleted;
// - a log record per line the state holds that is not stored yet; a stored line is never
//   rewritten. Lines are the output's only copy once stored: the state may let go of a run's
//   lines (keepsOutput), and they leave the store only through pruneOutput.
// Each save is two transactions: the lines first, without a disk sync, then the definitions
// and runs, so output the store cannot take never keeps a run's end from being stored; save()
// says whether the second took. The records as last loaded or saved are remembered, so a save
// writes only what differs (a line appended to a long history costs one insert, not a walk of
// the store), and a save that fails leaves that memory as it was: the next save writes again
// everything that still differs. A kind whose records could not be fetched at load is never
// deleted from while this store lives, so data that could not be read is not destroyed.
//
// After a load, runs are newest first (later stored first among equal start times) and
// definitions in the order they were first stored; no lines are loaded. With a store file,
// reading a run's lines and pruning them off the main thread go through a connection of their
// own on one thread of their own (SQLite's WAL lets it read while the main connection writes);
// an in-memory store does both on the main thread.
class AgentTaskRecordStore final : public AgentTaskStateStorage {
public:
    AgentTaskRecordStore(std::shared_ptr<ModelContainer> container, AppLogger logger);
    ~AgentTaskRecordStore() override;

    AgentTaskState load() override;
    bool save(const AgentTaskState& state) override;
    bool definitionsReadable() const override { return m_definitions.complete; }
    bool runsReadable() const override { return m_runs.complete; }
    std::optional<QList<AgentTaskDefinition>> loadDefinitions() override;
    // Committed without a disk sync: it survives a crash of the Agent, and after a power loss
    // at most the last batch of output is missing.
    OutputSave saveOutput(const AgentTaskState& state, bool mayWait = true) override;

    void definitionChanged(const QString& taskId, const std::optional<AgentTaskDefinition>& definition) override;
    void definitionsReplaced() override { m_allDefinitionsChanged = true; }
    qint64 definitionsExamined() const override { return m_definitionsExamined; }

    bool keepsOutput() const override { return true; }
    bool isStored(const QString& runID, qint64 lastSequence) const override;
    void forget(const QString& runID) override { m_storedUpTo.remove(runID); }
    QList<AgentTaskLogLine> storedLines(const QString& runID) override;
    QFuture<QList<AgentTaskLogLine>> readStoredLines(const QString& runID) override;
    qint64 lastStoredSequence(const QString& runID) override;
    qint64 pruneOutput(double cutOffMilliseconds, const QStringList& goneRuns) override;
    QFuture<qint64> pruneOutputOffMainThread(double cutOffMilliseconds, const QStringList& goneRuns) override;

    // Lines one transaction of a prune removes, so the main connection never waits long for
    // its own writes while a prune runs beside it.
    static constexpr qsizetype pruneBatch = 500;

private:
    bool write(const AgentTaskState& state, ModelContainer::Durability durability);
    void writeLines(const AgentTaskState& state);
    struct Connection;

    // What is known of one kind's stored records.
    template <class Stored>
    struct Known {
        Stored records;
        // False when the kind could not be fetched at load: `records` then holds only what
        // this store wrote, and nothing of the kind is deleted.
        bool complete = true;
    };

    struct StoredRun {
        AgentTaskRunRecord record;
        // The record's artifacts as values, to tell a change without writing JSON.
        QList<AgentArtifact> artifacts;
    };

    // What this save does to the definitions, and what the store then holds of them.
    struct DefinitionWrites {
        std::vector<AgentTaskDefinition> written;
        QStringList deleted;
    };
    DefinitionWrites writeChangedDefinitions();
    DefinitionWrites writeAllDefinitions(const QList<AgentTaskDefinition>& definitions);
    // Queues the definition's record when it differs from the stored one.
    void writeDefinition(const AgentTaskDefinition& definition, DefinitionWrites& writes);

    ModelContext m_context;
    AppLogger m_logger;
    // The definitions as stored, by id. They share their texts with the state's.
    Known<QHash<QString, AgentTaskDefinition>> m_definitions;
    // The definitions changed since the last save that committed: the new value, or none for one
    // that left the state.
    QHash<QString, std::optional<AgentTaskDefinition>> m_changedDefinitions;
    bool m_allDefinitionsChanged = false;
    qint64 m_definitionsExamined = 0;
    Known<QHash<QString, StoredRun>> m_runs;
    // For each run whose lines the state holds, the largest sequence stored: its lines are
    // appended in sequence order, so every line up to it is stored.
    QHash<QString, qint64> m_storedUpTo;
    // The off-thread connection (store file only) and the one thread it is used on.
    std::shared_ptr<Connection> m_connection;
    QThreadPool m_worker;
};
