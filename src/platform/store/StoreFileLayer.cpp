/*
 * Puts a layer of file functions between SQLite and its default VFS, registered under a name of
 * its own so that only connections opened with that name pass through it. Opening a file wraps the
 * default layer's file in a counting one, and nearly every call is then handed on unchanged. Two
 * calls differ: a sync is noted on the shared counter first, and some exclusive locks on the WAL's
 * shared index are refused, depending on how the layer was made and on whether copying is held at
 * that moment. Open files point back at the layer, so it must outlive every connection that uses
 * it.
 */
#include "platform/store/StoreFileLayer.h"

#include "platform/store/StoreSyncCounter.h"

#include <sqlite3.h>

#include <array>
#include <cstddef>

// The layer's sqlite3_vfs is its first member, so the layer is found from what SQLite hands to
// its functions.
struct StoreFileLayer::Layer {
    sqlite3_vfs vfs;
    // Dereferenced at every sync without a null check, so a layer whose files are synced needs a
    // counter.
    std::shared_ptr<StoreSyncCounter> counter;
    // Set before the VFS is registered and not written afterwards, so connections on several
    // threads can read it without a lock.
    bool startsWalOver = false;
    // Atomic because it can change while connections on other threads are taking locks.
    std::atomic<bool> backfillHeld{false};
};

namespace {

// The locks of a WAL's shared index, as SQLite's WAL format lays them out: the writer's, the
// checkpointer's, recovery's, then one per reader slot. A writer starts the WAL over only while
// it holds every reader slot but the first (the slot of readers that read the database file
// alone) exclusively; a checkpoint copies frames only while it holds that first slot.
constexpr int walReadLock(int slot)
{
    // The three locks before the reader slots take offsets 0 to 2, so slot 0 is at offset 3 and
    // slot 1 at offset 4.
    return 3 + slot;
}
// With SQLite's 8 shared-index locks this gives 5 reader slots, at offsets 3 to 7.
constexpr int walReaders = SQLITE_SHM_NLOCK - 3;

// A file of the counting layer: its own header, then the default layer's file in the same
// allocation (SQLite allocates szOsFile bytes for it).
struct CountingFile {
    // Must stay the first member: SQLite knows the file only as a sqlite3_file pointer, and each
    // function casts that pointer back to CountingFile.
    sqlite3_file base;
    StoreFileLayer::Layer* layer;
    // Points into this file's own allocation, so it is closed through its methods but never freed
    // by itself.
    sqlite3_file* real;
};

sqlite3_file* countingRealFile(sqlite3_file* file)
{
    return reinterpret_cast<CountingFile*>(file)->real;
}

int countingClose(sqlite3_file* file)
{
    sqlite3_file* real = countingRealFile(file);
    // A null method table means the default layer has nothing open here, so there is nothing to
    // hand the close to.
    const int result = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    file->pMethods = nullptr;
    return result;
}

int countingRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xRead(real, buffer, amount, offset);
}

int countingWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xWrite(real, buffer, amount, offset);
}

int countingTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xTruncate(real, size);
}

int countingSync(sqlite3_file* file, int flags)
{
    // Noted before the sync is made, so one that fails counts too. It covers whichever file SQLite
    // syncs through this layer, the database file as well as the WAL.
    reinterpret_cast<CountingFile*>(file)->layer->counter->noteSync();
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xSync(real, flags);
}

int countingFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xFileSize(real, size);
}

int countingLock(sqlite3_file* file, int level)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xLock(real, level);
}

int countingUnlock(sqlite3_file* file, int level)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xUnlock(real, level);
}

int countingCheckReservedLock(sqlite3_file* file, int* reserved)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xCheckReservedLock(real, reserved);
}

int countingFileControl(sqlite3_file* file, int operation, void* argument)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xFileControl(real, operation, argument);
}

int countingSectorSize(sqlite3_file* file)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xSectorSize(real);
}

