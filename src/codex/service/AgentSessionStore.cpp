#include "codex/service/AgentSessionStore.h"
#include "platform/files/FileManager.h"
#include "platform/files/FileSystemError.h"

#include "core/json/JSONWriter.h"
#include "platform/store/ModelStoreError.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

// A page of the chosen messages, in ascending sequence, with its cursors.
AgentSessionMessagePage pageOf(QList<AgentSessionMessage> chosen)
{
    AgentSessionMessagePage page;
    if (!chosen.isEmpty()) {
        page.nextCursor = chosen.last().sequence;
        page.previousCursor = chosen.first().sequence;
    }
    page.messages = std::move(chosen);
    return page;
}

using namespace Qt::StringLiterals;

constexpr qint64 smallestPageLimit = 1;
constexpr qint64 largestPageLimit = 200;

} // namespace

AgentSessionStore::AgentSessionStore(std::optional<ModelContext> context, std::optional<QString> fallbackFilePath,
                                     AppLogger logger, AgentClock clock)
    : m_context(std::move(context)),
      m_fallbackFilePath(m_context ? std::nullopt : std::move(fallbackFilePath)),
      m_logger(std::move(logger)),
      m_clock(std::move(clock))
{
}

AgentSessionStore::~AgentSessionStore()
{
    saveStreamedText();
}

std::vector<AgentSessionMessageRecord> AgentSessionStore::sessionRecords(const QString& sessionID)
{
    // No sort: store order is the order in which the messages were first stored.
    return m_context->fetch(
        FetchDescriptor<AgentSessionMessageRecord>(StorePredicate::equal(u"sessionID"_s, sessionID)));
}

std::optional<AgentSessionMessageRecord> AgentSessionStore::record(const QString& id, const QString& sessionID)
{
    if (!m_context)
        return std::nullopt;
    return m_context->fetchFirst(FetchDescriptor<AgentSessionMessageRecord>(
        StorePredicate::equal(u"id"_s, id) && StorePredicate::equal(u"sessionID"_s, sessionID)));
}

QList<AgentSessionMessage> AgentSessionStore::messages(const QString& sessionID)
{
    if (!m_context)
        return m_fallbackMessages.value(sessionID);
    QList<AgentSessionMessage> result;
    QSet<QString> listed;
    for (const AgentSessionMessageRecord& record : sessionRecords(sessionID)) {
        listed.insert(record.id);
        result.append(withUnsavedState(record.message()));
    }
    // Those no save has stored yet come last, as they would once stored.
    for (const AgentSessionMessage& unsaved : unsavedMessagesOf(sessionID))
        if (!listed.contains(unsaved.id))
            result.append(unsaved);
    return result;
}

AgentSessionMessage AgentSessionStore::withUnsavedState(AgentSessionMessage message) const
{
    // Streaming, and what is kept unsaved, change only the text, the status, the approval and
    // the time, never what a read selects by.
    const auto kept = m_streamedMessages.constFind(message.sessionID);
    if (kept != m_streamedMessages.cend() && kept->id == message.id)
        return *kept;
    const auto unsaved = m_unsavedMessages.constFind(message.id);
    if (unsaved != m_unsavedMessages.cend() && unsaved->sessionID == message.sessionID)
        return *unsaved;
    return message;
}

QList<AgentSessionMessage> AgentSessionStore::unsavedMessagesOf(const QString& sessionID) const
{
    QList<AgentSessionMessage> found;
    if (const std::optional<AgentSessionMessage> streamed = streamedMessageOf(sessionID))
        found.append(*streamed);
    // Few: what was shown while the store refused writes, up to unsavedMessageLimit.
    for (const AgentSessionMessage& unsaved : m_unsavedMessages)
        if (unsaved.sessionID == sessionID)
            found.append(unsaved);
    std::stable_sort(found.begin(), found.end(),
                     [](const AgentSessionMessage& a, const AgentSessionMessage& b) { return a.sequence < b.sequence; });
    return found;
}

