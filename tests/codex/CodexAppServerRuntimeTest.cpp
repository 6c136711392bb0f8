/*
 * Runs CodexAppServerRuntime through turns against a scripted fake Codex child process and checks
 * both sides of the conversation. A typical test gives the fake a script, calls startTurn, waits
 * for the turn's "done:" entry, then compares the callbacks a CodexEventRecorder noted with the
 * JSON messages the fake received. Scripts run in order and stop at each awaited message, so a
 * test can hold Codex at a chosen point and let it go on with a "test/continue" notification or a
 * released file. The script has to be set before the turn that launches the child. Derived
 * fixtures add a shortened handshake time-out and an open approval request to the common one.
 */
#include "CodexEventRecorder.h"
#include "CodexScriptSteps.h"

#include "codex/runtime/CodexAppServerRuntime.h"
#include "codex/runtime/CodexRuntimeError.h"

#include "support/AwaitTask.h"
#include "support/FakeCodexAppServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace testsupport;
using namespace testsupport::fakecodex;

namespace codex_app_server_runtime_test {

// The Agent's own key for a session, under which the runtime looks it up. It is separate from
// Codex's thread id, so two keys can point at one thread, as the active-writer test does.
const QString sessionKey = QStringLiteral("0b7c6a52-3f0e-4d5e-9a57-6f1d2b8e4c10");

// The same result shape answers both "thread/start" and "thread/resume"; the runtime takes its
// thread id from it and reports it as "threadID:".
QJsonObject threadResult(const QString& id)
{
    return {{"thread", QJsonObject{{"id", id}}}};
}

// The status is "inProgress" because this answer only gives the turn its id. The turn stays active
// until a later notification, error, interrupt or child exit ends it.
QJsonObject turnResult(const QString& id)
{
    return {{"turn", QJsonObject{{"id", id}, {"status", "inProgress"}}}};
}

// Carries no turn id, so the runtime has to apply it to the turn that is running. In the recorder
// it shows up as "done:ok:-".
QJsonObject turnCompleted()
{
    return notification("turn/completed", {{"turn", QJsonObject{{"status", "completed"}}}});
}

// The runtime over the fake Codex, with one project folder.
class CodexRuntimeTest : public ::testing::Test {
protected:
    // Built in the body, after the fields have their initial values. The locator in the options
    // captures this fixture, so the runtime must not outlive it.
    CodexRuntimeTest() { runtime = std::make_unique<CodexAppServerRuntime>(AppLogger(QStringLiteral("CodexRuntime")), options()); }

    CodexRuntimeOptions options()
    {
        CodexRuntimeOptions options;
        // Evaluated when the runtime asks for the executable, not when the options are made. A
        // test can therefore change codexFound after construction and affect the next launch; an
        // empty locator makes that launch fail.
        options.codexLocator = [this] { return codexFound ? fake.locator() : ExecutableLocator{}; };
        return options;
    }
    void TearDown() override
    {
        // Must come first: some tests install a sink that captures a local of the test body by
        // reference, and that local is already gone here. Destroying the runtime may still log.
        AppLogger::setSink(nullptr);
        runtime.reset();
        // Runs pending deleteLater deletions now. Without this they would wait for an event loop,
        // and objects of this test could last into the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Closed children live on beside the application until they have ended.
        waitUntil(testsupport::releasedChildProcessesEnded);
    }

    // The provider session id decides how a turn begins: an id such as "thr_known" makes the
    // runtime send "thread/resume", while no id, or one that starts with "local_", leads to
    // "thread/start".
    CodexTurnContext context(std::optional<QString> providerSessionID = std::nullopt, QString message = "Hello",
                             std::optional<QString> model = std::nullopt, std::optional<QString> effort = std::nullopt)
    {
        return {sessionKey, std::move(providerSessionID), project.path(), std::move(message), std::move(model),
                std::move(effort)};
    }

    // Counts entries that contain "done:" over the recorder's whole life. A recorder that has
    // already seen a turn end satisfies the wait at once, so a second turn needs its own recorder.
    // A text delta "done" is noted as "delta:done@turn_1" and does not match, because no colon
    // follows the word.
    bool waitForDone(const CodexEventRecorder& events, int count = 1)
    {
        return waitUntil([&] { return events.calls.filter(QStringLiteral("done:")).size() >= count; });
    }

    // Counts the messages the fake has read, notifications included. After a handshake the count
    // is 2 ("initialize" and "initialized"), so a wait for 3 means that the first request after
    // the handshake has arrived.
    bool waitForReceived(qsizetype count)
    {
        return waitUntil([&] { return fake.received().size() >= count; });
    }

    // Looks the session up anew on each call, so after a child has been replaced it returns the
    // new session. A test that compares old and new keeps the old shared pointer itself, which
    // also stops its address from being reused.
    std::shared_ptr<CodexRuntimeSession> session() const { return runtime->session(sessionKey); }

