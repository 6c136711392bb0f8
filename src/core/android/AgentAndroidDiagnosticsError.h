#pragma once

#include "platform/AgentError.h"

// Why the recent device log could not be read.
class AgentAndroidDiagnosticsError : public AgentError {
public:
    enum class Kind { CommandFailed, Unavailable };

    // adb's own complaint becomes the text; an empty one reads "ADB command failed.".
    static AgentAndroidDiagnosticsError commandFailed(const QString& output)
    {
        return {Kind::CommandFailed, output.isEmpty() ? QStringLiteral("ADB command failed.") : output};
    }
    static AgentAndroidDiagnosticsError unavailable()
    {
        return {Kind::Unavailable, QStringLiteral("ADB is unavailable.")};
    }

    Kind kind() const { return m_kind; }
    OSTREL_AGENT_ERROR(AgentAndroidDiagnosticsError)

private:
    AgentAndroidDiagnosticsError(Kind kind, const QString& message) : AgentError(message), m_kind(kind) {}
    Kind m_kind;
};
