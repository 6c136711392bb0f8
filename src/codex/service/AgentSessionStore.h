#pragma once

#include "codex/history/CodexHistoryFile.h"
#include "core/sessions/AgentSessionApproval.h"
#include "core/sessions/AgentSessionChanges.h"
#include "core/sessions/AgentSessionMessage.h"
#include "core/sessions/AgentSessionMessagePage.h"
#include "core/sessions/AgentSessionMessageRecord.h"
#include "core/settings/AgentClock.h"
#include "platform/logging/AppLogger.h"
#include "platform/store/ModelContext.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// The message history of every Codex session the Agent drives: what the phone sends, the
// assistant replies streaming in during a turn, approval requests, and the history imported
// from Codex's own session files (importHistory).
//
// Owns its store context, or, without one, an in-memory document that it writes whole to a
// JSON file after every change ({"messages": {session key: [message, ...]}}, sorted keys,
// written atomically) when it was given a file path. Exactly one of the two is written.
//
// A session is addressed by its key, the lower-case text of the Codex session's UUID; keys,
// message ids and approval ids compare as exact text. Sequence numbers are the callers'
// (take them from nextSequence); the store neither assigns nor checks them.
//
// A store read that fails throws ModelStoreError (the store logs it with its table), never an
// empty history or a message not found: a damaged page must not look like no messages. A store
// save that fails is logged ("session-store.swiftdata-save.failed error=…"), drops that
// operation's change whole (what this store keeps in memory about it too) and throws
// ModelStoreError, so that no caller answers it as done; only the grouped saves of streamed text,
// which no caller waits for, log and go on. The message being streamed is the exception to
// dropping: the phones were shown its text, so a failed save that carried it (any save does)
// leaves it in memory as it was, seen by every read, and the grouped save tries again every
// failedStreamedTextRetryInterval until the store takes it. What the phones are shown at once
// whatever the store does (appendShown, updateShownMessage: an approval Codex asks for, and its
// answer) is kept the same way: a save that fails leaves it in memory, seen by every read, and
// the same retry saves it. In fallback mode nothing throws: a failed file write
// ("session-store.fallback-save.failed error=…") keeps the change in memory and the previous file
// whole, and the next good write carries every change since.
//
// Saves are made to survive a power loss (the store syncs them off the main thread at once, and
// whoever tells of them waits for that), except the grouped saves of streamed text
// (appendStreamedText, updateStreamedContent), which ask for no sync and hold back while the
// store makes room (ModelContainer::isMakingRoom). The message being streamed is kept in
// memory between those saves, so a piece costs neither a read nor a write of the store; reads
// see it as it is, and every other write first hands it to the context and saves it along.
//
// In store mode every call but messages() and the history import finds what it needs through an
// index, so its cost does not grow with what the session holds.
//
// Main thread only; nothing suspends.
class AgentSessionStore {
public:
    // Files larger than this are not imported (exactly this size is).
    static constexpr qint64 historyFileByteLimit = 33'554'432;
    // Only the newest records of a session file are stored or refreshed by one import.
    static constexpr qsizetype historyRecordWindow = 2'000;

    // With a context: store mode, and the file path is never used. Without one: fallback mode,
    // starting from an empty document.
    AgentSessionStore(std::optional<ModelContext> context, std::optional<QString> fallbackFilePath, AppLogger logger,
                      AgentClock clock = systemClock());
    ~AgentSessionStore();
    AgentSessionStore(const AgentSessionStore&) = delete;
    AgentSessionStore& operator=(const AgentSessionStore&) = delete;

    // The session's messages in the order they were first stored (not sorted by sequence).
    QList<AgentSessionMessage> messages(const QString& sessionID);

    // One page in ascending sequence. The limit is clamped to 1...200. "before" with a cursor
    // gives the last `limit` messages with a smaller sequence, "after" with a cursor the first
    // `limit` with a larger one; anything else (also other letter cases) the newest `limit`.
    // nextCursor is the last message's sequence, previousCursor the first's; an empty page has
    // neither.
    AgentSessionMessagePage messagePage(const QString& sessionID, std::optional<qint64> cursor, qint64 limit,
                                        const std::optional<QString>& direction);
    // The same page as a read that may run on another thread, through a context of its own on
    // this store's file (given when it runs); the message being streamed is taken as it is
    // when this is called, since its newest text may still wait for its save. Touches nothing
    // of this store when it runs.
    std::function<AgentSessionMessagePage(ModelContext& context)>
    messagePageRead(const QString& sessionID, std::optional<qint64> cursor, qint64 limit,
                    const std::optional<QString>& direction);

