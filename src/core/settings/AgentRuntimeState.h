#pragma once

#include <QString>

// The state of the network side as the runtime reports it.
class AgentRuntimeState {
public:
    enum class Kind { Stopped, Starting, Running, Failed };

    static AgentRuntimeState stopped() { return AgentRuntimeState(Kind::Stopped, {}); }
    static AgentRuntimeState starting() { return AgentRuntimeState(Kind::Starting, {}); }
    static AgentRuntimeState running() { return AgentRuntimeState(Kind::Running, {}); }
    static AgentRuntimeState failed(const QString& message) { return AgentRuntimeState(Kind::Failed, message); }

    Kind kind() const { return m_kind; }
    // The failure text; empty for the other cases.
    const QString& message() const { return m_message; }
    // "stopped", "starting", "running" or "failed", as the API reports it.
    QString text() const;

    bool operator==(const AgentRuntimeState& other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::Failed || m_message == other.m_message);
    }

private:
    AgentRuntimeState(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    QString m_message;
};
