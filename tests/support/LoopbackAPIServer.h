#pragma once

#include "api/front/AgentAPIApplication.h"
#include "support/RunningServer.h"
#include "transport/http/AgentHTTPServer.h"

#include <gtest/gtest.h>

#include <memory>

// An API application behind the real HTTP server on a free loopback port, from construction
// until destruction. Main thread.
class LoopbackAPIServer {
public:
    explicit LoopbackAPIServer(std::shared_ptr<AgentAPIApplication> application)
        : m_server(std::make_unique<AgentHTTPServer>(0, std::move(application)))
    {
        EXPECT_TRUE(startAndWaitUntilRunning(*m_server));
    }
    ~LoopbackAPIServer() { m_server->stop(); }
    LoopbackAPIServer(const LoopbackAPIServer&) = delete;
    LoopbackAPIServer& operator=(const LoopbackAPIServer&) = delete;

    quint16 port() const { return m_server->boundPort(); }
    AgentHTTPServer& http() { return *m_server; }

private:
    std::unique_ptr<AgentHTTPServer> m_server;
};
