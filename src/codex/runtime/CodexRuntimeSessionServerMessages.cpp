// How a session turns what Codex streams into the turn's callbacks.
#include "codex/runtime/CodexRuntimeSession.h"

#include "codex/runtime/CodexMessageValues.h"

#include <QJsonArray>

using codexvalues::dictionaryValue;
using codexvalues::extractText;
using codexvalues::nestedID;
using codexvalues::stringValue;

namespace {

// The first candidate that gives a value; an empty text counts as one.
std::optional<QString> firstOf(std::initializer_list<std::optional<QString>> candidates)
{
    // The candidates are all worked out before the call, so one that reads through an optional
    // must guard itself. Their order in the list is their rank.
    for (const std::optional<QString>& candidate : candidates) {
        if (candidate)
            return candidate;
    }
    return std::nullopt;
}

// A missing object gives nothing instead of an empty text, so firstOf goes on to its next
// candidate.
std::optional<QString> textUnder(const std::optional<QJsonObject>& object, const QString& key)
{
    if (!object)
        return std::nullopt;
    return extractText(object->value(key));
}

std::optional<QString> stringUnder(const std::optional<QJsonObject>& object, const QString& key)
{
    if (!object)
        return std::nullopt;
    return stringValue(object->value(key));
}

// params[first][second]... as text, each step an object.
std::optional<QString> stringAt(const QJsonObject& params, std::initializer_list<const char*> path)
{
    // For {"turn", "status"} the value goes from params to params.turn to its status. A missing
    // key gives an undefined value, which is no object, so a further step ends the walk with
    // nothing.
    QJsonValue value = params;
    for (const char* key : path) {
        if (!value.isObject())
            return std::nullopt;
        value = value.toObject().value(QLatin1StringView(key));
    }
    return stringValue(value);
}

// All or nothing: one element that is not text voids the whole list, so no shortened list passes
// for the full one. An empty array gives an empty list, not nothing.
std::optional<QStringList> stringList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

// The words go out with the approval request. The amendment stays with the session as the fallback
// for a request that proposes none of its own.
struct OfferedDecisions {
    QStringList words;
    QStringList amendment;
};

// Codex offers words and objects: ["accept", {"acceptWithExecpolicyAmendment": {
// "execpolicy_amendment": [...]}}, "cancel"]. The words stay in their order, the amendment
// object becomes the word the phone answers it with, other objects are left out.
OfferedDecisions offeredDecisions(const QJsonValue& value)
{
    OfferedDecisions offered;
    // A missing or non-array value turns into an empty array here, so the loop is skipped and the
    // default below applies.
    for (const QJsonValue decision : value.toArray()) {
        if (decision.isString()) {
            offered.words.append(decision.toString());
            continue;
        }
        const QJsonValue amendment = decision.toObject().value(QStringLiteral("acceptWithExecpolicyAmendment"));
        if (amendment.isObject()) {
            offered.words.append(QStringLiteral("approved_with_exec_policy"));
            offered.amendment =
                stringList(amendment.toObject().value(QStringLiteral("execpolicy_amendment"))).value_or(QStringList());
        }
    }
    // Also reached when the list held only objects that were left out, so a request always carries
    // at least one word to answer with.
    if (offered.words.isEmpty())
        offered.words = {QStringLiteral("accept"), QStringLiteral("decline")};
    return offered;
}

} // namespace

