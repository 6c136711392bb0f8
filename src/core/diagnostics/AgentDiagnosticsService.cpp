/*
 * Collects a record per logged request in memory and passes batches to the store, and builds
 * status, preflight and listing answers on demand. A record goes through record(), Log::add() and
 * Log::handOver(), and from there either to the writer's queue or straight into an in-memory
 * store. Listings first hand over what waits and then read, so that order is what makes them
 * complete. The waiting records, their byte count and the timer have no lock, so only the
 * service's own thread may touch them.
 */
#include "core/diagnostics/AgentDiagnosticsService.h"

#include "core/diagnostics/AgentDiagnosticsLogWriter.h"
#include "core/providers/AgentProviderService.h"
#include "core/settings/LANAddresses.h"
#include "platform/logging/AppLogger.h"

#include <QTimer>

namespace {

// Also serves as a marker: preflight() compares firstAddress() with this text to decide whether
// the network check passed.
const QString unavailableAddress = QStringLiteral("Unavailable");

std::optional<QString> cut(const std::optional<QString>& text)
{
    return text ? std::optional<QString>(AppLogger::cutValue(*text)) : std::nullopt;
}

// The newest entries, as many as the limit and the listing's bytes allow. Any thread, over a
// context used only there.
QList<AgentDiagnosticView> newestEvents(ModelContext* context, qint64 limit)
{
    // The writer passes null when it could not open the store. An empty list is returned so that
    // the caller's continuation still runs.
    if (!context)
        return {};
    std::vector<AgentDiagnosticRecord> records;
    try {
        records = context->fetch(FetchDescriptor<AgentDiagnosticRecord>(
            StorePredicate(), {StoreSort::reverse(QStringLiteral("createdAt"))}, limit));
    } catch (const AgentError&) {
        return {};
    }
    QList<AgentDiagnosticView> views;
    views.reserve(qsizetype(records.size()));
    qint64 bytes = 0;
    for (const AgentDiagnosticRecord& record : records) {
        // Counted before the entry is appended, so the total never passes the bound. With 500 KiB
        // listed, a 20 KiB entry ends the list at the 512 KiB bound, even if a smaller, older one
        // would still fit; the list therefore has no gaps.
        bytes += AgentDiagnosticsLogWriter::recordBytes(record);
        if (bytes > AgentDiagnosticsService::maximumListedBytes)
            break;
        views.append(AgentDiagnosticView::fromRecord(record));
    }
    return views;
}

} // namespace

struct AgentDiagnosticsService::Log {
    explicit Log(std::shared_ptr<ModelContainer> container) : context(container)
    {
        if (!container->isInMemory())
            writer = std::make_unique<AgentDiagnosticsLogWriter>(container->schema(), container->filePath(),
                                                                 retainedEvents, retainedBytes);
        timer.setSingleShot(true);
        timer.setInterval(batchDelay);
        QObject::connect(&timer, &QTimer::timeout, [this] { handOver(); });
    }

    void add(AgentDiagnosticRecord record)
    {
        // Two bytes per UTF-16 unit, so 262,144 units of text reach batchBytes (524,288) however
        // few records hold them.
        waitingBytes += 2 * record.textLength();
        if (waiting.empty())
            waiting.reserve(size_t(batchSize));
        waiting.push_back(std::move(record));
        // A running timer is left alone, so the delay counts from the first waiting record.
        // Restarting it for each record would let steady traffic postpone the batch until a size
        // bound is reached.
        if (waiting.size() >= size_t(batchSize) || waitingBytes >= batchBytes)
            handOver();
        else if (!timer.isActive())
            timer.start();
    }

    // Passes the waiting records on to be written: to the writer's thread for a store on disk,
    // here for an in-memory one.
    void handOver()
    {
        // Stopped even when the batch is handed over early, so that the next record starts a full
        // interval of its own.
        timer.stop();
        if (waiting.empty())
            return;
        waitingBytes = 0;
        if (writer) {
            writer->write(waiting);
        } else {
            // writeBatch() does not empty the vector it is given, so the records are moved to a
            // local one first; otherwise they would be inserted again with the next batch.
            std::vector<AgentDiagnosticRecord> batch;
            batch.swap(waiting);
            AgentDiagnosticsLogWriter::writeBatch(context, batch, retainedEvents, retainedBytes);
        }
    }

    // Everything recorded so far is in the store once this returns.
    void flush()
    {
        // The hand-over must come first, since drain() waits only for batches the writer has
        // already been given.
        handOver();
        if (writer)
            writer->drain();
    }

    // Reads the log; an in-memory log is also written through it (writeBatch).
    ModelContext context;
    // Null for an in-memory store; handOver(), flush() and readEventsThen() choose their path by
    // it.
    std::unique_ptr<AgentDiagnosticsLogWriter> writer;
    QTimer timer;
    std::vector<AgentDiagnosticRecord> waiting;
    qint64 waitingBytes = 0;
};

