#pragma once

#include "core/sessions/AgentRealtimeEventRecord.h"
#include "platform/files/ReservedDocumentFile.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "transport/realtime/AgentEventMetadata.h"
#include "transport/realtime/AgentRealtimeEventReader.h"

#include <QByteArray>
#include <QFuture>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <vector>

// The store side of the realtime hub: the one global event sequence and the log of the newest
// broadcast events, from which reconnecting subscribers are replayed. The log keeps the newest
// kCapacity events, of at most kCapacityBytes in all (payloads and growing texts), the oldest
// going first when either is passed.
//
// Some events anyone may cause, without pairing (a pairing request's new state): those are kept
// apart (persistApartEvent). Each is the newest state of something named by its key and replaces
// the logged states of that thing, and together they have a share of their own, kApartCapacity
// events of at most kApartCapacityBytes, the oldest giving way. However many strangers send, the
// log then grows by that share at most and never loses another event to them.
//
// With a container, the sequence continues across launches and never goes back: a phone's last
// event id must never name a different event after a restart. A mark at or above every number
// handed out is kept in two places, each reserved a block (kSequenceBlock) ahead of use: once
// less than half a block is left, before the next number is handed out, the mark moves a block
// ahead. One is the numbers file beside the store file (numbersFilePath), whose space is
// reserved at the start (ReservedDocumentFile), so a full disk cannot refuse the mark: it is
// written in place on the main thread without waiting for the disk, which a crash or a kill of
// the Agent cannot undo, and brought to disk by a sync on a thread of its own. The other is the
// "global" counter record of the store, committed with the log's events and synced off the main
// thread as well. A restart continues after whichever is largest: the file's mark, the store's
// or the newest logged event, and so skips what was left of the block. Where the file cannot
// keep the mark (it cannot be reserved or written), it is left holding none and the store's
// mark is moved kSequenceJump ahead: a start that finds the store's mark jumped, or the file
// without a mark (it then begins from the clock, see kSequenceJump), begins above anything the
// run before it can have handed out. Without a container
// numbering starts at 1 on every launch and nothing is stored. Store failures are never
// reported to the caller: a stamp is returned whether or not it was saved. A failed write is said
// in the log the first time it fails that way, so a damaged table costs a line per kind of
// failure rather than one per event.
//
// What the log logs waits in memory until a commit stores it (Unsaved), and every read (every
// replay) reads it with what is stored, each event once. A commit the store refuses (a full
// disk) drops nothing: its events go on waiting, in order, each with the stamp it was sent with,
// are read as logged, and are committed once the store takes writes again, tried every
// kFailedCommitRetry (changes made meanwhile wait for that retry rather than trying a commit of
// their own), each event once and with its number; a failed reservation of the counter waits with
// them, moved on with every number handed out meanwhile. What waits is bounded as the log is, a
// share by its own bounds (kCapacity events of at most kCapacityBytes, kApartCapacity of at most
// kApartCapacityBytes kept apart), a growing text held once: past that its oldest events go
// first, as the log would cut them back once stored; they reached the live streams, and only a
// later replay lacks them. A stop or a crash before the store takes them loses them, but not
// their numbers: the numbers file keeps the mark while the store refuses it.
//
// Saving events never waits for a disk sync: the log survives a crash of the Agent, and after a
// power loss at most the last moments are missing (a replay is only shorter). With a
// commit interval (setCommitInterval) stamps and events are not committed one by one but
// together, at most once per interval, however many are made meanwhile; reads through this
// log see them at once, and the destructor commits what is still waiting.
//
// A payload may name one text in it that grows from event to event (GrowingText: a streamed
// reply, which every event carries whole). The log keeps such a text once, in the newest event
// that carries it, and each event only how much of it was its own, so a long stream grows the log
// with the text rather than with its square; reads give every event back exactly as logged.
// With a commit interval, a long text is written again at most at kTextBytesPerSecond, so that
// a long stream costs each commit the same: the events are committed as always, and a crash
// before the text's next save only shortens a later replay by them. A text's final state
// (GrowingPayload::settled) is written with its own commit.
//
// A replay may ask for the newest state of each thing only (StateKey): of the events that are
// states of the same thing (a message) it gives the newest, in its own place, and leaves the
// older ones out before their texts are read, so a replay after a long reply costs that reply
// once rather than once per piece it streamed in.
//
// Each event is logged with what it is a state of (its state key, see AgentRealtimeEventRecord),
// so that such a replay picks the newest states without reading any payload for it.
//
// Reads that cost as much as the log holds (a replay after a long reply) can be made on the
// log's reading threads, each through a connection of its own on the store file
// (readOffMainThread): kReadingConnections of them, so that several phones opening their streams
// at once are read side by side rather than one after another.
//
// Main thread only; it keeps its own context on the container.
class AgentRealtimeEventLog {
public:
    static constexpr qint64 kCapacity = 2000;
    static constexpr qint64 kCapacityBytes = 16 * 1024 * 1024;
    static constexpr qint64 kApartCapacity = 64;
    static constexpr qint64 kApartCapacityBytes = 256 * 1024;
    // How many numbers one reservation of the counter covers; a new one is made once less than
    // half of it is left.
    static constexpr quint64 kSequenceBlock = 4096;
    // How far ahead of every number it knows of a start begins when an earlier run's highest
    // number may be kept nowhere (its numbers file could not keep the mark): more numbers than
    // a run hands out. Such a start also begins no lower than the time in microseconds since
    // 1970, which grows faster than numbers are handed out, so that starts one after another
    // that can keep nothing never meet; either stays exact in JSON (below 2^53) for centuries.
    static constexpr quint64 kSequenceJump = quint64(1) << 32;
    // How many growing texts are followed in memory at once; one that was let go starts anew
    // when it grows again.
    static constexpr size_t kFollowedTexts = 8;
    // How many reads run at once, each on a thread and a connection of its own.
    static constexpr int kReadingConnections = 4;

