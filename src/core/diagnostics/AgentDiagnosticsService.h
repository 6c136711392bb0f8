#pragma once

#include "core/diagnostics/AgentDiagnosticExport.h"
#include "core/diagnostics/AgentDiagnosticView.h"
#include "core/diagnostics/AgentDiagnosticsStatus.h"
#include "core/diagnostics/AgentPreflightResult.h"
#include "core/sessions/AgentRealtimeSubscriptionCounts.h"
#include "core/settings/AgentConfiguration.h"
#include "core/settings/AgentRuntimeState.h"
#include "platform/store/ModelContext.h"

#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>

class AgentProviderService;

// Lets the phone see how the Agent is doing: a status summary, a preflight of what the Agent
// needs (a LAN address, the Codex executable, a readable Codex data folder) and the log of the
// API requests it handled, kept in the object store and cut to the newest 2,000 entries that
// fit in retainedBytes (on disk: before every listing or export, and whenever a batch would take
// the log 1,000 entries or 512 KiB beyond them). An entry keeps what a request was, not every
// byte of it: each text from outside (method, path, error code, detail) is cut to the logger's
// bound of 1,024 characters with the logger's "...[N more]" mark. A listing holds at most
// maximumListed entries and no more than maximumListedBytes of them.
//
// The request log is written in batches, so that a busy API costs no store write per request:
// records wait in the service and are handed over together at most 250 ms after the first of
// them, as soon as batchSize are waiting or their texts reach batchBytes, before any listing or
// export, on flush() and when the service goes away: a commit per batch is most of what the log
// costs, so a busy API's batches are large. For a store on disk a thread of the log's own writes
// them over its own connection (AgentDiagnosticsLogWriter), so the thread answering requests
// never waits for the store; a listing or an export sees everything recorded before it.
// readEvents() reads there too and lets the caller encode there, so a listing costs the main
// thread nothing that grows with the log; events(), exportDiagnostics() and flush() wait for it.
// A crash of the Agent loses at most one batch interval of the log. The batches are saved without a disk
// sync (crash durability), so a power loss or OS crash may also take the last few saved batches;
// the store's other writes keep their durability.
//
// Lives on the main thread (its writer has a thread of its own). Never throws: without a store
// the log records and lists nothing, a failed fetch counts as an empty log and a failed save is
// dropped.
class AgentDiagnosticsService {
public:
    static constexpr qint64 retainedEvents = 2000;
    static constexpr qint64 maximumListed = 500;
    static constexpr qint64 retainedBytes = 2 * 1024 * 1024;
    static constexpr qint64 maximumListedBytes = 512 * 1024;
    static constexpr int batchSize = 1000;
    // The waiting records' texts, in bytes of UTF-16, that hand them over whatever their number.
    static constexpr qint64 batchBytes = 512 * 1024;
    static constexpr std::chrono::milliseconds batchDelay{250};

    // The private LAN addresses, best first.
    using AddressSource = std::function<QStringList()>;

    // `container` may be null (no log); `realtimeHub` may be null (no subscriptions counted).
    // The provider must outlive the service.
    AgentDiagnosticsService(AgentConfiguration configuration, const AgentRealtimeSubscriptionCounts* realtimeHub,
                            AgentProviderService& providerService, std::shared_ptr<ModelContainer> container,
                            AddressSource addresses = {});
    AgentDiagnosticsService(AgentDiagnosticsService&&) noexcept;
    // Saves the records still waiting.
    ~AgentDiagnosticsService();

    AgentDiagnosticsStatus status(const AgentRuntimeState& state);
    AgentPreflightResult preflight();

    // Logs one handled request; the front door passes no error code and no detail.
    void record(const QString& type, const std::optional<QString>& method, const QString& path,
                std::optional<int> statusCode, const std::optional<QString>& errorCode,
                std::optional<qint64> durationMs, const std::optional<QString>& detail);

    // Saves the waiting records now (and cuts the log to its newest entries).
    void flush();
    // The newest entries first; the limit is clamped to 1...500, and the list ends before the
    // entry that would take it past maximumListedBytes (AgentDiagnosticsLogWriter::recordBytes).
    QList<AgentDiagnosticView> events(qint64 limit);
    // The same list, read off the main thread for a store on disk and handed to `finish` there
    // (which must touch nothing of the main thread); the future gives what `finish` returns. For
    // an in-memory store, or none, both run here and the future is ready at once.
    template <class Result>
    QFuture<Result> readEvents(qint64 limit, std::function<Result(QList<AgentDiagnosticView>)> finish)
    {
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        readEventsThen(limit, [promise, finish = std::move(finish)](QList<AgentDiagnosticView> events) {
            promise->addResult(finish(std::move(events)));
            promise->finish();
        });
        return future;
    }
    // The status and the newest 500 entries.
    AgentDiagnosticExport exportDiagnostics(const AgentRuntimeState& state);

private:
    QString firstAddress() const;
    void readEventsThen(qint64 limit, std::function<void(QList<AgentDiagnosticView>)> then);

    AgentConfiguration m_configuration;
    const AgentRealtimeSubscriptionCounts* m_realtimeHub;
    AgentProviderService& m_providerService;
    // The context and its batch live apart from the service, so that the batch timer keeps a
    // stable address when the service is moved.
    struct Log;
    std::unique_ptr<Log> m_log;
    AddressSource m_addresses;
};
