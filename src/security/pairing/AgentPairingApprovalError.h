#pragma once

#include "platform/AgentError.h"

#include <QString>

// Why approving a pending pairing request with its six-digit code failed. message() is the
// fixed English text; localizedDescription() is what the desktop shows, in the language the
// user picked, looked up at the moment of the call.
class AgentPairingApprovalError : public AgentError {
public:
    enum class Kind {
        invalidCode, // not six ASCII digits, or not the request's code
        unavailable, // no longer pending, just expired, or (desktop approval) no such request
    };

    explicit AgentPairingApprovalError(Kind kind);
    OSTREL_AGENT_ERROR(AgentPairingApprovalError)

    static AgentPairingApprovalError invalidCode() { return AgentPairingApprovalError(Kind::invalidCode); }
    static AgentPairingApprovalError unavailable() { return AgentPairingApprovalError(Kind::unavailable); }

    // The string-table key of the case's text.
    static QString key(Kind kind);
    QString localizedDescription() const;

    friend bool operator==(const AgentPairingApprovalError& a, const AgentPairingApprovalError& b)
    {
        return a.kind == b.kind;
    }

    Kind kind;
};
