#include "core/diagnostics/AgentDiagnosticsLogWriter.h"

#include "platform/crypto/SecureRandom.h"
#include "platform/store/ModelContext.h"


#include <optional>
#include <utility>

namespace {

// The newest entries are read in pages that start small and grow, so that a log written before
// entries were bounded (one entry may hold megabytes) is not read whole to find where to cut.
constexpr qint64 firstPage = 8;
constexpr qint64 largestPage = 256;

std::vector<StoreSort> newestFirst()
{
    return {StoreSort::reverse(QStringLiteral("createdAt"))};
}

qint64 utf8Bytes(const QString& text)
{
    // At most three bytes per UTF-16 unit; counted exactly, since it decides what is kept.
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

} // namespace

qint64 AgentDiagnosticsLogWriter::recordBytes(const AgentDiagnosticRecord& record)
{
    constexpr qint64 fixedShare = 96;
    return fixedShare + utf8Bytes(record.id) + utf8Bytes(record.type) + utf8Bytes(record.method.value_or(QString()))
           + utf8Bytes(record.path) + utf8Bytes(record.errorCode.value_or(QString()))
           + utf8Bytes(record.detail.value_or(QString()));
}

AgentDiagnosticsLogWriter::AgentDiagnosticsLogWriter(ModelSchema schema, QString filePath, qint64 retained,
                                                     qint64 retainedBytes)
    : m_schema(std::move(schema)), m_filePath(std::move(filePath)), m_retained(retained),
      m_retainedBytes(retainedBytes), m_thread([this] { run(); })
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

void AgentDiagnosticsLogWriter::read(std::function<void(ModelContext*)> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
}

void AgentDiagnosticsLogWriter::run()
{
    // Opened on this thread, which alone uses it; opened again after a failure, so that a store
    // that was briefly unavailable gets the later batches.
    std::optional<ModelContext> context;
    // The log's length and bytes as far as this thread knows them, so that they are not read
    // per batch.
    std::optional<qint64> stored;
    std::optional<qint64> storedBytes;
    // Each stored entry's bytes, oldest first, while this thread knows them all (`stored` is
    // set): a cut then needs no reading back of the entries it keeps, which costs far more than
    // writing them did.
    std::deque<qint64> known;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock,
                       [&] { return m_stopping || !m_waiting.empty() || m_cutRequested || !m_jobs.empty(); });
        if (m_waiting.empty() && !m_cutRequested && m_jobs.empty())
            return; // stopping, and everything handed over is written
        std::vector<AgentDiagnosticRecord> batch;
        batch.swap(m_waiting);
        std::vector<std::function<void(ModelContext*)>> jobs;
        jobs.swap(m_jobs);
        const bool cutRequested = std::exchange(m_cutRequested, false) || !jobs.empty();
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
                if (saveBatch(*context, batch) && stored && storedBytes) {
                    // Counted as saved, with the ids the save gave them.
                    for (const AgentDiagnosticRecord& record : batch) {
                        const qint64 bytes = recordBytes(record);
                        *storedBytes += bytes;
                        known.push_back(bytes);
                    }
                    *stored += qint64(batch.size());
                } else {
                    stored.reset();
                }
            }
            if (cutRequested || !stored || !storedBytes || *stored > m_retained + cutSlack
                || *storedBytes > m_retainedBytes + cutSlackBytes) {
                const std::optional<Kept> kept = stored && storedBytes
                                                     ? cutKnown(*context, m_retained, m_retainedBytes, known)
                                                     : cut(*context, m_retained, m_retainedBytes, &known);
                stored = kept ? std::optional<qint64>(kept->count) : std::nullopt;
                storedBytes = kept ? std::optional<qint64>(kept->bytes) : std::nullopt;
            }
            if (!stored)
                known.clear();
        }
        for (const auto& job : jobs)
            job(context ? &*context : nullptr);
        lock.lock();
        m_written = handedOver;
        m_changed.notify_all();
    }
}

