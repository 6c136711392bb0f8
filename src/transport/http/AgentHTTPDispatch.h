#pragma once

#include "transport/http/AgentHTTPRequest.h"

// Where one parsed request goes.
enum class AgentHTTPDispatch {
    Plain,
    EventStream,
    WebSocket,
    // An upgrade to "websocket" that cannot be served: answered 400.
    InvalidUpgrade,
};

// Decides in this order: an "upgrade: websocket" request (any letter case) is a WebSocket when
// it is a GET with version 13 and a key and WebSockets are served, otherwise refused; then an
// "accept" naming text/event-stream on exactly "/api/v2/events" is an event stream when those
// are served; everything else is plain.
AgentHTTPDispatch dispatchFor(const AgentHTTPRequest& request, bool servesEventStreams, bool servesWebSockets);