namespace {

// A page as the store picks it: a listing costs the page, not the session's whole history.
// `unsaved` are the session's messages as this store holds them in memory now (the one being
// streamed, those shown that no save has taken yet), in ascending sequence.
AgentSessionMessagePage storedMessagePage(ModelContext& context, const QString& sessionID, std::optional<qint64> cursor,
                                          qsizetype pageLimit, const std::optional<QString>& direction,
                                          const QList<AgentSessionMessage>& unsaved)
{
    StorePredicate where = StorePredicate::equal(u"sessionID"_s, sessionID);
    bool newestFirst = true;
    std::function<bool(qint64)> inRange = [](qint64) { return true; };
    if (cursor && direction == u"before"_s) {
        where = where && StorePredicate::less(u"sequence"_s, *cursor);
        inRange = [bound = *cursor](qint64 sequence) { return sequence < bound; };
    } else if (cursor && direction == u"after"_s) {
        where = where && StorePredicate::greater(u"sequence"_s, *cursor);
        inRange = [bound = *cursor](qint64 sequence) { return sequence > bound; };
        newestFirst = false;
    }
    const std::vector<AgentSessionMessageRecord> records = context.fetch(FetchDescriptor<AgentSessionMessageRecord>(
        where, {newestFirst ? StoreSort::reverse(u"sequence"_s) : StoreSort::forward(u"sequence"_s)}, pageLimit));
    QList<AgentSessionMessage> chosen;
    QSet<QString> stored;
    for (const AgentSessionMessageRecord& record : records) {
        AgentSessionMessage message = record.message();
        stored.insert(message.id);
        // What is held in memory changes neither the sequence nor the session.
        const auto held = std::find_if(unsaved.cbegin(), unsaved.cend(),
                                       [&](const AgentSessionMessage& kept) { return kept.id == message.id; });
        chosen.append(held != unsaved.cend() ? *held : std::move(message));
    }
    // A message no save has stored yet joins the page where its sequence puts it.
    bool added = false;
    for (const AgentSessionMessage& kept : unsaved) {
        if (!stored.contains(kept.id) && inRange(kept.sequence)) {
            chosen.append(kept);
            added = true;
        }
    }
    // Ascending sequence; messages of one sequence stay in the order they were stored.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const AgentSessionMessage& a, const AgentSessionMessage& b) { return a.sequence < b.sequence; });
    if (added && chosen.size() > pageLimit)
        chosen = newestFirst ? chosen.mid(chosen.size() - pageLimit) : chosen.first(pageLimit);
    return pageOf(std::move(chosen));
}

} // namespace

std::optional<AgentSessionMessage> AgentSessionStore::streamedMessageOf(const QString& sessionID) const
{
    const auto kept = m_streamedMessages.constFind(sessionID);
    if (kept == m_streamedMessages.cend())
        return std::nullopt;
    return *kept;
}

std::function<AgentSessionMessagePage(ModelContext&)> AgentSessionStore::messagePageRead(
    const QString& sessionID, std::optional<qint64> cursor, qint64 limit, const std::optional<QString>& direction)
{
    if (!m_context) {
        // Fallback mode holds its messages in memory: the page costs nothing to take now.
        return [page = messagePage(sessionID, cursor, limit, direction)](ModelContext&) { return page; };
    }
    const qsizetype pageLimit = qsizetype(std::clamp(limit, smallestPageLimit, largestPageLimit));
    // The message being streamed waits in memory for its grouped save, and so may what was shown
    // while the store refused writes: they go along as they are now (their texts are shared, not
    // copied).
    return [sessionID, cursor, pageLimit, direction, unsaved = unsavedMessagesOf(sessionID)](ModelContext& context) {
        return storedMessagePage(context, sessionID, cursor, pageLimit, direction, unsaved);
    };
}

AgentSessionMessagePage AgentSessionStore::messagePage(const QString& sessionID, std::optional<qint64> cursor,
                                                       qint64 limit, const std::optional<QString>& direction)
{
    const qsizetype pageLimit = qsizetype(std::clamp(limit, smallestPageLimit, largestPageLimit));
    if (m_context)
        return storedMessagePage(*m_context, sessionID, cursor, pageLimit, direction, unsavedMessagesOf(sessionID));
    QList<AgentSessionMessage> sorted = messages(sessionID);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const AgentSessionMessage& a, const AgentSessionMessage& b) { return a.sequence < b.sequence; });

    QList<AgentSessionMessage> chosen;
    if (cursor && direction == u"before"_s) {
        const auto end = std::lower_bound(sorted.cbegin(), sorted.cend(), *cursor,
                                          [](const AgentSessionMessage& m, qint64 c) { return m.sequence < c; });
        const auto begin = end - std::min<qsizetype>(pageLimit, end - sorted.cbegin());
        chosen = QList<AgentSessionMessage>(begin, end);
    } else if (cursor && direction == u"after"_s) {
        const auto begin = std::upper_bound(sorted.cbegin(), sorted.cend(), *cursor,
                                            [](qint64 c, const AgentSessionMessage& m) { return c < m.sequence; });
        const auto end = begin + std::min<qsizetype>(pageLimit, sorted.cend() - begin);
        chosen = QList<AgentSessionMessage>(begin, end);
    } else {
        chosen = sorted.mid(std::max<qsizetype>(0, sorted.size() - pageLimit));
    }

    return pageOf(std::move(chosen));
}

