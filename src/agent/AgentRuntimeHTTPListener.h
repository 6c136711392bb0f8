#pragma once

#include "agent/AgentRuntimePorts.h"
#include "transport/http/AgentHTTPServer.h"

#include <memory>

// The runtime's view of the real HTTP server: start, stop and the listener's state reports.
class AgentRuntimeHTTPListener final : public AgentRuntimeListener {
public:
    explicit AgentRuntimeHTTPListener(std::unique_ptr<AgentHTTPServer> server) : m_server(std::move(server)) {}

    void start() override { m_server->start(); }
    void stop() override { m_server->stop(); }
    void setStateHandler(std::function<void(const AgentHTTPServerState&)> handler) override
    {
        m_server->setStateHandler(std::move(handler));
    }

    AgentHTTPServer& server() { return *m_server; }

private:
    std::unique_ptr<AgentHTTPServer> m_server;
};
