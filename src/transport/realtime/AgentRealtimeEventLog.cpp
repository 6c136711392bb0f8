#include "transport/realtime/AgentRealtimeEventLog.h"

#include "core/sessions/AgentEventSequenceRecord.h"
#include "platform/logging/AppLogger.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

const QString sequenceColumn = QStringLiteral("eventSequence");
const QString apartKeyColumn = QStringLiteral("apartKey");

// The events kept apart, or the others.
StorePredicate sharePredicate(bool apart)
{
    const std::optional<QString> none;
    return apart ? StorePredicate::notEqual(apartKeyColumn, none) : StorePredicate::equal(apartKeyColumn, none);
}

} // namespace

AgentRealtimeEventLog::AgentRealtimeEventLog(std::shared_ptr<ModelContainer> container)
{
    m_reader.setMaxThreadCount(kReadingConnections);
    m_numbersSyncer.setMaxThreadCount(1);
    if (!container)
        return;
    const bool inMemory = container->isInMemory();
    const QString storeFilePath = container->filePath();
    if (!inMemory)
        m_readConnection = std::make_shared<ReadConnections>();
    m_context.emplace(std::move(container));
    try {
        if (const auto counter = m_context->find<AgentEventSequenceRecord>(sequenceRecordID))
            m_lastSequence = sequenceOf(counter->nextSequence);
    } catch (const ModelStoreError&) {
    }
    try {
        const auto newest = m_context->fetchFirst(
            FetchDescriptor<AgentRealtimeEventRecord>(StorePredicate(), {StoreSort::reverse(sequenceColumn)}));
        if (newest)
            m_lastSequence = std::max(m_lastSequence, sequenceOf(newest->eventSequence));
    } catch (const ModelStoreError&) {
    }
    if (!inMemory)
        openNumbersFile(storeFilePath);
    // Nothing beyond the numbers already used is reserved in the store yet: the first stamp
    // reserves a block.
    m_reservedSequence = m_lastSequence;
}

void AgentRealtimeEventLog::openNumbersFile(const QString& storeFilePath)
{
    const QString path = numbersFilePath(storeFilePath);
    const QFileInfo found(path);
    const bool there = found.exists() || found.isSymLink();
    auto numbers = std::make_shared<NumbersFile>(path);
    bool marked = false;
    if (const std::optional<QByteArray> document = numbers->file.read()) {
        bool parsed = false;
        const quint64 mark = document->toULongLong(&parsed);
        if (parsed) {
            m_lastSequence = std::max(m_lastSequence, mark);
            marked = true;
        }
    }
    if (there && !marked) {
        // A run before this one could not keep its mark (or was stopped before the file took
        // its first): what it handed out is known nowhere, and it may have begun far ahead
        // itself. The clock has moved on further than any run hands out numbers since, even
        // one that began here too while nothing could be kept.
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        m_lastSequence = std::max(m_lastSequence + kSequenceJump, quint64(std::max<qint64>(now.count(), 0)));
        AppLogger(QStringLiteral("Storage"))
            .info("event-log.numbers.skipped", {{"from", QString::number(m_lastSequence)}});
    }
    QString error;
    if (!numbers->file.reserve(&error, ReservedDocumentFile::Sync::later)) {
        m_numbersFile = std::move(numbers);
        numbersFileFailed(error);
        return;
    }
    m_numbersFile = std::move(numbers);
    // The file holds a mark for this run from now on.
    keepMark(m_lastSequence);
}

void AgentRealtimeEventLog::keepMark(quint64 mark)
{
    QString error;
    if (!m_numbersFile->file.write(QByteArray::number(mark), &error, ReservedDocumentFile::Sync::later)) {
        numbersFileFailed(error);
        return;
    }
    m_keptMark = mark;
    // One sync at a time, taking every write made before it began.
    if (m_numbersFile->syncQueued.exchange(true))
        return;
    m_numbersSyncer.start([numbers = m_numbersFile] {
        numbers->syncQueued = false;
        QString error;
        if (!numbers->file.sync(&error))
            AppLogger(QStringLiteral("Storage")).error("event-log.numbers.failed", {{"error", error}});
    });
}

