// The Codex runtime keeps its children bounded: an idle child is closed, a new one beyond the
// limit closes the least recently used idle one, and with every child busy a turn is refused as
// an undelivered start. Real children of the fake Codex, a short idle time injected.

#include "CodexEventRecorder.h"
#include "CodexScriptSteps.h"

#include "codex/runtime/CodexAppServerRuntime.h"

#include "support/FakeCodexAppServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace codexprocesslimittest {

using namespace testsupport::fakecodex;

// A turn on a resumed thread that either ends at once (the child then idles) or never ends.
QJsonArray turnScript(bool finishes)
{
    QJsonArray steps = handshake()
                       + QJsonArray{awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_kept"}}}}),
                                    awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}})};
    if (finishes)
        steps.append(notification("turn/completed", {{"turn", QJsonObject{{"status", "completed"}}}}));
    steps.append(await("never/sent"));
    return steps;
}

class CodexProcessLimit : public ::testing::Test {
protected:
    void SetUp() override
    {
        idleFake.setScript(turnScript(true));
        busyFake.setScript(turnScript(false));
    }
    void TearDown() override
    {
        runtime.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testsupport::waitUntil(testsupport::releasedChildProcessesEnded);
    }

    void build(CodexProcessLimiter::Limits limits)
    {
        CodexRuntimeOptions options;
        options.codexLocator = [this] { return current->locator(); };
        options.processLimits = limits;
        runtime = std::make_unique<CodexAppServerRuntime>(AppLogger(QStringLiteral("CodexRuntime")), options);
    }

    // Starts a turn of the session on the fake chosen; with the idle fake, waits for its end.
    // Each session resumes a Codex thread of its own: sessions on one thread would let go of it
    // for each other, which is not what the limit is about.
    CodexTurnStart turn(const QString& sessionID, bool finishes, CodexEventRecorder& events)
    {
        current = finishes ? &idleFake : &busyFake;
        const CodexTurnStart start = runtime->startTurn(
            CodexTurnContext{sessionID, QStringLiteral("thr_") + sessionID, project.path(), QStringLiteral("Hello"), std::nullopt,
                             std::nullopt},
            events.events());
        if (start.delivered) {
            const testsupport::FakeCodexAppServer& fake = *current;
            EXPECT_TRUE(testsupport::waitUntil([&] { return fake.receivedMethods().contains(QStringLiteral("turn/start")); }));
            if (finishes) {
                EXPECT_TRUE(testsupport::waitUntil([&] { return !events.calls.filter(QStringLiteral("done:")).isEmpty(); }));
            }
        }
        return start;
    }

    bool alive(const QString& sessionID) const
    {
        const std::shared_ptr<CodexRuntimeSession> session = runtime->session(sessionID);
        return session && session->hasProcess() && !session->isClosing();
    }

    QTemporaryDir project;
    testsupport::FakeCodexAppServer idleFake;
    testsupport::FakeCodexAppServer busyFake;
    testsupport::FakeCodexAppServer* current = &idleFake;
    std::unique_ptr<CodexAppServerRuntime> runtime;
};

// A child that ran no turn for the idle time is closed; the session's next turn starts a new
// child that resumes the same thread.
TEST_F(CodexProcessLimit, AnIdleChildIsClosedAndTheNextTurnResumesTheThread)
{
    build({std::chrono::milliseconds(300), 8});
    CodexEventRecorder first;
    CodexEventRecorder busy;
    ASSERT_TRUE(turn(QStringLiteral("s_idle"), true, first).delivered);
    ASSERT_TRUE(turn(QStringLiteral("s_busy"), false, busy).delivered);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(QStringLiteral("s_idle")); }, 10000));
    // A turn that outlasts the idle time keeps its child.
    EXPECT_TRUE(alive(QStringLiteral("s_busy")));
    EXPECT_EQ(runtime->processLimiter().liveCount(), 1);

    CodexEventRecorder again;
    const CodexTurnStart restarted = turn(QStringLiteral("s_idle"), true, again);
    EXPECT_TRUE(restarted.delivered);
    const QStringList methods = idleFake.receivedMethods();
    EXPECT_EQ(methods.count(QStringLiteral("initialize")), 2);
    EXPECT_EQ(methods.count(QStringLiteral("thread/resume")), 2);
}

// Beyond the limit the least recently used idle child makes room; busy ones never do, and when
// all are busy the turn is refused without a new child.
TEST_F(CodexProcessLimit, TheLimitClosesTheLeastRecentlyUsedIdleChildOrRefusesWhenAllAreBusy)
{
    struct Case {
        const char* name;
        bool firstFinishes;
        bool secondFinishes;
        bool delivered;
        bool firstAlive;
        bool secondAlive;
    };
    const Case cases[] = {
        {"both idle: the older goes", true, true, true, false, true},
        {"older busy: the idle one goes", false, true, true, true, false},
        {"both busy: refused", false, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build({std::chrono::hours(1), 2});
        CodexEventRecorder a;
        CodexEventRecorder b;
        CodexEventRecorder third;
        ASSERT_TRUE(turn(QStringLiteral("s_a"), c.firstFinishes, a).delivered);
        ASSERT_TRUE(turn(QStringLiteral("s_b"), c.secondFinishes, b).delivered);
        const CodexTurnStart start = turn(QStringLiteral("s_c"), true, third);
        EXPECT_EQ(start.delivered, c.delivered);
        EXPECT_EQ(start.reason, c.delivered ? QStringLiteral("provider_app_server_started")
                                            : QStringLiteral("provider_app_server_failed"));
        EXPECT_EQ(alive(QStringLiteral("s_a")), c.firstAlive);
        EXPECT_EQ(alive(QStringLiteral("s_b")), c.secondAlive);
        EXPECT_EQ(alive(QStringLiteral("s_c")), c.delivered);
        EXPECT_LE(runtime->processLimiter().liveCount(), 2);
        TearDown();
    }
}

} // namespace codexprocesslimittest
