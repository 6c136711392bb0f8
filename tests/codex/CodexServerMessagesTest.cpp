/*
 * Feeds JSON lines to a CodexRuntimeSession that has no child process and checks what the running
 * turn is told, which approvals are kept and what is left once the turn ends. Two parameterized
 * suites hold the single rules: one compares the recorded callbacks, the other the fields read
 * from an approval request. Both go through SessionWithTurn, which begins the turn before any line
 * is fed. The plain tests cover matters such as clean-up on finishing, a turn without callbacks
 * and a replaced approval. No event loop runs between feeding and checking, so the tests rely on
 * consumeOutput handling complete lines before it returns.
 */
#include "CodexEventRecorder.h"

#include "codex/runtime/CodexRuntimeSession.h"

#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace codex_server_messages_test {

// A session with a running turn and no child: lines are fed to it as if Codex had written them.
class SessionWithTurn {
public:
    SessionWithTurn()
        : session(CodexRuntimeSession::create({QStringLiteral("s1"), std::nullopt, QStringLiteral("/tmp"), {}, {}, {}},
                                              {}, AppLogger(QStringLiteral("CodexRuntime"))))
    {
        // The turn has to be running before the first line arrives, because a session without one
        // reports no end of turn.
        session->beginTurn(recorder.events());
    }
    ~SessionWithTurn()
    {
        // The session goes first, while the recorder its callbacks came from still exists. Sending
        // the posted events then carries out any deleteLater() at once, so that nothing is left
        // over for the next test.
        session.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void feed(const QStringList& lines)
    {
        // Each message is one line, and the newline marks it as complete.
        for (const QString& line : lines)
            session->consumeOutput(line.toUtf8() + '\n');
    }

    // Declared before the session so that it is built first: the constructor body takes the turn's
    // callbacks from it.
    CodexEventRecorder recorder;
    std::shared_ptr<CodexRuntimeSession> session;
};

struct RuleCase {
    const char* name;
    // Several lines are fed to the same session in order, so a later one can depend on what an
    // earlier one left. After "turn/started" with the id t5, for example, a delta that names no
    // turn is reported as "delta:x@t5".
    QStringList lines;
    // The complete list of callbacks in order, without the debug ones; an empty list means that
    // the message must cause none. After the "@" comes the turn id, and "-" stands for a value
    // that is absent, so "delta:Hel@-" is the text "Hel" with no turn known.
    QStringList expected;
};

// GoogleTest finds this through the argument's type, so it must stay in the namespace of RuleCase.
// Without it a failure would print the raw bytes of the case.
void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

// Methods are matched without regard to case, and the order of the rules matters when several fit.
// "approval/turn/completed" counts as an approval, which is dropped for want of an id, and does
// not end the turn. "agentMessage/reasoning/delta" is logged as a thought and never becomes
// assistant text. A message can also fall through to a later rule: "item/completed" without an
// item but with the status "failed" ends the turn, whereas "rawResponseItem/completed" with the
// same params is dropped.
class ServerMessageRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ServerMessageRules, TurnIntoTheTurnsCallbacks)
{
    // A new session for each case keeps turn ids and finished turns from leaking into the next
    // one.
    SessionWithTurn turn;
    turn.feed(GetParam().lines);
    EXPECT_EQ(turn.recorder.callsWithoutDebug(), GetParam().expected);
}

// A successful end that carries no message. The status rule differs: a "completed" status outside
// "turn/completed" gives "done:ok:completed".
const QString doneOK = QStringLiteral("done:ok:-");

