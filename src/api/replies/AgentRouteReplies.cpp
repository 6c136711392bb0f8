/*
 * Builds a refusal's status and code from one entry, so that they agree, and a 200 around the data
 * given.
 */
#include "api/replies/AgentRouteReplies.h"

#include "api/replies/AgentJSONReply.h"

AgentHTTPResponse apiError(const AgentAPIErrorCode& code, const QString& message, const QString& requestID)
{
    return jsonError(code.status, code.code, message, requestID);
}

AgentHTTPResponse dataReply(const QJsonValue& data, const QString& requestID)
{
    return jsonResponse(200, data, std::nullopt, std::nullopt, requestID);
}
