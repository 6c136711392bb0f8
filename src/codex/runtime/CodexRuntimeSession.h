#pragma once

#include "codex/runtime/CodexAnswerSlot.h"
#include "codex/runtime/CodexApprovalRequest.h"
#include "codex/runtime/CodexRuntimeOptions.h"
#include "codex/runtime/CodexTurnContext.h"
#include "codex/runtime/CodexTurnEvents.h"
#include "codex/runtime/CodexTurnStart.h"
#include "platform/logging/AppLogger.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class GroupedProcess;
class QTimer;

// One Codex app-server child process for one Agent session, with the JSON-RPC state kept for it:
// one JSON object per line on the child's standard input and output, requests numbered from 1
// that wait for their answer at most the configured time, the child's notifications and
// requests turned into the current turn's callbacks, and the end of the child.
//
// Lives on the main thread; the child's output and exit arrive there as QProcess signals. Only
// the Codex runtime makes sessions, through create(): a session is shared by the runtime's
// registry and the turn steps running on it, and is deleted on a later turn of the event loop
// once the last of them lets go, so none of its own handlers ever runs on a deleted object.
class CodexRuntimeSession : public QObject, public std::enable_shared_from_this<CodexRuntimeSession> {
    Q_OBJECT

public:
    // The error a turn ends with when the Agent's interrupt was answered, and the one when Codex
    // reports the turn "interrupted" without a message of its own.
    static QString interruptedMessage() { return QStringLiteral("Turn interrupted."); }
    static QString interruptedStatus() { return QStringLiteral("interrupted"); }

    static std::shared_ptr<CodexRuntimeSession> create(const CodexTurnContext& context, CodexTurnEvents events,
                                                       AppLogger logger, CodexRuntimeOptions options = {});
    ~CodexRuntimeSession() override;

    // Starts a turn at once, launching the child when none runs: refused while a turn runs (the
    // running turn keeps its callbacks; the refused caller's onDebug hears "turn_rejected"), failed
    // when the child cannot be started, otherwise delivered, and the handshake, thread and turn
    // requests follow on the event loop. Never throws.
    CodexTurnStart startTurn(const CodexTurnContext& context, CodexTurnEvents events);
    // Asks Codex to stop the running turn once its thread and turn ids are known; false otherwise.
    bool interruptTurn();
    // Writes the answer to an open approval: false for an approval id that is not open (never
    // asked, answered, its turn ended or its child gone). Throws CodexRuntimeError
    // unsupportedDecision for a word Codex does not know (nothing is written, the approval stays
    // open).
    bool respondToApproval(const QString& approvalID, const QString& decision);

    // Lets go of every other process of the Agent's that holds the thread, and returns once they
    // have ended; the runtime sets it.
    using ThreadRelease = std::function<QCoro::Task<>(QString threadID)>;
    void setThreadRelease(ThreadRelease release) { m_threadRelease = std::move(release); }
    // The child the session let go of (close() terminated it, or it ended on its own) while its
    // process group is still ending: what Codex started ends with it, and the stop waits for it.
    GroupedProcess* exitingProcess() const;

    // The handshake (once per child) and the thread request, until one thread request succeeded.
    // A thread that another process still writes ("already has an active writer") is resumed
    // once more after the Agent's own holders of it have ended.
    QCoro::Task<> prepareThread(CodexTurnContext context);
    // "turn/start" on the session's thread. Throws CodexRuntimeError threadUnavailable without one.
    QCoro::Task<> sendTurn(CodexTurnContext context);
    static QJsonObject threadStartParams(const CodexTurnContext& context);
    // Answers a request of Codex, its id as Codex sent it. Throws CodexRuntimeError closed.
    void sendResponse(const QJsonValue& id, const QJsonObject& result);

    // Starts the child in the context's project folder. Throws CodexRuntimeError
    // executableUnavailable when no Codex is found, or AgentError with the system's reason when
    // the child cannot be started; nothing is kept then.
    void launch(const CodexTurnContext& context);

    // Sends a request and waits for its answer's "result" (an empty object when the result is not
    // an object). Throws CodexRuntimeError: closed (no child), provider (an error answer),
    // requestTimedOut, processExited; or JSONWriteError for parameters that cannot be written.
    QCoro::Task<QJsonObject> request(QString method, QJsonObject params);
    // Writes a notification; nothing waits. Throws CodexRuntimeError closed or JSONWriteError.
    void notify(const QString& method, const QJsonObject& params);

    // A new turn runs from now on and reports to these callbacks.
    void beginTurn(CodexTurnEvents events);
    // Ends the running turn: the first call of a turn reports onDone, later ones do nothing.
    void finishTurn(bool success, const std::optional<QString>& error);

    // Standard-output bytes as they arrive: complete lines are handled, the rest waits.
    void consumeOutput(const QByteArray& bytes);
    // One object read from standard output: an answer to a waiting request or a server message.
    void handleMessage(const QJsonObject& message);
    // A notification (id undefined) or a request of Codex, turned into the turn's callbacks.
    void handleServerMessage(const QString& method, const QJsonObject& params, const QJsonValue& id);

