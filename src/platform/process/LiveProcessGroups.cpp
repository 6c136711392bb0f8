/*
 * Each change to the table is one compare-and-swap on one slot, so add(), remove() and killAll()
 * take no lock and may overlap.
 */
#include "platform/process/LiveProcessGroups.h"

#include <array>
#include <atomic>
#include <signal.h>

namespace {

// Zero marks a free slot; a group number is never zero.
std::array<std::atomic<pid_t>, LiveProcessGroups::capacity> recordedGroupSlots{};

static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads these slots");

} // namespace

namespace LiveProcessGroups {

bool add(qint64 groupID)
{
    if (groupID <= 0)
        return false;
    for (std::atomic<pid_t>& slot : recordedGroupSlots) {
        // Set again for each slot, because a failed exchange overwrites it with the value found
        // there.
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, pid_t(groupID)))
            return true;
    }
    return false;
}

void remove(qint64 groupID)
{
    if (groupID <= 0)
        return;
    for (std::atomic<pid_t>& slot : recordedGroupSlots) {
        pid_t expected = pid_t(groupID);
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

void killAll()
{
    for (const std::atomic<pid_t>& slot : recordedGroupSlots) {
        const pid_t groupID = slot.load();
        // A negative target means the whole group: 4321 gives kill(-4321). A free slot must be
        // skipped, as kill(0) would hit the caller's own group.
        if (groupID > 0)
            ::kill(-groupID, SIGKILL);
    }
}

} // namespace LiveProcessGroups
