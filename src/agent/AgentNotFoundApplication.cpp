/*
 * Answers a request with a fixed 404 JSON body. Of the request only the x-request-id header is
 * read, so its method, path and body have no effect on the reply.
 */
#include "agent/AgentNotFoundApplication.h"

#include "core/JSONWriter.h"

#include <QJsonObject>
#include <QUuid>

QCoro::Task<AgentHTTPResponse> AgentNotFoundApplication::handle(AgentHTTPRequest request)
{
    // The request id is the caller's "x-request-id", or a fresh one, as every API reply has.
    const QString requestID = request.header(QStringLiteral("x-request-id"))
                                  .value_or(QStringLiteral("req_") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QJsonObject body{
        {QStringLiteral("data"), QJsonValue::Null},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), QStringLiteral("NOT_FOUND")},
                     {QStringLiteral("message"), QStringLiteral("Agent route not found.")}}},
        {QStringLiteral("ok"), false},
        {QStringLiteral("requestId"), requestID},
    };
    AgentHTTPResponse response;
    response.statusCode = 404;
    response.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
    response.body = writeJSON(body);
    // Nothing is awaited on the way here; the co_return is what makes handle() a coroutine, as its
    // QCoro::Task return type needs.
    co_return response;
}