std::optional<AgentSessionMessage> AgentSessionStore::message(const QString& id, const QString& sessionID)
{
    // The id is the record's key: one look-up, not a read of the whole session.
    if (m_context) {
        const auto unsaved = m_unsavedMessages.constFind(id);
        if (unsaved != m_unsavedMessages.cend() && unsaved->sessionID == sessionID)
            return *unsaved;
        const std::optional<AgentSessionMessageRecord> stored = record(id, sessionID);
        return stored ? std::optional<AgentSessionMessage>(withUnsavedState(stored->message())) : std::nullopt;
    }
    for (const AgentSessionMessage& message : messages(sessionID))
        if (message.id == id)
            return message;
    return std::nullopt;
}

std::optional<AgentSessionMessage> AgentSessionStore::messageWithApproval(const QString& sessionID,
                                                                          const QString& approvalID)
{
    if (!m_context) {
        for (const AgentSessionMessage& message : m_fallbackMessages.value(sessionID))
            if (message.approval && message.approval->approvalID == approvalID)
                return message;
        return std::nullopt;
    }
    // By the approval's own index entry, in store order: not a read of the session's texts.
    const std::optional<AgentSessionMessageRecord> stored = m_context->fetchFirst(
        FetchDescriptor<AgentSessionMessageRecord>(StorePredicate::equal(u"sessionID"_s, sessionID)
                                                   && StorePredicate::equal(u"approvalID"_s, approvalID)));
    if (stored)
        return withUnsavedState(stored->message());
    // One no save has stored yet comes after every stored one.
    for (const AgentSessionMessage& unsaved : unsavedMessagesOf(sessionID))
        if (unsaved.approval && unsaved.approval->approvalID == approvalID)
            return unsaved;
    return std::nullopt;
}

QList<AgentSessionMessage> AgentSessionStore::pendingApprovalMessages(const QString& sessionID,
                                                                      const QString& approvalID)
{
    const QString pending = u"pending"_s;
    QList<AgentSessionMessage> found;
    if (!m_context) {
        for (const AgentSessionMessage& message : m_fallbackMessages.value(sessionID))
            if (message.status == pending && message.approval && message.approval->approvalID == approvalID)
                found.append(message);
        return found;
    }
    QSet<QString> stored;
    for (const AgentSessionMessageRecord& record : m_context->fetch(FetchDescriptor<AgentSessionMessageRecord>(
             StorePredicate::equal(u"sessionID"_s, sessionID) && StorePredicate::equal(u"approvalID"_s, approvalID)
             && StorePredicate::equal(u"status"_s, pending)))) {
        stored.insert(record.id);
        // Answered in memory, though not saved so yet: no longer waiting.
        if (AgentSessionMessage message = withUnsavedState(record.message()); message.status == pending)
            found.append(std::move(message));
    }
    for (const AgentSessionMessage& unsaved : unsavedMessagesOf(sessionID)) {
        if (!stored.contains(unsaved.id) && unsaved.status == pending && unsaved.approval
            && unsaved.approval->approvalID == approvalID)
            found.append(unsaved);
    }
    return found;
}

qint64 AgentSessionStore::nextSequence(const QString& sessionID)
{
    if (!m_context) {
        qint64 largest = 0;
        for (const AgentSessionMessage& message : m_fallbackMessages.value(sessionID))
            largest = std::max(largest, message.sequence);
        return largest + 1;
    }
    // The one largest entry of the session's index: the same cost for a new session and for one
    // that has grown for months. Messages no save has stored yet count too.
    qint64 largest = m_context->fetchLargest<AgentSessionMessageRecord, qint64>(
                                  u"sequence"_s, StorePredicate::equal(u"sessionID"_s, sessionID))
                         .value_or(0);
    for (const AgentSessionMessage& unsaved : unsavedMessagesOf(sessionID))
        largest = std::max(largest, unsaved.sequence);
    return largest + 1;
}

