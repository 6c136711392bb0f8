/*
 * Runs the HTTP listener on a real loopback port and checks it from outside with curl. The
 * listener and the event loop share the test's thread, so waiting must keep the loop turning or no
 * request would be answered. Covered are the reply to an unknown route, the state reports and a
 * port that is already taken.
 */
#include "agent/AgentRuntimeHTTPListener.h"

#include "support/APITestAgent.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

std::unique_ptr<AgentRuntimeHTTPListener> makeListener(const APITestAgent& agent, quint16 port)
{
    // Port 0 lets the system pick a free port, which boundPort() then tells; any other value asks
    // for that very port.
    return std::make_unique<AgentRuntimeHTTPListener>(std::make_unique<AgentHTTPServer>(port, agent.application));
}

// Runs curl against the server while the event loop keeps serving; returns its output.
QByteArray curl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("curl"), QStringList{QStringLiteral("-si"), QStringLiteral("--max-time"), QStringLiteral("10")} + arguments);
    // The wait is longer than curl's own limit of 10 seconds, so a stuck request ends in curl
    // first.
    EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 15000));
    return process.readAllStandardOutput();
}

TEST(AgentRuntimeHTTPListener, ServesTheAPIsNotFoundReplyForUnknownRoutes)
{
    APITestAgent agent;
    auto listener = makeListener(agent, 0);
    std::vector<AgentHTTPServerState> reports;
    listener->setStateHandler([&](const AgentHTTPServerState& state) { reports.push_back(state); });
    listener->start();
    ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports.front().kind, AgentHTTPServerState::Kind::Running);

    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(listener->server().boundPort());
    const QByteArray output = curl({base + QStringLiteral("/api/v2/anything")});
    const qsizetype split = output.indexOf("\r\n\r\n");
    // indexOf gives -1 when there is no blank line, as with empty output, and the test stops here
    // with the output shown.
    ASSERT_GT(split, 0) << output.toStdString();
    const QByteArray head = output.left(split);
    EXPECT_TRUE(head.startsWith("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_TRUE(head.contains("\r\nConnection: close"));
    EXPECT_TRUE(head.contains("\r\nContent-Type: application/json; charset=utf-8"));
    // Skips the four bytes of the separator.
    const QByteArray body = output.mid(split + 4);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    R"(^\{"data":null,"error":\{"code":"NOT_FOUND","message":"Agent route not found\."\},"ok":false,"requestId":"req_[0-9a-f-]{36}"\}$)"))
                    .match(QString::fromUtf8(body))
                    .hasMatch())
        << body.toStdString();

    // A request id sent by the client is echoed in place of a generated one, with its slash
    // escaped in the JSON.
    const QByteArray withID = curl({QStringLiteral("-H"), QStringLiteral("x-request-id: phone/42"), base + QStringLiteral("/x")});
    EXPECT_TRUE(withID.endsWith(R"("requestId":"phone\/42"})")) << withID.toStdString();

    listener->stop();
    EXPECT_EQ(reports.back().kind, AgentHTTPServerState::Kind::Stopped);
}

TEST(AgentRuntimeHTTPListener, ASecondAgentOnTheSamePortFailsWithTheListenerText)
{
    APITestAgent agent;
    auto first = makeListener(agent, 0);
    first->start();
    // The first listener still holds its port, so this bind has to fail.
    auto second = makeListener(agent, first->server().boundPort());
    try {
        second->start();
        FAIL() << "the port is taken";
    } catch (const AgentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unable to create Agent listener: The bound address is already in use"));
    }
}

} // namespace
