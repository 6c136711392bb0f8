/*
 * Carries the outcome of running the HTTP listener. A failure to listen is thrown from
 * AgentHTTPServer::start() as an error, while a later breakdown reaches the state handler as an
 * error wrapped in a failed state.
 */
#pragma once

#include "platform/AgentError.h"

#include <QString>

#include <cstdint>
#include <optional>

// Why the HTTP listener could not start or stopped working.
class AgentHTTPServerError : public AgentError {
public:
    enum class Kind { InvalidPort, ListenerCreationFailed, ListenerFailed, ListenerCancelled };

    static AgentHTTPServerError invalidPort(std::uint32_t port)
    {
        return {Kind::InvalidPort, QStringLiteral("Invalid Agent port: %1.").arg(port)};
    }
    static AgentHTTPServerError listenerCreationFailed(const QString& text)
    {
        return {Kind::ListenerCreationFailed, QStringLiteral("Unable to create Agent listener: ") + text};
    }
    static AgentHTTPServerError listenerFailed(const QString& text)
    {
        // Reported rather than thrown, since start() has already returned by then; "socket closed"
        // becomes "Agent listener failed: socket closed".
        return {Kind::ListenerFailed, QStringLiteral("Agent listener failed: ") + text};
    }
    static AgentHTTPServerError listenerCancelled()
    {
        return {Kind::ListenerCancelled, QStringLiteral("Agent listener was cancelled.")};
    }

    Kind kind() const { return m_kind; }
    OSTREL_AGENT_ERROR(AgentHTTPServerError)

private:
    // Private, so each kind gets its message from a factory above; not explicit, because their
    // braced returns need an implicit conversion.
    AgentHTTPServerError(Kind kind, const QString& message) : AgentError(message), m_kind(kind) {}
    Kind m_kind;
};

// What the listener reports to its owner, on the main thread.
struct AgentHTTPServerState {
    enum class Kind { Running, Stopped, Failed };

    static AgentHTTPServerState running() { return {Kind::Running, std::nullopt}; }
    static AgentHTTPServerState stopped() { return {Kind::Stopped, std::nullopt}; }
    static AgentHTTPServerState failed(const AgentHTTPServerError& error) { return {Kind::Failed, error}; }

    Kind kind;
    // Filled by failed() and left empty by running() and stopped(), so check it before reading.
    std::optional<AgentHTTPServerError> error;
};
