/*
 * Reads and raises the soft descriptor limit, falling back to 1024 when it cannot be read.
 */
#include "platform/process/DescriptorLimit.h"

#include <sys/resource.h>

namespace DescriptorLimit {

std::uint64_t current()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    return limit.rlim_cur;
}

std::uint64_t raiseToHardLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    // Soft 1024 and hard 4096 gives 4096, or 1024 if setrlimit() fails.
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return before;
    }
    return limit.rlim_cur;
}

} // namespace DescriptorLimit