    // Fails every waiting request with CodexRuntimeError closed and terminates the child's whole
    // process group, whose end is then not reported. A second close does nothing.
    void close();

    bool hasProcess() const { return m_process != nullptr; }
    bool isClosing() const { return m_isClosing; }
    bool turnActive() const { return m_turnActive; }
    // The handshake and thread step have succeeded on the current child.
    bool initialized() const { return m_initialized; }
    // The child's "initialize" timed out and Codex has not answered it since: Codex refuses a
    // second one, so the child can serve no turn until that answer comes, if ever.
    bool handshakeOverdue() const { return m_overdueHandshakeKey.has_value(); }
    const std::optional<QString>& threadID() const { return m_threadID; }
    const std::optional<QString>& turnID() const { return m_turnID; }
    const QString& assistantText() const { return m_assistantText; }
    const QByteArray& readBuffer() const { return m_readBuffer; }
    qint64 nextRequestID() const { return m_nextRequestID; }
    qsizetype pendingRequestCount() const { return m_pending.size(); }
    const QMap<QString, CodexApprovalRequest>& activeApprovalRequests() const { return m_activeApprovalRequests; }
    // The id of Codex's request behind an open approval, as Codex sent it.
    QJsonValue approvalRequestID(const QString& approvalID) const { return m_activeApprovalRPCIDs.value(approvalID); }

private:
    CodexRuntimeSession(const CodexTurnContext& context, CodexTurnEvents events, AppLogger logger,
                        CodexRuntimeOptions options);

    struct PendingRequest {
        CodexAnswerSlot answer;
        QTimer* timeout = nullptr;
    };

    void write(const QByteArray& line);
    std::optional<PendingRequest> takePending(const QString& key);
    void expireRequest(const QString& key, const QString& method);
    // The answer to an "initialize" that had timed out: the handshake is completed after all.
    void completeOverdueHandshake(const QJsonObject& message);
    void handleStandardError();
    void handleProcessExit(int status);
    // Lets go of the child: a running one is terminated with its group when `terminate`; one
    // whose group is still ending deletes itself once nothing of the group is left.
    void releaseProcess(bool terminate);

    void handleApprovalRequest(const QString& method, const QJsonObject& source, const std::optional<QJsonObject>& item,
                               const QJsonValue& id, const std::optional<QString>& turnID, bool forRunningTurn);
    void handleCompletedItem(const QJsonObject& item, const std::optional<QString>& turnID);
    void handleDelta(const QString& lowerMethod, const QJsonObject& params, const QString& delta,
                     const std::optional<QString>& turnID);
    void handleTurnCompleted(const QJsonObject& params);
    void handleStatus(const QJsonObject& params);
    // Codex's request that nothing here answers gets "Method not found" at once, so that Codex
    // does not wait for an answer that will never come.
    void refuseServerRequest(const QJsonValue& id);
    // The message names a turn other than the running one (or one that has ended).
    bool namesAnotherTurn(const std::optional<QString>& turnID) const;

    static QCoro::Task<> runTurn(std::weak_ptr<CodexRuntimeSession> session, CodexTurnContext context);
    static QCoro::Task<> runInterrupt(std::weak_ptr<CodexRuntimeSession> session, QString threadID, QString turnID);

    // Calls one callback when it is set. The callback is copied first, so that a callback may
    // start the next turn (and so replace the set) while it runs.
    template <typename Member, typename... Args>
    void emitEvent(Member member, Args&&... args)
    {
        if (const auto callback = m_events.*member)
            callback(std::forward<Args>(args)...);
    }

    AppLogger m_logger;
    CodexRuntimeOptions m_options;
    GroupedProcess* m_process = nullptr;
    QPointer<GroupedProcess> m_exitingProcess;
    ThreadRelease m_threadRelease;
    QByteArray m_readBuffer;
    qint64 m_nextRequestID = 1;
    QMap<QString, PendingRequest> m_pending;
    CodexTurnEvents m_events;
    std::optional<QString> m_threadID;
    std::optional<QString> m_turnID;
    bool m_initialized = false;
    // "initialize" and "initialized" went through on the current child; apart from m_initialized,
    // because Codex refuses a second handshake after a failed thread request.
    bool m_handshakeDone = false;
    // The id of the current child's "initialize" that timed out unanswered.
    std::optional<QString> m_overdueHandshakeKey;
    QMap<QString, QJsonValue> m_activeApprovalRPCIDs;
    QMap<QString, CodexApprovalRequest> m_activeApprovalRequests;
    // The execution-policy amendment an approval may be accepted with: the request's proposed one,
    // else the list inside the "acceptWithExecpolicyAmendment" decision Codex offered.
    QMap<QString, QStringList> m_approvalAmendments;
    // The turns that ended on the current child: a late interrupt answer, turn end or approval
    // request that names one of them belongs to no running turn.
    QSet<QString> m_endedTurnIDs;
    // The assistant message item whose text is streaming and has not completed yet, with that
    // text: Codex streams a cut answer again under a new item id.
    std::optional<QString> m_openAssistantItemID;
    QString m_openAssistantText;
    bool m_turnActive = false;
    bool m_finishSent = false;
    QString m_assistantText;
    bool m_isClosing = false;
};
