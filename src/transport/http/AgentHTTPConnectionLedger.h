#pragma once

#include "transport/http/AgentHTTPConnectionLimits.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

// What every open plain connection takes of the server, counted across the threads that serve
// them: the connections in all and per client address, held to the caps at accept, and the
// request bytes buffered, held to the budget. Any thread.
class AgentHTTPConnectionLedger {
public:
    // A client machine: its IPv6 address, or its IPv4 one in the IPv4-mapped form, as
    // TCPSocketControl::acceptConnection() gives it.
    using ClientKey = std::array<quint8, 16>;

    // The limits of the next connections; counts already taken stay.
    void setLimits(const AgentHTTPConnectionLimits& limits);
    AgentHTTPConnectionLimits limits() const;

    // Counts a new connection from `client`; false, counting nothing, when it would pass
    // either cap.
    bool admit(const ClientKey& client);
    // A connection admit() counted has ended.
    void release(const ClientKey& client);
    std::size_t openConnections() const;

    // Which part of the budget bytes are counted against besides the whole
    // (AgentHTTPConnectionLimits). Those read before the application judged their request's head
    // are their connection's own room (kHTTPHeadRoomBytes), which the connection bounds: they are
    // counted, never refused, and take nothing bodies need. Then the bodies of requests it vouched
    // for no credential, and all else (bodies it vouched for, a stream's frames), which only the
    // whole budget bounds, and a device's own share (below) when one is named.
    enum class Share { unjudged, unvouched, vouched };

    // Takes `bytes` from the budget of buffered request bytes and from the share, and from the
    // share of `device` as well when one is named; false, taking nothing, when they would pass
    // any of them.
    bool reserveRequestBytes(qsizetype bytes, Share share = Share::vouched, const QString& device = {});
    // Takes `bytes` of room a buffer may grow into before it needs it, only while they are at
    // most half of what the budget and the share have free, so that one buffer's headroom never
    // refuses another's bytes that have arrived; false, taking nothing, otherwise.
    bool reserveSpareRequestBytes(qsizetype bytes, Share share = Share::vouched);
    // In one step: gives back `held` bytes of share `from` and takes `wanted` of share `to`, and
    // of the share of `device` as well when one is named (a paired device's bodies and the frames
    // its WebSockets are receiving together hold at most
    // AgentHTTPConnectionLimits::deviceRequestBytes); false, changing nothing, when `wanted` would
    // pass the budget or either share.
    bool exchangeRequestBytes(qsizetype held, Share from, qsizetype wanted, Share to, const QString& device = {});
    // Gives the bytes back, to the device's share too when they were taken from it. When what is
    // buffered falls to a quarter of a peak of at least trimAfterPeakBytes, the memory the
    // allocator kept from those buffers (the sockets' and the frames' many blocks, freed inside
    // the threads' heap arenas) is given back to the system on a pool thread, once per such peak.
    void releaseRequestBytes(qsizetype bytes, Share share = Share::vouched, const QString& device = {});
    // The most bytes one reservation of the share (and of a device's share, when `device`) could
    // ever take: its bound, within the budget. A connection's own room is its own to bound.
    qsizetype shareBytes(Share share, bool device = false) const;
    // Every byte counted: bodies, and what connections hold before their heads are judged.
    qsizetype bufferedRequestBytes() const;
    // How many times the memory was given back so.
    qint64 heapTrimCount() const { return m_heapTrims.load(std::memory_order_relaxed); }

    static constexpr qsizetype trimAfterPeakBytes = 8 * 1024 * 1024;

private:
    // Under m_bytesMutex.
    qsizetype freeBytes(Share share, const QString& device = {}) const;
    // Counts `bytes` (given back when negative) in the share, the device's, and the whole.
    void count(qsizetype bytes, Share share, const QString& device);
    void notePeak();
    mutable std::mutex m_mutex;
    AgentHTTPConnectionLimits m_limits;
    std::size_t m_open = 0;
    struct HashKey {
        std::size_t operator()(const ClientKey& key) const noexcept
        {
            return std::hash<std::string_view>()(
                std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
        }
    };
    std::unordered_map<ClientKey, std::size_t, HashKey> m_openPerAddress;
    // The byte counts are taken and given back by every connection, so they are kept apart from
    // the lock that the counts of connections need.
    mutable std::mutex m_bytesMutex;
    AgentHTTPConnectionLimits m_byteLimits;
    // Bodies' bytes, which the budget bounds: those of every share but the unjudged.
    qsizetype m_bodyBytes = 0;
    // By Share.
    std::array<qsizetype, 3> m_shareBytes{};
    // By device, only while it holds any: no more entries than connections.
    QHash<QString, qsizetype> m_deviceBytes;
    // The most buffered since memory was last given back.
    qsizetype m_peakBytes = 0;
    std::atomic<qint64> m_heapTrims{0};
};

// The place one admitted connection holds in the ledger's counts, given back once: by
// release(), or when the last holder lets go of it. A request that opens a live stream keeps
// its connection's place until the stream is refused (and its socket gone) or has become a
// stream, which counts against none of the caps. Any thread.
class AgentHTTPConnectionPlace {
public:
    AgentHTTPConnectionPlace(std::shared_ptr<AgentHTTPConnectionLedger> ledger,
                             const AgentHTTPConnectionLedger::ClientKey& client)
        : m_ledger(std::move(ledger)), m_client(client)
    {
    }
    ~AgentHTTPConnectionPlace() { release(); }
    AgentHTTPConnectionPlace(const AgentHTTPConnectionPlace&) = delete;
    AgentHTTPConnectionPlace& operator=(const AgentHTTPConnectionPlace&) = delete;

    void release()
    {
        if (!m_released.exchange(true, std::memory_order_acq_rel))
            m_ledger->release(m_client);
    }

private:
    const std::shared_ptr<AgentHTTPConnectionLedger> m_ledger;
    const AgentHTTPConnectionLedger::ClientKey m_client;
    std::atomic<bool> m_released{false};
};
