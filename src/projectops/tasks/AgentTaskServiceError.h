#pragma once

#include "platform/AgentError.h"

// Why the task service refused or could not start a run. The message is the text the phone
// shows; a launch failure carries the system's own reason after "Task launch failed: ".
class AgentTaskServiceError : public AgentError {
public:
    enum class Kind { launchFailed, disabled, invalidWorkingDirectory };

    // The blank after the colon stays even when the reason is empty.
    static AgentTaskServiceError launchFailed(const QString& reason)
    {
        return AgentTaskServiceError(Kind::launchFailed, QStringLiteral("Task launch failed: ") + reason, reason);
    }
    static AgentTaskServiceError disabled()
    {
        return AgentTaskServiceError(Kind::disabled, QStringLiteral("Task is disabled."), {});
    }
    static AgentTaskServiceError invalidWorkingDirectory()
    {
        return AgentTaskServiceError(Kind::invalidWorkingDirectory, QStringLiteral("Task working directory is invalid."),
                                     {});
    }

    Kind kind() const { return m_kind; }
    // The launch failure's reason; empty for the other kinds.
    const QString& reason() const { return m_reason; }
    OSTREL_AGENT_ERROR(AgentTaskServiceError)

private:
    AgentTaskServiceError(Kind kind, const QString& message, QString reason)
        : AgentError(message), m_kind(kind), m_reason(std::move(reason))
    {
    }
    Kind m_kind;
    QString m_reason;
};
