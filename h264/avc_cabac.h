// The CABAC arithmetic decoder and its context states. The engine holds the 9-bit offset
// scaled by 2^17 in Low; below it sit the stream bits loaded ahead, then one marker bit. Each
// renormalisation shifts Low and Range by the same amount, and once the marker reaches bit 16
// (the low 16 bits are zero) the next 16 stream bits are loaded in its place: one test per
// bin. A context is one state byte, 4 x pStateIdx + 2 x valMPS + the last bin, that one
// transition-table read updates. Syntax-element decoders copy the engine into a local,
// decode their bins and store it back.
//
// Bytes past the slice's data are loaded as zeros: a malformed slice can ask for more bits
// than it has, and the macroblock loops stop it only between macroblocks (AvcCabacPastEnd).
//
// The CABAC engine (decision, bypass and terminating bins inline on a state byte per context;
// start, and the byte where I_PCM samples begin; zeros loaded past the unit; the slice-end test 64
// bits past the stop bit) and the context initialisation for ctxIdx 0..459.
#pragma once

#include <bit>
#include <cstdint>

#include "runtime/byte_order.h"
#include "tables/h264_tables.h"

inline constexpr int AVC_CABAC_CONTEXTS = 460;
// The offset's scale in Low: the stream bits loaded ahead and the marker fit below it.
inline constexpr int AVC_CABAC_LOW_SHIFT = 17;
// Bits a slice may read past its stop bit before the macroblock loops end it.
inline constexpr int64_t AVC_CABAC_END_SLACK = 64;
// The table of AvcCabacInitMn that I and SI slices use.
inline constexpr int AVC_CABAC_INIT_INTRA = 3;

struct AvcCabac {
    uint32_t Low;          // offset << 17, the next stream bits below it, then a marker bit
    uint32_t Range;        // 256..510 between bins
    const uint8_t* Data;   // the unit's bytes; positions count from here
    uint32_t Next;         // index of the next byte to load
    uint32_t End;          // bytes of Data that exist; zeros are loaded from here on
};

// Starts decoding at Data[start] (the first byte of slice data after the alignment bits, or
// the byte after the PCM samples).
inline void AvcCabacStart(AvcCabac* c, const uint8_t* data, uint32_t start, uint32_t end) {
    c->Data = data;
    c->End = end;
    const uint32_t b0 = start < end ? data[start] : 0;
    const uint32_t b1 = start + 1 < end ? data[start + 1] : 0;
    // Nine bits in the window, seven below it, the marker under them.
    c->Low = b0 << 18 | b1 << 10 | 1u << 9;
    c->Range = 510;
    c->Next = start + 2;
}

// Stream bits loaded ahead below the window (1..16 between bins).
inline int AvcCabacHeldBits(const AvcCabac* c) { return 16 - std::countr_zero(c->Low); }

// Low after its marker reached bit 16 + skew (the window then holds skew bits not loaded
// yet): the marker gives way to the next 16 stream bits, their first one at the marker's
// place, with a new marker under them.
inline uint32_t AvcCabacLoad(AvcCabac* c, uint32_t low, int skew) {
    const uint32_t n = c->Next;
    uint32_t bits;
    if (n + 1 < c->End)
        bits = LoadBe16(c->Data + n);
    else
        bits = n < c->End ? uint32_t(c->Data[n]) << 8 : 0;
    c->Next = n + 2;
    return low + (((bits << 1) - 0xFFFFu) << skew);
}

inline int AvcCabacDecision(AvcCabac* c, uint8_t* state) {
    const unsigned s = *state;
    uint32_t range = c->Range;
    uint32_t low = c->Low;
    const uint32_t lps = (&AvcCabacLpsByState[0][0])[(range & 0xC0) << 2 | s];
    range -= lps;
    const uint32_t scaled = range << AVC_CABAC_LOW_SHIFT;
    unsigned next;
    if (low >= scaled) {
        low -= scaled;
        range = lps;
        next = AvcCabacNextState[1][s];
    } else {
        next = AvcCabacNextState[0][s];
    }
    *state = uint8_t(next);
    const int shift = AvcCabacRenorm[range];
    range <<= shift;
    low <<= shift;
    if (!(low & 0xFFFF))
        low = AvcCabacLoad(c, low, std::countr_zero(low) - 16);
    c->Range = range;
    c->Low = low;
    return int(next & 1);
}

inline int AvcCabacBypass(AvcCabac* c) {
    uint32_t low = c->Low << 1;
    if (!(low & 0xFFFF))
        low = AvcCabacLoad(c, low, 0);
    const uint32_t scaled = c->Range << AVC_CABAC_LOW_SHIFT;
    int bin = 0;
    if (low >= scaled) {
        low -= scaled;
        bin = 1;
    }
    c->Low = low;
    return bin;
}

// A bypass bin taken as the sign of value: -value when the bin is 1. Without a branch: sign
// bins are 1 as often as 0.
inline int32_t AvcCabacBypassSign(AvcCabac* c, int32_t value) {
    uint32_t low = c->Low << 1;
    if (!(low & 0xFFFF))
        low = AvcCabacLoad(c, low, 0);
    const uint32_t scaled = c->Range << AVC_CABAC_LOW_SHIFT;
    const uint32_t mask = 0u - uint32_t(low >= scaled);
    c->Low = low - (scaled & mask);
    return int32_t((uint32_t(value) ^ mask) - mask);
}

inline int AvcCabacTerminate(AvcCabac* c) {
    c->Range -= 2;
    if (c->Low >= c->Range << AVC_CABAC_LOW_SHIFT)
        return 1;
    if (c->Range < 256) {
        c->Range <<= 1;
        c->Low <<= 1;
        if (!(c->Low & 0xFFFF))
            c->Low = AvcCabacLoad(c, c->Low, 0);
    }
    return 0;
}

// The bit just after the window, counted from Data.
inline int64_t AvcCabacBitPosition(const AvcCabac* c) { return int64_t(c->Next) * 8 - AvcCabacHeldBits(c); }

// 1 when the engine has read more than AVC_CABAC_END_SLACK bits past the stop bit (a bit
// position counted from Data).
inline int AvcCabacPastEnd(const AvcCabac* c, int64_t stopBit) {
    return AvcCabacBitPosition(c) > stopBit + AVC_CABAC_END_SLACK;
}

// Where the PCM samples of an I_PCM macroblock begin, after its terminating bin: the first
// byte boundary at or after the engine's position (whole bytes loaded ahead are given back).
inline uint32_t AvcCabacPcmStart(const AvcCabac* c) { return c->Next - uint32_t(AvcCabacHeldBits(c) / 8); }

// The initial state of every context for a slice: the I/SI table for intra slices, else the
// cabac_init_idc table (values above 2 taken as 2), at the slice QP clipped to 0..51.
void AvcCabacInitStates(uint8_t states[AVC_CABAC_CONTEXTS], int intraSlice, int cabacInitIdc, int sliceQp);