int countingDeviceCharacteristics(sqlite3_file* file)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int countingShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xShmMap(real, region, size, extend, memory);
}

int countingShmLock(sqlite3_file* file, int offset, int count, int flags)
{
    const StoreFileLayer::Layer& layer = *reinterpret_cast<CountingFile*>(file)->layer;
    // Only requests for an exclusive lock are looked at. Unlocks must get through, or a lock once
    // taken could not be given back, and shared locks must too, or readers would be turned away.
    // With 8 locks, starting the WAL over asks for offset 4 and count 4, while a checkpoint that
    // tries a single reader slot asks for count 1 and so does not match the first test.
    if (flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE)) {
        // Answered as if another connection still read those frames: SQLite then goes on
        // without what the lock was for, which is always allowed.
        if (!layer.startsWalOver && offset == walReadLock(1) && count == walReaders - 1)
            return SQLITE_BUSY;
        // While held, a checkpoint is refused offset 3 and copies no frames, yet it can still
        // truncate a WAL that was already copied in full, since that step needs the other slots.
        // The flag is read at each attempt, so a checkpoint that already has the slot keeps it.
        if (offset == walReadLock(0) && count == 1 && layer.backfillHeld.load(std::memory_order_acquire))
            return SQLITE_BUSY;
    }
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xShmLock(real, offset, count, flags);
}

void countingShmBarrier(sqlite3_file* file)
{
    sqlite3_file* real = countingRealFile(file);
    real->pMethods->xShmBarrier(real);
}

int countingShmUnmap(sqlite3_file* file, int deleteFlag)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xShmUnmap(real, deleteFlag);
}

int countingFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** memory)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xFetch(real, offset, amount, memory);
}

int countingUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* memory)
{
    sqlite3_file* real = countingRealFile(file);
    return real->pMethods->xUnfetch(real, offset, memory);
}

// One method table per version a default-layer file may have, so SQLite asks the counting
// file only for what the real one offers.
const std::array<sqlite3_io_methods, 3>& countingMethods()
{
    // Built once, on first use, and kept until the process ends, because every open file's header
    // points into it.
    static const std::array<sqlite3_io_methods, 3> tables = [] {
        sqlite3_io_methods methods{};
        methods.xClose = countingClose;
        methods.xRead = countingRead;
        methods.xWrite = countingWrite;
        methods.xTruncate = countingTruncate;
        methods.xSync = countingSync;
        methods.xFileSize = countingFileSize;
        methods.xLock = countingLock;
        methods.xUnlock = countingUnlock;
        methods.xCheckReservedLock = countingCheckReservedLock;
        methods.xFileControl = countingFileControl;
        methods.xSectorSize = countingSectorSize;
        methods.xDeviceCharacteristics = countingDeviceCharacteristics;
        methods.xShmMap = countingShmMap;
        methods.xShmLock = countingShmLock;
        methods.xShmBarrier = countingShmBarrier;
        methods.xShmUnmap = countingShmUnmap;
        methods.xFetch = countingFetch;
        methods.xUnfetch = countingUnfetch;
        std::array<sqlite3_io_methods, 3> all{methods, methods, methods};
        for (int version = 1; version <= 3; ++version)
            all[size_t(version - 1)].iVersion = version;
        // Index is version minus one: a version 1 file uses entry 0, for which SQLite calls
        // neither the shared-memory functions nor fetch and unfetch.
        return all;
    }();
    return tables;
}

sqlite3_vfs* countingDefaultLayer(sqlite3_vfs* layer)
{
    // The default layer's functions must be given that layer's own VFS, not this one, since they
    // may read their own data from it; hence each wrapper passes this result as the first
    // argument.
    return static_cast<sqlite3_vfs*>(layer->pAppData);
}

StoreFileLayer::Layer* countingLayerOf(sqlite3_vfs* layer)
{
    return reinterpret_cast<StoreFileLayer::Layer*>(layer);
}

