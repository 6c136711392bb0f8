#include "platform/process/HeapTuning.h"

#include <malloc.h>

void HeapTuning::returnLargeBlocksWhenFreed()
{
    // glibc maps blocks from 128 KiB up on their own, but raises that threshold to the size of
    // each such block freed (up to 32 MiB). After one large request body the next ones of a
    // few MiB come from the heap arenas, one per I/O thread, and stay with the process once
    // freed: a burst of large or withheld bodies left the Agent tens of MiB larger for good.
    // A fixed threshold keeps large blocks mapped, and returned.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

void HeapTuning::returnFreedMemory()
{
    malloc_trim(0);
}
