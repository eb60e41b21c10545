// Walks over a built VLC table for the tests: its depth and the entries it uses.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/vlc.h"

inline int VlcSubTableStart(int base, uint16_t link) {
    return base + VLC_LINK_UNIT * (link & VLC_LINK_DISTANCE_MASK);
}

inline int VlcSubTableBits(uint16_t link) {
    return (link >> VLC_LINK_BITS_SHIFT) & 0xF;
}

// The levels a decode can pass through, from the level of 2^bits entries at base.
inline int VlcDepth(const uint16_t* entries, int base, int bits) {
    int depth = 1;
    for (int i = 0; i < 1 << bits; ++i) {
        const uint16_t e = entries[base + i];
        if (e >= VLC_LINK)
            depth = std::max(depth, 1 + VlcDepth(entries, VlcSubTableStart(base, e), VlcSubTableBits(e)));
    }
    return depth;
}

// The end of the last sub-table below the level: the entries the table uses.
inline int VlcExtent(const uint16_t* entries, int base, int bits) {
    int end = base + (1 << bits);
    for (int i = 0; i < 1 << bits; ++i) {
        const uint16_t e = entries[base + i];
        if (e >= VLC_LINK)
            end = std::max(end, VlcExtent(entries, VlcSubTableStart(base, e), VlcSubTableBits(e)));
    }
    return end;
}

// The largest distance of a sub-table from the level that links to it, below the level.
inline int VlcLongestLink(const uint16_t* entries, int base, int bits) {
    int longest = 0;
    for (int i = 0; i < 1 << bits; ++i) {
        const uint16_t e = entries[base + i];
        if (e >= VLC_LINK) {
            const int start = VlcSubTableStart(base, e);
            longest = std::max({longest, start - base, VlcLongestLink(entries, start, VlcSubTableBits(e))});
        }
    }
    return longest;
}