int countingOpen(sqlite3_vfs* layer, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* counting = reinterpret_cast<CountingFile*>(file);
    // Cleared first, so that if the open fails early SQLite sees a file without methods and does
    // not call close on it.
    counting->base.pMethods = nullptr;
    counting->layer = countingLayerOf(layer);
    // The default layer's file starts right behind this header, in the space the constructor added
    // to szOsFile.
    counting->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(CountingFile));
    sqlite3_vfs* real = countingDefaultLayer(layer);
    // The name goes on as the very same pointer, not a copy, because SQLite keeps a database's URI
    // parameters in the memory next to it.
    const int result = real->xOpen(real, name, counting->real, flags, outFlags);
    // Tests the method table rather than the result: a failed open may still leave methods set,
    // and SQLite then expects to call close, which has to reach the real file.
    if (const sqlite3_io_methods* methods = counting->real->pMethods) {
        // Clamped to the tables there are: a file of version 4 is offered as 3 (entry 2), one of
        // version 0 as 1 (entry 0).
        const int version = methods->iVersion < 1 ? 1 : (methods->iVersion > 3 ? 3 : methods->iVersion);
        counting->base.pMethods = &countingMethods()[size_t(version - 1)];
    }
    return result;
}

int countingDelete(sqlite3_vfs* layer, const char* name, int syncFolder)
{
    return countingDefaultLayer(layer)->xDelete(countingDefaultLayer(layer), name, syncFolder);
}

int countingAccess(sqlite3_vfs* layer, const char* name, int flags, int* result)
{
    return countingDefaultLayer(layer)->xAccess(countingDefaultLayer(layer), name, flags, result);
}

int countingFullPathname(sqlite3_vfs* layer, const char* name, int size, char* out)
{
    return countingDefaultLayer(layer)->xFullPathname(countingDefaultLayer(layer), name, size, out);
}

void* countingDlOpen(sqlite3_vfs* layer, const char* name)
{
    return countingDefaultLayer(layer)->xDlOpen(countingDefaultLayer(layer), name);
}

void countingDlError(sqlite3_vfs* layer, int size, char* message)
{
    countingDefaultLayer(layer)->xDlError(countingDefaultLayer(layer), size, message);
}

void (*countingDlSym(sqlite3_vfs* layer, void* library, const char* symbol))(void)
{
    return countingDefaultLayer(layer)->xDlSym(countingDefaultLayer(layer), library, symbol);
}

void countingDlClose(sqlite3_vfs* layer, void* library)
{
    countingDefaultLayer(layer)->xDlClose(countingDefaultLayer(layer), library);
}

int countingRandomness(sqlite3_vfs* layer, int size, char* out)
{
    return countingDefaultLayer(layer)->xRandomness(countingDefaultLayer(layer), size, out);
}

int countingSleep(sqlite3_vfs* layer, int microseconds)
{
    return countingDefaultLayer(layer)->xSleep(countingDefaultLayer(layer), microseconds);
}

int countingCurrentTime(sqlite3_vfs* layer, double* now)
{
    return countingDefaultLayer(layer)->xCurrentTime(countingDefaultLayer(layer), now);
}

int countingGetLastError(sqlite3_vfs* layer, int size, char* message)
{
    return countingDefaultLayer(layer)->xGetLastError(countingDefaultLayer(layer), size, message);
}

int countingCurrentTimeInt64(sqlite3_vfs* layer, sqlite3_int64* now)
{
    // Called by SQLite only when the VFS reports version 2 or later, which the constructor does
    // only if the default layer does.
    return countingDefaultLayer(layer)->xCurrentTimeInt64(countingDefaultLayer(layer), now);
}

int countingSetSystemCall(sqlite3_vfs* layer, const char* name, sqlite3_syscall_ptr call)
{
    // The replacement lands in the default layer itself, so it also affects connections that do
    // not use this one.
    return countingDefaultLayer(layer)->xSetSystemCall(countingDefaultLayer(layer), name, call);
}