    // The first message of the session with this id.
    std::optional<AgentSessionMessage> message(const QString& id, const QString& sessionID);
    // The first message of the session carrying an approval with this id.
    std::optional<AgentSessionMessage> messageWithApproval(const QString& sessionID, const QString& approvalID);
    // The session's "pending" messages carrying an approval with this id, in store order.
    QList<AgentSessionMessage> pendingApprovalMessages(const QString& sessionID, const QString& approvalID);

    // One more than the session's largest sequence; 1 for a session without messages.
    qint64 nextSequence(const QString& sessionID);

    // Stores the message at the end of its session; appending the same id twice stores it twice
    // in fallback mode (in store mode the id is the record's key and the second one replaces it).
    void append(const AgentSessionMessage& message);
    // Appends them in order in one save: all of them are stored, or none.
    void appendAll(const QList<AgentSessionMessage>& messages);

    // append for a message the phones are shown at once whatever the store does (an approval
    // Codex asks for): a save that fails is logged and keeps the message in memory, seen by every
    // read, until the grouped save's retry stores it. Throws ModelStoreError as append does only
    // past unsavedMessageLimit messages kept so.
    void appendShown(const AgentSessionMessage& message);
    static constexpr qsizetype unsavedMessageLimit = 256;

    // Overwrites each given field, sets updatedAt to now (also when nothing is given) and saves.
    // No call clears an approval or the changes. Absent when no message has this id.
    std::optional<AgentSessionMessage> updateMessage(const QString& id, const QString& sessionID,
                                                     const std::optional<QString>& content,
                                                     const std::optional<QString>& status,
                                                     const std::optional<AgentSessionApproval>& approval,
                                                     const std::optional<AgentSessionChanges>& changes);

    // updateMessage for a change the phones are shown whatever the store does (an approval
    // answered): a save that fails keeps the message in memory as changed, like appendShown.
    // Throws ModelStoreError only when the message cannot be read.
    std::optional<AgentSessionMessage> updateShownMessage(const QString& id, const QString& sessionID,
                                                          const std::optional<QString>& status,
                                                          const std::optional<AgentSessionApproval>& approval);

    // updateMessage for a text piece streamed into a message: the content and status are
    // replaced and updatedAt set now, and the result is seen at once by every read of this store, but the
    // save is grouped: at most one commit per streamedTextSaveInterval, whatever the number of
    // pieces, and without a disk sync (see saveStreamedText). Absent when no message has this id.
    std::optional<AgentSessionMessage> updateStreamedContent(const QString& id, const QString& sessionID,
                                                             const QString& content, const QString& status);
    // updateStreamedContent with the piece appended to the content the message has. Only the
    // first piece of a message (or the first after another operation of the store) reads it;
    // the others cost the piece.
    std::optional<AgentSessionMessage> appendStreamedText(const QString& id, const QString& sessionID,
                                                          const QString& piece, const QString& status);
    // Ends the message being streamed with the status and, when given, its whole text, saved at
    // once to survive a power loss. A save that fails throws as any other, but the message stays in memory
    // in its ended state and is saved with the streamed text once the store takes writes again.
    // Absent when no message has this id.
    std::optional<AgentSessionMessage> finishStreamedMessage(const QString& id, const QString& sessionID,
                                                             const std::optional<QString>& content,
                                                             const QString& status);
    // Saves the streamed text that waits for its interval now.
    void saveStreamedText();
    static constexpr std::chrono::milliseconds streamedTextSaveInterval{25};
    // How soon a grouped save that failed is tried again (the store may be full or read-only
    // for as long as the user takes to free it).
    static constexpr std::chrono::milliseconds failedStreamedTextRetryInterval =
        ModelContainer::refusedSaveRetryInterval;
    // How many bytes of streaming messages a second the grouped saves write at most: a long
    // message waits longer between saves.
    static constexpr qint64 streamedTextBytesPerSecond = 2 * 1024 * 1024;
    // How many saves asked for a sync and how many did not, for measuring.
    qint64 syncedSaveCount() const { return m_syncedSaves; }
    qint64 unsyncedSaveCount() const { return m_unsyncedSaves; }