    // Where a payload carries a growing text: the byte range of the JSON string's contents
    // (between its quotes, escaped as written) and what names the text from one event to the
    // next (a message id). An event whose text does not continue the one before it under the
    // same key begins a new one.
    struct GrowingText {
        QString key;
        qsizetype begin = 0;
        qsizetype end = 0;
    };
    static inline const QString sequenceRecordID = QStringLiteral("global");
    // The numbers file of the log on this store file.
    static QString numbersFilePath(const QString& storeFilePath) { return storeFilePath + QStringLiteral("-event-numbers"); }

    explicit AgentRealtimeEventLog(std::shared_ptr<ModelContainer> container);
    ~AgentRealtimeEventLog();
    AgentRealtimeEventLog(const AgentRealtimeEventLog&) = delete;
    AgentRealtimeEventLog& operator=(const AgentRealtimeEventLog&) = delete;

    // How soon a commit the store refused is tried again.
    static constexpr std::chrono::milliseconds kFailedCommitRetry = ModelContainer::refusedSaveRetryInterval;

    // Zero (the default) commits every stamp and event as it is made.
    void setCommitInterval(std::chrono::milliseconds interval) { m_commitInterval = interval; }
    // Commits what waits for the interval, or for the retry of a refused commit, now.
    void commit();
    // How many commits this log has made, for measuring.
    qint64 commitCount() const { return m_commitCount; }

    bool hasStore() const { return m_context.has_value(); }
    // Whether readOffMainThread() reads on the log's reading thread (with a store file) rather
    // than before it returns.
    bool readsOffMainThread() const { return m_readConnection != nullptr; }
    // The number most recently handed out (0 before the first).
    quint64 lastSequence() const { return m_lastSequence; }

    // The next stamp: a new id, the next number, "2.0" and now. Never fails.
    AgentEventMetadata makeEventMetadata();
    // The next `count` numbers at once, the first of them returned; their stamps are made with
    // AgentEventMetadata::make where they are needed (on any thread). Never fails.
    quint64 reserveSequences(quint64 count);
    // Logs one event with its payload bytes (invalid UTF-8 stored as U+FFFD) and cuts the log
    // back to its bounds. `stateKey` is what the event is a state of ("" for nothing); without
    // one a replay reads it from the payload. `sessionKey` is the session whose event it is.
    // Never fails.
    void persistEvent(const QString& type, const QByteArray& payload, const AgentEventMetadata& metadata,
                      const std::optional<GrowingText>& text = std::nullopt,
                      const std::optional<QString>& stateKey = std::nullopt,
                      const std::optional<QString>& sessionKey = std::nullopt);
    // Logs one event kept apart as the newest state of `key`: the events logged before under
    // the key are removed, and the share kept apart is cut back to its bounds. Never fails.
    void persistApartEvent(const QString& type, const QByteArray& payload, const AgentEventMetadata& metadata,
                           const QString& key);

