// What a session says to Codex: the turn start, the handshake, the thread and turn requests,
// the interrupt and the answers to Codex's approval requests.
#include "codex/runtime/CodexRuntimeSession.h"

#include "codex/runtime/CodexApprovalDecision.h"
#include "codex/runtime/CodexMessageValues.h"
#include "codex/runtime/CodexRuntimeError.h"
#include "core/json/JSONWriter.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <functional>

namespace {

// Compared with the decision in lower case, so this text must stay in lower case.
const QString execPolicyDecision = QStringLiteral("approved_with_exec_policy");

// Gives the text that goes to the log and to onDone: an AgentError's own message, or what() read
// as UTF-8 for other exceptions.
QString describe(const std::exception& error)
{
    if (const auto* agentError = dynamic_cast<const AgentError*>(&error))
        return agentError->message();
    return QString::fromUtf8(error.what());
}

// Runs the step on a later turn of the event loop, as the start's caller expects to hear of the
// turn only after the start has returned.
template <typename Step>
void later(Step step)
{
    // Queued on the application object, not on a session, so the step runs even if its session has
    // gone meanwhile. A step must therefore hold a weak pointer and check it, as runTurn and
    // runInterrupt do.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step), Qt::QueuedConnection);
}

// The parameters are built outside the coroutines: g++ 12 cannot compile these nested
// initialiser lists inside a coroutine body.
QJsonObject initializeParams()
{
    // Sent once per child, so a change to these capabilities reaches Codex only with a newly
    // launched process. The empty opt-out list asks for no notification to be held back.
    return {{QStringLiteral("clientInfo"), QJsonObject{{QStringLiteral("name"), QStringLiteral("OstrelAgent")},
                                                       {QStringLiteral("title"), QStringLiteral("Ostrel Agent")},
                                                       {QStringLiteral("version"), QStringLiteral("2.0.0")}}},
            {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("experimentalApi"), true},
                                                         {QStringLiteral("optOutNotificationMethods"), QJsonArray()}}}};
}

// The approval policy and sandbox repeat those in threadStartParams; keep the two alike, or a
// resumed thread would run under other rules than a new one. The earlier turns are left out
// because prepareThread reads only the thread's id and path from the answer.
QJsonObject threadResumeParams(const QString& threadID, const CodexTurnContext& context)
{
    return {{QStringLiteral("threadId"), threadID},
            {QStringLiteral("cwd"), context.projectPath},
            {QStringLiteral("excludeTurns"), true},
            {QStringLiteral("approvalPolicy"), QStringLiteral("on-request")},
            {QStringLiteral("sandbox"), QStringLiteral("workspace-write")}};
}

QJsonObject turnStartParams(const QString& threadID, const CodexTurnContext& context)
{
    QJsonObject params{
        {QStringLiteral("threadId"), threadID},
        {QStringLiteral("input"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                         {QStringLiteral("text"), context.message},
                                                         {QStringLiteral("text_elements"), QJsonArray()}}}},
        {QStringLiteral("cwd"), context.projectPath}};
    // A model or effort that was not chosen is left out altogether, not sent as null or as empty
    // text.
    if (context.modelID)
        params.insert(QStringLiteral("model"), *context.modelID);
    if (context.reasoningEffort)
        params.insert(QStringLiteral("effort"), *context.reasoningEffort);
    return params;
}

// Codex's answer to "thread/resume" while another process writes the thread: "thread <id>
// already has an active writer".
bool isActiveWriterRefusal(const QString& message)
{
    // The refusal is recognised by its wording alone. Should the wording differ, prepareThread
    // treats it like any other provider error and the turn fails without the second try.
    return message.contains(QLatin1StringView("already has an active writer"), Qt::CaseInsensitive);
}

// The "path" of the object under "thread" in the answer to a thread request, when it is text.
std::optional<QString> threadFilePath(const QJsonObject& result)
{
    const std::optional<QJsonObject> thread = codexvalues::dictionaryValue(result.value(QStringLiteral("thread")));
    // Without a thread object this is a JSON null, which fails the isString test below just as a
    // missing "path" does.
    const QJsonValue path = thread ? thread->value(QStringLiteral("path")) : QJsonValue();
    if (!path.isString() || path.toString().isEmpty())
        return std::nullopt;
    return path.toString();
}

