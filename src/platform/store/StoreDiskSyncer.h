#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>

class StoreSyncCounter;

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Brings an SQLite store file's committed writes to disk on a thread of its own: the store's
// connections commit without a disk sync, and a save that must survive a power loss is made to
// survive it here, without the main thread waiting on the disk (ModelContainer::syncSaves()).
//
// Callers on the main thread ask with sync() after their commit and await the future. The
// thread takes every request waiting when it is free, syncs once for all of them, and settles
// them together through one call posted back to the main thread; a request made while a sync
// runs waits for the next one, since that sync may have started before its commit. The thread
// starts with the first request and ends with the object. A sync that fails is said in the log
// (once for each reason) as well as to its requests.
//
// Main thread only (sync() and the settling); the object must live on that thread.
class StoreDiskSyncer final : public QObject {
public:
    // Empty when every write committed before the request is on disk; else why it is not.
    using Outcome = std::optional<QString>;

    // `databaseFilePath` is the store's file (as ModelContainer::filePath() gives it); each
    // sync is noted on `counter` when one is given (ModelContainer::syncCounter()).
    explicit StoreDiskSyncer(QString databaseFilePath, std::shared_ptr<StoreSyncCounter> counter = nullptr);
    // Ends the thread after its current sync; requests not yet settled are settled as failed.
    ~StoreDiskSyncer() override;
    StoreDiskSyncer(const StoreDiskSyncer&) = delete;
    StoreDiskSyncer& operator=(const StoreDiskSyncer&) = delete;

    // Settles (on the main thread) once a sync that started after this call has ended.
    QFuture<Outcome> sync();

    // One sync, made on the calling thread (a thread of its own, never the main thread): the
    // store's WAL file and, with `folder`, the folder that holds it.
    static Outcome syncNow(const QString& databaseFilePath, StoreSyncCounter* counter, bool folder);

    // Tests only: run on the sync thread at the start of each sync, before the disk is touched.
    // It may block to hold that sync, or return a description to fail it as a failing disk
    // would (the disk is then not synced).
    void setBeforeSyncForTesting(std::function<Outcome()> hook);

private:
    void run();
    // One sync of the store's committed writes; the thread's own part.
    Outcome syncToDisk();
    // On the main thread: settles every request up to `ticket` with the outcome, a failure said
    // in the log where `logged`.
    void settle(quint64 ticket, const Outcome& outcome, bool logged = true);

    const QString m_databaseFilePath;
    const std::shared_ptr<StoreSyncCounter> m_counter;
    bool m_folderSynced = false; // sync thread only

    // Requests waiting on the main thread, oldest first, with their tickets.
    std::deque<std::pair<quint64, QPromise<Outcome>>> m_waiting;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    quint64 m_requested = 0; // the newest ticket given out
    quint64 m_taken = 0;     // the newest ticket a sync has started for
    bool m_stopping = false;
    std::function<Outcome()> m_beforeSync;
    std::thread m_thread;
    QSet<QString> m_failuresSaid; // main thread only
};
