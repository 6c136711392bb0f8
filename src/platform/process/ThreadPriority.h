#pragma once

// Scheduling weight of the calling thread.
namespace ThreadPriority {

// Makes the calling thread, and it alone, give way to the process's other threads when they
// compete for a core: for background work, such as writing a log, whose bursts must not hold
// back the threads that answer a phone, nor its client on the same machine. The thread still
// runs whenever a core is free. False if the system refused.
bool yieldToOtherWork();

} // namespace ThreadPriority
