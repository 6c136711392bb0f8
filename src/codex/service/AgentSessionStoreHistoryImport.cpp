// AgentSessionStore::importHistory: one run over a Codex session file.

#include "codex/service/AgentSessionStore.h"
#include "codex/history/CodexHistoryFile.h"
#include "codex/history/CodexHistoryImport.h"
#include "codex/history/CodexHistoryRecords.h"
#include "core/text/VisibleHistoryText.h"
#include "platform/store/ModelStoreError.h"

#include <QScopeGuard>
#include <QSet>

#include <algorithm>

namespace {

using namespace Qt::StringLiterals;

// A message the Agent stored itself, as the local match compares it. The import never
// rewrites their content or status, so one reading serves the whole run.
struct LocalMessage {
    QString id;
    QString role;
    QString normalizedContent;
    bool streaming = false;
    // Streaming, but left so by an earlier process that ended mid-stream: no turn fills it
    // any more.
    bool cutOff = false;
    qint64 sequence = 0;
};

} // namespace

QList<AgentSessionStore::StoredMessage> AgentSessionStore::storedMessages(const QString& sessionID)
{
    QList<StoredMessage> stored;
    if (!m_context) {
        for (const AgentSessionMessage& message : m_fallbackMessages.value(sessionID))
            stored.append({message, std::nullopt});
        return stored;
    }
    for (AgentSessionMessageRecord& record : sessionRecords(sessionID)) {
        AgentSessionMessage message = record.message();
        stored.append({std::move(message), std::move(record)});
    }
    return stored;
}

int AgentSessionStore::importHistory(const QString& sessionID, const QString& sourceFilePath)
{
    if (sourceFilePath.isEmpty())
        return 0;
    const HistoryReadRequest request = historyReadRequest(sessionID, sourceFilePath);
    return applyHistoryRead(request, readHistory(request));
}

AgentSessionStore::HistoryReadRequest AgentSessionStore::historyReadRequest(const QString& sessionID,
                                                                            const QString& sourceFilePath) const
{
    HistoryReadRequest request;
    request.sessionID = sessionID;
    request.sourceFilePath = sourceFilePath;
    // What earlier runs read of the file is kept: an unchanged file is not read again, and one
    // that Codex appended to is read only from where the last run stopped.
    if (const auto known = m_historyFiles.find(sessionID); known != m_historyFiles.end())
        request.previous = known->second;
    const auto imported = m_sessionChangesImported.constFind(sessionID);
    request.skipUnchanged =
        imported != m_sessionChangesImported.cend() && *imported == m_sessionChanges.value(sessionID);
    request.generation = m_historyGenerations.value(sessionID);
    return request;
}

CodexHistoryFileRead AgentSessionStore::readHistory(const HistoryReadRequest& request)
{
    if (request.sourceFilePath.isEmpty())
        return {};
    CodexHistoryFileRead read = readCodexHistoryFile(request.sessionID, request.sourceFilePath, request.previous,
                                                     historyFileByteLimit, request.skipUnchanged);
    // What is kept for the next read holds every record of the file, which for a long session
    // is tens of thousands: those before the newest window are never stored or refreshed again
    // (the window only moves on while the file grows; a shrunk or replaced file is read whole),
    // so they keep only what choosing ids needs, not their text and changes.
    if (read.state && read.outcome == CodexHistoryFileRead::Outcome::read) {
        const qsizetype windowStart = read.state->recordCount - historyRecordWindow;
        for (CodexHistoryItem& item : read.state->items) {
            if (item.position >= windowStart)
                break;
            if (item.message && !item.message->content.isEmpty()) {
                item.message->content = QString();
                item.message->writtenContent = QString();
            }
            if (item.changes)
                item.changes.reset();
        }
    }
    return read;
}

