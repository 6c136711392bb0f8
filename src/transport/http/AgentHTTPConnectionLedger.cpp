#include "transport/http/AgentHTTPConnectionLedger.h"

void AgentHTTPConnectionLedger::setLimits(const AgentHTTPConnectionLimits& limits)
{
    std::lock_guard lock(m_mutex);
    m_limits = limits;
}

AgentHTTPConnectionLimits AgentHTTPConnectionLedger::limits() const
{
    std::lock_guard lock(m_mutex);
    return m_limits;
}

bool AgentHTTPConnectionLedger::admit(const QHostAddress& client)
{
    std::lock_guard lock(m_mutex);
    if (m_open >= m_limits.maxConnections)
        return false;
    std::size_t& fromClient = m_openPerAddress[client];
    if (fromClient >= m_limits.maxConnectionsPerAddress) {
        if (fromClient == 0)
            m_openPerAddress.remove(client);
        return false;
    }
    ++fromClient;
    ++m_open;
    return true;
}

void AgentHTTPConnectionLedger::release(const QHostAddress& client)
{
    std::lock_guard lock(m_mutex);
    const auto counted = m_openPerAddress.find(client);
    if (counted == m_openPerAddress.end())
        return;
    if (--counted.value() == 0)
        m_openPerAddress.erase(counted);
    --m_open;
}

std::size_t AgentHTTPConnectionLedger::openConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

bool AgentHTTPConnectionLedger::reserveRequestBytes(qsizetype bytes)
{
    std::lock_guard lock(m_mutex);
    if (bytes > m_limits.bufferedRequestBytes - m_bufferedBytes)
        return false;
    m_bufferedBytes += bytes;
    return true;
}

bool AgentHTTPConnectionLedger::reserveSpareRequestBytes(qsizetype bytes)
{
    std::lock_guard lock(m_mutex);
    if (bytes > (m_limits.bufferedRequestBytes - m_bufferedBytes) / 2)
        return false;
    m_bufferedBytes += bytes;
    return true;
}

void AgentHTTPConnectionLedger::releaseRequestBytes(qsizetype bytes)
{
    std::lock_guard lock(m_mutex);
    m_bufferedBytes -= bytes;
}

qsizetype AgentHTTPConnectionLedger::bufferedRequestBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bufferedBytes;
}

QHostAddress AgentHTTPConnectionLedger::clientKey(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}
