#include "transport/http/AgentHTTPConnectionLedger.h"

#include "platform/process/HeapTuning.h"

#include <QThreadPool>

#include <algorithm>
#include <utility>

void AgentHTTPConnectionLedger::setLimits(const AgentHTTPConnectionLimits& limits)
{
    {
        std::lock_guard lock(m_mutex);
        m_limits = limits;
    }
    std::lock_guard lock(m_bytesMutex);
    m_byteLimits = limits;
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

qsizetype AgentHTTPConnectionLedger::freeBytes(Share share) const
{
    const qsizetype whole = m_byteLimits.bufferedRequestBytes - m_bufferedBytes;
    switch (share) {
    case Share::unjudged:
        return std::min(whole, m_byteLimits.unjudgedRequestBytes - m_shareBytes[std::size_t(share)]);
    case Share::unvouched:
        return std::min(whole, m_byteLimits.unvouchedRequestBytes - m_shareBytes[std::size_t(share)]);
    case Share::vouched:
        break;
    }
    return whole;
}

qsizetype AgentHTTPConnectionLedger::shareBytes(Share share) const
{
    std::lock_guard lock(m_bytesMutex);
    switch (share) {
    case Share::unjudged:
        return std::min(m_byteLimits.bufferedRequestBytes, m_byteLimits.unjudgedRequestBytes);
    case Share::unvouched:
        return std::min(m_byteLimits.bufferedRequestBytes, m_byteLimits.unvouchedRequestBytes);
    case Share::vouched:
        break;
    }
    return m_byteLimits.bufferedRequestBytes;
}

bool AgentHTTPConnectionLedger::reserveRequestBytes(qsizetype bytes, Share share)
{
    std::lock_guard lock(m_bytesMutex);
    if (bytes > freeBytes(share))
        return false;
    m_bufferedBytes += bytes;
    m_shareBytes[std::size_t(share)] += bytes;
    notePeak(m_bufferedBytes);
    return true;
}

bool AgentHTTPConnectionLedger::reserveSpareRequestBytes(qsizetype bytes, Share share)
{
    std::lock_guard lock(m_bytesMutex);
    if (bytes > freeBytes(share) / 2)
        return false;
    m_bufferedBytes += bytes;
    m_shareBytes[std::size_t(share)] += bytes;
    notePeak(m_bufferedBytes);
    return true;
}

bool AgentHTTPConnectionLedger::exchangeRequestBytes(qsizetype held, Share from, qsizetype wanted, Share to)
{
    std::lock_guard lock(m_bytesMutex);
    m_bufferedBytes -= held;
    m_shareBytes[std::size_t(from)] -= held;
    const bool fits = wanted <= freeBytes(to);
    const auto [share, bytes] = fits ? std::pair(to, wanted) : std::pair(from, held);
    m_bufferedBytes += bytes;
    m_shareBytes[std::size_t(share)] += bytes;
    notePeak(m_bufferedBytes);
    return fits;
}

// Under m_bytesMutex.
void AgentHTTPConnectionLedger::notePeak(qsizetype buffered)
{
    m_peakBytes = std::max(m_peakBytes, buffered);
}

void AgentHTTPConnectionLedger::releaseRequestBytes(qsizetype bytes, Share share)
{
    if (bytes == 0)
        return;
    {
        std::lock_guard lock(m_bytesMutex);
        m_bufferedBytes -= bytes;
        m_shareBytes[std::size_t(share)] -= bytes;
        if (m_peakBytes < trimAfterPeakBytes || m_bufferedBytes > m_peakBytes / 4)
            return;
        // Once per peak: counting starts afresh from what is left.
        m_peakBytes = m_bufferedBytes;
    }
    m_heapTrims.fetch_add(1, std::memory_order_relaxed);
    if (QThreadPool* pool = QThreadPool::globalInstance())
        pool->start([] { HeapTuning::returnFreedMemory(); });
}

qsizetype AgentHTTPConnectionLedger::bufferedRequestBytes() const
{
    std::lock_guard lock(m_bytesMutex);
    return m_bufferedBytes;
}
