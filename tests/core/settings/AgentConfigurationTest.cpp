/*
 * Checks how the agent's configuration gets its id and fixed values, and how runtime states
 * compare. Loading reads the id from the given defaults and, when none is stored, makes one and
 * stores it, so later loads return the same id. The UI test configuration takes no defaults and
 * gets a new id each time.
 */
#include "core/settings/AgentConfiguration.h"
#include "core/settings/AgentRuntimeState.h"
#include "platform/files/UserDefaults.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The directory must be declared before the defaults, whose file path is built from it; members
// are initialised in this order.
struct ConfigurationFixture : ::testing::Test {
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atFile(dir.filePath(QStringLiteral("defaults.ini")));
};

TEST_F(ConfigurationFixture, FirstLaunchStoresALowerCaseUuidAndLaterLaunchesKeepIt)
{
    const AgentConfiguration first = AgentConfiguration::load(defaults);
    EXPECT_EQ(first.agentID.size(), 36);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(first.agentID)
                    .hasMatch());
    EXPECT_EQ(defaults.string(AgentConfiguration::agentIDKey), first.agentID);

    // A new settings object on the same file stands for the next launch.
    UserDefaults reopened = UserDefaults::atFile(dir.filePath(QStringLiteral("defaults.ini")));
    EXPECT_EQ(AgentConfiguration::load(reopened).agentID, first.agentID);
}

TEST_F(ConfigurationFixture, StoredIdOfAnyFormIsKeptExactly)
{
    // An upper-case id that is no UUID is neither checked nor lower-cased, so an existing agent
    // keeps its identity.
    defaults.setString(AgentConfiguration::agentIDKey, QStringLiteral("MY-AGENT-ID"));
    EXPECT_EQ(AgentConfiguration::load(defaults).agentID, QStringLiteral("MY-AGENT-ID"));
    EXPECT_EQ(defaults.string(AgentConfiguration::agentIDKey), QStringLiteral("MY-AGENT-ID"));
}

TEST_F(ConfigurationFixture, FixedValues)
{
    const AgentConfiguration configuration = AgentConfiguration::load(defaults);
    EXPECT_EQ(configuration.agentName, QStringLiteral("Ostrel Agent"));
    EXPECT_EQ(configuration.agentVersion, QStringLiteral("0.1.0"));
    EXPECT_EQ(configuration.protocolVersion, QStringLiteral("2.0"));
    EXPECT_EQ(configuration.port, 17321);
    EXPECT_EQ(configuration.discoveryPort, 17323);
    EXPECT_TRUE(configuration.allowsLANAccess);
    EXPECT_TRUE(configuration.enablesDiscovery);

    // Changing a single field has to make two configurations unequal.
    AgentConfiguration other = configuration;
    other.enablesDiscovery = false;
    EXPECT_NE(configuration, other);
}

TEST(AgentConfigurationUITest, FreshIdEveryTimeAndNothingStored)
{
    const AgentConfiguration a = AgentConfiguration::uiTest();
    const AgentConfiguration b = AgentConfiguration::uiTest();
    EXPECT_NE(a.agentID, b.agentID);
    EXPECT_EQ(a.agentID, a.agentID.toLower());
    EXPECT_EQ(a.port, 17321);
}

TEST(AgentRuntimeStateTest, EqualityAndText)
{
    // Equality takes in the failure message, while text() gives just "failed" without it. A
    // failure with no message still differs from stopped.
    EXPECT_NE(AgentRuntimeState::failed(QStringLiteral("a")), AgentRuntimeState::failed(QStringLiteral("b")));
    EXPECT_EQ(AgentRuntimeState::failed(QStringLiteral("a")), AgentRuntimeState::failed(QStringLiteral("a")));
    EXPECT_NE(AgentRuntimeState::stopped(), AgentRuntimeState::failed(QString()));
    EXPECT_EQ(AgentRuntimeState::starting().text(), QStringLiteral("starting"));
    EXPECT_EQ(AgentRuntimeState::failed(QStringLiteral("x")).text(), QStringLiteral("failed"));
}

} // namespace