void AgentSessionStore::append(const AgentSessionMessage& message)
{
    appendAll({message});
}

void AgentSessionStore::appendAll(const QList<AgentSessionMessage>& messages)
{
    settleStreamedText();
    for (const AgentSessionMessage& message : messages)
        noteSessionChange(message.sessionID);
    if (m_context) {
        for (const AgentSessionMessage& message : messages)
            m_context->insert(AgentSessionMessageRecord::fromMessage(message));
        saveContext();
    } else {
        for (const AgentSessionMessage& message : messages)
            m_fallbackMessages[message.sessionID].append(message);
        saveFallbackState();
    }
    // Only a message that was kept is one this store streams.
    for (const AgentSessionMessage& message : messages)
        noteStreaming(message.id, message.status);
}

void AgentSessionStore::appendShown(const AgentSessionMessage& message)
{
    if (!m_context || m_unsavedMessages.size() >= unsavedMessageLimit) {
        append(message);
        return;
    }
    try {
        append(message);
    } catch (const ModelStoreError&) {
        // The save said why in the log; the phones are shown the message all the same.
        keepUnsavedShownMessage(message);
    }
}

std::optional<AgentSessionMessage> AgentSessionStore::updateMessage(const QString& id, const QString& sessionID,
                                                                    const std::optional<QString>& content,
                                                                    const std::optional<QString>& status,
                                                                    const std::optional<AgentSessionApproval>& approval,
                                                                    const std::optional<AgentSessionChanges>& changes)
{
    return changeMessage(id, sessionID, content, status, approval, changes, false);
}

std::optional<AgentSessionMessage> AgentSessionStore::updateShownMessage(
    const QString& id, const QString& sessionID, const std::optional<QString>& status,
    const std::optional<AgentSessionApproval>& approval)
{
    return changeMessage(id, sessionID, std::nullopt, status, approval, std::nullopt, true);
}

std::optional<AgentSessionMessage> AgentSessionStore::changeMessage(const QString& id, const QString& sessionID,
                                                                    const std::optional<QString>& content,
                                                                    const std::optional<QString>& status,
                                                                    const std::optional<AgentSessionApproval>& approval,
                                                                    const std::optional<AgentSessionChanges>& changes,
                                                                    bool shown)
{
    settleStreamedText();
    noteSessionChange(sessionID);
    if (std::optional<AgentSessionMessageRecord> stored = record(id, sessionID)) {
        if (content)
            stored->content = *content;
        if (status)
            stored->status = *status;
        if (approval) {
            stored->approvalJSON = AgentSessionMessageRecord::jsonText(*approval);
            stored->approvalID = approval->approvalID;
        }
        if (changes)
            stored->changesJSON = AgentSessionMessageRecord::jsonText(*changes);
        stored->updatedAt = m_clock();
        m_context->insert(*stored);
        try {
            saveContext();
        } catch (const ModelStoreError&) {
            if (!shown || m_unsavedMessages.size() >= unsavedMessageLimit)
                throw;
            // Logged by the save; the phones are shown the change all the same.
            keepUnsavedShownMessage(stored->message());
        }
        if (status)
            noteStreaming(id, *status);
        return stored->message();
    }

    AgentSessionMessage* const found = fallbackMessage(id, sessionID);
    if (!found)
        return std::nullopt;
    if (content)
        found->content = *content;
    if (status)
        found->status = *status;
    if (approval)
        found->approval = approval;
    if (changes)
        found->changes = changes;
    found->updatedAt = m_clock();
    const AgentSessionMessage updated = *found;
    if (status)
        noteStreaming(id, *status);
    saveFallbackState();
    return updated;
}

std::optional<AgentSessionMessage> AgentSessionStore::updateStreamedContent(const QString& id,
                                                                            const QString& sessionID,
                                                                            const QString& content,
                                                                            const QString& status)
{
    AgentSessionMessage* const found = streamedMessage(id, sessionID);
    if (!found)
        return std::nullopt;
    noteSessionChange(sessionID);
    noteStreaming(id, status);
    found->content = content;
    found->status = status;
    found->updatedAt = m_clock();
    scheduleStreamedTextSave();
    return *found;
}

