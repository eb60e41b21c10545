// The variable-length codes of the MPEG-4 part 2 macroblock layer: macroblock type and
// chroma pattern (MCBPC), luma pattern (CBPY), quantiser changes, motion codes, intra DC sizes
// and the coefficient codes with their three escape modes. Every reader expects a refilled
// BitReader except where it says it refills itself; no reader reads past the bounded refill.
//
// MPEG-4 part 2 codes: MCBPC, CBPY, dquant, motion codes, intra DC sizes, coefficients with the
// three escapes (looked up by the whole 12-bit peek, refilled a word at a time away from the end
// of the data).
#pragma once

#include <bit>
#include <cstdint>

#include "engine/bit_reader.h"

inline constexpr int MPEG4_VLC_FIRST_BITS = 6;
inline constexpr int MPEG4_NO_CODE = 0xFFF;   // no code matches here: the data is corrupt
inline constexpr int MPEG4_STUFFING = 0xFFE;  // macroblock stuffing, no macroblock

// MCBPC: mb_type << 2 | cbpc (cbpc bit 1 Cb, bit 0 Cr), MPEG4_STUFFING or MPEG4_NO_CODE.
// Types: 0 inter, 1 inter + dquant, 2 four vectors, 3 intra, 4 intra + dquant.
int Mpeg4ReadMcbpcIntra(BitReader* br);
int Mpeg4ReadMcbpcInter(BitReader* br);

// CBPY, the four luma bits (bit 3 block 0), inverted for inter macroblocks; -1 for no code.
int Mpeg4ReadCbpy(BitReader* br, bool intra);

// dquant (2 bits: -1, -2, 1, 2) applied to quant and clamped to 1..31.
int Mpeg4ReadDquant(BitReader* br, int quant);

// One motion code, -32..32; MPEG4_NO_CODE for the unused code.
int Mpeg4ReadMotionCode(BitReader* br);

// One vector component: motion code, f_code - 1 residual bits, the difference added to the
// predictor and wrapped into [-2^(f_code + 4), 2^(f_code + 4) - 1]. f_code is 1..7. Refills.
// False for a corrupt code (the component is then the predictor).
bool Mpeg4DecodeVectorComponent(BitReader* br, int fCode, int predictor, int* component);

// The intra DC differential (size code, size bits, marker after sizes above 8), in quantiser
// units. Refills. False for a corrupt size code.
bool Mpeg4ReadIntraDc(BitReader* br, bool luma, int* differential);

// One coefficient set: the lookup and the escape tables of its codes.
struct Mpeg4CoefSet {
    const uint16_t* Codes;       // 384 entries, see Mpeg4LookupCoef
    const uint8_t (*Lmax)[64];   // [last][run]: the largest level coded
    const uint8_t (*Rmax)[32];   // [last][level]: the largest run coded
    const uint16_t* Full;        // 4096 entries: Mpeg4LookupCoef's entry for each 12-bit peek
};

extern const Mpeg4CoefSet MPEG4_INTRA_COEFS;
extern const Mpeg4CoefSet MPEG4_INTER_COEFS;

// The lookup entry for the next code: length << 12 | (run + 64 x last) << 5 | level, the
// escape has level 0, 0 where no code matches. A 7-, 10- or 12-bit peek by the leading zeros.
inline uint16_t Mpeg4LookupCoef(const uint16_t* codes, const BitReader* br) {
    // The leading zeros of the peek choose the part of the table (7-bit codes from 0, 10-bit
    // from 128, 12-bit from 256) without a branch: code lengths follow no pattern a branch
    // predictor could learn.
    static constexpr uint16_t kBase[13] = {0, 0, 0, 128, 128, 256, 256, 256, 256, 256, 256, 256, 256};
    static constexpr uint8_t kShift[13] = {5, 5, 5, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t peek = BitReaderPeek(br, 12);
    const int zeros = std::countl_zero(peek | 1) - 20;
    return codes[kBase[zeros] + (peek >> kShift[zeros])];
}

struct Mpeg4Coef {
    int Run;
    int Level;  // signed, never 0
    bool Last;
};

// The rest of a coefficient whose lookup entry was the escape or no code at all (entry 0):
// false for a corrupt code.
bool Mpeg4ReadCoefEscape(BitReader* br, const Mpeg4CoefSet& set, uint16_t entry, Mpeg4Coef* coef);

// The bits a plain code and its sign take at most: a window holding as many reads one whole.
inline constexpr int MPEG4_PLAIN_COEF_BITS = 13;

// A plain code's fields, from its lookup entry and the sign bit after it.
struct Mpeg4PlainCoef {
    int Run;
    int Magnitude;  // 1..31
    int Negative;   // 1 for a negative level, else 0
    bool Last;
};

// Reads one coefficient of a block's loop from a window holding at least MPEG4_PLAIN_COEF_BITS.
// A plain code (most of them) is read here into *plain and gives true; the escape or no code
// gives false and reads nothing, its entry in *entry for Mpeg4ReadCoefEscapeAt.
// full: the set's Full table.
[[gnu::always_inline]] inline bool Mpeg4ReadPlainCoef(BitWindow* w, const uint16_t* full,
                                                      uint16_t* entry, Mpeg4PlainCoef* plain) {
    const uint16_t e = full[BitWindowPeek(w, 12)];
    *entry = e;
    if ((e & 0x1F) == 0)
        return false;
    BitWindowSkip(w, e >> 12);
    plain->Negative = int(BitWindowRead(w, 1));
    plain->Magnitude = e & 0x1F;
    plain->Run = (e >> 5) & 63;
    plain->Last = (e & (64 << 5)) != 0;
    return true;
}

// Mpeg4ReadCoefEscape at a window's position, the window holding at least the entry's code (as
// after a refill for Mpeg4ReadPlainCoef): the window moves past what it read and refills as it
// needs. False for a corrupt code.
bool Mpeg4ReadCoefEscapeAt(BitWindow* w, const Mpeg4CoefSet& set, uint16_t entry, Mpeg4Coef* coef);

// Reads one coefficient, escapes included (refills as it needs): after the escape code, 0
// adds the largest level of the run to the level of the code that follows, 10 adds the
// largest run of the level + 1 to its run, 11 gives last, run and level in fixed lengths.
// False for a corrupt code. One code through a window of its own; a block's loop keeps one
// window for all its codes.
inline bool Mpeg4ReadCoef(BitReader* br, const Mpeg4CoefSet& set, Mpeg4Coef* coef) {
    BitWindow w;
    BitWindowOpen(&w, br);
    uint16_t entry;
    Mpeg4PlainCoef plain;
    bool ok = true;
    if (Mpeg4ReadPlainCoef(&w, set.Full, &entry, &plain)) {
        coef->Run = plain.Run;
        coef->Level = plain.Negative ? -plain.Magnitude : plain.Magnitude;
        coef->Last = plain.Last;
    } else {
        ok = Mpeg4ReadCoefEscapeAt(&w, set, entry, coef);
    }
    BitWindowStore(&w, br);
    return ok;
}
