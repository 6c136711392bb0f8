#pragma once

#include <QString>

#include <chrono>
#include <optional>

// Process groups seen from outside: what tells a group apart from a later one that reuses its
// number, and ending one whose leader is not our child (or no longer is).
namespace ProcessGroup {

// A group's leader as it was when the group began: its process id (the group's number) and its
// start time in clock ticks after boot. A process id is reused once its process is gone; the
// pair is not, while the system runs.
struct Identity {
    qint64 leaderID = 0;
    qint64 leaderStartTime = 0;

    bool operator==(const Identity&) const = default;
};

// The identity of the group `pid` leads now; nothing when no such process lives (a zombie does
// not count) or it leads no group.
std::optional<Identity> identityOfLeader(qint64 pid);

// Whether the leader named by `identity` still lives and still leads its group: the same
// process, not a later one with its number.
bool isLeaderAlive(const Identity& identity);

// Whether any process of the group, other than a zombie waiting to be reaped, exists.
bool hasLiveMembers(qint64 groupID);

// The termination signal to the whole group, then, when something of it is still alive after
// `grace`, the kill signal; returns once nothing of it is left (or, for a process stuck in the
// kernel, a little after the kill). Blocks the calling thread: call it off the main thread.
void end(qint64 groupID, std::chrono::milliseconds grace);

// The kill signal to what is left of the group, then the same wait as end().
void kill(qint64 groupID);

// Blocks until nothing of the group is alive or the deadline passes; whether it is gone.
bool waitForEnd(qint64 groupID, std::chrono::milliseconds timeout);

} // namespace ProcessGroup
