#include "transport/realtime/RealtimeStreamPeers.h"
#include "CodexScriptSteps.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelStoreError.h"
#include "support/AwaitTask.h"
#include "support/FakeCodexAppServer.h"
#include "support/FullDisk.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport::fakecodex;
using testsupport::FakeCodexAppServer;
using testsupport::waitUntil;

namespace agent_workspace_service_test {

// A turn on a known thread up to Codex's answer to "turn/start".
QJsonArray turnStarted()
{
    return handshake()
        + QJsonArray{awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                     awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}})};
}

QJsonObject delta(const QString& text)
{
    return notification("item/agentMessage/delta", {{"delta", text}, {"turnId", "turn_1"}});
}

QJsonObject turnCompleted(const QString& status = "completed", const QString& turnID = "turn_1")
{
    return notification("turn/completed", {{"threadId", "thr_1"}, {"turn", QJsonObject{{"id", turnID}, {"status", status}}}});
}

// Codex 0.172's request to run a command: its id counts from 0 in every process, and the
// stand-in model's call ids repeat from one process to the next.
QJsonObject commandApproval(const QString& turnID)
{
    return send({{"method", "item/commandExecution/requestApproval"},
                 {"id", 0},
                 {"params", QJsonObject{{"kind", "command"},
                                        {"threadId", "thr_1"},
                                        {"turnId", turnID},
                                        {"itemId", "call_standin_3"},
                                        {"reason", "The stand-in model wants to write a file in the project folder."},
                                        {"command", "/bin/bash -c 'echo approved > stand-in-command-ran.txt'"},
                                        {"cwd", "/tmp/project"},
                                        {"availableDecisions", QJsonArray{"accept", "cancel"}}}}});
}

QJsonObject agentMessageStarted(const QString& itemID)
{
    return notification("item/started", {{"item", QJsonObject{{"type", "agentMessage"}, {"id", itemID}, {"text", ""},
                                                               {"phase", "final_answer"}}},
                                         {"threadId", "thr_1"},
                                         {"turnId", "turn_1"}});
}

QJsonObject itemDelta(const QString& itemID, const QString& text)
{
    return notification("item/agentMessage/delta",
                         {{"threadId", "thr_1"}, {"turnId", "turn_1"}, {"itemId", itemID}, {"delta", text}});
}

QByteArray historyLine(const QString& role, const QString& text)
{
    const QString type = role == QLatin1StringView("user") ? "input_text" : "output_text";
    QJsonObject payload{{"type", "message"}, {"role", role},
                        {"content", QJsonArray{QJsonObject{{"type", type}, {"text", text}}}}};
    if (role != QLatin1StringView("user"))
        payload.insert("phase", "final_answer");
    return QJsonDocument(QJsonObject{{"timestamp", "2026-12-14T08:00:01.500Z"}, {"type", "response_item"}, {"payload", payload}})
               .toJson(QJsonDocument::Compact)
        + '\n';
}

// One line per message a session stream or SSE stream carried, for comparing whole roads.
QString describe(const QJsonObject& value)
{
    // A session stream's envelope, or the bare payload of an SSE event.
    const bool envelope = value.contains("type") && value.contains("eventId");
    const QJsonObject inner = !envelope ? value : value.value(value.contains("message") ? "message" : "event").toObject();
    if (inner.contains("role"))
        return QStringLiteral("message %1 %2 %3 %4")
            .arg(inner.value("sequence").toInteger())
            .arg(inner.value("role").toString(), inner.value("status").toString(), inner.value("content").toString());
    QString line = QStringLiteral("event ") + inner.value("kind").toString();
    for (const char* key : {"delta", "decision", "message"}) {
        if (inner.contains(key))
            line += QStringLiteral(" %1=%2").arg(key, inner.value(key).toString());
    }
    if (inner.contains("ok"))
        line += inner.value("ok").toBool() ? " ok=true" : " ok=false";
    return line;
}

// The service over an in-memory catalogue with one project, a session store in store mode, the
// fake Codex, and a real hub with one session subscriber and one SSE subscriber.
class WorkspaceServiceTest : public testing::Test {
protected:
    WorkspaceServiceTest()
    {
        project = CodexProject{QUuid::createUuid(), QUuid::createUuid(), QDir(projectFolder.path()).canonicalPath(),
                               "app", true, now(), now()};
        repository->saveProject(project);
        first = addSession("thr_1");
        CodexRuntimeOptions options;
        options.codexLocator = [this] { return codexFound ? fake.locator() : ExecutableLocator{}; };
        runtime = std::make_shared<CodexAppServerRuntime>(AppLogger(QStringLiteral("CodexRuntime")), options);
        store = std::make_shared<AgentSessionStore>(ModelContext(messageContainer), std::nullopt,
                                                    AppLogger(QStringLiteral("SessionStore")));
        service = std::make_unique<AgentWorkspaceService>(
            repository, std::make_shared<CodexSessionScanner>(codexFolder.path()), store, runtime);
        service->setRealtimeHub(hub.get());
        hub->subscribe("session", key(first), sessionPeer.connection, std::nullopt, std::nullopt, "/sessions");
        hub->subscribeSSE(ssePeer.connection, "device-1", std::nullopt, "/events");
    }
    void TearDown() override
    {
        service.reset();
        runtime.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        waitUntil(testsupport::releasedChildProcessesEnded);
    }

    static QDateTime now() { return QDateTime::currentDateTimeUtc(); }
    static QString key(const CodexSession& session) { return AgentWorkspaceService::sessionKey(session.id); }

    CodexSession addSession(const QString& thread, CodexSessionState state = CodexSessionState::Restorable)
    {
        CodexSession session;
        session.id = QUuid::createUuid();
        session.projectID = project.id;
        session.providerSessionID = thread;
        session.title = "Session";
        session.state = state;
        // Only files of the Codex data folder's session folders are ever read.
        QDir(codexFolder.path()).mkpath("sessions");
        session.sourceFilePath = QDir(codexFolder.path()).filePath("sessions/" + thread + ".jsonl");
        session.lastActivityAt = now();
        session.createdAt = now();
        repository->saveSession(session);
        return session;
    }
    CodexSession stored(const CodexSession& session) const { return *service->session(session.id); }
    QList<AgentSessionMessage> messages(const CodexSession& session) const { return store->messages(key(session)); }

    bool waitForCompleted(const CodexSession& session, qsizetype assistantReplies = 1)
    {
        return waitUntil([&] {
            qsizetype completed = 0;
            for (const AgentSessionMessage& message : messages(session))
                completed += message.role == "assistant" && message.kind == "message" && message.status == "completed";
            return completed >= assistantReplies;
        });
    }
    QStringList sessionRoad(size_t count)
    {
        QStringList lines;
        for (const QJsonObject& value : sessionPeer.messages(count))
            lines.append(value.value("type").toString() + ": " + describe(value));
        return lines;
    }
    QStringList sseRoad(size_t count)
    {
        QStringList lines;
        for (const SSEEvent& event : ssePeer.events(count))
            lines.append(event.event + ": " + describe(parseJSON(event.data).toObject()));
        return lines;
    }

