#pragma once

#include "transport/http/AgentHTTPServer.h"

#include "support/TestSupport.h"

// Starts the server (on the port it was made with; 0 picks a free one) and runs the event loop
// until it reports running; false when it did not within the deadline.
inline bool startAndWaitUntilRunning(AgentHTTPServer& server)
{
    bool running = false;
    server.setStateHandler([&running](const AgentHTTPServerState& state) {
        running = running || state.kind == AgentHTTPServerState::Kind::Running;
    });
    server.start();
    const bool started = testsupport::waitUntil([&] { return running; });
    server.setStateHandler(nullptr);
    return started;
}
