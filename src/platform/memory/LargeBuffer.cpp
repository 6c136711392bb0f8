#include "platform/memory/LargeBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

constexpr std::size_t preparedFromBytes = 256 * 1024;

void advise(std::uintptr_t begin, std::uintptr_t end, std::uintptr_t alignment, int advice)
{
    const std::uintptr_t first = (begin + alignment - 1) & ~(alignment - 1);
    const std::uintptr_t last = end & ~(alignment - 1);
    // Either advice only changes how and when the pages are backed; a refusal (a kernel without
    // it) changes nothing.
    if (last > first)
        (void)madvise(reinterpret_cast<void*>(first), last - first, advice);
}

} // namespace

void prepareLargeBuffer(void* begin, std::size_t bytes)
{
    if (bytes < preparedFromBytes)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const auto pageBytes = std::uintptr_t(sysconf(_SC_PAGESIZE));
    advise(start, start + bytes, std::uintptr_t(2) << 20, MADV_HUGEPAGE);
    advise(start, start + bytes, pageBytes, MADV_POPULATE_WRITE);
}
