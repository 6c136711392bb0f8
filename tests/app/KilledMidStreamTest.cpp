// The real executable killed (SIGKILL) while Codex streams an answer into a session, then started
// again: the session's messages are what Codex's own session file holds, and a turn that nothing
// can finish any more ends the way an interrupted turn ends, for the phones following too. The
// Agent runs in a network namespace of its own, so its fixed port never meets another test's.

#include "core/json/JSONParsing.h"

#include "app/SeededSessionFixture.h"
#include "support/FakeCodexAppServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace killedmidstreamtest {

using namespace testsupport::fakecodex;

constexpr int streamedPieces = 200;

// Pieces end in U+2028, U+2029, U+0085 or a space in turn: Codex writes the first three raw into
// its file, inside the answer's string.
QString piece(int index)
{
    static const QString ends[] = {QStringLiteral("\u2028"), QStringLiteral("\u2029"), QStringLiteral("\u0085"),
                                   QStringLiteral(" ")};
    return QStringLiteral("p%1").arg(index) + ends[index % 4];
}

using testsupport::codexExchangeLines;
using testsupport::codexMessageLine;
using testsupport::codexNotification;

// A turn whose answer Codex streams halfway, after `script`, and then holds: what the phone saw
// streamed, and the whole answer as Codex's file holds it, every piece with the last one's space.
struct HeldAnswer {
    QString streamed;
    QString answer;
};
HeldAnswer holdAnswerHalfway(QJsonArray& script)
{
    HeldAnswer held;
    for (int index = 0; index < streamedPieces; ++index) {
        script.append(codexNotification("item/agentMessage/delta", {{"delta", piece(index)}, {"turnId", "turn_1"}}));
        held.streamed += piece(index);
    }
    script.append(await("never/sent"));
    held.answer = held.streamed;
    for (int index = streamedPieces; index < 2 * streamedPieces; ++index)
        held.answer += piece(index);
    return held;
}

class KilledMidStream : public testsupport::SeededSessionFixture {};

TEST_F(KilledMidStream, TheRestartedAgentListsWhatCodexsFileHolds)
{
    // Codex takes the turn and streams the first part of its answer, then holds the rest: the
    // turn is still running, its reply streaming, when the Agent is killed.
    QJsonArray script{awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
                      awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                      awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}})};
    const HeldAnswer held = holdAnswerHalfway(script);
    const QString& streamed = held.streamed;
    const QString& answer = held.answer;
    fake.setScript(script);

    startAgent();
    const auto [sent, sentReply] = call(QStringLiteral("POST"), messagesPath(), {{QStringLiteral("content"), QStringLiteral("Build it")}});
    ASSERT_EQ(sent, 200) << QJsonDocument(sentReply).toJson().toStdString();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const QJsonArray listed = listedMessages();
            return !listed.isEmpty() && listed.last()[QStringLiteral("content")].toString() == streamed
                   && listed.last()[QStringLiteral("status")].toString() == QStringLiteral("streaming");
        },
        60000));
    // Codex wrote the turn to its own file, the whole answer included.
    ASSERT_NO_FATAL_FAILURE(killAgentAndCodex(codexExchangeLines(QStringLiteral("Build it"), answer)));

    startAgent();
    const QJsonArray listed = listedMessages();
    ASSERT_EQ(listed.size(), 2) << QJsonDocument(listed).toJson().toStdString();
    EXPECT_EQ(listed[0][QStringLiteral("role")].toString(), QStringLiteral("user"));
    EXPECT_EQ(listed[0][QStringLiteral("content")].toString(), QStringLiteral("Build it"));
    EXPECT_EQ(listed[1][QStringLiteral("role")].toString(), QStringLiteral("assistant"));
    EXPECT_EQ(listed[1][QStringLiteral("content")].toString(), answer);
    EXPECT_EQ(listed[1][QStringLiteral("status")].toString(), QStringLiteral("completed"));
    // The answer keeps the id and place the phone already knew it by.
    EXPECT_EQ(listed[1][QStringLiteral("sequence")].toInteger(), 2);
    EXPECT_FALSE(listed[1][QStringLiteral("id")].toString().startsWith(QStringLiteral("msg_ext_")));

    // A phone replaying the event stream is given the whole answer, which the start read from
    // Codex's file before it ended the turn, then the turn's interrupted end.
    const QJsonArray replayed = followEvents(QStringLiteral("turn_completed"));
    ASSERT_FALSE(replayed.isEmpty());
    EXPECT_EQ(replayed.last()[QStringLiteral("data")][QStringLiteral("message")].toString(), QStringLiteral("Turn interrupted."));
    const std::optional<QJsonObject> reply = testsupport::newestReplyState(replayed);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)[QStringLiteral("id")], listed[1][QStringLiteral("id")]);
    EXPECT_EQ((*reply)[QStringLiteral("content")].toString(), answer);
    EXPECT_EQ((*reply)[QStringLiteral("status")].toString(), QStringLiteral("completed"));
}

