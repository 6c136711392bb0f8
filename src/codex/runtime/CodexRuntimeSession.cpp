/*
 * Runs a Codex child process and exchanges JSON messages with it, one per line. launch starts the
 * child and wires its signals; request files an entry in m_pending under its id and suspends until
 * an answer, a timer, the child's exit or close() takes that entry out and completes it. Output
 * goes through consumeOutput to handleMessage, which settles answers and hands messages with a
 * method on to handleServerMessage. beginTurn and finishTurn bracket the time in which a turn's
 * callbacks are in use. The session can outlive its child: an exit drops the handshake state and
 * the waiting requests but keeps the thread id.
 */
#include "codex/runtime/CodexRuntimeSession.h"

#include "codex/runtime/CodexMessageValues.h"
#include "codex/runtime/CodexRuntimeError.h"
#include "core/json/JSONParsing.h"
#include "core/json/JSONWriter.h"
#include "core/providers/AgentProviderService.h"
#include "platform/process/GroupedProcess.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <memory>

namespace {

// The child's PATH: the usual tool folders, then the folder Codex itself was found in, so that
// a Codex installed with npm finds its own node next to it.
const QString childSearchPath = QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:");

// Counts the characters a reader sees, not UTF-16 units: each step to a further boundary is one
// grapheme, until -1 says there is none. An "e" followed by a combining accent has size() 2 but
// counts as 1; empty text gives 0.
qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

std::shared_ptr<CodexRuntimeSession> CodexRuntimeSession::create(const CodexTurnContext& context,
                                                                 CodexTurnEvents events, AppLogger logger,
                                                                 CodexRuntimeOptions options)
{
    // The constructor is private, so make_shared cannot be used; the deleter passed here is what
    // turns the last release into deleteLater.
    return std::shared_ptr<CodexRuntimeSession>(
        new CodexRuntimeSession(context, std::move(events), std::move(logger), std::move(options)),
        [](CodexRuntimeSession* session) { session->deleteLater(); });
}

CodexRuntimeSession::CodexRuntimeSession(const CodexTurnContext& context, CodexTurnEvents events, AppLogger logger,
                                         CodexRuntimeOptions options)
    : m_logger(std::move(logger)), m_options(std::move(options)), m_events(std::move(events))
{
    // An id that starts with "local_" is not taken as a Codex thread id. m_threadID then stays
    // empty, and prepareThread asks for a new thread instead of resuming one.
    if (context.providerSessionID && !context.providerSessionID->startsWith(QLatin1StringView("local_")))
        m_threadID = context.providerSessionID;
}

CodexRuntimeSession::~CodexRuntimeSession()
{
    // runTurn and runInterrupt hold the session while they wait, so neither can be waiting here.
    // The child must still be let go of explicitly: it is a QObject child of the session and would
    // otherwise be deleted with it, before its group has ended.
    releaseProcess(true);
}

void CodexRuntimeSession::launch(const CodexTurnContext& context)
{
    const ExecutableLocator locator =
        m_options.codexLocator ? m_options.codexLocator() : AgentProviderService::defaultCodexLocator();
    const std::optional<QString> executable = locator.locate();
    if (!executable)
        throw CodexRuntimeError::executableUnavailable();

    // A group of its own, with whatever Codex starts for a turn in it, that the Agent ends whole
    // however Codex ends: nothing Codex started outlives the child. Still in the Agent's session.
    auto process = std::make_unique<GroupedProcess>(
        GroupedProcess::Setup{.inputPipe = true, .ownSession = false, .groupEndsWithLeader = m_options.terminationGrace});
    QProcess& child = process->process();
    child.setProgram(*executable);
    child.setArguments({QStringLiteral("app-server"), QStringLiteral("--listen"), QStringLiteral("stdio://")});
    child.setWorkingDirectory(context.projectPath);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps the part before the last slash: for "/opt/tools/bin/codex" the PATH ends in
    // "/opt/tools/bin". The search path already ends in a colon, so the two simply join.
    environment.insert(QStringLiteral("PATH"), childSearchPath + executable->left(executable->lastIndexOf(QLatin1Char('/'))));
    child.setProcessEnvironment(environment);
    if (const std::optional<QString> failure = process->start())
        throw AgentError(*failure);

    // Until here the unique_ptr owns the process, so a failed start deletes it and leaves
    // m_process null. From here on the session owns it as its QObject parent, until
    // releaseProcess.
    m_process = process.release();
    m_process->setParent(this);
    connect(&child, &QProcess::readyReadStandardOutput, this,
            [this] { consumeOutput(m_process->process().readAllStandardOutput()); });
    connect(&child, &QProcess::readyReadStandardError, this, &CodexRuntimeSession::handleStandardError);
    connect(&child, &QProcess::finished, this, [this](int exitCode) { handleProcessExit(exitCode); });
    m_logger.info("codex.process.started", {{"cwd", context.projectPath}, {"executable", *executable}});
}

// Being a coroutine, it delivers its exceptions to whoever awaits the task, not at the call
// itself. The arguments are taken by value because the frame outlives the caller's expression.
QCoro::Task<QJsonObject> CodexRuntimeSession::request(QString method, QJsonObject params)
{
    if (!m_process)
        throw CodexRuntimeError::closed();
    // An exit does not set the counter back, so ids go on rising from one child to the next.
    const qint64 id = m_nextRequestID++;
    // Written out before anything is filed: if the parameters cannot be written, the exception
    // leaves no entry and no timer behind.
    const QByteArray line = writeJSON(QJsonObject{
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}});

