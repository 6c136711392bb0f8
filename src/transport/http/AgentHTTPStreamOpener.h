#pragma once

#include "platform/logging/AppLogger.h"
#include "transport/http/AgentHTTPRequest.h"

#include <memory>

class AgentHTTPConnectionLedger;
class AgentHTTPConnectionPlace;

class QTcpSocket;

// Turns a connection whose request opens a live stream into that stream: it wraps the socket in
// the stream's own connection object, hands that to the application's acceptance operation on
// the main thread, and closes it when the application refuses. Called on the connection's thread
// (one of the server's I/O threads); from then on the socket (parentless, living on that
// thread) is the opener's, and the HTTP server forgets it: stopping the server does not close it.
//
// The connection's place in the server's caps comes with it: the opener releases it once the
// application has taken the stream over. Until then, and for a refused stream until its socket
// is gone (the place is also given back when the socket is destroyed), it counts as the plain
// connection it was, so requests that will be refused cannot pile up past the caps.
class AgentHTTPStreamOpener {
public:
    virtual ~AgentHTTPStreamOpener() = default;
    // A request to "/api/v2/events" that accepts "text/event-stream".
    virtual void openEventStream(QTcpSocket* socket, AgentHTTPRequest request, AppLogger logger,
                                 std::shared_ptr<AgentHTTPConnectionPlace> place) = 0;
    // A GET upgrade to "websocket" with Sec-WebSocket-Version 13 and a Sec-WebSocket-Key.
    virtual void openWebSocket(QTcpSocket* socket, AgentHTTPRequest request, AppLogger logger,
                               std::shared_ptr<AgentHTTPConnectionPlace> place) = 0;
    // The server's ledger, whose budget of buffered request bytes the streams' incoming data
    // counts against too (a WebSocket frame being received, within its device's share), and whose
    // request deadline an unfinished frame is held to. Given once, before any stream.
    virtual void setRequestByteBudget(std::shared_ptr<AgentHTTPConnectionLedger>) {}
};
