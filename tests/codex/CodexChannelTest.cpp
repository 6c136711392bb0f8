/*
 * Runs CodexRuntimeSession against a scripted child process and checks the line-based JSON channel
 * between them: how answers find their requests, and what timeouts, exits, closing, standard error
 * and the launch environment do to it. Tests on the fixture mostly call start() with a script,
 * then send requests whose endings outcome() flattens into one comparable string. What the session
 * reports outside its answers lands in a recorder, and the fake keeps what the child received and
 * how it was launched. The framing tests at the end start no process and feed bytes straight into
 * the session.
 */
#include "CodexEventRecorder.h"

#include "codex/runtime/CodexRuntimeError.h"
#include "codex/runtime/CodexRuntimeSession.h"
#include "core/providers/AgentProviderService.h"
#include "platform/process/CapturedProcess.h"

#include "support/AwaitTask.h"
#include "support/FakeCodexAppServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace testsupport::fakecodex;
using namespace std::chrono_literals;

namespace codex_channel_test {

const QString projectKey = QStringLiteral("s1");

// What a request ended with: its result as JSON text, or its error's text.
QString outcome(QCoro::Task<QJsonObject> task)
{
    try {
        // The task is consumed here, so a caller holding it in a variable has to move it in. Only
        // AgentError is turned into text; another exception type would escape and fail the test.
        return QString::fromUtf8(writeJSON(testsupport::await(std::move(task))));
    } catch (const AgentError& error) {
        return QStringLiteral("error: ") + error.message();
    }
}

// Restores one environment variable of our own process when the test ends.
class ScopedEnvironment {
public:
    // The old value is read in the initializers, before the body overwrites it. The separate flag
    // is needed because qgetenv returns an empty array both for an unset variable and for one set
    // to nothing.
    ScopedEnvironment(const char* name, const QByteArray& value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

// One session over the fake Codex, started in a project folder of its own.
class CodexChannelTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The sink goes first because captureLog() gave it a pointer to this fixture. The
        // posted-event call then runs any deleteLater still pending, which would otherwise wait
        // for an event loop that no longer runs for this test.
        AppLogger::setSink(nullptr);
        session.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The script is set before the launch, and the turn begins before it too, so even the child's
    // earliest output has a recorder to reach. A failed ASSERT_TRUE here returns from start()
    // only, not from the calling test.
    void start(const QJsonArray& steps, std::chrono::milliseconds timeout = 20s)
    {
        ASSERT_TRUE(fake.isValid());
        fake.setScript(steps);
        CodexRuntimeOptions options;
        options.codexLocator = [this] { return fake.locator(); };
        options.requestTimeout = timeout;
        session = CodexRuntimeSession::create(context(), {}, AppLogger(QStringLiteral("CodexRuntime")), options);
        session->beginTurn(recorder.events());
        session->launch(context());
    }

    CodexTurnContext context() const { return {projectKey, std::nullopt, project.path(), {}, {}, {}}; }

    void captureLog()
    {
        // Keeps only the category that start() gives the session's logger, so messages from other
        // parts of the program cannot affect the checks.
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            if (entry.category == QLatin1StringView("CodexRuntime"))
                logLines.append(entry.message);
        });
    }

    QTemporaryDir project;
    FakeCodexAppServer fake;
    CodexEventRecorder recorder;
    std::shared_ptr<CodexRuntimeSession> session;
    QStringList logLines;
};

struct AnswerCase {
    const char* name;
    QJsonArray steps;
    QString expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class CodexAnswers : public CodexChannelTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CodexAnswers, ResumeTheWaitingRequest)
{
    start(GetParam().steps);
    // The ping is the session's first request and so has id 1, which the hand-written messages of
    // the last case rely on. No entry may stay pending, whether the request ended in a result or
    // an error.
    EXPECT_EQ(outcome(session->request(QStringLiteral("ping"), {{QStringLiteral("n"), 1}})), GetParam().expected);
    EXPECT_EQ(session->pendingRequestCount(), 0);
}

