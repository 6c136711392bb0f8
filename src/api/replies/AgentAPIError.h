#pragma once

#include "api/replies/AgentAPIErrorCode.h"
#include "platform/AgentError.h"

// A refusal a route handler throws instead of returning it: the router answers it with
// errorReply(code(), message()). Thrown on the main thread only.
class AgentAPIError : public AgentError {
public:
    AgentAPIError(AgentAPIErrorCode code, QString message) : AgentError(std::move(message)), m_code(std::move(code)) {}
    OSTREL_AGENT_ERROR(AgentAPIError)

    const AgentAPIErrorCode& code() const noexcept { return m_code; }

private:
    AgentAPIErrorCode m_code;
};