// Sorts a message by parts of its method name. The first branch that fits wins, so the order of
// the tests matters: the narrower ones stand before the wider ones, and what ends a turn comes
// last.
void CodexRuntimeSession::handleServerMessage(const QString& method, const QJsonObject& params, const QJsonValue& id)
{
    // Every literal that m is compared with must be lower-case, or it would never match.
    const QString m = method.toLower();
    const std::optional<QJsonObject> request = dictionaryValue(params.value(QStringLiteral("request")));
    const std::optional<QJsonObject> item = dictionaryValue(params.value(QStringLiteral("item")));
    // Present only when the message carries a usable id, which makes it a request that Codex waits
    // on and not a mere notification.
    const std::optional<QString> rpcID = codexvalues::rpcIDString(id);

    // Only the names of the parameters go into the debug event, not their values.
    QStringList keys = params.keys();
    keys.sort();
    emitEvent(&CodexTurnEvents::onDebug, QStringLiteral("codex_notification"),
              QStringLiteral("method=") + method + QStringLiteral(" keys=") + keys.join(QLatin1Char(',')));

    std::optional<QString> turnID = firstOf({
        stringValue(params.value(QStringLiteral("turnId"))),
        stringUnder(request, QStringLiteral("turnId")),
        nestedID(params, QStringLiteral("turn")),
        request ? nestedID(*request, QStringLiteral("turn")) : std::nullopt,
    });
    // A turn's end that names another turn (a late one of a turn that ended already) ends
    // nothing.
    const bool ofAnotherTurn = namesAnotherTurn(turnID);
    // Filled in only after the check above, which has to judge the id that the message itself
    // carries. A message that names no turn is taken to belong to the current one.
    if (!turnID)
        turnID = m_turnID;
    // A nested request object replaces params as the source and is not merged with it: a field
    // that stands only in params is not seen through source.
    const QJsonObject source = request.value_or(params);
    const auto contains = [&m](const char* text) { return m.contains(QLatin1StringView(text)); };

    // Tested first because approval methods also name what they ask about, such as a command or a
    // file. Without an id there is nothing to answer, so the message is dropped.
    if (contains("approval") || contains("requestpermission")) {
        if (rpcID)
            handleApprovalRequest(m, source, item, id, turnID, !ofAnotherTurn && m_turnActive);
        return;
    }
    // Any other request is refused so that Codex gets an answer. There is no return here: the
    // message still runs through the branches below like a notification.
    if (rpcID)
        refuseServerRequest(id);
    if (contains("thread/started")) {
        // Without a thread id the message is not used up here and goes on down the chain; the turn
        // branch below does the same.
        if (const std::optional<QString> threadID = nestedID(params, QStringLiteral("thread"))) {
            m_threadID = threadID;
            emitEvent(&CodexTurnEvents::onThreadID, *threadID);
            return;
        }
    }
    if (contains("turn/started")) {
        if (const std::optional<QString> startedTurn = nestedID(params, QStringLiteral("turn"))) {
            // From here on, messages without a turn id are counted to this turn, and ends that
            // name a different one are dropped.
            m_turnID = startedTurn;
            emitEvent(&CodexTurnEvents::onTurnID, *startedTurn);
            return;
        }
    }
    if (m == QLatin1StringView("item/started") && item) {
        emitEvent(&CodexTurnEvents::onItemStarted, *codexvalues::jsonObjectValue(*item), turnID);
        return;
    }
    if (m == QLatin1StringView("item/completed") && item) {
        handleCompletedItem(*item, turnID);
        return;
    }
    // Three spellings of one event. Unlike "item/completed", one without an item stops here and
    // does not go on to the later tests.
    if (m == QLatin1StringView("rawresponseitem/completed") || m == QLatin1StringView("rawresponse/itemcompleted")
        || m == QLatin1StringView("rawresponseitemcompleted")) {
        if (item)
            handleCompletedItem(*item, turnID);
        return;
    }
    // Must stand before the general delta test: handleDelta knows no reasoning and would report
    // the thoughts as command output.
    if (contains("reasoning") && contains("delta")) {
        const std::optional<QString> text = firstOf({textUnder(source, QStringLiteral("delta")),
                                                     textUnder(source, QStringLiteral("text")),
                                                     textUnder(source, QStringLiteral("content"))});
        if (text)
            emitEvent(&CodexTurnEvents::onLog, QStringLiteral("stdout"), QStringLiteral("[codex:thought] ") + *text);
        return;
    }
    if (contains("delta")) {
        const std::optional<QString> delta = firstOf({textUnder(source, QStringLiteral("delta")),
                                                      textUnder(source, QStringLiteral("text")),
                                                      textUnder(source, QStringLiteral("outputDelta"))});
        if (delta)
            handleDelta(m, params, *delta, turnID);
        return;
    }
    if (contains("mcptoolcall/progress")) {
        const std::optional<QString> message =
            firstOf({textUnder(request, QStringLiteral("message")), textUnder(params, QStringLiteral("message"))});
        if (message)
            emitEvent(&CodexTurnEvents::onMcpProgress, stringValue(params.value(QStringLiteral("itemId"))), *message,
                      turnID);
        return;
    }
    // Reasoning messages without "delta" in their method; those with it have returned above.
    if (contains("reasoning")) {
        const std::optional<QString> text = firstOf({textUnder(request, QStringLiteral("delta")),
                                                     textUnder(params, QStringLiteral("delta")),
                                                     textUnder(params, QStringLiteral("text"))});
        if (text)
            emitEvent(&CodexTurnEvents::onLog, QStringLiteral("stdout"), QStringLiteral("[codex:thought] ") + *text);
        return;
    }
    // Covers each way the code below can end a turn, including the status fields that handleStatus
    // reads. With "t2" running, a late "turn/completed" of "t1" stops here. Deltas and items of
    // another turn were already passed on above, under their own id.
    if (ofAnotherTurn && (contains("turn/completed") || contains("transcript/done") || m == QLatin1StringView("error")
                          || params.contains(QStringLiteral("status")) || params.value(QStringLiteral("turn")).isObject())) {
        m_logger.info("codex.turn-end.other-turn-dropped", {{"method", method}, {"turn", turnID.value_or(QString())}});
        return;
    }
    if (contains("turn/completed")) {
        handleTurnCompleted(params);
        return;
    }
    // This message is read for no status: its arrival alone ends the turn as a success.
    if (contains("transcript/done")) {
        finishTurn(true, std::nullopt);
        return;
    }
    if (m == QLatin1StringView("error")) {
        const std::optional<QString> message =
            firstOf({stringAt(params, {"error", "message"}), stringAt(params, {"message"})});
        // Codex reports a dropped stream it is reconnecting ("Reconnecting... 2/5") and goes on.
        if (params.value(QStringLiteral("willRetry")).toBool()) {
            if (message)
                emitEvent(&CodexTurnEvents::onLog, QStringLiteral("stderr"), *message);
            return;
        }
        finishTurn(false, message);
        return;
    }
    // Whatever no branch has used up ends the turn only if it carries a final status; otherwise it
    // has no effect.
    handleStatus(params);
}