    // The entry exists before the bytes leave, so an answer always finds it.
    const QString key = QString::number(id);
    PendingRequest pending;
    pending.timeout = new QTimer(this);
    pending.timeout->setSingleShot(true);
    connect(pending.timeout, &QTimer::timeout, this, [this, key, method] { expireRequest(key, method); });
    pending.timeout->start(method == QLatin1StringView("initialize") ? m_options.handshakeTimeout
                                                                     : m_options.requestTimeout);
    // A copy of the slot stays in the coroutine, because the entry itself moves into the map and
    // is taken out again before the answer is delivered.
    const CodexAnswerSlot answer = pending.answer;
    m_pending.insert(key, std::move(pending));
    write(line);
    co_return co_await answer;
}

void CodexRuntimeSession::notify(const QString& method, const QJsonObject& params)
{
    if (!m_process)
        throw CodexRuntimeError::closed();
    write(writeJSON(QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("params"), params}}));
}

void CodexRuntimeSession::write(const QByteArray& line)
{
    // A child that has stopped reading makes the write fail quietly (Qt never lets a broken pipe
    // end the Agent); whoever waits learns of it through the child's exit or the time-out.
    m_process->process().write(line + '\n');
}

// Taking the entry out is what decides between an answer and the time-out: whichever comes first
// gets it, the other finds nothing, and so the slot is completed once.
std::optional<CodexRuntimeSession::PendingRequest> CodexRuntimeSession::takePending(const QString& key)
{
    const auto found = m_pending.find(key);
    if (found == m_pending.end())
        return std::nullopt;
    PendingRequest pending = std::move(*found);
    m_pending.erase(found);
    pending.timeout->stop();
    // deleteLater and not delete, since expireRequest gets here from inside this timer's own
    // timeout signal.
    pending.timeout->deleteLater();
    return pending;
}

void CodexRuntimeSession::expireRequest(const QString& key, const QString& method)
{
    const std::optional<PendingRequest> pending = takePending(key);
    if (!pending)
        return;
    // Codex may still answer a slow start; the handshake must not be asked for again meanwhile.
    if (method == QLatin1StringView("initialize")) {
        // Set before the waiter fails: it resumes at once, and a callback run from there may
        // already ask handshakeOverdue().
        m_overdueHandshakeKey = key;
        m_logger.info("codex.handshake.timed-out");
    }
    pending->answer.fail(std::make_exception_ptr(CodexRuntimeError::requestTimedOut(method)));
}

