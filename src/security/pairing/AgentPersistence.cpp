#include "security/pairing/AgentPersistence.h"

#include "core/store/AgentEnvelopeReplayRecord.h"
#include "platform/AgentError.h"
#include "platform/store/ModelStoreError.h"
#include "security/pairing/AgentPairingApprovalError.h"
#include "core/text/GraphemeText.h"

#include <QCoroFuture>
#include <QSet>

#include <algorithm>

namespace {

const QString pendingText = rawValue(AgentPairingStatus::pending);

QStringList endedPairingStatusTexts()
{
    return {rawValue(AgentPairingStatus::expired), rawValue(AgentPairingStatus::rejected),
            rawValue(AgentPairingStatus::cancelled), rawValue(AgentPairingStatus::completed),
            rawValue(AgentPairingStatus::superseded)};
}

bool isSixASCIIDigits(const QString& code)
{
    const QByteArray bytes = code.toUtf8();
    if (bytes.size() != 6)
        return false;
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

AgentPersistence::AgentPersistence(ModelContext context, AgentClock clock)
    : m_context(std::move(context)), m_clock(std::move(clock))
{
}

AgentPersistence::~AgentPersistence()
{
    try {
        for (auto seen = m_unsavedLastSeen.constBegin(); seen != m_unsavedLastSeen.constEnd(); ++seen) {
            std::optional<AgentDeviceRecord> record = m_context.find<AgentDeviceRecord>(seen.key());
            if (record && (!record->lastSeenAt || *record->lastSeenAt < seen.value())) {
                record->lastSeenAt = seen.value();
                m_context.insert(*record);
            }
        }
        m_context.save(ModelContainer::Durability::processCrash);
    } catch (const AgentError&) {
        // Informational only; what is lost is under a minute of it.
    }
}

bool AgentPersistence::isPastExpiry(const AgentPairingRequestRecord& record) const
{
    return record.expiresAt <= m_clock();
}

std::optional<AgentPairingRequest> AgentPersistence::store(AgentPairingRequestRecord& record, AgentPairingStatus status)
{
    const bool inSync = waitingInSync();
    if (status == AgentPairingStatus::pending || status == AgentPairingStatus::approved) {
        // An approved request still completes with its keys and challenge: it keeps them whole.
        record.statusRawValue = rawValue(status);
        m_context.insert(record);
    } else {
        endRequest(record, status);
    }
    m_context.save();
    if (inSync) {
        if (status != AgentPairingStatus::pending)
            m_waitingRequests->remove(record.id);
        noteOwnPairingWrite();
    }
    return AgentPairingRequest::fromRecord(record);
}

void AgentPersistence::endRequest(AgentPairingRequestRecord& record, AgentPairingStatus status)
{
    record.statusRawValue = rawValue(status);
    for (QString* text : {&record.deviceName, &record.platform, &record.appVersion, &record.deviceSigningPublicKey,
                          &record.deviceKeyAgreementPublicKey, &record.clientChallenge}) {
        if (text->size() > maxEndedPairingRequestTextBytes / 4)
            *text = leadingUTF8Bytes(*text, maxEndedPairingRequestTextBytes);
    }
    m_context.insert(record);
}

bool AgentPersistence::waitingInSync() const
{
    return m_waitingRequests
           && m_context.container()->tableWriteCount(AgentPairingRequestRecord::recordType().table())
                  == m_waitingRequestsWrites;
}

void AgentPersistence::noteOwnPairingWrite()
{
    m_waitingRequestsWrites = m_context.container()->tableWriteCount(AgentPairingRequestRecord::recordType().table());
}

qint64 AgentPersistence::pairingRequestBytes(const AgentPairingRequest& request)
{
    // The texts as the store keeps them, and a share for the row, its code, status and dates.
    constexpr qint64 fixedShare = 128;
    qint64 bytes = fixedShare;
    for (const QString* text : {&request.id, &request.deviceName, &request.platform, &request.appVersion,
                                &request.deviceSigningPublicKey, &request.deviceKeyAgreementPublicKey,
                                &request.clientChallenge})
        bytes += text->toUtf8().size();
    return bytes;
}

QHash<QString, AgentPersistence::WaitingRequest>& AgentPersistence::waitingRequests()
{
    if (!waitingInSync()) {
        // Another writer changed the table (or nothing was read yet): the waiting requests are
        // read again, keeping what is known of their trust (lost with a restart, when a trusted
        // request counts as untrusted for what is left of its five minutes).
        QHash<QString, WaitingRequest> waiting;
        for (const AgentPairingRequestRecord& record : m_context.fetch(FetchDescriptor<AgentPairingRequestRecord>(
                 StorePredicate::equal(QStringLiteral("statusRawValue"), pendingText)))) {
            const bool trusted = m_waitingRequests && m_waitingRequests->value(record.id).trusted;
            waiting.insert(record.id, {record.sourceAddress.value_or(QString()), record.deviceSigningPublicKey,
                                       pairingRequestBytes(AgentPairingRequest::fromRecord(record)), record.createdAt,
                                       record.expiresAt, trusted});
        }
        m_waitingRequests = std::move(waiting);
        noteOwnPairingWrite();
    }
    return *m_waitingRequests;
}

AgentPersistence::PairingRequestRoom AgentPersistence::pairingRequestRoom(const AgentPairingRequest& request,
                                                                        const PairingRequestSource& source)
{
    const QDateTime now = m_clock();
    qint64 fromSource = 0;
    qsizetype waiting = 0;
    QHash<QString, qsizetype> held; // untrusted requests waiting, by source
    for (const WaitingRequest& entry : std::as_const(waitingRequests())) {
        // One past its expiry no longer waits; one of the same phone is replaced by this one.
        if (entry.expiresAt <= now || entry.signingKey == request.deviceSigningPublicKey)
            continue;
        ++waiting;
        if (entry.trusted)
            continue;
        ++held[entry.source];
        if (entry.source == source.key)
            fromSource += entry.bytes;
    }
    if (source.trusted)
        return PairingRequestRoom::fits;
    const qsizetype fromSourceCount = held.value(source.key);
    if (fromSourceCount >= maxPendingPairingRequestsPerSource
        || fromSource + pairingRequestBytes(request) > maxPairingRequestBytesPerSource)
        return PairingRequestRoom::sourceFull;
    if (waiting + 1 <= maxPendingPairingRequests)
        return PairingRequestRoom::fits;
    if (held.isEmpty())
        return PairingRequestRoom::waitingFull;
    // Full: a request would push out one of the source holding the most. A source that holds as
    // many as any other has its share, and would only push out another's or its own.
    held.remove(source.key);
    const qsizetype mostOfOthers = held.isEmpty() ? 0 : *std::max_element(held.cbegin(), held.cend());
    if (fromSourceCount > 0 && fromSourceCount >= mostOfOthers)
        return PairingRequestRoom::sourceFull;
    return PairingRequestRoom::fits;
}

AgentPersistence::SavedPairingRequest AgentPersistence::savePairingRequest(const AgentPairingRequest& request)
{
    return savePairingRequest(request, PairingRequestSource());
}

AgentPersistence::SavedPairingRequest AgentPersistence::savePairingRequest(const AgentPairingRequest& request,
                                                                          const PairingRequestSource& source)
{
    const QHash<QString, WaitingRequest>& known = waitingRequests();
    // Only pending requests take part, oldest first; anyone may ask to pair, so what is read
    // here must not grow with every request ever made.
    std::vector<AgentPairingRequestRecord> records = m_context.fetch(FetchDescriptor<AgentPairingRequestRecord>(
        StorePredicate::equal(QStringLiteral("statusRawValue"), pendingText), {StoreSort::forward(QStringLiteral("createdAt"))}));
    SavedPairingRequest saved;
    QStringList ended;
    std::vector<AgentPairingRequestRecord*> stillPending;
    for (AgentPairingRequestRecord& record : records) {
        if (record.id == request.id)
            continue;
        if (record.deviceSigningPublicKey == request.deviceSigningPublicKey) {
            saved.superseded.append(record.id);
            endRequest(record, AgentPairingStatus::superseded);
        } else if (isPastExpiry(record)) {
            // It no longer waits; marked now, its texts go with it.
            endRequest(record, AgentPairingStatus::expired);
        } else {
            stillPending.push_back(&record);
            continue;
        }
        ended.append(record.id);
    }
    // At most maxPendingPairingRequests wait at once, the new one included: requests give way,
    // the oldest of the source holding the most untrusted ones first.
    const auto isTrusted = [&known](const AgentPairingRequestRecord* record) {
        return known.value(record->id).trusted;
    };
    const auto sourceOf = [](const AgentPairingRequestRecord* record) { return record->sourceAddress.value_or(QString()); };
    qsizetype excess = qsizetype(stillPending.size()) + 1 - maxPendingPairingRequests;
    while (excess-- > 0 && !stillPending.empty()) {
        QHash<QString, qsizetype> held;
        for (const AgentPairingRequestRecord* record : stillPending) {
            if (!isTrusted(record))
                ++held[sourceOf(record)];
        }
        auto victim = stillPending.end();
        qsizetype most = 0;
        for (auto candidate = stillPending.begin(); candidate != stillPending.end(); ++candidate) {
            // Oldest first, so the first of the source holding the most is that source's oldest.
            if (isTrusted(*candidate))
                continue;
            const qsizetype count = held.value(sourceOf(*candidate));
            if (count > most) {
                most = count;
                victim = candidate;
            }
        }
        // Only trusted ones wait: the oldest of them gives way (to a trusted request; an
        // untrusted one was refused before it came here, unless its caller did not ask).
        if (victim == stillPending.end())
            victim = stillPending.begin();
        // No newer request of its phone replaced it: it went unanswered, as one whose time ran out.
        saved.pushedOut.append((*victim)->id);
        ended.append((*victim)->id);
        endRequest(**victim, AgentPairingStatus::expired);
        stillPending.erase(victim);
    }
    removeOldEndedRequests();
    AgentPairingRequestRecord record = request.toRecord();
    if (!source.key.isEmpty())
        record.sourceAddress = source.key;
    const bool pending = request.status == AgentPairingStatus::pending;
    const bool inSync = waitingInSync();
    if (pending || request.status == AgentPairingStatus::approved)
        m_context.insert(record);
    else
        endRequest(record, request.status);
    m_context.save();
    if (inSync) {
        for (const QString& id : std::as_const(ended))
            m_waitingRequests->remove(id);
        m_waitingRequests->remove(request.id);
        if (pending)
            m_waitingRequests->insert(request.id, {source.key, request.deviceSigningPublicKey, pairingRequestBytes(request),
                                                   request.createdAt, request.expiresAt, source.trusted});
        noteOwnPairingWrite();
    }
    const auto position = [&records](const QString& id) {
        return std::find_if(records.begin(), records.end(), [&id](const auto& r) { return r.id == id; }) - records.begin();
    };
    for (QStringList* ids : {&saved.superseded, &saved.pushedOut})
        std::sort(ids->begin(), ids->end(), [&position](const QString& a, const QString& b) { return position(a) < position(b); });
    return saved;
}

void AgentPersistence::removeOldEndedRequests()
{
    // Requests that ended a day ago or more are of no use to anyone; a pending one that old
    // expired long ago, even if nothing read it since.
    QStringList sweptStatuses = endedPairingStatusTexts();
    sweptStatuses.append(pendingText);
    const QDateTime swept = m_clock().addSecs(-endedPairingRequestLifetime.count());
    m_context.removeWhere<AgentPairingRequestRecord>(
        StorePredicate::isIn(QStringLiteral("statusRawValue"), sweptStatuses)
        && StorePredicate::lessOrEqual(QStringLiteral("createdAt"), swept));
    // And only the newest ones are kept: a flood of requests that ended leaves a bounded trace.
    const StorePredicate endedOnes = StorePredicate::isIn(QStringLiteral("statusRawValue"), endedPairingStatusTexts());
    const qint64 excess = m_context.fetchCount<AgentPairingRequestRecord>(endedOnes) - maxEndedPairingRequests;
    if (excess <= 0)
        return;
    for (const AgentPairingRequestRecord& old : m_context.fetch(FetchDescriptor<AgentPairingRequestRecord>(
             endedOnes, {StoreSort::forward(QStringLiteral("createdAt"))}, excess)))
        m_context.remove(old);
}

std::optional<AgentPairingRequest> AgentPersistence::pairingRequest(const QString& id)
{
    std::optional<AgentPairingRequestRecord> record = m_context.find<AgentPairingRequestRecord>(id);
    if (!record)
        return std::nullopt;
    if (record->statusRawValue == pendingText && isPastExpiry(*record))
        return store(*record, AgentPairingStatus::expired);
    return AgentPairingRequest::fromRecord(*record);
}

std::optional<AgentPairingRequest> AgentPersistence::approvePairingRequest(const QString& id, const QString& code)
{
    std::optional<AgentPairingRequestRecord> record = m_context.find<AgentPairingRequestRecord>(id);
    if (!record)
        return std::nullopt;
    if (record->statusRawValue != pendingText)
        throw AgentPairingApprovalError::unavailable();
    if (isPastExpiry(*record)) {
        store(*record, AgentPairingStatus::expired);
        throw AgentPairingApprovalError::unavailable();
    }
    if (!isSixASCIIDigits(code) || code != record->shortCode)
        throw AgentPairingApprovalError::invalidCode();
    return store(*record, AgentPairingStatus::approved);
}

std::optional<AgentPairingRequest> AgentPersistence::updatePairingRequest(const QString& id, AgentPairingStatus status)
{
    std::optional<AgentPairingRequestRecord> record = m_context.find<AgentPairingRequestRecord>(id);
    if (!record)
        return std::nullopt;
    return store(*record, status);
}

std::optional<AgentPairingRequest> AgentPersistence::cancelPairingRequest(const QString& id)
{
    std::optional<AgentPairingRequestRecord> record = m_context.find<AgentPairingRequestRecord>(id);
    if (!record)
        return std::nullopt;
    switch (pairingStatusFromRawValue(record->statusRawValue).value_or(AgentPairingStatus::expired)) {
    case AgentPairingStatus::cancelled:
    case AgentPairingStatus::approved:
        return store(*record, AgentPairingStatus::cancelled);
    case AgentPairingStatus::pending:
        return store(*record, isPastExpiry(*record) ? AgentPairingStatus::expired : AgentPairingStatus::cancelled);
    case AgentPairingStatus::rejected:
    case AgentPairingStatus::expired:
    case AgentPairingStatus::superseded:
    case AgentPairingStatus::completed:
        break;
    }
    return AgentPairingRequest::fromRecord(*record);
}

QList<AgentPairingRequest> AgentPersistence::pendingPairingRequests()
{
    std::vector<AgentPairingRequestRecord> records = m_context.fetch(FetchDescriptor<AgentPairingRequestRecord>(
        StorePredicate::equal(QStringLiteral("statusRawValue"), pendingText),
        {StoreSort::reverse(QStringLiteral("createdAt"))}));
    bool changed = false;
    QSet<QString> pendingKeys;
    QList<AgentPairingRequest> requests;
    for (AgentPairingRequestRecord& record : records) {
        if (isPastExpiry(record)) {
            endRequest(record, AgentPairingStatus::expired);
        } else if (pendingKeys.contains(record.deviceSigningPublicKey)) {
            endRequest(record, AgentPairingStatus::superseded);
        } else {
            pendingKeys.insert(record.deviceSigningPublicKey);
            requests.append(AgentPairingRequest::fromRecord(record));
            continue;
        }
        changed = true;
    }
    if (changed) {
        try {
            m_context.save();
        } catch (const ModelStoreError&) {
            // A request ends as expired or superseded by its time and its phone's newer request,
            // so every read ends the same ones again until a save takes them; the pending list read
            // here stands whatever this write did.
        }
    }
    return requests;
}

QList<AgentPairingRequest> AgentPersistence::localPairingRequests()
{
    // Newest first; equal creation times keep store order, which is also the order the
    // supersede pass needs, so one walk serves both passes.
    std::vector<AgentPairingRequestRecord> records = m_context.fetch(
        FetchDescriptor<AgentPairingRequestRecord>(StorePredicate(), {StoreSort::reverse(QStringLiteral("createdAt"))}));

    bool changed = false;
    for (AgentPairingRequestRecord& record : records) {
        if (record.statusRawValue == pendingText && isPastExpiry(record)) {
            endRequest(record, AgentPairingStatus::expired);
            changed = true;
        }
    }
    QSet<QString> pendingKeys;
    for (AgentPairingRequestRecord& record : records) {
        if (record.statusRawValue != pendingText)
            continue;
        if (pendingKeys.contains(record.deviceSigningPublicKey)) {
            endRequest(record, AgentPairingStatus::superseded);
            changed = true;
        } else {
            pendingKeys.insert(record.deviceSigningPublicKey);
        }
    }
    if (changed)
        m_context.save();

    QList<AgentPairingRequest> requests;
    requests.reserve(qsizetype(records.size()));
    for (const AgentPairingRequestRecord& record : records)
        requests.append(AgentPairingRequest::fromRecord(record));
    return requests;
}

AgentDevice AgentPersistence::withLastSeen(const AgentDeviceRecord& record) const
{
    AgentDevice device = AgentDevice::fromRecord(record);
    const auto seen = m_unsavedLastSeen.constFind(record.id);
    if (seen != m_unsavedLastSeen.constEnd() && (!device.lastSeenAt || *device.lastSeenAt < *seen))
        device.lastSeenAt = *seen;
    return device;
}

void AgentPersistence::saveDevice(const AgentDevice& device)
{
    m_context.insert(device.toRecord());
    m_context.save();
    m_unsavedLastSeen.remove(device.id);
}

void AgentPersistence::completePairing(const AgentDevice& device, const QString& pairingRequestID)
{
    std::optional<AgentPairingRequestRecord> request = m_context.find<AgentPairingRequestRecord>(pairingRequestID);
    const bool inSync = waitingInSync();
    // Dropped whatever the save's outcome: the next check reads the store again.
    m_replayWindows.remove(device.id);
    m_context.removeWhere<AgentEnvelopeReplayRecord>(StorePredicate::equal(QStringLiteral("deviceID"), device.id));
    m_context.insert(device.toRecord());
    if (request)
        endRequest(*request, AgentPairingStatus::completed);
    m_context.save();
    m_unsavedLastSeen.remove(device.id);
    if (inSync && request) {
        m_waitingRequests->remove(request->id);
        noteOwnPairingWrite();
    }
}

std::optional<AgentDevice> AgentPersistence::device(const QString& id)
{
    std::optional<AgentDeviceRecord> record = m_context.find<AgentDeviceRecord>(id);
    if (!record)
        return std::nullopt;
    return withLastSeen(*record);
}

QList<AgentDevice> AgentPersistence::devices()
{
    QList<AgentDevice> devices;
    for (const AgentDeviceRecord& record : m_context.fetch(
             FetchDescriptor<AgentDeviceRecord>(StorePredicate(), {StoreSort::reverse(QStringLiteral("pairedAt"))})))
        devices.append(withLastSeen(record));
    return devices;
}

void AgentPersistence::touchDevice(const QString& id)
{
    std::optional<AgentDeviceRecord> record = m_context.find<AgentDeviceRecord>(id);
    if (!record || record->statusRawValue != rawValue(AgentDeviceStatus::active))
        return;
    touch(std::move(*record));
}

std::optional<AgentDeviceRecord> AgentPersistence::deviceRecordForRequest(const QString& id)
{
    // Unsaved changes of this context are read from the store with them, never from memory.
    if (m_context.hasChanges())
        return m_context.find<AgentDeviceRecord>(id);
    const quint64 writes = m_context.container()->tableWriteCount(AgentDeviceRecord::recordType().table());
    if (writes != m_requestDevicesWrites) {
        m_requestDevices.clear();
        m_requestDevicesWrites = writes;
    }
    const auto kept = m_requestDevices.constFind(id);
    if (kept != m_requestDevices.constEnd())
        return *kept;
    std::optional<AgentDeviceRecord> record = m_context.find<AgentDeviceRecord>(id);
    if (record)
        m_requestDevices.insert(id, *record);
    return record;
}

bool AgentPersistence::touchActiveDevice(const QString& id)
{
    std::optional<AgentDeviceRecord> record = deviceRecordForRequest(id);
    if (!record || record->statusRawValue != rawValue(AgentDeviceStatus::active))
        return false;
    try {
        touch(std::move(*record));
    } catch (const AgentError&) {
        // The last-seen time is a courtesy; the device itself is active.
    }
    return true;
}

void AgentPersistence::touch(AgentDeviceRecord record)
{
    const QDateTime now = m_clock();
    m_unsavedLastSeen.insert(record.id, now);
    const bool storedIsRecent = record.lastSeenAt && *record.lastSeenAt <= now
                                && record.lastSeenAt->msecsTo(now) < qint64(lastSeenStoreInterval.count()) * 1000;
    if (storedIsRecent)
        return;
    record.lastSeenAt = now;
    m_context.insert(record);
    // A courtesy, stored at most once a while: a power loss may take the newest of it, and a
    // request it rides along with need not wait for the disk.
    m_context.save(ModelContainer::Durability::processCrash);
    m_unsavedLastSeen.remove(record.id);
}

void AgentPersistence::revokeDevice(const QString& id)
{
    std::optional<AgentDeviceRecord> record = m_context.find<AgentDeviceRecord>(id);
    if (!record)
        return;
    record->statusRawValue = rawValue(AgentDeviceStatus::revoked);
    record->lastSeenAt = withLastSeen(*record).lastSeenAt;
    m_context.insert(*record);
    m_context.save();
    m_unsavedLastSeen.remove(id);
}

QHash<QString, AgentEnvelopeReplayWindow>::iterator AgentPersistence::keptReplayWindow(const QString& deviceID)
{
    auto kept = m_replayWindows.find(deviceID);
    if (kept == m_replayWindows.end()) {
        const std::optional<AgentEnvelopeReplayRecord> stored = m_context.find<AgentEnvelopeReplayRecord>(deviceID);
        kept = m_replayWindows.insert(deviceID, stored ? AgentEnvelopeReplayWindow::fromJSON(stored->sequencesJSON)
                                                       : AgentEnvelopeReplayWindow());
    }
    return kept;
}

bool AgentPersistence::envelopeSequenceIsFresh(quint64 sequence, const QString& deviceID)
{
    return keptReplayWindow(deviceID)->isFresh(sequence);
}

bool AgentPersistence::recordEnvelopeSequence(quint64 sequence, const QString& deviceID, bool freshOnArrival)
{
    const auto kept = keptReplayWindow(deviceID);
    AgentEnvelopeReplayWindow window = *kept;
    switch (window.take(sequence, freshOnArrival)) {
    case AgentEnvelopeReplayWindow::Taken::refused:
        return false;
    case AgentEnvelopeReplayWindow::Taken::belowFloor:
        return true;
    case AgentEnvelopeReplayWindow::Taken::listed:
        break;
    }
    try {
        m_context.insert(AgentEnvelopeReplayRecord(deviceID, window.toJSON()));
        // Committed before the request is served, at crash durability: the number survives the
        // process dying at any later point. The disk sync that makes it survive a power loss
        // too is syncRecordedEnvelopeSequences(), off the main thread.
        m_context.save(ModelContainer::Durability::processCrash);
    } catch (...) {
        // Whether the write reached the store is unknown; the next check reads it again.
        m_replayWindows.remove(deviceID);
        throw;
    }
    *kept = std::move(window);
    return true;
}

QCoro::Task<void> AgentPersistence::syncRecordedEnvelopeSequences(QString deviceID)
{
    // This object may be gone by the time the sync settles; then there is no kept window to drop.
    const std::weak_ptr<const bool> alive = m_lifetime;
    // Named, not a temporary of the co_await: GCC destroys such temporaries twice when the
    // coroutine resumes.
    QFuture<StoreDiskSyncer::Outcome> syncing = m_context.container()->syncSaves();
    const StoreDiskSyncer::Outcome failure = co_await syncing;
    if (!failure)
        co_return;
    if (!alive.expired())
        m_replayWindows.remove(deviceID);
    throw ModelStoreError(ModelStoreError::Kind::operationFailed, *failure);
}

void AgentPersistence::forgetEnvelopeSequences(const QString& deviceID)
{
    m_replayWindows.remove(deviceID);
    m_context.removeWhere<AgentEnvelopeReplayRecord>(StorePredicate::equal(QStringLiteral("deviceID"), deviceID));
    m_context.save();
}