void AgentDiagnosticsLogWriter::writeBatch(ModelContext& context, std::vector<AgentDiagnosticRecord>& batch,
                                           qint64 retained, qint64 retainedBytes)
{
    if (saveBatch(context, batch))
        cut(context, retained, retainedBytes);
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

std::optional<AgentDiagnosticsLogWriter::Kept> AgentDiagnosticsLogWriter::cut(ModelContext& context, qint64 retained,
                                                                             qint64 retainedBytes,
                                                                             std::deque<qint64>* keptBytes)
{
    if (keptBytes)
        keptBytes->clear();
    // The newest entries are counted until either bound would be passed; only the older ones go.
    // Read from the store alone, after the batch was saved.
    try {
        const qint64 count = context.fetchCount<AgentDiagnosticRecord>();
        Kept kept;
        bool full = false;
        for (qint64 page = firstPage; !full && kept.count < count; page = std::min(page * 2, largestPage)) {
            FetchDescriptor<AgentDiagnosticRecord> newest(StorePredicate(), newestFirst(), page);
            newest.offset = kept.count;
            const std::vector<AgentDiagnosticRecord> records = context.fetch(newest);
            if (records.empty())
                break;
            for (const AgentDiagnosticRecord& record : records) {
                const qint64 bytes = recordBytes(record);
                if (kept.count + 1 > retained || kept.bytes + bytes > retainedBytes) {
                    full = true;
                    break;
                }
                ++kept.count;
                kept.bytes += bytes;
                if (keptBytes)
                    keptBytes->push_front(bytes);
            }
        }
        if (kept.count < count)
            keepNewest(context, count, kept.count);
        return kept;
    } catch (const AgentError&) {
        // A failed read or save leaves the log longer for now; a later batch cuts it.
        context.rollback();
        if (keptBytes)
            keptBytes->clear();
        return std::nullopt;
    }
}

std::optional<AgentDiagnosticsLogWriter::Kept> AgentDiagnosticsLogWriter::cutKnown(ModelContext& context,
                                                                                  qint64 retained,
                                                                                  qint64 retainedBytes,
                                                                                  std::deque<qint64>& known)
{
    try {
        // Only this thread writes the log; should the store hold other than what it knows all
        // the same, the entries are read back as without it.
        const qint64 count = context.fetchCount<AgentDiagnosticRecord>();
        if (count != qint64(known.size()))
            return cut(context, retained, retainedBytes, &known);
        Kept kept;
        for (auto entry = known.rbegin(); entry != known.rend(); ++entry) {
            if (kept.count + 1 > retained || kept.bytes + *entry > retainedBytes)
                break;
            ++kept.count;
            kept.bytes += *entry;
        }
        if (kept.count < count) {
            keepNewest(context, count, kept.count);
            known.erase(known.begin(), known.begin() + (count - kept.count));
        }
        return kept;
    } catch (const AgentError&) {
        context.rollback();
        known.clear();
        return std::nullopt;
    }
}

void AgentDiagnosticsLogWriter::keepNewest(ModelContext& context, qint64 count, qint64 kept)
{
    if (kept == 0) {
        context.removeWhere<AgentDiagnosticRecord>(StorePredicate());
        context.save(ModelContainer::Durability::processCrash);
        return;
    }
    const auto oldestFirst = std::vector<StoreSort>{StoreSort::forward(QStringLiteral("createdAt"))};
    // Everything older than the oldest record kept goes in one statement, without being read
    // first.
    FetchDescriptor<AgentDiagnosticRecord> firstKept(StorePredicate(), oldestFirst, 1);
    firstKept.offset = count - kept;
    const std::vector<AgentDiagnosticRecord> boundary = context.fetch(firstKept);
    if (!boundary.empty()) {
        context.removeWhere<AgentDiagnosticRecord>(
            StorePredicate::less(QStringLiteral("createdAt"), boundary.front().createdAt));
        context.save(ModelContainer::Durability::processCrash);
        count = context.fetchCount<AgentDiagnosticRecord>();
    }
    // Records of the same moment as that one but older still are left; they go by id.
    if (count > kept) {
        const std::vector<AgentDiagnosticRecord> oldest =
            context.fetch(FetchDescriptor<AgentDiagnosticRecord>(StorePredicate(), oldestFirst, count - kept));
        QStringList ids;
        for (const AgentDiagnosticRecord& record : oldest)
            ids.append(record.id);
        context.removeWhere<AgentDiagnosticRecord>(StorePredicate::isIn(QStringLiteral("id"), ids));
        context.save(ModelContainer::Durability::processCrash);
    }
}