    QTemporaryDir projectFolder;
    QTemporaryDir codexFolder;
    FakeCodexAppServer fake;
    bool codexFound = true;
    std::shared_ptr<InMemoryWorkspaceRepository> repository = std::make_shared<InMemoryWorkspaceRepository>();
    CodexProject project;
    CodexSession first;
    std::shared_ptr<AgentRealtimeHub> hub = std::make_shared<AgentRealtimeHub>(makeModelContainer(true));
    std::shared_ptr<ModelContainer> messageContainer = makeModelContainer(true);
    WebSocketPeer sessionPeer;
    SSEPeer ssePeer;
    std::shared_ptr<CodexAppServerRuntime> runtime;
    std::shared_ptr<AgentSessionStore> store;
    std::unique_ptr<AgentWorkspaceService> service;
};

TEST_F(WorkspaceServiceTest, AMessageFollowsImportedHistoryAndStreamsItsReplyOnBothStreams)
{
    QSaveFile history(first.sourceFilePath);
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    history.write(historyLine("user", "Earlier") + historyLine("assistant", "Earlier answer"));
    ASSERT_TRUE(history.commit());
    fake.setScript(turnStarted()
                   + QJsonArray{delta("Hel"), delta("lo"),
                                notification("item/completed", {{"item", QJsonObject{{"type", "agentMessage"}, {"text", "Hello there"}}},
                                                                {"turnId", "turn_1"}}),
                                turnCompleted()});

    // The history is brought in off the main thread first, as every route that sends does.
    EXPECT_EQ(testsupport::await(service->syncHistoryOffMainThread(first.id)), 2);
    const AgentSessionSendResult result = service->sendMessage(first.id, "Hi", "gpt-5", std::nullopt);
    EXPECT_EQ(result.sessionID, key(first));
    EXPECT_TRUE(result.accepted);
    EXPECT_TRUE(result.deliveredToProvider);
    EXPECT_EQ(stored(first).state, CodexSessionState::Live);
    ASSERT_TRUE(waitForCompleted(first, 2));

    const QStringList expected{
        "session.message: message 3 user completed Hi",
        "session.message: message 4 assistant streaming ",
        "session.message: message 4 assistant streaming Hel",
        "session.status: event assistant_delta delta=Hel",
        "session.message: message 4 assistant streaming Hello",
        "session.status: event assistant_delta delta=lo",
        "session.status: event item_completed",
        "session.message: message 4 assistant completed Hello there",
        "session.message: message 4 assistant completed Hello there",
        "session.status: event turn_completed ok=true",
    };
    EXPECT_EQ(sessionRoad(expected.size()), expected);
    QStringList sse = expected;
    sse.replaceInStrings("session.status:", "session.event:");
    EXPECT_EQ(sseRoad(expected.size()), sse);

    // One stamp per change, the same on both streams.
    const std::vector<QJsonObject> envelopes = sessionPeer.messages(expected.size());
    const std::vector<SSEEvent> events = ssePeer.events(expected.size());
    for (size_t i = 0; i < envelopes.size(); ++i)
        EXPECT_EQ(envelopes[i].value("eventId").toString(), events[i].id) << i;

    EXPECT_EQ(stored(first).state, CodexSessionState::Restorable);
    const QList<QJsonObject> received = fake.received();
    const auto start = std::find_if(received.cbegin(), received.cend(),
                                     [](const QJsonObject& line) { return line.value("method") == "turn/start"; });
    ASSERT_NE(start, received.cend());
    EXPECT_EQ(start->value("params").toObject().value("model").toString(), "gpt-5");
    EXPECT_EQ(start->value("params").toObject().value("cwd").toString(), project.canonicalPath);
}

// A fast stream is published piece by piece, in order, each change with the next number of
// the one sequence, while the store and the event log group their saves: far fewer commits than
// pieces, none of the streamed ones waiting for a disk sync, and the reply stored whole.
TEST_F(WorkspaceServiceTest, AFastStreamIsPublishedPieceByPieceWhileItsSavesAreGrouped)
{
    hub->setEventLogCommitInterval(std::chrono::milliseconds(25));
    constexpr int pieces = 300;
    QJsonArray script = turnStarted();
    QString reply;
    for (int piece = 0; piece < pieces; ++piece) {
        script.append(delta(QStringLiteral("p%1 ").arg(piece)));
        reply += QStringLiteral("p%1 ").arg(piece);
    }
    script.append(turnCompleted());
    fake.setScript(script);
    const qint64 syncedBefore = store->syncedSaveCount();

    service->sendMessage(first.id, "Go", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitForCompleted(first));

    // User message, placeholder, a message and an event per piece, the end's message and event.
    const size_t count = 2 + 2 * pieces + 2;
    const std::vector<QJsonObject> envelopes = sessionPeer.messages(count);
    ASSERT_EQ(envelopes.size(), count);
    QString published;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            EXPECT_EQ(envelopes[i].value("sequence").toInteger(), envelopes[i - 1].value("sequence").toInteger() + 1)
                << i;
        }
        const QJsonObject event = envelopes[i].value("event").toObject();
        if (event.value("kind") == "assistant_delta")
            published += event.value("delta").toString();
    }
    EXPECT_EQ(published, reply);
    EXPECT_EQ(describe(envelopes[count - 4]), "message 2 assistant streaming " + reply);
    EXPECT_EQ(messages(first).last().content, reply);
    EXPECT_EQ(messages(first).last().status, "completed");

    // The user's message, the placeholder and the turn's end are synced; the pieces are not,
    // and they are saved in groups rather than one by one.
    EXPECT_LE(store->syncedSaveCount() - syncedBefore, 3);
    EXPECT_LT(store->unsyncedSaveCount(), pieces);
    EXPECT_LT(hub->eventLogCommitCount(), qint64(count));

    // A phone that comes back with the id of an event in mid-stream is replayed the rest of the
    // stream as it went out live, with the same ids and bytes in the same order, except that of
    // each message only its newest state comes, in its own place.
    const std::vector<SSEEvent> live = ssePeer.events(count);
    ASSERT_EQ(live.size(), count);
    SSEPeer returning;
    hub->subscribeSSE(returning.connection, "device-1", std::nullopt, "/events");
    const size_t middle = count / 2;
    std::vector<SSEEvent> expected;
    QSet<QString> newestSeen;
    for (size_t i = count; i > middle + 1; --i) {
        const SSEEvent& event = live[i - 1];
        if (event.event == "session.message") {
            const QString id = parseJSON(event.data).toObject().value("id").toString();
            if (newestSeen.contains(id))
                continue;
            newestSeen.insert(id);
        }
        expected.insert(expected.begin(), event);
    }
    EXPECT_LT(expected.size(), count - middle - 1);
    hub->replaySSEEvents(*returning.connection, live[middle].id);
    const std::vector<SSEEvent> replayed = returning.events(expected.size());
    ASSERT_EQ(replayed.size(), expected.size());
    for (size_t i = 0; i < replayed.size(); ++i) {
        EXPECT_EQ(replayed[i].id, expected[i].id) << i;
        EXPECT_EQ(replayed[i].event, expected[i].event) << i;
        ASSERT_EQ(replayed[i].data, expected[i].data) << i;
    }
}

