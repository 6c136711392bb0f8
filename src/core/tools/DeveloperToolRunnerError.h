#pragma once

#include "platform/AgentError.h"

// Why a developer tool could not be run at all. A tool that ran and failed is not an error: its
// status is in the result. Callers turn these into their own messages.
class DeveloperToolRunnerError : public AgentError {
public:
    enum class Kind { LaunchFailed, ExecutableUnavailable, UnableToPrepareOutput, UnableToReadOutput, TimedOut, Stopped };

    static DeveloperToolRunnerError launchFailed(const QString& description)
    {
        return {Kind::LaunchFailed, QStringLiteral("Developer tool could not be launched: ") + description,
                description};
    }
    static DeveloperToolRunnerError executableUnavailable()
    {
        return {Kind::ExecutableUnavailable, QStringLiteral("Developer tool executable is unavailable."), {}};
    }
    static DeveloperToolRunnerError unableToPrepareOutput()
    {
        return {Kind::UnableToPrepareOutput, QStringLiteral("Developer tool output could not be prepared."), {}};
    }
    static DeveloperToolRunnerError unableToReadOutput()
    {
        return {Kind::UnableToReadOutput, QStringLiteral("Developer tool output could not be read."), {}};
    }

    // The tool ran past the runner's time-out; it was ended with everything it started.
    static DeveloperToolRunnerError timedOut()
    {
        return {Kind::TimedOut, QStringLiteral("Developer tool did not finish in time and was stopped."), {}};
    }
    // The runner was stopped (its owner went away, or the Agent is stopping) while the tool ran.
    static DeveloperToolRunnerError stopped()
    {
        return {Kind::Stopped, QStringLiteral("Developer tool was stopped."), {}};
    }

    Kind kind() const { return m_kind; }
    // The platform's own description of a launch failure; empty for the other kinds.
    const QString& launchDescription() const { return m_launchDescription; }
    OSTREL_AGENT_ERROR(DeveloperToolRunnerError)

private:
    DeveloperToolRunnerError(Kind kind, const QString& message, QString launchDescription)
        : AgentError(message), m_kind(kind), m_launchDescription(std::move(launchDescription))
    {
    }
    Kind m_kind;
    QString m_launchDescription;
};