    // Gives every "streaming" message of the session the status, one save per message.
    void finishStreamingMessages(const QString& sessionID, const QString& status);

    // Ends what an earlier process left open when it ended without its stop (killed, crashed,
    // the power gone): every reply of any session still "streaming" is "completed" with the
    // text it holds, every approval still "pending" is "resolved" without a decision. Replies
    // this store streams itself and the sessions in `sessionsWithTurns` (a turn of this process
    // runs there) are left alone. A reply ended here still takes the whole answer from Codex's
    // file at the session's next history import. Returns the ended messages; one save. The
    // messages are found by their status, so the cost is theirs, not the store's.
    QList<AgentSessionMessage> finishInterruptedMessages(const QSet<QString>& sessionsWithTurns);

    // Removes the message with this id (in fallback mode every copy of it).
    void removeMessage(const QString& id, const QString& sessionID);

    // Brings the Codex session file at `sourceFilePath` into the session: new user messages
    // and final answers are stored (ids "msg_ext_…" derived from the session key and the
    // file's content, sequences after everything the session holds), messages imported before
    // get the file's current text, the Agent's own messages stand for their imported twins (a
    // reply of the Agent's own turn also for its turn's answer when it holds none of it, or is
    // cut off, and no turn of this process fills it: it takes that answer whole instead),
    // applied file changes are attached to the final answer of their own Codex turn (in a file
    // without turns, to the assistant message before them), and imported
    // messages whose records left the file are removed. Only the newest historyRecordWindow
    // records are stored or refreshed; an earlier import whose record is still in the file
    // stays as it is. Returns how many messages were stored anew. An empty path, an unreadable
    // file, one over historyFileByteLimit, one that is not UTF-8, or one without any record
    // (Codex may be rewriting it) change nothing and give 0. The whole run is one save; a store
    // that cannot be read throws ModelStoreError, one that cannot save gives 0 (logged), so that
    // a failed write never fails the read that asked for the import; either way the run keeps
    // nothing and the next run reads the file whole.
    int importHistory(const QString& sessionID, const QString& sourceFilePath);

    // importHistory in three steps, so that the reading and parsing of the file, whose cost
    // grows with it, runs off the main thread: historyReadRequest says what to read (main
    // thread), readHistory reads (any thread) and applyHistoryRead brings the result into the
    // session (main thread), with the same outcome as importHistory. A read that another import
    // overtook meanwhile is dropped and gives 0: that import saw the file as it was then or later.
    struct HistoryReadRequest {
        QString sessionID;
        QString sourceFilePath;
        std::optional<CodexHistoryFileState> previous;
        bool skipUnchanged = true;
        quint64 generation = 0;
    };
    HistoryReadRequest historyReadRequest(const QString& sessionID, const QString& sourceFilePath) const;
    static CodexHistoryFileRead readHistory(const HistoryReadRequest& request);
    int applyHistoryRead(const HistoryReadRequest& request, CodexHistoryFileRead read);

    // The replies that imports have completed since the last call with the answer Codex's file
    // holds (cut off by an earlier process, or left without text), and the answers they added to
    // turns the Agent started, each with its session id, in the order of the file. The phones
    // were last given such a reply as it was cut off, and were never given such an answer.
    QList<std::pair<QString, AgentSessionMessage>> takeRepliesCompletedByImport();

private:
    // A message of the session as the import works on it, with its record in store mode.
    struct StoredMessage {
        AgentSessionMessage message;
        std::optional<AgentSessionMessageRecord> record;
    };

