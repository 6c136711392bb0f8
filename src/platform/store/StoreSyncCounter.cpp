/*
 * Adds each sync to an atomic total, then to a mutex-guarded tally for the calling thread.
 */
#include "platform/store/StoreSyncCounter.h"

void StoreSyncCounter::noteSync()
{
    m_syncs.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard lock(m_mutex);
    const auto found = m_byThread.find(std::this_thread::get_id());
    // A full map still counts the threads it already holds; only new ones are turned away.
    if (found != m_byThread.end())
        ++found->second;
    else if (m_byThread.size() < maxThreadsCounted)
        m_byThread.emplace(std::this_thread::get_id(), 1);
}

qint64 StoreSyncCounter::syncCountOn(std::thread::id thread) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_byThread.find(thread);
    return found == m_byThread.end() ? 0 : found->second;
}