    // An event whose payload is written around its growing text: `head` and `tail` are the
    // payload's bytes before and after the text's contents. `appended`, when given, is what
    // was added to the text logged last under the key (escaped as written); otherwise, or when
    // that text is no longer followed, `text` gives the whole text. Never fails.
    struct GrowingPayload {
        QByteArray head;
        QByteArray tail;
        QString key;
        std::optional<QByteArray> appended;
        std::function<QByteArray()> text;
        // The text is final (a completed reply): it is written with this event's commit rather
        // than when its next save is due, so that nothing logged after it (the turn's end) is
        // ever stored while the final state still holds an older, shorter text.
        bool settled = false;
        // What the event is a state of (see persistEvent).
        std::optional<QString> stateKey;
    };
    void persistGrowingEvent(const QString& type, const AgentEventMetadata& metadata, const GrowingPayload& payload);

    // Where the event with this id sits in the sequence, when it is logged.
    std::optional<quint64> positionOf(const QString& eventID);
    using StateKey = AgentRealtimeEventReader::StateKey;
    // The newest `limit` logged events numbered above `position` (see
    // AgentRealtimeEventReader::newestAfter); none when the store cannot be read.
    std::optional<std::vector<AgentRealtimeEventRecord>> newestAfter(quint64 position, qint64 limit,
                                                                     const std::optional<QString>& type = std::nullopt,
                                                                     const StateKey& stateKey = {});

    // The newest `limit` logged events of these types, their growing texts not put back (see
    // AgentRealtimeEventReader::newestWithoutTexts); none when the store cannot be read.
    std::optional<std::vector<AgentRealtimeEventRecord>> newestWithoutTexts(const QStringList& types, qint64 limit);

    // Runs `read` on the log as it is now, up to the newest event logged (what is logged later is
    // left out), and gives its result; none when the store cannot be read. With a store file the
    // read runs on the log's reading thread, through a connection of its own, and the main
    // thread only commits what waits (unless the store refused the last commit) and hands over
    // what is not stored and the texts it holds in memory; `read` then must touch nothing of the
    // main thread. Without one it runs here, before this returns.
    template <class T>
    QFuture<std::optional<T>> readOffMainThread(std::function<T(AgentRealtimeEventReader& reader)> read);
    // The same read with a store file (readsOffMainThread()), made ready here to run later on
    // one of readingPool()'s threads (never on another): for a caller that queues its reads
    // itself. It sees the log as it is now. Anything `read` throws other than ModelStoreError
    // passes on.
    template <class T>
    std::function<std::optional<T>()> preparedRead(std::function<T(AgentRealtimeEventReader& reader)> read);
    // The threads the reads run on; main thread only.
    QThreadPool& readingPool() { return m_reader; }
    // Runs on the reading thread at the start of every read made there, before the store is
    // touched: lets a test hold the reads.
    void setReadingHook(std::function<void()> hook) { m_readingHook = std::move(hook); }

    // A stored number read back as the unsigned sequence (a negative one counts as 0).
    static quint64 sequenceOf(qint64 stored) { return stored < 0 ? 0 : quint64(stored); }

private:
    // commit(), unless the store is making room and nothing waiting must be stored first: then
    // a moment later.
    void commitGrouped();

    struct TextRun {
        QString id;
        QByteArray text;
        // The newest event carrying the text, as logged (without the text).
        AgentRealtimeEventRecord newest;
        // The stored event that holds the text, when that is an older one.
        std::optional<AgentRealtimeEventRecord> holder;
        bool unsaved = false;
        // Writing the text again costs as much as it is long, so a long one is written less
        // often: not before this.
        std::chrono::steady_clock::time_point nextSave;
        // How long the text was when the event holding it was last written.
        qint64 savedBytes = 0;
    };
    // The events of one share (kept apart or not) and the bytes they hold.
    struct ShareSize {
        qint64 events = 0;
        qint64 bytes = 0;
    };
    enum Share { mainShare = 0, apartShare = 1, shareCount = 2 };
    // Logs a new event, or takes one out, following what its share holds.
    void addRecord(const AgentRealtimeEventRecord& record);
    void removeRecord(const AgentRealtimeEventRecord& record);
    // A change to the log's events, waiting for the commit that stores it.
    struct WaitingChange {
        AgentRealtimeEventRecord record;
        bool removal = false;
        // What the written record holds (AgentRealtimeEventRecord::storedBytes).
        qint64 bytes = 0;
    };
    // Makes `record` the newest state of its event (or, `removal`, takes the event out) in what
    // the next commit stores; returns what the record holds (none for a removal).
    qint64 wait(const AgentRealtimeEventRecord& record, bool removal = false);
    // Lets the oldest of the events waiting go, a share's past its bounds.
    void keepWaitingWithinBounds();
    // What waits, for a read.
    std::shared_ptr<const AgentRealtimeEventReader::Unsaved> unsaved() const;
    static Share shareOf(const AgentRealtimeEventRecord& record) { return record.apartKey ? apartShare : mainShare; }
    // What each share holds, read from the store (the context's waiting changes included).
    std::array<ShareSize, shareCount> countShares();
    // Removes the oldest events of each share past its bounds; returns them.
    std::vector<AgentRealtimeEventRecord> cutBack(std::array<ShareSize, shareCount>& stored);
    // How many bytes of growing texts a second the grouped commits write at most.
    static constexpr qint64 kTextBytesPerSecond = 2 * 1024 * 1024;