// With "t1" ended and "t2" current, both "t1" and "t3" name another turn. While no current id is
// known, only the ended ones do, so the first id of a new turn is not turned away.
bool CodexRuntimeSession::namesAnotherTurn(const std::optional<QString>& turnID) const
{
    if (!turnID)
        return false;
    return m_endedTurnIDs.contains(*turnID) || (m_turnID && *m_turnID != *turnID);
}

void CodexRuntimeSession::handleApprovalRequest(const QString& method, const QJsonObject& source,
                                                const std::optional<QJsonObject>& item, const QJsonValue& id,
                                                const std::optional<QString>& turnID, bool forRunningTurn)
{
    // The caller must have checked that the id has a text form; the optional is read here without
    // a test.
    const QString rpcID = *codexvalues::rpcIDString(id);
    CodexApprovalRequest approval;
    // The id under which the session files the request and its answer is looked up. The RPC id as
    // last resort means it is never missing.
    approval.approvalID = firstOf({stringValue(source.value(QStringLiteral("approvalId"))),
                                   stringValue(source.value(QStringLiteral("itemId"))),
                                   stringUnder(item, QStringLiteral("id"))})
                              .value_or(rpcID);
    approval.rpcRequestID = rpcID;
    // The method arrives in lower case. "item/commandexecution/requestapproval" gives "exec" and
    // "item/filechange/requestapproval" gives "apply_patch". A name with both words counts as a
    // command, since that is tested first.
    if (method.contains(QLatin1StringView("command")))
        approval.kind = QStringLiteral("exec");
    else if (method.contains(QLatin1StringView("file")))
        approval.kind = QStringLiteral("apply_patch");
    else
        approval.kind = QStringLiteral("unknown");
    approval.command = firstOf(
        {stringValue(source.value(QStringLiteral("command"))), stringValue(source.value(QStringLiteral("commandLine")))});
    approval.cwd = firstOf(
        {stringValue(source.value(QStringLiteral("cwd"))), stringValue(source.value(QStringLiteral("workingDirectory")))});
    approval.title = stringValue(source.value(QStringLiteral("title")));
    approval.message = firstOf(
        {stringValue(source.value(QStringLiteral("reason"))), stringValue(source.value(QStringLiteral("message")))});
    const OfferedDecisions offered = offeredDecisions(source.value(QStringLiteral("availableDecisions")));
    approval.availableDecisions = offered.words;
    approval.turnID = turnID;
    approval.proposedExecpolicyAmendment = stringList(source.value(QStringLiteral("proposedExecpolicyAmendment")));

    // A request that comes after its turn ended is shown, but can no longer be answered: the
    // answers of a turn end with it.
    if (forRunningTurn) {
        // The id is kept as the JSON value that came, not as text: a JSON-RPC answer must repeat
        // it with its type, and 7 is not "7".
        m_activeApprovalRPCIDs.insert(approval.approvalID, id);
        m_activeApprovalRequests.insert(approval.approvalID, approval);
        const QStringList amendment = approval.proposedExecpolicyAmendment.value_or(QStringList());
        // The request's own proposal goes first. If it is missing, empty or not all text, the
        // amendment found among the offered decisions takes its place.
        m_approvalAmendments.insert(approval.approvalID, amendment.isEmpty() ? offered.amendment : amendment);
    }
    // Emitted after the entries are stored, because callbacks run synchronously and one that
    // answers at once must find them.
    emitEvent(&CodexTurnEvents::onApprovalRequest, approval);
}

