/*
 * Checks how a request's method, path and headers, together with two flags for what the server
 * serves, choose between a WebSocket, a refused upgrade, an event stream and plain handling. One
 * parameterized test builds an AgentHTTPRequest from each table row and compares the choice with
 * the row's expected value. The rows start from shared header maps, which small helpers copy and
 * change by one entry.
 */
#include "transport/http/AgentHTTPDispatch.h"

#include <gtest/gtest.h>

namespace {

struct DispatchCase {
    const char* name;
    QString method;
    QString path;
    QMap<QString, QString> headers;
    bool servesEventStreams;
    bool servesWebSockets;
    AgentHTTPDispatch expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DispatchCase; failures then show the row's name.
void PrintTo(const DispatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class DispatchFor : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchFor, RoutesTheRequest)
{
    const DispatchCase& c = GetParam();
    AgentHTTPRequest request;
    request.method = c.method;
    request.path = c.path;
    request.headers = c.headers;
    EXPECT_EQ(dispatchFor(request, c.servesEventStreams, c.servesWebSockets), c.expected);
}

using D = AgentHTTPDispatch;
const QMap<QString, QString> upgrade{{"upgrade", "WebSocket"}, {"sec-websocket-version", "13"}, {"sec-websocket-key", "k"}};
// Takes the map by value, so the shared constant stays as it is. An existing name is replaced:
// with(upgrade, "upgrade", "h2c") keeps the version and key.
QMap<QString, QString> with(QMap<QString, QString> headers, const QString& name, const QString& value)
{
    headers.insert(name, value);
    return headers;
}
QMap<QString, QString> without(QMap<QString, QString> headers, const QString& name)
{
    headers.remove(name);
    return headers;
}
// The stream type comes second and in mixed case, so the match must cover the whole list and
// ignore case.
const QMap<QString, QString> events{{"accept", "application/json, Text/Event-Stream"}};

// A WebSocket upgrade that misses a condition is InvalidUpgrade, not Plain, while an upgrade to
// h2c is judged by its other headers. Row names become test name suffixes: keep them unique, with
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchFor,
    ::testing::Values(
        DispatchCase{"upgrade_any_case", "GET", "/ws", upgrade, true, true, D::WebSocket},
        DispatchCase{"upgrade_version_8", "GET", "/ws", with(upgrade, "sec-websocket-version", "8"), true, true,
                     D::InvalidUpgrade},
        DispatchCase{"upgrade_by_post", "POST", "/ws", upgrade, true, true, D::InvalidUpgrade},
        DispatchCase{"upgrade_without_key", "GET", "/ws", without(upgrade, "sec-websocket-key"), true, true,
                     D::InvalidUpgrade},
        DispatchCase{"upgrade_when_websockets_not_served", "GET", "/ws", upgrade, true, false, D::InvalidUpgrade},
        DispatchCase{"upgrade_to_something_else_is_plain", "GET", "/x", with(upgrade, "upgrade", "h2c"), true, true,
                     D::Plain},
        DispatchCase{"other_upgrade_can_still_be_an_event_stream", "GET", "/api/v2/events",
                     with(events, "upgrade", "h2c"), true, true, D::EventStream},
        DispatchCase{"event_stream", "GET", "/api/v2/events", events, true, true, D::EventStream},
        DispatchCase{"event_stream_accept_on_another_path", "GET", "/api/v2/events/", events, true, true, D::Plain},
        DispatchCase{"events_path_without_accept", "GET", "/api/v2/events", {}, true, true, D::Plain},
        DispatchCase{"event_stream_when_not_served", "GET", "/api/v2/events", events, false, true, D::Plain},
        DispatchCase{"plain", "POST", "/api/v2/pairing/requests", {}, true, true, D::Plain}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

} // namespace