AgentDiagnosticsService::AgentDiagnosticsService(AgentConfiguration configuration,
                                                 const AgentRealtimeSubscriptionCounts* realtimeHub,
                                                 AgentProviderService& providerService,
                                                 std::shared_ptr<ModelContainer> container, AddressSource addresses)
    : m_configuration(std::move(configuration)),
      m_realtimeHub(realtimeHub),
      m_providerService(providerService),
      m_addresses(addresses ? std::move(addresses) : AddressSource([] { return privateLANIPv4Addresses(); }))
{
    if (container)
        m_log = std::make_unique<Log>(std::move(container));
}

// Defaulted here, where Log is complete. A moved-from service has a null m_log, so its destructor
// flushes nothing.
AgentDiagnosticsService::AgentDiagnosticsService(AgentDiagnosticsService&&) noexcept = default;

AgentDiagnosticsService::~AgentDiagnosticsService()
{
    flush();
}

void AgentDiagnosticsService::flush()
{
    if (m_log)
        m_log->flush();
}

QString AgentDiagnosticsService::firstAddress() const
{
    const QStringList addresses = m_addresses();
    return addresses.isEmpty() ? unavailableAddress : addresses.first();
}

AgentDiagnosticsStatus AgentDiagnosticsService::status(const AgentRuntimeState& state)
{
    // Asked once, so that the installed flag and the version come from the same answer.
    const AgentCodexProviderStatus codex = m_providerService.codexStatus();
    AgentDiagnosticsStatus status;
    status.agentState = state.text();
    status.port = m_configuration.port;
    status.networkAddress = firstAddress();
    status.sessionSubscriptions = m_realtimeHub ? m_realtimeHub->sessionSubscriptionCount() : 0;
    status.taskSubscriptions = m_realtimeHub ? m_realtimeHub->taskSubscriptionCount() : 0;
    status.codexInstalled = codex.installed;
    status.codexVersion = codex.version;
    return status;
}

AgentPreflightResult AgentDiagnosticsService::preflight()
{
    const AgentCodexProviderStatus codex = m_providerService.codexStatus();
    const bool networkPassed = firstAddress() != unavailableAddress;

    QString codexDetail = QStringLiteral("Codex executable is unavailable.");
    if (codex.installed)
        codexDetail = codex.version.value_or(QStringLiteral("Codex is installed."));

    AgentPreflightResult result;
    result.networkAddressAvailable = networkPassed;
    result.codexInstalled = codex.installed;
    result.codexSessionStoreReadable = codex.sessionStoreReadable;
    result.checks = {
        {QStringLiteral("network"), networkPassed,
         networkPassed ? QStringLiteral("LAN address is available.") : QStringLiteral("LAN address is unavailable.")},
        {QStringLiteral("codex"), codex.installed, codexDetail},
        {QStringLiteral("session-store"), codex.sessionStoreReadable,
         codex.sessionStoreReadable ? QStringLiteral("Codex session store is readable.")
                                    : QStringLiteral("Codex session store is unavailable.")},
    };
    return result;
}

void AgentDiagnosticsService::record(const QString& type, const std::optional<QString>& method, const QString& path,
                                     std::optional<int> statusCode, const std::optional<QString>& errorCode,
                                     std::optional<qint64> durationMs, const std::optional<QString>& detail)
{
    if (!m_log)
        return;
    // The id is given where the batch is written, off this thread. Texts from outside are cut
    // here, so no request's size reaches the batch, the store or a listing.
    m_log->add(AgentDiagnosticRecord{
        QString(),
        AppLogger::cutValue(type),
        cut(method),
        AppLogger::cutValue(path),
        statusCode,
        cut(errorCode),
        durationMs,
        cut(detail),
        QDateTime::currentDateTimeUtc(),
    });
}

void AgentDiagnosticsService::readEventsThen(qint64 limit, std::function<void(QList<AgentDiagnosticView>)> then)
{
    // A limit of 0 or less becomes 1, and 10,000 becomes 500.
    const qint64 clamped = std::clamp<qint64>(limit, 1, maximumListed);
    if (!m_log) {
        then({});
        return;
    }
    // Queued ahead of the read, which the writer runs only after the batches it already holds.
    m_log->handOver();
    if (m_log->writer) {
        // Runs on the writer's thread after this method has returned, so the lambda owns its limit
        // and continuation and captures nothing of the service.
        m_log->writer->read([clamped, then = std::move(then)](ModelContext* context) {
            then(newestEvents(context, clamped));
        });
        return;
    }
    then(newestEvents(&m_log->context, clamped));
}

QList<AgentDiagnosticView> AgentDiagnosticsService::events(qint64 limit)
{
    // Blocks until the writer's thread has run the job; for an in-memory store or none, the result
    // is already there.
    return readEvents<QList<AgentDiagnosticView>>(limit, [](QList<AgentDiagnosticView> events) { return events; })
        .result();
}

AgentDiagnosticExport AgentDiagnosticsService::exportDiagnostics(const AgentRuntimeState& state)
{
    return {status(state), events(maximumListed)};
}
