#pragma once

#include "platform/AgentError.h"

#include <QString>

// The errors of the Codex client. The description is what reaches the phone as a turn's
// failure message.
class CodexRuntimeError : public AgentError {
public:
    enum class Kind {
        processExited,
        provider,
        requestTimedOut,
        closed,
        executableUnavailable,
        threadUnavailable,
        unsupportedDecision,
    };

    static CodexRuntimeError processExited(int status);
    // Codex's own error message.
    static CodexRuntimeError provider(const QString& message);
    static CodexRuntimeError requestTimedOut(const QString& method);
    static CodexRuntimeError closed();
    static CodexRuntimeError executableUnavailable();
    static CodexRuntimeError threadUnavailable();
    // An approval answer in a word Codex does not know.
    static CodexRuntimeError unsupportedDecision();

    OSTREL_AGENT_ERROR(CodexRuntimeError)

    // The case's name ("executableUnavailable"), for logs that name the case rather than its text.
    QString caseName() const;

    Kind kind;

private:
    CodexRuntimeError(Kind kind, QString message) : AgentError(std::move(message)), kind(kind) {}
};