void CodexRuntimeSession::completeOverdueHandshake(const QJsonObject& message)
{
    m_overdueHandshakeKey.reset();
    if (message.value(QStringLiteral("error")).isObject() || !m_process) {
        // Refused: no handshake took place, and the next turn asks for one again.
        m_logger.info("codex.handshake.late-answer", {{"accepted", false}});
        return;
    }
    // Only the handshake is made up for here. m_initialized stays false, so the next prepareThread
    // skips "initialize" and goes straight to the thread request.
    notify(QStringLiteral("initialized"), {});
    m_handshakeDone = true;
    m_logger.info("codex.handshake.late-answer", {{"accepted", true}});
}

void CodexRuntimeSession::beginTurn(CodexTurnEvents events)
{
    m_events = std::move(events);
    m_turnActive = true;
    m_finishSent = false;
    m_assistantText.clear();
}

void CodexRuntimeSession::finishTurn(bool success, const std::optional<QString>& error)
{
    if (!m_turnActive || m_finishSent)
        return;
    // Both flags change before any callback runs, so a callback that calls finishTurn again does
    // nothing.
    m_finishSent = true;
    m_turnActive = false;
    emitEvent(&CodexTurnEvents::onDebug, QStringLiteral("turn_finished"),
              QStringLiteral("ok=%1 assistantLength=%2")
                  .arg(success ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(graphemeCount(m_assistantText)));
    emitEvent(&CodexTurnEvents::onDone, success, error);
    // A turn started from inside onDone has only been through beginTurn by now, as startTurn
    // queues its requests for later. The id recorded and the state cleared here therefore still
    // belong to the turn that ended.
    if (m_turnID)
        m_endedTurnIDs.insert(*m_turnID);
    m_turnID.reset();
    m_assistantText.clear();
    m_openAssistantItemID.reset();
    m_openAssistantText.clear();
    m_activeApprovalRPCIDs.clear();
    m_activeApprovalRequests.clear();
    m_approvalAmendments.clear();
}

void CodexRuntimeSession::consumeOutput(const QByteArray& bytes)
{
    // Bytes are collected undecoded, so a UTF-8 character split between two reads is whole again
    // by the time its line is parsed. After the chunks {"id":1,"re and sult":{}} with a newline
    // and {"me behind it, one answer is handled and {"me waits.
    m_readBuffer.append(bytes);
    qsizetype newline;
    while ((newline = m_readBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_readBuffer.left(newline);
        // The line leaves the buffer before it is handled, because handling it can resume a
        // waiting coroutine or run a callback, and these must not find it there again.
        m_readBuffer.remove(0, newline + 1);
        if (line.isEmpty())
            continue;
        const QJsonDocument document = parseJSONDocument(line);
        // Valid JSON that is not an object, such as an array, is logged like plain text under the
        // "stderr" label, although it came from standard output.
        if (document.isObject())
            handleMessage(document.object());
        else
            emitEvent(&CodexTurnEvents::onLog, QStringLiteral("stderr"), QString::fromUtf8(line));
    }
}

void CodexRuntimeSession::handleMessage(const QJsonObject& message)
{
    const QJsonValue id = message.value(QStringLiteral("id"));
    const std::optional<QString> key = codexvalues::rpcIDString(id);
    // A message with a method is Codex's own request, even when its id (Codex counts from 0)
    // equals one of ours that is waiting.
    if (key && !message.contains(QStringLiteral("method"))) {
        if (const std::optional<PendingRequest> pending = takePending(*key)) {
            const QJsonValue error = message.value(QStringLiteral("error"));
            // Only an object counts as an error: an answer with "error": null is a success.
            if (error.isObject()) {
                const QString text = codexvalues::stringValue(error.toObject().value(QStringLiteral("message")))
                                         .value_or(QStringLiteral("Codex request failed."));
                pending->answer.fail(std::make_exception_ptr(CodexRuntimeError::provider(text)));
            } else {
                pending->answer.resolve(message.value(QStringLiteral("result")).toObject());
            }
            return;
        }
        // An empty m_overdueHandshakeKey equals no key. An answer that matches neither this nor a
        // waiting request has no method either and is dropped below.
        if (*key == m_overdueHandshakeKey) {
            completeOverdueHandshake(message);
            return;
        }
    }
    const std::optional<QString> method = codexvalues::stringValue(message.value(QStringLiteral("method")));
    if (!method)
        return;
    handleServerMessage(*method, message.value(QStringLiteral("params")).toObject(), id);
}

void CodexRuntimeSession::handleStandardError()
{
    const QByteArray chunk = m_process->process().readAllStandardError();
    if (chunk.isEmpty())
        return;
    const QString text = QString::fromUtf8(chunk).trimmed();
    if (!text.isEmpty())
        emitEvent(&CodexTurnEvents::onLog, QStringLiteral("stderr"), text);
}

void CodexRuntimeSession::handleProcessExit(int status)
{
    if (m_isClosing)
        return;
    m_logger.error("codex.process.exited", {{"status", status}});
    // The child is let go of before the waiters fail, so that what they run on resuming finds no
    // process to write to.
    releaseProcess(false);
    // The loop runs over a map of its own, because a resumed waiter may change m_pending while the
    // loop is still going.
    const auto pending = std::exchange(m_pending, {});
    for (const PendingRequest& request : pending) {
        request.timeout->stop();
        request.timeout->deleteLater();
        request.answer.fail(std::make_exception_ptr(CodexRuntimeError::processExited(status)));
    }
    // The next child needs its own handshake and thread request. m_threadID is kept, so that
    // request resumes the same thread.
    m_initialized = false;
    m_handshakeDone = false;
    m_overdueHandshakeKey.reset();
    const QString text = CodexRuntimeError::processExited(status).message();
    emitEvent(&CodexTurnEvents::onLog, QStringLiteral("stderr"), text);
    // Matters when "turn/start" had already been answered and nothing was waiting. If runTurn was
    // still waiting, its failed request has ended the turn and this call does nothing.
    finishTurn(false, text);
    // Codex's requests died with it, also those that came after their turn had ended.
    m_activeApprovalRPCIDs.clear();
    m_activeApprovalRequests.clear();
    m_approvalAmendments.clear();
    // The next child numbers its turns anew.
    m_endedTurnIDs.clear();
}

void CodexRuntimeSession::close()
{
    if (m_isClosing)
        return;
    m_isClosing = true;
    m_overdueHandshakeKey.reset();
    // The child goes first: a waiter resumes at once and must find the session closed.
    releaseProcess(true);
    const auto pending = std::exchange(m_pending, {});
    for (const PendingRequest& request : pending) {
        request.timeout->stop();
        request.timeout->deleteLater();
        request.answer.fail(std::make_exception_ptr(CodexRuntimeError::closed()));
    }
}

GroupedProcess* CodexRuntimeSession::exitingProcess() const
{
    return m_exitingProcess;
}

void CodexRuntimeSession::releaseProcess(bool terminate)
{
    if (!m_process)
        return;
    GroupedProcess* process = std::exchange(m_process, nullptr);
    // Drops only the connections to this session. The output and exit handlers use m_process,
    // which is null from here on, so none of them may run any more.
    disconnect(&process->process(), nullptr, this, nullptr);
    if (terminate && process->isRunning())
        process->terminate(m_options.terminationGrace);
    if (process->isDone()) {
        process->deleteLater();
        return;
    }
    // Outlives the session until nothing of its group is left; the application's end kills
    // what is left of it at the latest.
    process->setParent(QCoreApplication::instance());
    connect(process, &GroupedProcess::done, process, &QObject::deleteLater);
    // A QPointer, so exitingProcess() turns null by itself once the process has deleted itself.
    m_exitingProcess = process;
}