TEST_F(WorkspaceServiceTest, AnApprovalIsStoredPendingAndResolvedByTheAnswerCodexStillWaitsFor)
{
    fake.setScript(turnStarted()
                   + QJsonArray{send({{"id", 5},
                                      {"method", "item/commandExecution/requestApproval"},
                                      {"params", QJsonObject{{"approvalId", "ap1"}, {"command", "git push"}}}}),
                                awaitResponse(5), turnCompleted()});
    service->sendMessage(first.id, "Push", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return messages(first).size() == 3; }));
    const AgentSessionMessage approval = messages(first).last();
    EXPECT_EQ(approval.kind, "approval");
    EXPECT_EQ(approval.status, "pending");
    EXPECT_EQ(approval.content, "Approval requested.");
    EXPECT_EQ(approval.sequence, 3);
    ASSERT_TRUE(approval.approval);
    EXPECT_EQ(approval.approval->command, "git push");

    EXPECT_FALSE(testsupport::await(service->respondToApproval(first.id, "unknown", "yes")));
    EXPECT_EQ(messages(first).last(), approval);

    EXPECT_TRUE(testsupport::await(service->respondToApproval(first.id, "ap1", "yes")));
    const AgentSessionMessage resolved = messages(first).last();
    EXPECT_EQ(resolved.status, "resolved");
    EXPECT_EQ(resolved.content, approval.content);
    EXPECT_EQ(resolved.approval->resolvedDecision, "yes");
    ASSERT_TRUE(waitForCompleted(first));

    const QStringList road = sessionRoad(7);
    EXPECT_EQ(road.mid(2, 5), (QStringList{"session.message: message 3 assistant pending Approval requested.",
                                           "session.status: event approval_request",
                                           "session.message: message 3 assistant resolved Approval requested.",
                                           "session.status: event approval_response decision=yes",
                                           "session.message: message 2 assistant completed "}));
}

// A stop is not a failure: the session stays restorable however the stopped turn's end comes.
TEST_F(WorkspaceServiceTest, AnInterruptMakesTheSessionRestorableAtOnceAndTheTurnsEndKeepsIt)
{
    struct Case {
        const char* name;
        bool interrupt;
        QJsonArray codexSide; // after the turn has streamed "Working"
        QString end;
        CodexSessionState state;
    };
    const Case cases[] = {
        // Codex 0.172 answers "turn/interrupt" (id 4), then reports the turn "interrupted".
        {"the interrupt is answered first", true,
         {awaitAndReplyResult("turn/interrupt"), turnCompleted("interrupted")},
         "session.status: event turn_completed message=Turn interrupted. ok=false", CodexSessionState::Restorable},
        {"Codex reports the turn interrupted first", true,
         {await("turn/interrupt"), turnCompleted("interrupted"), send({{"id", 4}, {"result", QJsonObject{}}})},
         "session.status: event turn_completed message=interrupted ok=false", CodexSessionState::Restorable},
        {"a turn that fails on its own", false, {turnCompleted("failed")},
         "session.status: event turn_completed message=failed ok=false", CodexSessionState::Failed},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const CodexSession session = addSession("thr_1");
        fake.setScript(turnStarted() + QJsonArray{delta("Working")} + row.codexSide);
        // Every session's events reach the SSE stream: six for each turn here.
        const size_t before = ssePeer.settledEventCount();
        service->sendMessage(session.id, "Go", std::nullopt, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return messages(session).last().content == "Working"; }));

        if (row.interrupt) {
            EXPECT_TRUE(service->interruptTurn(session.id));
            EXPECT_EQ(stored(session).state, CodexSessionState::Restorable);
        }
        ASSERT_TRUE(waitForCompleted(session));
        EXPECT_EQ(messages(session).last().content, "Working");
        EXPECT_EQ(stored(session).state, row.state);
        QString end = row.end;
        EXPECT_EQ(sseRoad(before + 6).last(), end.replace("session.status:", "session.event:"));
        runtime->closeAll();
    }
    EXPECT_THROW(service->interruptTurn(QUuid::createUuid()), AgentWorkspaceServiceError);
}

// An interrupt names its turn: answered only after that turn ended and the next began, it ends
// nothing (Codex 0.172 may report the interrupted turn's end before answering).
TEST_F(WorkspaceServiceTest, ALateInterruptAnswerLeavesTheNextTurnRunning)
{
    // initialize = 1, thread/resume = 2, turn/start = 3, turn/interrupt = 4, turn/start = 5.
    fake.setScript(turnStarted()
                   + QJsonArray{delta("a"), await("turn/interrupt"), turnCompleted("interrupted"),
                                awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_2"}, {"status", "inProgress"}}}}),
                                send({{"id", 4}, {"result", QJsonObject{}}}),
                                notification("item/agentMessage/delta", {{"delta", "b"}, {"turnId", "turn_2"}}),
                                turnCompleted("completed", "turn_2")});
    service->sendMessage(first.id, "One", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return messages(first).last().content == "a"; }));
    ASSERT_TRUE(service->interruptTurn(first.id));
    ASSERT_TRUE(waitForCompleted(first));
    ASSERT_TRUE(service->sendMessage(first.id, "Two", std::nullopt, std::nullopt).accepted);
    ASSERT_TRUE(waitForCompleted(first, 2));

    const AgentSessionMessage second = messages(first).last();
    EXPECT_EQ(second.content, "b");
    EXPECT_EQ(second.status, "completed");
    EXPECT_EQ(stored(first).state, CodexSessionState::Restorable);
    QStringList ends;
    for (const QString& line : sessionRoad(14))
        if (line.contains("turn_completed"))
            ends.append(line);
    EXPECT_EQ(ends, (QStringList{"session.status: event turn_completed message=interrupted ok=false",
                                 "session.status: event turn_completed ok=true"}));
}

