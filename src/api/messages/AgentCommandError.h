#pragma once

#include "platform/AgentError.h"

// A free-text command the Agent cannot turn into a task: a required body field is missing
// ("Command field is required: branch.") or a git reference is not acceptable ("Invalid Git
// branch.").
class AgentCommandError : public AgentError {
public:
    enum class Kind { required, invalidReference };

    AgentCommandError(Kind kind, const QString& payload)
        : AgentError(kind == Kind::required ? QStringLiteral("Command field is required: %1.").arg(payload)
                                            : QStringLiteral("Invalid Git %1.").arg(payload)),
          m_kind(kind),
          m_payload(payload)
    {
    }
    OSTREL_AGENT_ERROR(AgentCommandError)

    Kind kind() const noexcept { return m_kind; }
    const QString& payload() const noexcept { return m_payload; }

private:
    Kind m_kind;
    QString m_payload;
};
