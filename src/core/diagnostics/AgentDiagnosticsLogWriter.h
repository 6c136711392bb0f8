#pragma once

#include "core/diagnostics/AgentDiagnosticRecord.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelSchema.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class ModelContext;

// Writes the diagnostics log's batches to the store on a thread of its own, over a connection
// of its own to the store's file, so that a busy API pays no store write on the thread that
// answers requests. Batches are written in the order they were handed over; each is given its
// ids there and saved in one transaction. The log is cut to its newest `retained` entries on
// every drain() and whenever it has grown cutSlack beyond them, since finding the oldest
// entries costs more than writing a batch. A batch that cannot be written is dropped: the log
// is best effort.
//
// Only for a store on disk: an in-memory store has no second connection, and its owner writes
// the batches itself with writeBatch().
class AgentDiagnosticsLogWriter {
public:
    static constexpr qint64 cutSlack = 1000;

    AgentDiagnosticsLogWriter(ModelSchema schema, QString filePath, qint64 retained);
    // Writes what was handed over, then stops the thread.
    ~AgentDiagnosticsLogWriter();
    AgentDiagnosticsLogWriter(const AgentDiagnosticsLogWriter&) = delete;
    AgentDiagnosticsLogWriter& operator=(const AgentDiagnosticsLogWriter&) = delete;

    // Returns at once.
    void write(std::vector<AgentDiagnosticRecord> batch);
    // Returns once every batch handed over before the call is in the store (or dropped) and the
    // log is cut, so that a read made afterwards on another connection sees it.
    void drain();

    // Gives the records their ids, saves them in one transaction (without a disk sync: crash
    // durability is enough for the log) and cuts the log to its newest `retained` entries.
    // Never throws.
    static void writeBatch(ModelContext& context, std::vector<AgentDiagnosticRecord>& batch, qint64 retained);

private:
    void run();
    static bool saveBatch(ModelContext& context, std::vector<AgentDiagnosticRecord>& batch);
    // False when the log could not be read or cut.
    static bool cut(ModelContext& context, qint64 retained);
    static std::optional<qint64> count(ModelContext& context);

    const ModelSchema m_schema;
    const QString m_filePath;
    const qint64 m_retained;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<AgentDiagnosticRecord> m_waiting;
    // Hand-overs (batches and drains) made and done.
    std::uint64_t m_handedOver = 0;
    std::uint64_t m_written = 0;
    bool m_cutRequested = false;
    bool m_stopping = false;
    std::thread m_thread;
};
