/*
 * Tracks the last use of each counted session on a monotonic clock and closes idle ones through
 * the owner's callback. One single-shot timer serves all sessions: every change to the table
 * through markUsed or forget sets it again for the earliest possible expiry. Room for a new child
 * is made at once, without waiting for that timer.
 */
#include "codex/runtime/CodexProcessLimiter.h"

#include <algorithm>
#include <limits>

CodexProcessLimiter::CodexProcessLimiter(Limits limits, std::function<bool(const QString&)> isBusy,
                                         std::function<void(const QString&)> close, QObject* parent)
    : QObject(parent), m_limits(limits), m_isBusy(std::move(isBusy)), m_close(std::move(close))
{
    m_clock.start();
    m_idleCheck.setSingleShot(true);
    connect(&m_idleCheck, &QTimer::timeout, this, &CodexProcessLimiter::closeIdle);
}

void CodexProcessLimiter::markUsed(const QString& sessionID)
{
    m_lastUsed.insert(sessionID, m_clock.elapsed());
    scheduleCheck();
}

void CodexProcessLimiter::forget(const QString& sessionID)
{
    m_lastUsed.remove(sessionID);
    scheduleCheck();
}

bool CodexProcessLimiter::makeRoom(const QString& sessionID)
{
    // A session that is already counted adds no child, so it has room even at the limit.
    if (m_lastUsed.contains(sessionID) || m_lastUsed.size() < m_limits.maxProcesses)
        return true;
    const std::optional<QString> victim = leastRecentlyUsedIdle();
    if (!victim)
        return false;
    // Removed before the callback, so the victim is no longer counted whether or not the callback
    // calls forget, which does no harm a second time.
    m_lastUsed.remove(*victim);
    m_close(*victim);
    return m_lastUsed.size() < m_limits.maxProcesses;
}

std::optional<QString> CodexProcessLimiter::leastRecentlyUsedIdle() const
{
    std::optional<QString> oldest;
    qint64 oldestUse = std::numeric_limits<qint64>::max();
    for (auto it = m_lastUsed.cbegin(); it != m_lastUsed.cend(); ++it) {
        if (it.value() < oldestUse && !m_isBusy(it.key())) {
            oldest = it.key();
            oldestUse = it.value();
        }
    }
    return oldest;
}

void CodexProcessLimiter::closeIdle()
{
    const qint64 now = m_clock.elapsed();
    const qint64 idle = m_limits.idleTime.count();
    // Collected first and closed after the loop, because the close callback may call forget, and
    // removing entries from the hash would upset the iteration.
    QStringList expired;
    for (auto it = m_lastUsed.begin(); it != m_lastUsed.end(); ++it) {
        if (now - it.value() < idle)
            continue;
        // A turn or an approval that outlasts the idle time is still use.
        if (m_isBusy(it.key()))
            it.value() = now;
        else
            expired.append(it.key());
    }
    for (const QString& sessionID : expired) {
        m_lastUsed.remove(sessionID);
        m_close(sessionID);
    }
    // The timer fires only once, so it must be set again even when nothing was closed.
    scheduleCheck();
}

void CodexProcessLimiter::scheduleCheck()
{
    if (m_lastUsed.isEmpty()) {
        m_idleCheck.stop();
        return;
    }
    const qint64 earliest = *std::min_element(m_lastUsed.cbegin(), m_lastUsed.cend());
    // With an idle time of 600000 ms, an earliest use at 100000 and the clock at 250000, the check
    // is due in 450000 ms. An overdue session gives 0 instead of a negative interval.
    const qint64 due = std::max<qint64>(earliest + m_limits.idleTime.count() - m_clock.elapsed(), 0);
    // A wait too long for an int is cut short; the early check then finds nothing expired and sets
    // the timer again.
    m_idleCheck.start(int(std::min<qint64>(due, std::numeric_limits<int>::max())));
}
