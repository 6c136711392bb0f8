#include "platform/process/ThreadPriority.h"

#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace ThreadPriority {

namespace {
// A nice value gives the thread about a tenth of the share of a thread at the default when
// both want the same core.
constexpr int kBackgroundNice = 10;
} // namespace

bool yieldToOtherWork()
{
    // On Linux the nice value belongs to each thread; given the thread's own id, only it changes.
    const id_t thread = id_t(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    // A process started lower still keeps its own weight.
    if (errno == 0 && current >= kBackgroundNice)
        return true;
    return ::setpriority(PRIO_PROCESS, thread, kBackgroundNice) == 0;
}

} // namespace ThreadPriority
