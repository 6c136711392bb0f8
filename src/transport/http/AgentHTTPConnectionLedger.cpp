#include "transport/http/AgentHTTPConnectionLedger.h"

#include "platform/process/HeapTuning.h"

#include <QThreadPool>

void AgentHTTPConnectionLedger::setLimits(const AgentHTTPConnectionLimits& limits)
{
    std::lock_guard lock(m_mutex);
    m_limits = limits;
    m_bufferBudget.store(limits.bufferedRequestBytes, std::memory_order_relaxed);
}

AgentHTTPConnectionLimits AgentHTTPConnectionLedger::limits() const
{
    std::lock_guard lock(m_mutex);
    return m_limits;
}

bool AgentHTTPConnectionLedger::admit(const ClientKey& client)
{
    std::lock_guard lock(m_mutex);
    if (m_open >= m_limits.maxConnections)
        return false;
    std::size_t& fromClient = m_openPerAddress[client];
    if (fromClient >= m_limits.maxConnectionsPerAddress) {
        if (fromClient == 0)
            m_openPerAddress.erase(client);
        return false;
    }
    ++fromClient;
    ++m_open;
    return true;
}

void AgentHTTPConnectionLedger::release(const ClientKey& client)
{
    std::lock_guard lock(m_mutex);
    const auto counted = m_openPerAddress.find(client);
    if (counted == m_openPerAddress.end())
        return;
    if (--counted->second == 0)
        m_openPerAddress.erase(counted);
    --m_open;
}

std::size_t AgentHTTPConnectionLedger::openConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

// The byte budget is taken and given back by every buffer of every connection, so it is kept
// apart from the lock that the counts of connections need.
bool AgentHTTPConnectionLedger::reserveRequestBytes(qsizetype bytes)
{
    const qsizetype budget = m_bufferBudget.load(std::memory_order_relaxed);
    qsizetype buffered = m_bufferedBytes.load(std::memory_order_relaxed);
    do {
        if (bytes > budget - buffered)
            return false;
    } while (!m_bufferedBytes.compare_exchange_weak(buffered, buffered + bytes, std::memory_order_relaxed));
    notePeak(buffered + bytes);
    return true;
}

bool AgentHTTPConnectionLedger::reserveSpareRequestBytes(qsizetype bytes)
{
    const qsizetype budget = m_bufferBudget.load(std::memory_order_relaxed);
    qsizetype buffered = m_bufferedBytes.load(std::memory_order_relaxed);
    do {
        if (bytes > (budget - buffered) / 2)
            return false;
    } while (!m_bufferedBytes.compare_exchange_weak(buffered, buffered + bytes, std::memory_order_relaxed));
    notePeak(buffered + bytes);
    return true;
}

void AgentHTTPConnectionLedger::notePeak(qsizetype buffered)
{
    qsizetype peak = m_peakBytes.load(std::memory_order_relaxed);
    while (buffered > peak && !m_peakBytes.compare_exchange_weak(peak, buffered, std::memory_order_relaxed)) {
    }
}

void AgentHTTPConnectionLedger::releaseRequestBytes(qsizetype bytes)
{
    if (bytes == 0)
        return;
    const qsizetype left = m_bufferedBytes.fetch_sub(bytes, std::memory_order_relaxed) - bytes;
    qsizetype peak = m_peakBytes.load(std::memory_order_relaxed);
    if (peak < trimAfterPeakBytes || left > peak / 4)
        return;
    // One thread wins the peak and starts afresh from what is left.
    if (!m_peakBytes.compare_exchange_strong(peak, left, std::memory_order_relaxed))
        return;
    m_heapTrims.fetch_add(1, std::memory_order_relaxed);
    if (QThreadPool* pool = QThreadPool::globalInstance())
        pool->start([] { HeapTuning::returnFreedMemory(); });
}

qsizetype AgentHTTPConnectionLedger::bufferedRequestBytes() const
{
    return m_bufferedBytes.load(std::memory_order_relaxed);
}
