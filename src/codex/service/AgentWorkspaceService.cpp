#include "codex/service/AgentWorkspaceService.h"

#include "codex/history/CodexHistoryImport.h"
#include "codex/history/CodexHistoryRecords.h"
#include "codex/runtime/CodexMessageValues.h"
#include "core/json/JSONWriter.h"
#include "core/json/UUIDText.h"
#include "core/sessions/AgentSessionStreamEnvelope.h"
#include "platform/files/SecurityScopedBookmark.h"
#include "platform/process/HeapTuning.h"
#include "workspace/scanner/CodexSessionFilePath.h"
#include "transport/realtime/AgentEventMetadata.h"

#include <QCoroFuture>
#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kSessionStream = QStringLiteral("session");
const QString kStreaming = QStringLiteral("streaming");
const QString kCompleted = QStringLiteral("completed");
// A history read from this size on gives the memory its parsing freed back to the system.
constexpr qint64 kLargeHistoryReadBytes = 4 * 1024 * 1024;

// How the log lines name a root or a session.
QString upperUUID(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The absolute path with "." and ".." folded and, where it exists, symbolic links resolved.
QString resolvedPath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QStringList pathComponents(const QString& path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

AgentWorkspaceService::AgentWorkspaceService(std::shared_ptr<WorkspaceRepository> workspaceRepository,
                                             std::shared_ptr<CodexSessionScanner> codexSessionScanner,
                                             std::shared_ptr<AgentSessionStore> sessionStore,
                                             std::shared_ptr<CodexAppServerRuntime> codexRuntime, AppLogger logger,
                                             AgentClock clock)
    : m_workspaceRepository(std::move(workspaceRepository))
    , m_codexSessionScanner(std::move(codexSessionScanner))
    , m_sessionStore(std::move(sessionStore))
    , m_codexRuntime(std::move(codexRuntime))
    , m_logger(std::move(logger))
    , m_clock(std::move(clock))
    , m_self(std::make_shared<AgentWorkspaceService*>(this))
{
    m_historyReader.setMaxThreadCount(1);
}

AgentWorkspaceService::~AgentWorkspaceService()
{
    // First, so that callbacks a closing runtime still runs find no service.
    m_self.reset();
}

QString AgentWorkspaceService::sessionKey(const QUuid& sessionID)
{
    return uuidText(sessionID);
}

void AgentWorkspaceService::setRealtimeHub(AgentRealtimeHub* hub)
{
    m_realtimeHub = hub;
}

// --- Folder access and catalogue ---

void AgentWorkspaceService::restoreWorkspaceAccess()
{
    stopAllWorkspaceAccess();
    QList<WorkspaceRoot> roots;
    try {
        roots = m_workspaceRepository->fetchWorkspaceRoots();
    } catch (const std::exception&) {
        // The store's log line says what it could not read; nothing is written or forgotten,
        // and the roots' own routes fail as their reads do.
        return;
    }
    for (const WorkspaceRoot& root : roots) {
        if (!root.isEnabled)
            continue;
        const QString rootID = upperUUID(root.id);
        if (!root.bookmarkData) {
            m_logger.debug("workspace.access.missing-bookmark", {{"id", rootID}});
            continue;
        }
        const std::optional<SecurityScopedBookmark::Resolved> resolved = SecurityScopedBookmark::resolve(*root.bookmarkData);
        if (!resolved || !SecurityScopedBookmark::startAccessing(resolved->path)) {
            m_logger.error("workspace.access.failed", {{"id", rootID}});
            continue;
        }
        m_securityScopedFolders.insert(root.id, resolved->path);
        if (resolved->isStale) {
            // A renewal that fails leaves the access started; the next restore tries again.
            try {
                WorkspaceRoot renewed = root;
                renewed.isEnabled = true;
                renewed.bookmarkData = SecurityScopedBookmark::create(resolved->path);
                renewed.path = resolvedPath(resolved->path);
                m_workspaceRepository->saveWorkspaceRoot(renewed);
            } catch (const std::exception&) {
            }
        }
        m_logger.debug("workspace.access.started", {{"id", rootID}, {"stale", resolved->isStale}});
    }
}

void AgentWorkspaceService::stopAllWorkspaceAccess()
{
    for (const QString& folder : std::as_const(m_securityScopedFolders))
        SecurityScopedBookmark::stopAccessing(folder);
    m_securityScopedFolders.clear();
}

void AgentWorkspaceService::configureCodexSessionStore(const std::optional<QString>& folder)
{
    if (m_codexSessionStoreFolder)
        SecurityScopedBookmark::stopAccessing(*m_codexSessionStoreFolder);
    m_codexSessionStoreFolder.reset();
    if (folder) {
        SecurityScopedBookmark::startAccessing(*folder);
        m_codexSessionStoreFolder = folder;
    }
    // The scanner takes the folder on its own thread; a scan already under way keeps the old one.
    m_codexSessionScanner->setSessionStoreFolder(folder);
    m_logger.info("codex.session-store.configured", {{"available", folder.has_value()}});
}

CodexProject AgentWorkspaceService::registerProject(const QUuid& workspaceRootID, const QString& path,
                                                    const QString& name)
{
    const std::optional<WorkspaceRoot> root = m_workspaceRepository->workspaceRoot(workspaceRootID);
    if (!root)
        throw AgentWorkspaceServiceError::workspaceNotFound();
    const QStringList rootComponents = pathComponents(resolvedPath(root->path));
    const QString projectPath = resolvedPath(path);
    const QStringList projectComponents = pathComponents(projectPath);
    const bool inside = projectComponents.size() >= rootComponents.size() &&
        std::equal(rootComponents.cbegin(), rootComponents.cend(), projectComponents.cbegin());
    if (!inside || !QFileInfo::exists(projectPath))
        throw AgentWorkspaceServiceError::invalidProjectPath();

    CodexProject project;
    project.id = QUuid::createUuid();
    project.workspaceRootID = workspaceRootID;
    project.canonicalPath = projectPath;
    project.name = name.isEmpty() ? QFileInfo(projectPath).fileName() : name;
    project.isActive = true;
    project.lastActivityAt = m_clock();
    project.createdAt = m_clock();
    m_workspaceRepository->saveProject(project);
    return project;
}

QList<CodexSession> AgentWorkspaceService::sessions(const std::optional<QUuid>& projectID)
{
    return projectID ? m_workspaceRepository->fetchSessionsOfProject(*projectID) : m_workspaceRepository->fetchSessions();
}

std::optional<CodexSession> AgentWorkspaceService::session(const QUuid& id)
{
    return m_workspaceRepository->fetchSession(id);
}

std::optional<CodexProject> AgentWorkspaceService::project(const QUuid& projectID)
{
    for (CodexProject& project : m_workspaceRepository->fetchProjects()) {
        if (project.id == projectID)
            return std::move(project);
    }
    return std::nullopt;
}

int AgentWorkspaceService::syncHistory(const QUuid& sessionID)
{
    const std::optional<CodexSession> found = session(sessionID);
    if (!found)
        throw AgentWorkspaceServiceError::sessionNotFound();
    // The path may have come from a phone, and what lies there may have changed since it was
    // stored (a file replaced by a link leading out): it is checked right before the read.
    const QString source = isCodexSessionFile(found->sourceFilePath) ? found->sourceFilePath : QString();
    const int added = m_sessionStore->importHistory(sessionKey(sessionID), source);
    publishRepliesCompletedByImport();
    if (added > 0)
        m_logger.info("session.history.synced", {{"id", upperUUID(sessionID)}, {"count", added}});
    return added;
}

QCoro::Task<int> AgentWorkspaceService::syncHistoryOffMainThread(QUuid sessionID)
{
    const std::optional<CodexSession> found = session(sessionID);
    if (!found)
        throw AgentWorkspaceServiceError::sessionNotFound();
    const QString source = isCodexSessionFile(found->sourceFilePath) ? found->sourceFilePath : QString();
    if (source.isEmpty())
        co_return 0;
    // The store and the logger are held, not the service, which may be gone when the read ends.
    const std::shared_ptr<AgentSessionStore> store = m_sessionStore;
    const AppLogger logger = m_logger;
    const std::weak_ptr<AgentWorkspaceService*> weakSelf = m_self;
    const AgentSessionStore::HistoryReadRequest request = store->historyReadRequest(sessionKey(sessionID), source);
    QFuture<CodexHistoryFileRead> reading =
        QtConcurrent::run(&m_historyReader, [request, hook = m_historyReadHook] {
            if (hook)
                hook();
            return AgentSessionStore::readHistory(request);
        });
    CodexHistoryFileRead read = co_await reading;
    // The future holds its result as long as it lives, which is to the end of this call.
    reading = QFuture<CodexHistoryFileRead>();
    // A file that shrank or was replaced is read from its start.
    const qint64 previousOffset = request.previous ? request.previous->offset : 0;
    const qint64 bytesRead = read.outcome == CodexHistoryFileRead::Outcome::read && read.state
        ? read.state->identity.size - (previousOffset <= read.state->identity.size ? previousOffset : 0)
        : 0;
    const int added = store->applyHistoryRead(request, std::move(read));
    if (const std::shared_ptr<AgentWorkspaceService*> self = weakSelf.lock())
        (*self)->publishRepliesCompletedByImport();
    // Parsing a long file made and let go of tens of MiB in small blocks, which the allocator
    // would otherwise keep for good.
    if (bytesRead >= kLargeHistoryReadBytes)
        QThreadPool::globalInstance()->start([] { HeapTuning::returnFreedMemory(); });
    if (added > 0)
        logger.info("session.history.synced", {{"id", upperUUID(sessionID)}, {"count", added}});
    co_return added;
}

QString AgentWorkspaceService::codexDataFolder() const
{
    return m_codexSessionScanner->nextSessionStoreFolder().value_or(CodexSessionScanner::defaultSessionStoreFolder());
}

bool AgentWorkspaceService::isCodexSessionFile(const QString& path) const
{
    return isCodexSessionFilePath(path, codexDataFolder());
}

// --- Messages and turns ---

AgentSessionMessage AgentWorkspaceService::newMessage(const QString& key, const QString& role, const QString& kind,
                                                      const QString& content, const QString& status) const
{
    AgentSessionMessage message;
    message.id = QStringLiteral("msg_") + uuidText(QUuid::createUuid());
    message.sessionID = key;
    message.sequence = m_sessionStore->nextSequence(key);
    message.role = role;
    message.kind = kind;
    message.content = content;
    message.status = status;
    message.createdAt = m_clock();
    message.updatedAt = message.createdAt;
    return message;
}

AgentSessionRealtimeEvent AgentWorkspaceService::newEvent(const QString& kind, const TurnBinding& binding) const
{
    AgentSessionRealtimeEvent event;
    event.kind = kind;
    event.sessionID = binding.key;
    event.projectID = uuidText(binding.project.id);
    event.providerSessionID = binding.session.providerSessionID;
    event.createdAt = m_clock();
    return event;
}

void AgentWorkspaceService::updateSessionState(const QUuid& id, const std::optional<QString>& providerSessionID,
                                               std::optional<CodexSessionState> state)
{
    // The takeover is read now, so that one taken or released while a turn ran is kept.
    const std::optional<CodexSession> current = session(id);
    if (!current)
        return;
    m_workspaceRepository->updateSession(id, providerSessionID, state, std::nullopt, std::nullopt,
                                         current->takeoverByDeviceID, current->takeoverExpiresAt);
}

AgentSessionSendResult AgentWorkspaceService::sendMessage(const QUuid& sessionID, const QString& text,
                                                          const std::optional<QString>& modelID,
                                                          const std::optional<QString>& reasoningEffort)
{
    const std::optional<CodexSession> found = session(sessionID);
    if (!found)
        throw AgentWorkspaceServiceError::sessionNotFound();
    const std::optional<CodexProject> foundProject = project(found->projectID);
    if (!foundProject)
        throw AgentWorkspaceServiceError::sessionNotFound();
    m_workspaceRepository->updateSession(sessionID, std::nullopt, CodexSessionState::Live, std::nullopt, std::nullopt,
                                         found->takeoverByDeviceID, found->takeoverExpiresAt);

    const QString key = sessionKey(sessionID);
    // The message and its reply are stored together or not at all: a store that fails leaves
    // neither, and the session as it was.
    const AgentSessionMessage userMessage = newMessage(key, QStringLiteral("user"), QStringLiteral("message"), text,
                                                       kCompleted);
    AgentSessionMessage placeholder = newMessage(key, QStringLiteral("assistant"), QStringLiteral("message"),
                                                 QString(), kStreaming);
    placeholder.sequence = userMessage.sequence + 1;
    try {
        m_sessionStore->appendAll({userMessage, placeholder});
    } catch (const std::exception&) {
        try {
            m_workspaceRepository->updateSession(sessionID, std::nullopt, found->state, std::nullopt, std::nullopt,
                                                 found->takeoverByDeviceID, found->takeoverExpiresAt);
        } catch (const std::exception&) {
        }
        throw;
    }
    publishSessionMessage(userMessage, key);
    publishSessionMessage(placeholder, key);

    CodexTurnContext context;
    context.internalSessionID = key;
    context.providerSessionID = found->providerSessionID;
    context.projectPath = foundProject->canonicalPath;
    context.message = text;
    context.modelID = modelID ? modelID : found->modelID;
    context.reasoningEffort = reasoningEffort ? reasoningEffort : found->modelLevelID;
    const TurnBinding binding{*found, *foundProject, key, placeholder.id};
    const CodexTurnStart start = m_codexRuntime->startTurn(context, makeTurnEvents(binding));
    m_logger.info("session.message accepted", {{"session", key}, {"delivered", start.delivered}});

    if (start.reason == QStringLiteral("turn_already_active")) {
        // No turn will ever fill this reply, so it ends here; but no turn ended either: the
        // running turn keeps the session's state, and its own end is the one "turn_completed".
        if (const std::optional<AgentSessionMessage> updated = m_sessionStore->updateMessage(
                placeholder.id, key, std::nullopt, kCompleted, std::nullopt, std::nullopt))
            publishSessionMessage(*updated, key);
    } else if (!start.delivered) {
        // A Codex that cannot start fails the session; the reply ends the way a failed turn ends.
        try {
            updateSessionState(sessionID, std::nullopt, CodexSessionState::Failed);
        } catch (const std::exception&) {
        }
        finishTurn(binding, false, start.reason);
    }

    AgentSessionSendResult result;
    result.sessionID = key;
    result.accepted = start.delivered;
    result.deliveredToProvider = start.delivered;
    return result;
}

void AgentWorkspaceService::completeReply(const TurnBinding& binding, const std::optional<QString>& text,
                                          AppLogText failureEvent)
{
    std::optional<AgentSessionMessage> completed;
    try {
        completed = m_sessionStore->finishStreamedMessage(binding.assistantMessageID, binding.key, text, kCompleted);
    } catch (const std::exception& failure) {
        m_logger.error(failureEvent, {{"session", binding.key}, {"error", QString::fromUtf8(failure.what())}});
        // The store keeps the completed reply in memory until it can save it, and lists it so.
        try {
            completed = m_sessionStore->message(binding.assistantMessageID, binding.key);
        } catch (const std::exception&) {
        }
    }
    if (completed)
        publishSessionMessage(*completed, binding.key);
}

void AgentWorkspaceService::finishTurn(const TurnBinding& binding, bool success, const std::optional<QString>& error)
{
    // The turn ends for the phones whether or not the store takes the reply's end.
    completeReply(binding, std::nullopt, "session.reply-end.failed");
    AgentSessionRealtimeEvent event = newEvent(QStringLiteral("turn_completed"), binding);
    event.ok = success;
    event.message = error;
    publishSessionEvent(event, binding.key);
}

CodexTurnEvents AgentWorkspaceService::makeTurnEvents(const TurnBinding& binding)
{
    const std::weak_ptr<AgentWorkspaceService*> weakSelf = m_self;
    // Runs the body with the service, or not at all once the service is gone. A store that
    // fails a callback's read or write has already said so in the log; the turn goes on.
    const auto bound = [weakSelf, binding](auto body) {
        return [weakSelf, binding, body](auto&&... arguments) {
            const std::shared_ptr<AgentWorkspaceService*> self = weakSelf.lock();
            if (!self)
                return;
            try {
                body(**self, binding, arguments...);
            } catch (const std::exception& error) {
                (*self)->m_logger.error("session.turn-event.failed",
                                        {{"session", binding.key}, {"error", QString::fromUtf8(error.what())}});
            }
        };
    };

    CodexTurnEvents events;
    events.onDelta = bound([](AgentWorkspaceService& service, const TurnBinding& turn, const QString& delta,
                              const CodexTurnEvents::TurnID& turnID) {
        // The store keeps the reply in memory while it streams and groups its saves, so a piece
        // costs no read or write of the store; it is published at once.
        const std::optional<AgentSessionMessage> updated =
            service.m_sessionStore->appendStreamedText(turn.assistantMessageID, turn.key, delta, kStreaming);
        if (!updated)
            return;
        service.publishSessionMessage(*updated, turn.key, delta);
        AgentSessionRealtimeEvent event = service.newEvent(QStringLiteral("assistant_delta"), turn);
        event.turnID = turnID;
        event.delta = delta;
        service.publishSessionEvent(event, turn.key);
    });
    events.onAssistantTextDiscarded = bound([](AgentWorkspaceService& service, const TurnBinding& turn,
                                               const QString& discarded, const CodexTurnEvents::TurnID&) {
        const std::optional<AgentSessionMessage> current =
            service.m_sessionStore->message(turn.assistantMessageID, turn.key);
        if (!current || !current->content.endsWith(discarded))
            return;
        // Still streamed text: kept in memory until the store takes it, like every piece.
        if (const std::optional<AgentSessionMessage> updated = service.m_sessionStore->updateStreamedContent(
                turn.assistantMessageID, turn.key, current->content.chopped(discarded.size()), kStreaming))
            service.publishSessionMessage(*updated, turn.key);
    });
    events.onCompletedAssistantText = bound([](AgentWorkspaceService& service, const TurnBinding& turn,
                                               const QString& text) {
        service.completeReply(turn, text, "session.turn-event.failed");
    });
    events.onApprovalRequest = bound([](AgentWorkspaceService& service, const TurnBinding& turn,
                                        const CodexApprovalRequest& request) {
        const QString content = request.message ? *request.message
            : request.title                     ? *request.title
                                                : QStringLiteral("Approval requested.");
        AgentSessionMessage message = service.newMessage(turn.key, QStringLiteral("assistant"),
                                                         QStringLiteral("approval"), content, QStringLiteral("pending"));
        message.approval = AgentSessionApproval{request.approvalID, request.kind, request.command, request.cwd,
                                                request.title,      request.message, request.availableDecisions,
                                                std::nullopt};
        // Codex waits for the answer: the phones are shown the request even while the store
        // cannot save it, which it then keeps in memory until it can.
        service.m_sessionStore->appendShown(message);
        // Codex numbers its requests anew in every process, so the same approval id may name an
        // older message too: an answer resolves this one.
        service.m_openApprovalMessages[turn.key].insert(request.approvalID, message.id);
        service.publishSessionMessage(message, turn.key);
        AgentSessionRealtimeEvent event = service.newEvent(QStringLiteral("approval_request"), turn);
        event.turnID = request.turnID;
        event.approvalID = request.approvalID;
        event.approvalKind = request.kind;
        event.command = request.command;
        event.cwd = request.cwd;
        event.title = request.title;
        event.availableDecisions = request.availableDecisions;
        event.message = request.message;
        service.publishSessionEvent(event, turn.key);
    });
    events.onThreadID = bound([](AgentWorkspaceService& service, const TurnBinding& turn, const QString& threadID) {
        try {
            service.updateSessionState(turn.session.id, threadID, std::nullopt);
        } catch (const std::exception&) {
        }
    });
    events.onThreadFile = bound([](AgentWorkspaceService& service, const TurnBinding& turn, const QString& path) {
        service.linkThreadFile(turn.session.id, path);
    });
    const auto itemEvent = [bound](const QString& kind) {
        return bound([kind](AgentWorkspaceService& service, const TurnBinding& turn, const JSONValue::Object& item,
                            const CodexTurnEvents::TurnID& turnID) {
            AgentSessionRealtimeEvent event = service.newEvent(kind, turn);
            event.turnID = turnID;
            event.item = item;
            // A completed assistant message carries the reply's whole text, which the reply's
            // completed state repeats right after it (Codex completes the same message twice, as
            // an item and as a raw response item): all of them are states of the reply, so a
            // follower that lags has one copy of that text waiting, the newest, never several.
            if (kind == QStringLiteral("item_completed") && codexvalues::isAssistantMessageItem(item))
                service.publishSessionEvent(event, turn.key, turn.assistantMessageID);
            else
                service.publishSessionEvent(event, turn.key);
        });
    };
    events.onItemStarted = itemEvent(QStringLiteral("item_started"));
    events.onItemCompleted = [publishItem = itemEvent(QStringLiteral("item_completed")),
                              attach = bound([](AgentWorkspaceService& service, const TurnBinding& turn,
                                                const JSONValue::Object& item, const CodexTurnEvents::TurnID&) {
                                  service.attachFileChanges(turn, item);
                              })](const JSONValue::Object& item, const CodexTurnEvents::TurnID& turnID) {
        publishItem(item, turnID);
        attach(item, turnID);
    };
    events.onToolDelta = bound([](AgentWorkspaceService& service, const TurnBinding& turn, const QString& kind,
                                  const CodexTurnEvents::ItemID& itemID, const QString& delta,
                                  const CodexTurnEvents::TurnID& turnID) {
        AgentSessionRealtimeEvent event = service.newEvent(QStringLiteral("tool_delta"), turn);
        event.turnID = turnID;
        event.itemID = itemID;
        event.toolKind = kind;
        event.delta = delta;
        service.publishSessionEvent(event, turn.key);
    });
    events.onPlanDelta = bound([](AgentWorkspaceService& service, const TurnBinding& turn,
                                  const CodexTurnEvents::ItemID& itemID, const QString& delta,
                                  const CodexTurnEvents::TurnID& turnID) {
        AgentSessionRealtimeEvent event = service.newEvent(QStringLiteral("plan_delta"), turn);
        event.turnID = turnID;
        event.itemID = itemID;
        event.delta = delta;
        service.publishSessionEvent(event, turn.key);
    });
    events.onMcpProgress = bound([](AgentWorkspaceService& service, const TurnBinding& turn,
                                    const CodexTurnEvents::ItemID& itemID, const QString& progress,
                                    const CodexTurnEvents::TurnID& turnID) {
        AgentSessionRealtimeEvent event = service.newEvent(QStringLiteral("mcp_progress"), turn);
        event.turnID = turnID;
        event.itemID = itemID;
        event.message = progress;
        service.publishSessionEvent(event, turn.key);
    });
    events.onLog = bound([](AgentWorkspaceService& service, const TurnBinding& turn, const QString& stream,
                            const QString& text) {
        AgentSessionRealtimeEvent event = service.newEvent(QStringLiteral("provider_status"), turn);
        event.message = text;
        event.stream = stream;
        service.publishSessionEvent(event, turn.key);
    });
    events.onDone = bound([](AgentWorkspaceService& service, const TurnBinding& turn, bool success,
                             const std::optional<QString>& error) {
        // A turn that the phone or the desktop stopped has not failed: the session stays
        // restorable, as the stop left it.
        const bool stopped = error == CodexRuntimeSession::interruptedMessage()
            || error == CodexRuntimeSession::interruptedStatus();
        try {
            service.updateSessionState(turn.session.id, std::nullopt,
                                       success || stopped ? CodexSessionState::Restorable : CodexSessionState::Failed);
        } catch (const std::exception&) {
        }
        service.finishTurn(turn, success, error);
    });
    return events;
}

bool AgentWorkspaceService::interruptTurn(const QUuid& sessionID)
{
    const std::optional<CodexSession> found = session(sessionID);
    if (!found)
        throw AgentWorkspaceServiceError::sessionNotFound();
    const bool sent = m_codexRuntime->interruptTurn(sessionKey(sessionID));
    m_workspaceRepository->updateSession(sessionID, std::nullopt, CodexSessionState::Restorable, std::nullopt,
                                         std::nullopt, found->takeoverByDeviceID, found->takeoverExpiresAt);
    return sent;
}

QCoro::Task<bool> AgentWorkspaceService::respondToApproval(QUuid sessionID, QString approvalID, QString decision)
{
    const QString key = sessionKey(sessionID);
    if (!co_await m_codexRuntime->respondToApproval(key, approvalID, decision)) {
        // Its turn has ended or its Codex process is gone: no message under this id waits for an
        // answer any more.
        closeStaleApprovals(key, approvalID);
        co_return false;
    }
    // Looked up only now: other sends and callbacks may have run while the answer was written.
    const QString openMessageID = m_openApprovalMessages.value(key).value(approvalID);
    m_openApprovalMessages[key].remove(approvalID);
    std::optional<AgentSessionMessage> message;
    if (!openMessageID.isEmpty())
        message = m_sessionStore->message(openMessageID, key);
    if (!message)
        message = m_sessionStore->messageWithApproval(key, approvalID);
    if (!message)
        co_return true;
    std::optional<AgentSessionApproval> approval = message->approval;
    if (approval)
        approval->resolvedDecision = decision;
    // Codex has the answer: the phones see it resolved, saved or not yet.
    if (const std::optional<AgentSessionMessage> updated =
            m_sessionStore->updateShownMessage(message->id, key, QStringLiteral("resolved"), approval))
        publishSessionMessage(*updated, key);

    const std::optional<CodexSession> found = session(sessionID);
    if (!found)
        co_return true;
    const std::optional<CodexProject> foundProject = project(found->projectID);
    if (!foundProject)
        co_return true;
    AgentSessionRealtimeEvent event = newEvent(QStringLiteral("approval_response"),
                                               TurnBinding{*found, *foundProject, key, QString()});
    event.approvalID = approvalID;
    if (approval)
        event.approvalKind = approval->kind;
    event.decision = decision;
    publishSessionEvent(event, key);
    co_return true;
}

void AgentWorkspaceService::attachFileChanges(const TurnBinding& binding, const JSONValue::Object& item)
{
    const std::optional<AgentSessionChanges> changes = liveFileChanges(JSONValue::object(item).toJSON().toObject());
    if (!changes)
        return;
    // The turn's own reply, whatever Codex streams after the change; the history import later
    // finds the same change in Codex's file and merges it into the same message.
    const std::optional<AgentSessionMessage> reply = m_sessionStore->message(binding.assistantMessageID, binding.key);
    if (!reply)
        return;
    if (const std::optional<AgentSessionMessage> updated =
            m_sessionStore->updateMessage(reply->id, binding.key, std::nullopt, std::nullopt, std::nullopt,
                                          mergedChanges(reply->changes, *changes)))
        publishSessionMessage(*updated, binding.key);
}

void AgentWorkspaceService::closeStaleApprovals(const QString& key, const QString& approvalID)
{
    m_openApprovalMessages[key].remove(approvalID);
    for (const AgentSessionMessage& message : m_sessionStore->pendingApprovalMessages(key, approvalID)) {
        // Resolved without a decision: nobody answered it, and nobody can any more.
        if (const std::optional<AgentSessionMessage> updated = m_sessionStore->updateMessage(
                message.id, key, std::nullopt, QStringLiteral("resolved"), std::nullopt, std::nullopt))
            publishSessionMessage(*updated, key);
    }
}

void AgentWorkspaceService::stop()
{
    try {
        for (const CodexSession& session : sessions()) {
            if (session.state != CodexSessionState::Live)
                continue;
            try {
                m_workspaceRepository->updateSession(session.id, std::nullopt, CodexSessionState::Restorable,
                                                     std::nullopt, std::nullopt, session.takeoverByDeviceID,
                                                     session.takeoverExpiresAt);
            } catch (const std::exception&) {
            }
            // A reply is completed with all the text the store holds for it, in memory too; one
            // the store cannot save stays open, and the next start ends its turn as interrupted.
            try {
                m_sessionStore->finishStreamingMessages(sessionKey(session.id), kCompleted);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    stopAllWorkspaceAccess();
    if (m_codexSessionStoreFolder)
        SecurityScopedBookmark::stopAccessing(*m_codexSessionStoreFolder);
    m_codexSessionStoreFolder.reset();
    // Closing fails the running turns; their callbacks are cut off first, so that the sessions
    // stay restorable and nothing more is published for them.
    m_self = std::make_shared<AgentWorkspaceService*>(this);
    m_codexRuntime->closeAll();
}

// --- Publication ---

void AgentWorkspaceService::publishSessionMessage(const AgentSessionMessage& message, const QString& key,
                                                  const std::optional<QString>& appended)
{
    if (!m_realtimeHub)
        return;
    // A streamed reply goes out whole with every piece: the hub takes it by reference and writes
    // it off the main thread; the event log keeps its text once.
    const AgentEventMetadata stamp = m_realtimeHub->makeEventMetadata();
    try {
        m_realtimeHub->publishSessionMessage(message, key, stamp, appended);
    } catch (const JSONWriteError&) {
        // Reported as every other payload that cannot be written is.
        m_realtimeHub->broadcastRealtimeEvent(QStringLiteral("session.message"), message.toJSON(), stamp);
        publishToSessionStream(
            AgentSessionStreamEnvelope{QStringLiteral("session.message"), {}, {}, {}, {}, message, std::nullopt}, stamp,
            key);
    }
}

void AgentWorkspaceService::publishSessionEvent(const AgentSessionRealtimeEvent& event, const QString& key,
                                                const std::optional<QString>& mergeKey)
{
    publish(QStringLiteral("session.event"), event.toJSON(),
            AgentSessionStreamEnvelope{QStringLiteral("session.status"), {}, {}, {}, {}, std::nullopt, event}, key,
            mergeKey ? *mergeKey : AgentRealtimeHub::sessionEventMergeKey(event),
            // A replay's key is the item's, also where the live merge key is the reply's.
            AgentRealtimeHub::sessionEventMergeKey(event));
}

void AgentWorkspaceService::publish(const QString& broadcastType, const QJsonObject& payload,
                                    AgentSessionStreamEnvelope envelope, const QString& key, const QString& mergeKey,
                                    const std::optional<QString>& stateKey)
{
    if (!m_realtimeHub)
        return;
    // One stamp for both: the phone recognises the same change on either stream.
    const AgentEventMetadata stamp = m_realtimeHub->makeEventMetadata();
    // Logged as the session's, so that its stream's replay finds it among the session's own.
    m_realtimeHub->broadcastRealtimeEvent(broadcastType, payload, stamp, mergeKey, stateKey, key);
    publishToSessionStream(std::move(envelope), stamp, key, mergeKey);
}

void AgentWorkspaceService::publishToSessionStream(AgentSessionStreamEnvelope envelope, const AgentEventMetadata& stamp,
                                                   const QString& key, const QString& mergeKey)
{
    envelope.eventId = stamp.eventID;
    envelope.sequence = stamp.sequence;
    envelope.protocolVersion = stamp.protocolVersion;
    envelope.createdAt = stamp.createdAt;
    m_realtimeHub->publish(envelope, kSessionStream, key, envelope.type, mergeKey);
}
