// The VLC table builder: each level is built for the codes that share its prefix, and every
// slot that longer codes pass through becomes a link to a sub-table just wide enough for the
// longest of them (never wider than its parent level).
#include "engine/vlc.h"

#include <cstdlib>

#include "runtime/errors.h"

namespace {

constexpr uint16_t kVlcMarkMask = 0x3FFF;

struct VlcBuildState {
    VlcTable* Table;
    const VlcCodes* Codes;
    int GrowthMask;  // the array grows in steps of 2^(first-level bits) entries
    int Used;
    int Filled;      // entries written, padding between sub-tables included
    uint16_t Default;
};

// Code j's length and value.
void VlcCode(const VlcCodes& codes, int j, int* length, uint32_t* value) {
    if (codes.Short) {
        *length = codes.Symbols[j] >> VLC_LENGTH_SHIFT;
        *value = codes.Short[j];
    } else {
        *length = int(codes.Long[j] & ((1u << VLC_LONG_LENGTH_BITS) - 1));
        *value = codes.Long[j] >> VLC_LONG_LENGTH_BITS;
    }
}

uint16_t VlcSymbol(const VlcCodes& codes, int j) {
    return codes.Symbols ? uint16_t(codes.Symbols[j] & VLC_SYMBOL_MASK) : uint16_t(j & VLC_SYMBOL_MASK);
}

// Makes room for entries up to Used and fills the new ones with the default entry.
int VlcGrow(VlcBuildState* s) {
    VlcTable* table = s->Table;
    if (s->Used > table->Allocated) {
        const int allocated = (s->Used + s->GrowthMask) & ~s->GrowthMask;
        void* entries = std::realloc(table->Entries, size_t(allocated) * sizeof(uint16_t));
        if (!entries)
            return ERR_OUTOFMEMORY;
        table->Entries = static_cast<uint16_t*>(entries);
        table->Allocated = allocated;
    }
    for (; s->Filled < s->Used; ++s->Filled)
        table->Entries[s->Filled] = s->Default;
    return ERR_NONE;
}

// One level of 2^bits entries for the codes whose first prefixLength bits are prefix, then
// its sub-tables.
int VlcBuildLevel(VlcBuildState* s, int bits, uint32_t prefix, int prefixLength) {
    const int start = s->Used;
    const uint32_t mask = (1u << bits) - 1;
    s->Used += 1 << bits;
    int result = VlcGrow(s);
    if (result != ERR_NONE)
        return result;
    uint16_t* level = s->Table->Entries + start;
    for (int j = 0; j < s->Codes->Count; ++j) {
        int length;
        uint32_t code;
        VlcCode(*s->Codes, j, &length, &code);
        const int rest = length - prefixLength;
        if (rest <= 0 || (code >> rest) != prefix)
            continue;
        if (rest <= bits) {
            const uint32_t first = (code << (bits - rest)) & mask;
            const uint16_t entry = uint16_t(VlcSymbol(*s->Codes, j) | rest << VLC_LENGTH_SHIFT);
            for (uint32_t i = 0; i < (1u << (bits - rest)); ++i)
                level[first + i] = entry;
        } else {
            uint16_t& slot = level[(code >> (rest - bits)) & mask];
            int deeper = rest - bits;
            if (slot >= VLC_LINK && (slot & kVlcMarkMask) > deeper)
                deeper = slot & kVlcMarkMask;
            slot = uint16_t(VLC_LINK | deeper);
        }
    }
    for (uint32_t i = 0; i <= mask; ++i) {
        const uint16_t mark = s->Table->Entries[start + i];
        if (mark < VLC_LINK)
            continue;
        const int subBits = (mark & kVlcMarkMask) < bits ? (mark & kVlcMarkMask) : bits;
        s->Used += (VLC_LINK_UNIT - (s->Used - start) % VLC_LINK_UNIT) % VLC_LINK_UNIT;
        const int distance = s->Used - start;
        if (distance >= VLC_MAX_LINK_DISTANCE)
            return ERR_INVALIDDATA;
        s->Table->Entries[start + i] =
            uint16_t(VLC_LINK | subBits << VLC_LINK_BITS_SHIFT | distance / VLC_LINK_UNIT);
        result = VlcBuildLevel(s, subBits, prefix << bits | i, prefixLength + bits);
        if (result != ERR_NONE)
            return result;
    }
    return ERR_NONE;
}

}  // namespace

int VlcBuild(VlcTable* table, const VlcCodes& codes, int defaultSymbol, int firstBits) {
    if (firstBits < 1 || firstBits > VLC_MAX_LEVEL_BITS || (codes.Short && !codes.Symbols))
        return ERR_INVALIDPARAM;
    VlcBuildState state{table, &codes, (1 << firstBits) - 1, 0, 0,
                        uint16_t(defaultSymbol & VLC_SYMBOL_MASK)};
    return VlcBuildLevel(&state, firstBits, 0, 0);
}

void VlcFree(VlcTable* table) {
    std::free(table->Entries);
    table->Entries = nullptr;
    table->Allocated = 0;
}
