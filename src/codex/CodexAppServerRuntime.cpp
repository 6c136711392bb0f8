#include "codex/CodexAppServerRuntime.h"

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
    if (!session || session->isClosing() || !session->hasProcess())
        session = CodexRuntimeSession::create(context, events, m_logger, m_options);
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
    for (const std::shared_ptr<CodexRuntimeSession>& session : sessions)
        session->close();
}
