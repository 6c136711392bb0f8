#pragma once

#include <QByteArray>

#include <atomic>
#include <memory>

class StoreSyncCounter;

// The file-system layer a store connection is opened with: SQLite's default layer, with every
// call passed on, except that
// - every disk sync SQLite asks for is noted on a StoreSyncCounter first, and
// - on a connection that does not start the WAL over (every connection but the checkpointer's),
//   a writer that finds the whole WAL copied into the database file appends to it instead of
//   writing over it from its start. Writing over old frames is only safe once the new header is
//   on disk, which SQLite would sync on the committing thread. The WAL therefore starts over
//   only when the checkpointer truncates it (StoreCheckpointer), on its own thread.
// - While backfill is held (the checkpointer's own connection, around a truncating checkpoint),
//   a checkpoint copies nothing: frames not yet copied then leave the truncation for later
//   instead of being copied and synced while the checkpoint holds every writer off.
//
// Both refusals answer SQLite's lock as busy, an outcome it always handles by going on without
// (a writer appends, a checkpoint returns busy). The layer lives as long as this object; close
// the connections opened with it first. Any thread.
class StoreFileLayer {
public:
    enum class WalRestarts { refused, allowed };

    StoreFileLayer(std::shared_ptr<StoreSyncCounter> counter, WalRestarts restarts);
    ~StoreFileLayer();
    StoreFileLayer(const StoreFileLayer&) = delete;
    StoreFileLayer& operator=(const StoreFileLayer&) = delete;

    // The name to open a connection with (sqlite3_open_v2's last argument); null when the layer
    // could not be registered: the default layer is then used, nothing is counted, and a writer
    // may start the WAL over itself (with SQLite's own sync of the new header).
    const char* vfsName() const;
    bool isRegistered() const { return m_registered; }

    void holdBackfill(bool held);

    // The registered layer (an sqlite3_vfs, the counter and the policy); opaque outside it.
    struct Layer;

private:
    QByteArray m_name;
    std::unique_ptr<Layer> m_layer;
    bool m_registered = false;
};
