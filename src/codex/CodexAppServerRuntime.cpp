#include "codex/CodexAppServerRuntime.h"

#include <QPointer>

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
    // A closed session, or one whose child has ended or never started, is never used again.
    if (!serving || serving->isClosing() || !serving->hasProcess()) {
        m_limiter->forget(sessionID);
        if (!m_limiter->makeRoom(sessionID)) {
            m_logger.error("codex.launch.refused", {{"reason", QStringLiteral("all-busy")}, {"limit", m_limiter->limits().maxProcesses}});
            CodexTurnStart refused;
            refused.reason = QStringLiteral("provider_app_server_failed");
            refused.providerSessionID = context.providerSessionID;
            return refused;
        }
        serving = CodexRuntimeSession::create(context, events, m_logger, m_options);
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
        m_limiter->forget(it.key());
        it.value()->close();
    }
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
}
