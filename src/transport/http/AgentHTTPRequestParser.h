#pragma once

#include "transport/http/AgentHTTPRequest.h"
#include "transport/http/AgentHTTPResponse.h"

#include <optional>

// The largest request the server accepts: the Content-Length limit, and the cap on the bytes
// one connection may buffer (head and body together).
inline constexpr qsizetype kMaxHTTPRequestBytes = 16 * 1024 * 1024;
// The largest request head (request line and header lines, without the blank line that ends
// them), far beyond what any route needs. A longer head is refused as soon as that many bytes
// are in without its end: 414 while the request line has not ended, 431 after.
inline constexpr qsizetype kMaxHTTPHeadBytes = 64 * 1024;
// What a connection reads before the application has judged its request's head: a head at its
// bound and the blank line that ends it, or a shorter head and what of its body came with it.
// Every connection has this room of its own, apart from the budget bodies share
// (AgentHTTPConnectionLimits), so reading a head never waits for room a body holds, and what a
// connection's head holds is bounded by the connection, however many others hold theirs.
inline constexpr qsizetype kHTTPHeadRoomBytes = kMaxHTTPHeadBytes + 4;

// What the bytes received so far on one connection amount to.
struct AgentHTTPParseResult {
    enum class Kind {
        // Not a whole request yet; nothing is kept between calls.
        NeedMoreBytes,
        // `request` holds it; bytes after its body are not part of it and are dropped.
        Complete,
        // Malformed: `refusal` is the reply to write, and nothing more is read.
        Refused,
    };

    Kind kind = Kind::NeedMoreBytes;
    // With NeedMoreBytes once the head is in: the buffer size that completes the body.
    qsizetype bytesNeeded = 0;
    // With NeedMoreBytes once the head is in: the client waits to be told to send its body
    // ("Expect: 100-continue" in a request that is not HTTP/1.0).
    bool awaitsContinue = false;
    // With Complete, the request; with NeedMoreBytes once the head is in, the head alone, its
    // body still empty.
    std::optional<AgentHTTPRequest> request;
    std::optional<AgentHTTPResponse> refusal;
};

// Parses the bytes accumulated on one connection, from the start, every time more arrive. One
// request per connection: bodies are delimited by Content-Length only, so a request with a
// Transfer-Encoding, a length that is not all decimal digits (blanks around it aside: no sign,
// list, other base or exponent), or two lengths that differ is refused (400). Linear in the size
// of the buffer. Pure; any thread.
AgentHTTPParseResult parseHTTPRequest(const QByteArray& buffer, const std::optional<QString>& remoteAddress);

// Whether a request's first bytes, however few of them are in, name the method HEAD (in any
// letter case, as the parser reads methods): every reply to it, a refusal too, goes out without
// a body. Pure; any thread.
bool isHeadRequest(QByteArrayView requestBytes);
