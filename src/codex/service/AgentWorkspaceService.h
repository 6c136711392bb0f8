#pragma once

#include "codex/service/AgentSessionStore.h"
#include "codex/service/AgentWorkspaceServiceError.h"
#include "codex/runtime/CodexAppServerRuntime.h"
#include "codex/runtime/CodexTurnEvents.h"
#include "core/sessions/AgentSessionMessage.h"
#include "core/sessions/AgentSessionRealtimeEvent.h"
#include "core/sessions/AgentSessionSendResult.h"
#include "core/sessions/AgentSessionStreamEnvelope.h"
#include "core/settings/AgentClock.h"
#include "platform/logging/AppLogger.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "workspace/catalogue/CodexProject.h"
#include "workspace/catalogue/CodexSession.h"
#include "workspace/scanner/CodexSessionScanner.h"
#include "workspace/store/WorkspaceRepository.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// Stands between the session routes and Codex. It holds access to the user's workspace folders
// and to the Codex data folder, answers catalogue questions about Codex sessions, registers
// folders as projects, brings a session's Codex history into the message store before anything
// reads or writes it, turns a phone's message into stored messages and a Codex turn, keeps the
// assistant's reply in step with what Codex streams, and publishes every change.
//
// A session is named to the message store, the Codex runtime and the realtime streams by its
// key: the lower-case text of its UUID without braces (sessionKey()).
//
// Publication: every message change goes out as "session.message" and every turn event as
// "session.event" through the hub's global broadcast (SSE and the event log), and with the same
// stamp to the session's WebSocket subscribers in an AgentSessionStreamEnvelope of type
// "session.message" or "session.status". The hub is not owned; while none is set (or it is
// gone) messages and states are stored and nothing is published.
//
// Main thread only. Catalogue and store failures inside turn callbacks and stop() are dropped;
// elsewhere the repository's errors reach the caller unchanged.
class AgentWorkspaceService {
public:
    AgentWorkspaceService(std::shared_ptr<WorkspaceRepository> workspaceRepository,
                          std::shared_ptr<CodexSessionScanner> codexSessionScanner,
                          std::shared_ptr<AgentSessionStore> sessionStore,
                          std::shared_ptr<CodexAppServerRuntime> codexRuntime,
                          AppLogger logger = AppLogger(QStringLiteral("WorkspaceService")),
                          AgentClock clock = systemClock());
    // Turn callbacks still held by the runtime do nothing once the service is gone.
    ~AgentWorkspaceService();
    AgentWorkspaceService(const AgentWorkspaceService&) = delete;
    AgentWorkspaceService& operator=(const AgentWorkspaceService&) = delete;

    static QString sessionKey(const QUuid& sessionID);

    // The hub to publish through, held without owning it; nullptr publishes nothing.
    void setRealtimeHub(AgentRealtimeHub* hub);

    // --- Folder access and catalogue ---

    // Stops all workspace folder access, then starts it again for every enabled root with a
    // bookmark that resolves; a stale bookmark is renewed and the root saved with the resolved
    // path. Never fails: a root that cannot be reached is logged and skipped.
    void restoreWorkspaceAccess();
    // The Codex data folder (or none): access moves to it and the scanner reads it from its
    // next scan on (set in the background; this call does not wait).
    void configureCodexSessionStore(const std::optional<QString>& folder);
    // Stores a new project for a folder inside the root (the root itself included), compared by
    // whole path components after resolving links. Throws workspaceNotFound,
    // invalidProjectPath, or the repository's error.
    CodexProject registerProject(const QUuid& workspaceRootID, const QString& path, const QString& name);
    // Listed sessions newest first, all or those of one project (reading only that project's).
    // Throws the repository's error.
    QList<CodexSession> sessions(const std::optional<QUuid>& projectID = std::nullopt);
    // The listed session with this id, looked up by its key: the cost does not grow with the
    // catalogue. Throws the repository's error.
    std::optional<CodexSession> session(const QUuid& id);
    // Imports the session's new Codex history into the message store; returns how many
    // messages were added. The session stream calls it before replaying messages. A source file
    // path that is not a Codex session file (isCodexSessionFile) is not read. Throws
    // sessionNotFound or the repository's error.
    int syncHistory(const QUuid& sessionID);
    // syncHistory with the file read and parsed on a thread of the service's own (the first
    // import of a long session reads tens of MiB); the result is brought into the store back on
    // the main thread. A later syncHistory of an unchanged file then costs one stat.
    // Either publishes each reply that the import completed (left cut off by an earlier process,
    // or without the text the store could not save) and each answer it added to a turn the Agent
    // started, so that the phones, and a later replay, end on Codex's whole answer.
    QCoro::Task<int> syncHistoryOffMainThread(QUuid sessionID);
    // Tests only: called on the reader thread right before each read of syncHistoryOffMainThread.
    void setHistoryReadHookForTesting(std::function<void()> hook) { m_historyReadHook = std::move(hook); }

