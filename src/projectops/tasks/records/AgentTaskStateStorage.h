#pragma once

#include "projectops/tasks/values/AgentTaskState.h"

// Where the task service keeps its state: the object store's task records, or the task-state
// file. load() is called once, by the service's constructor; save() writes the whole state.
// Neither throws: what cannot be read loads as empty, and a failed write is logged with the
// service's logger and tried again, whole, by the next save. Main thread only.
class AgentTaskStateStorage {
public:
    virtual ~AgentTaskStateStorage() = default;
    virtual AgentTaskState load() = 0;
    virtual void save(const AgentTaskState& state) = 0;
    // The same whole write for a batch of captured output: a run's lines can be rebuilt from
    // nothing and losing the last moments does no harm, so a storage may skip its sync here.
    virtual void saveOutput(const AgentTaskState& state) { save(state); }
};