QJsonObject turnInterruptParams(const QString& threadID, const QString& turnID)
{
    return {{QStringLiteral("threadId"), threadID}, {QStringLiteral("turnId"), turnID}};
}

} // namespace

// Everything that can refuse or fail the start happens before beginTurn, so in those cases the
// session's callbacks and turn state are untouched and the result's reason tells the caller why.
// Only the launch is done synchronously; the requests to Codex run later in runTurn, whose
// failures arrive through the callbacks.
CodexTurnStart CodexRuntimeSession::startTurn(const CodexTurnContext& context, CodexTurnEvents events)
{
    CodexTurnStart start;
    // Falls back to the id the caller passed in, which may be a "local_" one that the constructor
    // did not take as a thread id.
    start.providerSessionID = m_threadID ? m_threadID : context.providerSessionID;
    if (m_turnActive) {
        // The running turn keeps its callbacks; only the refused caller hears of the refusal.
        if (events.onDebug)
            events.onDebug(QStringLiteral("turn_rejected"), QStringLiteral("A Codex turn is already active."));
        start.reason = QStringLiteral("turn_already_active");
        start.turnID = m_turnID;
        return start;
    }
    if (!m_process) {
        try {
            launch(context);
        } catch (const CodexRuntimeError& error) {
            m_logger.error("codex.launch.failed", {{"error", error.caseName()}});
            start.reason = QStringLiteral("provider_app_server_failed");
            return start;
        } catch (const AgentError& error) {
            m_logger.error("codex.launch.failed", {{"error", error.message()}});
            start.reason = QStringLiteral("provider_app_server_failed");
            return start;
        }
    }
    // Marks the turn active before the queued step runs, so a second startTurn in between is
    // refused.
    beginTurn(std::move(events));
    emitEvent(&CodexTurnEvents::onDebug, QStringLiteral("turn_start"),
              QStringLiteral("threadId=") + m_threadID.value_or(QStringLiteral("none")) + QStringLiteral(" project=")
                  + context.projectPath);
    // The weak pointer keeps a queued step from holding the session alive; the context is copied
    // because the caller's reference may be gone by then.
    later([session = weak_from_this(), context] { runTurn(session, context); });
    start.delivered = true;
    start.reason = QStringLiteral("provider_app_server_started");
    start.turnID = m_turnID;
    return start;
}

// Takes a started turn through the thread step and "turn/start". The returned task is dropped by
// its caller, so an exception that left this function would reach nobody; hence each failure is
// turned into a log line and the end of the turn. On success the turn stays active until something
// else calls finishTurn.
QCoro::Task<> CodexRuntimeSession::runTurn(std::weak_ptr<CodexRuntimeSession> weakSession, CodexTurnContext context)
{
    // This strong reference lives in the coroutine frame and keeps the session alive over both
    // waits.
    const std::shared_ptr<CodexRuntimeSession> session = weakSession.lock();
    if (!session)
        co_return;
    try {
        co_await session->prepareThread(context);
        co_await session->sendTurn(context);
    } catch (const std::exception& error) {
        const QString description = describe(error);
        // Logged before the turn is finished, since onDone may start another turn and so replace
        // the callbacks.
        session->emitEvent(&CodexTurnEvents::onLog, QStringLiteral("stderr"), description);
        session->finishTurn(false, description);
    }
}

