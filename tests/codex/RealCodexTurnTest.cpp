// The Codex client against the real Codex CLI that scripts/setup installs, with only the model
// stood in for (tests/support/fake_model_server.py). Each test starts Codex in a temporary project
// folder with a temporary CODEX_HOME; where the test may make one, Codex and its stand-in run in a
// network namespace with only loopback.

#include "CodexEventRecorder.h"

#include "codex/service/AgentSessionStore.h"
#include "codex/runtime/CodexAppServerRuntime.h"
#include "codex/runtime/CodexRuntimeError.h"
#include "support/AwaitTask.h"
#include "support/RealCodexPeer.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <gtest/gtest.h>

#include <list>
#include <memory>

using testsupport::RealCodexPeer;
using testsupport::waitUntil;

namespace real_codex_turn_test {

// A Codex start, a model request and a tool run each take well under a second here; the bound
// only keeps a broken peer from hanging the run.
constexpr int turnDeadlineMs = 60000;

const QString sessionKey = QStringLiteral("5f0c7a52-3d41-4e0b-9a53-0d4b6f3a9e21");

class RealCodexTurnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Never passes without running: a missing Codex or node is a failure that says so.
        ASSERT_TRUE(peer.missing().isEmpty()) << peer.missing().toStdString();
        RecordProperty("networkNamespace", peer.isolated() ? "loopback only" : "none (shared loopback)");
    }

    void TearDown() override
    {
        if (runtime)
            runtime->closeAll();
        const QString errors = peer.standInErrors();
        EXPECT_TRUE(errors.isEmpty()) << "stand-in model server: " << errors.toStdString();
    }

    std::unique_ptr<CodexAppServerRuntime> newRuntime()
    {
        CodexRuntimeOptions options;
        options.codexLocator = [locator = peer.locator()] { return locator; };
        return std::make_unique<CodexAppServerRuntime>(AppLogger(QStringLiteral("CodexRuntime")), options);
    }

    CodexTurnContext context(const QString& message, std::optional<QString> providerSessionID = std::nullopt) const
    {
        CodexTurnContext context;
        context.internalSessionID = sessionKey;
        context.providerSessionID = std::move(providerSessionID);
        context.projectPath = peer.projectPath();
        context.message = message;
        return context;
    }

    // Starts a turn on `runtime` and checks that it was handed to Codex.
    void start(CodexEventRecorder& recorder, const CodexTurnContext& turnContext)
    {
        const CodexTurnStart started = runtime->startTurn(turnContext, recorder.events());
        ASSERT_TRUE(started.delivered) << started.reason.toStdString();
        ASSERT_EQ(started.reason, QStringLiteral("provider_app_server_started"));
    }

    // What the recorder saw of one callback: the recorded calls that begin with the prefix,
    // without it, in order.
    static QStringList prefixed(const CodexEventRecorder& recorder, const QString& prefix)
    {
        QStringList found;
        for (const QString& call : recorder.calls) {
            if (call.startsWith(prefix))
                found.append(call.mid(prefix.size()));
        }
        return found;
    }

    static bool isDone(const CodexEventRecorder& recorder) { return !prefixed(recorder, QStringLiteral("done:")).isEmpty(); }

    // Runs the event loop until the turn reports its end; the end it reported.
    static QString awaitDone(const CodexEventRecorder& recorder)
    {
        if (!waitUntil([&] { return isDone(recorder); }, turnDeadlineMs))
            return QStringLiteral("no end within the deadline; calls: ") + recorder.calls.join(QLatin1Char('\n'));
        return QStringLiteral("done:") + prefixed(recorder, QStringLiteral("done:")).first();
    }

    // The text of the first message the stand-in sent for its `index`th model request.
    QString answerText(qsizetype index) const
    {
        const QList<QJsonObject> requests = peer.modelRequests();
        if (index >= requests.size())
            return {};
        return requests.at(index)[QStringLiteral("answer")][QStringLiteral("items")][0][QStringLiteral("message")]
            .toString();
    }

    // Each turn's callbacks, kept until the runtime is gone, so that no late callback of a
    // closing session meets a recorder that has gone.
    CodexEventRecorder& newRecorder() { return recorders.emplace_back(); }

    RealCodexPeer peer;
    std::list<CodexEventRecorder> recorders;
    std::unique_ptr<CodexAppServerRuntime> runtime;
};

