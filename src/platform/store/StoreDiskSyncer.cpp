#include "platform/store/StoreDiskSyncer.h"

#include "platform/store/StoreSyncCounter.h"
#include "platform/logging/AppLogger.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Why syncing the WAL file is enough. The store runs in WAL mode, and its connections commit
// without syncing (PRAGMA synchronous=OFF): a commit appends the transaction's frames to the WAL
// file and returns. Only the checkpointer copies frames into the database file, and it syncs the
// WAL file before it copies and the database file before it records the frames as copied; only
// it starts the WAL over, by truncating it once every frame is copied (StoreCheckpointer). So
// every committed transaction is either still in the WAL file, where an fdatasync of that file
// (through any descriptor: the sync is of the file's cached pages, not of one descriptor's
// writes) puts it on disk together with the WAL's header, or was copied into the database file,
// which is synced already. The file is opened afresh for every sync, so a WAL file that was
// truncated, or removed and made again, since the last sync is still the one synced; when there
// is none, the last connection copied it into the database file (synced) and removed it, and
// nothing is left to sync.
//
// The WAL file's name in its folder must survive as well, and SQLite never syncs that folder
// for a connection that does not sync. The first sync here therefore syncs the folder too; the
// Agent keeps its connections, and so the WAL file, open.

namespace {

StoreDiskSyncer::Outcome failure(const char* step, const QByteArray& path, int error)
{
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(step), QString::fromUtf8(path), QString::fromLocal8Bit(strerror(error)));
}

// fdatasync for a file, fsync for a folder (its entries are its data).
StoreDiskSyncer::Outcome syncPath(const QByteArray& path, bool folder, bool* missing)
{
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (descriptor < 0) {
        if (missing && errno == ENOENT) {
            *missing = true;
            return std::nullopt;
        }
        return failure("open", path, errno);
    }
    const int result = folder ? ::fsync(descriptor) : ::fdatasync(descriptor);
    const int error = errno;
    ::close(descriptor);
    if (result != 0)
        return failure(folder ? "fsync" : "fdatasync", path, error);
    return std::nullopt;
}

} // namespace

StoreDiskSyncer::StoreDiskSyncer(QString databaseFilePath, std::shared_ptr<StoreSyncCounter> counter)
    : m_databaseFilePath(std::move(databaseFilePath)), m_counter(std::move(counter))
{
}

StoreDiskSyncer::~StoreDiskSyncer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    // A future must end with a result: an abandoned promise would leave its awaiter a
    // cancelled future without one. Not a failure of the disk, so not said in the log: the
    // store's last connection syncs what it holds as it closes.
    settle(m_requested, QStringLiteral("The store was closed before its writes were synced."), false);
}

QFuture<StoreDiskSyncer::Outcome> StoreDiskSyncer::sync()
{
    QPromise<Outcome> promise;
    promise.start();
    QFuture<Outcome> future = promise.future();
    quint64 ticket = 0;
    {
        const std::lock_guard lock(m_mutex);
        ticket = ++m_requested;
    }
    m_waiting.emplace_back(ticket, std::move(promise));
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_wake.notify_one();
    return future;
}

void StoreDiskSyncer::setBeforeSyncForTesting(std::function<Outcome()> hook)
{
    const std::lock_guard lock(m_mutex);
    m_beforeSync = std::move(hook);
}

void StoreDiskSyncer::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_requested > m_taken; });
        if (m_stopping)
            return;
        // Every request made so far rides on this one sync.
        const quint64 ticket = m_requested;
        m_taken = ticket;
        const std::function<Outcome()> beforeSync = m_beforeSync;
        lock.unlock();
        Outcome outcome = beforeSync ? beforeSync() : std::nullopt;
        if (!outcome)
            outcome = syncToDisk();
        QMetaObject::invokeMethod(
            this, [this, ticket, outcome] { settle(ticket, outcome); }, Qt::QueuedConnection);
        lock.lock();
    }
}

StoreDiskSyncer::Outcome StoreDiskSyncer::syncNow(const QString& databaseFilePath, StoreSyncCounter* counter,
                                                  bool folder)
{
    if (counter)
        counter->noteSync();
    bool missing = false;
    if (Outcome failed = syncPath((databaseFilePath + QStringLiteral("-wal")).toUtf8(), false, &missing))
        return failed;
    if (missing || !folder)
        return std::nullopt;
    return syncPath(QFileInfo(databaseFilePath).absolutePath().toUtf8(), true, nullptr);
}

StoreDiskSyncer::Outcome StoreDiskSyncer::syncToDisk()
{
    // The folder needs it once: the connections keep the WAL file, and so its name, in place
    // (truncating it to start it over keeps the file).
    const bool walThere = QFileInfo::exists(m_databaseFilePath + QStringLiteral("-wal"));
    const Outcome outcome = syncNow(m_databaseFilePath, m_counter.get(), !m_folderSynced);
    if (!outcome && walThere)
        m_folderSynced = true;
    return outcome;
}

void StoreDiskSyncer::settle(quint64 ticket, const Outcome& outcome, bool logged)
{
    constexpr qsizetype failuresSaid = 16;
    const bool settles = !m_waiting.empty() && m_waiting.front().first <= ticket;
    if (logged && settles && outcome && !m_failuresSaid.contains(*outcome) && m_failuresSaid.size() < failuresSaid) {
        m_failuresSaid.insert(*outcome);
        AppLogger(QStringLiteral("Storage")).error("store.sync.failed", {{"error", *outcome}});
    }
    while (!m_waiting.empty() && m_waiting.front().first <= ticket) {
        QPromise<Outcome> promise = std::move(m_waiting.front().second);
        m_waiting.pop_front();
        promise.addResult(outcome);
        promise.finish();
    }
}
