/*
 * Answers reads of the event log by merging two sources, the rows in the store and the unsaved
 * events in memory. Each read states its condition twice, as a store predicate and as a test on a
 * record, and the two must agree or an event would appear or vanish depending on whether it is
 * saved yet. The merge yields newest first; the public list reads turn that round before
 * returning. Reads that give whole payloads also splice each growing text back in, while the one
 * for looking over events skips that step.
 */
#include "transport/realtime/AgentRealtimeEventReader.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace {

const QString eventSequenceColumn = QStringLiteral("eventSequence");

// Clamps rather than casts: a stored -3 cast to unsigned would become a huge number and rank above
// every real position.
quint64 positionOfStored(qint64 stored)
{
    return stored < 0 ? 0 : quint64(stored);
}

} // namespace

AgentRealtimeEventReader::AgentRealtimeEventReader(ModelContext& context, const FollowedTexts& followedTexts,
                                                   std::optional<quint64> upTo, std::shared_ptr<const Unsaved> unsaved)
    : m_context(context), m_followedTexts(followedTexts), m_upTo(upTo), m_unsaved(std::move(unsaved))
{
}

StorePredicate AgentRealtimeEventReader::withinRange(StorePredicate predicate) const
{
    // A bound this high excludes nothing a signed column can hold, and casting a larger one to
    // qint64 would make it negative and leave out every event.
    if (!m_upTo || *m_upTo >= quint64(std::numeric_limits<qint64>::max()))
        return predicate;
    return std::move(predicate) && StorePredicate::lessOrEqual(eventSequenceColumn, qint64(*m_upTo));
}

std::optional<quint64> AgentRealtimeEventReader::positionOf(const QString& eventID)
{
    // The unsaved ids are asked before the store, since a row found there may be outdated or
    // already removed. The upper bound is not applied here, so an event above it still gets its
    // position.
    if (m_unsaved && m_unsaved->ids.contains(eventID)) {
        for (const AgentRealtimeEventRecord& record : m_unsaved->events) {
            if (record.eventID == eventID)
                return positionOfStored(record.eventSequence);
        }
        // Removed: no longer the log's.
        return std::nullopt;
    }
    if (const auto record = m_context.find<AgentRealtimeEventRecord>(eventID))
        return positionOfStored(record->eventSequence);
    return std::nullopt;
}

std::vector<AgentRealtimeEventRecord>
AgentRealtimeEventReader::newestWithUnsaved(FetchDescriptor<AgentRealtimeEventRecord> descriptor, const Matches& matches)
{
    // Kept before the descriptor's limit is widened. With limit 3, stored 9, 8, 7, 6 and 8
    // removed, the fetch asks for 4 rows, drops 8 and still has 9, 7, 6; an unsaved 10 then makes
    // the result 10, 9, 7.
    const qint64 limit = descriptor.limit.value_or(std::numeric_limits<qint64>::max());
    if (!m_unsaved || m_unsaved->ids.empty())
        return m_context.fetch(descriptor);
    // A removed event leaves room for an older stored one; an event also waiting is given as it
    // waits, so a commit made while this reads gives it neither twice nor never.
    if (descriptor.limit)
        descriptor.limit = *descriptor.limit + qint64(m_unsaved->removed);
    std::vector<AgentRealtimeEventRecord> records = m_context.fetch(descriptor);
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [this](const AgentRealtimeEventRecord& record) {
                                     return m_unsaved->ids.contains(record.eventID);
                                 }),
                  records.end());
    for (const AgentRealtimeEventRecord& record : m_unsaved->events) {
        // The range and the condition were applied to stored rows by the store alone, so unsaved
        // events must pass them here.
        if ((!m_upTo || positionOfStored(record.eventSequence) <= *m_upTo) && matches(record))
            records.push_back(record);
    }
    // Unsaved events were appended at the end whatever their numbers, so the order has to be
    // restored before the cut below drops the oldest.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.eventSequence > b.eventSequence;
    });
    if (qint64(records.size()) > limit)
        records.resize(size_t(limit));
    return records;
}

// The payload is kept with its growing text cut out: the offset says where the text belongs, the
// length how much of it existed at this event. With payload {"content":""}, offset 12, length 3
// and text Hello, the result is {"content":"Hel"}.
std::optional<QString> AgentRealtimeEventReader::loggedPayload(
    const AgentRealtimeEventRecord& record, std::unordered_map<QString, std::optional<QByteArray>>& storedTexts)
{
    if (!record.textID)
        return record.payloadJSON;
    const QString& id = *record.textID;
    const QByteArray* text = nullptr;
    // Memory comes first because the saved text may lag behind the one still growing.
    if (const auto followed = m_followedTexts.find(id); followed != m_followedTexts.end())
        text = &followed->second;
    if (!text) {
        auto stored = storedTexts.find(id);
        // A text that is not found is cached too, as an empty optional, so several events of one
        // lost text search the store once.
        if (stored == storedTexts.end()) {
            std::optional<QByteArray> found;
            // The newest event of the text holds it.
            const auto holder = m_context.fetchFirst(FetchDescriptor<AgentRealtimeEventRecord>(
                StorePredicate::equal(QStringLiteral("textID"), id), {StoreSort::reverse(eventSequenceColumn)}));
            if (holder)
                found = holder->text;
            // After a crash between two saves of a long text, an older event holds it.
            if (holder && !found) {
                for (const AgentRealtimeEventRecord& older : m_context.fetch(FetchDescriptor<AgentRealtimeEventRecord>(
                         StorePredicate::equal(QStringLiteral("textID"), id), {StoreSort::reverse(eventSequenceColumn)}))) {
                    if (older.text) {
                        found = older.text;
                        break;
                    }
                }
            }
            stored = storedTexts.emplace(id, std::move(found)).first;
        }
        if (stored->second)
            text = &*stored->second;
    }
    // A missing offset or length becomes -1 and fails the checks below, so a half-filled record
    // gives no payload.
    const qint64 offset = record.textOffset.value_or(-1);
    const qint64 length = record.textLength.value_or(-1);
    // A longer text is expected, as it may have grown after this event; a shorter one cannot give
    // back what was logged.
    if (!text || length < 0 || length > text->size())
        return std::nullopt;
    // The offset counts UTF-8 bytes, not QString units: é is one unit but two bytes, so the splice
    // is done on bytes.
    const QByteArray rest = record.payloadJSON.toUtf8();
    if (offset < 0 || offset > rest.size())
        return std::nullopt;
    QByteArray payload;
    payload.reserve(rest.size() + length);
    payload.append(QByteArrayView(rest).first(offset));
    payload.append(QByteArrayView(*text).first(length));
    payload.append(QByteArrayView(rest).sliced(offset));
    return QString::fromUtf8(payload);
}

