#include "core/diagnostics/AgentDiagnosticsLogWriter.h"

#include "platform/crypto/SecureRandom.h"
#include "platform/store/ModelContext.h"


#include <optional>
#include <utility>

AgentDiagnosticsLogWriter::AgentDiagnosticsLogWriter(ModelSchema schema, QString filePath, qint64 retained)
    : m_schema(std::move(schema)), m_filePath(std::move(filePath)), m_retained(retained), m_thread([this] { run(); })
{
}

AgentDiagnosticsLogWriter::~AgentDiagnosticsLogWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void AgentDiagnosticsLogWriter::write(std::vector<AgentDiagnosticRecord> batch)
{
    if (batch.empty())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty())
            m_waiting = std::move(batch);
        else
            m_waiting.insert(m_waiting.end(), std::make_move_iterator(batch.begin()),
                             std::make_move_iterator(batch.end()));
        ++m_handedOver;
    }
    m_changed.notify_all();
}

void AgentDiagnosticsLogWriter::drain()
{
    std::unique_lock lock(m_mutex);
    m_cutRequested = true;
    const std::uint64_t target = ++m_handedOver;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_written >= target; });
}

void AgentDiagnosticsLogWriter::run()
{
    // Opened on this thread, which alone uses it; opened again after a failure, so that a store
    // that was briefly unavailable gets the later batches.
    std::optional<ModelContext> context;
    // The log's length as far as this thread knows it, so that it is not counted per batch.
    std::optional<qint64> stored;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_waiting.empty() || m_cutRequested; });
        if (m_waiting.empty() && !m_cutRequested)
            return; // stopping, and everything handed over is written
        std::vector<AgentDiagnosticRecord> batch;
        batch.swap(m_waiting);
        const bool cutRequested = std::exchange(m_cutRequested, false);
        const std::uint64_t handedOver = m_handedOver;
        lock.unlock();
        if (!context) {
            try {
                context.emplace(ModelContainer::open(m_schema, m_filePath));
            } catch (const AgentError&) {
                // Dropped with its batch, as a failed save would be.
            }
        }
        if (context) {
            if (!batch.empty()) {
                if (saveBatch(*context, batch) && stored)
                    *stored += qint64(batch.size());
                else
                    stored.reset();
            }
            if (!stored)
                stored = count(*context);
            if (cutRequested || !stored || *stored > m_retained + cutSlack)
                stored = cut(*context, m_retained) ? std::optional<qint64>(m_retained) : std::nullopt;
        }
        lock.lock();
        m_written = handedOver;
        m_changed.notify_all();
    }
}

std::optional<qint64> AgentDiagnosticsLogWriter::count(ModelContext& context)
{
    try {
        return context.fetchCount<AgentDiagnosticRecord>();
    } catch (const AgentError&) {
        return std::nullopt;
    }
}

void AgentDiagnosticsLogWriter::writeBatch(ModelContext& context, std::vector<AgentDiagnosticRecord>& batch,
                                           qint64 retained)
{
    if (saveBatch(context, batch))
        cut(context, retained);
}

bool AgentDiagnosticsLogWriter::saveBatch(ModelContext& context, std::vector<AgentDiagnosticRecord>& batch)
{
    for (AgentDiagnosticRecord& record : batch) {
        // Time-ordered, so that a busy log appends to its key's index instead of scattering
        // writes over it.
        if (record.id.isEmpty())
            record.id = QStringLiteral("diag_")
                        + secureTimeOrderedUUID(record.createdAt.toMSecsSinceEpoch()).toString(QUuid::WithoutBraces);
        context.insert(record);
    }
    // Crash durability is enough for a log that is best effort anyway, and skips a disk sync
    // per batch.
    try {
        context.save(ModelContainer::Durability::processCrash);
        return true;
    } catch (const AgentError&) {
        return false;
    }
}

bool AgentDiagnosticsLogWriter::cut(ModelContext& context, qint64 retained)
{
    // Only the oldest beyond the newest `retained` go. Read from the store alone, after the
    // batch was saved.
    try {
        qint64 count = context.fetchCount<AgentDiagnosticRecord>();
        if (count <= retained)
            return true;
        const auto oldestFirst = std::vector<StoreSort>{StoreSort::forward(QStringLiteral("createdAt"))};
        // Everything older than the oldest record kept goes in one statement, without being
        // read first.
        FetchDescriptor<AgentDiagnosticRecord> firstKept(StorePredicate(), oldestFirst, 1);
        firstKept.offset = count - retained;
        const std::vector<AgentDiagnosticRecord> boundary = context.fetch(firstKept);
        if (!boundary.empty()) {
            context.removeWhere<AgentDiagnosticRecord>(
                StorePredicate::less(QStringLiteral("createdAt"), boundary.front().createdAt));
            context.save(ModelContainer::Durability::processCrash);
            count = context.fetchCount<AgentDiagnosticRecord>();
        }
        // Records of the same moment as that one but older still are left; they go by id.
        if (count > retained) {
            const std::vector<AgentDiagnosticRecord> oldest =
                context.fetch(FetchDescriptor<AgentDiagnosticRecord>(StorePredicate(), oldestFirst, count - retained));
            QStringList ids;
            for (const AgentDiagnosticRecord& record : oldest)
                ids.append(record.id);
            context.removeWhere<AgentDiagnosticRecord>(StorePredicate::isIn(QStringLiteral("id"), ids));
            context.save(ModelContainer::Durability::processCrash);
        }
        return true;
    } catch (const AgentError&) {
        // A failed read or save leaves the log longer for now; a later batch cuts it.
        context.rollback();
        return false;
    }
}