// An approval that no turn of a running Codex process holds any more is answered with false (the
// route's conflict) and is no longer shown as waiting.
TEST_F(WorkspaceServiceTest, AnApprovalWhoseTurnOrProcessIsGoneIsNoLongerPending)
{
    struct Case {
        const char* name;
        QJsonArray codexSide;
        bool exits;
    };
    const Case cases[] = {
        {"asked during its turn, then Codex exits", {commandApproval("turn_1"), exitWith(1)}, true},
        {"asked after its turn ended, Codex still runs", {turnCompleted(), commandApproval("turn_1")}, false},
        {"asked after its turn ended, then Codex exits", {turnCompleted(), commandApproval("turn_1"), exitWith(0)}, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const CodexSession session = addSession("thr_1");
        fake.setScript(turnStarted() + row.codexSide);
        service->sendMessage(session.id, "Run it", std::nullopt, std::nullopt);
        ASSERT_TRUE(waitUntil([&] {
            const QList<AgentSessionMessage> all = messages(session);
            const bool asked = std::any_of(all.cbegin(), all.cend(), [](const auto& m) { return m.kind == "approval"; });
            return asked && (!row.exits || !runtime->session(key(session))->hasProcess());
        }));
        ASSERT_TRUE(waitForCompleted(session));

        for (int answer = 0; answer < 2; ++answer) {
            EXPECT_FALSE(testsupport::await(service->respondToApproval(session.id, "call_standin_3", "yes")));
            const AgentSessionMessage approval = messages(session).last();
            EXPECT_EQ(approval.kind, "approval");
            EXPECT_EQ(approval.status, "resolved");
            ASSERT_TRUE(approval.approval);
            EXPECT_EQ(approval.approval->resolvedDecision, std::nullopt);
        }
        runtime->closeAll();
    }
}

// Codex numbers its requests from 0 in every process: the answer resolves the message of the
// approval that the running process asked for, not an older one under the same id.
TEST_F(WorkspaceServiceTest, AnAnswerResolvesTheApprovalOfTheProcessThatAsked)
{
    fake.setScript(turnStarted() + QJsonArray{commandApproval("turn_1"), exitWith(1)});
    service->sendMessage(first.id, "Run it", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return messages(first).size() == 3 && !runtime->session(key(first))->hasProcess(); }));
    ASSERT_TRUE(waitForCompleted(first));

    fake.setScript(handshake()
                   + QJsonArray{awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                                awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_2"}, {"status", "inProgress"}}}}),
                                commandApproval("turn_2"), awaitResponse(0), turnCompleted("completed", "turn_2")});
    service->sendMessage(first.id, "Run it again", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return messages(first).size() == 6; }));
    const QString olderID = messages(first).at(2).id;
    const QString newerID = messages(first).at(5).id;
    ASSERT_EQ(messages(first).at(5).kind, "approval");

    EXPECT_TRUE(testsupport::await(service->respondToApproval(first.id, "call_standin_3", "yes")));
    ASSERT_TRUE(waitForCompleted(first, 2));
    EXPECT_EQ(store->message(newerID, key(first))->status, "resolved");
    EXPECT_EQ(store->message(newerID, key(first))->approval->resolvedDecision, "yes");
    EXPECT_EQ(store->message(olderID, key(first))->status, "pending");
    EXPECT_EQ(fake.received().last(), (QJsonObject{{"id", 0}, {"result", QJsonObject{{"decision", "accept"}}}}));

    // The older one has nobody left to answer it.
    EXPECT_FALSE(testsupport::await(service->respondToApproval(first.id, "call_standin_3", "yes")));
    EXPECT_EQ(store->message(olderID, key(first))->status, "resolved");
    EXPECT_EQ(store->message(olderID, key(first))->approval->resolvedDecision, std::nullopt);
}

// Codex 0.172 completes a turn's file changes before its final answer: they belong to that
// turn's reply as soon as they are applied, and one that was declined to none.
TEST_F(WorkspaceServiceTest, AFileChangeOfTheTurnAttachesToItsReplyAsItCompletes)
{
    const auto fileChange = [](const QString& id, const QString& status, const QJsonArray& changes) {
        return notification("item/completed", {{"item", QJsonObject{{"type", "fileChange"}, {"id", id},
                                                                    {"changes", changes}, {"status", status}}},
                                               {"threadId", "thr_1"},
                                               {"turnId", "turn_1"}});
    };
    const QString added = project.canonicalPath + "/stand-in-patched.txt";
    const QString updated = project.canonicalPath + "/README.md";
    fake.setScript(turnStarted()
                   + QJsonArray{fileChange("call_standin_3", "completed",
                                           {QJsonObject{{"path", added}, {"kind", QJsonObject{{"type", "add"}}},
                                                        {"diff", "patched by the stand-in\n"}}}),
                                fileChange("call_standin_4", "declined",
                                           {QJsonObject{{"path", project.canonicalPath + "/Makefile"},
                                                        {"kind", QJsonObject{{"type", "update"}}},
                                                        {"diff", "@@ -1 +1 @@\n-all:\n+all: x"}}}),
                                fileChange("call_standin_5", "completed",
                                           {QJsonObject{{"path", updated}, {"kind", QJsonObject{{"type", "update"}, {"move_path", QJsonValue()}}},
                                                        {"diff", "@@ -1 +1,2 @@\n # App\n+More."}}}),
                                await("test/continue"), delta("Done."), turnCompleted()});
    service->sendMessage(first.id, "Add a file", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<AgentSessionChanges> changes = messages(first).last().changes;
        return changes && changes->files.size() == 2;
    }));
    const AgentSessionMessage reply = messages(first).last();
    EXPECT_EQ(reply.status, "streaming");
    QStringList files;
    for (const AgentSessionChangedFile& file : reply.changes->files)
        files.append(file.path + " " + file.status.value_or("-") + " +" + QString::number(file.additions.value_or(0)));
    EXPECT_EQ(files, (QStringList{updated + " update +1", added + " add +0"}));
    EXPECT_EQ(reply.changes->diff, "@@ -1 +1,2 @@\n # App\n+More.");

    runtime->session(key(first))->notify("test/continue", {});
    ASSERT_TRUE(waitForCompleted(first));
    EXPECT_EQ(messages(first).last().content, "Done.");
    EXPECT_EQ(messages(first).last().changes, reply.changes);
}

// After a cut model stream Codex 0.172 streams the whole answer again under a new item id.
TEST_F(WorkspaceServiceTest, AnAnswerStreamedAgainAfterACutReplacesTheCutText)
{
    const QString answer = "This answer survived a cut stream and a retry.";
    fake.setScript(turnStarted()
                   + QJsonArray{agentMessageStarted("msg_standin_2"), itemDelta("msg_standin_2", "This answer "),
                                itemDelta("msg_standin_2", "survived a c"),
                                notification("error", {{"error", QJsonObject{{"message", "Reconnecting... 1/2"}}},
                                                       {"willRetry", true},
                                                       {"threadId", "thr_1"},
                                                       {"turnId", "turn_1"}}),
                                agentMessageStarted("msg_standin_4"), itemDelta("msg_standin_4", "This answer "),
                                itemDelta("msg_standin_4", "survived a c"), itemDelta("msg_standin_4", "ut stream an"),
                                itemDelta("msg_standin_4", "d a retry."), await("test/continue"),
                                notification("item/completed", {{"item", QJsonObject{{"type", "agentMessage"},
                                                                                     {"id", "msg_standin_4"},
                                                                                     {"text", answer},
                                                                                     {"phase", "final_answer"}}},
                                                                {"threadId", "thr_1"},
                                                                {"turnId", "turn_1"}}),
                                turnCompleted()});
    service->sendMessage(first.id, "Say it", std::nullopt, std::nullopt);
    // Before the completed item: the reply holds the streamed text once.
    ASSERT_TRUE(waitUntil([&] { return messages(first).last().content.endsWith("retry."); }));
    EXPECT_EQ(messages(first).last().content, answer);
    runtime->session(key(first))->notify("test/continue", {});
    ASSERT_TRUE(waitForCompleted(first));
    EXPECT_EQ(messages(first).last().content, answer);
    // No published state of the reply ever held the text twice.
    for (const QString& line : sessionRoad(20)) {
        const QString prefix = "session.message: message 2 assistant streaming ";
        if (line.startsWith(prefix)) {
            EXPECT_TRUE(answer.startsWith(line.mid(prefix.size()))) << line.toStdString();
        }
    }
}

TEST_F(WorkspaceServiceTest, ATurnCodexCannotStartEndsItsReplyAndFailsTheSession)
{
    codexFound = false;
    const AgentSessionSendResult result = service->sendMessage(first.id, "Hi", std::nullopt, std::nullopt);
    EXPECT_FALSE(result.accepted);
    EXPECT_FALSE(result.deliveredToProvider);
    EXPECT_EQ(stored(first).state, CodexSessionState::Failed);
    EXPECT_EQ(messages(first).last().status, "completed");
    EXPECT_EQ(sessionRoad(4), (QStringList{"session.message: message 1 user completed Hi",
                                           "session.message: message 2 assistant streaming ",
                                           "session.message: message 2 assistant completed ",
                                           "session.status: event turn_completed message=provider_app_server_failed ok=false"}));
}

