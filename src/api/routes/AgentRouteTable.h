#pragma once

#include "transport/AgentHTTPRequest.h"
#include "transport/AgentHTTPResponse.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include <functional>

// A route's handler: the request as the front hands it over (an enveloped one already opened)
// and the request id every reply carries. It answers every outcome with a reply.
using AgentRouteHandler = std::function<QCoro::Task<AgentHTTPResponse>(AgentHTTPRequest request, QString requestID)>;

struct AgentRoute {
    QString method;
    // Whether the route serves this path (the request path without its query).
    std::function<bool(const QString& path)> matches;
    AgentRouteHandler handler;
};

// The API's routes in match order: the first row whose method and path match serves the
// request. Main thread.
class AgentRouteTable {
public:
    void add(AgentRoute route) { m_routes.append(std::move(route)); }
    // A row serving exactly this method and path.
    void add(const QString& method, const QString& path, AgentRouteHandler handler)
    {
        add(AgentRoute{method, [path](const QString& candidate) { return candidate == path; }, std::move(handler)});
    }

    const AgentRoute* match(const QString& method, const QString& path) const
    {
        for (const AgentRoute& route : m_routes) {
            if (route.method == method && route.matches(path))
                return &route;
        }
        return nullptr;
    }

private:
    QList<AgentRoute> m_routes;
};
