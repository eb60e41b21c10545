// Multi-level lookup tables for variable-length codes, built here at run time (VlcBuild) or
// at build time by engine/tables/tablegen.py in the same layout, and the one walk that decodes
// them all (VlcWalk, on any bit source). One peek of the first-level bits indexes the first
// level; longer codes continue in sub-tables stored later in the same array of 16-bit entries:
//   direct entry (below VLC_LINK): bits 0-11 the symbol, bits 12-15 the bits the code uses at
//     this level (its whole length in the first level);
//   link: VLC_LINK | k << 10 | d, a sub-table of 2^k entries starting 8 d entries after the
//     start of the level that holds the link;
//   the default entry (the caller's symbol, length 0) wherever no code reaches.
// A direct entry can say at most 11 bits, so a level has at most VLC_MAX_LEVEL_BITS; a
// sub-table starts fewer than VLC_MAX_LINK_DISTANCE entries after its parent level.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"

inline constexpr uint16_t VLC_LINK = 0xC000;
inline constexpr int VLC_LENGTH_SHIFT = 12;
inline constexpr uint16_t VLC_SYMBOL_MASK = 0x0FFF;
inline constexpr int VLC_LINK_BITS_SHIFT = 10;
inline constexpr uint16_t VLC_LINK_DISTANCE_MASK = 0x03FF;
inline constexpr int VLC_LINK_UNIT = 8;
inline constexpr int VLC_MAX_LEVEL_BITS = 11;
inline constexpr int VLC_MAX_LINK_DISTANCE = (VLC_LINK_DISTANCE_MASK + 1) * VLC_LINK_UNIT;
inline constexpr int VLC_MAX_SHORT_CODE_BITS = 15;  // a length in the top 4 bits of a symbol word
inline constexpr int VLC_LONG_LENGTH_BITS = 5;      // a 32-bit code word: length | code << 5

// The table lives in its owner's object; Entries starts null. A rebuild reuses the array when
// it is large enough.
struct VlcTable {
    uint16_t* Entries;
    int Allocated;  // entries
};

// The codes to build from, in one of two forms:
//   Short: 16-bit code values; code j's length is the top 4 bits of Symbols[j];
//   Long: 32-bit words, the length in bits 0-4 and the code value in bits 5-31.
// The low 12 bits of Symbols[j] are code j's symbol; with Long codes Symbols may be null, and
// code j's symbol is then j. Codes that are not prefix-free are not diagnosed: a later code
// takes the slots of an earlier one.
struct VlcCodes {
    const uint16_t* Short;
    const uint32_t* Long;
    const uint16_t* Symbols;
    int Count;
};

// Builds the table: 0, ERR_OUTOFMEMORY, ERR_INVALIDDATA when a sub-table would start too far
// from its parent for a link to say (hostile code lengths can ask for that), or
// ERR_INVALIDPARAM for a first level outside 1..VLC_MAX_LEVEL_BITS or a short code list
// without symbols. After a failure the table still owns its array but must not be decoded
// with. Only the low 12 bits of defaultSymbol are kept.
int VlcBuild(VlcTable* table, const VlcCodes& codes, int defaultSymbol, int firstBits);

// Frees the array; the table is empty again.
void VlcFree(VlcTable* table);

// The walk through a table's levels, on any bit source that offers
//   uint32_t Peek(int n)    the next n bits (1 <= n <= VLC_MAX_LEVEL_BITS), not consumed;
//   void Skip(int n)        consumes n bits;
//   void Descend(int level) called before each deeper level is peeked (level 1 is the second
//                           level): a source whose bits may run short there refills.
// The caller makes the first level's bits available. Returns the code's symbol, or the
// default symbol (consuming no bits) where no code matches.
template <typename Bits>
[[gnu::always_inline]] inline int VlcWalk(const uint16_t* entries, int firstBits, Bits& bits) {
    int base = 0;
    int width = firstBits;
    uint16_t entry = entries[bits.Peek(width)];
    for (int level = 1; entry >= VLC_LINK; ++level) {
        bits.Skip(width);
        bits.Descend(level);
        base += VLC_LINK_UNIT * (entry & VLC_LINK_DISTANCE_MASK);
        width = (entry >> VLC_LINK_BITS_SHIFT) & 0xF;
        entry = entries[base + int(bits.Peek(width))];
    }
    bits.Skip(entry >> VLC_LENGTH_SHIFT);
    return entry & VLC_SYMBOL_MASK;
}

// A BitReader as the walk's bit source. A refill leaves at least 25 bits: from level
// RefillFrom on it refills again before the level is peeked, so RefillFrom 1 decodes codes of
// any length, and a caller whose codes fit the bits of its own refill passes a larger one.
template <int RefillFrom>
struct VlcReaderBits {
    BitReader* Br;
    uint32_t Peek(int n) const { return BitReaderPeek(Br, n); }
    void Skip(int n) { BitReaderSkip(Br, n); }
    void Descend(int level) {
        if (level >= RefillFrom)
            BitReaderRefill(Br);
    }
};

// A BitWindow as the walk's bit source; it never refills: the caller's refill holds the code.
struct VlcWindowBits {
    BitWindow* W;
    uint32_t Peek(int n) const { return BitWindowPeek(W, n); }
    void Skip(int n) { BitWindowSkip(W, n); }
    void Descend(int) {}
};

// Never refills inside the walk: the caller's refill holds every code of the table.
inline constexpr int VLC_NO_REFILL = 1 << 30;

// Decodes one code from the reader: its symbol, or the default symbol (consuming no bits)
// where no code matches. The reader is refilled before each level, so codes of any length the
// table holds decode.
inline int VlcDecode(const uint16_t* entries, int firstBits, BitReader* br) {
    BitReaderRefill(br);
    VlcReaderBits<1> bits{br};
    return VlcWalk(entries, firstBits, bits);
}