void AgentRealtimeEventLog::numbersFileFailed(const QString& error)
{
    AppLogger(QStringLiteral("Storage")).error("event-log.numbers.failed", {{"error", error}});
    // A start that finds the file without a mark jumps; so does one that finds the store's
    // mark jumped, should the file be gone. Neither needs space on the disk here and now.
    QString discarded;
    if (!m_numbersFile->file.discard(&discarded))
        AppLogger(QStringLiteral("Storage")).error("event-log.numbers.failed", {{"error", discarded}});
    m_numbersFile.reset();
    m_reservation = std::max(m_reservation.value_or(0), m_lastSequence + kSequenceJump);
}

AgentRealtimeEventLog::~AgentRealtimeEventLog()
{
    m_reader.waitForDone();
    if (m_context)
        saveTextRuns();
    commit();
}

AgentEventMetadata AgentRealtimeEventLog::makeEventMetadata()
{
    ++m_lastSequence;
    AgentEventMetadata metadata = AgentEventMetadata::make(m_lastSequence);
    if (m_context)
        reserveSequenceBlock();
    return metadata;
}

quint64 AgentRealtimeEventLog::reserveSequences(quint64 count)
{
    const quint64 first = m_lastSequence + 1;
    if (count == 0)
        return first;
    m_lastSequence += count;
    if (m_context)
        reserveSequenceBlock();
    return first;
}

void AgentRealtimeEventLog::reserveSequenceBlock()
{
    // Written before this stamp is used, whether or not the store takes its own mark.
    if (m_numbersFile && m_keptMark < m_lastSequence + kSequenceBlock / 2)
        keepMark(m_lastSequence + kSequenceBlock);
    if (m_reservedSequence >= m_lastSequence + kSequenceBlock / 2 && !m_reservation)
        return;
    // Committed before this stamp is used. A failed commit leaves the stored mark where it was;
    // the reservation waits for the retry, moved on here with every stamp made meanwhile (a
    // jump that waits stays).
    if (m_reservedSequence < m_lastSequence + kSequenceBlock / 2)
        m_reservation = std::max(m_reservation.value_or(0), m_lastSequence + kSequenceBlock);
    if (!m_refused)
        commit();
}

void AgentRealtimeEventLog::persistEvent(const QString& type, const QByteArray& payload,
                                         const AgentEventMetadata& metadata, const std::optional<GrowingText>& text,
                                         const std::optional<QString>& stateKey,
                                         const std::optional<QString>& sessionKey)
{
    if (!m_context)
        return;
    m_lastLogged = std::max(m_lastLogged, metadata.sequence);
    const bool cut = text && text->begin >= 0 && text->begin <= text->end && text->end <= payload.size();
    AgentRealtimeEventRecord record = cut ? textEventRecord(type, payload, metadata, *text, stateKey)
                                          : AgentRealtimeEventRecord(metadata.eventID, metadata.sequence,
                                                                     metadata.protocolVersion, metadata.createdAt, type,
                                                                     QString::fromUtf8(payload));
    record.stateKey = stateKey;
    record.sessionKey = sessionKey;
    addRecord(record);
    changed();
}

void AgentRealtimeEventLog::persistApartEvent(const QString& type, const QByteArray& payload,
                                              const AgentEventMetadata& metadata, const QString& key)
{
    if (!m_context)
        return;
    try {
        const ModelContainer::UnloggedReadFailures saidHere(*m_context->container());
        // Normally one; found through the key's index.
        for (const AgentRealtimeEventRecord& earlier : m_context->fetch(
                 FetchDescriptor<AgentRealtimeEventRecord>(StorePredicate::equal(apartKeyColumn, key)))) {
            if (!m_waiting.contains({earlier.eventSequence, earlier.eventID}))
                removeRecord(earlier);
        }
    } catch (const ModelStoreError& error) {
        // The earlier state stays until the share's bound cuts it; nothing else is at stake.
        noteWriteFailure(error);
    }
    // And those not stored yet: a few at most, the share kept apart being small.
    std::vector<AgentRealtimeEventRecord> waitingEarlier;
    for (const auto& [position, change] : m_waiting) {
        if (!change.removal && change.record.apartKey == key)
            waitingEarlier.push_back(change.record);
    }
    for (const AgentRealtimeEventRecord& earlier : waitingEarlier)
        removeRecord(earlier);
    AgentRealtimeEventRecord record(metadata.eventID, metadata.sequence, metadata.protocolVersion, metadata.createdAt,
                                    type, QString::fromUtf8(payload));
    record.apartKey = key;
    addRecord(record);
    changed();
}

void AgentRealtimeEventLog::addRecord(const AgentRealtimeEventRecord& record)
{
    ShareSize& share = m_changed[shareOf(record)];
    ++share.events;
    share.bytes += wait(record);
    ++m_eventsAdded;
}

