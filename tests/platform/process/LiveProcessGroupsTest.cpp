// The process groups that a second termination signal kills before the Agent exits at once.
#include "platform/process/GroupedProcess.h"
#include "platform/process/LiveProcessGroups.h"
#include "platform/process/ProcessGroup.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace {

// A group is recorded while its leader runs (or a kill of it is pending) and forgotten once its
// leader has ended on its own: what such a leader left running is its own business, and its
// number may go to someone else once that is gone too.
TEST(LiveProcessGroups, KillAllEndsTheRecordedGroupsAndNotTheForgottenOnes)
{
    GroupedProcess deaf;
    deaf.process().setProgram(QStringLiteral("/bin/sh"));
    deaf.process().setArguments({QStringLiteral("-c"), QStringLiteral("trap '' TERM; sleep 300 & wait")});
    ASSERT_FALSE(deaf.start());
    GroupedProcess leftBehind;
    leftBehind.process().setProgram(QStringLiteral("/bin/sh"));
    leftBehind.process().setArguments({QStringLiteral("-c"), QStringLiteral("sleep 300 >/dev/null 2>&1 &")});
    ASSERT_FALSE(leftBehind.start());
    ASSERT_TRUE(testsupport::waitUntil([&] { return leftBehind.isDone(); }));
    ASSERT_TRUE(ProcessGroup::hasLiveMembers(leftBehind.groupID()));

    LiveProcessGroups::killAll();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessGroup::hasLiveMembers(deaf.groupID()); }, 5000));
    EXPECT_TRUE(ProcessGroup::hasLiveMembers(leftBehind.groupID()));
    ::kill(-pid_t(leftBehind.groupID()), SIGKILL);
}

// The table is bounded: past its capacity a group goes unrecorded, and a freed slot is used again.
TEST(LiveProcessGroups, TheTableIsBoundedAndItsSlotsAreReused)
{
    // Numbers above any process id the system hands out, so nothing real is ever named.
    constexpr qint64 first = 2'000'000'000;
    int added = 0;
    while (added < LiveProcessGroups::capacity && LiveProcessGroups::add(first + added))
        ++added;
    EXPECT_GT(added, 0);
    EXPECT_FALSE(LiveProcessGroups::add(first + added));
    LiveProcessGroups::remove(first);
    EXPECT_TRUE(LiveProcessGroups::add(first + added));
    LiveProcessGroups::remove(first + added);
    for (int i = 1; i < added; ++i)
        LiveProcessGroups::remove(first + i);
    EXPECT_FALSE(LiveProcessGroups::add(0));
}

} // namespace
