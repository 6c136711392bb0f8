#pragma once

#include <QByteArray>

#include <atomic>
#include <memory>

// Counts the disk syncs made for one store: every sync SQLite asks of the store's files
// (commits that must survive a power loss, checkpoints, the journal's folder), and those the
// store's own sync thread makes (StoreDiskSyncer). The count is what a measurement of the
// store's cost on the disk reads; nothing depends on it.
//
// SQLite's syncs are seen through a file-system layer of its own that passes every call on to
// the default one: a connection opened with vfsName() counts here. The layer lives as long as
// the counter; close the connection first. Any thread.
class StoreSyncCounter {
public:
    StoreSyncCounter();
    ~StoreSyncCounter();
    StoreSyncCounter(const StoreSyncCounter&) = delete;
    StoreSyncCounter& operator=(const StoreSyncCounter&) = delete;

    // The name to open a connection with (sqlite3_open_v2's last argument); empty when the
    // layer could not be registered, and then nothing is counted but the store works as ever.
    const char* vfsName() const;

    void noteSync() { m_syncs.fetch_add(1, std::memory_order_relaxed); }
    qint64 syncCount() const { return m_syncs.load(std::memory_order_relaxed); }

    // The registered layer (an sqlite3_vfs and this counter); opaque outside the counter.
    struct Layer;

private:
    std::atomic<qint64> m_syncs{0};
    QByteArray m_name;
    std::unique_ptr<Layer> m_layer;
    bool m_registered = false;
};
