#pragma once

#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

// Counts the disk syncs made for one store file in this process: every sync SQLite asks of the
// file's connections (seen through StoreFileLayer) and those of the store's own sync threads
// (StoreDiskSyncer, StoreCheckpointer), each with the thread that made it, so that a measurement
// can tell the main thread's syncs from the others'. Nothing depends on the count. Any thread.
class StoreSyncCounter {
public:
    // Called by whoever is about to sync, on the thread that syncs.
    void noteSync();
    qint64 syncCount() const { return m_syncs.load(std::memory_order_relaxed); }
    // How many of them were made on `thread`.
    qint64 syncCountOn(std::thread::id thread) const;

private:
    // Threads come and go (a pool lets an idle one end, and a new one may get an old one's id);
    // past this many, newer ones are counted in the total only.
    static constexpr std::size_t maxThreadsCounted = 256;

    std::atomic<qint64> m_syncs{0};
    mutable std::mutex m_mutex;
    std::unordered_map<std::thread::id, qint64> m_byThread;
};
