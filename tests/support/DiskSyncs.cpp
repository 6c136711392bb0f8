#include "support/DiskSyncs.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Counts {
    std::atomic<qint64> total{0};
    std::mutex mutex;
    std::unordered_map<std::thread::id, qint64> byThread;
};

// Made at the first sync and never freed: a sync may come from a thread that outlives static
// destruction.
Counts& counts()
{
    static Counts* const made = new Counts;
    return *made;
}

void note()
{
    Counts& all = counts();
    all.total.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard lock(all.mutex);
    ++all.byThread[std::this_thread::get_id()];
}

} // namespace

// The executable's own definitions stand before the C library's for every library loaded into
// it, so Qt's and SQLite's syncs come here too.
extern "C" int fsync(int fd)
{
    note();
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    note();
    return int(::syscall(SYS_fdatasync, fd));
}

namespace testsupport {

qint64 syncsOnThread(std::thread::id thread)
{
    Counts& all = counts();
    const std::lock_guard lock(all.mutex);
    const auto found = all.byThread.find(thread);
    return found == all.byThread.end() ? 0 : found->second;
}

qint64 syncsInProcess()
{
    return counts().total.load(std::memory_order_relaxed);
}

} // namespace testsupport
