#pragma once

#include "platform/AgentError.h"

// Why a git operation failed. The description is what the phone is shown: git's own output
// for a failed command (so a folder without a repository reports git's complaint), or a fixed
// sentence.
class AgentGitServiceError : public AgentError {
public:
    enum class Kind { CommandFailed, InvalidReference, InvalidPath, TimedOut };

    // `output` is what git printed, unchanged (trailing line feed included).
    static AgentGitServiceError commandFailed(const QString& output)
    {
        return {Kind::CommandFailed, output.isEmpty() ? QStringLiteral("Git command failed.") : output, output};
    }
    // `kind` is "remote" or "branch".
    static AgentGitServiceError invalidReference(const QString& kind)
    {
        return {Kind::InvalidReference, QStringLiteral("Invalid Git ") + kind + QLatin1Char('.'), kind};
    }
    static AgentGitServiceError invalidPath()
    {
        return {Kind::InvalidPath, QStringLiteral("Git path must stay inside the project."), {}};
    }
    // Git ran past its time-out (a credential helper, a lock or a hung file system holding it);
    // it was ended with everything it started.
    static AgentGitServiceError timedOut()
    {
        return {Kind::TimedOut, QStringLiteral("Git did not finish in time and was stopped."), {}};
    }

    Kind kind() const { return m_kind; }
    // Git's output for commandFailed, the kind of name for invalidReference, empty otherwise.
    const QString& payload() const { return m_payload; }
    OSTREL_AGENT_ERROR(AgentGitServiceError)

private:
    AgentGitServiceError(Kind kind, const QString& message, QString payload)
        : AgentError(message), m_kind(kind), m_payload(std::move(payload))
    {
    }
    Kind m_kind;
    QString m_payload;
};
