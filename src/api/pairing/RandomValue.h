#pragma once

#include <QtGlobal>

// A number drawn uniformly from [0, bound) from the system's secure generator, by 64-bit
// multiply-and-reject: the high half of bound × r, drawing r again while the low half falls in
// the biased range. The bound must be at least 1 (callers pass constants). Throws
// SecureRandomError when the generator fails.
quint64 randomValue(quint64 bound);

// The same over a given source of 64-bit draws, so that the rejection can be shown.
template <typename Draw>
quint64 randomValue(quint64 bound, Draw&& draw)
{
    using Wide = unsigned __int128;
    Wide product = Wide(bound) * Wide(draw());
    if (quint64(product) < bound) {
        const quint64 threshold = (0 - bound) % bound; // (2^64 - bound) mod bound
        while (quint64(product) < threshold)
            product = Wide(bound) * Wide(draw());
    }
    return quint64(product >> 64);
}