TEST_F(RealCodexTurnTest, AWholeTurnASecondOnTheSameProcessAndOneResumedByANewProcess)
{
    runtime = newRuntime();
    CodexEventRecorder& first = newRecorder();
    start(first, context(QStringLiteral("Say hello. script:text"), QStringLiteral("local_5f0c7a52")));
    ASSERT_EQ(awaitDone(first), QStringLiteral("done:ok:-"));

    const QStringList threads = prefixed(first, QStringLiteral("threadID:"));
    ASSERT_FALSE(threads.isEmpty());
    const QString threadID = threads.first();
    EXPECT_EQ(QUuid::fromString(threadID).isNull(), false) << threadID.toStdString();
    // The turn id comes with the answer to "turn/start" and again with Codex's report.
    const QStringList turns = prefixed(first, QStringLiteral("turnID:"));
    ASSERT_FALSE(turns.isEmpty());
    EXPECT_EQ(turns.count(turns.first()), turns.size()) << turns.join(QLatin1Char(',')).toStdString();
    const std::shared_ptr<CodexRuntimeSession> session = runtime->session(sessionKey);
    ASSERT_TRUE(session);

    // The text arrives in pieces, in order, and completes as the model's answer.
    const QString answer = answerText(0);
    ASSERT_FALSE(answer.isEmpty());
    QStringList deltas;
    for (const QString& delta : prefixed(first, QStringLiteral("delta:")))
        deltas.append(delta.section(QLatin1Char('@'), 0, -2));
    EXPECT_GT(deltas.size(), 1);
    EXPECT_EQ(deltas.join(QString()), answer);
    EXPECT_TRUE(prefixed(first, QStringLiteral("completedText:")).contains(answer));

    // The same process takes the next turn on the same thread: the model sees the first turn.
    CodexEventRecorder& second = newRecorder();
    start(second, context(QStringLiteral("Say it again. script:text"), threadID));
    ASSERT_EQ(awaitDone(second), QStringLiteral("done:ok:-"));
    EXPECT_EQ(runtime->session(sessionKey), session);
    for (const QString& reported : prefixed(second, QStringLiteral("threadID:")))
        EXPECT_EQ(reported, threadID);

    // A new runtime starts a new Codex process, which resumes the thread from its files once the
    // old one, the thread's writer, is gone.
    runtime->closeAll();
    ASSERT_TRUE(waitUntil([&] { return peer.runningCodexProcesses().isEmpty(); }, turnDeadlineMs))
        << RealCodexPeer::commandLines(peer.runningCodexProcesses()).toStdString();
    runtime = newRuntime();
    CodexEventRecorder& resumed = newRecorder();
    start(resumed, context(QStringLiteral("And once more after a restart. script:text"), threadID));
    ASSERT_EQ(awaitDone(resumed), QStringLiteral("done:ok:-"));
    ASSERT_TRUE(runtime->session(sessionKey));
    EXPECT_EQ(runtime->session(sessionKey)->threadID(), threadID);
    for (const QString& reported : prefixed(resumed, QStringLiteral("threadID:")))
        EXPECT_EQ(reported, threadID);

    const QList<QJsonObject> requests = peer.modelRequests();
    ASSERT_EQ(requests.size(), 3);
    for (const QJsonObject& request : requests)
        EXPECT_EQ(request[QStringLiteral("headers")][QStringLiteral("thread-id")].toString(), threadID);
    // Each request carries the conversation so far.
    const QByteArray lastInput =
        QJsonDocument(requests.last()[QStringLiteral("body")][QStringLiteral("input")].toArray()).toJson();
    EXPECT_TRUE(lastInput.contains("Say hello. script:text"));
    EXPECT_TRUE(lastInput.contains("Say it again. script:text"));
    EXPECT_TRUE(lastInput.contains(answer.toUtf8()));
}