std::vector<AgentRealtimeEventRecord> AgentRealtimeEventReader::newestAfter(quint64 position, qint64 limit,
                                                                            const std::optional<QString>& type,
                                                                            const StateKey& stateKey)
{
    StorePredicate predicate;
    if (type)
        predicate = StorePredicate::equal(QStringLiteral("eventType"), *type);
    return newestWhere(std::move(predicate),
                       [&type](const AgentRealtimeEventRecord& record) { return !type || record.eventType == *type; },
                       position, limit, stateKey);
}

std::vector<AgentRealtimeEventRecord> AgentRealtimeEventReader::newestOfSession(const std::optional<QString>& sessionKey,
                                                                                quint64 position, qint64 limit,
                                                                                const QString& type,
                                                                                const StateKey& stateKey)
{
    // Without a key, "is NULL".
    return newestWhere(StorePredicate::equal(QStringLiteral("sessionKey"), sessionKey)
                           && StorePredicate::equal(QStringLiteral("eventType"), type),
                       [&sessionKey, &type](const AgentRealtimeEventRecord& record) {
                           // Two empty optionals compare equal, which matches the "is NULL" of the
                           // predicate.
                           return record.sessionKey == sessionKey && record.eventType == type;
                       },
                       position, limit, stateKey);
}

std::vector<AgentRealtimeEventRecord> AgentRealtimeEventReader::newestWhere(StorePredicate where,
                                                                            const Matches& matches, quint64 position,
                                                                            qint64 limit, const StateKey& stateKey)
{
    // No signed number lies above such a position, and the check keeps the cast below from turning
    // negative.
    if (limit <= 0 || position >= quint64(std::numeric_limits<qint64>::max()))
        return {};
    // A stored negative number counts as 0, which is never above a position.
    StorePredicate predicate = StorePredicate::greater(eventSequenceColumn, qint64(position)) && std::move(where);
    std::vector<AgentRealtimeEventRecord> records = newestWithUnsaved(
        FetchDescriptor<AgentRealtimeEventRecord>(withinRange(std::move(predicate)),
                                                  {StoreSort::reverse(eventSequenceColumn)}, limit),
        [&matches, position](const AgentRealtimeEventRecord& record) {
            return positionOfStored(record.eventSequence) > position && matches(record);
        });
    if (stateKey) {
        // Newest first here: the first state of each thing met is the one kept, in its place.
        std::unordered_set<QString> seen;
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const AgentRealtimeEventRecord& record) {
                                         const std::optional<QString> key = stateKey(record);
                                         // Events without a key all stay. The limit was applied
                                         // earlier, so five events keyed A, B, A, A, C come back
                                         // as three.
                                         return key && !seen.insert(*key).second;
                                     }),
                      records.end());
    }
    std::reverse(records.begin(), records.end());
    // Each event as it was logged, its growing text put back; one whose text is gone or shorter
    // (a crash before a long text's next save) is left out.
    std::vector<AgentRealtimeEventRecord> logged;
    logged.reserve(records.size());
    std::unordered_map<QString, std::optional<QByteArray>> storedTexts;
    for (AgentRealtimeEventRecord& record : records) {
        std::optional<QString> payload = loggedPayload(record, storedTexts);
        if (!payload)
            continue;
        record.payloadJSON = std::move(*payload);
        // The payload is whole now; with these fields left set, the record would look as if its
        // text were still to be put in.
        record.textID.reset();
        record.textOffset.reset();
        record.textLength.reset();
        record.text.reset();
        logged.push_back(std::move(record));
    }
    return logged;
}

std::vector<AgentRealtimeEventRecord> AgentRealtimeEventReader::newestWithoutTexts(const QStringList& types,
                                                                                   qint64 limit)
{
    if (limit <= 0)
        return {};
    std::vector<AgentRealtimeEventRecord> records = newestWithUnsaved(
        FetchDescriptor<AgentRealtimeEventRecord>(withinRange(StorePredicate::isIn(QStringLiteral("eventType"), types)),
                                                  {StoreSort::reverse(eventSequenceColumn)}, limit),
        [&types](const AgentRealtimeEventRecord& record) { return types.contains(record.eventType); });
    std::reverse(records.begin(), records.end());
    // Only the text itself is dropped; its id, offset and length stay on the record.
    for (AgentRealtimeEventRecord& record : records)
        record.text.reset();
    return records;
}
