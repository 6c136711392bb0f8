/*
 * Connection counts and byte counts live side by side under two separate mutexes, each with its
 * own copy of the limits. A byte reservation compares the request with what freeBytes() finds,
 * then books it through count() under the same lock, so two threads cannot both take the last
 * room. Every byte change passes through count(), which keeps the share, device and body totals in
 * step. Bytes must be released with the share and device they were taken with, or those totals
 * drift apart.
 */
#include "transport/http/AgentHTTPConnectionLedger.h"

#include "platform/process/HeapTuning.h"

#include <QThreadPool>

#include <algorithm>
#include <limits>
#include <utility>

void AgentHTTPConnectionLedger::setLimits(const AgentHTTPConnectionLimits& limits)
{
    {
        // The locks are taken one after the other, never nested, so a concurrent caller may
        // briefly meet new connection caps with the old byte budget.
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
    // Indexing creates a zero entry for a client not yet counted; if the cap is zero, that entry
    // is erased again below.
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
    // An unknown client leaves m_open alone too, so the total stays the sum of the per-client
    // counts.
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

qsizetype AgentHTTPConnectionLedger::freeBytes(Share share, const QString& device) const
{
    // A connection's own room for its head is bounded by the connection, not here.
    if (share == Share::unjudged)
        return std::numeric_limits<qsizetype>::max();
    // This goes negative when setLimits() drops the budget below what is held; even a reservation
    // of zero bytes then fails until enough is released.
    qsizetype free = m_byteLimits.bufferedRequestBytes - m_bodyBytes;
    if (share == Share::unvouched)
        free = std::min(free, m_byteLimits.unvouchedRequestBytes - m_shareBytes[std::size_t(share)]);
    if (!device.isEmpty())
        free = std::min(free, m_byteLimits.deviceRequestBytes - m_deviceBytes.value(device));
    return free;
}

void AgentHTTPConnectionLedger::count(qsizetype bytes, Share share, const QString& device)
{
    m_shareBytes[std::size_t(share)] += bytes;
    if (share != Share::unjudged)
        m_bodyBytes += bytes;
    if (device.isEmpty() || bytes == 0)
        return;
    // Inserting replaces the device's old value, and a missing device reads as zero.
    const auto held = m_deviceBytes.insert(device, m_deviceBytes.value(device) + bytes);
    if (held.value() == 0)
        m_deviceBytes.erase(held);
}

qsizetype AgentHTTPConnectionLedger::shareBytes(Share share, bool device) const
{
    std::lock_guard lock(m_bytesMutex);
    qsizetype most = m_byteLimits.bufferedRequestBytes;
    if (share == Share::unvouched)
        most = std::min(most, m_byteLimits.unvouchedRequestBytes);
    if (device)
        most = std::min(most, m_byteLimits.deviceRequestBytes);
    return most;
}

bool AgentHTTPConnectionLedger::reserveRequestBytes(qsizetype bytes, Share share, const QString& device)
{
    std::lock_guard lock(m_bytesMutex);
    if (bytes > freeBytes(share, device))
        return false;
    count(bytes, share, device);
    notePeak();
    return true;
}

bool AgentHTTPConnectionLedger::reserveSpareRequestBytes(qsizetype bytes, Share share)
{
    std::lock_guard lock(m_bytesMutex);
    if (bytes > freeBytes(share) / 2)
        return false;
    count(bytes, share, {});
    notePeak();
    return true;
}

bool AgentHTTPConnectionLedger::exchangeRequestBytes(qsizetype held, Share from, qsizetype wanted, Share to,
                                                     const QString& device)
{
    std::lock_guard lock(m_bytesMutex);
    // Giving back first lets the held bytes count as room: with 10 free and 40 held in a body
    // share, 50 can be wanted. No device is credited here, so `held` must not have been charged to
    // one.
    count(-held, from, {});
    const bool fits = wanted <= freeBytes(to, device);
    if (fits)
        count(wanted, to, device);
    else
        count(held, from, {});
    notePeak();
    return fits;
}

// Under m_bytesMutex.
void AgentHTTPConnectionLedger::notePeak()
{
    m_peakBytes = std::max(m_peakBytes, m_bodyBytes + m_shareBytes[std::size_t(Share::unjudged)]);
}

void AgentHTTPConnectionLedger::releaseRequestBytes(qsizetype bytes, Share share, const QString& device)
{
    if (bytes == 0)
        return;
    {
        std::lock_guard lock(m_bytesMutex);
        count(-bytes, share, device);
        const qsizetype buffered = m_bodyBytes + m_shareBytes[std::size_t(Share::unjudged)];
        // After a peak of 40 MiB this passes at 10 MiB or less.
        if (m_peakBytes < trimAfterPeakBytes || buffered > m_peakBytes / 4)
            return;
        // Once per peak: counting starts afresh from what is left.
        m_peakBytes = buffered;
    }
    // The lock is already released here, so other connections' byte counting does not wait on the
    // pool.
    m_heapTrims.fetch_add(1, std::memory_order_relaxed);
    if (QThreadPool* pool = QThreadPool::globalInstance())
        pool->start([] { HeapTuning::returnFreedMemory(); });
}

qsizetype AgentHTTPConnectionLedger::bufferedRequestBytes() const
{
    std::lock_guard lock(m_bytesMutex);
    return m_bodyBytes + m_shareBytes[std::size_t(Share::unjudged)];
}