void AgentRealtimeEventLog::removeRecord(const AgentRealtimeEventRecord& record)
{
    wait(record, true);
    ShareSize& share = m_changed[shareOf(record)];
    --share.events;
    share.bytes -= record.storedBytes();
}

qint64 AgentRealtimeEventLog::wait(const AgentRealtimeEventRecord& record, bool removal)
{
    WaitingChange& change = m_waiting[{record.eventSequence, record.eventID}];
    if (!change.removal && !change.record.eventID.isEmpty()) {
        ShareSize& size = m_waitingSize[shareOf(change.record)];
        --size.events;
        size.bytes -= change.bytes;
    }
    change = WaitingChange{record, removal, removal ? 0 : record.storedBytes()};
    if (!removal) {
        ShareSize& size = m_waitingSize[shareOf(record)];
        ++size.events;
        size.bytes += change.bytes;
    }
    m_unsaved.reset();
    return change.bytes;
}

void AgentRealtimeEventLog::keepWaitingWithinBounds()
{
    std::vector<AgentRealtimeEventRecord> dropped;
    for (int share = 0; share < shareCount; ++share) {
        const qint64 capacity = share == apartShare ? kApartCapacity : kCapacity;
        const qint64 capacityBytes = share == apartShare ? kApartCapacityBytes : kCapacityBytes;
        ShareSize& size = m_waitingSize[share];
        // Only while the store refuses writes (or in a burst larger than the log) does this
        // look at more than the bounds; the log would cut these events back once stored.
        for (auto change = m_waiting.begin();
             change != m_waiting.end() && (size.events > capacity || size.bytes > capacityBytes);) {
            if (change->second.removal || shareOf(change->second.record) != share) {
                ++change;
                continue;
            }
            --size.events;
            size.bytes -= change->second.bytes;
            dropped.push_back(std::move(change->second.record));
            change = m_waiting.erase(change);
        }
    }
    if (dropped.empty())
        return;
    // No text's later save may bring one back; and what the log holds is counted anew.
    forgetCutEvents(dropped);
    m_stored.reset();
    m_unsaved.reset();
}

std::shared_ptr<const AgentRealtimeEventReader::Unsaved> AgentRealtimeEventLog::unsaved() const
{
    if (m_waiting.empty())
        return nullptr;
    if (!m_unsaved) {
        auto unsaved = std::make_shared<AgentRealtimeEventReader::Unsaved>();
        unsaved->events.reserve(m_waiting.size());
        for (const auto& [position, change] : m_waiting) {
            unsaved->ids.insert(position.second);
            if (change.removal)
                ++unsaved->removed;
            else
                unsaved->events.push_back(change.record);
        }
        m_unsaved = std::move(unsaved);
    }
    return m_unsaved;
}

AgentRealtimeEventRecord AgentRealtimeEventLog::textEventRecord(const QString& type, const QByteArray& payload,
                                                                const AgentEventMetadata& metadata,
                                                                const GrowingText& text,
                                                                const std::optional<QString>& stateKey)
{
    const QByteArrayView bytes(payload);
    TextRun& run = followText(text.key, bytes.sliced(text.begin, text.end - text.begin), metadata);
    return recordInRun(run, type, metadata, bytes.first(text.begin), bytes.sliced(text.end), stateKey);
}

void AgentRealtimeEventLog::persistGrowingEvent(const QString& type, const AgentEventMetadata& metadata,
                                                const GrowingPayload& payload)
{
    if (!m_context)
        return;
    m_lastLogged = std::max(m_lastLogged, metadata.sequence);
    const auto followed = m_textRuns.find(payload.key);
    TextRun* run = nullptr;
    if (followed != m_textRuns.end() && payload.appended) {
        // A streamed piece costs its own bytes only.
        run = &followed->second;
        run->text.append(*payload.appended);
    } else {
        run = &followText(payload.key, payload.text(), metadata);
    }
    addRecord(recordInRun(*run, type, metadata, payload.head, payload.tail, payload.stateKey));
    if (payload.settled)
        run->nextSave = {};
    changed();
}