// A session made from the phone has no Codex file until Codex starts its thread, whose answer
// names the file. Killed mid-reply, then started: the replay ends with the reply completed with
// the whole answer that file holds, and the turn's one interrupted end; a later start announces
// no interruption again, and the session's next turn is the next end a phone sees.
TEST_F(KilledMidStream, APhoneMadeSessionsReplyIsCompletedFromTheFileCodexNamedForItsThread)
{
    startAgent();
    const auto [created, createdReply] =
        call(QStringLiteral("POST"), QStringLiteral("/api/v2/sessions"),
             {{QStringLiteral("projectId"), project.id.toString(QUuid::WithoutBraces)}});
    ASSERT_EQ(created, 200) << QJsonDocument(createdReply).toJson().toStdString();
    const QString sessionID = createdReply[QStringLiteral("data")][QStringLiteral("sessionId")].toString();
    ASSERT_FALSE(sessionID.isEmpty());
    const QString messages = QStringLiteral("/api/v2/sessions/") + sessionID + QStringLiteral("/messages");
    // Where Codex keeps the thread it starts; the seeded session's file is not this one.
    codexFilePath = home.filePath(QStringLiteral(".codex/sessions/2026/12/15/rollout-2026-12-15T09-00-00-thr_phone.jsonl"));

    QJsonArray script{awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
                      awaitAndReplyResult("thread/start", {{"thread", QJsonObject{{"id", "thr_phone"}, {"path", codexFilePath}}}}),
                      awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}})};
    const HeldAnswer held = holdAnswerHalfway(script);
    const QString& streamed = held.streamed;
    const QString& answer = held.answer;
    fake.setScript(script);

    const auto [sent, sentReply] = call(QStringLiteral("POST"), messages, {{QStringLiteral("content"), QStringLiteral("Build it")}});
    ASSERT_EQ(sent, 200) << QJsonDocument(sentReply).toJson().toStdString();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const auto [status, listing] = call(QStringLiteral("GET"), messages);
            const QJsonArray listed = listing[QStringLiteral("data")][QStringLiteral("messages")].toArray();
            return status == 200 && !listed.isEmpty() && listed.last()[QStringLiteral("content")].toString() == streamed;
        },
        60000));
    ASSERT_NO_FATAL_FAILURE(killAgentAndCodex(codexExchangeLines(QStringLiteral("Build it"), answer)));

    // Nothing asks for the session's history: the start alone completes the reply.
    startAgent();
    const QJsonArray replayed = followEvents(QStringLiteral("turn_completed"));
    ASSERT_FALSE(replayed.isEmpty());
    const QJsonObject end = replayed.last()[QStringLiteral("data")].toObject();
    EXPECT_EQ(end[QStringLiteral("sessionId")].toString(), sessionID);
    EXPECT_EQ(end[QStringLiteral("message")].toString(), QStringLiteral("Turn interrupted."));
    const std::optional<QJsonObject> reply = testsupport::newestReplyState(replayed);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)[QStringLiteral("content")].toString(), answer);
    EXPECT_EQ((*reply)[QStringLiteral("status")].toString(), QStringLiteral("completed"));

    // Stopped and started once more, the Agent finds no turn left to end: the next end after the
    // interrupted one is that of the session's next turn.
    ASSERT_EQ(::kill(pid_t(agent.processId()), SIGTERM), 0);
    ASSERT_TRUE(agent.waitForFinished(30000));
    fake.setScript({awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
                    awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_phone"}}}}),
                    awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_2"}, {"status", "inProgress"}}}}),
                    codexNotification("item/agentMessage/delta", {{"delta", "Done"}, {"turnId", "turn_2"}}),
                    codexNotification("turn/completed", {{"turn", QJsonObject{{"id", "turn_2"}, {"status", "completed"}}}})});
    startAgent();
    const auto [again, againReply] = call(QStringLiteral("POST"), messages, {{QStringLiteral("content"), QStringLiteral("Next")}});
    ASSERT_EQ(again, 200) << QJsonDocument(againReply).toJson().toStdString();
    const QJsonArray after = followEvents(QStringLiteral("turn_completed"), replayed.last()[QStringLiteral("id")].toString());
    ASSERT_FALSE(after.isEmpty());
    EXPECT_TRUE(after.last()[QStringLiteral("data")][QStringLiteral("ok")].toBool())
        << QJsonDocument(after.last().toObject()).toJson().toStdString();
}

