#pragma once

#include "platform/AgentError.h"

// Why a scan of the Codex data folder could not run at all. Carries no detail: callers map it
// to their own messages.
class CodexSessionScannerError : public AgentError {
public:
    enum class Kind { SessionStoreUnavailable };

    static CodexSessionScannerError sessionStoreUnavailable()
    {
        return CodexSessionScannerError(Kind::SessionStoreUnavailable);
    }

    Kind kind() const { return m_kind; }
    bool operator==(const CodexSessionScannerError& other) const { return m_kind == other.m_kind; }
    OSTREL_AGENT_ERROR(CodexSessionScannerError)

private:
    explicit CodexSessionScannerError(Kind kind)
        : AgentError(QStringLiteral("The Codex session store is unavailable.")), m_kind(kind)
    {
    }
    Kind m_kind;
};
