#pragma once

#include "api/replies/AgentAPIErrorCode.h"
#include "api/replies/AgentJSONReply.h"
#include "core/json/AgentJSONEncoder.h"
#include "core/json/JSONObjectReader.h"

#include <exception>

// A 200 reply whose "data" is the value as the phone decodes it: written by the shared encoder
// and read back, so that absent optional fields are missing rather than null. When that fails,
// 500 "INTERNAL_ERROR" "Agent could not encode the response.".
template <typename T>
AgentHTTPResponse encodedJSONReply(const T& value, const QString& requestID)
{
    QJsonValue data;
    try {
        data = parseJSON(makeAgentJSONEncoder().encode(value));
    } catch (const std::exception&) {
        return jsonError(AgentAPIErrorCode::internalError().status, AgentAPIErrorCode::internalError().code,
                         AgentAPIErrorCode::encodingFailedMessage, requestID);
    }
    return jsonResponse(200, data, std::nullopt, std::nullopt, requestID);
}