    // The scanner of the Codex data folder; its scans run on its own executor.
    const std::shared_ptr<CodexSessionScanner>& codexSessionScanner() const { return m_codexSessionScanner; }
    // The Codex data folder the scanner reads next, or its default folder when it has none.
    QString codexDataFolder() const;
    // Whether a session file path from outside may be read: isCodexSessionFilePath over
    // codexDataFolder(), checked anew at every call.
    bool isCodexSessionFile(const QString& path) const;
    // The message store, for paging a session's messages by its key
    // (sessionStore().messagePage(sessionKey(id), cursor, limit, direction)).
    AgentSessionStore& sessionStore() const { return *m_sessionStore; }
    // The catalogue the service reads and writes.
    WorkspaceRepository& workspaceRepository() const { return *m_workspaceRepository; }

    // --- Messages and turns ---

    // Stores and publishes the user's message and an empty "streaming" assistant reply, then
    // starts the Codex turn that fills the reply. It reads no Codex history: its callers bring
    // the session's history in first with syncHistoryOffMainThread, so the message follows it
    // and no file is read on the main thread. Throws sessionNotFound (unknown session or its
    // project is not listed) or the repository's error, always before anything is stored. When
    // the turn cannot be started the result says false twice and the reply is completed at once:
    // with a failed "turn_completed" when Codex cannot be started, without one when a turn is
    // already running (that turn goes on with its own reply and ends with its own event).
    AgentSessionSendResult sendMessage(const QUuid& sessionID, const QString& text,
                                       const std::optional<QString>& modelID,
                                       const std::optional<QString>& reasoningEffort);
    // Asks Codex to interrupt the running turn (true when the interrupt was sent) and makes the
    // session restorable at once. Throws sessionNotFound (the runtime is not asked) or the
    // repository's error.
    bool interruptTurn(const QUuid& sessionID);
    // Passes the phone's decision to Codex; once written, the message of that approval (the one
    // its Codex process asked with) is resolved and an "approval_response" published, also while
    // the store cannot save the message (it keeps it in memory until it can). False
    // when the runtime no longer holds the approval open (its turn ended, its Codex process is
    // gone, or it was answered): the session's pending messages under that id are then resolved
    // without a decision. Throws the runtime's error (nothing changed) or the repository's.
    QCoro::Task<bool> respondToApproval(QUuid sessionID, QString approvalID, QString decision);
    // Ends the turns that an earlier process left open when it ended without its stop (killed,
    // crashed, the power gone), the way an interrupted turn ends: each reply still "streaming"
    // is "completed" with the text it holds, each approval still "pending" is "resolved" without
    // a decision, a session left live is restorable, and each such session gets a failed
    // "turn_completed" with "Turn interrupted.". So does every turn whose end never reached the
    // event log (one the stop ended, which publishes nothing, or one killed after its reply was
    // stored): its reply's stored state is published, then that "turn_completed". Every change
    // is published like any other.
    // A session whose Codex file exists and may be read has that file imported first, off the
    // main thread, so that a cut-off reply takes the whole answer the file holds: its messages
    // and its end are published once that import is over (each message once, in its newest
    // state, before the end). Sessions where a turn of this process runs are left alone, and so
    // are those whose end still waits for its import, so it may run at every start. Never fails.
    void finishInterruptedTurns();
    // Makes every live session restorable and completes its streaming messages (unpublished),
    // ends all folder access and closes every Codex child. Never fails.
    void stop();
    // Ends the access to every workspace folder held.
    void stopAllWorkspaceAccess();

private:
    // Publishes the replies that history imports completed or added since the last call.
    void publishRepliesCompletedByImport();