TEST_F(WorkspaceServiceTest, ASecondMessageWhileATurnRunsEndsItsOwnReplyAndLeavesTheRunningTurnAlone)
{
    fake.setScript(turnStarted() + QJsonArray{delta("a"), await("test/continue"), delta("b"), turnCompleted()});
    ASSERT_TRUE(service->sendMessage(first.id, "One", std::nullopt, std::nullopt).accepted);
    ASSERT_TRUE(waitUntil([&] { return messages(first).last().content == "a"; }));

    const AgentSessionSendResult refused = service->sendMessage(first.id, "Two", std::nullopt, std::nullopt);
    EXPECT_FALSE(refused.accepted);
    EXPECT_FALSE(refused.deliveredToProvider);
    EXPECT_EQ(stored(first).state, CodexSessionState::Live);
    EXPECT_EQ(messages(first).last().status, "completed");

    runtime->session(key(first))->notify("test/continue", {});
    ASSERT_TRUE(waitForCompleted(first, 2));
    const AgentSessionMessage running = messages(first).at(1);
    EXPECT_EQ(running.content, "ab");
    EXPECT_EQ(running.status, "completed");
    EXPECT_EQ(stored(first).state, CodexSessionState::Restorable);
    // No turn ended with the refusal: the one "turn_completed" is the running turn's own.
    EXPECT_EQ(sessionRoad(11), (QStringList{"session.message: message 1 user completed One",
                                            "session.message: message 2 assistant streaming ",
                                            "session.message: message 2 assistant streaming a",
                                            "session.status: event assistant_delta delta=a",
                                            "session.message: message 3 user completed Two",
                                            "session.message: message 4 assistant streaming ",
                                            "session.message: message 4 assistant completed ",
                                            "session.message: message 2 assistant streaming ab",
                                            "session.status: event assistant_delta delta=b",
                                            "session.message: message 2 assistant completed ab",
                                            "session.status: event turn_completed ok=true"}));
    EXPECT_EQ(sessionPeer.settledFrameCount(), 11u);
}

TEST_F(WorkspaceServiceTest, ATakeoverChangedDuringATurnIsKept)
{
    const QDateTime expiry = QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC);
    repository->updateSession(first.id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "phone-a", expiry);
    // initialize = 1, thread/resume = 2: the thread is answered only when the test says so.
    fake.setScript(handshake()
                   + QJsonArray{await("thread/resume"), await("test/thread"),
                                send({{"id", 2}, {"result", QJsonObject{{"thread", QJsonObject{{"id", "thr_new"}}}}}}),
                                awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}}}}),
                                await("test/finish"), turnCompleted()});
    service->sendMessage(first.id, "Hi", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return fake.receivedMethods().contains("thread/resume"); }));

    repository->updateSession(first.id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "phone-b", expiry.addDays(1));
    runtime->session(key(first))->notify("test/thread", {});
    ASSERT_TRUE(waitUntil([&] { return stored(first).providerSessionID == "thr_new"; }));
    EXPECT_EQ(stored(first).takeoverByDeviceID, "phone-b");
    EXPECT_EQ(stored(first).takeoverExpiresAt, expiry.addDays(1));

    repository->updateSession(first.id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return fake.receivedMethods().contains("turn/start"); }));
    runtime->session(key(first))->notify("test/finish", {});
    ASSERT_TRUE(waitForCompleted(first));
    EXPECT_EQ(stored(first).state, CodexSessionState::Restorable);
    EXPECT_EQ(stored(first).takeoverByDeviceID, std::nullopt);
    EXPECT_EQ(stored(first).takeoverExpiresAt, std::nullopt);
}

TEST_F(WorkspaceServiceTest, TwoSessionsAtOnceReachOnlyTheirOwnSubscribersAndEverySSEStream)
{
    const CodexSession second = addSession("thr_2");
    fake.setScript(turnStarted() + QJsonArray{delta("x"), turnCompleted()});
    service->sendMessage(first.id, "One", std::nullopt, std::nullopt);
    service->sendMessage(second.id, "Two", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitForCompleted(first));
    ASSERT_TRUE(waitForCompleted(second));

    // Each session: user, placeholder, delta message and event, completed message and event.
    const std::vector<SSEEvent> events = ssePeer.events(12);
    QSet<QString> sseSessions;
    for (const SSEEvent& event : events) {
        const QJsonObject payload = parseJSON(event.data).toObject();
        sseSessions.insert(payload.value("sessionId").toString());
    }
    EXPECT_EQ(sseSessions, (QSet<QString>{key(first), key(second)}));
    const std::vector<QJsonObject> envelopes = sessionPeer.messages(6);
    EXPECT_EQ(sessionPeer.settledFrameCount(), 6u);
    for (const QJsonObject& envelope : envelopes) {
        const QJsonObject inner = envelope.value(envelope.contains("message") ? "message" : "event").toObject();
        EXPECT_EQ(inner.value("sessionId").toString(), key(first));
    }
}

// A session whose turn ended before another session streamed 300 events: a stream of the first
// session opened then still replays its turn's end, as each event is logged as its session's.
TEST_F(WorkspaceServiceTest, ASessionsReplayHoldsItsTurnsEndAfterAnotherSessionStreamed)
{
    fake.setScript(turnStarted() + QJsonArray{delta("x"), turnCompleted()});
    service->sendMessage(first.id, "One", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitForCompleted(first));
    const CodexSession second = addSession("thr_2");
    QJsonArray streamed = turnStarted();
    for (int i = 0; i < 300; ++i)
        streamed.append(delta("y"));
    streamed.append(turnCompleted());
    fake.setScript(streamed);
    service->sendMessage(second.id, "Two", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitForCompleted(second));

    WebSocketPeer returning;
    hub->subscribe("session", key(first), returning.connection, std::nullopt, std::nullopt, "/sessions");
    hub->replaySessionStream(*returning.connection, key(first), {}, 0, 200);
    const auto endReplayed = [](const auto& frames) {
        return std::any_of(frames.begin(), frames.end(), [](const auto& frame) {
            return parseJSON(frame.payload).toObject().value("event").toObject().value("kind").toString()
                == "turn_completed";
        });
    };
    EXPECT_TRUE(returning.peer.waitForFrames(endReplayed, 30000));
    for (const auto& frame : returning.peer.frames())
        EXPECT_EQ(parseJSON(frame.payload).toObject().value("event").toObject().value("sessionId").toString(), key(first));
}

TEST_F(WorkspaceServiceTest, WithoutAHubMessagesAreStoredAndNothingIsPublished)
{
    service->setRealtimeHub(nullptr);
    codexFound = false;
    service->sendMessage(first.id, "Hi", std::nullopt, std::nullopt);
    EXPECT_EQ(messages(first).size(), 2);
    EXPECT_EQ(sessionPeer.settledFrameCount(), 0u);
    EXPECT_EQ(ssePeer.settledEventCount(), 0u);
}