QCoro::Task<> CodexRuntimeSession::prepareThread(CodexTurnContext context)
{
    // The child already has its handshake and thread, so a later turn goes straight to sendTurn.
    if (m_initialized)
        co_return;
    // Codex takes one handshake per process and refuses a second, also after a failed thread
    // request; only the thread request is repeated then.
    if (!m_handshakeDone) {
        // A time-out or an error answer throws here, before "initialized" is sent, and
        // m_handshakeDone stays false.
        co_await request(QStringLiteral("initialize"), initializeParams());
        notify(QStringLiteral("initialized"), {});
        m_handshakeDone = true;
        emitEvent(&CodexTurnEvents::onDebug, QStringLiteral("initialized"),
                  QStringLiteral("Codex app-server initialization acknowledged."));
    }
    QJsonObject result;
    if (m_threadID) {
        // A copy, because the waits below let other code run, and the release, the request and the
        // retry must all name the same thread.
        const QString threadID = *m_threadID;
        // Codex lets one process at a time write a thread: none of the Agent's own may hold it.
        if (m_threadRelease)
            co_await m_threadRelease(threadID);
        // C++ does not allow co_await inside a catch block, so the handler only notes the refusal
        // and the retry follows after it.
        bool heldElsewhere = false;
        try {
            result = co_await request(QStringLiteral("thread/resume"), threadResumeParams(threadID, context));
        } catch (const CodexRuntimeError& error) {
            if (error.kind != CodexRuntimeError::Kind::provider || !isActiveWriterRefusal(error.message()))
                throw;
            heldElsewhere = true;
        }
        if (heldElsewhere) {
            // A holder that was still ending, or one started meanwhile: once more, after it.
            m_logger.info("codex.thread.resume-retried", {{"thread", threadID}});
            if (m_threadRelease)
                co_await m_threadRelease(threadID);
            // Not guarded a second time: if Codex refuses again, the error goes to runTurn and
            // ends the turn.
            result = co_await request(QStringLiteral("thread/resume"), threadResumeParams(threadID, context));
        }
    } else {
        result = co_await request(QStringLiteral("thread/start"), threadStartParams(context));
    }
    // The id in the answer replaces the known one; an answer without an id leaves m_threadID as it
    // was.
    if (const std::optional<QString> threadID = codexvalues::nestedID(result, QStringLiteral("thread"))) {
        m_threadID = threadID;
        emitEvent(&CodexTurnEvents::onThreadID, *threadID);
    }
    if (const std::optional<QString> path = threadFilePath(result))
        emitEvent(&CodexTurnEvents::onThreadFile, *path);
    // Set last, so that a failure in any step above makes the next turn repeat the thread request.
    m_initialized = true;
}

// The model is named only when the context has one. The reasoning effort has no place here; it
// goes with each turn in turnStartParams.
QJsonObject CodexRuntimeSession::threadStartParams(const CodexTurnContext& context)
{
    QJsonObject params{{QStringLiteral("cwd"), context.projectPath},
                       {QStringLiteral("approvalPolicy"), QStringLiteral("on-request")},
                       {QStringLiteral("sandbox"), QStringLiteral("workspace-write")},
                       {QStringLiteral("experimentalRawEvents"), true}};
    if (context.modelID)
        params.insert(QStringLiteral("model"), *context.modelID);
    return params;
}

QCoro::Task<> CodexRuntimeSession::sendTurn(CodexTurnContext context)
{
    // Checked before the dereference below, so prepareThread has to run first on a session that
    // has no thread yet.
    if (!m_threadID)
        throw CodexRuntimeError::threadUnavailable();
    const QJsonObject result = co_await request(QStringLiteral("turn/start"), turnStartParams(*m_threadID, context));
    if (const std::optional<QString> turnID = codexvalues::nestedID(result, QStringLiteral("turn"))) {
        // From here on interruptTurn has the id it needs, and finishTurn can record the turn among
        // the ended ones.
        m_turnID = turnID;
        emitEvent(&CodexTurnEvents::onTurnID, *turnID);
    }
    emitEvent(&CodexTurnEvents::onDebug, QStringLiteral("turn_started"),
              QStringLiteral("threadId=") + m_threadID.value_or(QString()) + QStringLiteral(" turnId=")
                  + m_turnID.value_or(QStringLiteral("unknown")));
}

// True means only that the request has been queued. Whether Codex accepted it shows later, when
// runInterrupt ends the turn with the interrupted message or with the failure's text.
bool CodexRuntimeSession::interruptTurn()
{
    if (!m_turnActive || !m_threadID || !m_turnID)
        return false;
    // The ids are copied now, because the turn may end before the step runs and finishTurn then
    // clears m_turnID.
    later([session = weak_from_this(), threadID = *m_threadID, turnID = *m_turnID] {
        runInterrupt(session, threadID, turnID);
    });
    return true;
}

