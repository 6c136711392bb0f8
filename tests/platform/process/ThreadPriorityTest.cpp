// A background thread's lower weight stays its own: the threads that answer phones keep theirs.
#include "platform/process/ThreadPriority.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

int niceOf(pid_t thread)
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, id_t(thread));
}

} // namespace

TEST(ThreadPriority, LowersTheCallingThreadOnly)
{
    const int before = niceOf(::gettid());
    int background = before;
    std::thread worker([&] {
        ASSERT_TRUE(ThreadPriority::yieldToOtherWork());
        background = niceOf(::gettid());
    });
    worker.join();
    EXPECT_GE(background, 10);
    EXPECT_GE(background, before);
    EXPECT_EQ(niceOf(::gettid()), before);
    // A thread started afterwards begins at the process's weight, not the background one.
    int later = -100;
    std::thread next([&] { later = niceOf(::gettid()); });
    next.join();
    EXPECT_EQ(later, before);
}
