#pragma once

#include <cstdint>

// The process's limit on open file descriptors (RLIMIT_NOFILE). Every connection, stream,
// child pipe and store file takes one, so the Agent runs with the soft limit raised as far as
// the system lets it.
namespace DescriptorLimit {

// The soft limit now in force.
std::uint64_t current();
// Raises the soft limit to the hard one; the soft limit in force afterwards (unchanged when
// the system refuses).
std::uint64_t raiseToHardLimit();

} // namespace DescriptorLimit