    QTemporaryDir project;
    FakeCodexAppServer fake;
    // Set to false to make the next launch fail; see options().
    bool codexFound = true;
    CodexEventRecorder first;
    CodexEventRecorder second;
    // Declared last and so destroyed first, before the recorders and the fake it works with.
    // TearDown normally resets it earlier still.
    std::unique_ptr<CodexAppServerRuntime> runtime;
};

TEST_F(CodexRuntimeTest, AFirstTurnResumesAKnownThreadAndASecondTurnOnlyStartsATurn)
{
    // One script serves both turns: the second "turn/start" is awaited straight after the first
    // turn completes. A repeated handshake or resume would not match the step the fake is waiting
    // at.
    fake.setScript(handshake()
                   + QJsonArray{awaitAndReplyResult("thread/resume", threadResult("thr_known")),
                                awaitAndReplyResult("turn/start", turnResult("turn_1")),
                                notification("item/agentMessage/delta", {{"delta", "Hi"}, {"turnId", "turn_1"}}),
                                turnCompleted(), awaitAndReplyResult("turn/start", turnResult("turn_2")),
                                turnCompleted()});

    const CodexTurnStart start = runtime->startTurn(context("thr_known"), first.events());
    EXPECT_TRUE(start.attempted);
    EXPECT_TRUE(start.delivered);
    EXPECT_EQ(start.reason, QStringLiteral("provider_app_server_started"));
    EXPECT_EQ(start.providerSessionID, QStringLiteral("thr_known"));
    // startTurn returns before Codex has answered anything, so there is no turn id yet. It arrives
    // later through the "turnID:" callback.
    EXPECT_EQ(start.turnID, std::nullopt);
    ASSERT_TRUE(waitForDone(first));

    const QString project = this->project.path();
    // Includes the debug entries to fix the whole order: the thread id is reported before the turn
    // id, and both before any text. assistantLength is 2 because the only delta was "Hi".
    EXPECT_EQ(first.calls,
              (QStringList{"debug:turn_start:threadId=thr_known project=" + project,
                           "debug:initialized:Codex app-server initialization acknowledged.", "threadID:thr_known",
                           "turnID:turn_1", "debug:turn_started:threadId=thr_known turnId=turn_1", "delta:Hi@turn_1",
                           "debug:turn_finished:ok=true assistantLength=2", "done:ok:-"}));

    ASSERT_TRUE(runtime->startTurn(context("thr_known", "Again"), second.events()).delivered);
    ASSERT_TRUE(waitForDone(second));
    // There is no "threadID:" entry this time, since the session already has its thread and goes
    // straight to "turn/start".
    EXPECT_EQ(second.callsWithoutDebug(), (QStringList{"turnID:turn_2", "done:ok:-"}));

    const QList<QJsonObject> received = fake.received();
    // Fatal on a mismatch, because the at() calls below need all five messages: three for
    // handshake and resume with one id-less notification among them, then one "turn/start" per
    // turn.
    ASSERT_EQ(received.size(), 5);
    EXPECT_EQ(received.at(0),
              (QJsonObject{{"id", 1},
                           {"method", "initialize"},
                           {"params", QJsonObject{{"clientInfo", QJsonObject{{"name", "OstrelAgent"},
                                                                             {"title", "Ostrel Agent"},
                                                                             {"version", "2.0.0"}}},
                                                  {"capabilities", QJsonObject{{"experimentalApi", true},
                                                                               {"optOutNotificationMethods", QJsonArray()}}}}}}));
    EXPECT_EQ(received.at(1), (QJsonObject{{"method", "initialized"}, {"params", QJsonObject{}}}));
    EXPECT_EQ(received.at(2), (QJsonObject{{"id", 2},
                                           {"method", "thread/resume"},
                                           {"params", QJsonObject{{"threadId", "thr_known"},
                                                                  {"cwd", project},
                                                                  {"excludeTurns", true},
                                                                  {"approvalPolicy", "on-request"},
                                                                  {"sandbox", "workspace-write"}}}}));
    // Both turns must send the same parameters apart from the text. The ids run on across turns
    // within one child: initialize 1, resume 2, then 3 and 4; "initialized" is a notification and
    // uses none.
    const auto turnStart = [&](int id, const QString& text) {
        return QJsonObject{{"id", id},
                           {"method", "turn/start"},
                           {"params", QJsonObject{{"threadId", "thr_known"},
                                                  {"input", QJsonArray{QJsonObject{{"type", "text"},
                                                                                   {"text", text},
                                                                                   {"text_elements", QJsonArray()}}}},
                                                  {"cwd", project}}}};
    };
    EXPECT_EQ(received.at(3), turnStart(3, "Hello"));
    EXPECT_EQ(received.at(4), turnStart(4, "Again"));
}

// One choice of model and effort with the extra JSON it should cause. threadParams and turnExtras
// hold only what is added to the common parameters, so an empty object also asserts that no key
// for an unset option is sent.
struct ThreadStartCase {
    const char* name;
    std::optional<QString> model;
    std::optional<QString> effort;
    QJsonObject threadParams;
    QJsonObject turnExtras;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const ThreadStartCase& c, std::ostream* os)
{
    *os << c.name;
}

class ThreadStart : public CodexRuntimeTest, public ::testing::WithParamInterface<ThreadStartCase> {};

TEST_P(ThreadStart, ALocalSessionStartsAThreadAndTurnsOnIt)
{
    fake.setScript(handshake() + QJsonArray{awaitAndReplyResult("thread/start", threadResult("thr_new")),
                                            awaitAndReplyResult("turn/start", turnResult("turn_1")), turnCompleted()});
    const CodexTurnStart start =
        runtime->startTurn(context("local_1234", "Build it", GetParam().model, GetParam().effort), first.events());
    // The caller gets back the id it passed in, because the real one is not known until
    // "thread/start" is answered. After that the session holds "thr_new", as checked below.
    EXPECT_EQ(start.providerSessionID, QStringLiteral("local_1234"));
    ASSERT_TRUE(waitForDone(first));
    EXPECT_EQ(first.callsWithoutDebug(), (QStringList{"threadID:thr_new", "turnID:turn_1", "done:ok:-"}));
    EXPECT_EQ(session()->threadID(), QStringLiteral("thr_new"));

    const QList<QJsonObject> received = fake.received();
    ASSERT_EQ(received.size(), 4);
    QJsonObject threadParams{{"cwd", project.path()},
                             {"approvalPolicy", "on-request"},
                             {"sandbox", "workspace-write"},
                             {"experimentalRawEvents", true}};
    // Lays the case's extras over the common parameters. The comparison that follows is of whole
    // objects, so a missing key and a surplus one both fail.
    for (auto it = GetParam().threadParams.begin(); it != GetParam().threadParams.end(); ++it)
        threadParams.insert(it.key(), it.value());
    EXPECT_EQ(received.at(2).value("method"), QJsonValue("thread/start"));
    EXPECT_EQ(received.at(2).value("params").toObject(), threadParams);
    QJsonObject turnParams{{"threadId", "thr_new"},
                           {"input", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Build it"}, {"text_elements", QJsonArray()}}}},
                           {"cwd", project.path()}};
    for (auto it = GetParam().turnExtras.begin(); it != GetParam().turnExtras.end(); ++it)
        turnParams.insert(it.key(), it.value());
    EXPECT_EQ(received.at(3).value("params").toObject(), turnParams);
}

// A model goes into both "thread/start" and "turn/start", an effort into "turn/start" alone; the
// effort-only case shows the two are independent. The names become test name suffixes, so they
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, ThreadStart,
    ::testing::Values(ThreadStartCase{"withoutModelOrEffort", std::nullopt, std::nullopt, {}, {}},
                      ThreadStartCase{"withModelAndEffort", "gpt-5-codex", "high", {{"model", "gpt-5-codex"}},
                                      {{"model", "gpt-5-codex"}, {"effort", "high"}}},
                      ThreadStartCase{"withEffortOnly", std::nullopt, "low", {}, {{"effort", "low"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodexRuntimeTest, AFailedResumeIsRepeatedWithoutASecondHandshake)
{
    // The error answers the resume, not the handshake, and the child stays alive. The second
    // resume belongs to the next startTurn call: the runtime does not retry this error by itself.
    fake.setScript(handshake()
                   + QJsonArray{awaitAndReply("thread/resume", {{"error", QJsonObject{{"code", -32600}, {"message", "no rollout found"}}}}),
                                awaitAndReplyResult("thread/resume", threadResult("thr_old")),
                                awaitAndReplyResult("turn/start", turnResult("turn_1")), turnCompleted()});
    ASSERT_TRUE(runtime->startTurn(context("thr_old"), first.events()).delivered);
    ASSERT_TRUE(waitForDone(first));
    EXPECT_EQ(first.callsWithoutDebug(), (QStringList{"log:stderr:no rollout found", "done:failed:no rollout found"}));
    // False although the handshake was completed. The next start must still not send "initialize"
    // again, which the list of methods at the end confirms.
    EXPECT_FALSE(session()->initialized());

    ASSERT_TRUE(runtime->startTurn(context("thr_old"), second.events()).delivered);
    ASSERT_TRUE(waitForDone(second));
    EXPECT_EQ(second.callsWithoutDebug(), (QStringList{"threadID:thr_old", "turnID:turn_1", "done:ok:-"}));
    EXPECT_EQ(fake.receivedMethods(),
              (QStringList{"initialize", "initialized", "thread/resume", "thread/resume", "turn/start"}));
}

TEST_F(CodexRuntimeTest, ARefusedStartLeavesTheRunningTurnItsCallbacks)
{
    // The await("test/continue") step keeps turn_1 open for as long as the test needs, so the
    // second start is certain to meet a running turn. The delta after it leaves out the turn id.
    fake.setScript(handshake()
                   + QJsonArray{awaitAndReplyResult("thread/resume", threadResult("thr_1")),
                                awaitAndReplyResult("turn/start", turnResult("turn_1")), await("test/continue"),
                                notification("item/agentMessage/delta", {{"delta", "late"}}), turnCompleted()});
    ASSERT_TRUE(runtime->startTurn(context("thr_1"), first.events()).delivered);
    ASSERT_TRUE(waitUntil([&] { return first.calls.contains("turnID:turn_1"); }));

    const CodexTurnStart refused = runtime->startTurn(context("thr_1", "Second"), second.events());
    EXPECT_TRUE(refused.attempted);
    EXPECT_FALSE(refused.delivered);
    EXPECT_EQ(refused.reason, QStringLiteral("turn_already_active"));
    // A refusal describes the turn that is in the way: its thread and its turn id, not anything
    // new.
    EXPECT_EQ(refused.providerSessionID, QStringLiteral("thr_1"));
    EXPECT_EQ(refused.turnID, QStringLiteral("turn_1"));

    session()->notify(QStringLiteral("test/continue"), {});
    ASSERT_TRUE(waitForDone(first));
    // The delta came without a turn id and is reported under the active one, hence "late@turn_1".
    // It reaches the first recorder, which shows that the refused start did not replace the
    // callbacks.
    EXPECT_EQ(first.callsWithoutDebug(), (QStringList{"threadID:thr_1", "turnID:turn_1", "delta:late@turn_1", "done:ok:-"}));
    EXPECT_EQ(second.calls, QStringList{"debug:turn_rejected:A Codex turn is already active."});
    EXPECT_EQ(fake.receivedMethods().count("turn/start"), 1);
}

TEST_F(CodexRuntimeTest, AnInterruptWaitsForTheTurnIDAndEndsTheTurn)
{
    // initialize = 1, thread/start = 2, turn/start = 3, turn/interrupt = 4.
    fake.setScript(handshake()
                   + QJsonArray{awaitAndReplyResult("thread/start", threadResult("thr_1")), await("turn/start"),
                                await("test/continue"), send({{"id", 3}, {"result", turnResult("turn_1")}}),
                                awaitAndReplyResult("turn/interrupt")});
    // No turn was started yet, so there is not even a session to interrupt.
    EXPECT_FALSE(runtime->interruptTurn(sessionKey));
    ASSERT_TRUE(runtime->startTurn(context(), first.events()).delivered);
    // The fourth message is "turn/start". From here the turn is active but its id is unknown, and
    // "turn/interrupt" needs that id, so the call below returns false and sends nothing.
    ASSERT_TRUE(waitForReceived(4));
    EXPECT_FALSE(runtime->interruptTurn(sessionKey));

    session()->notify(QStringLiteral("test/continue"), {});
    ASSERT_TRUE(waitUntil([&] { return session()->turnID().has_value(); }));
    EXPECT_TRUE(runtime->interruptTurn(sessionKey));
    ASSERT_TRUE(waitForDone(first));
    // The script contains no "turn/completed": the answer to the interrupt is itself what ends the
    // turn, reported as a failure with a fixed message.
    EXPECT_EQ(first.callsWithoutDebug(), (QStringList{"threadID:thr_1", "turnID:turn_1", "done:failed:Turn interrupted."}));
    EXPECT_EQ(fake.receivedMethods(),
              (QStringList{"initialize", "initialized", "thread/start", "turn/start", "test/continue", "turn/interrupt"}));
    EXPECT_EQ(fake.received().last(),
              (QJsonObject{{"id", 4}, {"method", "turn/interrupt"}, {"params", QJsonObject{{"threadId", "thr_1"}, {"turnId", "turn_1"}}}}));
}

TEST_F(CodexRuntimeTest, AFailedInterruptIsLoggedTwiceAndEndsTheTurn)
{
    fake.setScript(handshake()
                   + QJsonArray{awaitAndReplyResult("thread/start", threadResult("thr_1")),
                                awaitAndReplyResult("turn/start", turnResult("turn_1")),
                                awaitAndReply("turn/interrupt", {{"error", QJsonObject{{"message", "no active turn"}}}})});
    ASSERT_TRUE(runtime->startTurn(context(), first.events()).delivered);
    ASSERT_TRUE(waitUntil([&] { return first.calls.contains("turnID:turn_1"); }));
    EXPECT_TRUE(runtime->interruptTurn(sessionKey));
    ASSERT_TRUE(waitForDone(first));
    // The same error is logged once with the interrupt prefix and once more when it fails the
    // turn. The turn ends even though Codex refused the interrupt, so the session is not left
    // busy.
    EXPECT_EQ(first.callsWithoutDebug(),
              (QStringList{"threadID:thr_1", "turnID:turn_1", "log:stderr:Codex turn interrupt failed: no active turn",
                           "log:stderr:no active turn", "done:failed:no active turn"}));
}

TEST_F(CodexRuntimeTest, CloseAllFailsTheWaitingRequestAndEndsTheTurn)
{
    // A child that the runtime closes on purpose must not be logged as one that exited. The sink
    // stays in place until TearDown, so it also sees lines logged while the child is ending.
    AppLogger::setSink([](const AppLogger::Entry& entry) {
        EXPECT_FALSE(entry.message.startsWith(QLatin1StringView("codex.process.exited")));
    });
    fake.setScript(handshake() + QJsonArray{await("thread/start")});
    ASSERT_TRUE(runtime->startTurn(context(), first.events()).delivered);
    // Waits for "thread/start" to reach the fake, so that a request is open when everything is
    // closed. Its failure is what ends the turn.
    ASSERT_TRUE(waitForReceived(3));
    // Held here because the runtime drops the session in closeAll, and its state is still to be
    // checked afterwards.
    const std::shared_ptr<CodexRuntimeSession> closing = session();
    runtime->closeAll();
    // The second call finds nothing left to close and must not report the end of the turn again.
    runtime->closeAll();
    EXPECT_EQ(runtime->session(sessionKey), nullptr);
    ASSERT_TRUE(waitForDone(first));
    EXPECT_EQ(first.callsWithoutDebug(),
              (QStringList{"log:stderr:Codex app-server is closed.", "done:failed:Codex app-server is closed."}));
    EXPECT_TRUE(closing->isClosing());
    EXPECT_FALSE(closing->hasProcess());
    // Lets the child really end before counting once more: its exit must not add a second "done:"
    // to the one that closeAll caused.
    ASSERT_TRUE(waitUntil(testsupport::releasedChildProcessesEnded));
    EXPECT_EQ(first.calls.filter("done:").size(), 1);
}

// Codex runs a turn's commands in its own process group; a command may hear the termination
// signal or be deaf to it. However the child ends (the runtime closes it, as for an idle child or
// one whose handshake timed out, or it ends by itself and leaves its commands behind), its whole
// group ends: the termination signal, then the kill signal after the grace. The stop's closeAll
// returns only once nothing of the group is left.
TEST_F(CodexRuntimeTest, NothingCodexStartedOutlivesItsChild)
{
    // The three ways a child can end. Only the last is expected to block until the group is gone;
    // the first two are followed by a wait.
    enum class End { closedBySession, exitedByItself, closedByTheStop };
    const std::pair<const char*, End> cases[] = {{"the runtime closes the child", End::closedBySession},
                                                 {"the child exits by itself", End::exitedByItself},
                                                 {"the stop closes every child", End::closedByTheStop}};
    for (const auto& [name, end] : cases) {
        SCOPED_TRACE(name);
        CodexRuntimeOptions shortGrace = options();
        // The deaf command survives the termination signal and ends only with the kill after this
        // grace, so a short grace keeps each case quick.
        shortGrace.terminationGrace = std::chrono::milliseconds(200);
        runtime = std::make_unique<CodexAppServerRuntime>(AppLogger(QStringLiteral("CodexRuntime")), shortGrace);
        const QDir folder(fake.folder());
        // The fake's folder is shared by the cases. A "spawned" file left from the case before
        // would end the wait below at once, and the old pid files would name processes that have
        // already ended.
        for (const QString& file : {QStringLiteral("hearing.pid"), QStringLiteral("deaf.pid"), QStringLiteral("spawned")})
            QFile::remove(folder.filePath(file));
        // The marker comes after both spawns and so tells the test when to read the pid files. The
        // last step then either ends the child with code 3 or waits for a message nobody sends,
        // which keeps it alive until the runtime closes it.
        fake.setScript(handshake()
                       + QJsonArray{awaitAndReplyResult("thread/start", threadResult("thr_1")),
                                    awaitAndReplyResult("turn/start", turnResult("turn_1")),
                                    spawnChild(QStringLiteral("hearing.pid"), false), spawnChild(QStringLiteral("deaf.pid"), true),
                                    mark(QStringLiteral("spawned")),
                                    end == End::exitedByItself ? exitWith(3) : await(QStringLiteral("never/sent"))});
        CodexEventRecorder events;
        ASSERT_TRUE(runtime->startTurn(context(), events.events()).delivered);
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(folder.filePath(QStringLiteral("spawned"))); }));
        // Gives 0 when the file cannot be opened. getpgid(0) means the calling process, so such a
        // pid would yield the test's own group, which the inequality check below rejects.
        const auto pidIn = [&](const char* file) {
            QFile pidFile(folder.filePath(QLatin1StringView(file)));
            return pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().toLongLong() : 0;
        };
        // The group is found through a command, not through the child, so the check still has a
        // target once the child has gone. getpgid gives -1 for a process that no longer exists,
        // and the next assertion stops on that.
        const qint64 group = ::getpgid(pid_t(pidIn("hearing.pid")));
        ASSERT_GT(group, 0);
        ASSERT_EQ(::getpgid(pid_t(pidIn("deaf.pid"))), group);
        // The group is signalled as a whole. If it were the test's own, ending it would also end
        // the test process.
        ASSERT_NE(group, ::getpgid(0));

        switch (end) {
        case End::closedBySession:
            session()->close();
            break;
        case End::exitedByItself:
            ASSERT_TRUE(waitForDone(events));
            break;
        case End::closedByTheStop:
            runtime->closeAll();
            // Checked without waiting, unlike the line after the switch: closeAll promises that
            // the group is gone when it returns.
            EXPECT_FALSE(GroupedProcess::groupHasLiveMembers(group)) << "the stop returned before the group was gone";
            break;
        }
        EXPECT_TRUE(waitUntil([&] { return !GroupedProcess::groupHasLiveMembers(group); }));
        // Drops this case's runtime and waits for its child, so that the next case starts without
        // leftovers.
        runtime.reset();
        ASSERT_TRUE(waitUntil(testsupport::releasedChildProcessesEnded));
    }
}

TEST_F(CodexRuntimeTest, AnErrorThatCodexRetriesLeavesTheTurnRunning)
{
    // An error with willRetry set is only logged. The script then holds before any further step,
    // so when the test looks at the turn it cannot have completed already.
    fake.setScript(handshake()
                   + QJsonArray{awaitAndReplyResult("thread/start", threadResult("thr_1")),
                                awaitAndReplyResult("turn/start", turnResult("turn_1")),
                                notification("error", {{"error", QJsonObject{{"message", "Reconnecting... 2/5"}}},
                                                       {"willRetry", true}, {"threadId", "thr_1"}, {"turnId", "turn_1"}}),
                                await("test/continue"), notification("item/agentMessage/delta", {{"delta", "ok"}}),
                                turnCompleted()});
    ASSERT_TRUE(runtime->startTurn(context(), first.events()).delivered);
    ASSERT_TRUE(waitUntil([&] { return first.calls.contains("log:stderr:Reconnecting... 2/5"); }));
    EXPECT_TRUE(session()->turnActive());
    EXPECT_EQ(session()->turnID(), QStringLiteral("turn_1"));

    session()->notify(QStringLiteral("test/continue"), {});
    ASSERT_TRUE(waitForDone(first));
    EXPECT_EQ(first.callsWithoutDebug(), (QStringList{"threadID:thr_1", "turnID:turn_1", "log:stderr:Reconnecting... 2/5",
                                                      "delta:ok@turn_1", "done:ok:-"}));
}

TEST_F(CodexRuntimeTest, ARequestNoRuleTakesIsRefusedAtOnceAndTheTurnGoesOn)
{
    // The script goes on only once a response with id 0 arrives, so an unanswered request would
    // leave the turn hanging. The id 0 also checks that zero counts as a real id and not as a
    // missing one.
    fake.setScript(handshake()
                   + QJsonArray{awaitAndReplyResult("thread/start", threadResult("thr_1")),
                                awaitAndReplyResult("turn/start", turnResult("turn_1")),
                                send({{"id", 0}, {"method", "item/tool/requestUserInput"}, {"params", QJsonObject{{"questions", QJsonArray()}}}}),
                                awaitResponse(0), notification("item/agentMessage/delta", {{"delta", "done"}}),
                                turnCompleted()});
    ASSERT_TRUE(runtime->startTurn(context(), first.events()).delivered);
    ASSERT_TRUE(waitForDone(first));
    EXPECT_EQ(first.callsWithoutDebug(), (QStringList{"threadID:thr_1", "turnID:turn_1", "delta:done@turn_1", "done:ok:-"}));
    // -32601 is the JSON-RPC code for an unknown method. Codex gets an error it can act on, and
    // the turn still ends normally.
    EXPECT_EQ(fake.received().last(),
              (QJsonObject{{"id", 0}, {"error", QJsonObject{{"code", -32601}, {"message", "Method not found"}}}}));
}

TEST_F(CodexRuntimeTest, AFailedLaunchIsReportedAndTheNextStartTriesAgain)
{
    QStringList logLines;
    AppLogger::setSink([&](const AppLogger::Entry& entry) { logLines.append(entry.message); });
    // The locator now returns an empty result, so no child is launched. The failure is reported in
    // the return value and the log, and none of the turn's callbacks is called.
    codexFound = false;
    const CodexTurnStart failed = runtime->startTurn(context("local_1"), first.events());
    EXPECT_TRUE(failed.attempted);
    EXPECT_FALSE(failed.delivered);
    EXPECT_EQ(failed.reason, QStringLiteral("provider_app_server_failed"));
    EXPECT_EQ(failed.providerSessionID, QStringLiteral("local_1"));
    EXPECT_EQ(failed.turnID, std::nullopt);
    EXPECT_TRUE(logLines.contains(QStringLiteral("codex.launch.failed error=executableUnavailable")));
    // The session exists but is not busy. Were it still marked active, the next start would be
    // refused with "turn_already_active".
    EXPECT_FALSE(session()->turnActive());
    EXPECT_TRUE(first.calls.isEmpty());

    codexFound = true;
    fake.setScript(handshake() + QJsonArray{awaitAndReplyResult("thread/start", threadResult("thr_1")),
                                            awaitAndReplyResult("turn/start", turnResult("turn_1")), turnCompleted()});
    ASSERT_TRUE(runtime->startTurn(context("local_1"), second.events()).delivered);
    ASSERT_TRUE(waitForDone(second));
    EXPECT_EQ(second.calls.filter("done:"), QStringList{"done:ok:-"});
}

TEST_F(CodexRuntimeTest, AStartAfterTheChildExitedRunsANewChildFromTheFirstRequest)
{
    // The child exits with code 2 after the turn has its id but before it completes, so the exit
    // itself has to end the turn.
    fake.setScript(handshake() + QJsonArray{awaitAndReplyResult("thread/resume", threadResult("thr_1")),
                                            awaitAndReplyResult("turn/start", turnResult("turn_1")), exitWith(2)});
    ASSERT_TRUE(runtime->startTurn(context("thr_1"), first.events()).delivered);
    ASSERT_TRUE(waitForDone(first));
    EXPECT_EQ(first.calls.filter("done:"), QStringList{"done:failed:Codex app-server exited with code 2."});
    const std::shared_ptr<CodexRuntimeSession> exited = session();

    // The first child has ended, so this script is the one the next child runs from its first
    // step.
    fake.setScript(handshake() + QJsonArray{awaitAndReplyResult("thread/resume", threadResult("thr_1")),
                                            awaitAndReplyResult("turn/start", turnResult("turn_2")), turnCompleted()});
    ASSERT_TRUE(runtime->startTurn(context("thr_1"), second.events()).delivered);
    ASSERT_TRUE(waitForDone(second));
    EXPECT_NE(session(), exited);
    const QList<QJsonObject> received = fake.received();
    // The fake keeps its record across children: four messages from the first and four from the
    // second. Index 4 is therefore the new child's first message, and its id is 1 because a new
    // session numbers its requests from the start.
    ASSERT_EQ(received.size(), 8);
    EXPECT_EQ(received.at(4).value("id"), QJsonValue(1));
    EXPECT_EQ(received.at(4).value("method"), QJsonValue("initialize"));
}

// Codex answers "initialize" only after the Agent stopped waiting (a slow start on a busy
// machine), and refuses a second one. The time-out is shortened for the handshake alone, and the
// fake holds its answer until the test lets it go, after the turn failed.
class SlowHandshake : public CodexRuntimeTest {
protected:
    // Replaces the runtime the base constructor built. One millisecond is sure to pass, since the
    // fake does not answer before the test releases the file.
    SlowHandshake()
    {
        CodexRuntimeOptions options = this->options();
        options.handshakeTimeout = std::chrono::milliseconds(1);
        runtime = std::make_unique<CodexAppServerRuntime>(AppLogger(QStringLiteral("CodexRuntime")), options);
    }

    // Codex's side: the handshake answered late, then a turn on a new thread.
    static QJsonArray lateHandshakeThenTurn()
    {
        // The answer is written by hand with id 1, the number of the first request of any new
        // child. Waiting for "initialized" next means the script goes on only if the runtime
        // accepts the late answer.
        return {await("initialize"),
                awaitFile("answer"),
                send({{"id", 1}, {"result", QJsonObject{{"userAgent", "codex"}}}}),
                await("initialized"),
                awaitAndReplyResult("thread/start", threadResult("thr_new")),
                awaitAndReplyResult("turn/start", turnResult("turn_1")),
                notification("item/agentMessage/delta", {{"delta", "Hi"}, {"turnId", "turn_1"}}),
                turnCompleted()};
    }

    // A turn that fails because the handshake's answer did not come in time.
    void timedOutTurn(CodexEventRecorder& events)
    {
        // The start counts as delivered because the child was launched. The time-out comes later
        // and is reported through the callbacks.
        ASSERT_TRUE(runtime->startTurn(context("local_1"), events.events()).delivered);
        ASSERT_TRUE(waitForDone(events));
        const QString timedOut = QStringLiteral("Codex request timed out: initialize.");
        EXPECT_EQ(events.callsWithoutDebug(), (QStringList{"log:stderr:" + timedOut, "done:failed:" + timedOut}));
    }

    // Lets the fake give its late answer and waits until the Agent has taken it in.
    void answerLate()
    {
        fake.release(QStringLiteral("answer"));
        // The runtime sends "initialized" only in reply to the handshake's answer, so its arrival
        // proves that the answer was processed.
        ASSERT_TRUE(waitUntil([&] { return fake.receivedMethods().contains(QStringLiteral("initialized")); }));
    }

    void expectTurnCompletes(CodexEventRecorder& events)
    {
        ASSERT_TRUE(runtime->startTurn(context("local_1", "Again"), events.events()).delivered);
        ASSERT_TRUE(waitForDone(events));
        EXPECT_EQ(events.callsWithoutDebug(),
                  (QStringList{"threadID:thr_new", "turnID:turn_1", "delta:Hi@turn_1", "done:ok:-"}));
    }

    // A third recorder, for the test in which two turns time out before one succeeds.
    CodexEventRecorder again;
};

TEST_F(SlowHandshake, ItsLateAnswerCompletesTheHandshakeAndTheNextTurnRunsOnTheSameChild)
{
    fake.setScript(lateHandshakeThenTurn());
    // A fatal assertion inside a helper returns only from that helper. This wrapper makes it stop
    // the test as well, so later steps do not run on a broken state.
    ASSERT_NO_FATAL_FAILURE(timedOutTurn(first));
    const std::shared_ptr<CodexRuntimeSession> slow = session();
    // The time-out fails the turn but leaves the child running and marks its handshake as overdue.
    // The late answer clears the mark, and the same child can then be used.
    EXPECT_TRUE(slow->handshakeOverdue());
    ASSERT_NO_FATAL_FAILURE(answerLate());
    EXPECT_FALSE(slow->handshakeOverdue());

    ASSERT_NO_FATAL_FAILURE(expectTurnCompletes(second));
    EXPECT_EQ(session(), slow);
    EXPECT_EQ(fake.receivedMethods(), (QStringList{"initialize", "initialized", "thread/start", "turn/start"}));
}

TEST_F(SlowHandshake, ATurnBeforeTheLateAnswerRunsOnANewChild)
{
    QStringList logLines;
    AppLogger::setSink([&](const AppLogger::Entry& entry) { logLines.append(entry.message); });
    // The first child never answers; the second one answers late, like the test above.
    fake.setScript({await("initialize")});
    ASSERT_NO_FATAL_FAILURE(timedOutTurn(first));
    const std::shared_ptr<CodexRuntimeSession> silent = session();
    // With a time-out of one millisecond the turn can fail before the child has even read the
    // request. Without this wait the child might be closed before it records "initialize", and the
    // list at the end would be one entry short.
    ASSERT_TRUE(waitUntil([&] { return fake.receivedMethods() == QStringList{"initialize"}; })) << "Codex holds it";

    fake.setScript(lateHandshakeThenTurn());
    // Starting a turn while the handshake is still overdue closes the silent child and launches
    // another. The new one holds back its answer too, so this turn also times out, but on a
    // different session.
    ASSERT_NO_FATAL_FAILURE(timedOutTurn(again));
    EXPECT_NE(session(), silent);
    EXPECT_FALSE(silent->hasProcess());
    EXPECT_TRUE(logLines.contains(QStringLiteral("codex.process.closed reason=handshake-timed-out")));
    ASSERT_NO_FATAL_FAILURE(answerLate());

    ASSERT_NO_FATAL_FAILURE(expectTurnCompletes(second));
    // Each child was asked for its handshake once, and the new one numbered its requests anew.
    const QList<QJsonObject> received = fake.received();
    QStringList methods;
    // Joins method and id, for example "thread/start#2". "initialized" has no id, and toInt()
    // turns the missing value into 0.
    for (const QJsonObject& message : received)
        methods.append(message.value("method").toString() + "#" + QString::number(message.value("id").toInt()));
    EXPECT_EQ(methods, (QStringList{"initialize#1", "initialize#1", "initialized#0", "thread/start#2", "turn/start#3"}));
}

// Codex 0.172 lets one process at a time write a thread: "thread/resume" from a second process
// is refused while the first still holds it. The Agent's own holder is closed and the resume
// tried once more; a second refusal fails the turn.
TEST_F(CodexRuntimeTest, AResumeRefusedForAnActiveWriterClosesTheAgentsHolderAndTriesOnce)
{
    // The code -32600 is also used in the failed-resume test, where no second try follows. What
    // sets this case apart is the message about an active writer.
    const QJsonObject activeWriter{
        {"error", QJsonObject{{"code", -32600}, {"message", "thread thr_1 already has an active writer"}}}};
    // One behaviour of the second process: its script, the methods it should receive and the
    // "done:" entry that ends the turn.
    struct Case {
        const char* name;
        QJsonArray secondProcess;
        QStringList secondMethods;
        QString end;
    };
    const Case cases[] = {
        {"the second resume succeeds",
         handshake() + QJsonArray{awaitAndReply("thread/resume", activeWriter),
                                  awaitAndReplyResult("thread/resume", threadResult("thr_1")),
                                  awaitAndReplyResult("turn/start", turnResult("turn_2")), turnCompleted()},
         {"initialize", "initialized", "thread/resume", "thread/resume", "turn/start"}, "done:ok:-"},
        {"Codex refuses again",
         handshake() + QJsonArray{awaitAndReply("thread/resume", activeWriter), awaitAndReply("thread/resume", activeWriter)},
         {"initialize", "initialized", "thread/resume", "thread/resume"},
         "done:failed:thread thr_1 already has an active writer"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Two fakes, so that each process has its own script and its own record of messages. The
        // fixture's own runtime and fake are not used here.
        FakeCodexAppServer holderFake;
        FakeCodexAppServer resumingFake;
        const FakeCodexAppServer* launching = &holderFake;
        CodexRuntimeOptions options;
        // Reads the pointer at each launch. Switching launching between the two turns sends the
        // second session's child to the other fake.
        options.codexLocator = [&launching] { return launching->locator(); };
        CodexAppServerRuntime twoSessions(AppLogger(QStringLiteral("CodexRuntime")), options);
        CodexEventRecorder holderEvents;
        CodexEventRecorder resumingEvents;

        // One Agent session's process holds the thread, idle after its turn.
        holderFake.setScript(handshake() + QJsonArray{awaitAndReplyResult("thread/resume", threadResult("thr_1")),
                                                      awaitAndReplyResult("turn/start", turnResult("turn_1")),
                                                      turnCompleted()});
        ASSERT_TRUE(twoSessions.startTurn(context("thr_1"), holderEvents.events()).delivered);
        ASSERT_TRUE(waitForDone(holderEvents));
        // Kept so that its state can be checked after the runtime has closed it on behalf of the
        // other session.
        const std::shared_ptr<CodexRuntimeSession> holder = twoSessions.session(sessionKey);
        ASSERT_TRUE(holder->hasProcess());

        // Another Agent session on the same Codex thread.
        launching = &resumingFake;
        resumingFake.setScript(row.secondProcess);
        CodexTurnContext other = context("thr_1", "Again");
        // A different key gives a second session with its own child, while the context still names
        // thr_1. That is what makes the two compete for the thread.
        other.internalSessionID = QStringLiteral("9d2b7c41-5e8a-4f0b-b1c3-7a6e5d4c3b2a");
        ASSERT_TRUE(twoSessions.startTurn(other, resumingEvents.events()).delivered);
        ASSERT_TRUE(waitForDone(resumingEvents));
        EXPECT_EQ(resumingEvents.calls.filter("done:"), QStringList{row.end});
        // A third "thread/resume" would show up here. In the refused case there is also no
        // "turn/start", because the turn fails before one can be sent.
        EXPECT_EQ(resumingFake.receivedMethods(), row.secondMethods);
        // The holder is closed in both cases, since that happens before the second try and does
        // not depend on its outcome.
        EXPECT_TRUE(holder->isClosing());
        EXPECT_FALSE(holder->hasProcess());
        // The recorders are declared after the runtime and are destroyed before it, so the
        // sessions are closed while both recorders still exist.
        twoSessions.closeAll();
    }
}

// One approval request from Codex, the word the user answers with and the decision Codex should
// receive. requestID is a JSON value so that the number 17 and the string "17" stay different.
struct ApprovalAnswerCase {
    const char* name;
    QJsonValue requestID;
    QJsonObject params;
    QString decision;
    // Undefined: the word is refused and nothing is written.
    QJsonValue written;
};

void PrintTo(const ApprovalAnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ApprovalTest : public CodexRuntimeTest {
protected:
    // The runtime's own requests and notifications carry a "method"; what is left are its
    // responses to requests from Codex.
    QList<QJsonObject> answers() const
    {
        QList<QJsonObject> answers;
        for (const QJsonObject& message : fake.received()) {
            if (!message.contains("method"))
                answers.append(message);
        }
        return answers;
    }

    // Brings a turn to the point where approval "ap1" is open. The script completes the turn only
    // after a response under the same request id, so once the turn is done the answer has been
    // received.
    void startWithApproval(const QJsonValue& requestID, QJsonObject params)
    {
        params.insert("approvalId", "ap1");
        params.insert("command", "git push");
        fake.setScript(handshake()
                       + QJsonArray{awaitAndReplyResult("thread/start", threadResult("thr_1")),
                                    awaitAndReplyResult("turn/start", turnResult("turn_1")),
                                    send({{"id", requestID}, {"method", "item/commandExecution/requestApproval"}, {"params", params}}),
                                    awaitResponse(requestID), turnCompleted()});
        ASSERT_TRUE(runtime->startTurn(context(), first.events()).delivered);
        ASSERT_TRUE(waitUntil([&] { return !first.approvals.isEmpty(); }));
    }

    bool answer(const QString& approvalID, const QString& decision)
    {
        // The qualified name selects the helper that waits for a task, not the script step of the
        // same name. An error thrown by the task comes out of this call.
        return testsupport::await(runtime->respondToApproval(sessionKey, approvalID, decision));
    }
};

class ApprovalAnswers : public ApprovalTest, public ::testing::WithParamInterface<ApprovalAnswerCase> {};

TEST_P(ApprovalAnswers, AreWrittenInCodexsWordsUnderCodexsOwnID)
{
    const ApprovalAnswerCase& row = GetParam();
    startWithApproval(row.requestID, row.params);
    // The refused words take their own path: the call must throw, and the approval must remain
    // answerable.
    if (row.written.isUndefined()) {
        try {
            answer("ap1", row.decision);
            FAIL() << "the word was not refused";
        } catch (const CodexRuntimeError& error) {
            EXPECT_EQ(error.kind, CodexRuntimeError::Kind::unsupportedDecision);
            EXPECT_EQ(error.message(), QStringLiteral("Approval decision is not supported."));
        }
        EXPECT_TRUE(session()->activeApprovalRequests().contains("ap1"));
        // The approval is still open: a word Codex knows goes through, and is the only answer.
        ASSERT_TRUE(answer("ap1", "no"));
        ASSERT_TRUE(waitForDone(first));
        // Exactly one answer, with "no" turned into "decline". An answer written for the refused
        // word would add a second entry or take the place of this one.
        EXPECT_EQ(answers(), (QList<QJsonObject>{{{"id", row.requestID}, {"result", QJsonObject{{"decision", "decline"}}}}}));
        return;
    }
    EXPECT_TRUE(answer("ap1", row.decision));
    EXPECT_FALSE(session()->activeApprovalRequests().contains("ap1"));
    ASSERT_TRUE(waitForDone(first));
    // Compares the id as JSON, so an answer to "17" sent under the number 17 would fail.
    EXPECT_EQ(answers(), (QList<QJsonObject>{{{"id", row.requestID}, {"result", QJsonObject{{"decision", row.written}}}}}));
}

// Unlike the other decisions this one is an object, not a plain word, and it carries the command
// words of the rule to be added.
QJsonObject amendmentDecision(const QJsonArray& commands)
{
    return {{"acceptWithExecpolicyAmendment", QJsonObject{{"execpolicy_amendment", commands}}}};
}

// Has to be built explicitly: a default-constructed QJsonValue is null, and isUndefined() would be
// false for it.
const QJsonValue refused(QJsonValue::Undefined);

// Upper and lower case make no difference, and several words can mean one decision: "YES" and
// "approve" both become "accept". The exec-policy word needs an amendment, taken from
// proposedExecpolicyAmendment or from the matching object in availableDecisions, so {"npm",
// "test"} is found between "accept" and "cancel". With no amendment or an empty one the word is
// refused, just like an unknown word.
INSTANTIATE_TEST_SUITE_P(
    Words, ApprovalAnswers,
    ::testing::Values(
        ApprovalAnswerCase{"yesUnderANumericID", 17, {}, "YES", "accept"},
        ApprovalAnswerCase{"alwaysUnderAStringOfDigits", "17", {}, "Always", "acceptForSession"},
        ApprovalAnswerCase{"abortUnderAStringID", "req-17", {}, "ABORT", "cancel"},
        ApprovalAnswerCase{"noUnderANegativeID", -3, {}, "No", "decline"},
        ApprovalAnswerCase{"approveUnderIDZero", 0, {}, "approve", "accept"},
        ApprovalAnswerCase{"execPolicyWithTheProposedAmendment", 17,
                           {{"proposedExecpolicyAmendment", QJsonArray{"git", "push"}}}, "Approved_With_Exec_Policy",
                           amendmentDecision({"git", "push"})},
        ApprovalAnswerCase{"execPolicyWithTheOfferedAmendment", 17,
                           {{"availableDecisions", QJsonArray{"accept", amendmentDecision({"npm", "test"}), "cancel"}}},
                           "approved_with_exec_policy", amendmentDecision({"npm", "test"})},
        ApprovalAnswerCase{"execPolicyWithoutAmendment", 17, {}, "approved_with_exec_policy", refused},
        ApprovalAnswerCase{"execPolicyWithAnEmptyAmendment", 17, {{"proposedExecpolicyAmendment", QJsonArray()}},
                           "approved_with_exec_policy", refused},
        ApprovalAnswerCase{"aWordCodexDoesNotKnow", 17, {}, "Maybe", refused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApprovalTest, AnAnsweredOrUnknownApprovalIsNotAnsweredAgain)
{
    startWithApproval(5, {});
    // Returns false and does not throw, although "Maybe" is no valid word: the approval is looked
    // up before the word is judged.
    EXPECT_FALSE(answer("unknown", "Maybe"));
    // The right approval id under the wrong session key finds nothing, and "ap1" stays open for
    // its own session.
    EXPECT_FALSE(testsupport::await(runtime->respondToApproval("other-session", "ap1", "yes")));
    EXPECT_TRUE(answer("ap1", "yes"));
    // The first answer removed the approval, so a repeat is treated like an unknown one and writes
    // nothing, as the single recorded answer confirms.
    EXPECT_FALSE(answer("ap1", "yes"));
    ASSERT_TRUE(waitForDone(first));
    EXPECT_EQ(answers().size(), 1);
}

} // namespace codex_app_server_runtime_test
