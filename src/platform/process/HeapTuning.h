#pragma once

// How the C library's allocator is set up for the Agent's process.
namespace HeapTuning {

// Large blocks (1 MiB and more) get mappings of their own, given back to the system when
// freed, whatever sizes came before. Called once at start.
void returnLargeBlocksWhenFreed();

} // namespace HeapTuning
