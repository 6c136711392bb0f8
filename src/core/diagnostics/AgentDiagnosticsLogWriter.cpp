#include "core/diagnostics/AgentDiagnosticsLogWriter.h"

#include "platform/crypto/SecureRandom.h"
#include "platform/process/ThreadPriority.h"
#include "platform/store/ModelContext.h"


#include <optional>
#include <utility>

namespace {

// The newest entries are read in pages that start small, so that a log written before entries
// were bounded (one entry may hold megabytes) is not read whole to find where to cut. Each
// further page holds about as many entries as the bytes still allowed take at the size seen so
// far: a log of small entries is read in two pages, since each page is sorted afresh.
constexpr qint64 firstPage = 8;

qint64 nextPage(qint64 keptCount, qint64 keptBytes, qint64 retained, qint64 retainedBytes)
{
    const qint64 average = keptCount > 0 ? std::max<qint64>(1, keptBytes / keptCount) : 1;
    // One more than the bounds allow, so that the page shows where they are reached.
    const qint64 byBytes = (retainedBytes - keptBytes) / average + 1;
    return std::max(firstPage, std::min(byBytes, retained - keptCount + 1));
}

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

// What an entry's numbers, dates and row count against the log's bytes.
constexpr qint64 fixedShare = 96;

// What recordBytes() gives at least, without counting: every text unit is one UTF-8 byte or
// more, and the id may not be given yet.
qint64 leastBytes(const AgentDiagnosticRecord& record)
{
    return fixedShare + record.textLength();
}

// The largest emptied batch kept for the next one, in records.
constexpr size_t maximumSpare = 4096;

// Entries of the cut's oldest moment kept that still go are named one by one; past this many
// (the clock was set back far) the log is read back to be cut instead.
constexpr qsizetype maximumIdsPerCut = 4096;

} // namespace

qint64 AgentDiagnosticsLogWriter::recordBytes(const AgentDiagnosticRecord& record)
{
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

void AgentDiagnosticsLogWriter::write(std::vector<AgentDiagnosticRecord>& batch)
{
    if (batch.empty())
        return;
    qint64 batchBytes = 0;
    for (const AgentDiagnosticRecord& record : batch)
        batchBytes += leastBytes(record);
    {
        std::lock_guard lock(m_mutex);
        m_waitingBytes += batchBytes;
        if (m_waiting.empty()) {
            m_waiting.swap(batch);
        } else {
            m_waiting.insert(m_waiting.end(), std::make_move_iterator(batch.begin()),
                             std::make_move_iterator(batch.end()));
            batch.clear();
        }
        // The caller fills room an earlier batch had rather than fresh memory, whose first use
        // costs a page fault per page.
        if (batch.capacity() < m_spare.capacity())
            batch.swap(m_spare);
        if (qint64(m_waiting.size()) > m_retained || m_waitingBytes > m_retainedBytes) {
            // The thread is behind (a slow or locked disk): of what waits, only the newest entries
            // that fit the bounds could be kept, so the older ones go now rather than pile up.
            qint64 count = 0;
            qint64 bytes = 0;
            auto firstKept = m_waiting.end();
            while (firstKept != m_waiting.begin()) {
                const qint64 least = leastBytes(*(firstKept - 1));
                if (count + 1 > m_retained || bytes + least > m_retainedBytes)
                    break;
                ++count;
                bytes += least;
                --firstKept;
            }
            m_waiting.erase(m_waiting.begin(), firstKept);
            m_waitingBytes = bytes;
        }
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
    // A batch is written in one burst of several milliseconds; on a busy machine it waits for a
    // free core rather than delaying a request's answer.
    ThreadPriority::yieldToOtherWork();
    // Opened on this thread, which alone uses it; opened again after a failure, so that a store
    // that was briefly unavailable gets the later batches.
    std::optional<ModelContext> context;
    Log log;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock,
                       [&] { return m_stopping || !m_waiting.empty() || m_cutRequested || !m_jobs.empty(); });
        if (m_waiting.empty() && !m_cutRequested && m_jobs.empty())
            return; // stopping, and everything handed over is written
        std::vector<AgentDiagnosticRecord> batch;
        batch.swap(m_waiting);
        m_waitingBytes = 0;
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
        if (context)
            writeKnown(*context, batch, cutRequested, log);
        for (const auto& job : jobs)
            job(context ? &*context : nullptr);
        batch.clear();
        lock.lock();
        if (batch.capacity() > m_spare.capacity() && batch.capacity() <= maximumSpare)
            m_spare.swap(batch);
        m_written = handedOver;
        m_changed.notify_all();
    }
}

