#pragma once

#include "transport/AgentHTTPApplication.h"

// The application the HTTP server serves until the API is assembled: every request is answered
// 404 "NOT_FOUND" in the API's reply shape, so a phone sees a well-formed refusal.
class AgentNotFoundApplication final : public AgentHTTPApplication {
public:
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override;
};
