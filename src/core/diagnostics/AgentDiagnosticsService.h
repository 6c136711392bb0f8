#pragma once

#include "core/diagnostics/AgentDiagnosticExport.h"
#include "core/diagnostics/AgentDiagnosticView.h"
#include "core/diagnostics/AgentDiagnosticsStatus.h"
#include "core/diagnostics/AgentPreflightResult.h"
#include "core/sessions/AgentRealtimeSubscriptionCounts.h"
#include "core/settings/AgentConfiguration.h"
#include "core/settings/AgentRuntimeState.h"
#include "platform/store/ModelContext.h"

#include <QStringList>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>

class AgentProviderService;

// Lets the phone see how the Agent is doing: a status summary, a preflight of what the Agent
// needs (a LAN address, the Codex executable, a readable Codex data folder) and the log of the
// API requests it handled, kept in the object store and cut to the newest 2,000 entries (on
// disk: before every listing or export, and whenever the log has grown 1,000 beyond them).
//
// The request log is written in batches, so that a busy API costs no store write per request:
// records wait in the service and are handed over together at most 250 ms after the first of
// them, as soon as 100 are waiting, before any listing or export, on flush() and when the service
// goes away. For a store on disk a thread of the log's own writes them over its own connection
// (AgentDiagnosticsLogWriter), so the thread answering requests never waits for the store; a
// listing, an export or flush() waits until everything recorded before it is written. A crash of
// the Agent loses at most one batch interval of the log. The batches are saved without a disk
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
    static constexpr int batchSize = 100;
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
    // The newest entries first; the limit is clamped to 1...500.
    QList<AgentDiagnosticView> events(qint64 limit);
    // The status and the newest 500 entries.
    AgentDiagnosticExport exportDiagnostics(const AgentRuntimeState& state);

private:
    QString firstAddress() const;

    AgentConfiguration m_configuration;
    const AgentRealtimeSubscriptionCounts* m_realtimeHub;
    AgentProviderService& m_providerService;
    // The context and its batch live apart from the service, so that the batch timer keeps a
    // stable address when the service is moved.
    struct Log;
    std::unique_ptr<Log> m_log;
    AddressSource m_addresses;
};