// A result that is missing or not an object becomes "{}" rather than an error. An error counts
// only if it is an object: with "error":"x" beside "result":{"c":3}, the request still yields
// {"c":3}. In the last case the first message has id 1 but also a method, so it must not end the
// ping; the next one, with id 1 and no method, does.
INSTANTIATE_TEST_SUITE_P(
    Matching, CodexAnswers,
    ::testing::Values(
        AnswerCase{"objectResult", {awaitAndReplyResult("ping", {{"a", 1}})}, R"({"a":1})"},
        AnswerCase{"idAsAStringOfDigits",
                   {QJsonObject{{"await", "ping"}, {"idAsText", true}, {"reply", QJsonObject{{"result", QJsonObject{{"b", 2}}}}}}},
                   R"({"b":2})"},
        AnswerCase{"resultThatIsNotAnObject", {awaitAndReply("ping", {{"result", 5}})}, "{}"},
        AnswerCase{"noResult", {awaitAndReply("ping", {})}, "{}"},
        AnswerCase{"errorWithMessage", {awaitAndReply("ping", {{"error", QJsonObject{{"code", 1}, {"message", "nope"}}}})},
                   "error: nope"},
        AnswerCase{"errorWithoutMessage", {awaitAndReply("ping", {{"error", QJsonObject{{"code", -32000}}}})},
                   "error: Codex request failed."},
        AnswerCase{"errorThatIsNotAnObject", {awaitAndReply("ping", {{"error", "x"}, {"result", QJsonObject{{"c", 3}}}})},
                   R"({"c":3})"},
        AnswerCase{"codexsOwnRequestWithTheSameIDIsNotTheAnswer",
                   {await("ping"),
                    send({{"id", 1}, {"method", "item/tool/requestUserInput"}, {"params", QJsonObject{}}}),
                    send({{"id", 1}, {"result", QJsonObject{{"d", 4}}}})},
                   R"({"d":4})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodexChannelTest, RequestsAreNumberedFromOneAndCarryOnlyIDMethodAndParams)
{
    start({awaitAndReplyResult("first"), awaitAndReplyResult("second")});
    outcome(session->request(QStringLiteral("first"), {{QStringLiteral("path"), QStringLiteral("/a/b")}}));
    // A notification carries no id and uses up no number, so the request after it gets id 2, not
    // 3.
    session->notify(QStringLiteral("note"), {});
    outcome(session->request(QStringLiteral("second"), {}));
    ASSERT_TRUE(waitUntil([&] { return fake.received().size() == 3; }));
    const QList<QJsonObject> received = fake.received();
    // Whole objects are compared, so an extra member such as "jsonrpc" would fail the test.
    EXPECT_EQ(received.at(0), (QJsonObject{{"id", 1}, {"method", "first"}, {"params", QJsonObject{{"path", "/a/b"}}}}));
    EXPECT_EQ(received.at(1), (QJsonObject{{"method", "note"}, {"params", QJsonObject{}}}));
    EXPECT_EQ(received.at(2), (QJsonObject{{"id", 2}, {"method", "second"}, {"params", QJsonObject{}}}));
}

TEST_F(CodexChannelTest, AnUnansweredRequestTimesOutAndItsLateAnswerIsDropped)
{
    // The timeout covers the second request too, whose answer must come in time on a loaded
    // machine; the test waits for it once, on the first request.
    start({await("slow"), await("next"), send({{"id", 1}, {"result", QJsonObject{}}}),
           send({{"id", 2}, {"result", QJsonObject{{"ok", true}}}})},
          1500ms);
    const QString timedOut = outcome(session->request(QStringLiteral("slow"), {}));
    EXPECT_EQ(timedOut, QStringLiteral("error: Codex request timed out: slow."));
    EXPECT_EQ(session->pendingRequestCount(), 0);

    EXPECT_EQ(outcome(session->request(QStringLiteral("next"), {})), R"({"ok":true})");
    EXPECT_TRUE(recorder.notifications.isEmpty());
    EXPECT_TRUE(recorder.calls.isEmpty());
}

TEST_F(CodexChannelTest, AnExitFailsEveryWaitingRequestAndEndsTheTurnOnce)
{
    captureLog();
    start({await("a"), await("b"), exitWith(3)});
    // Both requests are started before either is awaited, because the fake exits only once it has
    // read both. Awaiting the first alone would leave the script stuck at its second step.
    auto first = session->request(QStringLiteral("a"), {});
    auto second = session->request(QStringLiteral("b"), {});
    const QString exited = QStringLiteral("Codex app-server exited with code 3.");
    EXPECT_EQ(outcome(std::move(first)), QStringLiteral("error: ") + exited);
    EXPECT_EQ(outcome(std::move(second)), QStringLiteral("error: ") + exited);

    // Two requests fail, yet the exit is logged once and the turn ends once.
    EXPECT_EQ(recorder.callsWithoutDebug(), (QStringList{"log:stderr:" + exited, "done:failed:" + exited}));
    EXPECT_FALSE(session->hasProcess());
    EXPECT_FALSE(session->turnActive());
    EXPECT_TRUE(logLines.contains(QStringLiteral("codex.process.exited status=3")));
    // A request made after the exit gets the closed message, not the exit code again.
    EXPECT_EQ(outcome(session->request(QStringLiteral("c"), {})), QStringLiteral("error: Codex app-server is closed."));
}

TEST_F(CodexChannelTest, AfterACloseTheChildsEndIsNotReported)
{
    captureLog();
    start({await("a")});
    auto waiting = session->request(QStringLiteral("a"), {});
    // Makes sure the child has read the request, so the close happens while an answer is really
    // outstanding.
    ASSERT_TRUE(waitUntil([&] { return fake.received().size() == 1; }));
    session->close();
    // The second close must change nothing.
    session->close();
    EXPECT_EQ(outcome(std::move(waiting)), QStringLiteral("error: Codex app-server is closed."));
    EXPECT_FALSE(session->hasProcess());

    // A terminated child lives on beside the application until it has ended; wait for that.
    ASSERT_TRUE(waitUntil(testsupport::releasedChildProcessesEnded));
    EXPECT_TRUE(recorder.calls.isEmpty());
    // Unlike an exit, a close leaves the turn active and sends no final event.
    EXPECT_TRUE(session->turnActive());
    EXPECT_FALSE(logLines.join('\n').contains(QStringLiteral("codex.process.exited")));
}

TEST_F(CodexChannelTest, EachStandardErrorChunkIsOneTrimmedLogLine)
{
    // The blank chunk trims to nothing and gives no line. If the pipe delivers both writes as one
    // chunk, trimming still leaves just "word", so the expectation holds either way.
    start({stderrText(" \n\t "), stderrText("  word \n"), awaitAndReplyResult("ping")});
    ASSERT_TRUE(waitUntil([&] { return !recorder.calls.isEmpty(); }));
    outcome(session->request(QStringLiteral("ping"), {}));
    EXPECT_EQ(recorder.calls, QStringList{"log:stderr:word"});
}

TEST_F(CodexChannelTest, TheChildGetsItsArgumentsFolderAndAFixedPathWithEverythingElseInherited)
{
    // Both variables must be set before start(), as the child takes its environment at launch. The
    // added folder shows that our own PATH is not passed on, while the marker shows that other
    // variables are.
    ScopedEnvironment path("PATH", QByteArray("/agent/own/bin:") + qgetenv("PATH"));
    ScopedEnvironment marker("OSTREL_CODEX_TEST_MARKER", "kept as it was");
    start({awaitAndReplyResult("ping")});
    outcome(session->request(QStringLiteral("ping"), {}));

    const QJsonObject launch = fake.launch();
    EXPECT_EQ(launch.value("argv").toArray(), (QJsonArray{"app-server", "--listen", "stdio://"}));
    // Both sides are made canonical because a temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QDir(launch.value("cwd").toString()).canonicalPath(), QDir(project.path()).canonicalPath());
    const QJsonObject environment = launch.value("env").toObject();
    EXPECT_EQ(environment.value("PATH").toString(),
              QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:") + fake.folder());
    EXPECT_EQ(environment.value("OSTREL_CODEX_TEST_MARKER").toString(), QStringLiteral("kept as it was"));
    EXPECT_EQ(environment.value("HOME").toString(), qEnvironmentVariable("HOME"));
}

TEST_F(CodexChannelTest, TheProvidersLocatorSearchesPathInOrderSkippingEmptyPieces)
{
    // An installed Codex among the fixed candidates could be launched in place of the fakes, so
    // the test is skipped then.
    for (const QString& candidate : AgentProviderService::defaultCodexLocator().candidates) {
        if (isExecutableFile(candidate))
            GTEST_SKIP() << "a Codex is installed at " << candidate.toStdString();
    }
    QTemporaryDir empty;
    FakeCodexAppServer second;
    FakeCodexAppServer third;
    second.setScript({awaitAndReplyResult("ping")});
    // The pieces are a folder without a Codex, an empty piece from the double colon, then two
    // folders that each hold a fake. Only the first of the two fakes may be launched.
    ScopedEnvironment path("PATH", (empty.path() + "::" + second.folder() + ":" + third.folder()).toUtf8());

    session = CodexRuntimeSession::create(context(), {}, AppLogger(QStringLiteral("CodexRuntime")));
    session->launch(context());
    EXPECT_EQ(outcome(session->request(QStringLiteral("ping"), {})), "{}");
    EXPECT_FALSE(second.launch().isEmpty());
    EXPECT_TRUE(third.launch().isEmpty());
}

TEST_F(CodexChannelTest, NoCodexAnywhereIsReportedAndNothingIsKept)
{
    QTemporaryDir empty;
    CodexRuntimeOptions options;
    options.codexLocator = [&] { return ExecutableLocator{{}, QStringLiteral("codex"), {empty.path()}}; };
    session = CodexRuntimeSession::create(context(), {}, AppLogger(QStringLiteral("CodexRuntime")), options);
    try {
        session->launch(context());
        // FAIL() records the failure and returns, so the handler below does not swallow it.
        FAIL() << "launched without a Codex";
    } catch (const CodexRuntimeError& error) {
        EXPECT_EQ(error.kind, CodexRuntimeError::Kind::executableUnavailable);
        EXPECT_EQ(error.message(), QStringLiteral("Codex executable is unavailable."));
    }
    EXPECT_FALSE(session->hasProcess());
}

TEST_F(CodexChannelTest, AChildThatClosedItsInputDoesNotEndTheAgent)
{
    // The fake says it is ready first, so the short request time-out never includes its start-up.
    start({send({{"method", "fake/ready"}, {"params", QJsonObject{}}}), awaitAndReplyResult("ping"), closeStdin(),
           send({{"method", "fake/inputClosed"}, {"params", QJsonObject{}}})},
          1s);
    // Start-up gets up to 60 seconds here, while each request has only the 1 second passed to
    // start().
    ASSERT_TRUE(waitUntil([&] { return recorder.notifications.size() == 1; }, 60000));
    EXPECT_EQ(outcome(session->request(QStringLiteral("ping"), {})), "{}");
    // The second notification follows the closing of the child's input in the script, so
    // everything sent from here on goes unread.
    ASSERT_TRUE(waitUntil([&] { return recorder.notifications.size() == 2; }));

    EXPECT_EQ(outcome(session->request(QStringLiteral("unread"), {})),
              QStringLiteral("error: Codex request timed out: unread."));
    // Another write after the first unread one must not end the session either; the next request
    // still fails by its own timeout and the process is kept.
    session->notify(QStringLiteral("unread"), {});
    EXPECT_EQ(outcome(session->request(QStringLiteral("unread"), {})),
              QStringLiteral("error: Codex request timed out: unread."));
    EXPECT_TRUE(session->hasProcess());
}

struct FramingCase {
    const char* name;
    QList<QByteArray> chunks;
    QStringList expected;
    // The bytes still in the read buffer after the last chunk, because no newline has ended them
    // yet.
    QByteArray leftOver;
};

void PrintTo(const FramingCase& c, std::ostream* os)
{
    *os << c.name;
}

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, SplitsStandardOutputIntoLines)
{
    // Declared before the session, so the recorder outlives the events that point to it.
    CodexEventRecorder recorder;
    auto session = CodexRuntimeSession::create({}, {}, AppLogger(QStringLiteral("CodexRuntime")));
    session->beginTurn(recorder.events());
    for (const QByteArray& chunk : GetParam().chunks)
        session->consumeOutput(chunk);
    EXPECT_EQ(recorder.calls, GetParam().expected);
    EXPECT_EQ(session->readBuffer(), GetParam().leftOver);
    // This suite does not use the fixture above, so it repeats that clean-up itself.
    session.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Joins adjacent string literals, so the argument must itself be a literal. DELTA("a") gives
// {"method":"item/agentMessage/delta","params":{"delta":"a"}} without a newline, which each case
// adds where it wants the line to end.
#define DELTA(text) R"({"method":"item/agentMessage/delta","params":{"delta":")" text R"("}})"

// Only a newline ends a line, so a name cut into "del" and "ta" is joined before parsing, and
// {"meth stays in the buffer. Lines that are not JSON objects are reported as standard error text
// instead of being lost. A carriage return stays in such text, but after an object it is mere JSON
// whitespace and does no harm.
INSTANTIATE_TEST_SUITE_P(
    Chunks, Framing,
    ::testing::Values(
        FramingCase{"twoObjectsInOneChunk", {DELTA("a") "\n" DELTA("b") "\n"}, {"delta:a@-", "delta:b@-"}, {}},
        FramingCase{"oneObjectOverTwoChunks", {R"({"method":"item/agentMessage/del)", "ta\",\"params\":{\"delta\":\"a\"}}\n"},
                    {"delta:a@-"}, {}},
        FramingCase{"trailingBytesWait", {DELTA("a") "\n{\"meth"}, {"delta:a@-"}, "{\"meth"},
        FramingCase{"blankLinesSkippedSilently", {"\n\n" DELTA("a") "\n\n"}, {"delta:a@-"}, {}},
        FramingCase{"lineThatIsNotJSON", {"warming up\n" DELTA("a") "\n"}, {"log:stderr:warming up", "delta:a@-"}, {}},
        FramingCase{"jsonThatIsNotAnObject", {"[1,2]\n"}, {"log:stderr:[1,2]"}, {}},
        FramingCase{"carriageReturnKeptInTheLine", {"oops\r\n" DELTA("a") "\r\n"}, {"log:stderr:oops\r", "delta:a@-"}, {}},
        FramingCase{"invalidUTF8Replaced", {"bad \xff byte\n"}, {QStringLiteral("log:stderr:bad \uFFFD byte")}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace codex_channel_test
