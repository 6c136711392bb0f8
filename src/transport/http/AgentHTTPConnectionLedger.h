#pragma once

#include "transport/http/AgentHTTPConnectionLimits.h"

#include <QHash>
#include <QHostAddress>

#include <cstddef>
#include <mutex>

// What every open plain connection takes of the server, counted across the threads that serve
// them: the connections in all and per client address, held to the caps at accept, and the
// request bytes buffered, held to the budget. Any thread.
class AgentHTTPConnectionLedger {
public:
    // The limits of the next connections; counts already taken stay.
    void setLimits(const AgentHTTPConnectionLimits& limits);
    AgentHTTPConnectionLimits limits() const;

    // Counts a new connection from `client` (see clientKey()); false, counting nothing, when
    // it would pass either cap.
    bool admit(const QHostAddress& client);
    // A connection admit() counted has ended.
    void release(const QHostAddress& client);
    std::size_t openConnections() const;

    // Takes `bytes` from the budget of buffered request bytes; false, taking nothing, when
    // they would pass it.
    bool reserveRequestBytes(qsizetype bytes);
    // Takes `bytes` of room a buffer may grow into before it needs it, only while they are at
    // most half of what the budget has free, so that one buffer's headroom never refuses
    // another's bytes that have arrived; false, taking nothing, otherwise.
    bool reserveSpareRequestBytes(qsizetype bytes);
    void releaseRequestBytes(qsizetype bytes);
    qsizetype bufferedRequestBytes() const;

    // One key per client machine, whether it came over IPv4 or as an IPv4-mapped IPv6 address.
    static QHostAddress clientKey(const QHostAddress& address);

private:
    mutable std::mutex m_mutex;
    AgentHTTPConnectionLimits m_limits;
    std::size_t m_open = 0;
    QHash<QHostAddress, std::size_t> m_openPerAddress;
    qsizetype m_bufferedBytes = 0;
};
