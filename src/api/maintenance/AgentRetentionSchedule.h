#pragma once

#include "api/messages/AgentRetentionRecords.h"
#include "core/settings/AgentClock.h"
#include "platform/logging/AppLogger.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

struct AgentServiceRecords;

// When the retention pass runs: the first pass this long after start, then a look at the clock
// every `check`, running a pass once `interval` has gone since the last.
struct AgentRetentionTiming {
    std::chrono::milliseconds firstPass{std::chrono::minutes(1)};
    std::chrono::milliseconds check{std::chrono::hours(1)};
    std::chrono::milliseconds interval{std::chrono::hours(24)};
};

// Runs the retention pass on its own, so that old runs, their lines and artifacts, expired
// trash and tickets and the settings of gone projects go without anyone asking: once shortly
// after start(), then whenever a check finds the last pass a day old by the clock (checks are
// hourly, so a machine that slept catches up soon after it wakes). The pass is the local
// maintenance route's, with its default days; what grows with the history is removed off the
// main thread, and a pass never starts while one is under way. Main thread only.
class AgentRetentionSchedule : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 logRetentionDays = 14;
    static constexpr qint64 artifactRetentionDays = 7;

    using Timing = AgentRetentionTiming;

    // The pass to run with the time it runs at; by default the records' own.
    using Pass = std::function<QCoro::Task<AgentRetentionResult>(QDateTime now)>;
    static Pass recordsPass(AgentServiceRecords& records);

    AgentRetentionSchedule(Pass pass, AgentClock clock, Timing timing = Timing(), QObject* parent = nullptr);

    // Arms the first pass; a schedule already started stays as it is.
    void start();
    void stop();
    bool isStarted() const { return m_timer.isActive() || m_running; }
    // How many passes have ended, and when the last one ran.
    qint64 passCount() const { return m_passes; }
    // How many times the schedule has looked whether a pass is due.
    qint64 checkCount() const { return m_checks; }
    std::optional<QDateTime> lastPass() const { return m_lastPass; }

signals:
    void passFinished(const AgentRetentionResult& result);

private:
    void check();
    QCoro::Task<void> runPass(QDateTime now);

    Pass m_pass;
    AgentClock m_clock;
    Timing m_timing;
    QTimer m_timer;
    bool m_running = false;
    bool m_stopped = true;
    qint64 m_passes = 0;
    qint64 m_checks = 0;
    std::optional<QDateTime> m_lastPass;
    AppLogger m_logger{QStringLiteral("Maintenance")};
};