TEST_F(RealCodexTurnTest, ACommandRunsOnlyOnceTheUserApprovesIt)
{
    runtime = newRuntime();
    CodexEventRecorder& recorder = newRecorder();
    start(recorder, context(QStringLiteral("Write the file. script:command")));
    ASSERT_TRUE(waitUntil([&] { return !recorder.approvals.isEmpty() || isDone(recorder); }, turnDeadlineMs))
        << recorder.calls.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(recorder.approvals.size(), 1) << recorder.calls.join(QLatin1Char('\n')).toStdString();

    const CodexApprovalRequest approval = recorder.approvals.first();
    const QJsonObject call = peer.modelRequests().first()[QStringLiteral("answer")][QStringLiteral("items")][0].toObject();
    EXPECT_EQ(approval.kind, QStringLiteral("exec"));
    ASSERT_TRUE(approval.command);
    EXPECT_TRUE(approval.command->contains(call[QStringLiteral("command")].toString())) << approval.command->toStdString();
    EXPECT_EQ(approval.message, call[QStringLiteral("justification")].toString());
    EXPECT_TRUE(approval.availableDecisions.contains(QStringLiteral("approved_with_exec_policy")))
        << approval.availableDecisions.join(QLatin1Char(',')).toStdString();

    // A word Codex does not know is refused here and never reaches Codex, which would take it
    // as a refusal: the approval stays open and the command waits.
    const QString ranFile = QDir(peer.projectPath()).filePath(QStringLiteral("stand-in-command-ran.txt"));
    try {
        testsupport::await(runtime->respondToApproval(sessionKey, approval.approvalID, QStringLiteral("Maybe")));
        ADD_FAILURE() << "the word Maybe was accepted";
    } catch (const CodexRuntimeError& error) {
        EXPECT_EQ(error.kind, CodexRuntimeError::Kind::unsupportedDecision);
    }
    EXPECT_FALSE(isDone(recorder));
    EXPECT_FALSE(QFileInfo::exists(ranFile));

    EXPECT_TRUE(testsupport::await(runtime->respondToApproval(sessionKey, approval.approvalID, QStringLiteral("yes"))));
    ASSERT_EQ(awaitDone(recorder), QStringLiteral("done:ok:-"));
    EXPECT_TRUE(QFileInfo::exists(ranFile));
    // The model got the command's output and gave its final answer.
    ASSERT_EQ(peer.modelRequests().size(), 2);
    EXPECT_TRUE(prefixed(recorder, QStringLiteral("completedText:")).contains(answerText(1)));
}

TEST_F(RealCodexTurnTest, AnInterruptEndsTheTurnWhoseAnswerIsHeldBack)
{
    runtime = newRuntime();
    CodexEventRecorder& recorder = newRecorder();
    start(recorder, context(QStringLiteral("Take your time. script:hold")));
    // Interrupt once Codex is waiting for the model, so that the interrupt meets a running turn.
    ASSERT_TRUE(waitUntil([&] { return !prefixed(recorder, QStringLiteral("turnID:")).isEmpty()
                                       && !peer.modelRequests().isEmpty(); },
                          turnDeadlineMs));
    ASSERT_TRUE(runtime->interruptTurn(sessionKey));
    EXPECT_EQ(awaitDone(recorder), QStringLiteral("done:failed:Turn interrupted."));
    EXPECT_TRUE(prefixed(recorder, QStringLiteral("completedText:")).isEmpty());
}

