#include "codex/CodexAppServerRuntime.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

namespace {

// How long a resume waits for a process of the Agent's that still holds the thread to end; one
// that does not end by then is left to Codex's refusal.
constexpr int threadReleaseWaitMs = 10'000;

} // namespace

CodexAppServerRuntime::CodexAppServerRuntime(AppLogger logger, CodexRuntimeOptions options, QObject* parent)
    : QObject(parent), m_logger(std::move(logger)), m_options(std::move(options))
{
}

CodexAppServerRuntime::~CodexAppServerRuntime()
{
    closeAll();
}

CodexTurnStart CodexAppServerRuntime::startTurn(const CodexTurnContext& context, CodexTurnEvents events)
{
    std::shared_ptr<CodexRuntimeSession>& session = m_sessions[context.internalSessionID];
    // A closed session, or one whose child has ended or never started, is never used again.
    if (!session || session->isClosing() || !session->hasProcess()) {
        if (session)
            retire(session);
        session = CodexRuntimeSession::create(context, events, m_logger, m_options);
        session->setThreadRelease(
            [runtime = QPointer<CodexAppServerRuntime>(this), requester = std::weak_ptr(session)](QString threadID) {
                if (!runtime)
                    return []() -> QCoro::Task<> { co_return; }();
                return runtime->releaseThread(std::move(threadID), requester);
            });
    }
    const std::shared_ptr<CodexRuntimeSession> serving = session;
    return serving->startTurn(context, std::move(events));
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
    for (const std::shared_ptr<CodexRuntimeSession>& session : sessions) {
        session->close();
        retire(session);
    }
}

void CodexAppServerRuntime::retire(const std::shared_ptr<CodexRuntimeSession>& session)
{
    m_retired.removeIf([](const std::shared_ptr<CodexRuntimeSession>& retired) { return !retired->exitingProcess(); });
    if (session->exitingProcess())
        m_retired.append(session);
}

QCoro::Task<> CodexAppServerRuntime::releaseThread(QString threadID, std::weak_ptr<CodexRuntimeSession> requester)
{
    const std::shared_ptr<CodexRuntimeSession> asking = requester.lock();
    QList<QPointer<QProcess>> ending;
    for (const std::shared_ptr<CodexRuntimeSession>& session : m_sessions.values() + m_retired) {
        if (session == asking || session->threadID() != threadID)
            continue;
        if (session->hasProcess() && !session->turnActive()) {
            // Another Agent session on the same Codex thread, idle: its process is the stale
            // writer. One that runs a turn keeps it; Codex then refuses the resume.
            m_logger.info(QStringLiteral("codex.thread.holder-closed thread=") + threadID);
            session->close();
        }
        if (QProcess* process = session->exitingProcess())
            ending.append(process);
    }
    for (const QPointer<QProcess>& process : ending) {
        if (!process || process->state() == QProcess::NotRunning)
            continue;
        // Settled by the end of the process, its deletion or the time-out, whichever is first.
        const CodexAnswerSlot ended;
        QObject::connect(process, &QProcess::finished, process, [ended] { ended.resolve({}); });
        QObject::connect(process, &QObject::destroyed, [ended] { ended.resolve({}); });
        QTimer::singleShot(threadReleaseWaitMs, process, [ended] { ended.resolve({}); });
        co_await ended;
    }
}