    // Commits now without an interval, or within it; while the store refuses writes, with the
    // retry.
    void changed();
    QTimer& commitTimer();
    // The record of an event whose payload carries a growing text, and the text's run.
    AgentRealtimeEventRecord textEventRecord(const QString& type, const QByteArray& payload,
                                             const AgentEventMetadata& metadata, const GrowingText& text,
                                             const std::optional<QString>& stateKey);
    // The run of the key, continued with the text when it begins with the run's, else anew.
    TextRun& followText(const QString& key, QByteArrayView text, const AgentEventMetadata& metadata);
    // The event's record, the text cut out, which becomes the run's newest.
    AgentRealtimeEventRecord recordInRun(TextRun& run, const QString& type, const AgentEventMetadata& metadata,
                                         QByteArrayView head, QByteArrayView tail,
                                         const std::optional<QString>& stateKey);
    // Writes the texts that grew into the events that now hold them.
    // Puts the texts that grew into the context: all of them, or (`when`) those whose next save
    // is due then; returns when the next of the others is due.
    std::optional<std::chrono::steady_clock::time_point>
    saveTextRuns(std::optional<std::chrono::steady_clock::time_point> when = std::nullopt);
    // The texts held in memory now, by their ids: those followed, and those only an event
    // waiting for its commit holds.
    AgentRealtimeEventReader::FollowedTexts followedTexts() const;

    // Moves the marks a block ahead when less than half a block is left: the numbers file's
    // written now, the counter's committed now, both synced off the main thread.
    void reserveSequenceBlock();
    // At the start: reads the numbers file's mark and takes the file's space; numbering goes on
    // above the mark, or kSequenceJump ahead when the file is there without one.
    void openNumbersFile(const QString& storeFilePath);
    // Writes the mark into the numbers file, in place; its sync is left to the file's thread.
    void keepMark(quint64 mark);
    // The file cannot keep the mark: it is left without one, and the store's mark jumps ahead.
    void numbersFileFailed(const QString& error);
    // Forgets, for the texts followed, the events the log cut back, so that no later save brings
    // one of them back.
    void forgetCutEvents(const std::vector<AgentRealtimeEventRecord>& cut);
    // Says a failed write in the log, once for each way of failing, at most kFailuresSaid ways.
    void noteWriteFailure(const ModelStoreError& error);
    static constexpr qsizetype kFailuresSaid = 16;

