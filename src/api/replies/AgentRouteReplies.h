#pragma once

#include "api/replies/AgentAPIErrorCode.h"
#include "transport/http/AgentHTTPResponse.h"

#include <QJsonValue>
#include <QString>

// Two reply forms the route handlers share (the others are in AgentJSONReply.h). Pure
// functions; main thread.

// A refusal with the code's status, the code and the route's message.
AgentHTTPResponse apiError(const AgentAPIErrorCode& code, const QString& message, const QString& requestID);

// 200 with the data as built.
AgentHTTPResponse dataReply(const QJsonValue& data, const QString& requestID);
