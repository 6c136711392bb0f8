#include "platform/store/StoreCheckpointer.h"

#include "platform/logging/AppLogger.h"
#include "platform/store/StoreDiskSyncer.h"
#include "platform/store/StoreFileLayer.h"
#include "platform/store/StoreSyncCounter.h"

#include <sqlite3.h>

#include <map>

namespace {

std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

std::map<QString, std::weak_ptr<StoreCheckpointer>>& registry()
{
    static std::map<QString, std::weak_ptr<StoreCheckpointer>> checkpointers;
    return checkpointers;
}

// While room is wanted and the WAL could not be started over (a reader still on its frames, a
// commit that came in between), the next pass follows after this pause rather than at once.
constexpr std::chrono::milliseconds roomRetry{10};

AppLogger storageLog()
{
    return AppLogger(QStringLiteral("Storage"));
}

} // namespace

std::shared_ptr<StoreCheckpointer> StoreCheckpointer::forFile(const QString& databaseFilePath)
{
    const std::lock_guard lock(registryLock());
    auto& checkpointers = registry();
    std::erase_if(checkpointers, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<StoreCheckpointer>& entry = checkpointers[databaseFilePath];
    if (std::shared_ptr<StoreCheckpointer> existing = entry.lock())
        return existing;
    std::shared_ptr<StoreCheckpointer> made(new StoreCheckpointer(databaseFilePath));
    entry = made;
    return made;
}

StoreCheckpointer::StoreCheckpointer(QString databaseFilePath)
    : m_databaseFilePath(std::move(databaseFilePath)), m_counter(std::make_shared<StoreSyncCounter>()),
      m_layer(std::make_unique<StoreFileLayer>(m_counter, StoreFileLayer::WalRestarts::allowed))
{
    m_thread = std::thread([this] { run(); });
}

StoreCheckpointer::~StoreCheckpointer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_idleChanged.notify_all();
    m_thread.join();
}

void StoreCheckpointer::noteCommit(int walFrames)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_counts.walFrames = walFrames;
        wake = !m_uncopied || (!m_due && walFrames >= m_limits.checkpointFrames);
        if (!m_uncopied)
            m_uncopiedSince = std::chrono::steady_clock::now();
        m_uncopied = true;
        if (walFrames >= m_limits.checkpointFrames)
            m_due = true;
        // Writes that can wait hold back from the next one on.
        if (walFrames >= m_limits.roomFrames && !m_makingRoom.load(std::memory_order_relaxed)) {
            m_roomSince = std::chrono::steady_clock::now();
            m_makingRoom.store(true, std::memory_order_release);
            m_due = true;
            wake = true;
        }
    }
    if (wake)
        m_wake.notify_one();
}