TEST_F(WorkspaceServiceTest, StopCompletesTheStreamingRepliesOfLiveSessionsOnly)
{
    const CodexSession idle = addSession("thr_2", CodexSessionState::Failed);
    store->append(AgentSessionMessage{"msg_idle", key(idle), 1, "assistant", "message", "old", "streaming", now(), now(),
                                      std::nullopt, std::nullopt});
    fake.setScript(turnStarted() + QJsonArray{delta("part"), await("test/continue")});
    service->sendMessage(first.id, "Hi", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return messages(first).last().content == "part"; }));
    ASSERT_EQ(sessionPeer.messages(4).size(), 4u);

    service->stop();
    EXPECT_EQ(runtime->session(key(first)), nullptr);
    EXPECT_EQ(stored(first).state, CodexSessionState::Restorable);
    EXPECT_EQ(messages(first).last().status, "completed");
    EXPECT_EQ(messages(first).last().content, "part");
    EXPECT_EQ(stored(idle).state, CodexSessionState::Failed);
    EXPECT_EQ(messages(idle).last().status, "streaming");
    // The closed turn's end is not published.
    EXPECT_EQ(sessionPeer.settledFrameCount(), 4u);
}

// Codex writes JSON in raw UTF-8, so a reply beginning with U+FEFF reaches the Agent as the
// bytes EF BB BF at the start of a string, which a UTF-8 decoder takes for a byte-order mark: the
// reply is stored and sent to both streams whole all the same.
TEST_F(WorkspaceServiceTest, AReplyBeginningWithUFEFFIsKeptWhole)
{
    const QString bom(QChar(0xFEFF));
    const auto rawLine = [](const QString& method, const QString& paramsJSON) {
        return raw(QStringLiteral(R"({"method":"%1","params":%2})").arg(method, paramsJSON) + QLatin1Char('\n'));
    };
    fake.setScript(turnStarted()
                   + QJsonArray{rawLine("item/agentMessage/delta", QStringLiteral(R"({"delta":"%1Hel","turnId":"turn_1"})").arg(bom)),
                                rawLine("item/agentMessage/delta", QStringLiteral(R"({"delta":"%1lo","turnId":"turn_1"})").arg(bom)),
                                rawLine("item/completed",
                                        QStringLiteral(R"({"item":{"type":"agentMessage","text":"%1Hel%1lo"},"turnId":"turn_1"})")
                                            .arg(bom)),
                                turnCompleted()});
    service->sendMessage(first.id, "Hi", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitForCompleted(first));
    const QString reply = bom + "Hel" + bom + "lo";
    EXPECT_EQ(messages(first).last().content, reply);

    // What went out, as bytes: the text between the content's quotes, in the streams' own frames.
    const QByteArray written = "\"content\":\"" + reply.toUtf8() + "\"";
    const QByteArray firstPiece = "\"content\":\"" + (bom + "Hel").toUtf8() + "\"";
    // User message, placeholder, two pieces with their events, the completed item, the completed
    // reply, the reply at the turn's end, the end.
    const std::vector<QJsonObject> envelopes = sessionPeer.messages(10);
    ASSERT_EQ(envelopes.size(), 10u);
    EXPECT_EQ(envelopes[2].value("message").toObject().value("content").toString(), bom + "Hel");
    EXPECT_EQ(envelopes[3].value("event").toObject().value("delta").toString(), bom + "Hel");
    EXPECT_EQ(envelopes[5].value("event").toObject().value("delta").toString(), bom + "lo");
    EXPECT_EQ(envelopes[6].value("event").toObject().value("item").toObject().value("text").toString(), reply);
    EXPECT_EQ(envelopes[7].value("message").toObject().value("content").toString(), reply);
    const std::vector<SSEEvent> events = ssePeer.events(10);
    ASSERT_EQ(events.size(), 10u);
    EXPECT_TRUE(events[2].data.contains(firstPiece)) << events[2].data.toStdString();
    EXPECT_TRUE(events[7].data.contains(written)) << events[7].data.toStdString();
}

// A turn that an earlier process left open when it was killed ends at the next start the way
// an interrupted turn ends, published like every other change: its reply completed with what it
// holds, its approval resolved without a decision, the session restorable, and a failed
// "turn_completed" with "Turn interrupted.". A turn of this process is left to run.
TEST_F(WorkspaceServiceTest, TurnsAnEarlierProcessLeftOpenEndAsInterrupted)
{
    const CodexSession running = addSession("thr_1");
    fake.setScript(turnStarted() + QJsonArray{delta("part"), await("test/continue")});
    service->sendMessage(running.id, "Go on", std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return messages(running).last().content == "part"; }));

    // What the killed process stored: it wrote through a store of its own on the same file.
    {
        AgentSessionStore earlier(ModelContext(messageContainer), std::nullopt, AppLogger(QStringLiteral("SessionStore")));
        earlier.append({"msg_user", key(first), 1, "user", "message", "Build it", "completed", now(), now(), {}, {}});
        earlier.append({"msg_reply", key(first), 2, "assistant", "message", "Half", "streaming", now(), now(), {}, {}});
        earlier.append({"msg_ask", key(first), 3, "assistant", "approval", "Run it?", "pending", now(), now(),
                        AgentSessionApproval{"0", "command", "make", std::nullopt, std::nullopt, "Run it?", {"accept"},
                                             std::nullopt},
                        {}});
    }
    repository->updateSession(first.id, std::nullopt, CodexSessionState::Live, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt);
    // Killed between the reply's completed text and the turn's end: only the state is left.
    const CodexSession endless = addSession("thr_3", CodexSessionState::Live);

    service->finishInterruptedTurns();

    EXPECT_EQ(stored(first).state, CodexSessionState::Restorable);
    EXPECT_EQ(stored(endless).state, CodexSessionState::Restorable);
    const QList<AgentSessionMessage> left = messages(first);
    ASSERT_EQ(left.size(), 3);
    EXPECT_EQ(left[1].status, "completed");
    EXPECT_EQ(left[1].content, "Half");
    EXPECT_EQ(left[2].status, "resolved");
    ASSERT_TRUE(left[2].approval);
    EXPECT_EQ(left[2].approval->resolvedDecision, std::nullopt);
    const QStringList expected{
        "session.message: message 2 assistant completed Half",
        "session.message: message 3 assistant resolved Run it?",
        "session.status: event turn_completed message=Turn interrupted. ok=false",
    };
    EXPECT_EQ(sessionRoad(expected.size()), expected);
    EXPECT_EQ(sessionPeer.settledFrameCount(), size_t(expected.size()));
    // The running turn's four changes, then the two ended sessions'.
    const size_t sseCount = 4 + expected.size() + 1;
    QStringList sse;
    for (const SSEEvent& event : ssePeer.events(sseCount))
        sse.append(event.event + ": " + describe(parseJSON(event.data).toObject()));
    for (QString line : expected)
        EXPECT_TRUE(sse.contains(line.replace("session.status:", "session.event:"))) << line.toStdString();
    EXPECT_EQ(sse.count("session.event: event turn_completed message=Turn interrupted. ok=false"), 2)
        << "one for each interrupted session";

    // The running turn goes on, and a second start finds nothing more to end.
    EXPECT_EQ(stored(running).state, CodexSessionState::Live);
    EXPECT_EQ(messages(running).last().status, "streaming");
    EXPECT_EQ(ssePeer.settledEventCount(), sseCount);
    service->finishInterruptedTurns();
    EXPECT_EQ(ssePeer.settledEventCount(), sseCount);
    EXPECT_EQ(messages(running).last().status, "streaming");
}