int AgentSessionStore::applyHistoryRead(const HistoryReadRequest& request, CodexHistoryFileRead read)
{
    const QString& sessionID = request.sessionID;
    if (request.sourceFilePath.isEmpty() || m_historyGenerations.value(sessionID) != request.generation)
        return 0;
    settleStreamedText();
    ++m_historyGenerations[sessionID];
    if (read.state)
        m_historyFiles.insert_or_assign(sessionID, std::move(*read.state));
    else
        m_historyFiles.erase(sessionID);
    if (read.outcome != CodexHistoryFileRead::Outcome::read)
        return 0;
    m_sessionChangesImported.insert(sessionID, m_sessionChanges.value(sessionID));
    const QList<CodexHistoryItem>& items = read.items;
    // A file caught while Codex rewrites it can read as nothing at all; that must not wipe
    // the session's history.
    if (read.recordCount == 0) {
        m_logger.info("session-store.history-imported", {{"session", sessionID}, {"count", 0}});
        return 0;
    }

    // A run whose store read or save fails keeps nothing of what it read: the next run reads the
    // whole file again, and the replies it found cut off stay so.
    bool kept = false;
    QStringList completedCutOffReplies;
    // The replies this run completes or adds to a turn of the Agent's own, for the phones.
    QStringList repliesForPhones;
    const auto forgetUnlessKept = qScopeGuard([&] {
        if (kept)
            return;
        m_historyFiles.erase(sessionID);
        m_sessionChangesImported.remove(sessionID);
        for (const QString& id : std::as_const(completedCutOffReplies))
            m_cutOffReplies.insert(id);
    });

    const QDateTime now = m_clock();
    // The session as this run sees it; every change is made here and queued for the one save
    // at the end, so the run reads the store once instead of once per record.
    QList<StoredMessage> session = storedMessages(sessionID);
    const bool hadFallbackList = m_fallbackMessages.contains(sessionID);

    QList<LocalMessage> locals;
    // By sequence, the Agent's own replies: the one right after a message of the user is that
    // message's turn's reply (the two are stored together).
    QHash<qint64, qsizetype> replyIndexBySequence;
    for (const StoredMessage& stored : session) {
        const AgentSessionMessage& message = stored.message;
        if (!message.id.startsWith(importedMessageIDPrefix)) {
            // A reply the start of this process ended is still the cut-off one it was.
            const bool streaming = message.isStreaming() || m_cutOffReplies.contains(message.id);
            if (message.role == u"assistant"_s && message.kind == u"message"_s)
                replyIndexBySequence.insert(message.sequence, locals.size());
            locals.append({message.id, message.role, normalizedHistoryText(message.content), streaming,
                           streaming && !m_streamingHere.contains(message.id), message.sequence});
        }
    }

    QHash<QString, qsizetype> firstIndexByID;
    std::optional<qint64> largestSequence;
    auto reindex = [&] {
        firstIndexByID.clear();
        largestSequence.reset();
        for (qsizetype i = session.size() - 1; i >= 0; --i) {
            firstIndexByID.insert(session[i].message.id, i);
            largestSequence = std::max(largestSequence.value_or(session[i].message.sequence), session[i].message.sequence);
        }
    };
    reindex();

    auto stored = [&](const QString& id) -> StoredMessage* {
        const auto found = firstIndexByID.constFind(id);
        return found == firstIndexByID.cend() ? nullptr : &session[*found];
    };
    auto write = [&](StoredMessage& entry) {
        if (m_context)
            m_context->insert(*entry.record);
    };
    auto touch = [&](StoredMessage& entry) {
        entry.message.updatedAt = now;
        if (entry.record)
            entry.record->updatedAt = now;
    };
    auto removeAll = [&](const auto& shouldRemove) {
        const qsizetype before = session.size();
        session.removeIf([&](const StoredMessage& entry) {
            if (!shouldRemove(entry.message))
                return false;
            if (m_context && entry.record)
                m_context->remove(*entry.record);
            return true;
        });
        if (session.size() != before)
            reindex();
    };
    auto matchingLocal = [&](const QString& role, const QString& content) -> LocalMessage* {
        const QString wanted = normalizedHistoryText(content);
        if (wanted.isEmpty())
            return nullptr;
        for (LocalMessage& local : locals) {
            if (local.role != role)
                continue;
            const QString& have = local.normalizedContent;
            // A reply still streaming stands for the answer it has begun; one that has nothing
            // yet stands for no answer at all (else it would swallow every earlier answer).
            if (have == wanted || (have.size() > wanted.size() && have.contains(wanted))
                || (wanted.size() > have.size() && local.streaming && !have.isEmpty() && wanted.contains(have)))
                return &local;
        }
        return nullptr;
    };

    // The turn the records are in now, when it is one the Agent started (its user message is
    // the Agent's own), and that turn's reply while it stands for none of the turn's answers.
    bool agentsTurn = false;
    std::optional<qsizetype> turnReply;
    // A reply with no text of the answer, or one no turn fills any more, stands for its turn's
    // answer whatever it holds: Codex's file has that answer whole.
    const auto standsForTurnAnswer = [&](const LocalMessage& reply) {
        return reply.normalizedContent.isEmpty() || reply.cutOff;
    };

    QSet<QString> keptIDs;
    QHash<QString, QString> idsByContentKey;
    std::optional<QString> lastAssistantID;
    int count = 0;

    // Codex writes a turn's file changes before its final answer, so changes go to the answer of
    // their own turn: to the one already stored, or held for the one still to come. Records of
    // files without turns follow the last answer before them.
    std::optional<QString> currentTurn;
    QHash<QString, QString> answerByTurn;
    QHash<QString, QList<AgentSessionChanges>> heldChangesByTurn;
    auto attachChanges = [&](const QString& messageID, const AgentSessionChanges& changes) {
        StoredMessage* entry = stored(messageID);
        if (!entry)
            return;
        entry->message.changes = mergedChanges(entry->message.changes, changes);
        if (entry->record)
            entry->record->changesJSON = AgentSessionMessageRecord::jsonText(*entry->message.changes);
        touch(*entry);
        write(*entry);
    };

    // Every record takes part in choosing ids, so a message imported earlier from a record
    // that is still in the file is kept; only the newest records are stored or refreshed.
    const qsizetype windowStart = std::max<qsizetype>(0, read.recordCount - historyRecordWindow);
    for (const CodexHistoryItem& item : items) {
        const bool inWindow = item.position >= windowStart;

        if (item.turnID)
            currentTurn = item.turnID;
        if (inWindow && item.changes) {
            if (currentTurn) {
                if (const auto answer = answerByTurn.constFind(*currentTurn); answer != answerByTurn.cend())
                    attachChanges(*answer, *item.changes);
                else
                    heldChangesByTurn[*currentTurn].append(*item.changes);
                continue;
            }
            if (lastAssistantID) {
                attachChanges(*lastAssistantID, *item.changes);
                continue;
            }
        }

        if (!item.message)
            continue;
        const ImportedHistoryMessage& message = *item.message;
        const QString& contentKey = item.contentKey;
        QString id;
        if (!item.sourceMessageID.isEmpty()) {
            // A response item takes over the id of an earlier record of the same text without
            // a source id, such as the user event Codex writes for the same input.
            const QString earlier = idsByContentKey.value(contentKey);
            if (earlier.startsWith(u"msg_ext_content_")) {
                id = earlier;
            } else {
                id = item.sourceMessageID;
                idsByContentKey.insert(contentKey, id);
            }
        } else {
            id = idsByContentKey.value(contentKey);
            if (id.isEmpty()) {
                id = item.contentMessageID;
                idsByContentKey.insert(contentKey, id);
            }
        }
        keptIDs.insert(id);
        if (!inWindow)
            continue;

        QString currentID = id;
        LocalMessage* local = matchingLocal(message.role, message.content);
        // The answer has no text of the reply of its turn, which stands for it all the same.
        bool takenByTurnsReply = false;
        if (message.role == u"user"_s) {
            agentsTurn = local != nullptr;
            turnReply.reset();
            if (local) {
                if (const auto reply = replyIndexBySequence.constFind(local->sequence + 1);
                    reply != replyIndexBySequence.cend())
                    turnReply = *reply;
            }
        } else if (turnReply) {
            LocalMessage& reply = locals[*turnReply];
            if (local != &reply && standsForTurnAnswer(reply)) {
                local = &reply;
                takenByTurnsReply = true;
            }
            // One answer of the turn is the reply's; any other is an answer of its own.
            if (local == &reply)
                turnReply.reset();
        }
        if (local) {
            // The Agent's own message stands for it; drop a copy an earlier run imported.
            removeAll([&](const AgentSessionMessage& m) { return m.id == id; });
            currentID = local->id;
            // A reply cut off mid-stream holds only what reached the store before the process
            // ended; Codex's file holds the whole answer, which the reply now takes, complete and
            // as Codex wrote it (untrimmed, as the phones that followed it live had it). So does
            // a reply of the answer's turn that no turn of this process fills and that holds less
            // than the answer (nothing at all, when the store could not save its text).
            const QString wanted = normalizedHistoryText(message.content);
            const bool filledHere = local->streaming && !local->cutOff;
            const bool takesAnswer = takenByTurnsReply
                ? !filledHere
                : local->cutOff && wanted.size() >= local->normalizedContent.size()
                      && wanted.contains(local->normalizedContent);
            StoredMessage* entry = takesAnswer ? stored(local->id) : nullptr;
            if (entry) {
                if (m_cutOffReplies.remove(local->id))
                    completedCutOffReplies.append(local->id);
                repliesForPhones.append(local->id);
                local->cutOff = false;
                local->streaming = false;
                local->normalizedContent = wanted;
                entry->message.content = message.writtenContent;
                entry->message.status = u"completed"_s;
                if (entry->record) {
                    entry->record->content = message.writtenContent;
                    entry->record->status = u"completed"_s;
                }
                touch(*entry);
                write(*entry);
            }
        } else if (StoredMessage* entry = stored(id)) {
            entry->message.content = message.content;
            entry->message.status = u"completed"_s;
            if (entry->record) {
                entry->record->content = message.content;
                entry->record->status = u"completed"_s;
            }
            touch(*entry);
            write(*entry);
        } else {
            // A record without a readable time is dated now.
            const QDateTime createdAt = message.createdAt.isValid() ? message.createdAt : now;
            AgentSessionMessage added;
            added.id = id;
            added.sessionID = sessionID;
            added.sequence = largestSequence ? *largestSequence + 1 : 1;
            added.role = message.role;
            added.kind = u"message"_s;
            added.content = message.content;
            added.status = u"completed"_s;
            added.createdAt = createdAt;
            added.updatedAt = createdAt;
            StoredMessage fresh{added, std::nullopt};
            if (m_context)
                fresh.record = AgentSessionMessageRecord::fromMessage(added);
            write(fresh);
            session.append(std::move(fresh));
            firstIndexByID.insert(id, session.size() - 1);
            largestSequence = added.sequence;
            ++count;
            if (agentsTurn && message.role == u"assistant"_s)
                repliesForPhones.append(id);
        }
        if (message.role == u"assistant"_s) {
            lastAssistantID = currentID;
            if (currentTurn) {
                answerByTurn.insert(*currentTurn, currentID);
                for (const AgentSessionChanges& changes : heldChangesByTurn.take(*currentTurn))
                    attachChanges(currentID, changes);
            }
        }
    }

    removeAll([&](const AgentSessionMessage& m) {
        return m.id.startsWith(importedMessageIDPrefix) && !keptIDs.contains(m.id);
    });

    if (m_context) {
        try {
            saveContext();
        } catch (const ModelStoreError&) {
            // Logged by the save. A write that fails never fails the read that asked for the
            // import (a listing, a stream's replay): it goes on with what the store and memory
            // hold, and this run keeps nothing, so the next one reads the whole file again.
            return 0;
        }
    } else {
        if (hadFallbackList || !session.isEmpty()) {
            QList<AgentSessionMessage>& list = m_fallbackMessages[sessionID];
            list.clear();
            for (const StoredMessage& entry : session)
                list.append(entry.message);
        }
        saveFallbackState();
    }
    kept = true;
    for (const QString& id : std::as_const(repliesForPhones)) {
        if (const StoredMessage* entry = stored(id))
            m_repliesCompletedByImport.append({sessionID, entry->message});
    }
    m_logger.info("session-store.history-imported", {{"session", sessionID}, {"count", count}});
    return count;
}

QList<std::pair<QString, AgentSessionMessage>> AgentSessionStore::takeRepliesCompletedByImport()
{
    return std::exchange(m_repliesCompletedByImport, {});
}
