#include "transport/realtime/AgentRealtimeEventLog.h"

#include "core/sessions/AgentEventSequenceRecord.h"

#include <algorithm>
#include <limits>

namespace {

const QString sequenceColumn = QStringLiteral("eventSequence");

} // namespace

AgentRealtimeEventLog::AgentRealtimeEventLog(std::shared_ptr<ModelContainer> container)
{
    if (!container)
        return;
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
}

AgentRealtimeEventLog::~AgentRealtimeEventLog()
{
    commit();
}

AgentEventMetadata AgentRealtimeEventLog::makeEventMetadata()
{
    ++m_lastSequence;
    AgentEventMetadata metadata = AgentEventMetadata::make(m_lastSequence);
    if (!m_context)
        return metadata;
    m_counterChanged = true;
    changed();
    return metadata;
}

void AgentRealtimeEventLog::persistEvent(const QString& type, const QByteArray& payload,
                                         const AgentEventMetadata& metadata)
{
    if (!m_context)
        return;
    m_context->insert(AgentRealtimeEventRecord(metadata.eventID, metadata.sequence, metadata.protocolVersion,
                                               metadata.createdAt, type, QString::fromUtf8(payload)));
    ++m_eventsAdded;
    changed();
}

void AgentRealtimeEventLog::changed()
{
    if (m_commitInterval.count() <= 0) {
        commit();
        return;
    }
    if (!m_commitTimer) {
        m_commitTimer = std::make_unique<QTimer>();
        m_commitTimer->setSingleShot(true);
        QObject::connect(m_commitTimer.get(), &QTimer::timeout, [this] { commit(); });
    }
    if (!m_commitTimer->isActive())
        m_commitTimer->start(m_commitInterval);
}

void AgentRealtimeEventLog::commit()
{
    if (m_commitTimer)
        m_commitTimer->stop();
    if (!m_context || (!m_counterChanged && m_eventsAdded == 0 && !m_context->hasChanges()))
        return;
    try {
        if (m_counterChanged)
            m_context->insert(AgentEventSequenceRecord(sequenceRecordID,
                                                       AgentRealtimeEventRecord::storedSequence(m_lastSequence)));
        if (m_eventsAdded > 0) {
            const qint64 excess = m_context->fetchCount<AgentRealtimeEventRecord>() - kCapacity;
            if (excess > 0) {
                const auto oldest = m_context->fetch(FetchDescriptor<AgentRealtimeEventRecord>(
                    StorePredicate(), {StoreSort::forward(sequenceColumn)}, excess));
                for (const AgentRealtimeEventRecord& record : oldest)
                    m_context->remove(record);
            }
        }
        // Streamed events and their numbers can be lost to a power failure without harm: a
        // replay is only shorter, and numbering resumes after whatever was kept.
        m_context->save(ModelContainer::Durability::processCrash);
        ++m_commitCount;
        m_counterChanged = false;
    } catch (const ModelStoreError&) {
        // The numbers stay issued; the next commit writes the counter again. The events of a
        // failed commit are dropped with it, which only shortens a later replay.
        m_context->rollback();
    }
    m_eventsAdded = 0;
}

std::optional<quint64> AgentRealtimeEventLog::positionOf(const QString& eventID)
{
    if (!m_context)
        return std::nullopt;
    try {
        if (const auto record = m_context->find<AgentRealtimeEventRecord>(eventID))
            return sequenceOf(record->eventSequence);
    } catch (const ModelStoreError&) {
    }
    return std::nullopt;
}

std::vector<AgentRealtimeEventRecord> AgentRealtimeEventLog::newestAfter(quint64 position, qint64 limit,
                                                                         const std::optional<QString>& type)
{
    if (!m_context || limit <= 0 || position >= quint64(std::numeric_limits<qint64>::max()))
        return {};
    // A stored negative number counts as 0, which is never above a position.
    StorePredicate predicate = StorePredicate::greater(sequenceColumn, qint64(position));
    if (type)
        predicate = std::move(predicate) && StorePredicate::equal(QStringLiteral("eventType"), *type);
    std::vector<AgentRealtimeEventRecord> records;
    try {
        records = m_context->fetch(
            FetchDescriptor<AgentRealtimeEventRecord>(std::move(predicate), {StoreSort::reverse(sequenceColumn)}, limit));
    } catch (const ModelStoreError&) {
        return {};
    }
    std::reverse(records.begin(), records.end());
    return records;
}