sqlite3_syscall_ptr countingGetSystemCall(sqlite3_vfs* layer, const char* name)
{
    return countingDefaultLayer(layer)->xGetSystemCall(countingDefaultLayer(layer), name);
}

const char* countingNextSystemCall(sqlite3_vfs* layer, const char* name)
{
    return countingDefaultLayer(layer)->xNextSystemCall(countingDefaultLayer(layer), name);
}

} // namespace

// Fills in the VFS completely before registering it, since another thread may look it up from then
// on. Without a default VFS no layer is made: vfsName() then returns null and holdBackfill() does
// nothing.
StoreFileLayer::StoreFileLayer(std::shared_ptr<StoreSyncCounter> counter, WalRestarts restarts)
{
    sqlite3_initialize();
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (!real)
        return;
    // The object's address in hexadecimal keeps the names of layers alive at the same time apart;
    // an object at 0x7f10 gets the suffix 7f10.
    m_name = QByteArrayLiteral("ostrel-store-") + QByteArray::number(quintptr(this), 16);
    m_layer = std::make_unique<Layer>();
    sqlite3_vfs& vfs = m_layer->vfs;
    vfs = sqlite3_vfs{};
    // Capped at 3, the newest version whose functions are filled in below, and otherwise no higher
    // than the default layer's, so SQLite does not call a wrapper with nothing behind it.
    vfs.iVersion = real->iVersion < 3 ? real->iVersion : 3;
    // SQLite allocates this many bytes per file, so it must cover the header and the default
    // layer's file together.
    vfs.szOsFile = int(sizeof(CountingFile)) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    // Borrowed, not copied by the VFS: m_name must not change while the layer is registered.
    vfs.zName = m_name.constData();
    vfs.pAppData = real;
    vfs.xOpen = countingOpen;
    vfs.xDelete = countingDelete;
    vfs.xAccess = countingAccess;
    vfs.xFullPathname = countingFullPathname;
    vfs.xDlOpen = countingDlOpen;
    vfs.xDlError = countingDlError;
    vfs.xDlSym = countingDlSym;
    vfs.xDlClose = countingDlClose;
    vfs.xRandomness = countingRandomness;
    vfs.xSleep = countingSleep;
    vfs.xCurrentTime = countingCurrentTime;
    vfs.xGetLastError = countingGetLastError;
    vfs.xCurrentTimeInt64 = countingCurrentTimeInt64;
    vfs.xSetSystemCall = countingSetSystemCall;
    vfs.xGetSystemCall = countingGetSystemCall;
    vfs.xNextSystemCall = countingNextSystemCall;
    m_layer->counter = std::move(counter);
    m_layer->startsWalOver = restarts == WalRestarts::allowed;
    // The 0 leaves SQLite's default VFS as it was, so connections that name no VFS are unaffected.
    m_registered = sqlite3_vfs_register(&m_layer->vfs, 0) == SQLITE_OK;
}

// Unregistering only stops new lookups by name; connections opened through the layer must be
// closed before, as they still use its memory.
StoreFileLayer::~StoreFileLayer()
{
    if (m_registered)
        sqlite3_vfs_unregister(&m_layer->vfs);
}

// Null when registration did not succeed; sqlite3_open_v2 takes a null name as the default VFS,
// where nothing is counted or refused. The pointer is valid only as long as this object.
const char* StoreFileLayer::vfsName() const
{
    return m_registered ? m_name.constData() : nullptr;
}

// Applies to every connection opened through this layer, from its next attempt at the lock; it
// neither waits for nor interrupts a copy under way. The release store pairs with the acquire load
// in countingShmLock.
void StoreFileLayer::holdBackfill(bool held)
{
    if (m_layer)
        m_layer->backfillHeld.store(held, std::memory_order_release);
}