    std::optional<ModelContext> m_context;
    // The numbers file while it keeps the mark (its document: the mark in decimal), and whether
    // a sync of it is queued.
    static constexpr qint64 kNumbersFileCapacity = 64;
    struct NumbersFile {
        explicit NumbersFile(const QString& path) : file(path, kNumbersFileCapacity) {}
        ReservedDocumentFile file;
        std::atomic<bool> syncQueued{false};
    };
    std::shared_ptr<NumbersFile> m_numbersFile;
    // The mark the numbers file holds.
    quint64 m_keptMark = 0;
    quint64 m_lastSequence = 0;
    // The largest number an event was logged with (stamps may come from elsewhere).
    quint64 m_lastLogged = 0;
    // The mark as committed (numbers up to it may be handed out), and the one waiting for its
    // commit.
    quint64 m_reservedSequence = 0;
    std::optional<quint64> m_reservation;
    std::chrono::milliseconds m_commitInterval{0};
    std::unique_ptr<QTimer> m_commitTimer;
    // Events logged since the last commit, so that the log is cut back once per commit.
    qint64 m_eventsAdded = 0;
    // The changes to the log's events since the last commit that stored them, by number and id,
    // oldest first: the newest state of each event (one logged, or a stored one whose text moved
    // on) or its removal. A commit puts them into the context; one that fails leaves them here.
    std::map<std::pair<qint64, QString>, WaitingChange> m_waiting;
    // What the events written there hold, by share.
    std::array<ShareSize, shareCount> m_waitingSize{};
    // What waits, as last handed to a read; none once it changed.
    mutable std::shared_ptr<const AgentRealtimeEventReader::Unsaved> m_unsaved;
    // The last commit failed: the next is its retry.
    bool m_refused = false;
    // What each share holds, once counted: each commit adds what it changed (m_changed) rather
    // than counting the table again.
    std::optional<std::array<ShareSize, shareCount>> m_stored;
    std::array<ShareSize, shareCount> m_changed{};
    qint64 m_commitCount = 0;
    // The growing texts followed now, by key.
    std::unordered_map<QString, TextRun> m_textRuns;
    // The failures said in the log so far (their store details).
    QSet<QString> m_failuresSaid;

    // A connection of its own on the store file, opened on first use by a reading thread.
    struct ReadConnection {
        std::shared_ptr<ModelContainer> container;
        std::optional<ModelContext> context;
        // Throws ModelStoreError when the file cannot be opened.
        ModelContext& open(const ModelSchema& schema, const QString& filePath);
    };
    // The reading connections, each used by one read at a time: at most one per reading thread.
    class ReadConnections {
    public:
        std::unique_ptr<ReadConnection> take();
        void giveBack(std::unique_ptr<ReadConnection> connection);

    private:
        std::mutex m_mutex;
        std::vector<std::unique_ptr<ReadConnection>> m_idle;
    };
    std::shared_ptr<ReadConnections> m_readConnection;
    std::function<void()> m_readingHook;
    QThreadPool m_reader;
    // Syncs the numbers file.
    QThreadPool m_numbersSyncer;
};

template <class T>
QFuture<std::optional<T>> AgentRealtimeEventLog::readOffMainThread(std::function<T(AgentRealtimeEventReader& reader)> read)
{
    if (!m_context)
        return QtFuture::makeReadyFuture(std::optional<T>());
    if (m_context->container()->isInMemory()) {
        // What is logged but not stored (waiting for its commit or for a store that refused it),
        // and the texts held in memory, go along with the read.
        if (!m_refused)
            commit();
        const AgentRealtimeEventReader::FollowedTexts texts = followedTexts();
        try {
            AgentRealtimeEventReader reader(*m_context, texts, std::max(m_lastSequence, m_lastLogged), unsaved());
            return QtFuture::makeReadyFuture(std::optional<T>(read(reader)));
        } catch (const ModelStoreError&) {
            return QtFuture::makeReadyFuture(std::optional<T>());
        }
    }
    return QtConcurrent::run(&m_reader, preparedRead<T>(std::move(read)));
}

template <class T>
std::function<std::optional<T>()> AgentRealtimeEventLog::preparedRead(std::function<T(AgentRealtimeEventReader& reader)> read)
{
    // The reading connection sees what is committed; what is logged but not stored (waiting for
    // its commit, or for a store that refused it: the retry commits it, not a read), and the
    // texts held in memory, go along. Should a commit store some of it before the read, the read
    // still gives each event once.
    if (!m_refused)
        commit();
    const quint64 upTo = std::max(m_lastSequence, m_lastLogged);
    const std::shared_ptr<ModelContainer>& container = m_context->container();
    return [connections = m_readConnection, schema = container->schema(), filePath = container->filePath(),
            texts = followedTexts(), unsaved = unsaved(), upTo, read = std::move(read),
            hook = m_readingHook]() -> std::optional<T> {
        if (hook)
            hook();
        std::unique_ptr<ReadConnection> connection = connections->take();
        std::optional<T> result;
        try {
            AgentRealtimeEventReader reader(connection->open(schema, filePath), texts, upTo, unsaved);
            result = read(reader);
        } catch (const ModelStoreError&) {
            result.reset();
        } catch (...) {
            // A read given up halfway (its reader gone) still gives its connection back.
            connections->giveBack(std::move(connection));
            throw;
        }
        connections->giveBack(std::move(connection));
        return result;
    };
}