// Each completed item is reported, but only an assistant message goes on to close the open text
// and report its full text.
void CodexRuntimeSession::handleCompletedItem(const QJsonObject& item, const std::optional<QString>& turnID)
{
    emitEvent(&CodexTurnEvents::onItemCompleted, *codexvalues::jsonObjectValue(item), turnID);
    if (!codexvalues::isAssistantMessageItem(item))
        return;
    // A completed item's text stays; the next item's deltas follow it.
    m_openAssistantItemID.reset();
    // If the open item stayed set, handleDelta would take the next item for a repeat of this one
    // and cut this text from m_assistantText.
    m_openAssistantText.clear();
    const std::optional<QString> text =
        firstOf({extractText(item.value(QStringLiteral("text"))), extractText(item.value(QStringLiteral("content")))});
    if (text && !text->isEmpty())
        emitEvent(&CodexTurnEvents::onCompletedAssistantText, *text);
}

void CodexRuntimeSession::handleDelta(const QString& lowerMethod, const QJsonObject& params, const QString& delta,
                                      const std::optional<QString>& turnID)
{
    const std::optional<QString> itemID = stringValue(params.value(QStringLiteral("itemId")));
    if (lowerMethod.contains(QLatin1StringView("agentmessage")) || lowerMethod.contains(QLatin1StringView("assistant"))
        || lowerMethod.contains(QLatin1StringView("transcript"))) {
        // Also true for the first piece of all, when no item is open yet; the inner test then
        // finds nothing to discard.
        if (itemID && m_openAssistantItemID != itemID) {
            // A new item while the previous one never completed: Codex lost that stream and
            // streams the answer again, so what the lost one streamed goes.
            if (m_openAssistantItemID && !m_openAssistantText.isEmpty()) {
                // Cuts by length, so the open text has to be the tail of m_assistantText: "One.
                // Two" with "Two" open becomes "One. ". The open text is cleared only after the
                // callback has received it.
                m_assistantText.chop(m_openAssistantText.size());
                emitEvent(&CodexTurnEvents::onAssistantTextDiscarded, m_openAssistantText, turnID);
            }
            m_openAssistantItemID = itemID;
            m_openAssistantText.clear();
        }
        if (itemID)
            m_openAssistantText += delta;
        m_assistantText += delta;
        emitEvent(&CodexTurnEvents::onDelta, delta, turnID);
    } else if (lowerMethod.contains(QLatin1StringView("plan"))) {
        emitEvent(&CodexTurnEvents::onPlanDelta, itemID, delta, turnID);
    } else {
        // Whatever is neither assistant text nor a plan counts as tool output:
        // "item/filechange/outputdelta" gives "file_change", and a method without "file" gives
        // "command".
        const QString kind = lowerMethod.contains(QLatin1StringView("file")) ? QStringLiteral("file_change")
                                                                            : QStringLiteral("command");
        emitEvent(&CodexTurnEvents::onToolDelta, kind, itemID, delta, turnID);
    }
}

void CodexRuntimeSession::handleTurnCompleted(const QJsonObject& params)
{
    const std::optional<QString> status = stringAt(params, {"turn", "status"});
    // A turn that ends without a status counts as a success; any status other than "completed", in
    // whatever case, is a failure.
    if (!status || status->toLower() == QLatin1StringView("completed")) {
        finishTurn(true, std::nullopt);
        return;
    }
    const std::optional<QString> error = firstOf(
        {stringAt(params, {"turn", "error", "message"}), stringAt(params, {"error", "message"}), stringAt(params, {"message"})});
    // With no message in any of the three places, the status word itself becomes the error, so
    // "Interrupted" is reported as "interrupted".
    finishTurn(false, error.value_or(status->toLower()));
}

// The fallback for messages whose method says nothing about an end. It reads the status from the
// top level first, then from the turn object.
void CodexRuntimeSession::handleStatus(const QJsonObject& params)
{
    const std::optional<QString> status =
        firstOf({stringValue(params.value(QStringLiteral("status"))), stringAt(params, {"turn", "status"})});
    if (!status)
        return;
    const QString lower = status->toLower();
    // Only these three words are final. Any other status, such as "inProgress", leaves the turn
    // running.
    if (lower != QLatin1StringView("completed") && lower != QLatin1StringView("failed")
        && lower != QLatin1StringView("cancelled"))
        return;
    finishTurn(lower == QLatin1StringView("completed"),
               firstOf({stringAt(params, {"message"}), stringAt(params, {"turn", "error", "message"}), status}));
}