std::optional<AgentSessionMessage> AgentSessionStore::appendStreamedText(const QString& id, const QString& sessionID,
                                                                         const QString& piece, const QString& status)
{
    AgentSessionMessage* const found = streamedMessage(id, sessionID);
    if (!found)
        return std::nullopt;
    noteSessionChange(sessionID);
    noteStreaming(id, status);
    // Appended in place: the copy handed back shares the text only until the caller lets go of it.
    found->content += piece;
    found->status = status;
    found->updatedAt = m_clock();
    scheduleStreamedTextSave();
    return *found;
}

AgentSessionMessage* AgentSessionStore::streamedMessage(const QString& id, const QString& sessionID)
{
    if (!m_context)
        return fallbackMessage(id, sessionID);
    const auto kept = m_streamedMessages.find(sessionID);
    if (kept != m_streamedMessages.end() && kept->id == id)
        return &*kept;
    // Another message of the session streams now: what the earlier one got is saved first.
    settleStreamedText();
    const std::optional<AgentSessionMessageRecord> stored = record(id, sessionID);
    if (!stored)
        return nullptr;
    return &*m_streamedMessages.insert(sessionID, stored->message());
}

void AgentSessionStore::settleStreamedText()
{
    if (!m_context)
        return;
    // Into the context, where the operation's own save takes them along (or the grouped save, if
    // the operation saves nothing). The unsaved shown messages stay in memory as well, until a
    // save takes them.
    if (!m_unsavedMessagesInContext) {
        for (const AgentSessionMessage& message : std::as_const(m_unsavedMessages))
            m_context->insert(AgentSessionMessageRecord::fromMessage(message));
        m_unsavedMessagesInContext = !m_unsavedMessages.isEmpty();
    }
    for (const AgentSessionMessage& message : std::as_const(m_streamedMessages)) {
        m_context->insert(AgentSessionMessageRecord::fromMessage(message));
        m_settledStreamedMessages.insert(message.sessionID, message);
    }
    m_streamedMessages.clear();
}

void AgentSessionStore::keepUnsavedShownMessage(const AgentSessionMessage& message)
{
    m_unsavedMessages.insert(message.id, message);
    m_streamedTextSaveFailed = true;
    scheduleStreamedTextSave();
}

void AgentSessionStore::keepUnsavedStreamedText()
{
    // The failed save dropped every change it carried, the text handed over by settling among
    // them; that text is back in memory as it was, unless the session streams another message
    // by now.
    for (auto settled = m_settledStreamedMessages.cbegin(); settled != m_settledStreamedMessages.cend(); ++settled) {
        if (!m_streamedMessages.contains(settled.key()))
            m_streamedMessages.insert(settled.key(), settled.value());
    }
    m_settledStreamedMessages.clear();
    if (m_streamedMessages.isEmpty() && m_unsavedMessages.isEmpty())
        return;
    m_streamedTextSaveFailed = true;
    scheduleStreamedTextSave();
}

void AgentSessionStore::scheduleStreamedTextSave()
{
    if (!m_streamedTextTimer) {
        m_streamedTextTimer = std::make_unique<QTimer>();
        m_streamedTextTimer->setSingleShot(true);
        m_streamedTextTimer->setInterval(streamedTextSaveInterval);
        QObject::connect(m_streamedTextTimer.get(), &QTimer::timeout, [this] {
            // While the store starts its journal over, the text stays in memory, where the
            // reads find it, and is saved a moment later.
            if (m_context && m_context->container()->isMakingRoom())
                m_streamedTextTimer->start(ModelContainer::roomRetryInterval);
            else
                saveStreamedText();
        });
    }
    m_streamedTextWaiting = true;
    if (m_streamedTextTimer->isActive())
        return;
    // Each save writes the whole of a streaming message, so a long one is saved less often and
    // a long reply costs the same per piece as a short one.
    qint64 bytes = 0;
    for (const AgentSessionMessage& message : std::as_const(m_streamedMessages))
        bytes += message.content.size() * qint64(sizeof(QChar));
    const std::chrono::milliseconds shortest =
        m_streamedTextSaveFailed ? failedStreamedTextRetryInterval : streamedTextSaveInterval;
    m_streamedTextTimer->start(std::max(shortest, std::chrono::milliseconds(bytes * 1000 / streamedTextBytesPerSecond)));
}

