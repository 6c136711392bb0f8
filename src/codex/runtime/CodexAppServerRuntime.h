#pragma once

#include "codex/runtime/CodexProcessLimiter.h"
#include "codex/runtime/CodexRuntimeOptions.h"
#include "codex/runtime/CodexRuntimeSession.h"
#include "codex/runtime/CodexTurnContext.h"
#include "codex/runtime/CodexTurnEvents.h"
#include "codex/runtime/CodexTurnStart.h"
#include "platform/logging/AppLogger.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <memory>

// The Agent's client of Codex in app-server mode: one Codex child process per Agent session,
// kept in a registry by the session's internal id. It starts a turn for a message (answering at
// once; what Codex does arrives through the turn's callbacks), interrupts the running turn,
// passes the phone's answer to an approval request on to Codex, and closes every child when the
// Agent stops. Lives on the main thread; the workspace service is its one caller.
class CodexAppServerRuntime : public QObject {
    Q_OBJECT

public:
    explicit CodexAppServerRuntime(AppLogger logger = AppLogger(QStringLiteral("CodexRuntime")),
                                   CodexRuntimeOptions options = {}, QObject* parent = nullptr);
    // Closes every session.
    ~CodexAppServerRuntime() override;

    // Never fails. A session whose child has gone, or whose child's handshake timed out and is
    // still unanswered, is replaced by a new one; a session that runs a turn refuses
    // ("turn_already_active") and keeps that turn's callbacks; a child that cannot be started,
    // or one for which there is no room because every child is busy (see CodexProcessLimiter),
    // gives "provider_app_server_failed".
    CodexTurnStart startTurn(const CodexTurnContext& context, CodexTurnEvents events);

    // True when an interrupt was sent for the running turn, whose end then reports it; false
    // when there is no session, no running turn or its thread or turn id is not yet known.
    bool interruptTurn(const QString& sessionID);

    // True when the answer was written; false for an unknown session, or an approval that is not
    // open (its turn ended or its child is gone). Throws CodexRuntimeError unsupportedDecision
    // for a word Codex does not know (nothing is written and the approval stays open).
    QCoro::Task<bool> respondToApproval(QString sessionID, QString approvalID, QString decision);

    // Closes every session and forgets them: waiting requests fail with "Codex app-server is
    // closed." and the children are terminated with their process groups. Returns once nothing
    // of any group a child of this runtime led is left, killing what the grace did not end: for
    // the Agent's stop, as the task runs' stop does, it blocks the main thread that long.
    void closeAll();

    // The sessions whose child runs a turn or holds an approval open: their "streaming" reply
    // and "pending" approvals still have a turn behind them.
    QSet<QString> busySessionIDs() const;

    // The session kept under the id, for inspection; none when there is none.
    std::shared_ptr<CodexRuntimeSession> session(const QString& sessionID) const { return m_sessions.value(sessionID); }

    const CodexProcessLimiter& processLimiter() const { return *m_limiter; }

private:
    bool isBusy(const QString& sessionID) const;
    // Closes the session's child for the limiter; its next turn starts a new one.
    void closeForLimit(const QString& sessionID);
    // Closes every session but `requester` that holds the thread with an idle process, and returns
    // once those processes (and the ones still ending from earlier closes) have ended.
    QCoro::Task<> releaseThread(QString threadID, std::weak_ptr<CodexRuntimeSession> requester);
    // Keeps a session that leaves the registry while its child is still ending; the limiter
    // forgets it.
    void retire(const QString& sessionID, const std::shared_ptr<CodexRuntimeSession>& session);

    QMap<QString, std::shared_ptr<CodexRuntimeSession>> m_sessions;
    // Sessions out of the registry whose child has not ended yet.
    QList<std::shared_ptr<CodexRuntimeSession>> m_retired;
    AppLogger m_logger;
    CodexRuntimeOptions m_options;
    std::unique_ptr<CodexProcessLimiter> m_limiter;
};