AgentRealtimeEventLog::TextRun& AgentRealtimeEventLog::followText(const QString& key, QByteArrayView piece,
                                                                  const AgentEventMetadata& metadata)
{
    const auto followed = m_textRuns.find(key);
    TextRun* run = followed == m_textRuns.end() ? nullptr : &followed->second;
    // The common case costs the comparison and the new bytes: the text sent before is a prefix.
    if (run && piece.startsWith(run->text)) {
        run->text.append(piece.sliced(run->text.size()));
        return *run;
    }
    if (run && run->unsaved)
        saveTextRuns();
    if (!run && m_textRuns.size() >= kFollowedTexts) {
        // The text that grew least recently is let go, written first: stored, or held by the
        // event that waits for its commit.
        saveTextRuns();
        const auto oldest = std::min_element(m_textRuns.begin(), m_textRuns.end(), [](const auto& a, const auto& b) {
            return a.second.newest.eventSequence < b.second.newest.eventSequence;
        });
        m_textRuns.erase(oldest);
    }
    run = &m_textRuns[key];
    *run = TextRun{QStringLiteral("txt_") + metadata.eventID, piece.toByteArray(), {}, std::nullopt, false, {}};
    return *run;
}

AgentRealtimeEventRecord AgentRealtimeEventLog::recordInRun(TextRun& run, const QString& type,
                                                            const AgentEventMetadata& metadata, QByteArrayView head,
                                                            QByteArrayView tail, const std::optional<QString>& stateKey)
{
    AgentRealtimeEventRecord record(metadata.eventID, metadata.sequence, metadata.protocolVersion, metadata.createdAt,
                                    type, QString::fromUtf8(head) + QString::fromUtf8(tail));
    // The run writes this record again when it comes to hold the text: with its key.
    record.stateKey = stateKey;
    record.textID = run.id;
    record.textOffset = head.size();
    record.textLength = run.text.size();
    // The previous newest event keeps holding the text until the next commit moves it here.
    if (run.unsaved == false && !run.newest.eventID.isEmpty())
        run.holder = run.newest;
    run.newest = record;
    run.unsaved = true;
    return record;
}

