/*
 * Drives a repeated retention pass from one single-shot timer on the event loop. Each timeout runs
 * check(), which either re-arms the timer or hands over to runPass(), and that coroutine re-arms
 * it once the pass has ended. The stopped and running flags shared by these steps keep passes from
 * overlapping.
 */
#include "api/maintenance/AgentRetentionSchedule.h"

#include "api/front/AgentServiceRecords.h"

AgentRetentionSchedule::Pass AgentRetentionSchedule::recordsPass(AgentServiceRecords& records)
{
    // Holds the records by reference, so they must outlive the returned pass.
    return [&records](QDateTime now) { return records.applyRetention(logRetentionDays, artifactRetentionDays, now); };
}

AgentRetentionSchedule::AgentRetentionSchedule(Pass pass, AgentClock clock, Timing timing, QObject* parent)
    : QObject(parent), m_pass(std::move(pass)), m_clock(std::move(clock)), m_timing(timing)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AgentRetentionSchedule::check);
}

void AgentRetentionSchedule::start()
{
    if (!m_stopped)
        return;
    m_stopped = false;
    // A restart after an earlier pass waits the check interval, not the short first delay.
    m_timer.start(m_lastPass ? m_timing.check : m_timing.firstPass);
}

void AgentRetentionSchedule::stop()
{
    m_stopped = true;
    m_timer.stop();
}

void AgentRetentionSchedule::check()
{
    ++m_checks;
    const QDateTime now = m_clock();
    // A clock set back counts as a day gone, so a pass is never put off for good.
    const bool due = !m_lastPass || now < *m_lastPass
        || m_lastPass->msecsTo(now) >= std::chrono::duration_cast<std::chrono::milliseconds>(m_timing.interval).count();
    // The timer stays unarmed here when a pass begins, as runPass() arms it at the end. A check
    // that comes due during a pass, possible after stop() and start(), only re-arms.
    if (due && !m_running)
        runPass(now);
    else if (!m_stopped)
        m_timer.start(m_timing.check);
}

QCoro::Task<void> AgentRetentionSchedule::runPass(QDateTime now)
{
    m_running = true;
    const AgentRetentionResult result = co_await m_pass(now);
    m_running = false;
    // Counts from the pass's start, not its end: begun at 10:00 and ended at 10:05, it is due
    // again at the 10:05 check next day, 24 h 5 min on.
    m_lastPass = now;
    ++m_passes;
    m_logger.info("maintenance.retention.applied", {{"logLinesRemoved", result.logLinesRemoved},
                                                    {"artifactsRemoved", result.artifactsRemoved},
                                                    {"trashRemoved", result.removedTrashItems},
                                                    {"ticketsRemoved", result.downloadTicketsRemoved}});
    if (!m_stopped)
        m_timer.start(m_timing.check);
    emit passFinished(result);
}