void AgentSessionStore::saveStreamedText()
{
    if (!m_streamedTextWaiting)
        return;
    m_streamedTextWaiting = false;
    if (m_streamedTextTimer)
        m_streamedTextTimer->stop();
    if (m_context) {
        for (const AgentSessionMessage& message : std::as_const(m_streamedMessages))
            m_context->insert(AgentSessionMessageRecord::fromMessage(message));
        if (!m_unsavedMessagesInContext) {
            for (const AgentSessionMessage& message : std::as_const(m_unsavedMessages))
                m_context->insert(AgentSessionMessageRecord::fromMessage(message));
            m_unsavedMessagesInContext = !m_unsavedMessages.isEmpty();
        }
        // Streamed text needs no disk sync: a commit without one survives a crash of the
        // Agent, and after a power loss at most the last interval of it is missing, which
        // Codex's own session file still holds and the next history import reads back. The
        // user's message, a turn's end and every other state change a restart must see are
        // saved to survive a power loss as they happen (and take any waiting text with them).
        // A grouped save that fails has no one to answer: the log says it, and the text stays
        // in memory for the reads and the retry.
        try {
            saveContext(ModelContainer::Durability::processCrash);
        } catch (const ModelStoreError&) {
        }
    } else {
        saveFallbackState();
    }
}

std::optional<AgentSessionMessage> AgentSessionStore::finishStreamedMessage(const QString& id,
                                                                            const QString& sessionID,
                                                                            const std::optional<QString>& content,
                                                                            const QString& status)
{
    if (!m_context)
        return updateMessage(id, sessionID, content, status, std::nullopt, std::nullopt);
    AgentSessionMessage* const found = streamedMessage(id, sessionID);
    if (!found)
        return std::nullopt;
    noteSessionChange(sessionID);
    noteStreaming(id, status);
    if (content)
        found->content = *content;
    found->status = status;
    found->updatedAt = m_clock();
    const AgentSessionMessage ended = *found;
    // Saved the way every other write is, so that a failure keeps it in memory (settled).
    settleStreamedText();
    saveContext();
    return ended;
}

void AgentSessionStore::finishStreamingMessages(const QString& sessionID, const QString& status)
{
    const QString streaming = u"streaming"_s;
    QStringList ids;
    if (m_context) {
        // Found by their status in the session's index, not by reading the session's texts.
        for (const AgentSessionMessageRecord& record : m_context->fetch(FetchDescriptor<AgentSessionMessageRecord>(
                 StorePredicate::equal(u"status"_s, streaming) && StorePredicate::equal(u"sessionID"_s, sessionID))))
            ids.append(record.id);
        // One streamed now has its newest status in memory only.
        if (const std::optional<AgentSessionMessage> streamed = streamedMessageOf(sessionID)) {
            ids.removeAll(streamed->id);
            if (streamed->isStreaming())
                ids.append(streamed->id);
        }
    } else {
        for (const AgentSessionMessage& message : m_fallbackMessages.value(sessionID))
            if (message.isStreaming())
                ids.append(message.id);
    }
    for (const QString& id : std::as_const(ids))
        updateMessage(id, sessionID, std::nullopt, status, std::nullopt, std::nullopt);
}

QList<AgentSessionMessage> AgentSessionStore::finishInterruptedMessages(const QSet<QString>& sessionsWithTurns)
{
    const QString streaming = u"streaming"_s;
    const QString pending = u"pending"_s;
    const auto isInterrupted = [&](const AgentSessionMessage& message) {
        return (message.status == streaming || (message.status == pending && message.kind == u"approval"_s))
               && !sessionsWithTurns.contains(message.sessionID) && !m_streamingHere.contains(message.id);
    };
    const QDateTime now = m_clock();
    // The message as it ends: a reply with the text it has, an approval that nobody answered
    // and nobody can answer any more.
    const auto finish = [&](AgentSessionMessage& message) {
        if (message.status == streaming) {
            message.status = u"completed"_s;
            m_cutOffReplies.insert(message.id);
        } else {
            message.status = u"resolved"_s;
        }
        message.updatedAt = now;
        noteSessionChange(message.sessionID);
    };

    QList<AgentSessionMessage> finished;
    if (!m_context) {
        for (QList<AgentSessionMessage>& list : m_fallbackMessages) {
            for (AgentSessionMessage& message : list) {
                if (!isInterrupted(message))
                    continue;
                finish(message);
                finished.append(message);
            }
        }
        if (!finished.isEmpty())
            saveFallbackState();
        return finished;
    }

    settleStreamedText();
    std::vector<AgentSessionMessageRecord> records = m_context->fetch(FetchDescriptor<AgentSessionMessageRecord>(
        StorePredicate::isIn(u"status"_s, QStringList{streaming, pending})));
    for (AgentSessionMessageRecord& record : records) {
        AgentSessionMessage message = record.message();
        if (!isInterrupted(message))
            continue;
        finish(message);
        // The record keeps its stored approval text as it is.
        record.status = message.status;
        record.updatedAt = message.updatedAt;
        m_context->insert(record);
        finished.append(std::move(message));
    }
    if (!finished.isEmpty())
        saveContext();
    return finished;
}