// Codex is killed with the Agent before it wrote the answer anywhere: the reply holds what had
// streamed (it began with a U+FEFF, raw in Codex's UTF-8, which is part of the text), an approval
// is open. After the restart nothing is "streaming" or "pending": the reply is completed with
// that text, the approval resolved without a decision, the session restorable, and a phone
// following the event stream sees those states and a failed "turn_completed" with
// "Turn interrupted.".
TEST_F(KilledMidStream, ATurnNothingCanFinishEndsInterruptedForEveryFollower)
{
    const QChar bom(0xFEFF);
    const QString first = bom + QStringLiteral("Half an ");
    const QString streamed = first + QStringLiteral("answer");
    QJsonArray script{awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
                      awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                      awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}}),
                      // Written as Codex writes it: the U+FEFF as its three UTF-8 bytes, not as an escape.
                      raw(QStringLiteral(R"({"method":"item/agentMessage/delta","params":{"delta":"%1","turnId":"turn_1"}})")
                              .arg(first)
                          + QLatin1Char('\n')),
                      codexNotification("item/agentMessage/delta", {{"delta", "answer"}, {"turnId", "turn_1"}}),
                      send({{"method", "item/commandExecution/requestApproval"},
                            {"id", 0},
                            {"params", QJsonObject{{"threadId", "thr_1"},
                                                   {"turnId", "turn_1"},
                                                   {"itemId", "call_1"},
                                                   {"reason", "Run the build?"},
                                                   {"command", "make"},
                                                   {"cwd", projectPath},
                                                   {"availableDecisions", QJsonArray{"accept", "cancel"}}}}}),
                      await("never/sent")};
    fake.setScript(script);

    startAgent();
    const auto [sent, sentReply] = call(QStringLiteral("POST"), messagesPath(), {{QStringLiteral("content"), QStringLiteral("Build it")}});
    ASSERT_EQ(sent, 200) << QJsonDocument(sentReply).toJson().toStdString();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const QJsonArray listed = listedMessages();
            return listed.size() == 3 && listed[2][QStringLiteral("status")].toString() == QStringLiteral("pending");
        },
        60000));
    // Codex had only written the question down.
    ASSERT_NO_FATAL_FAILURE(killAgentAndCodex(codexMessageLine(QStringLiteral("user"), QStringLiteral("Build it"))));

    startAgent();
    // A phone that opens the event stream now is replayed the turn and how it ended.
    const auto [followed, eventsText] = insideAgentNetwork(
        {QStringLiteral("python3"), QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/follow_events.py"),
         home.filePath(QStringLiteral("phone.json")), QStringLiteral("turn_completed")});
    ASSERT_EQ(followed, 0);
    const QJsonArray events = QJsonDocument::fromJson(eventsText).array();
    ASSERT_FALSE(events.isEmpty());
    // The newest state of each message, as the phone holds it after the replay.
    QHash<QString, QJsonObject> newest;
    for (const QJsonValue& event : events) {
        if (event[QStringLiteral("event")].toString() == QStringLiteral("session.message"))
            newest.insert(event[QStringLiteral("data")][QStringLiteral("id")].toString(), event[QStringLiteral("data")].toObject());
    }
    const QJsonObject end = events.last()[QStringLiteral("data")].toObject();
    EXPECT_EQ(events.last()[QStringLiteral("event")].toString(), QStringLiteral("session.event"));
    EXPECT_EQ(end[QStringLiteral("sessionId")].toString(), session.id.toString(QUuid::WithoutBraces));
    EXPECT_FALSE(end[QStringLiteral("ok")].toBool(true));
    EXPECT_EQ(end[QStringLiteral("message")].toString(), QStringLiteral("Turn interrupted."));

    // What the phone lists, read with a reader that keeps every character of the text.
    const auto [status, output] = insideAgentNetwork(
        phoneClient(QStringLiteral("request"))
        + QStringList{QStringLiteral("--state"), home.filePath(QStringLiteral("phone.json")), QStringLiteral("GET"), messagesPath()});
    ASSERT_EQ(status, 0);
    const QJsonObject listing =
        parseJSONDocument(QJsonDocument::fromJson(output).object()[QStringLiteral("body")].toString().toUtf8()).object();
    const QJsonArray listed = listing[QStringLiteral("data")][QStringLiteral("messages")].toArray();
    ASSERT_EQ(listed.size(), 3) << QJsonDocument(listed).toJson().toStdString();
    QStringList statuses;
    for (const QJsonValue& message : listed) {
        statuses.append(message[QStringLiteral("status")].toString());
        const QString id = message[QStringLiteral("id")].toString();
        ASSERT_TRUE(newest.contains(id)) << id.toStdString();
        EXPECT_EQ(newest[id][QStringLiteral("status")], message[QStringLiteral("status")]) << id.toStdString();
        EXPECT_EQ(newest[id][QStringLiteral("content")], message[QStringLiteral("content")]) << id.toStdString();
    }
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("completed"), QStringLiteral("completed"), QStringLiteral("resolved")}));
    EXPECT_EQ(listed[1][QStringLiteral("content")].toString(), streamed) << "whole, its U+FEFF included";
    EXPECT_EQ(listed[1][QStringLiteral("sequence")].toInteger(), 2);
    EXPECT_EQ(listed[2][QStringLiteral("kind")].toString(), QStringLiteral("approval"));
    EXPECT_FALSE(listed[2][QStringLiteral("approval")].toObject().contains(QStringLiteral("resolvedDecision")));

    const auto [listedSessions, sessionsReply] = call(QStringLiteral("GET"), QStringLiteral("/api/v2/sessions"));
    ASSERT_EQ(listedSessions, 200);
    bool found = false;
    for (const QJsonValue& listedSession : sessionsReply[QStringLiteral("data")][QStringLiteral("sessions")].toArray()) {
        if (listedSession[QStringLiteral("sessionId")].toString().compare(session.id.toString(QUuid::WithoutBraces), Qt::CaseInsensitive) != 0)
            continue;
        found = true;
        EXPECT_EQ(listedSession[QStringLiteral("state")].toString(), QStringLiteral("restorable"));
    }
    EXPECT_TRUE(found) << QJsonDocument(sessionsReply).toJson().toStdString();
}

} // namespace killedmidstreamtest

