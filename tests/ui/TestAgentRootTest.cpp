/*
 * Tests the TestAgentRoot that other tests build their environment from: its agent must serve on
 * the root's own ports, follow the root's clock and give out only the injected address. The first
 * test starts the runtime and asks for the address by HTTP, by a UDP discovery datagram and
 * through a connection invite. The second takes away the address or the identity and expects no
 * invite, without starting the runtime.
 */
#include "agent/AgentRuntime.h"
#include "transport/discovery/AgentDiscoveryService.h"

#include "support/CleanPreferencesTest.h"
#include "support/LoopbackCurl.h"
#include "support/TestAgentRoot.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

using TestAgentRootTest = CleanPreferencesTest;

bool testRootIsRunning(const AppEnvironment& environment)
{
    return environment.agentRuntime->state().kind() == AgentRuntimeState::Kind::Running;
}

// The discovery answer to one request datagram sent to the given loopback port.
QJsonObject testRootDiscoveryAnswer(quint16 port)
{
    QUdpSocket socket;
    // Port 0 lets the system pick a free port, and the answer comes back to that port.
    socket.bind(QHostAddress::LocalHost, 0);
    socket.writeDatagram(AgentDiscoveryService::requestDatagram, QHostAddress::LocalHost, port);
    // Without an answer in time the result is an empty object, so the caller's check of the host
    // fails and prints it.
    if (!testsupport::waitUntil([&] { return socket.hasPendingDatagrams(); }))
        return {};
    return QJsonDocument::fromJson(socket.receiveDatagram().data()).object();
}

TEST_F(TestAgentRootTest, ServesOnItsPickedPortsAndOffersOnlyTheInjectedAddressWhileTheFixedPortIsHeld)
{
    // Whatever holds the fixed port (this listener, or another process), the root never needs it.
    QTcpServer fixedPortHolder;
    fixedPortHolder.listen(QHostAddress::Any, 17321);

    testsupport::TestAgentRoot root;
    // A fixed time tells the root's clock from the system's: an expiry counted from the system's
    // clock would miss the one-day window checked below.
    root.clock.set(QDateTime(QDate(2031, 1, 2), QTime(3, 4, 5), Qt::UTC));
    const std::unique_ptr<AppEnvironment> environment = root.uiTesting();
    ASSERT_EQ(environment->agentRuntime->configuration().port, root.port);
    environment->agentRuntime->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return testRootIsRunning(*environment); }, 10000))
        << qPrintable(environment->agentRuntime->state().message());

    const QString expectedBase = QStringLiteral("http://%1:%2").arg(testsupport::injectedLANAddress).arg(root.port);
    const LoopbackReply reply = curlExchange(root.port, QStringLiteral("GET"), QStringLiteral("/api/v2/discovery/connection"));
    EXPECT_EQ(reply.status, 200) << reply.body.constData();
    EXPECT_EQ(reply.data().toObject().value(QStringLiteral("baseUrl")).toString(), expectedBase) << reply.body.constData();

    const QJsonObject answer = testRootDiscoveryAnswer(root.discoveryPort);
    EXPECT_EQ(answer.value(QStringLiteral("host")).toString(), testsupport::injectedLANAddress)
        << QJsonDocument(answer).toJson().constData();

    // The invite is made with the root's clock and names the injected address.
    const std::optional<AgentConnectionInvite> invite = environment->agentRuntime->application().connectionInvite(false);
    // The lines below dereference the invite, so the test must stop here if there is none.
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->baseUrl, expectedBase);
    EXPECT_GT(invite->expiresAt, root.clock.now());
    EXPECT_LT(invite->expiresAt, root.clock.now().addDays(1));
    EXPECT_EQ(environment->clock(), root.clock.now());
    environment->agentRuntime->stop();
}

TEST_F(TestAgentRootTest, WithoutALANAddressOrAnIdentityThereIsNoInvite)
{
    struct Case {
        const char* name;
        QStringList addresses;
        testsupport::TestAgentRoot::Keychain keychain;
        bool identity;
    };
    // Each row takes away one thing an invite needs and leaves the other in place, so the missing
    // invite can be put down to that one thing.
    const Case cases[] = {
        {"no private address", {}, testsupport::TestAgentRoot::Keychain::folder, true},
        {"identity unavailable", {testsupport::injectedLANAddress}, testsupport::TestAgentRoot::Keychain::unavailable,
         false},
    };
    for (const Case& c : cases) {
        testsupport::TestAgentRoot root(c.addresses, c.keychain);
        const std::unique_ptr<AppEnvironment> environment = root.uiTesting();
        // identity() is null when there is no identity. In the first row it must be present, which
        // shows that the address alone is what is lacking there.
        EXPECT_EQ(environment->agentRuntime->identity() != nullptr, c.identity) << c.name;
        EXPECT_FALSE(environment->agentRuntime->application().connectionInvite(false)) << c.name;
    }
}

} // namespace