std::optional<std::chrono::steady_clock::time_point>
AgentRealtimeEventLog::saveTextRuns(std::optional<std::chrono::steady_clock::time_point> when)
{
    std::optional<std::chrono::steady_clock::time_point> due;
    for (auto& [key, run] : m_textRuns) {
        if (!run.unsaved)
            continue;
        if (when && *when < run.nextSave) {
            due = due ? std::min(*due, run.nextSave) : run.nextSave;
            continue;
        }
        run.nextSave = std::chrono::steady_clock::now()
            + std::chrono::nanoseconds(run.text.size() * 1'000'000'000LL / kTextBytesPerSecond);
        // The text moves to the newest event that carries it, which the log cuts back last.
        if (run.holder) {
            if (run.holder->eventID != run.newest.eventID)
                wait(*run.holder);
            m_changed[mainShare].bytes -= run.savedBytes;
        }
        AgentRealtimeEventRecord holder = run.newest;
        holder.text = run.text;
        wait(holder);
        m_changed[mainShare].bytes += run.text.size();
        run.savedBytes = run.text.size();
        run.holder.reset();
        run.unsaved = false;
    }
    return due;
}

AgentRealtimeEventReader::FollowedTexts AgentRealtimeEventLog::followedTexts() const
{
    AgentRealtimeEventReader::FollowedTexts texts;
    for (const auto& [key, run] : m_textRuns)
        texts.emplace(run.id, run.text);
    // A text let go while the event holding it waits: the whole of it as that event holds it.
    for (const auto& [position, change] : m_waiting) {
        if (!change.removal && change.record.text && change.record.textID)
            texts.emplace(*change.record.textID, *change.record.text);
    }
    return texts;
}

void AgentRealtimeEventLog::changed()
{
    keepWaitingWithinBounds();
    if (m_commitInterval.count() <= 0 && !m_refused) {
        commitGrouped();
        return;
    }
    // While the store refuses writes, what changes waits for the retry.
    QTimer& timer = commitTimer();
    if (!timer.isActive())
        timer.start(m_refused ? kFailedCommitRetry : m_commitInterval);
}

QTimer& AgentRealtimeEventLog::commitTimer()
{
    if (!m_commitTimer) {
        m_commitTimer = std::make_unique<QTimer>();
        m_commitTimer->setSingleShot(true);
        QObject::connect(m_commitTimer.get(), &QTimer::timeout, [this] { commitGrouped(); });
    }
    return *m_commitTimer;
}

void AgentRealtimeEventLog::commitGrouped()
{
    if (m_context && !m_reservation && m_context->container()->isMakingRoom()) {
        // The store is starting its journal over: what waits stays in memory, read by every
        // replay, and is committed a moment later. A new mark of numbers does not wait.
        commitTimer().start(std::max(m_commitInterval, ModelContainer::roomRetryInterval));
        return;
    }
    commit();
}

void AgentRealtimeEventLog::commit()
{
    if (m_commitTimer)
        m_commitTimer->stop();
    const bool textWaits = std::any_of(m_textRuns.begin(), m_textRuns.end(),
                                       [](const auto& entry) { return entry.second.unsaved; });
    if (!m_context || (!m_reservation && m_waiting.empty() && !textWaits))
        return;
    std::optional<std::chrono::steady_clock::time_point> textDue;
    try {
        // The reads that size the log are part of the write: a failure is said once, below.
        const ModelContainer::UnloggedReadFailures saidHere(*m_context->container());
        // Grouped commits write a long text only when it is due; the events logged meanwhile are
        // stored already, and only a crash before the text's next save leaves them without it.
        textDue = saveTextRuns(m_commitInterval.count() > 0
                                   ? std::optional(std::chrono::steady_clock::now())
                                   : std::nullopt);
        keepWaitingWithinBounds();
        // In the order they were logged; each event's newest state only.
        for (const auto& [position, change] : m_waiting) {
            if (change.removal)
                m_context->remove(change.record);
            else
                m_context->insert(change.record);
        }
        if (m_reservation)
            m_context->insert(AgentEventSequenceRecord(sequenceRecordID,
                                                       AgentRealtimeEventRecord::storedSequence(*m_reservation)));
        std::optional<std::array<ShareSize, shareCount>> stored = m_stored;
        // Events let go past the bounds of what waits leave the log to be counted anew.
        const bool grew = m_eventsAdded > 0 || (!stored && !m_waiting.empty())
                          || std::any_of(m_changed.begin(), m_changed.end(), [](const ShareSize& share) {
                                 return share.events != 0 || share.bytes != 0;
                             });
        std::vector<AgentRealtimeEventRecord> cut;
        if (grew) {
            // Counted with this commit's changes, which the context already shows.
            if (stored) {
                for (int share = 0; share < shareCount; ++share) {
                    (*stored)[share].events += m_changed[share].events;
                    (*stored)[share].bytes += m_changed[share].bytes;
                }
            } else {
                stored = countShares();
            }
            cut = cutBack(*stored);
        }
        // Streamed events and their numbers can be lost to a power failure without harm: a
        // replay is only shorter, and numbering resumes after whatever was kept.
        m_context->save(ModelContainer::Durability::processCrash);
        m_stored = stored;
        ++m_commitCount;
        m_waiting.clear();
        m_waitingSize = {};
        m_unsaved.reset();
        m_refused = false;
        m_eventsAdded = 0;
        m_changed = {};
        forgetCutEvents(cut);
        if (m_reservation) {
            m_reservedSequence = *std::exchange(m_reservation, std::nullopt);
            // A restart must see the mark even after a power loss; the main thread does not wait.
            m_context->container()->syncSaves();
        }
    } catch (const ModelStoreError& error) {
        // Nothing of it was written: the store holds what it held (m_stored), and what the
        // commit carried goes on waiting (m_waiting, with what it changes in m_changed), read
        // by every replay and committed by the retry, the reservation with it. The numbers stay
        // issued.
        noteWriteFailure(error);
        m_context->rollback();
        m_refused = true;
        commitTimer().start(kFailedCommitRetry);
        return;
    }
    if (textDue) {
        commitTimer().start(std::max(m_commitInterval, std::chrono::ceil<std::chrono::milliseconds>(
                                                           *textDue - std::chrono::steady_clock::now())));
    }
}

void AgentRealtimeEventLog::noteWriteFailure(const ModelStoreError& error)
{
    if (m_failuresSaid.contains(error.detail()) || m_failuresSaid.size() >= kFailuresSaid)
        return;
    m_failuresSaid.insert(error.detail());
    AppLogger(QStringLiteral("Storage"))
        .error("event-log.write.failed", {{"error", error.detail()}});
}

std::array<AgentRealtimeEventLog::ShareSize, AgentRealtimeEventLog::shareCount> AgentRealtimeEventLog::countShares()
{
    std::array<ShareSize, shareCount> stored{};
    const QStringList heldColumns{QStringLiteral("payloadJSON"), QStringLiteral("text")};
    for (int share = 0; share < shareCount; ++share) {
        const StorePredicate predicate = sharePredicate(share == apartShare);
        stored[share].events = m_context->fetchCount<AgentRealtimeEventRecord>(predicate);
        stored[share].bytes = m_context->fetchStoredBytes<AgentRealtimeEventRecord>(heldColumns, predicate);
    }
    return stored;
}

std::vector<AgentRealtimeEventRecord> AgentRealtimeEventLog::cutBack(std::array<ShareSize, shareCount>& stored)
{
    std::vector<AgentRealtimeEventRecord> cut;
    for (int share = 0; share < shareCount; ++share) {
        const qint64 capacity = share == apartShare ? kApartCapacity : kCapacity;
        const qint64 capacityBytes = share == apartShare ? kApartCapacityBytes : kCapacityBytes;
        ShareSize& size = stored[share];
        const auto over = [&] { return size.events > capacity || size.bytes > capacityBytes; };
        // How many go is known for the count; for the bytes, the oldest are read a few at a time.
        while (over() && size.events > 0) {
            const qint64 batch = std::max<qint64>(size.events - capacity, 16);
            const auto oldest = m_context->fetch(FetchDescriptor<AgentRealtimeEventRecord>(
                sharePredicate(share == apartShare), {StoreSort::forward(sequenceColumn)}, batch));
            if (oldest.empty()) {
                // The share holds nothing after all.
                size = {};
                break;
            }
            for (const AgentRealtimeEventRecord& record : oldest) {
                if (!over())
                    break;
                m_context->remove(record);
                --size.events;
                size.bytes -= record.storedBytes();
                cut.push_back(record);
            }
        }
    }
    return cut;
}

void AgentRealtimeEventLog::forgetCutEvents(const std::vector<AgentRealtimeEventRecord>& cut)
{
    for (const AgentRealtimeEventRecord& record : cut) {
        for (auto& [key, run] : m_textRuns) {
            // Saving the text again would otherwise write the cut event back into the log.
            if (run.holder && run.holder->eventID == record.eventID)
                run.holder.reset();
            if (run.newest.eventID == record.eventID) {
                // Nor may the next event make it the text's holder again: that event holds it.
                run.newest = AgentRealtimeEventRecord();
                run.unsaved = false;
                run.savedBytes = 0;
            }
        }
    }
}

std::optional<quint64> AgentRealtimeEventLog::positionOf(const QString& eventID)
{
    if (!m_context)
        return std::nullopt;
    try {
        const AgentRealtimeEventReader::FollowedTexts texts;
        return AgentRealtimeEventReader(*m_context, texts, std::nullopt, unsaved()).positionOf(eventID);
    } catch (const ModelStoreError&) {
    }
    return std::nullopt;
}

std::optional<std::vector<AgentRealtimeEventRecord>> AgentRealtimeEventLog::newestAfter(
    quint64 position, qint64 limit, const std::optional<QString>& type, const StateKey& stateKey)
{
    if (!m_context)
        return std::vector<AgentRealtimeEventRecord>();
    try {
        const AgentRealtimeEventReader::FollowedTexts texts = followedTexts();
        return AgentRealtimeEventReader(*m_context, texts, std::nullopt, unsaved())
            .newestAfter(position, limit, type, stateKey);
    } catch (const ModelStoreError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<AgentRealtimeEventRecord>> AgentRealtimeEventLog::newestWithoutTexts(const QStringList& types,
                                                                                               qint64 limit)
{
    if (!m_context)
        return std::vector<AgentRealtimeEventRecord>();
    try {
        const AgentRealtimeEventReader::FollowedTexts texts;
        return AgentRealtimeEventReader(*m_context, texts, std::nullopt, unsaved()).newestWithoutTexts(types, limit);
    } catch (const ModelStoreError&) {
        return std::nullopt;
    }
}

ModelContext& AgentRealtimeEventLog::ReadConnection::open(const ModelSchema& schema, const QString& filePath)
{
    if (!context) {
        container = ModelContainer::open(schema, filePath);
        context.emplace(container);
    }
    return *context;
}

std::unique_ptr<AgentRealtimeEventLog::ReadConnection> AgentRealtimeEventLog::ReadConnections::take()
{
    const std::lock_guard lock(m_mutex);
    if (m_idle.empty())
        return std::make_unique<ReadConnection>();
    std::unique_ptr<ReadConnection> connection = std::move(m_idle.back());
    m_idle.pop_back();
    return connection;
}

void AgentRealtimeEventLog::ReadConnections::giveBack(std::unique_ptr<ReadConnection> connection)
{
    const std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(connection));
}
