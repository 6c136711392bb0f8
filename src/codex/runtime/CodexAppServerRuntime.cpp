#include "codex/runtime/CodexAppServerRuntime.h"

#include "platform/process/GroupedProcess.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

namespace {

// How long a resume waits for a process of the Agent's that still holds the thread to end; one
// that does not end by then is left to Codex's refusal.
constexpr int threadReleaseWaitMs = 10'000;

} // namespace

CodexAppServerRuntime::CodexAppServerRuntime(AppLogger logger, CodexRuntimeOptions options, QObject* parent)
    : QObject(parent), m_logger(std::move(logger)), m_options(std::move(options)),
      m_limiter(std::make_unique<CodexProcessLimiter>(
          m_options.processLimits, [this](const QString& sessionID) { return isBusy(sessionID); },
          [this](const QString& sessionID) { closeForLimit(sessionID); }))
{
}

CodexAppServerRuntime::~CodexAppServerRuntime()
{
    closeAll();
}

CodexTurnStart CodexAppServerRuntime::startTurn(const CodexTurnContext& context, CodexTurnEvents events)
{
    const QString sessionID = context.internalSessionID;
    std::shared_ptr<CodexRuntimeSession> serving = m_sessions.value(sessionID);
    // A child that never answered its handshake would refuse the one this turn needs: it is
    // ended, and the turn runs on a new one.
    if (serving && !serving->isClosing() && serving->hasProcess() && serving->handshakeOverdue()) {
        m_logger.info("codex.process.closed", {{"reason", QStringLiteral("handshake-timed-out")}});
        serving->close();
    }
    // A closed session, or one whose child has ended or never started, is never used again.
    if (!serving || serving->isClosing() || !serving->hasProcess()) {
        if (serving)
            retire(sessionID, serving);
        else
            m_limiter->forget(sessionID);
        if (!m_limiter->makeRoom(sessionID)) {
            m_logger.error("codex.launch.refused", {{"reason", QStringLiteral("all-busy")}, {"limit", m_limiter->limits().maxProcesses}});
            m_sessions.remove(sessionID);
            CodexTurnStart refused;
            refused.reason = QStringLiteral("provider_app_server_failed");
            refused.providerSessionID = context.providerSessionID;
            return refused;
        }
        serving = CodexRuntimeSession::create(context, events, m_logger, m_options);
        serving->setThreadRelease(
            [runtime = QPointer<CodexAppServerRuntime>(this), requester = std::weak_ptr(serving)](QString threadID) {
                if (!runtime)
                    return []() -> QCoro::Task<> { co_return; }();
                return runtime->releaseThread(std::move(threadID), requester);
            });
        m_sessions.insert(sessionID, serving);
    }
    // The end of a turn starts the child's idle time again.
    events.onDone = [this, weakSelf = QPointer<CodexAppServerRuntime>(this), sessionID, session = std::weak_ptr(serving),
                     done = std::move(events.onDone)](bool success, const std::optional<QString>& error) {
        if (weakSelf && !session.expired() && m_sessions.value(sessionID) == session.lock())
            m_limiter->markUsed(sessionID);
        if (done)
            done(success, error);
    };
    const CodexTurnStart start = serving->startTurn(context, std::move(events));
    if (serving->hasProcess())
        m_limiter->markUsed(sessionID);
    else
        m_limiter->forget(sessionID);
    return start;
}

bool CodexAppServerRuntime::interruptTurn(const QString& sessionID)
{
    const std::shared_ptr<CodexRuntimeSession> session = m_sessions.value(sessionID);
    return session && session->interruptTurn();
}

QCoro::Task<bool> CodexAppServerRuntime::respondToApproval(QString sessionID, QString approvalID, QString decision)
{
    const std::shared_ptr<CodexRuntimeSession> session = m_sessions.value(sessionID);
    if (!session)
        co_return false;
    co_return session->respondToApproval(approvalID, decision);
}

void CodexAppServerRuntime::closeAll()
{
    const auto sessions = std::exchange(m_sessions, {});
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
        it.value()->close();
        retire(it.key(), it.value());
    }
    // Nothing Codex started outlives the stop: every group still ending (those closed just now,
    // earlier and after Codex ended on its own) is waited for at most the grace, and what is left
    // of it then is killed, as the task runs' groups are.
    const QDeadlineTimer deadline(m_options.terminationGrace);
    for (const std::shared_ptr<CodexRuntimeSession>& session : std::as_const(m_retired)) {
        if (GroupedProcess* process = session->exitingProcess())
            process->waitForGroupEnd(deadline);
    }
}

QSet<QString> CodexAppServerRuntime::busySessionIDs() const
{
    QSet<QString> busy;
    for (auto entry = m_sessions.cbegin(); entry != m_sessions.cend(); ++entry)
        if (isBusy(entry.key()))
            busy.insert(entry.key());
    return busy;
}

bool CodexAppServerRuntime::isBusy(const QString& sessionID) const
{
    const std::shared_ptr<CodexRuntimeSession> session = m_sessions.value(sessionID);
    return session && session->hasProcess() && (session->turnActive() || !session->activeApprovalRequests().isEmpty());
}

void CodexAppServerRuntime::closeForLimit(const QString& sessionID)
{
    const std::shared_ptr<CodexRuntimeSession> session = m_sessions.take(sessionID);
    if (!session)
        return;
    m_logger.info("codex.process.closed", {{"reason", QStringLiteral("idle-or-limit")}});
    session->close();
    retire(sessionID, session);
}

void CodexAppServerRuntime::retire(const QString& sessionID, const std::shared_ptr<CodexRuntimeSession>& session)
{
    m_limiter->forget(sessionID);
    m_retired.removeIf([](const std::shared_ptr<CodexRuntimeSession>& retired) { return !retired->exitingProcess(); });
    if (session->exitingProcess())
        m_retired.append(session);
}

QCoro::Task<> CodexAppServerRuntime::releaseThread(QString threadID, std::weak_ptr<CodexRuntimeSession> requester)
{
    const std::shared_ptr<CodexRuntimeSession> asking = requester.lock();
    QList<QPointer<GroupedProcess>> ending;
    for (const std::shared_ptr<CodexRuntimeSession>& session : m_sessions.values() + m_retired) {
        if (session == asking || session->threadID() != threadID)
            continue;
        if (session->hasProcess() && !session->turnActive()) {
            // Another Agent session on the same Codex thread, idle: its process is the stale
            // writer. One that runs a turn keeps it; Codex then refuses the resume.
            m_logger.info("codex.thread.holder-closed", {{"thread", threadID}});
            session->close();
            if (const QString holderID = m_sessions.key(session); !holderID.isEmpty())
                m_limiter->forget(holderID);
        }
        if (GroupedProcess* process = session->exitingProcess())
            ending.append(process);
    }
    for (const QPointer<GroupedProcess>& process : ending) {
        if (!process || !process->isRunning())
            continue;
        // Settled by the end of the process, its deletion or the time-out, whichever is first.
        const CodexAnswerSlot ended;
        QObject::connect(&process->process(), &QProcess::finished, process, [ended] { ended.resolve({}); });
        QObject::connect(process, &QObject::destroyed, [ended] { ended.resolve({}); });
        QTimer::singleShot(threadReleaseWaitMs, process, [ended] { ended.resolve({}); });
        co_await ended;
    }
}