namespace killedmidstreamtest {

// How a turn's process ended before the turn's end reached the event log.
struct UnendedTurnCase {
    const char* name;
    // Codex reports the reply's whole text (the reply is stored "completed") before it holds.
    bool replyCompleted;
    // The phone let go of the session meanwhile, so the catalogue no longer says the session is
    // live: only the event log tells that the turn never ended.
    bool released;
    int signal;
};

void PrintTo(const UnendedTurnCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnendedTurn : public KilledMidStream, public testing::WithParamInterface<UnendedTurnCase> {};

// A turn that an ordinary stop or a kill ended ends for a phone too: the replay, from the start
// and after the last event the phone saw before, gives the reply's completed state with the text
// it had and a failed "turn_completed" with "Turn interrupted." as its last event.
TEST_P(UnendedTurn, EndsForThePhoneAtTheNextStart)
{
    const UnendedTurnCase& row = GetParam();
    const QString streamed = QStringLiteral("Half an answer");
    QJsonArray script{awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
                      awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                      awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}}),
                      codexNotification("item/agentMessage/delta", {{"delta", "Half an "}, {"turnId", "turn_1"}}),
                      codexNotification("item/agentMessage/delta", {{"delta", "answer"}, {"turnId", "turn_1"}})};
    if (row.replyCompleted) {
        script.append(codexNotification(
            "item/completed", {{"item", QJsonObject{{"type", "agentMessage"}, {"id", "msg_1"}, {"text", streamed}}},
                               {"turnId", "turn_1"}}));
    }
    script.append(await("never/sent"));
    fake.setScript(script);

    startAgent();
    const auto [sent, sentReply] = call(QStringLiteral("POST"), messagesPath(), {{QStringLiteral("content"), QStringLiteral("Build it")}});
    ASSERT_EQ(sent, 200) << QJsonDocument(sentReply).toJson().toStdString();
    const QString storedStatus = row.replyCompleted ? QStringLiteral("completed") : QStringLiteral("streaming");
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const QJsonArray listed = listedMessages();
            return listed.size() == 2 && listed[1][QStringLiteral("content")].toString() == streamed
                   && listed[1][QStringLiteral("status")].toString() == storedStatus;
        },
        60000));
    if (row.released) {
        const auto [released, releaseReply] = call(
            QStringLiteral("POST"),
            QStringLiteral("/api/v2/sessions/") + session.id.toString(QUuid::WithoutBraces) + QStringLiteral("/release"));
        ASSERT_EQ(released, 200) << QJsonDocument(releaseReply).toJson().toStdString();
    }
    // A phone following the stream before the Agent went; the last event it saw is where its
    // replay resumes.
    const auto [seen, seenText] = insideAgentNetwork(
        {QStringLiteral("python3"), QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/follow_events.py"),
         home.filePath(QStringLiteral("phone.json")), QStringLiteral("assistant_delta")});
    ASSERT_EQ(seen, 0);
    const QJsonArray seenEvents = QJsonDocument::fromJson(seenText).array();
    ASSERT_FALSE(seenEvents.isEmpty());
    const QString lastSeenID = seenEvents.last()[QStringLiteral("id")].toString();

    if (row.signal == SIGTERM) {
        ASSERT_EQ(::kill(pid_t(agent.processId()), SIGTERM), 0);
        ASSERT_TRUE(agent.waitForFinished(30000));
        ASSERT_NO_FATAL_FAILURE(endCodex(codexMessageLine(QStringLiteral("user"), QStringLiteral("Build it"))));
    } else {
        ASSERT_NO_FATAL_FAILURE(killAgentAndCodex(codexMessageLine(QStringLiteral("user"), QStringLiteral("Build it"))));
    }

    startAgent();
    for (const QString& after : {QString(), lastSeenID}) {
        SCOPED_TRACE(after.isEmpty() ? "replayed from the start" : "replayed after the last event seen");
        const QJsonArray events = followEvents(QStringLiteral("turn_completed"), after);
        ASSERT_FALSE(events.isEmpty());
        const QJsonObject end = events.last()[QStringLiteral("data")].toObject();
        EXPECT_EQ(events.last()[QStringLiteral("event")].toString(), QStringLiteral("session.event"));
        EXPECT_EQ(end[QStringLiteral("sessionId")].toString(), session.id.toString(QUuid::WithoutBraces));
        EXPECT_FALSE(end[QStringLiteral("ok")].toBool(true));
        EXPECT_EQ(end[QStringLiteral("message")].toString(), QStringLiteral("Turn interrupted."));
        const std::optional<QJsonObject> reply = testsupport::newestReplyState(events);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)[QStringLiteral("status")].toString(), QStringLiteral("completed"));
        EXPECT_EQ((*reply)[QStringLiteral("content")].toString(), streamed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnendedTurn,
    testing::Values(UnendedTurnCase{"StoppedMidReply", false, false, SIGTERM},
                    UnendedTurnCase{"KilledAfterTheReplyWasStored", true, true, SIGKILL}),
    [](const testing::TestParamInfo<UnendedTurnCase>& info) { return std::string(info.param.name); });

} // namespace killedmidstreamtest
