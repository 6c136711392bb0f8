#pragma once

#include "core/diagnostics/AgentDiagnosticRecord.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelSchema.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class ModelContext;

// Writes the diagnostics log's batches to the store on a thread of its own, over a connection
// of its own to the store's file, so that a busy API pays no store write on the thread that
// answers requests; reads of the log run there too (read()), so that neither the size of the log
// nor a slow disk holds up that thread. Batches are written in the order they were handed over;
// each is given its ids there and saved in one transaction. The log is cut to its newest entries
// that fit both `retained` entries and `retainedBytes` (recordBytes()) on every drain() and
// read(), and whenever a batch would take it past cutSlack entries or cutSlackBytes beyond them,
// since finding the oldest entries costs more than writing a batch: a batch never leaves the
// store holding more than the bounds and their slack. This thread knows each stored entry's
// bytes, moment and id, so such a cut reads nothing back and rides in the transaction of the
// batch that calls for it.
// What waits for the thread is bounded too: beyond the newest entries that the log could keep,
// older ones waiting are dropped, since the cut would take them anyway. A batch that cannot be
// written is dropped: the log is best effort.
//
// Only for a store on disk: an in-memory store has no second connection, and its owner writes
// the batches itself with writeBatch().
class AgentDiagnosticsLogWriter {
public:
    static constexpr qint64 cutSlack = 1000;
    static constexpr qint64 cutSlackBytes = 512 * 1024;

    // What one entry counts against the log's bytes: its texts in UTF-8 and a fixed share for
    // its numbers, dates and the row around them.
    static qint64 recordBytes(const AgentDiagnosticRecord& record);

    AgentDiagnosticsLogWriter(ModelSchema schema, QString filePath, qint64 retained, qint64 retainedBytes);
    // Writes what was handed over, then stops the thread.
    ~AgentDiagnosticsLogWriter();
    AgentDiagnosticsLogWriter(const AgentDiagnosticsLogWriter&) = delete;
    AgentDiagnosticsLogWriter& operator=(const AgentDiagnosticsLogWriter&) = delete;

    // Takes the batch and returns at once, leaving `batch` empty (with the room of one written
    // earlier, when there is one, for the caller's next batch).
    void write(std::vector<AgentDiagnosticRecord>& batch);
    // Returns once every batch handed over before the call is in the store (or dropped) and the
    // log is cut, so that a read made afterwards on another connection sees it.
    void drain();
    // Runs `job` on the log's thread once every batch handed over before the call is written and
    // the log is cut, with the log's connection, or null when the store cannot be opened.
    // Returns at once; jobs run in the order they were handed over.
    void read(std::function<void(ModelContext*)> job);

    // Gives the records their ids, saves them in one transaction (without a disk sync: crash
    // durability is enough for the log) and cuts the log to its newest `retained` entries.
    // Never throws.
    static void writeBatch(ModelContext& context, std::vector<AgentDiagnosticRecord>& batch, qint64 retained,
                           qint64 retainedBytes);

private:
    // One stored entry as this thread knows it.
    struct Entry {
        qint64 bytes = 0;
        qint64 createdAt = 0; // UTC milliseconds, as stored
        QString id;
    };
    // The log as this thread knows it: every stored entry, oldest first, while `known`.
    struct Log {
        bool known = false;
        std::deque<Entry> entries;
        qint64 bytes = 0;
        void forget()
        {
            known = false;
            entries.clear();
            bytes = 0;
        }
    };
    struct Kept {
        qint64 count = 0;
        qint64 bytes = 0;
    };

    void run();
    // Writes one hand-over (which may hold no records) and cuts the log when it is due.
    void writeKnown(ModelContext& context, std::vector<AgentDiagnosticRecord>& batch, bool cutRequested, Log& log);
    // False when ids could not be made.
    static bool giveIds(std::vector<AgentDiagnosticRecord>& batch);
    static bool saveBatch(ModelContext& context, std::vector<AgentDiagnosticRecord>& batch);
    // What was kept, or absent when the log could not be read or cut. With `log`, also learns
    // each kept entry, reading them back.
    static std::optional<Kept> cut(ModelContext& context, qint64 retained, qint64 retainedBytes, Log* log = nullptr);
    // Deletes all but the newest `kept` entries.
    static void keepNewest(ModelContext& context, qint64 count, qint64 kept);

    const ModelSchema m_schema;
    const QString m_filePath;
    const qint64 m_retained;
    const qint64 m_retainedBytes;
    std::vector<std::function<void(ModelContext*)>> m_jobs;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<AgentDiagnosticRecord> m_waiting;
    // At least what recordBytes() gives for the records waiting (their texts counted one byte a
    // unit), so that the newest ones alone show when the older ones cannot be kept.
    qint64 m_waitingBytes = 0;
    // An emptied batch, handed back to the caller by write().
    std::vector<AgentDiagnosticRecord> m_spare;
    // Hand-overs (batches and drains) made and done.
    std::uint64_t m_handedOver = 0;
    std::uint64_t m_written = 0;
    bool m_cutRequested = false;
    bool m_stopping = false;
    std::thread m_thread;
};
