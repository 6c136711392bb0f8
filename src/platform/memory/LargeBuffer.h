#pragma once

#include <cstddef>

// Readies a buffer of many MiB that is about to be written end to end (a long reply, its sealed
// text) before it is written: its memory is made present in one call, in 2 MiB pages where the
// system gives them, rather than page by page as each is first touched. On a virtual machine each
// such first touch can cost more than writing the page, so a buffer of 16 MiB took about 50 ms of
// faults and takes 2 ms this way. A shorter buffer is left alone, and a system without either
// call keeps the ordinary faults: only the cost differs, never the contents.
void prepareLargeBuffer(void* begin, std::size_t bytes);
