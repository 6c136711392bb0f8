#pragma once

#include <cstddef>

// Scratch memory a thread keeps from use to use (a decoder's output, an encoder's piece) saves
// taking pages from the system for every call; kept on every pool thread, it must stay small
// whatever the largest input a thread ever saw. A scratch buffer grown past `keptScratchBytes`
// for one large input is given back once that use ends.
inline constexpr std::size_t keptScratchBytes = 256 * 1024;

// Frees `buffer` (any container with capacity(), size() of elements) when it holds more than
// the bound, so that what a thread keeps never exceeds it.
template <typename Buffer>
void keepScratchWithinBound(Buffer& buffer)
{
    if (std::size_t(buffer.capacity()) * sizeof(*buffer.data()) > keptScratchBytes)
        Buffer().swap(buffer);
}
