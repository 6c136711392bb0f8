#pragma once

// How the C library's allocator is set up for the Agent's process.
namespace HeapTuning {

// Large blocks (1 MiB and more) get mappings of their own, given back to the system when
// freed, whatever sizes came before. Called once at start.
void returnLargeBlocksWhenFreed();

// Gives the memory freed inside the heap arenas back to the system: a large piece of work made
// of many small blocks (a long file parsed into records) leaves them free but still held by the
// process. Costs time that grows with the heap, so it runs off the main thread.
void returnFreedMemory();

} // namespace HeapTuning