StoreCheckpointer::Counts StoreCheckpointer::counts() const
{
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

void StoreCheckpointer::setLimitsForTesting(const Limits& limits)
{
    std::unique_lock lock(m_mutex);
    m_limits = limits;
    m_due = m_uncopied && m_counts.walFrames >= limits.checkpointFrames;
    m_wake.notify_one();
    m_idleChanged.wait(lock, [this] { return m_idle || m_stopping; });
}

void StoreCheckpointer::run()
{
    sqlite3* connection = nullptr;
    std::unique_lock lock(m_mutex);
    bool again = false;
    for (;;) {
        if (again) {
            m_wake.wait_for(lock, roomRetry, [this] { return m_stopping; });
        } else {
            m_idle = true;
            m_idleChanged.notify_all();
            // A few frames are copied a moment after the first of them came, or as soon as
            // enough of them have.
            while (!m_stopping && !m_due) {
                if (!m_uncopied) {
                    m_wake.wait(lock);
                    continue;
                }
                const auto settled = m_uncopiedSince + m_limits.settleAfter;
                if (std::chrono::steady_clock::now() >= settled)
                    break;
                m_wake.wait_until(lock, settled);
            }
            m_idle = false;
        }
        if (m_stopping)
            break;
        m_due = false;
        m_uncopied = false;
        lock.unlock();
        again = pass(connection);
        lock.lock();
    }
    lock.unlock();
    // The last connection on the file copies what is left into it, syncs it and removes the
    // WAL as it closes; when it is this one, that happens here.
    if (connection)
        sqlite3_close_v2(connection);
}

sqlite3* StoreCheckpointer::open()
{
    sqlite3* connection = nullptr;
    const QByteArray path = m_databaseFilePath.toUtf8();
    if (sqlite3_open_v2(path.constData(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        m_layer->vfsName())
        != SQLITE_OK) {
        const QString reason = connection ? QString::fromUtf8(sqlite3_errmsg(connection)) : QStringLiteral("out of memory");
        sqlite3_close_v2(connection);
        if (m_failureSaid != reason) {
            m_failureSaid = reason;
            storageLog().error("store.checkpoint.failed", {{"error", reason}});
        }
        return nullptr;
    }
    sqlite3_extended_result_codes(connection, 1);
    sqlite3_wal_autocheckpoint(connection, 0);
    // A connection finds the WAL when it first reads the database.
    sqlite3_exec(connection, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    return connection;
}

bool StoreCheckpointer::pass(sqlite3*& connection)
{
    if (!connection)
        connection = open();
    if (!connection)
        return false;
    Limits limits;
    {
        const std::lock_guard lock(m_mutex);
        limits = m_limits;
    }
    int walFrames = -1;
    int copied = -1;
    const int result = sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, &walFrames, &copied);
    // Busy: another process checkpoints the file right now; the next pass goes on from there.
    if (result == SQLITE_BUSY)
        return false;
    if (result != SQLITE_OK) {
        const QString reason = QString::fromUtf8(sqlite3_errmsg(connection));
        if (m_failureSaid != reason) {
            m_failureSaid = reason;
            storageLog().error("store.checkpoint.failed", {{"error", reason}});
        }
        return false;
    }
    m_failureSaid.clear();
    bool truncated = false;
    const bool wantRoom = isMakingRoom();
    if (walFrames > 0 && copied == walFrames && (walFrames >= limits.truncateFrames || wantRoom)) {
        // Everything is copied: the WAL starts over, truncated, under the writers' lock for no
        // more than that (frames that came in since wait for the next pass).
        m_layer->holdBackfill(true);
        const int truncating = sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        m_layer->holdBackfill(false);
        truncated = truncating == SQLITE_OK;
        if (truncated) {
            walFrames = 0;
            // The shortened file on disk before writes fill it again: the new frames then never
            // share the disk with old ones that a crash could bring back.
            if (const StoreDiskSyncer::Outcome failed = StoreDiskSyncer::syncNow(m_databaseFilePath, m_counter.get(), false))
                storageLog().error("store.checkpoint.failed", {{"error", *failed}});
        }
    }
    const auto now = std::chrono::steady_clock::now();
    bool makingRoom = false;
    bool behind = false;
    {
        const std::lock_guard lock(m_mutex);
        ++m_counts.checkpoints;
        m_counts.truncations += truncated;
        if (truncated || walFrames > m_counts.walFrames)
            m_counts.walFrames = walFrames;
        m_counts.copiedFrames = truncated ? 0 : copied;
        if (truncated) {
            // A commit since may have asked for room again, past the bound of a WAL that has
            // just started over: that is for the next pass to see.
            if (m_counts.walFrames < limits.roomFrames)
                m_makingRoom.store(false, std::memory_order_release);
        } else if (walFrames >= limits.roomFrames && !m_makingRoom.load(std::memory_order_relaxed)) {
            m_roomSince = now;
            m_makingRoom.store(true, std::memory_order_release);
        }
        makingRoom = m_makingRoom.load(std::memory_order_relaxed);
        behind = makingRoom && now - m_roomSince >= limits.behindAfter;
    }
    if (truncated && !makingRoom)
        noteBehind(false, walFrames);
    else if (behind)
        noteBehind(true, walFrames);
    return makingRoom;
}

void StoreCheckpointer::noteBehind(bool behind, int walFrames)
{
    if (behind == m_behindSaid)
        return;
    m_behindSaid = behind;
    if (behind)
        storageLog().error("store.wal.behind", {{"frames", walFrames}});
    else
        storageLog().info("store.wal.caught-up", {{"frames", walFrames}});
}
