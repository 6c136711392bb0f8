#pragma once

#include <QtGlobal>

// The process groups this process has started and not yet seen end (task runs, developer tools),
// kept where a signal handler can reach them: a second termination signal ends the Agent at
// once, and must not leave a group behind that the orderly stop was still waiting for.
//
// A fixed table of lock-free slots: adding and removing are safe from any thread, and killAll()
// is safe inside a signal handler. When the table is full a group goes unrecorded (the orderly
// stop still ends it; only the at-once exit cannot).
namespace LiveProcessGroups {

inline constexpr int capacity = 4096;

// Records the group; false when the table is full.
bool add(qint64 groupID);
// Forgets the group (one record of it). Call it once the group can no longer be ours to end:
// its number may go to someone else after that.
void remove(qint64 groupID);
// The kill signal to every recorded group. Async-signal-safe.
void killAll();

} // namespace LiveProcessGroups
