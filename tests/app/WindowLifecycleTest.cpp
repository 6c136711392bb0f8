// The real executable beside its window: closing the window leaves the Agent serving, a second
// start shows the running one and ends, and quitting ends the process. On an X display of the
// test's own (the window manager's close request and typed keys) and offscreen (as a start
// without a display runs it).

#include "app/IsolatedAgentFixture.h"
#include "support/VirtualDisplay.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace windowlifecycletest {

const QString mainWindowTitle = QStringLiteral("Ostrel Agent");

class WindowLifecycle : public testsupport::IsolatedAgentFixture {
protected:
    static void SetUpTestSuite() { s_display = std::make_unique<testsupport::VirtualDisplay>(); }
    static void TearDownTestSuite() { s_display.reset(); }

    // The paired phone's request and the health route both answer.
    void expectServing()
    {
        EXPECT_EQ(agent.state(), QProcess::Running);
        EXPECT_TRUE(agentAnswersHealth());
        EXPECT_EQ(call(QStringLiteral("GET"), QStringLiteral("/api/v2/devices")).first, 200);
    }

    // Starts the program a second time, as the desktop entry would (with another data folder when
    // one is given), and waits for it to end: its exit status, or -1 when it did not end within a
    // few seconds.
    int startAgain(const QString& dataFolder = {})
    {
        QProcess second;
        QProcessEnvironment environment = agentEnvironment();
        if (!dataFolder.isEmpty())
            environment.insert(QStringLiteral("XDG_DATA_HOME"), dataFolder);
        second.setProcessEnvironment(environment);
        second.setStandardInputFile(QProcess::nullDevice());
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // In the first one's network: a start that took the port there would stay and fail.
        second.start(QStringLiteral("nsenter"), {QStringLiteral("--net=/proc/%1/ns/net").arg(agent.processId()),
                                                 QStringLiteral(OSTREL_AGENT_EXECUTABLE)});
        if (!second.waitForFinished(10000)) {
            second.kill();
            second.waitForFinished();
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    bool mainWindowViewable() const
    {
        const auto window = s_display->windowOf(agent.processId(), mainWindowTitle);
        return window && window->viewable;
    }

    static std::unique_ptr<testsupport::VirtualDisplay> s_display;
};

std::unique_ptr<testsupport::VirtualDisplay> WindowLifecycle::s_display;

TEST_F(WindowLifecycle, OnAnXDisplayClosingHidesTheWindowAnotherStartShowsItAndQuitEndsTheAgent)
{
    if (s_display->name().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed or did not start (scripts/setup installs the xvfb package)";
    display = s_display->name();
    launchAgent();
    ASSERT_TRUE(pairOrRefresh());
    ASSERT_TRUE(testsupport::waitUntil([&] { return mainWindowViewable(); }, 30000));
    const qulonglong window = s_display->windowOf(agent.processId(), mainWindowTitle)->id;

    // The window manager's close button hides the window; the Agent goes on serving.
    ASSERT_TRUE(s_display->close(window));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !mainWindowViewable() || agent.state() != QProcess::Running; }, 30000));
    expectServing();

    // Another start finds this one, has it show its window, and ends without a window of its own;
    // so does one with another data folder, which could not serve the port this one holds.
    EXPECT_EQ(startAgain(), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return mainWindowViewable(); }, 10000));
    expectServing();
    const auto reshown = s_display->windowOf(agent.processId(), mainWindowTitle);
    ASSERT_TRUE(reshown);
    ASSERT_TRUE(s_display->close(reshown->id));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !mainWindowViewable() || agent.state() != QProcess::Running; }, 30000));
    EXPECT_EQ(startAgain(home.filePath(QStringLiteral("other-data"))), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return mainWindowViewable(); }, 10000));
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("other-data/OstrelAgent"))));
    expectServing();

    // Ctrl+Q in the window (shown again in a new X window) ends the process through the runtime's stop.
    const auto shown = s_display->windowOf(agent.processId(), mainWindowTitle);
    ASSERT_TRUE(shown);
    // The Agent may be gone before xdotool sends the keys' release to its window, which xdotool
    // then reports as a failure: the Agent ending is what shows the keys arrived.
    s_display->typeKeys(shown->id, QStringLiteral("ctrl+q"));
    ASSERT_TRUE(agent.waitForFinished(10000));
    EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.exitCode(), 0);
}

TEST_F(WindowLifecycle, OffscreenAnotherStartLeavesTheRunningAgentServingAndEnds)
{
    launchAgent();
    ASSERT_TRUE(pairOrRefresh());
    EXPECT_EQ(startAgain(), 0);
    expectServing();
    // Another data folder is one more start of the Agent that holds the port: it touches nothing.
    EXPECT_EQ(startAgain(home.filePath(QStringLiteral("other-data"))), 0);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("other-data/OstrelAgent"))));
    expectServing();
}

} // namespace windowlifecycletest