QCoro::Task<> CodexRuntimeSession::runInterrupt(std::weak_ptr<CodexRuntimeSession> weakSession, QString threadID,
                                                QString turnID)
{
    const std::shared_ptr<CodexRuntimeSession> session = weakSession.lock();
    if (!session)
        co_return;
    // The interrupt ends the turn it was sent for and nothing else: when its answer comes after
    // that turn ended and the next one began, the answer is dropped.
    const std::function<bool()> stillRunning = [&session, &turnID] {
        return session->m_turnActive && session->m_turnID == turnID;
    };
    try {
        co_await session->request(QStringLiteral("turn/interrupt"), turnInterruptParams(threadID, turnID));
        if (!stillRunning()) {
            session->m_logger.info("codex.interrupt.late-answer-dropped", {{"turn", turnID}});
            co_return;
        }
        // finishTurn also files the id under the ended turns, so that a turn end Codex still
        // reports for it can be told from one of the next turn.
        session->finishTurn(false, interruptedMessage());
    } catch (const std::exception& error) {
        const QString description = describe(error);
        if (!stillRunning()) {
            session->m_logger.info("codex.interrupt.late-failure-dropped", {{"turn", turnID}, {"error", description}});
            co_return;
        }
        session->emitEvent(&CodexTurnEvents::onLog, QStringLiteral("stderr"),
                           QStringLiteral("Codex turn interrupt failed: ") + description);
        session->emitEvent(&CodexTurnEvents::onLog, QStringLiteral("stderr"), description);
        // A failed interrupt ends the turn here as well, with the failure as its error, so the
        // caller is not left waiting for onDone.
        session->finishTurn(false, description);
    }
}

bool CodexRuntimeSession::respondToApproval(const QString& approvalID, const QString& decision)
{
    const auto found = m_activeApprovalRPCIDs.constFind(approvalID);
    if (found == m_activeApprovalRPCIDs.constEnd())
        return false;
    // The JSON value is kept as Codex sent it, since JSON-RPC matches an answer by its id: the
    // number 5 and the text "5" are different ids.
    const QJsonValue requestID = *found;
    // close() lets go of the child without emptying the approval maps, so an approval can still be
    // listed here with no process to answer.
    if (!m_process) {
        // The process that asked is gone, and the request with it.
        m_activeApprovalRPCIDs.remove(approvalID);
        m_activeApprovalRequests.remove(approvalID);
        m_approvalAmendments.remove(approvalID);
        return false;
    }

    QJsonValue decisionValue;
    const QStringList amendment = m_approvalAmendments.value(approvalID);
    // With the amendment ["git","status"] the decision becomes
    // {"acceptWithExecpolicyAmendment":{"execpolicy_amendment":["git","status"]}}. Without a
    // stored amendment the word goes through normalizedApprovalDecision like any other.
    if (decision.toLower() == execPolicyDecision && !amendment.isEmpty()) {
        decisionValue = QJsonObject{
            {QStringLiteral("acceptWithExecpolicyAmendment"),
             QJsonObject{{QStringLiteral("execpolicy_amendment"), QJsonArray::fromStringList(amendment)}}}};
    } else if (const std::optional<QString> word = normalizedApprovalDecision(decision)) {
        decisionValue = *word;
    } else {
        // Codex would take a word it does not know as a failed approval without saying so.
        throw CodexRuntimeError::unsupportedDecision();
    }

    // The entries are removed only after the answer is written: an exception leaves the approval
    // open for another try, while a second answer after a success finds nothing and returns false.
    sendResponse(requestID, {{QStringLiteral("decision"), decisionValue}});
    m_activeApprovalRPCIDs.remove(approvalID);
    m_activeApprovalRequests.remove(approvalID);
    m_approvalAmendments.remove(approvalID);
    return true;
}

// Files nothing in m_pending, because Codex sends no reply to an answer.
void CodexRuntimeSession::sendResponse(const QJsonValue& id, const QJsonObject& result)
{
    if (!m_process)
        throw CodexRuntimeError::closed();
    write(writeJSON(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("result"), result}}));
}

// Returns quietly without a child, where sendResponse throws: the process that asked is gone, so
// nobody is waiting for the refusal. The code -32601 is JSON-RPC's own for an unknown method.
void CodexRuntimeSession::refuseServerRequest(const QJsonValue& id)
{
    if (!m_process)
        return;
    write(writeJSON(QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), -32601}, {QStringLiteral("message"), QStringLiteral("Method not found")}}}}));
}