// Codex writes each answer to its own file as it goes. A reply an earlier process left cut off
// while that file holds the whole answer is completed from the file at the next start, read off
// the main thread, and only then does the turn end for the phones: the whole reply once, then
// one "Turn interrupted.". A start while the file is read, or after, ends nothing again.
TEST_F(WorkspaceServiceTest, ACutOffReplyIsCompletedFromCodexsFileBeforeItsTurnEnds)
{
    const QString answer = QStringLiteral("Half an answer, and the rest of it");
    QSaveFile history(first.sourceFilePath);
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    history.write(historyLine("user", "Build it") + historyLine("assistant", answer));
    ASSERT_TRUE(history.commit());
    {
        AgentSessionStore earlier(ModelContext(messageContainer), std::nullopt, AppLogger(QStringLiteral("SessionStore")));
        earlier.append({"msg_user", key(first), 1, "user", "message", "Build it", "completed", now(), now(), {}, {}});
        earlier.append({"msg_reply", key(first), 2, "assistant", "message", "Half an", "streaming", now(), now(), {}, {}});
    }
    repository->updateSession(first.id, std::nullopt, CodexSessionState::Live, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt);
    QSemaphore reading;
    QSemaphore release;
    service->setHistoryReadHookForTesting([&] {
        reading.release();
        release.tryAcquire(1, 30000);
    });

    service->finishInterruptedTurns();
    ASSERT_TRUE(waitUntil([&] { return reading.available() > 0; })) << "the file is read on the reader thread";
    service->finishInterruptedTurns();
    EXPECT_EQ(stored(first).state, CodexSessionState::Restorable);
    EXPECT_EQ(sessionPeer.settledFrameCount(), 0u) << "nothing of the turn goes out before the file is read";
    service->setHistoryReadHookForTesting({});
    release.release();

    const QStringList expected{
        "session.message: message 2 assistant completed " + answer,
        "session.status: event turn_completed message=Turn interrupted. ok=false",
    };
    EXPECT_EQ(sessionRoad(expected.size()), expected);
    EXPECT_EQ(sseRoad(expected.size()), QStringList(expected).replaceInStrings("session.status:", "session.event:"));
    const QList<AgentSessionMessage> left = messages(first);
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[1].id, "msg_reply");
    EXPECT_EQ(left[1].content, answer);
    EXPECT_EQ(left[1].status, "completed");

    service->finishInterruptedTurns();
    EXPECT_EQ(sessionPeer.settledFrameCount(), size_t(expected.size()));
    EXPECT_EQ(ssePeer.settledEventCount(), size_t(expected.size()));
}

// Codex names the file of a thread it starts or resumes; a session made from the phone has none
// until then. It becomes the session's file when it lies in the Codex data folder's sessions.
TEST_F(WorkspaceServiceTest, TheFileCodexNamesForTheThreadBecomesTheSessionsFile)
{
    struct Case {
        const char* name;
        QString path;
        QString kept;
    };
    const QString inside = QDir(codexFolder.path()).filePath("sessions/2026/12/16/rollout-thr_new.jsonl");
    const QString outside = QDir(projectFolder.path()).filePath("rollout-thr_new.jsonl");
    for (const Case& row : {Case{"in Codex's folder", inside, inside}, Case{"elsewhere", outside, QString()}}) {
        SCOPED_TRACE(row.name);
        CodexSession phoneMade = addSession("local_" + QUuid::createUuid().toString(QUuid::WithoutBraces));
        repository->updateSessionSourceFile(phoneMade.id, QString());
        fake.setScript(handshake()
                       + QJsonArray{awaitAndReplyResult("thread/start",
                                                        {{"thread", QJsonObject{{"id", "thr_new"}, {"path", row.path}}}}),
                                    awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}}}}),
                                    turnCompleted()});
        service->sendMessage(phoneMade.id, "Hi", std::nullopt, std::nullopt);
        ASSERT_TRUE(waitForCompleted(phoneMade));
        EXPECT_EQ(stored(phoneMade).providerSessionID, "thr_new");
        EXPECT_EQ(stored(phoneMade).sourceFilePath, row.kept);
        runtime->closeAll();
    }
}

// The service with its messages in a store file whose writes fail while `full` is set, the way
// SQLite fails them on a full disk; start() is a start of the Agent on that file.
class FullStoreTest : public WorkspaceServiceTest {
protected:
    FullStoreTest() { start(); }

    void start()
    {
        service.reset();
        store.reset();
        messageContainer = makeModelContainerAt(storePath());
        testsupport::refuseSavesWhile(*messageContainer, full);
        store = std::make_shared<AgentSessionStore>(ModelContext(messageContainer), std::nullopt,
                                                    AppLogger(QStringLiteral("SessionStore")));
        service = std::make_unique<AgentWorkspaceService>(
            repository, std::make_shared<CodexSessionScanner>(codexFolder.path()), store, runtime);
        service->setRealtimeHub(hub.get());
    }
    QString storePath() const { return storeFolder.filePath("store.sqlite"); }
    // How many turns the fake Codex was asked to start so far.
    qsizetype turnStarts() const
    {
        const QList<QJsonObject> received = fake.received();
        return std::count_if(received.cbegin(), received.cend(),
                             [](const QJsonObject& line) { return line.value("method") == "turn/start"; });
    }
    // The first `count` messages a phone's session stream carried, one line each.
    static QStringList road(WebSocketPeer& phone, size_t count)
    {
        QStringList lines;
        for (const QJsonObject& value : phone.messages(count))
            lines.append(value.value("type").toString() + ": " + describe(value));
        return lines;
    }
    // What the store file holds, read as another process would.
    QList<AgentSessionMessage> persisted(const CodexSession& session) const
    {
        AgentSessionStore reader(ModelContext(makeModelContainerAt(storePath())), std::nullopt,
                                 AppLogger(QStringLiteral("SessionStoreReader")));
        return reader.messages(key(session));
    }

    QTemporaryDir storeFolder;
    bool full = false;
};