void AgentSessionStore::removeMessage(const QString& id, const QString& sessionID)
{
    settleStreamedText();
    noteSessionChange(sessionID);
    if (std::optional<AgentSessionMessageRecord> stored = record(id, sessionID)) {
        m_context->remove(*stored);
        saveContext();
    } else {
        const auto list = m_fallbackMessages.find(sessionID);
        if (list != m_fallbackMessages.end())
            list->removeIf([&](const AgentSessionMessage& message) { return message.id == id; });
        saveFallbackState();
    }
    m_streamingHere.remove(id);
    m_cutOffReplies.remove(id);
}

void AgentSessionStore::noteStreaming(const QString& id, const QString& status)
{
    if (status == u"streaming"_s)
        m_streamingHere.insert(id);
    else
        m_streamingHere.remove(id);
}

AgentSessionMessage* AgentSessionStore::fallbackMessage(const QString& id, const QString& sessionID)
{
    const auto list = m_fallbackMessages.find(sessionID);
    if (list == m_fallbackMessages.end())
        return nullptr;
    const auto found = std::find_if(list->begin(), list->end(), [&](const auto& message) { return message.id == id; });
    return found == list->end() ? nullptr : &*found;
}

void AgentSessionStore::saveContext(ModelContainer::Durability durability)
{
    if (!m_context)
        return;
    // A save takes any waiting streamed text along.
    if (m_streamedTextWaiting && durability == ModelContainer::Durability::powerLoss) {
        m_streamedTextWaiting = false;
        m_streamedTextTimer->stop();
    }
    // Every save leaves the context empty, whether it writes what it holds or drops it.
    const bool tookUnsavedMessages = std::exchange(m_unsavedMessagesInContext, false);
    try {
        m_context->save(durability);
        ++(durability == ModelContainer::Durability::powerLoss ? m_syncedSaves : m_unsyncedSaves);
        m_settledStreamedMessages.clear();
        if (tookUnsavedMessages)
            m_unsavedMessages.clear();
        m_streamedTextSaveFailed = false;
    } catch (const ModelStoreError& error) {
        // The retries of a grouped save that failed say nothing new.
        if (durability == ModelContainer::Durability::powerLoss || !m_streamedTextSaveFailed) {
            m_logger.error("session-store.swiftdata-save.failed",
                           {{"error", error.message() + (error.detail().isEmpty() ? QString() : u": "_s + error.detail())}});
        }
        keepUnsavedStreamedText();
        throw;
    }
}

void AgentSessionStore::saveFallbackState()
{
    // The whole document is written, waiting streamed text with it.
    if (m_streamedTextWaiting) {
        m_streamedTextWaiting = false;
        m_streamedTextTimer->stop();
    }
    if (!m_fallbackFilePath)
        return;
    const QString& path = *m_fallbackFilePath;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        m_logger.error("session-store.fallback-save.failed",
                       {{"error", u"The folder "_s + folder + u" could not be created."_s}});
        return;
    }

    QJsonObject sessions;
    for (auto list = m_fallbackMessages.cbegin(); list != m_fallbackMessages.cend(); ++list) {
        QJsonArray array;
        for (const AgentSessionMessage& message : list.value())
            array.append(message.toJSON());
        sessions.insert(list.key(), array);
    }
    QByteArray bytes;
    try {
        bytes = writeJSON(QJsonObject{{u"messages"_s, sessions}});
    } catch (const JSONWriteError& error) {
        m_logger.error("session-store.fallback-save.failed", {{"error", error.message()}});
        return;
    }

    try {
        FileManager::writeFileAtomically(path, bytes);
    } catch (const FileSystemError& error) {
        m_logger.error("session-store.fallback-save.failed", {{"error", error.message()}});
    }
}
