// The CABAC arithmetic decoder and its context states. The engine holds the 9-bit offset
// window with the next Bits stream bits below it in Value; a context is one state byte,
// 4 x pStateIdx + 2 x valMPS + the last bin, that one transition-table read updates.
// Syntax-element decoders copy the engine into a local, decode their bins and store it back.
//
// Bytes past the slice's data are loaded as zeros: a malformed slice can ask for more bits
// than it has, and the macroblock loops stop it only between macroblocks (AvcCabacPastEnd).
#pragma once

#include <cstdint>

#include "tables/h264_tables.h"

inline constexpr int AVC_CABAC_CONTEXTS = 460;
// Bits held below the window before every bin: enough for any decision's renormalisation.
inline constexpr int AVC_CABAC_MIN_BITS = 15;
// Bits a slice may read past its stop bit before the macroblock loops end it.
inline constexpr int64_t AVC_CABAC_END_SLACK = 64;
// The table of AvcCabacInitMn that I and SI slices use.
inline constexpr int AVC_CABAC_INIT_INTRA = 3;

struct AvcCabac {
    uint32_t Value;        // offset << Bits, with the next Bits stream bits below it
    int Bits;              // stream bits held below the 9-bit window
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
    c->Value = b0 << 8 | b1;
    c->Bits = 7;
    c->Range = 510;
    c->Next = start + 2;
}

inline void AvcCabacRefill(AvcCabac* c) {
    while (c->Bits < AVC_CABAC_MIN_BITS) {
        const uint32_t byte = c->Next < c->End ? c->Data[c->Next] : 0;
        ++c->Next;
        c->Value = c->Value << 8 | byte;
        c->Bits += 8;
    }
}

inline int AvcCabacDecision(AvcCabac* c, uint8_t* state) {
    if (c->Bits < AVC_CABAC_MIN_BITS)
        AvcCabacRefill(c);
    const unsigned s = *state;
    const uint32_t lps = AvcCabacRangeLps[s >> 2][(c->Range >> 6) & 3];
    c->Range -= lps;
    const uint32_t scaled = c->Range << c->Bits;
    unsigned next;
    if (c->Value >= scaled) {
        c->Value -= scaled;
        c->Range = lps;
        next = AvcCabacTransition[(s & ~1u)];        // entry (s & ~1) - 1: the table starts at -1
    } else {
        next = AvcCabacTransition[(s & ~1u) + 1];
    }
    *state = uint8_t(next);
    const int shift = AvcCabacRenorm[c->Range];
    c->Range <<= shift;
    c->Bits -= shift;
    return int(next & 1);
}

inline int AvcCabacBypass(AvcCabac* c) {
    if (c->Bits < AVC_CABAC_MIN_BITS)
        AvcCabacRefill(c);
    --c->Bits;
    const uint32_t scaled = c->Range << c->Bits;
    if (c->Value >= scaled) {
        c->Value -= scaled;
        return 1;
    }
    return 0;
}

inline int AvcCabacTerminate(AvcCabac* c) {
    if (c->Bits < AVC_CABAC_MIN_BITS)
        AvcCabacRefill(c);
    c->Range -= 2;
    if (c->Value >= c->Range << c->Bits)
        return 1;
    if (c->Range < 256) {
        c->Range <<= 1;
        --c->Bits;
    }
    return 0;
}

// The bit just after the window, counted from Data.
inline int64_t AvcCabacBitPosition(const AvcCabac* c) { return int64_t(c->Next) * 8 - c->Bits; }

// 1 when the engine has read more than AVC_CABAC_END_SLACK bits past the stop bit (a bit
// position counted from Data).
inline int AvcCabacPastEnd(const AvcCabac* c, int64_t stopBit) {
    return AvcCabacBitPosition(c) > stopBit + AVC_CABAC_END_SLACK;
}

// Where the PCM samples of an I_PCM macroblock begin, after its terminating bin: the first
// byte boundary at or after the engine's position (whole bytes loaded ahead are given back).
inline uint32_t AvcCabacPcmStart(const AvcCabac* c) { return c->Next - uint32_t(c->Bits / 8); }

// The initial state of every context for a slice: the I/SI table for intra slices, else the
// cabac_init_idc table (values above 2 taken as 2), at the slice QP clipped to 0..51.
void AvcCabacInitStates(uint8_t states[AVC_CABAC_CONTEXTS], int intraSlice, int cabacInitIdc, int sliceQp);
