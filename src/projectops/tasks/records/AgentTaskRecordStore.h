#pragma once

#include "platform/logging/AppLogger.h"
#include "platform/store/ModelContext.h"
#include "projectops/tasks/records/AgentTaskDefinitionRecord.h"
#include "projectops/tasks/records/AgentTaskLogRecord.h"
#include "projectops/tasks/records/AgentTaskRunRecord.h"
#include "projectops/tasks/records/AgentTaskStateStorage.h"

#include <QHash>
#include <QSet>

#include <memory>

// The task state as records of the object store, over a context of its own on the shared
// container. A save makes the records match the state:
// - a definition record per definition; records of definitions that left the state are deleted;
// - a run record per run ever saved; run records are never deleted, and an existing one takes
//   only the run's status, exit code, finish time and artifacts;
// - a log record per line; a stored line is never rewritten, and lines that left the state
//   (retention) are deleted.
// Each save is one transaction. The records as last loaded or saved are remembered, so a save
// writes only what differs (a line appended to a long history costs one insert, not a walk of
// the store), and a save that fails leaves that memory as it was: the next save writes again
// everything that still differs. A kind whose records could not be fetched at load is never
// deleted from while this store lives, so data that could not be read is not destroyed.
//
// After a load, runs are newest first (later stored first among equal start times), definitions
// in the order they were first stored, and each run's lines by sequence.
class AgentTaskRecordStore final : public AgentTaskStateStorage {
public:
    AgentTaskRecordStore(std::shared_ptr<ModelContainer> container, AppLogger logger);

    AgentTaskState load() override;
    void save(const AgentTaskState& state) override;
    // Committed without a disk sync: it survives a crash of the Agent, and after a power loss
    // at most the last batch of output is missing.
    void saveOutput(const AgentTaskState& state) override;

private:
    void write(const AgentTaskState& state, ModelContainer::Durability durability);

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

    ModelContext m_context;
    AppLogger m_logger;
    Known<QHash<QString, AgentTaskDefinitionRecord>> m_definitions;
    Known<QHash<QString, StoredRun>> m_runs;
    // Stored sequences per run id.
    Known<QHash<QString, QSet<qint64>>> m_logs;
    // The state's line lists as last loaded or saved. They share their data with the state's
    // until the state changes one, so a run whose list still shares it is known unchanged
    // without looking at its lines.
    QHash<QString, QList<AgentTaskLogLine>> m_savedLines;
};
