#pragma once

#include "platform/store/ModelContainer.h"
#include "platform/store/StoreCheckpointer.h"

#include <chrono>

namespace testsupport {

// Limits under which a store's checkpointer copies nothing and starts nothing over, so that a
// test can count syncs or watch the WAL without a pass of it in between.
inline StoreCheckpointer::Limits heldCheckpointLimits()
{
    StoreCheckpointer::Limits limits;
    limits.checkpointFrames = 1 << 30;
    limits.truncateFrames = 1 << 30;
    limits.roomFrames = 1 << 30;
    limits.settleAfter = std::chrono::hours(1);
    return limits;
}

// Returns once no pass of the store's checkpointer is under way; none starts afterwards.
inline void holdCheckpoints(ModelContainer& container)
{
    container.checkpointer()->setLimitsForTesting(heldCheckpointLimits());
}

} // namespace testsupport
