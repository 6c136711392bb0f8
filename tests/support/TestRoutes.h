#pragma once

#include "api/front/AgentRouteTable.h"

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