TEST_F(RealCodexTurnTest, ACutStreamIsRetriedWhileTheTurnStaysActive)
{
    runtime = newRuntime();
    CodexEventRecorder& recorder = newRecorder();
    start(recorder, context(QStringLiteral("Survive a cut. script:cut")));
    ASSERT_EQ(awaitDone(recorder), QStringLiteral("done:ok:-"));

    // Codex said it reconnects, and the turn went on until the retried stream completed.
    const QStringList logs = prefixed(recorder, QStringLiteral("log:stderr:"));
    EXPECT_FALSE(logs.filter(QStringLiteral("Reconnecting...")).isEmpty()) << logs.join(QLatin1Char('\n')).toStdString();
    const QList<QJsonObject> requests = peer.modelRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests.at(0)[QStringLiteral("answer")][QStringLiteral("cut")].toBool());
    EXPECT_FALSE(requests.at(1)[QStringLiteral("answer")][QStringLiteral("cut")].toBool());
    EXPECT_TRUE(prefixed(recorder, QStringLiteral("completedText:")).contains(answerText(1)));
}

TEST_F(RealCodexTurnTest, TheRolloutCodexWroteImportsAsTheUserTextsAndFinalAnswers)
{
    runtime = newRuntime();
    CodexEventRecorder& first = newRecorder();
    start(first, context(QStringLiteral("First question. script:text")));
    ASSERT_EQ(awaitDone(first), QStringLiteral("done:ok:-"));
    const QString threadID = prefixed(first, QStringLiteral("threadID:")).value(0);
    CodexEventRecorder& second = newRecorder();
    start(second, context(QStringLiteral("Second question. script:text"), threadID));
    ASSERT_EQ(awaitDone(second), QStringLiteral("done:ok:-"));
    runtime->closeAll();
    ASSERT_TRUE(waitUntil([&] { return peer.runningCodexProcesses().isEmpty(); }, turnDeadlineMs))
        << RealCodexPeer::commandLines(peer.runningCodexProcesses()).toStdString();

    const QStringList rollouts = peer.rolloutFiles();
    ASSERT_EQ(rollouts.size(), 1);
    EXPECT_TRUE(rollouts.first().contains(threadID));

    // What the import should hold: the user's texts and the final answers, in the file's order,
    // each with the time Codex gave its record.
    QStringList expected;
    QList<QDateTime> expectedTimes;
    QFile file(rollouts.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    while (!file.atEnd()) {
        const QJsonObject record = QJsonDocument::fromJson(file.readLine()).object();
        const QJsonObject payload = record[QStringLiteral("payload")].toObject();
        if (record[QStringLiteral("type")] != QStringLiteral("response_item")
            || payload[QStringLiteral("type")] != QStringLiteral("message"))
            continue;
        const QString role = payload[QStringLiteral("role")].toString();
        const QString text = payload[QStringLiteral("content")][0][QStringLiteral("text")].toString();
        const bool userText = role == QStringLiteral("user") && text.endsWith(QStringLiteral("question. script:text"));
        const bool finalAnswer =
            role == QStringLiteral("assistant") && payload[QStringLiteral("phase")] == QStringLiteral("final_answer");
        if (!userText && !finalAnswer)
            continue;
        expected.append(role + QLatin1Char(':') + text);
        expectedTimes.append(QDateTime::fromString(record[QStringLiteral("timestamp")].toString(), Qt::ISODateWithMs));
    }
    const QString answer = answerText(0);
    ASSERT_EQ(expected, (QStringList{QStringLiteral("user:First question. script:text"), QStringLiteral("assistant:") + answer,
                                     QStringLiteral("user:Second question. script:text"),
                                     QStringLiteral("assistant:") + answer}));

    AgentSessionStore store(std::nullopt, std::nullopt, AppLogger(QStringLiteral("SessionStore")));
    EXPECT_EQ(store.importHistory(sessionKey, rollouts.first()), 4);
    QStringList imported;
    QList<QDateTime> importedTimes;
    for (const AgentSessionMessage& message : store.messages(sessionKey)) {
        imported.append(message.role + QLatin1Char(':') + message.content);
        importedTimes.append(message.createdAt);
    }
    EXPECT_EQ(imported, expected);
    EXPECT_EQ(importedTimes, expectedTimes);
    // Importing the unchanged file again adds nothing.
    EXPECT_EQ(store.importHistory(sessionKey, rollouts.first()), 0);
}

} // namespace real_codex_turn_test