// A store that fails every write while a reply streams keeps the reply's text and its end in
// memory, lists it so, and stores it whole once it takes writes again: within seconds while the
// Agent runs. A stop before that leaves the turn open where it is stored, and the next start ends
// it as an interrupted turn, completing the reply from Codex's file, or, where that file cannot be
// read, keeping what was saved. Never an empty completed reply beside a copy of Codex's answer.
TEST_F(FullStoreTest, AReplyTheStoreCouldNotSaveIsStoredWholeOnceWhenItCan)
{
    const QString answer = "Hello world";
    const QString interrupted = "session.status: event turn_completed message=Turn interrupted. ok=false";
    struct Case {
        const char* name;
        bool turnEnds;
        bool writableBeforeStop;
        bool codexFile;
        QString kept;
        QStringList publishedAtStart;
    };
    const Case cases[] = {
        {"writable again while the Agent runs", true, true, true, answer, {}},
        {"writable after a stop once the turn ended, Codex's file read", true, false, true, answer,
         {"session.message: message 2 assistant completed " + answer, interrupted}},
        {"writable after a stop in mid-turn, Codex's file read", false, false, true, answer,
         {"session.message: message 2 assistant completed " + answer, interrupted}},
        {"writable after a stop in mid-turn, no Codex file", false, false, false, "",
         {"session.message: message 2 assistant completed ", interrupted}},
    };
    int row = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const CodexSession session = addSession(QStringLiteral("thr_full_%1").arg(++row));
        const QJsonArray end = test.turnEnds
            ? QJsonArray{notification("item/completed", {{"item", QJsonObject{{"type", "agentMessage"}, {"text", answer}}},
                                                         {"turnId", "turn_1"}}),
                         turnCompleted()}
            : QJsonArray{await("test/continue")};
        fake.setScript(turnStarted() + QJsonArray{await("test/continue"), delta("Hello "), delta("world")} + end);
        service->sendMessage(session.id, "Go", std::nullopt, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return turnStarts() == row; }));
        full = true;
        runtime->session(key(session))->notify("test/continue", {});
        ASSERT_TRUE(waitUntil([&] {
            return messages(session).last().content == answer
                && runtime->busySessionIDs().contains(key(session)) != test.turnEnds;
        }));

        // Listed whole, though the file has the reply as it was accepted.
        ASSERT_EQ(messages(session).size(), 2);
        EXPECT_EQ(messages(session)[1].status, test.turnEnds ? "completed" : "streaming");
        ASSERT_EQ(persisted(session).size(), 2);
        EXPECT_EQ(persisted(session)[1].content, "");
        EXPECT_EQ(persisted(session)[1].status, "streaming");

        if (test.writableBeforeStop) {
            full = false;
            ASSERT_TRUE(waitUntil([&] {
                const QList<AgentSessionMessage> saved = persisted(session);
                return saved.size() == 2 && saved[1].status == "completed";
            }));
            EXPECT_EQ(persisted(session)[1].content, answer);
        }
        service->stop();
        EXPECT_EQ(stored(session).state, CodexSessionState::Restorable);
        if (test.codexFile) {
            QSaveFile history(session.sourceFilePath);
            ASSERT_TRUE(history.open(QIODevice::WriteOnly));
            history.write(historyLine("user", "Go") + historyLine("assistant", answer));
            ASSERT_TRUE(history.commit());
        }
        // This process ends; the next one finds the disk freed.
        service.reset();
        store.reset();
        full = false;
        start();
        WebSocketPeer phone;
        hub->subscribe("session", key(session), phone.connection, std::nullopt, std::nullopt, "/sessions");

        service->finishInterruptedTurns();
        EXPECT_EQ(road(phone, test.publishedAtStart.size()), test.publishedAtStart);
        EXPECT_EQ(phone.settledFrameCount(), size_t(test.publishedAtStart.size()));
        EXPECT_EQ(service->syncHistory(session.id), 0);
        for (const QList<AgentSessionMessage>& listed : {messages(session), persisted(session)}) {
            ASSERT_EQ(listed.size(), 2);
            EXPECT_EQ(listed[1].content, test.kept);
            EXPECT_EQ(listed[1].status, "completed");
        }
    }
}

// What Codex asks while the store refuses writes reaches the phones at once, message and event,
// and is answered; a listing whose history import cannot save answers what the store and memory
// hold. All of it is stored once the store takes writes again, and the next listing imports.
TEST_F(FullStoreTest, AnApprovalAndAListingReachThePhoneWhileSavesFail)
{
    const QString reason = "The stand-in model wants to write a file in the project folder.";
    struct Case {
        const char* name;
        bool writableBeforeAnswer;
    };
    const Case cases[] = {
        {"answered while saves fail", false},
        {"answered once saves work again", true},
    };
    int row = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const CodexSession session = addSession(QStringLiteral("thr_ask_%1").arg(++row));
        // An earlier exchange that only Codex's file holds, for the listing's import.
        QSaveFile history(session.sourceFilePath);
        ASSERT_TRUE(history.open(QIODevice::WriteOnly));
        history.write(historyLine("user", "Before") + historyLine("assistant", "Answered before"));
        ASSERT_TRUE(history.commit());
        WebSocketPeer phone;
        hub->subscribe("session", key(session), phone.connection, std::nullopt, std::nullopt, "/sessions");
        fake.setScript(turnStarted()
                       + QJsonArray{await("test/continue"), delta("Checking"), commandApproval("turn_1"),
                                    awaitResponse(0), turnCompleted()});
        service->sendMessage(session.id, "Go", std::nullopt, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return turnStarts() == row; }));
        full = true;
        runtime->session(key(session))->notify("test/continue", {});
        EXPECT_EQ(road(phone, 6).mid(4), (QStringList{"session.message: message 3 assistant pending " + reason,
                                               "session.status: event approval_request message=" + reason}));
        ASSERT_EQ(persisted(session).size(), 2);
        ASSERT_EQ(messages(session).size(), 3);
        EXPECT_EQ(messages(session)[2].status, "pending");

        // The listing: the import first, then a page read on a connection of its own.
        const auto listing = [&] {
            testsupport::await(service->syncHistoryOffMainThread(session.id));
            ModelContext reader(makeModelContainerAt(storePath()));
            QStringList lines;
            for (const AgentSessionMessage& message :
                 store->messagePageRead(key(session), std::nullopt, 30, std::nullopt)(reader).messages)
                lines.append(QStringLiteral("%1 %2 %3").arg(message.sequence).arg(message.status, message.content));
            return lines;
        };
        EXPECT_EQ(listing(), (QStringList{"1 completed Go", "2 streaming Checking", "3 pending " + reason}));

        if (test.writableBeforeAnswer) {
            full = false;
            ASSERT_TRUE(waitUntil([&] { return persisted(session).size() == 3; }));
            EXPECT_EQ(persisted(session)[2].status, "pending");
        }
        EXPECT_TRUE(testsupport::await(service->respondToApproval(session.id, "call_standin_3", "yes")));
        ASSERT_TRUE(waitForCompleted(session));
        EXPECT_TRUE(fake.received().contains(QJsonObject{{"id", 0}, {"result", QJsonObject{{"decision", "accept"}}}}));
        EXPECT_EQ(road(phone, 9).mid(6, 2), (QStringList{"session.message: message 3 assistant resolved " + reason,
                                                  "session.status: event approval_response decision=yes"}));

        full = false;
        ASSERT_TRUE(waitUntil([&] {
            const QList<AgentSessionMessage> saved = persisted(session);
            return saved.size() == 3 && saved[1].status == "completed" && saved[2].status == "resolved";
        }));
        ASSERT_TRUE(persisted(session)[2].approval);
        EXPECT_EQ(persisted(session)[2].approval->resolvedDecision, "yes");
        EXPECT_EQ(listing(), (QStringList{"1 completed Go", "2 completed Checking", "3 resolved " + reason,
                                          "4 completed Before", "5 completed Answered before"}));
        runtime->closeAll();
    }
}

TEST_F(WorkspaceServiceTest, AnUnknownSessionOrOneWithoutItsProjectStoresNothing)
{
    EXPECT_THROW(service->sendMessage(QUuid::createUuid(), "Hi", std::nullopt, std::nullopt), AgentWorkspaceServiceError);
    repository->deactivateProject(project.id);
    repository->saveSession(first);
    EXPECT_THROW(service->sendMessage(first.id, "Hi", std::nullopt, std::nullopt), AgentWorkspaceServiceError);
    EXPECT_TRUE(messages(first).isEmpty());
}

} // namespace agent_workspace_service_test
