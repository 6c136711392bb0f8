#pragma once

#include "api/front/AgentRouteTable.h"
#include "api/replies/AgentJSONReply.h"

#include <QJsonObject>

#include <functional>
#include <optional>

// A route of a test's own, after all the table's rows, serving exactly this method and path: the
// echo routes through which the front's and the server's tests see what reached the router. Its
// bodies are bounded by the server's limit alone.
inline void addTestRoute(AgentRouteTable& table, const QString& method, const QString& path,
                         std::function<QCoro::Task<AgentHTTPResponse>(AgentHTTPRequest request, QString requestID)> handler)
{
    table.add(AgentRoute{AgentRouteRow::extra, {AgentRouteMethod::Kind::Exactly, method},
                         [path](const QString& candidate) -> std::optional<AgentRoutePathMatch> {
                             if (candidate != path)
                                 return std::nullopt;
                             return AgentRoutePathMatch{};
                         },
                         [handler = std::move(handler)](AgentRouteCall call) {
                             return handler(std::move(call.request), std::move(call.requestID));
                         },
                         {},
                         AgentRouteBodyBound::serverLimit()});
}

// A POST route answering the length of the "text" its JSON body holds ("textLength", -1 without
// one): the tests of held and shared bodies see which uploads ran, and whole. `ran` sees each
// request first.
inline void addTextLengthRoute(AgentRouteTable& table, const QString& path,
                               std::function<void(const AgentHTTPRequest&)> ran = {})
{
    addTestRoute(table, "POST", path,
                 [ran = std::move(ran)](AgentHTTPRequest request, QString requestID) -> QCoro::Task<AgentHTTPResponse> {
                     if (ran)
                         ran(request);
                     const std::optional<QJsonObject> body = jsonObject(request);
                     co_return dataReply(QJsonObject{{"textLength", body ? body->value("text").toString().size() : -1}},
                                         requestID);
                 });
}
