/*
 * Answers status and preflight questions about the agent and keeps a bounded log of records in a
 * model store. Records passed to record() go into the context held by Log, which saves them in
 * batches, when enough of them wait or when a timer runs out, and then cuts the oldest entries.
 * events() flushes before it reads, so the listing includes records that were still waiting, and
 * exportDiagnostics() joins that listing to a fresh status. Without a container there is no Log:
 * record() and flush() do nothing and events() returns an empty list.
 */
#include "core/AgentDiagnosticsService.h"

#include "core/AgentProviderService.h"
#include "core/LANAddresses.h"

#include <QTimer>
#include <QUuid>

namespace {

// Both the text shown in the status and the marker preflight() compares against, so firstAddress()
// and preflight() must go on sharing this one constant.
const QString unavailableAddress = QStringLiteral("Unavailable");

} // namespace

// Holds the unsaved batch. `waiting` counts the records added since the last flush, and the timer
// runs only while that count is above zero. The timer's handler captures `this`, so a Log must
// stay at one address for its whole life.
struct AgentDiagnosticsService::Log {
    explicit Log(std::shared_ptr<ModelContainer> container) : context(std::move(container))
    {
        timer.setSingleShot(true);
        timer.setInterval(batchDelay);
        QObject::connect(&timer, &QTimer::timeout, [this] { flush(); });
    }

    // The timer is started only when it is idle, so the delay runs from the first record of a
    // batch. Restarting it for each record would let a steady trickle put off the save again and
    // again.
    void add(AgentDiagnosticRecord record)
    {
        context.insert(record);
        if (++waiting >= batchSize)
            flush();
        else if (!timer.isActive())
            timer.start();
    }

    void flush()
    {
        // A flush can also come from a full batch, from events() or from the destructor; stopping
        // the timer keeps it from firing later for a batch already handled.
        timer.stop();
        if (waiting == 0)
            return;
        // Cleared before the save can fail. Otherwise, after a failed save of a full batch, the
        // count would stay at the limit and each further record would trigger another flush.
        waiting = 0;
        // Crash durability is enough for a log that is best effort anyway, and skips a disk sync
        // per batch. The batch is saved before the log is cut, so the count and the oldest
        // entries are read from the store alone, without replaying the batch for each read.
        try {
            context.save(ModelContainer::Durability::processCrash);
        } catch (const AgentError&) {
            // The log is best effort; the requests it describes have been answered already.
            return;
        }
        // Only the oldest beyond the newest 2,000 go.
        try {
            const qint64 count = context.fetchCount<AgentDiagnosticRecord>();
            if (count <= retainedEvents)
                return;
            // The limit is exactly the surplus: with 2,000 entries retained and 2,030 in the
            // store, the 30 oldest are fetched. The return above keeps the limit at 1 or more.
            const std::vector<AgentDiagnosticRecord> oldest = context.fetch(FetchDescriptor<AgentDiagnosticRecord>(
                StorePredicate(), {StoreSort::forward(QStringLiteral("createdAt"))}, count - retainedEvents));
            // Removing by id deletes just the fetched entries. A cut by date could also take newer
            // entries that share the same createdAt.
            QStringList ids;
            for (const AgentDiagnosticRecord& record : oldest)
                ids.append(record.id);
            context.removeWhere<AgentDiagnosticRecord>(StorePredicate::isIn(QStringLiteral("id"), ids));
            context.save(ModelContainer::Durability::processCrash);
        } catch (const AgentError&) {
            // A failed read or save leaves the log longer for now; the next batch cuts it.
            context.rollback();
        }
    }

    ModelContext context;
    QTimer timer;
    int waiting = 0;
};

// A null container turns logging off, a null realtimeHub makes status() report zero subscriptions,
// and an empty address source is replaced by the lookup of private LAN addresses.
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

// Moving passes on the pointer while the Log itself stays where it is, so the `this` captured by
// its timer remains valid. The moved-from service has no log left, and its destructor flushes
// nothing.
AgentDiagnosticsService::AgentDiagnosticsService(AgentDiagnosticsService&&) noexcept = default;

// Records may still be waiting for the timer, which is destroyed along with the log, so they are
// saved now.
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
    // The source is asked on each call and nothing is cached here; when it returns several
    // addresses, its own order decides which one is shown.
    const QStringList addresses = m_addresses();
    return addresses.isEmpty() ? unavailableAddress : addresses.first();
}

AgentDiagnosticsStatus AgentDiagnosticsService::status(const AgentRuntimeState& state)
{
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

    // Three outcomes: not installed gives this text, installed with a known version gives the
    // version, and installed without one gives the general sentence.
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
    // createdAt is stamped here, in UTC, rather than at the save, so waiting in a batch does not
    // shift it. Both the listing and the cutting of old entries sort by it.
    m_log->add(AgentDiagnosticRecord{
        QStringLiteral("diag_") + QUuid::createUuid().toString(QUuid::WithoutBraces),
        type,
        method,
        path,
        statusCode,
        errorCode,
        durationMs,
        detail,
        QDateTime::currentDateTimeUtc(),
    });
}

QList<AgentDiagnosticView> AgentDiagnosticsService::events(qint64 limit)
{
    if (!m_log)
        return {};
    m_log->flush();
    // Out-of-range limits are corrected, not refused: 0 or -5 becomes 1, and anything above
    // maximumListed becomes maximumListed.
    const qint64 clamped = std::clamp<qint64>(limit, 1, maximumListed);
    std::vector<AgentDiagnosticRecord> records;
    try {
        records = m_log->context.fetch(FetchDescriptor<AgentDiagnosticRecord>(
            StorePredicate(), {StoreSort::reverse(QStringLiteral("createdAt"))}, clamped));
    } catch (const AgentError&) {
        // A failed read gives the same empty list as a service without a log; no AgentError from
        // the fetch reaches the caller.
        return {};
    }
    QList<AgentDiagnosticView> views;
    views.reserve(qsizetype(records.size()));
    for (const AgentDiagnosticRecord& record : records)
        views.append(AgentDiagnosticView::fromRecord(record));
    return views;
}

AgentDiagnosticExport AgentDiagnosticsService::exportDiagnostics(const AgentRuntimeState& state)
{
    return {status(state), events(maximumListed)};
}