// For a failed "turn/completed", the message of an error object comes before params.message, and
// the status in lower case is the last resort: "Interrupted" gives "interrupted". The general
// status rule keeps the spelling received, as in "FAILED". The turn's status outranks its error,
// so "Completed" with an error still succeeds. An "error" with willRetry true is only logged and
// leaves the turn running. In a completed assistant item, a "text" that is present but empty ends
// the search, so "content" is not read and no completedText follows.
INSTANTIATE_TEST_SUITE_P(
    Rules, ServerMessageRules,
    ::testing::Values(
        RuleCase{"assistantDelta",
                 {R"({"method":"item/agentMessage/delta","params":{"delta":"Hel","turnId":"t1","itemId":"i1"}})"},
                 {"delta:Hel@t1"}},
        RuleCase{"capitalLettersTakeTheSameRule",
                 {R"({"method":"Item/AgentMessage/Delta","params":{"delta":"Hel"}})"},
                 {"delta:Hel@-"}},
        RuleCase{"emptyAssistantDeltaStillPassedOn",
                 {R"({"method":"item/agentMessage/delta","params":{"delta":""}})"},
                 {"delta:@-"}},
        RuleCase{"deltaFromTheRequestObjectItemIDFromParams",
                 {R"({"method":"item/commandExecution/outputDelta","params":{"itemId":"i2","request":{"delta":"ls","itemId":"no","turnId":"t9"}}})"},
                 {"toolDelta:command:i2:ls@t9"}},
        RuleCase{"turnIDFromParamsBeforeTheRequest",
                 {R"({"method":"item/fileChange/outputDelta","params":{"turnId":"t1","request":{"turnId":"t2","outputDelta":"+a"}}})"},
                 {"toolDelta:file_change:-:+a@t1"}},
        RuleCase{"turnIDFromANestedTurn",
                 {R"({"method":"item/plan/delta","params":{"itemId":"p","text":"step","turn":{"id":7}}})"},
                 {"planDelta:p:step@7"}},
        RuleCase{"turnIDFromTheSessionWhenTheMessageHasNone",
                 {R"({"method":"turn/started","params":{"turn":{"id":"t5"}}})",
                  R"({"method":"item/agentMessage/delta","params":{"delta":"x"}})"},
                 {"turnID:t5", "delta:x@t5"}},
        RuleCase{"deltaWithoutTextDropped",
                 {R"({"method":"item/agentMessage/delta","params":{"turnId":"t1"}})"},
                 {}},
        RuleCase{"reasoningDeltaIsAThoughtNotAssistantText",
                 {R"({"method":"item/reasoning/textDelta","params":{"delta":"think"}})"},
                 {"log:stdout:[codex:thought] think"}},
        RuleCase{"reasoningWithoutDelta",
                 {R"({"method":"item/reasoning/summaryPartAdded","params":{"text":"sum"}})"},
                 {"log:stdout:[codex:thought] sum"}},
        RuleCase{"mcpProgress",
                 {R"({"method":"item/mcpToolCall/progress","params":{"itemId":"i4","message":"50%","turnId":"t1"}})"},
                 {"mcpProgress:i4:50%@t1"}},
        RuleCase{"threadStarted",
                 {R"({"method":"thread/started","params":{"thread":{"id":"th1"}}})"},
                 {"threadID:th1"}},
        RuleCase{"threadStartedWithoutIDFallsThrough",
                 {R"({"method":"thread/started","params":{"thread":{"status":"completed"}}})"},
                 {}},
        RuleCase{"itemStarted",
                 {R"({"method":"item/started","params":{"item":{"id":"i1","type":"commandExecution"},"turnId":"t1"}})"},
                 {R"(itemStarted:{"id":"i1","type":"commandExecution"}@t1)"}},
        RuleCase{"completedAssistantMessage",
                 {R"({"method":"item/completed","params":{"item":{"type":"agentMessage","text":"Hi"}}})"},
                 {R"(itemCompleted:{"text":"Hi","type":"agentMessage"}@-)", "completedText:Hi"}},
        RuleCase{"completedAssistantMessageWithEmptyTextSkipsContent",
                 {R"({"method":"item/completed","params":{"item":{"type":"agentMessage","text":"","content":"x"}}})"},
                 {R"(itemCompleted:{"content":"x","text":"","type":"agentMessage"}@-)"}},
        RuleCase{"completedAssistantMessageFromContent",
                 {R"({"method":"item/completed","params":{"item":{"type":"message","role":"assistant","content":[{"text":"A"},{"text":"B"}]}}})"},
                 {R"(itemCompleted:{"content":[{"text":"A"},{"text":"B"}],"role":"assistant","type":"message"}@-)",
                  "completedText:AB"}},
        RuleCase{"completedItemThatIsNotAnAssistantMessage",
                 {R"({"method":"item/completed","params":{"item":{"type":"commandExecution","text":"ls"}}})"},
                 {R"(itemCompleted:{"text":"ls","type":"commandExecution"}@-)"}},
        RuleCase{"rawResponseItemCompleted",
                 {R"({"method":"rawResponseItem/completed","params":{"item":{"type":"message","role":"assistant","content":"R"}}})"},
                 {R"(itemCompleted:{"content":"R","role":"assistant","type":"message"}@-)", "completedText:R"}},
        RuleCase{"rawResponseItemWithoutItemDropped",
                 {R"({"method":"rawResponseItem/completed","params":{"status":"failed"}})"},
                 {}},
        RuleCase{"itemCompletedWithoutItemFallsThroughToTheStatusRule",
                 {R"({"method":"item/completed","params":{"status":"failed"}})"},
                 {"done:failed:failed"}},
        RuleCase{"approvalRuleComesBeforeCompletion",
                 {R"({"method":"approval/turn/completed","params":{}})"},
                 {}},
        RuleCase{"reasoningDeltaRuleComesBeforeTheDeltaRule",
                 {R"({"method":"agentMessage/reasoning/delta","params":{"delta":"r"}})"},
                 {"log:stdout:[codex:thought] r"}},
        RuleCase{"turnCompleted",
                 {R"({"method":"turn/completed","params":{"turn":{"id":"t1","status":"completed"}}})"},
                 {doneOK}},
        RuleCase{"turnCompletedWithAnErrorStaysSuccessful",
                 {R"({"method":"turn/completed","params":{"turn":{"status":"Completed","error":{"message":"x"}}}})"},
                 {doneOK}},
        RuleCase{"turnCompletedWithoutTurn",
                 {R"({"method":"turn/completed","params":{}})"},
                 {doneOK}},
        RuleCase{"turnFailedWithTheTurnsError",
                 {R"({"method":"turn/completed","params":{"turn":{"status":"failed","error":{"message":"boom"}},"message":"later"}})"},
                 {"done:failed:boom"}},
        RuleCase{"turnFailedWithTheParamsError",
                 {R"({"method":"turn/completed","params":{"turn":{"status":"failed"},"error":{"message":"e"},"message":"m"}})"},
                 {"done:failed:e"}},
        RuleCase{"turnInterruptedWithoutMessageGivesTheStatus",
                 {R"({"method":"turn/completed","params":{"turn":{"status":"Interrupted"}}})"},
                 {"done:failed:interrupted"}},
        RuleCase{"transcriptDoneThenTurnCompletedFinishOnce",
                 {R"({"method":"transcript/done","params":{}})",
                  R"({"method":"turn/completed","params":{"turn":{"status":"failed"}}})"},
                 {doneOK}},
        RuleCase{"error",
                 {R"({"method":"error","params":{"error":{"message":"bad"},"message":"other"}})"},
                 {"done:failed:bad"}},
        RuleCase{"errorMessageOutsideAnErrorObject",
                 {R"({"method":"error","params":{"error":"text","message":"plain"}})"},
                 {"done:failed:plain"}},
        RuleCase{"errorThatCodexRetriesIsOnlyLogged",
                 {R"({"method":"error","params":{"error":{"message":"Reconnecting... 2/5"},"willRetry":true}})"},
                 {"log:stderr:Reconnecting... 2/5"}},
        RuleCase{"errorThatCodexDoesNotRetry",
                 {R"({"method":"error","params":{"error":{"message":"stream lost"},"willRetry":false}})"},
                 {"done:failed:stream lost"}},
        RuleCase{"errorWithoutMessage",
                 {R"({"method":"Error","params":{}})"},
                 {"done:failed:-"}},
        RuleCase{"statusFailedInCapitals",
                 {R"({"method":"thread/status/changed","params":{"status":"FAILED"}})"},
                 {"done:failed:FAILED"}},
        RuleCase{"statusCancelledWithMessage",
                 {R"({"method":"session/updated","params":{"status":"Cancelled","message":"stopped"}})"},
                 {"done:failed:stopped"}},
        RuleCase{"statusFromTheTurn",
                 {R"({"method":"session/updated","params":{"turn":{"status":"completed"}}})"},
                 {"done:ok:completed"}},
        RuleCase{"otherStatusDoesNothing",
                 {R"({"method":"session/updated","params":{"status":"running"}})"},
                 {}},
        RuleCase{"approvalWithoutIDDropped",
                 {R"({"method":"item/commandExecution/requestApproval","params":{"command":"ls"}})"},
                 {}},
        RuleCase{"messageWithoutMethodDropped",
                 {R"({"id":99,"result":{}})", R"({"params":{"status":"failed"}})"},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerMessages, EveryMessageIsReportedWithItsMethodAsReceivedAndSortedKeys)
{
    SessionWithTurn turn;
    turn.feed({R"({"method":"Item/AgentMessage/Delta","params":{"turnId":"t","delta":"d","itemId":"i"}})",
               R"({"method":"item/commandExecution/requestApproval","params":{}})",
               R"({"method":"thread/started"})"});
    // Reporting does not depend on a rule accepting the message: the approval has no id and the
    // last line has no params, yet both appear. The method keeps its capitals even though matching
    // ignores them, and turnId, delta, itemId come out in sorted order.
    EXPECT_EQ(turn.recorder.notifications,
              (QStringList{"method=Item/AgentMessage/Delta keys=delta,itemId,turnId",
                           "method=item/commandExecution/requestApproval keys=", "method=thread/started keys="}));
}

TEST(ServerMessages, FinishingReportsTheAssistantLengthInCharactersAndClearsTheTurn)
{
    SessionWithTurn turn;
    turn.feed({R"({"method":"turn/started","params":{"turn":{"id":"t1"}}})",
               R"({"method":"item/agentMessage/delta","params":{"delta":"e\u0301👍🏽"}})",
               R"({"method":"item/commandExecution/requestApproval","id":4,"params":{"command":"ls"}})",
               R"({"method":"turn/completed","params":{}})"});
    // The length counts characters as a reader sees them. The "e" with its combining accent is one
    // and the thumb with its skin tone is another, which makes 2, while QString::size() would give
    // 6 UTF-16 units.
    EXPECT_EQ(turn.recorder.debugCalls(), QStringList{"debug:turn_finished:ok=true assistantLength=2"});
    EXPECT_FALSE(turn.session->turnActive());
    EXPECT_EQ(turn.session->turnID(), std::nullopt);
    EXPECT_EQ(turn.session->assistantText(), QString());
    // Request 4 was never answered, so this shows that finishing also discards approvals still
    // waiting.
    EXPECT_TRUE(turn.session->activeApprovalRequests().isEmpty());

    // Nothing finishes a turn that is not running.
    turn.session->finishTurn(false, QStringLiteral("again"));
    // The second call asks for a failure, but the first result stands and is the only one
    // reported.
    EXPECT_EQ(turn.recorder.calls.filter(QStringLiteral("done:")), QStringList{doneOK});
}

// Callbacks are optional, so each kind of message here must get through with none of them set. The
// line that is not JSON has to be skipped without stopping the lines after it.
TEST(ServerMessages, ATurnWithoutCallbacksRunsToItsEnd)
{
    // Created directly because SessionWithTurn always attaches a recorder.
    const auto session = CodexRuntimeSession::create({}, {}, AppLogger(QStringLiteral("CodexRuntime")));
    session->beginTurn({});
    for (const char* line :
         {R"({"method":"item/agentMessage/delta","params":{"delta":"a"}})",
          R"({"method":"item/commandExecution/requestApproval","id":1,"params":{}})",
          R"({"method":"item/completed","params":{"item":{"type":"agentMessage","text":"a"}}})", "not json",
          R"({"method":"turn/completed","params":{}})"})
        session->consumeOutput(QByteArray(line) + '\n');
    // With nobody to report to, the session's own state is the only sign that the turn ended.
    EXPECT_FALSE(session->turnActive());
}

struct ApprovalCase {
    const char* name;
    const char* line;
    // Filled by position: approval id, request id as text, kind, command, working directory,
    // title, reason, decisions, turn id and policy amendment. A change to the order of these
    // fields has to be followed in each case below.
    CodexApprovalRequest expected;
    // The id with its JSON type intact. The text form in the expected request cannot tell 18 from
    // "18", but a JSON-RPC reply must carry the same id that the request had.
    QJsonValue requestID;
};

void PrintTo(const ApprovalCase& c, std::ostream* os)
{
    *os << c.name;
}

// The approval id is the first one found among approvalId, itemId, the item's own id and finally
// the request's id, so a request with empty params is still stored, under "req-5" for example.
// When params holds a "request" object, its approvalId wins over the outer one: "a9", not "outer".
// Deltas do the opposite with itemId and prefer the one in params.
class ApprovalFields : public ::testing::TestWithParam<ApprovalCase> {};

TEST_P(ApprovalFields, AreReadFromTheRequest)
{
    SessionWithTurn turn;
    turn.feed({GetParam().line});
    // Stops the test when nothing was recorded, since first() on an empty list is undefined.
    ASSERT_EQ(turn.recorder.approvals.size(), 1);
    EXPECT_EQ(turn.recorder.approvals.first(), GetParam().expected);
    const QString approvalID = GetParam().expected.approvalID;
    // The request handed to the callback and the one stored under its approval id must agree, as
    // an answer is looked up by that id later.
    EXPECT_EQ(turn.session->activeApprovalRequests().value(approvalID), GetParam().expected);
    EXPECT_EQ(turn.session->approvalRequestID(approvalID), GetParam().requestID);
}

// Used when availableDecisions is missing, is not a list, such as the plain string "accept", or
// has no entry that can be used.
const QStringList acceptDecline{QStringLiteral("accept"), QStringLiteral("decline")};

// The kind comes from the method: a command gives "exec" even if a file is named too, a file
// change gives "apply_patch", and others, "applyPatchApproval" included, give "unknown". The
// reason falls back to params.message. Decisions may be words or objects: "accept", an
// acceptWithExecpolicyAmendment object, {"other":{}}, 3 and "cancel" leave "accept",
// "approved_with_exec_policy" and "cancel", because unknown objects and numbers are skipped. An
// amendment without strings, such as [1], counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Requests, ApprovalFields,
    ::testing::Values(
        ApprovalCase{"commandWithEveryField",
                     R"({"id":17,"method":"item/commandExecution/requestApproval","params":{"approvalId":"a1","itemId":"i1","turnId":"t1","command":"rm x","cwd":"/w","title":"T","reason":"why","message":"m","availableDecisions":["accept","cancel"],"proposedExecpolicyAmendment":["rm","x"]}})",
                     {"a1", "17", "exec", "rm x", "/w", "T", "why", {"accept", "cancel"}, "t1", QStringList{"rm", "x"}},
                     QJsonValue(17)},
        ApprovalCase{"fileChangeByItemIDWithDefaultDecisions",
                     R"({"id":"18","method":"item/fileChange/requestApproval","params":{"itemId":"i2","message":"m"}})",
                     {"i2", "18", "apply_patch", std::nullopt, std::nullopt, std::nullopt, "m", acceptDecline,
                      std::nullopt, std::nullopt},
                     QJsonValue(QStringLiteral("18"))},
        ApprovalCase{"permissionByTheItemsID",
                     R"({"id":0,"method":"requestPermission","params":{"item":{"id":"i3"},"turn":{"id":"t3"}}})",
                     {"i3", "0", "unknown", std::nullopt, std::nullopt, std::nullopt, std::nullopt, acceptDecline,
                      "t3", std::nullopt},
                     QJsonValue(0)},
        ApprovalCase{"storedUnderTheRequestsOwnID",
                     R"({"id":"req-5","method":"execCommandApproval","params":{}})",
                     {"req-5", "req-5", "exec", std::nullopt, std::nullopt, std::nullopt, std::nullopt, acceptDecline,
                      std::nullopt, std::nullopt},
                     QJsonValue(QStringLiteral("req-5"))},
        ApprovalCase{"commandAndFileInTheMethodIsExec",
                     R"({"id":-3,"method":"fileCommandApproval","params":{}})",
                     {"-3", "-3", "exec", std::nullopt, std::nullopt, std::nullopt, std::nullopt, acceptDecline,
                      std::nullopt, std::nullopt},
                     QJsonValue(-3)},
        ApprovalCase{"fieldsFromTheRequestObject",
                     R"({"id":6,"method":"applyPatchApproval","params":{"turnId":"t1","approvalId":"outer","request":{"approvalId":"a9","commandLine":"make","workingDirectory":"/w","reason":"r","availableDecisions":"accept","proposedExecpolicyAmendment":[1]}}})",
                     {"a9", "6", "unknown", "make", "/w", std::nullopt, "r", acceptDecline, "t1", std::nullopt},
                     QJsonValue(6)},
        ApprovalCase{"decisionsMixingWordsAndObjects",
                     R"({"id":7,"method":"item/commandExecution/requestApproval","params":{"availableDecisions":["accept",{"acceptWithExecpolicyAmendment":{"execpolicy_amendment":["npm","test"]}},{"other":{}},3,"cancel"]}})",
                     {"7", "7", "exec", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      {"accept", "approved_with_exec_policy", "cancel"}, std::nullopt, std::nullopt},
                     QJsonValue(7)},
        ApprovalCase{"decisionsThatLeaveNothing",
                     R"({"id":8,"method":"item/commandExecution/requestApproval","params":{"availableDecisions":[{"other":{}}]}})",
                     {"8", "8", "exec", std::nullopt, std::nullopt, std::nullopt, std::nullopt, acceptDecline,
                      std::nullopt, std::nullopt},
                     QJsonValue(8)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerMessages, ALaterApprovalUnderTheSameIDReplacesTheEarlierOne)
{
    SessionWithTurn turn;
    turn.feed({R"({"id":1,"method":"item/commandExecution/requestApproval","params":{"approvalId":"a","command":"one"}})",
               R"({"id":2,"method":"item/commandExecution/requestApproval","params":{"approvalId":"a","command":"two"}})"});
    // Both requests name the approval "a", so the second takes the place of the first instead of
    // being added or ignored.
    ASSERT_EQ(turn.session->activeApprovalRequests().size(), 1);
    EXPECT_EQ(turn.session->activeApprovalRequests().value(QStringLiteral("a")).command, QStringLiteral("two"));
    // The JSON-RPC id has to change together with the command. If it stayed 1, an answer to
    // command "two" would go out under the id of the earlier request.
    EXPECT_EQ(turn.session->approvalRequestID(QStringLiteral("a")), QJsonValue(2));
}

} // namespace codex_server_messages_test
