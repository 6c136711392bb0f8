/*
 * Sorts a request by its headers, method and path alone; a websocket upgrade is settled first and
 * never falls through to the later choices.
 */
#include "transport/http/AgentHTTPDispatch.h"

AgentHTTPDispatch dispatchFor(const AgentHTTPRequest& request, bool servesEventStreams, bool servesWebSockets)
{
    if (request.header(QStringLiteral("upgrade")).value_or(QString()).toLower() == QLatin1String("websocket")) {
        // A missing version is an empty optional, which is unequal to "13"; the key's value is not
        // looked at here.
        const bool valid = request.method == QLatin1String("GET")
                           && request.header(QStringLiteral("sec-websocket-version")) == QStringLiteral("13")
                           && servesWebSockets && request.header(QStringLiteral("sec-websocket-key")).has_value();
        return valid ? AgentHTTPDispatch::WebSocket : AgentHTTPDispatch::InvalidUpgrade;
    }
    const bool acceptsEventStream = request.header(QStringLiteral("accept"))
                                        .value_or(QString())
                                        .toLower()
                                        .contains(QLatin1String("text/event-stream"));
    // The parser has split off the query, so "/api/v2/events?x=1" matches too.
    if (acceptsEventStream && servesEventStreams && request.path == QLatin1String("/api/v2/events"))
        return AgentHTTPDispatch::EventStream;
    return AgentHTTPDispatch::Plain;
}