    // A turn that an earlier process left open, as finishInterruptedTurns found it: the session,
    // the messages it ended, and the reply whose end never reached the event log (or none).
    struct InterruptedTurn {
        CodexSession session;
        QList<AgentSessionMessage> finished;
        QString unendedReplyID;
    };
    // Publishes the turn's messages and its interrupted end. After an import, a message that an
    // import has since given another state was published by that import and is left out, and
    // the end is left to a turn of this process that runs by then.
    void endInterruptedTurn(const InterruptedTurn& turn, bool afterImport);
    static QCoro::Task<> endInterruptedTurnAfterImport(std::weak_ptr<AgentWorkspaceService*> service,
                                                       InterruptedTurn turn);
    // Keeps the file Codex named for the session's thread as the session's file, when it is one
    // the history import may read (isCodexSessionFile); a session made from the phone has none
    // until then.
    void linkThreadFile(const QUuid& sessionID, const QString& path);

    struct TurnBinding {
        CodexSession session;
        CodexProject project;
        QString key;
        QString assistantMessageID;
    };

    CodexTurnEvents makeTurnEvents(const TurnBinding& binding);
    std::optional<CodexProject> project(const QUuid& projectID);
    AgentSessionMessage newMessage(const QString& key, const QString& role, const QString& kind,
                                   const QString& content, const QString& status) const;
    AgentSessionRealtimeEvent newEvent(const QString& kind, const TurnBinding& binding) const;
    // Writes the session's state, keeping the takeover it holds now.
    void updateSessionState(const QUuid& id, const std::optional<QString>& providerSessionID,
                            std::optional<CodexSessionState> state);
    // Merges the files that a completed file-change item reports into the turn's reply.
    void attachFileChanges(const TurnBinding& binding, const JSONValue::Object& item);
    // Marks every pending approval message of the session under the id as no longer pending.
    void closeStaleApprovals(const QString& key, const QString& approvalID);
    // Completes the turn's reply, with its whole text when given, and publishes it; a store that
    // fails the save is logged under `failureEvent` and keeps the reply to save it later.
    void completeReply(const TurnBinding& binding, const std::optional<QString>& text, AppLogText failureEvent);
    // Completes the reply and publishes its end ("turn_completed").
    void finishTurn(const TurnBinding& binding, bool success, const std::optional<QString>& error);
    // `appended`: the text a streamed piece added to the message's content.
    void publishSessionMessage(const AgentSessionMessage& message, const QString& key,
                               const std::optional<QString>& appended = std::nullopt);
    // With a merge key, the event is a state of what the key names (a message, by its id);
    // without one, it merges as AgentRealtimeHub::sessionEventMergeKey says.
    void publishSessionEvent(const AgentSessionRealtimeEvent& event, const QString& key,
                             const std::optional<QString>& mergeKey = std::nullopt);
    // The payload to every SSE stream under broadcastType, and the envelope to the session's
    // WebSocket subscribers, with one stamp; with a merge key, as the newest state of something
    // (AgentRealtimeHub::publish); logged with its state key for replays (see
    // AgentRealtimeHub::broadcastRealtimeEvent).
    void publish(const QString& broadcastType, const QJsonObject& payload, AgentSessionStreamEnvelope envelope,
                 const QString& key, const QString& mergeKey = {}, const std::optional<QString>& stateKey = std::nullopt);
    // The envelope, stamped, to the session's WebSocket subscribers.
    void publishToSessionStream(AgentSessionStreamEnvelope envelope, const AgentEventMetadata& stamp,
                                const QString& key, const QString& mergeKey = {});

    std::shared_ptr<WorkspaceRepository> m_workspaceRepository;
    std::shared_ptr<CodexSessionScanner> m_codexSessionScanner;
    std::shared_ptr<AgentSessionStore> m_sessionStore;
    std::shared_ptr<CodexAppServerRuntime> m_codexRuntime;
    QPointer<AgentRealtimeHub> m_realtimeHub;
    AppLogger m_logger;
    AgentClock m_clock;
    QHash<QUuid, QString> m_securityScopedFolders;
    std::optional<QString> m_codexSessionStoreFolder;
    // By session key and approval id, the message of the approval its Codex process holds open.
    QHash<QString, QHash<QString, QString>> m_openApprovalMessages;
    // What the turn callbacks hold instead of the service: empty once the service is gone.
    std::shared_ptr<AgentWorkspaceService*> m_self;
    // The keys of the sessions whose interrupted turn ends once their history import is over.
    QSet<QString> m_interruptedTurnsAwaitingImport;
    // Reads Codex session files for syncHistoryOffMainThread, one at a time.
    QThreadPool m_historyReader;
    std::function<void()> m_historyReadHook;
};
