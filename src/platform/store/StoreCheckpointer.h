#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class StoreFileLayer;
class StoreSyncCounter;
struct sqlite3;

// Copies a store file's WAL into the database file and starts the WAL over, on a thread and a
// connection of its own, so that no connection that commits ever waits for a checkpoint's
// syncs. One per store file in this process (forFile()), shared by every connection opened on
// it; its thread starts with it and ends with the last of them.
//
// Connections commit without syncing and with SQLite's automatic checkpoints off; each commit
// tells noteCommit() how long the WAL has grown. Once it holds `checkpointFrames` frames (and,
// at rest, `settleAfter` after the first frames it has not copied), the thread copies what it
// can (a passive checkpoint: no writer or reader waits for it). When everything is copied, it
// truncates the WAL to start it over: that takes the writers' lock for the moment of truncating
// only, never while anything is copied or synced (StoreFileLayer::holdBackfill), and fails at
// once rather than wait while a commit or a reader is under way. Writers never start the WAL
// over themselves (StoreFileLayer), since that would sync the new header on their own thread.
//
// Commits that keep coming leave no moment when everything is copied. From the commit that
// takes the WAL past `roomFrames`, the checkpointer asks for room: writes that can wait
// (grouped ones whose data stays in memory and is shown meanwhile) hold back while
// isMakingRoom() says so, the rest is copied, and the WAL starts over. So the WAL stays bounded
// during a long stream; should it stay past that bound for `behindAfter` (readers holding old
// frames, a disk slower than the writes), the log says so once, and again when it has caught up.
class StoreCheckpointer {
public:
    struct Limits {
        int checkpointFrames = 1000;
        // A copied WAL shorter than this is left to grow a little before it is truncated.
        int truncateFrames = 256;
        int roomFrames = 4096;
        // How soon after the first commit not copied yet the frames are copied, when fewer than
        // checkpointFrames come: a few frames wait in the WAL rather than cost the disk a
        // checkpoint's syncs for every request of a quiet phone.
        std::chrono::milliseconds settleAfter{10000};
        std::chrono::milliseconds behindAfter{10000};
    };

    // The checkpointer of the store file at this absolute path; made, with its thread, on first
    // use. Any thread.
    static std::shared_ptr<StoreCheckpointer> forFile(const QString& databaseFilePath);
    // Ends the thread, which closes its connection (the last one on the file copies what is
    // left and removes the WAL, with SQLite's own syncs, there).
    ~StoreCheckpointer();
    StoreCheckpointer(const StoreCheckpointer&) = delete;
    StoreCheckpointer& operator=(const StoreCheckpointer&) = delete;

    // Every disk sync made for the file, by any connection on it or by this thread.
    const std::shared_ptr<StoreSyncCounter>& syncCounter() const { return m_counter; }

    // After a commit, the WAL's length in frames. Any thread; takes a lock held only for
    // moments, never across a checkpoint.
    void noteCommit(int walFrames);
    // Whether writes that can wait should hold back now. Any thread.
    bool isMakingRoom() const { return m_makingRoom.load(std::memory_order_acquire); }

    struct Counts {
        qint64 checkpoints = 0;
        qint64 truncations = 0;
        // The WAL's length after the newest commit or checkpoint, and how much of it the newest
        // checkpoint found copied into the database file.
        int walFrames = 0;
        int copiedFrames = 0;
    };
    Counts counts() const;

    // Tests only: the limits the thread works to from now on; returns once no pass is under way,
    // so that none starts but by the new limits.
    void setLimitsForTesting(const Limits& limits);

private:
    explicit StoreCheckpointer(QString databaseFilePath);
    void run();
    // One checkpoint, and the WAL started over when everything was copied; on the thread.
    // Whether another pass should follow at once.
    bool pass(sqlite3*& connection);
    sqlite3* open();
    void noteBehind(bool behind, int walFrames);

    const QString m_databaseFilePath;
    const std::shared_ptr<StoreSyncCounter> m_counter;
    std::unique_ptr<StoreFileLayer> m_layer;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Limits m_limits;
    bool m_stopping = false;
    // Frames the commits left that no pass has looked at yet, since when.
    bool m_uncopied = false;
    std::chrono::steady_clock::time_point m_uncopiedSince;
    bool m_due = false;
    // The thread waits for work (no pass under way).
    bool m_idle = false;
    std::condition_variable m_idleChanged;
    Counts m_counts;
    // Set by the commit that takes the WAL past `roomFrames` (or by a pass that finds it there),
    // cleared once it starts over; since when.
    std::atomic<bool> m_makingRoom{false};
    std::chrono::steady_clock::time_point m_roomSince;
    bool m_behindSaid = false; // thread only
    QString m_failureSaid;                                              // thread only
    std::thread m_thread;
};
