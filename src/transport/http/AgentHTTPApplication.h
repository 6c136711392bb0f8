#pragma once

#include "transport/http/AgentHTTPHeadVerdict.h"
#include "transport/http/AgentHTTPRequest.h"
#include "transport/http/AgentHTTPResponse.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AgentSSEConnection;
class AgentWebSocketConnection;

// What the HTTP server asks of its application. Every operation is called on the main thread
// and may suspend; the request is passed by value so that it outlives the suspension.

// Plain requests. Every outcome is a response: handle() never throws, and never sets
// Content-Length or Connection (the server writes both). A HEAD request comes as HEAD and is
// answered as its GET would be; the server writes the reply's head alone, and a reply made
// without the body says so (AgentHTTPResponse::OmittedBody).
class AgentHTTPApplication {
public:
    virtual ~AgentHTTPApplication() = default;
    virtual QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) = 0;
    // The reply handle() would give from the head alone (`head` has no body yet), when it would
    // refuse the request before looking at the body; none has the body read. Runs without
    // suspending; the request, once its body is in, still goes through handle(). By default every
    // body is read.
    virtual std::optional<AgentHTTPResponse> refusalBeforeBody(const AgentHTTPRequest& head)
    {
        Q_UNUSED(head);
        return std::nullopt;
    }
    // Asked for every request whose body has not all come with its head, before the rest is
    // read, and for a client that waits to be told to send its body ("Expect: 100-continue"):
    // the refusal, the share of the budget the body takes, and what the application keeps for the
    // request meanwhile. Runs without suspending. By default the refusal is refusalBeforeBody()'s
    // and every body may take the whole budget.
    virtual AgentHTTPHeadVerdict judgeHead(const AgentHTTPRequest& head)
    {
        AgentHTTPHeadVerdict verdict;
        verdict.refusal = refusalBeforeBody(head);
        verdict.vouched = true;
        return verdict;
    }
};

// Event streams on "/api/v2/events". True when the application took the stream over; on false
// the stream is closed. An application without this interface gets those requests as plain ones.
class AgentSSEApplication : public virtual AgentHTTPApplication {
public:
    virtual QCoro::Task<bool> acceptSSE(AgentHTTPRequest request, std::shared_ptr<AgentSSEConnection> connection) = 0;
};

// WebSocket upgrades, already answered with the handshake. True when the application took the
// socket over; on false it is closed with code 1008. What the client sends is read once the
// application has named the device the socket was opened for
// (AgentWebSocketConnection::readFramesFor, which registering it with the realtime hub does). An
// application without this interface has every upgrade refused with 400.
class AgentWebSocketApplication : public virtual AgentHTTPApplication {
public:
    virtual QCoro::Task<bool> acceptWebSocket(AgentHTTPRequest request,
                                              std::shared_ptr<AgentWebSocketConnection> connection) = 0;
};
