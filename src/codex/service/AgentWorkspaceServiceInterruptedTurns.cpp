// The turns an earlier process left open (killed, crashed, the power gone), ended at the next
// start as interrupted turns, with the whole answer Codex's own file holds where it may be read;
// and the link to that file for a session Codex started a thread for.

#include "codex/service/AgentWorkspaceService.h"

#include "codex/runtime/CodexRuntimeSession.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

void AgentWorkspaceService::finishInterruptedTurns()
{
    const QSet<QString> busy = m_codexRuntime->busySessionIDs();
    // A session whose end waits for its import was found already; its messages are ended.
    QSet<QString> leftAlone = busy;
    leftAlone.unite(m_interruptedTurnsAwaitingImport);
    QHash<QString, QList<AgentSessionMessage>> finishedBySession;
    try {
        for (AgentSessionMessage& message : m_sessionStore->finishInterruptedMessages(leftAlone))
            finishedBySession[message.sessionID].append(std::move(message));
    } catch (const std::exception&) {
        // The store said what it could not read or save; the sessions left live still end here.
    }
    // The turns whose end never reached the phones: an ordinary stop publishes nothing, and a
    // kill may come after the reply was stored and before its end was logged.
    QHash<QString, QString> unendedReplies;
    if (m_realtimeHub)
        unendedReplies = m_realtimeHub->repliesWithoutTurnEnd();

    // The sessions whose turn was cut off: those with a message ended above, those still live,
    // which only a running turn keeps so (its end may have been all that was missing), and those
    // whose reply the phones never saw end.
    QList<CodexSession> interrupted;
    try {
        for (const CodexSession& found : sessions()) {
            const QString key = sessionKey(found.id);
            if (leftAlone.contains(key))
                continue;
            if (found.state == CodexSessionState::Live || finishedBySession.contains(key)
                || unendedReplies.contains(key))
                interrupted.append(found);
        }
    } catch (const std::exception&) {
    }
    QSet<QString> ended;
    for (const CodexSession& found : std::as_const(interrupted)) {
        const QString key = sessionKey(found.id);
        ended.insert(key);
        if (found.state == CodexSessionState::Live) {
            try {
                updateSessionState(found.id, std::nullopt, CodexSessionState::Restorable);
            } catch (const std::exception&) {
            }
        }
        InterruptedTurn turn{found, finishedBySession.value(key), unendedReplies.value(key)};
        m_logger.info("session.turn.interrupted", {{"session", key}, {"messages", turn.finished.size()}});
        // Codex writes each answer to its own file as it goes, so a reply the kill cut off may
        // stand there whole: it is read before the turn ends for the phones, else a later import
        // would publish the reply after that end, and the next start would end the turn again.
        if (isCodexSessionFile(found.sourceFilePath) && QFileInfo::exists(found.sourceFilePath)) {
            m_interruptedTurnsAwaitingImport.insert(key);
            static_cast<void>(endInterruptedTurnAfterImport(m_self, std::move(turn)));
        } else {
            endInterruptedTurn(turn, false);
        }
    }
    // Messages of sessions the catalogue no longer lists are published all the same.
    for (auto entry = finishedBySession.cbegin(); entry != finishedBySession.cend(); ++entry) {
        if (ended.contains(entry.key()))
            continue;
        for (const AgentSessionMessage& message : entry.value())
            publishSessionMessage(message, entry.key());
    }
}

QCoro::Task<> AgentWorkspaceService::endInterruptedTurnAfterImport(std::weak_ptr<AgentWorkspaceService*> service,
                                                                   InterruptedTurn turn)
{
    // Publishes the replies it completed: they reach the phones before the turn's end. Nothing
    // here holds the service while the file is read.
    std::optional<QCoro::Task<int>> import;
    if (const std::shared_ptr<AgentWorkspaceService*> self = service.lock())
        import.emplace((*self)->syncHistoryOffMainThread(turn.session.id));
    if (!import)
        co_return;
    try {
        co_await std::move(*import);
    } catch (const std::exception&) {
    }
    // Gone or stopped meanwhile: nothing more is published for this process's sessions.
    const std::shared_ptr<AgentWorkspaceService*> self = service.lock();
    if (!self)
        co_return;
    (*self)->m_interruptedTurnsAwaitingImport.remove(sessionKey(turn.session.id));
    (*self)->endInterruptedTurn(turn, true);
}

void AgentWorkspaceService::endInterruptedTurn(const InterruptedTurn& turn, bool afterImport)
{
    const QString key = sessionKey(turn.session.id);
    // The state an import gave a message since it was ended is newer, and that import published it.
    const auto changedSince = [&](const AgentSessionMessage& ended) {
        if (!afterImport)
            return false;
        try {
            const std::optional<AgentSessionMessage> now = m_sessionStore->message(ended.id, key);
            return now && (now->content != ended.content || now->status != ended.status);
        } catch (const std::exception&) {
            return false;
        }
    };
    for (const AgentSessionMessage& message : turn.finished) {
        if (!changedSince(message))
            publishSessionMessage(message, key);
    }
    // The reply as stored, whatever its status, is the state the phones end on.
    const QString& replyID = turn.unendedReplyID;
    const bool replyPublished = std::any_of(turn.finished.begin(), turn.finished.end(),
                                            [&replyID](const AgentSessionMessage& message) { return message.id == replyID; });
    if (!replyID.isEmpty() && !replyPublished) {
        try {
            if (const std::optional<AgentSessionMessage> reply = m_sessionStore->message(replyID, key))
                publishSessionMessage(*reply, key);
        } catch (const std::exception&) {
            // Not readable: the phones keep the reply as they had it, and the turn still ends.
        }
    }
    // A turn that started meanwhile ends for the phones with its own end, which would otherwise
    // read as this one's.
    if (afterImport && m_codexRuntime->busySessionIDs().contains(key))
        return;
    std::optional<CodexProject> foundProject;
    try {
        foundProject = project(turn.session.projectID);
    } catch (const std::exception&) {
    }
    if (!foundProject)
        return;
    AgentSessionRealtimeEvent event =
        newEvent(QStringLiteral("turn_completed"), TurnBinding{turn.session, *foundProject, key, QString()});
    event.ok = false;
    event.message = CodexRuntimeSession::interruptedMessage();
    publishSessionEvent(event, key);
}

void AgentWorkspaceService::publishRepliesCompletedByImport()
{
    for (const auto& [key, reply] : m_sessionStore->takeRepliesCompletedByImport())
        publishSessionMessage(reply, key);
}

void AgentWorkspaceService::linkThreadFile(const QUuid& sessionID, const QString& path)
{
    if (!isCodexSessionFile(path)) {
        // Codex keeps its files where the Agent may not read them: a cut-off reply keeps what
        // reached the store.
        m_logger.info("session.thread-file.unreadable", {{"session", sessionKey(sessionID)}});
        return;
    }
    try {
        m_workspaceRepository->updateSessionSourceFile(sessionID, path);
    } catch (const std::exception&) {
    }
}
