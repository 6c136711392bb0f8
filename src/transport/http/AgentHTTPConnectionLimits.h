#pragma once

#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <cstdint>

// What a plain HTTP connection may take of the server before its request is read, so that
// clients that connect and never finish cannot hold descriptors or memory others need.
// Streams (SSE, WebSocket) are not plain connections once opened and count against none of the
// caps on connections; the frames a WebSocket is receiving take their room from the budget below,
// as bodies do.
struct AgentHTTPConnectionLimits {
    // From accept until the whole request (head and body) is in; past it the connection is
    // closed without a reply. A WebSocket whose frame has had no bytes for this long is closed
    // too, and the frame's room given back.
    std::chrono::milliseconds requestDeadline{30000};
    // Open plain connections, in all and from one client address; a connection over either
    // is closed as soon as it is accepted.
    std::size_t maxConnections = 4096;
    std::size_t maxConnectionsPerAddress = 1024;
    // Request bodies buffered across every connection. A head is read into its connection's own
    // room (kHTTPHeadRoomBytes: the head at its bound, and what of the body came with it), which
    // none of this budget is needed for, so that a head is always read whatever bodies are held.
    // Once the application has judged a head (AgentHTTPHeadVerdict), the whole request's length
    // is taken from the budget at once, so a body that is read at all is read to its end. A
    // request longer than its share could ever hold is answered 413; one that finds no room now is
    // answered 503 with "Retry-After", its body unread.
    qsizetype bufferedRequestBytes = qsizetype(64) * 1024 * 1024;
    // Of that budget, what the bodies of requests that carry no credential the application accepts
    // may hold together: clients that are not paired never hold more than this of what paired ones
    // need...
    qsizetype unvouchedRequestBytes = qsizetype(4) * 1024 * 1024;
    // ...and what the bodies of one paired device and the frames its WebSockets are receiving
    // may hold together: a device sending more at once than this is told to come back for the
    // rest (a body with 503, a WebSocket closed with 1013), and the others' bodies and frames still
    // find room. Above the longest request (kMaxHTTPRequestBytes), so that a device holding
    // nothing always has room for one.
    qsizetype deviceRequestBytes = qsizetype(32) * 1024 * 1024;
    // How long accepting rests when the system has no descriptor left for a new connection.
    std::chrono::milliseconds acceptPause{250};

    // The standard limits, with the connection caps kept below the descriptor limit in force
    // so that streams, child processes and files still find descriptors.
    static AgentHTTPConnectionLimits forDescriptorLimit(std::uint64_t descriptorLimit)
    {
        AgentHTTPConnectionLimits limits;
        constexpr std::uint64_t kReserved = 256;
        const std::uint64_t usable = descriptorLimit > 2 * kReserved ? descriptorLimit - kReserved : descriptorLimit / 2;
        if (limits.maxConnections > usable)
            limits.maxConnections = static_cast<std::size_t>(usable);
        if (limits.maxConnectionsPerAddress > limits.maxConnections)
            limits.maxConnectionsPerAddress = limits.maxConnections;
        return limits;
    }
};