    std::vector<AgentSessionMessageRecord> sessionRecords(const QString& sessionID);
    std::optional<AgentSessionMessageRecord> record(const QString& id, const QString& sessionID);
    QList<StoredMessage> storedMessages(const QString& sessionID);
    void saveContext(ModelContainer::Durability durability = ModelContainer::Durability::powerLoss);
    void saveFallbackState();
    // The message in the fallback state, or nullptr.
    AgentSessionMessage* fallbackMessage(const QString& id, const QString& sessionID);
    void scheduleStreamedTextSave();
    // Hands the messages kept in memory to the context (their save still waits) and forgets
    // the streamed ones, before an operation that writes the store some other way. Reads see
    // them through withUnsavedState instead, so a read in mid-stream neither saves nor reads them
    // back. A save that fails gives the streamed ones back to memory (keepUnsavedStreamedText);
    // the shown ones stay there until a save takes them.
    void settleStreamedText();
    void keepUnsavedStreamedText();
    // Keeps a shown message whose save failed, for the reads and the retry.
    void keepUnsavedShownMessage(const AgentSessionMessage& message);
    // The message as this store holds it now: its streamed or unsaved state where it has one.
    AgentSessionMessage withUnsavedState(AgentSessionMessage message) const;
    // The session's message being streamed and its unsaved shown messages, as they are now
    // (store mode).
    QList<AgentSessionMessage> unsavedMessagesOf(const QString& sessionID) const;
    std::optional<AgentSessionMessage> streamedMessageOf(const QString& sessionID) const;
    std::optional<AgentSessionMessage> changeMessage(const QString& id, const QString& sessionID,
                                                     const std::optional<QString>& content,
                                                     const std::optional<QString>& status,
                                                     const std::optional<AgentSessionApproval>& approval,
                                                     const std::optional<AgentSessionChanges>& changes, bool shown);
    // The session's message being streamed, kept in memory (store mode), read once when it is
    // not; nullptr when no message has this id.
    AgentSessionMessage* streamedMessage(const QString& id, const QString& sessionID);
    void noteSessionChange(const QString& sessionID) { ++m_sessionChanges[sessionID]; }
    // Keeps m_streamingHere up to date with a message's new status.
    void noteStreaming(const QString& id, const QString& status);

    std::optional<ModelContext> m_context;
    std::optional<QString> m_fallbackFilePath;
    QHash<QString, QList<AgentSessionMessage>> m_fallbackMessages;
    AppLogger m_logger;
    AgentClock m_clock;
    std::unique_ptr<QTimer> m_streamedTextTimer;
    bool m_streamedTextWaiting = false;
    // Per session, the message being streamed, as it is now (store mode). Its text waits for the
    // grouped save while m_streamedTextWaiting.
    QHash<QString, AgentSessionMessage> m_streamedMessages;
    // By id, the shown messages (appendShown, updateShownMessage) that no save has taken yet, as
    // they are now (store mode). A save that succeeds took them along (settling hands them to
    // the context), one that fails leaves them here.
    QHash<QString, AgentSessionMessage> m_unsavedMessages;
    // Settling has handed them to the context, whose next save takes or drops them.
    bool m_unsavedMessagesInContext = false;
    // The messages settleStreamedText handed to the context, until a save takes or drops them.
    QHash<QString, AgentSessionMessage> m_settledStreamedMessages;
    // The last save of streamed text failed: the next one waits for the retry interval, and
    // says nothing more in the log until one succeeds.
    bool m_streamedTextSaveFailed = false;
    // What the history import last read of each session's file, and how many changes other
    // than its own each session had then and has now: a run over an unchanged file of an
    // unchanged session would change nothing, so it is not made.
    std::unordered_map<QString, CodexHistoryFileState> m_historyFiles;
    QHash<QString, quint64> m_sessionChanges;
    QHash<QString, quint64> m_sessionChangesImported;
    // How many imports each session has had; a read is applied only while this is as it was
    // when the read was asked for.
    QHash<QString, quint64> m_historyGenerations;
    qint64 m_syncedSaves = 0;
    qint64 m_unsyncedSaves = 0;
    // The ids of the messages this store has seen streaming and not yet ended. A stored
    // "streaming" message missing here was cut off by an earlier process that ended without its
    // stop (a crash, a kill, a power loss): no turn of this one fills it any more, so the history
    // import gives it the whole answer Codex's file holds.
    QSet<QString> m_streamingHere;
    // Replies that finishInterruptedMessages ended: cut off like the above, though no longer
    // "streaming".
    QSet<QString> m_cutOffReplies;
    QList<std::pair<QString, AgentSessionMessage>> m_repliesCompletedByImport;
};