void AgentDiagnosticsLogWriter::writeKnown(ModelContext& context, std::vector<AgentDiagnosticRecord>& batch,
                                           bool cutRequested, Log& log)
{
    // The log is read back once, when this thread does not know it (at first, after a failure);
    // from then on what it writes and cuts keeps `log` in step.
    if (!log.known)
        cut(context, m_retained, m_retainedBytes, &log);
    if (!giveIds(batch))
        batch.clear();
    const qint64 before = qint64(log.entries.size());
    for (const AgentDiagnosticRecord& record : batch) {
        const qint64 bytes = recordBytes(record);
        log.entries.push_back({bytes, record.createdAt.toMSecsSinceEpoch(), record.id});
        log.bytes += bytes;
    }
    const bool due = cutRequested || !log.known || qint64(log.entries.size()) > m_retained + cutSlack
                     || log.bytes > m_retainedBytes + cutSlackBytes;
    // How many of the oldest entries go, and the statements that remove them.
    qint64 gone = 0;
    bool planned = false;
    std::vector<StorePredicate> removals;
    if (due && log.known) {
        try {
            // Only this thread writes the log; should the store hold other than what it knows
            // all the same, the entries are read back as without it.
            if (context.fetchCount<AgentDiagnosticRecord>() != before)
                log.forget();
        } catch (const AgentError&) {
            log.forget();
        }
    }
    if (due && log.known) {
        Kept kept;
        for (auto entry = log.entries.rbegin(); entry != log.entries.rend(); ++entry) {
            if (kept.count + 1 > m_retained || kept.bytes + entry->bytes > m_retainedBytes)
                break;
            ++kept.count;
            kept.bytes += entry->bytes;
        }
        gone = qint64(log.entries.size()) - kept.count;
        planned = true;
        if (gone > 0 && kept.count == 0) {
            removals.push_back(StorePredicate());
        } else if (gone > 0) {
            // Everything older than the oldest moment kept goes in one statement, without being
            // read; entries of that moment or later that still go (a busy log records many
            // within one millisecond) go by id.
            qint64 firstKept = log.entries[size_t(gone)].createdAt;
            for (size_t i = size_t(gone); i < log.entries.size(); ++i)
                firstKept = std::min(firstKept, log.entries[i].createdAt);
            QStringList ids;
            for (size_t i = 0; i < size_t(gone) && ids.size() <= maximumIdsPerCut; ++i) {
                if (log.entries[i].createdAt >= firstKept)
                    ids.append(log.entries[i].id);
            }
            if (ids.size() > maximumIdsPerCut) {
                // A clock set back far: the slower cut that reads the log sorts it out.
                planned = false;
                gone = 0;
            } else {
                removals.push_back(StorePredicate::less(QStringLiteral("createdAt"), firstKept));
                if (!ids.isEmpty()) {
                    // Padded to a power of two, so that the store keeps a statement per power
                    // rather than one per length.
                    qsizetype padded = 1;
                    while (padded < ids.size())
                        padded *= 2;
                    while (ids.size() < padded)
                        ids.append(ids.constLast());
                    removals.push_back(StorePredicate::isIn(QStringLiteral("id"), ids));
                }
            }
        }
    }
    if (!batch.empty() || !removals.empty()) {
        for (const AgentDiagnosticRecord& record : batch)
            context.insert(record);
        // After the inserts: some of the new entries may go at once.
        for (const StorePredicate& removal : removals)
            context.removeWhere<AgentDiagnosticRecord>(removal);
        try {
            // Crash durability is enough for a log that is best effort anyway, and skips a disk
            // sync per batch.
            context.save(ModelContainer::Durability::processCrash);
        } catch (const AgentError&) {
            context.rollback();
            log.forget();
        }
    }
    if (log.known && gone > 0) {
        for (qint64 i = 0; i < gone; ++i) {
            log.bytes -= log.entries.front().bytes;
            log.entries.pop_front();
        }
    }
    if (!log.known || (due && !planned))
        cut(context, m_retained, m_retainedBytes, &log);
}

void AgentDiagnosticsLogWriter::writeBatch(ModelContext& context, std::vector<AgentDiagnosticRecord>& batch,
                                           qint64 retained, qint64 retainedBytes)
{
    if (giveIds(batch) && saveBatch(context, batch))
        cut(context, retained, retainedBytes);
}

bool AgentDiagnosticsLogWriter::giveIds(std::vector<AgentDiagnosticRecord>& batch)
{
    try {
        for (AgentDiagnosticRecord& record : batch) {
            // Time-ordered, so that a busy log appends to its key's index instead of scattering
            // writes over it.
            if (record.id.isEmpty())
                record.id = QStringLiteral("diag_")
                            + secureTimeOrderedUUID(record.createdAt.toMSecsSinceEpoch()).toString(QUuid::WithoutBraces);
        }
        return true;
    } catch (const AgentError&) {
        // Without secure random bytes there are no ids: the batch is dropped, as a failed save's.
        return false;
    }
}

bool AgentDiagnosticsLogWriter::saveBatch(ModelContext& context, std::vector<AgentDiagnosticRecord>& batch)
{
    for (const AgentDiagnosticRecord& record : batch)
        context.insert(record);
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
                                                                             qint64 retainedBytes, Log* log)
{
    if (log)
        log->forget();
    // The newest entries are counted until either bound would be passed; only the older ones go.
    // Read from the store alone, after the batch was saved.
    try {
        const qint64 count = context.fetchCount<AgentDiagnosticRecord>();
        Kept kept;
        std::deque<Entry> entries;
        bool full = false;
        for (qint64 page = firstPage; !full && kept.count < count;
             page = nextPage(kept.count, kept.bytes, retained, retainedBytes)) {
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
                if (log)
                    entries.push_front({bytes, record.createdAt.toMSecsSinceEpoch(), record.id});
            }
        }
        if (kept.count < count)
            keepNewest(context, count, kept.count);
        if (log) {
            log->entries = std::move(entries);
            log->bytes = kept.bytes;
            log->known = true;
        }
        return kept;
    } catch (const AgentError&) {
        // A failed read or save leaves the log longer for now; a later batch cuts it.
        context.rollback();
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
