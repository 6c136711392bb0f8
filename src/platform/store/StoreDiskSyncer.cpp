#include "platform/store/StoreDiskSyncer.h"

#include "platform/store/StoreSyncCounter.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Why syncing the WAL file is enough. The store runs in WAL mode, and a commit at
// synchronous=NORMAL appends the transaction's frames to the WAL file without syncing it. At
// NORMAL, SQLite syncs the WAL file before each checkpoint copies frames into the database
// file, syncs the database file once the checkpoint is done, and syncs the WAL header when the
// file starts over from its beginning after a checkpoint (SQLite's documentation of PRAGMA
// synchronous; its forum, too, names a sync of the WAL file as the cheap way to make the
// transactions committed at NORMAL durable). So every committed transaction is either still
// in the WAL file, where an fdatasync of that file (through any descriptor: the sync is of the
// file's cached pages, not of one descriptor's writes) puts it on disk, or was checkpointed,
// which already synced it to the database file. The file is opened afresh for every sync, so
// a WAL file that was reset, truncated or removed and made again since the last sync is still
// the one synced; when there is none, the last connection checkpointed it into the database
// file (synced) and removed it, and nothing is left to sync.
//
// The WAL file's name in its folder must survive as well: SQLite syncs the folder of a journal
// file it created at that file's first sync, which at NORMAL waits for a checkpoint. The first sync here
// therefore syncs the folder too; the Agent keeps its connection, and so the WAL file, open.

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
    // cancelled future without one.
    settle(m_requested, QStringLiteral("The store was closed before its writes were synced."));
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

StoreDiskSyncer::Outcome StoreDiskSyncer::syncToDisk()
{
    if (m_counter)
        m_counter->noteSync();
    bool missing = false;
    if (Outcome failed = syncPath((m_databaseFilePath + QStringLiteral("-wal")).toUtf8(), false, &missing))
        return failed;
    if (missing || m_folderSynced)
        return std::nullopt;
    if (Outcome failed = syncPath(QFileInfo(m_databaseFilePath).absolutePath().toUtf8(), true, nullptr))
        return failed;
    m_folderSynced = true;
    return std::nullopt;
}

void StoreDiskSyncer::settle(quint64 ticket, const Outcome& outcome)
{
    while (!m_waiting.empty() && m_waiting.front().first <= ticket) {
        QPromise<Outcome> promise = std::move(m_waiting.front().second);
        m_waiting.pop_front();
        promise.addResult(outcome);
        promise.finish();
    }
}
