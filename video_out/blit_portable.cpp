// The portable back end: one C++ routine per rule it serves, computing what the generated
// ARM code of that rule computes. Everything a rule fixes at compile time is decided before
// the loops; the loops themselves only load, convert and store.
//
// Its routines: 4:2:0 to 16/32 bits at 1:1 and doubled (2 x 2 blocks, literal coefficients), 4:2:0
// to 16 bits at half size, any planar YUV to RGB of 16, 24 or 32 bits at any step codes (immediate
// coefficients), planar YUV copies and turns at 1:1 (ordered luma dither, program 2 by 4 x 4
// blocks per plane; blit_planar_convert.cpp has the copies that reduce chroma, where program 2
// draws everything), and the row copies into planar YUV and NV12/NV21.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/clip.h"
#include "runtime/codegen.h"
#include "video_out/blit_gen.h"
#include "video_out/blit_routines.h"
#include "video_out/blit_tables.h"

// The per-pixel helpers are forced inline: as calls they cost more than the pixel itself.
namespace {

constexpr uint32_t DITHER_START = 0x7FFFFFFF;
// Lookup mode's carried table bytes start with their top bit: half a quantum of the kept bits.
constexpr uint32_t LOOKUP_CARRY_START = 128;
// Program 2 redraws a block only when a sample it reads moved in its top six bits.
constexpr uint8_t CHANGE_MASK = 0xFC;

[[gnu::always_inline]] inline bool SampleChanged(const uint8_t* at, ptrdiff_t earlier) {
    return ((at[0] ^ at[earlier]) & CHANGE_MASK) != 0;
}

// At half size program 2 compares whole words. Bits a change test ignores: the low bits of
// the samples, and without smoothing all of byte 1 (the first pixel's unused odd luma).
constexpr uint32_t HALF_IGNORE = 0x03000303u | 0x06000606u | 0x0000FF00u;
constexpr uint32_t HALF_IGNORE_SMOOTH = 0x03030303u | 0x06060606u;

// The difference of the four (two) little-endian bytes at and at + earlier.
[[gnu::always_inline]] inline uint32_t WordDifference(const uint8_t* at, ptrdiff_t earlier) {
    uint32_t d = 0;
    for (int k = 0; k < 4; ++k)
        d |= uint32_t(at[k] ^ at[earlier + k]) << (8 * k);
    return d;
}

[[gnu::always_inline]] inline uint32_t HalfDifference(const uint8_t* at, ptrdiff_t earlier) {
    return uint32_t(at[0] ^ at[earlier]) | uint32_t(at[1] ^ at[earlier + 1]) << 8;
}

int32_t Saturate32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Saturating add of the doubled value to itself: the channel in the top byte, biased -128.
int32_t SaturatedTriple(int32_t x) { return Saturate32(int64_t(x) + Saturate32(2 * int64_t(x))); }

[[gnu::always_inline]] inline int32_t ClampChannel(int32_t acc) {
    if (uint32_t(acc) & 0xFF000000u)
        return acc < 0 ? 0 : 0x00FFFFFF;
    return acc;
}

// What a routine fixes before its loops: coefficients, the pixel layout and the pack word.
struct PixelSetup {
    BlitCoefficients Coef;
    int Bits[3];
    int Shift[3];
    int Down[3];         // right shift that keeps a channel's bits
    int Down8[3];        // the same from the clamped top byte
    int Residue[3];      // dither: 8 + bits
    uint32_t PackWord;   // exclusive-ored into every pixel (inversion, precise bias)
};

PixelSetup MakeSetup(const BlitProgram* p, const BlitCoefficients& coef) {
    PixelSetup s{};
    s.Coef = coef;
    for (int c = 0; c < 3; ++c) {
        s.Bits[c] = p->DstMaskBits[c];
        s.Shift[c] = p->DstMaskShift[c];
        s.Down[c] = (p->Precise ? 32 : 24) - s.Bits[c];
        s.Down8[c] = 8 - s.Bits[c];
        s.Residue[c] = 8 + s.Bits[c];
        if (p->Precise && s.Bits[c] > 0)
            s.PackWord ^= 1u << (s.Shift[c] + s.Bits[c] - 1);
    }
    if (p->DstFormat.Flags & PF_INVERTED)
        s.PackWord ^= 0xFFFFFFFFu;
    return s;
}

struct ChromaTerms {
    uint32_t R, G, B;
};

[[gnu::always_inline]] inline ChromaTerms Chroma(const BlitCoefficients& c, uint32_t u, uint32_t v) {
    return {uint32_t(c.OffR) + uint32_t(c.VR) * v,
            uint32_t(c.OffG) + uint32_t(c.VG) * v + uint32_t(c.UG) * u,
            uint32_t(c.OffB) + uint32_t(c.UB) * u};
}

// One channel's field: the clamped (or saturated) accumulator cut to its bits and placed.
// A channel of no bits (a mask without bits) gives nothing.
template <bool Precise, bool Dither>
[[gnu::always_inline]] inline uint32_t Channel(const PixelSetup& s, int c, uint32_t acc, uint32_t* residue) {
    if constexpr (Precise) {
        if (s.Bits[c] == 0)
            return 0;
        return (uint32_t(SaturatedTriple(int32_t(acc))) >> s.Down[c]) << s.Shift[c];
    } else if constexpr (Dither) {
        acc += *residue >> s.Residue[c];
        uint32_t clamped = uint32_t(ClampChannel(int32_t(acc)));
        *residue = clamped << s.Residue[c];
        return s.Bits[c] ? (clamped >> s.Down[c]) << s.Shift[c] : 0;
    } else {
        // The clamp to 0..0xFFFFFF keeps only the top byte here: the same bits, no branch.
        int32_t top = int32_t(acc) >> 16;
        top = Clamp255(top);
        return (uint32_t(top) >> s.Down8[c]) << s.Shift[c];
    }
}

template <bool Precise, bool Dither>
[[gnu::always_inline]] inline uint32_t Pixel(const PixelSetup& s, const ChromaTerms& t, uint32_t luma, uint32_t residue[3]) {
    uint32_t pixel = Channel<Precise, Dither>(s, 0, t.R + luma, &residue[0]);
    pixel ^= Channel<Precise, Dither>(s, 1, t.G + luma, &residue[1]);
    pixel ^= Channel<Precise, Dither>(s, 2, t.B + luma, &residue[2]);
    return pixel ^ s.PackWord;
}

template <int Bytes>
[[gnu::always_inline]] inline void StorePixel(uint8_t* at, uint32_t pixel) {
    if constexpr (Bytes == 1) {
        at[0] = uint8_t(pixel);
    } else if constexpr (Bytes == 2) {
        uint16_t half = uint16_t(pixel);
        std::memcpy(at, &half, 2);
    } else if constexpr (Bytes == 3) {
        at[0] = uint8_t(pixel);
        at[1] = uint8_t(pixel >> 8);
        at[2] = uint8_t(pixel >> 16);
    } else {
        std::memcpy(at, &pixel, 4);
    }
}

// An 8-bit palette pixel: the index byte of the table cell that bits 5-8 of the 9-bit Y, U and
// V values select. With dither the values carry the previous pixel's difference from the
// chosen entry's Y, U, V (U in the low, V in the high half of one word).
struct PaletteCarry {
    uint32_t Luma = 0;
    uint32_t Chroma = 0;
};

template <bool Dither>
[[gnu::always_inline]] inline uint32_t PaletteIndex(const uint8_t* table, uint32_t y, uint32_t u,
                                                    uint32_t v, PaletteCarry* carry) {
    uint32_t luma = y, chroma = u | v << 16;
    if constexpr (Dither) {
        luma += carry->Luma;
        chroma += carry->Chroma;
    }
    const uint8_t* entry =
        table + ((luma & 0x1E0) << 5) + ((chroma & 0x1E0) << 1) + ((chroma >> 19) & 0x3C);
    if constexpr (Dither) {
        carry->Luma = luma - entry[1];
        carry->Chroma = chroma - (entry[2] | uint32_t(entry[3]) << 16);
    }
    return entry[0];
}

// Program 2 of the 4:2:0 routines: the two luma samples of both lines and the U and V
// samples of a 2 x 2 block.
[[gnu::always_inline]] inline bool BlockChanged(const uint8_t* upper, const uint8_t* lower,
                                                const uint8_t* cu, const uint8_t* cv, ptrdiff_t earlier) {
    return SampleChanged(upper, earlier) || SampleChanged(upper + 1, earlier) ||
           SampleChanged(lower, earlier) || SampleChanged(lower + 1, earlier) ||
           SampleChanged(cu, earlier) || SampleChanged(cv, earlier);
}

// The four pixels of a 2 x 2 block, each repeated RepX x RepY times; left is the block's
// first column in bytes.
template <int Bytes, int RepX, int RepY>
[[gnu::always_inline]] inline void StoreBlock(uint8_t* up, uint8_t* down, ptrdiff_t left, ptrdiff_t colStep,
                                              ptrdiff_t lineStep, uint32_t p0, uint32_t p1, uint32_t p2,
                                              uint32_t p3) {
    const ptrdiff_t right = left + RepX * colStep;
    for (int ry = 0; ry < RepY; ++ry)
        for (int rx = 0; rx < RepX; ++rx) {
            ptrdiff_t at = rx * colStep + ry * lineStep;
            StorePixel<Bytes>(up + left + at, p0);
            StorePixel<Bytes>(up + right + at, p1);
            StorePixel<Bytes>(down + left + at, p2);
            StorePixel<Bytes>(down + right + at, p3);
        }
}

// The 2 x 2 block walk of the 4:2:0 routines at 1:1 and doubled: `block(upper, lower, u, v)`
// gives the block's pixels (upper left, upper right, lower left, lower right) from its two luma
// pairs and chroma samples; program 2 skips blocks whose samples did not change.
template <int Bytes, int RepX, int RepY, typename Block>
[[gnu::always_inline]] inline void Walk420Blocks(const BlitProgram* p, uint8_t* dst,
                                                 const uint8_t* const src[3], ptrdiff_t dstPitch,
                                                 ptrdiff_t srcPitch, int width, int height,
                                                 ptrdiff_t earlier, Block block) {
    const bool second = p->Variant != 0;
    // Routine column and line steps in the destination.
    const ptrdiff_t colStep = p->Swap ? dstPitch : ptrdiff_t(p->StepX) * Bytes;
    const ptrdiff_t lineStep = p->Swap ? ptrdiff_t(p->StepX) * Bytes : dstPitch;
    const ptrdiff_t chromaPitch = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    const uint8_t* luma = src[0];
    const uint8_t* cu = src[1];
    const uint8_t* cv = src[2];
    const int blocksX = width / (2 * RepX), blocksY = height / (2 * RepY);
    for (int by = 0; by < blocksY; ++by) {
        const uint8_t* upper = luma;
        const uint8_t* lower = luma + srcPitch;
        uint8_t* up = dst + ptrdiff_t(by) * 2 * RepY * lineStep;
        uint8_t* down = up + RepY * lineStep;
        for (int bx = 0; bx < blocksX; ++bx) {
            if (second && !BlockChanged(upper + 2 * bx, lower + 2 * bx, cu + bx, cv + bx, earlier))
                continue;
            const std::array<uint32_t, 4> px = block(upper + 2 * bx, lower + 2 * bx, cu[bx], cv[bx]);
            StoreBlock<Bytes, RepX, RepY>(up, down, ptrdiff_t(bx) * 2 * RepX * colStep, colStep, lineStep,
                                          px[0], px[1], px[2], px[3]);
        }
        luma += 2 * srcPitch;
        cu += chromaPitch;
        cv += chromaPitch;
    }
}

// 4:2:0 to 16 or 32 bits at 1:1 (and 16 bits doubled): 2 x 2 source blocks, the chroma terms
// once per block, the lower line's pair first. Doubling repeats each pixel on its axis.
template <int Bytes, bool Precise, bool Dither, int RepX, int RepY>
void BlitYuv420ToRgbRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                            ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                            ptrdiff_t earlier) {
    const PixelSetup s = MakeSetup(p, BlitLiteralCoefficients(p));
    const uint32_t coefY = uint32_t(s.Coef.Y);
    uint32_t residue[3] = {DITHER_START, DITHER_START, DITHER_START};
    Walk420Blocks<Bytes, RepX, RepY>(
        p, dst[0], src, dstPitch, srcPitch, width, height, earlier,
        [&](const uint8_t* upper, const uint8_t* lower, uint8_t u, uint8_t v) {
            const ChromaTerms t = Chroma(s.Coef, u, v);
            const uint32_t p2 = Pixel<Precise, Dither>(s, t, coefY * lower[0], residue);
            const uint32_t p3 = Pixel<Precise, Dither>(s, t, coefY * lower[1], residue);
            const uint32_t p0 = Pixel<Precise, Dither>(s, t, coefY * upper[0], residue);
            const uint32_t p1 = Pixel<Precise, Dither>(s, t, coefY * upper[1], residue);
            return std::array<uint32_t, 4>{p0, p1, p2, p3};
        });
}

// Lookup mode of the 4:2:0 routines: the luma word plus the U and V words give each channel
// in bits 20 and up, and the clamp table at that byte offset its value. Without dither the
// table byte is the clamped channel; with dither each channel has its own table whose byte
// holds the kept bits at the bottom and the lost ones at the top, and the next pixel's sum
// takes the byte back at 20 - bits, which carries the lost part on.
struct LookupSetup {
    const uint8_t* Table;
    int UIndex, VIndex;
    int Bits[3];
    int Shift[3];
    int Carry[3];     // dither: 20 - bits
    uint32_t Keep[3];  // dither: the bits of a channel
    uint32_t PackWord;
};

[[gnu::always_inline]] inline uint32_t LookupWord(const uint8_t* table, int index) {
    uint32_t word;
    std::memcpy(&word, table + 4 * index, 4);
    return word;
}

template <bool Dither>
[[gnu::always_inline]] inline uint32_t LookupPixel(const LookupSetup& s, uint32_t tY, uint32_t tU,
                                                   uint32_t tV, uint32_t tG, uint32_t carry[3]) {
    const uint32_t sums[3] = {tY + tV, tY + tG, tY + tU};
    uint32_t pixel = 0;
    for (int c = 0; c < 3; ++c) {
        uint32_t sum = sums[c];
        if constexpr (Dither)
            sum += carry[c] << s.Carry[c];
        const uint32_t byte = s.Table[sum >> 20];
        if constexpr (Dither) {
            carry[c] = byte;
            pixel |= (byte & s.Keep[c]) << s.Shift[c];
        } else {
            pixel |= (byte >> (8 - s.Bits[c])) << s.Shift[c];
        }
    }
    return pixel ^ s.PackWord;
}

template <int Bytes, bool Dither, int RepX, int RepY>
void BlitYuv420LookupRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                             ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                             ptrdiff_t earlier) {
    LookupSetup s{p->Table, p->LutUIndex, p->LutVIndex, {}, {}, {}, {}, 0};
    for (int c = 0; c < 3; ++c) {
        s.Bits[c] = p->DstMaskBits[c];
        s.Shift[c] = p->DstMaskShift[c];
        s.Carry[c] = 20 - s.Bits[c];
        s.Keep[c] = (1u << s.Bits[c]) - 1;
    }
    if (p->DstFormat.Flags & PF_INVERTED)
        s.PackWord = 0xFFFFFFFFu;
    uint32_t carry[3] = {LOOKUP_CARRY_START, LOOKUP_CARRY_START, LOOKUP_CARRY_START};
    Walk420Blocks<Bytes, RepX, RepY>(
        p, dst[0], src, dstPitch, srcPitch, width, height, earlier,
        [&](const uint8_t* upper, const uint8_t* lower, uint8_t u, uint8_t v) {
            const uint32_t tU = LookupWord(s.Table, s.UIndex + u);
            const uint32_t tV = LookupWord(s.Table, s.VIndex + v);
            const uint32_t tG = (tU << 16) + (tV << 16);
            const uint32_t p2 = LookupPixel<Dither>(s, LookupWord(s.Table, lower[0]), tU, tV, tG, carry);
            const uint32_t p3 = LookupPixel<Dither>(s, LookupWord(s.Table, lower[1]), tU, tV, tG, carry);
            const uint32_t p0 = LookupPixel<Dither>(s, LookupWord(s.Table, upper[0]), tU, tV, tG, carry);
            const uint32_t p1 = LookupPixel<Dither>(s, LookupWord(s.Table, upper[1]), tU, tV, tG, carry);
            return std::array<uint32_t, 4>{p0, p1, p2, p3};
        });
}

// 4:2:0 to 16 bits at half size: destination pixel (x, y) takes the luma sample at (2x, 2y)
// (with smoothing a quarter of the coefficient times the sum of its 2 x 2 block) and the
// chroma sample of that block. A pass makes two destination lines, pair by pair, the lower
// line's pair first.
template <bool Precise, bool Dither, bool Smooth>
void BlitYuv420HalfRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                           ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                           ptrdiff_t earlier) {
    const PixelSetup s = MakeSetup(p, BlitImmediateCoefficients(p));
    const uint32_t coefY = uint32_t(Smooth ? BlitImmediate(p->CoefY >> 2) : s.Coef.Y);
    const bool second = p->Variant != 0;
    const ptrdiff_t colStep = p->Swap ? dstPitch : ptrdiff_t(p->StepX) * 2;
    const ptrdiff_t lineStep = p->Swap ? ptrdiff_t(p->StepX) * 2 : dstPitch;
    const ptrdiff_t chromaPitch = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    uint32_t residue[3] = {DITHER_START, DITHER_START, DITHER_START};
    auto lumaAt = [&](const uint8_t* at) {
        if constexpr (Smooth)
            return uint32_t(at[0]) + at[1] + at[srcPitch] + at[srcPitch + 1];
        return uint32_t(at[0]);
    };
    // Program 2 ORs the differences of the words it reads: four luma samples at 2x on each
    // luma line the step reads, two U and two V samples at x on both chroma lines. Without
    // smoothing the odd luma byte of the first pixel is unused and cleared; the low bits that
    // the ignore mask covers do not count.
    const uint32_t ignore = Smooth ? HALF_IGNORE_SMOOTH : HALF_IGNORE;
    auto stepChanged = [&](const uint8_t* luma, const uint8_t* cu, const uint8_t* cv) {
        uint32_t d = 0;
        for (int line = 0; line < 4; line += Smooth ? 1 : 2)
            d |= WordDifference(luma + ptrdiff_t(line) * srcPitch, earlier);
        for (ptrdiff_t row : {ptrdiff_t(0), chromaPitch})
            d |= HalfDifference(cu + row, earlier) | HalfDifference(cv + row, earlier);
        return (d & ~ignore) != 0;
    };
    for (int py = 0; py < height / 2; ++py) {
        const uint8_t* upper = src[0] + ptrdiff_t(4 * py) * srcPitch;
        const uint8_t* lower = upper + 2 * srcPitch;
        const uint8_t* upperChroma[2] = {src[1] + ptrdiff_t(2 * py) * chromaPitch,
                                         src[2] + ptrdiff_t(2 * py) * chromaPitch};
        uint8_t* up = dst[0] + ptrdiff_t(2 * py) * lineStep;
        uint8_t* down = up + lineStep;
        for (int x = 0; x < width; x += 2) {
            const uint8_t* cu = upperChroma[0] + x;
            const uint8_t* cv = upperChroma[1] + x;
            if (second && !stepChanged(upper + 2 * x, cu, cv))
                continue;
            const ChromaTerms lowerLeft = Chroma(s.Coef, cu[chromaPitch], cv[chromaPitch]);
            const ChromaTerms lowerRight = Chroma(s.Coef, cu[chromaPitch + 1], cv[chromaPitch + 1]);
            const ChromaTerms upperLeft = Chroma(s.Coef, cu[0], cv[0]);
            const ChromaTerms upperRight = Chroma(s.Coef, cu[1], cv[1]);
            const uint32_t p2 = Pixel<Precise, Dither>(s, lowerLeft, coefY * lumaAt(lower + 2 * x), residue);
            const uint32_t p3 = Pixel<Precise, Dither>(s, lowerRight, coefY * lumaAt(lower + 2 * x + 2), residue);
            const uint32_t p0 = Pixel<Precise, Dither>(s, upperLeft, coefY * lumaAt(upper + 2 * x), residue);
            const uint32_t p1 = Pixel<Precise, Dither>(s, upperRight, coefY * lumaAt(upper + 2 * x + 2), residue);
            StorePixel<2>(down + x * colStep, p2);
            StorePixel<2>(down + (x + 1) * colStep, p3);
            StorePixel<2>(up + x * colStep, p0);
            StorePixel<2>(up + (x + 1) * colStep, p1);
        }
    }
}

// The general planar YUV to RGB (or 8-bit palette, Bytes 1) routine: any chroma shifts and
// step codes. The columns are a list of runs made once per call (source positions, how often
// each is stored, smoothing weights), so the pixel loop only converts and stores. With a
// quarter turn two source lines are walked together, the first line's pixel before the
// second's at each position. Where nothing carries from pixel to pixel (no dither, smoothing
// or program 2), a line of the same source lines as the line before is a copy of it.
struct GeneralRun {
    int32_t Luma;
    int32_t Chroma;
    int32_t Count;
    uint32_t Left, Right;  // smoothing: the luma weights of the two columns per line weight
    int32_t Next;          // 1, or 0 where the right column weighs nothing (it may lie outside)
};

// The runs of one call's columns: luma and chroma positions (in samples) by the step code,
// a position stored again where reuse allows merged into one run. Smoothing mixes four luma
// samples with 4-bit fractions: column weights mix (16 - a) and mix a, times the line weight
// and its complement to 16.
std::vector<GeneralRun> GeneralRuns(const BlitProgram* p, int width, int cx, bool reuse) {
    const uint32_t mix = uint32_t(p->CoefY >> 8);
    std::vector<GeneralRun> runs;
    runs.reserve(size_t(width));
    for (int64_t i = 0; i < width; ++i) {
        int32_t luma = int32_t(i * p->ScaleX >> 4), chroma = int32_t(i * p->ScaleX >> cx);
        uint32_t a = uint32_t(i * p->ScaleX) & 15;
        if (reuse && !runs.empty() && runs.back().Luma == luma && runs.back().Chroma == chroma)
            ++runs.back().Count;
        else
            runs.push_back({luma, chroma, 1, mix * (16 - a), mix * a, a ? 1 : 0});
    }
    return runs;
}

// The plane pointers at line position `at` (in sixteenths of a line) from those at `pos`.
[[gnu::always_inline]] inline void MovedPlanes(const uint8_t* const base[3], int64_t pos,
                                               int64_t at, int cy, ptrdiff_t srcPitch,
                                               ptrdiff_t chromaPitch, const uint8_t* moved[3]) {
    const ptrdiff_t chromaMove = ((at >> cy) - (pos >> cy)) * chromaPitch;
    moved[0] = base[0] + ((at >> 4) - (pos >> 4)) * srcPitch;
    moved[1] = base[1] + chromaMove;
    moved[2] = base[2] + chromaMove;
}

// Program 2: whether a sample that count runs from `first` read in the pass's lines moved
// since the earlier frame.
template <int Lines>
[[gnu::always_inline]] inline bool RunsChanged(const uint8_t* rows[][3], const GeneralRun* first,
                                               size_t count, ptrdiff_t earlier) {
    for (const GeneralRun* run = first; run < first + count; ++run)
        for (int l = 0; l < Lines; ++l)
            if (SampleChanged(rows[l][0] + run->Luma, earlier) ||
                SampleChanged(rows[l][1] + run->Chroma, earlier) ||
                SampleChanged(rows[l][2] + run->Chroma, earlier))
                return true;
    return false;
}

template <int Bytes, bool Precise, bool Dither, int Lines, bool Smooth>
void BlitYuvToRgbRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                         ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                         ptrdiff_t earlier) {
    const PixelSetup s = MakeSetup(p, BlitImmediateCoefficients(p));
    const uint32_t coefY = uint32_t(s.Coef.Y);
    // Program 2 tests pairs: two positions of one line, or (turned) one position of both.
    const size_t pairRuns = p->Variant ? 3 - Lines : 0;
    const bool inverted = (p->DstFormat.Flags & PF_INVERTED) != 0;
    const bool reuse = p->ScaleX < BLIT_CODE_ONE && !inverted && p->Variant == 0 && !Smooth &&
                       !(Bytes == 1 && Lines == 2);
    const uint8_t* table = p->Table;
    const ptrdiff_t colStep = p->Swap ? dstPitch : ptrdiff_t(p->StepX) * Bytes;
    const ptrdiff_t lineStep = p->Swap ? ptrdiff_t(p->StepX) * Bytes : dstPitch;
    const int cx = 4 + p->SrcChromaX, cy = 4 + p->SrcChromaY;
    const ptrdiff_t chromaPitch = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    const std::vector<GeneralRun> runs = GeneralRuns(p, width, cx, reuse);
    uint32_t residue[3] = {DITHER_START, DITHER_START, DITHER_START};
    PaletteCarry carry;
    const uint8_t* base[3] = {src[0], src[1], src[2]};
    const bool copyLines = Lines == 1 && !Dither && !Smooth && p->Variant == 0 && !p->Swap &&
                           (colStep == Bytes || colStep == -Bytes);
    // A line's lowest byte: a mirrored line runs backwards from its start.
    auto lineLow = [&](uint8_t* start) {
        return colStep > 0 ? start : start + ptrdiff_t(width - 1) * colStep;
    };
    int64_t pos = 0, previous = -1;
    for (int j = 0; j < height; j += Lines) {
        const uint8_t* rows[Lines][3];
        for (int l = 0; l < Lines; ++l)
            MovedPlanes(base, pos, pos + l * p->ScaleY, cy, srcPitch, chromaPitch, rows[l]);
        uint8_t* out = dst[0] + ptrdiff_t(j) * lineStep;
        const bool again = copyLines && previous >= 0 && (pos >> 4) == (previous >> 4) &&
                           (pos >> cy) == (previous >> cy);
        if (again)
            std::memcpy(lineLow(out), lineLow(out - lineStep), size_t(width) * Bytes);
        // The upper line's weight serves the whole pass.
        const uint32_t lineWeight = 16 - uint32_t(pos & 15);
        const ptrdiff_t below = lineWeight == 16 ? 0 : srcPitch;
        for (size_t r = 0; !again && r < runs.size(); ++r) {
            if (pairRuns && r % pairRuns == 0 &&
                !RunsChanged<Lines>(rows, &runs[r], pairRuns, earlier)) {
                out += ptrdiff_t(pairRuns) * colStep;
                r += pairRuns - 1;
                continue;
            }
            const GeneralRun& run = runs[r];
            uint32_t pixels[Lines];
            for (int l = 0; l < Lines; ++l) {
                const uint8_t* y = rows[l][0] + run.Luma;
                const uint32_t u = rows[l][1][run.Chroma], v = rows[l][2][run.Chroma];
                if constexpr (Bytes == 1) {
                    pixels[l] = PaletteIndex<Dither>(table, y[0], u, v, &carry);
                } else {
                    uint32_t luma = coefY * y[0];
                    if constexpr (Smooth) {
                        const uint32_t w00 = run.Left * lineWeight, w01 = run.Right * lineWeight;
                        luma = w00 * y[0] + w01 * y[run.Next] + (16 * run.Right - w01) * y[below + run.Next] +
                               (16 * run.Left - w00) * y[below];
                    }
                    pixels[l] = Pixel<Precise, Dither>(s, Chroma(s.Coef, u, v), luma, residue);
                }
            }
            for (int k = 0; k < run.Count; ++k) {
                for (int l = 0; l < Lines; ++l)
                    StorePixel<Bytes>(out + l * lineStep, pixels[l]);
                out += colStep;
            }
        }
        int64_t after = pos + Lines * p->ScaleY;
        MovedPlanes(base, pos, after, cy, srcPitch, chromaPitch, base);
        previous = pos;
        pos = after;
    }
}


// Program 2 of the planar copies: which 4 x 4 blocks of a plane's block row (four lines from
// `in`, fewer at the end) hold a sample that moved outside its two low bits.
void CopyBlocksChanged(const uint8_t* in, ptrdiff_t sp, ptrdiff_t earlier, int width, int lines,
                       std::vector<uint8_t>* changed) {
    changed->assign(size_t((width + 3) / 4), 0);
    for (int j = 0; j < lines; ++j)
        for (int i = 0; i < width; ++i) {
            const uint8_t* at = in + j * sp + i;
            if ((at[0] ^ at[earlier]) & 0xFC)
                (*changed)[size_t(i / 4)] = 1;
        }
}

// Planar YUV to planar YUV with the same subsampling at 1:1, in any direction: each plane's
// samples go through a 256-entry map (identity, brightness step or the adjustment table);
// dithered luma through the table's luma part with the ordered steps. Program 2 redraws only
// the 4 x 4 blocks of a plane that changed.
template <bool Second>
void BlitPlanarCopyRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                           ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                           ptrdiff_t earlier) {
    uint8_t maps[3][256];
    for (int k = 0; k < 3; ++k)
        BlitPlaneMap(p, k, maps[k]);
    const bool dither = (p->Fx.Flags & BLITFX_DITHER) && p->Table;
    std::vector<uint8_t> changed;
    for (int k = 0; k < 3; ++k) {
        int cx = k ? p->SrcChromaX : 0, cy = k ? p->SrcChromaY : 0;
        ptrdiff_t sp = k ? BlitChromaPitch(srcPitch, p->SrcChromaPitch) : srcPitch;
        ptrdiff_t dp = k ? BlitChromaPitch(dstPitch, p->DstChromaPitch) : dstPitch;
        ptrdiff_t colStep = p->Swap ? dp : p->StepX;
        ptrdiff_t lineStep = p->Swap ? p->StepX : dp;
        int w = width >> cx, h = height >> cy;
        const uint8_t* map = maps[k];
        for (int j = 0; j < h; ++j) {
            const uint8_t* in = src[k] + j * sp;
            uint8_t* out = dst[k] + j * lineStep;
            if constexpr (Second) {
                if (j % 4 == 0)
                    CopyBlocksChanged(in, sp, earlier, w, h - j < 4 ? h - j : 4, &changed);
            }
            if (k == 0 && dither) {
                const int even = j & 1 ? 0 : 3, odd = j & 1 ? 2 : 1;
                for (int i = 0; i < w; ++i)
                    if (!Second || changed[size_t(i / 4)])
                        out[i * colStep] = p->Table[in[i] + (i & 1 ? odd : even)];
            } else {
                for (int i = 0; i < w; ++i)
                    if (!Second || changed[size_t(i / 4)])
                        out[i * colStep] = map[in[i]];
            }
        }
    }
}

// One plane row by row at fixed steps: each destination byte repeats (codes 4, 8), copies
// (16) or skips (32, 64) source bytes; rows likewise.
void BlitCopyRow(const uint8_t* src, uint8_t* dst, int length, int rows, ptrdiff_t srcStep,
                 ptrdiff_t dstStep, int codeX, int codeY) {
    int64_t pos = 0;
    for (int j = 0; j < rows; ++j) {
        const uint8_t* row = src + (pos >> 4) * srcStep;
        if (codeX == BLIT_CODE_ONE) {
            std::memcpy(dst, row, size_t(length));
        } else {
            for (int i = 0; i < length; ++i)
                dst[i] = row[(int64_t(i) * codeX) >> 4];
        }
        dst += dstStep;
        pos += codeY;
    }
}

void BlitRowsPlanarRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                           ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                           ptrdiff_t) {
    BlitCopyRow(src[0], dst[0], width, height, srcPitch, dstPitch, p->ScaleX, p->ScaleY);
    for (int k = 1; k < 3; ++k)
        BlitCopyRow(src[k], dst[k], width >> p->SrcChromaX, height >> p->SrcChromaY,
                    BlitChromaPitch(srcPitch, p->SrcChromaPitch), BlitChromaPitch(dstPitch, p->DstChromaPitch), p->ScaleX,
                    p->ScaleY);
}

// Planar YUV into NV12/NV21: the luma rows, then one interleaved chroma row per two luma
// rows. ChromaRows is how many source chroma rows one destination chroma row moves on,
// ChromaStep how many source samples one destination pair moves on.
template <int ChromaRows, int ChromaStep>
void BlitRowsToNvRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                         ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                         ptrdiff_t) {
    for (int j = 0; j < height; ++j)
        std::memcpy(dst[0] + j * dstPitch, src[0] + j * srcPitch, size_t(width));
    bool uFirst = dst[2] == dst[1] + 1;
    uint8_t* out = uFirst ? dst[1] : dst[2];
    const uint8_t* first = uFirst ? src[1] : src[2];
    const uint8_t* second = uFirst ? src[2] : src[1];
    ptrdiff_t chromaPitch = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    for (int j = 0; j < height / 2; ++j) {
        ptrdiff_t row = ptrdiff_t(j) * ChromaRows * chromaPitch;
        uint8_t* line = out + j * dstPitch;
        for (int i = 0; i < width / 2; ++i) {
            line[2 * i] = first[row + i * ChromaStep];
            line[2 * i + 1] = second[row + i * ChromaStep];
        }
    }
}

// Planar 4:2:0 into planar 4:2:2: the luma rows, then each source chroma row for two
// destination chroma rows (the rectangles start on even rows).
void BlitRowsTo422Routine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                          ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                          ptrdiff_t) {
    for (int j = 0; j < height; ++j)
        std::memcpy(dst[0] + j * dstPitch, src[0] + j * srcPitch, size_t(width));
    const ptrdiff_t sp = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    const ptrdiff_t dp = BlitChromaPitch(dstPitch, p->DstChromaPitch);
    const size_t chromaWidth = size_t(width >> 1);
    for (int k = 1; k < 3; ++k)
        for (int j = 0; j < height; ++j)
            std::memcpy(dst[k] + j * dp, src[k] + (j >> 1) * sp, chromaWidth);
}

// Channels of at most 8 bits: what a byte of colour can fill.
bool ChannelsFit(const BlitProgram* p) {
    for (int bits : p->DstMaskBits)
        if (bits > 8)
            return false;
    return true;
}

template <int Bytes, bool Precise, bool Dither>
BlitRoutine Yuv420Routine(int repX, int repY) {
    if (repX == 2)
        return repY == 2 ? BlitYuv420ToRgbRoutine<Bytes, Precise, Dither, 2, 2>
                         : BlitYuv420ToRgbRoutine<Bytes, Precise, Dither, 2, 1>;
    return repY == 2 ? BlitYuv420ToRgbRoutine<Bytes, Precise, Dither, 1, 2>
                     : BlitYuv420ToRgbRoutine<Bytes, Precise, Dither, 1, 1>;
}

template <int Bytes, bool Dither>
BlitRoutine Yuv420LookupRoutine(int repX, int repY) {
    if (repX == 2)
        return repY == 2 ? BlitYuv420LookupRoutine<Bytes, Dither, 2, 2>
                         : BlitYuv420LookupRoutine<Bytes, Dither, 2, 1>;
    return repY == 2 ? BlitYuv420LookupRoutine<Bytes, Dither, 1, 2>
                     : BlitYuv420LookupRoutine<Bytes, Dither, 1, 1>;
}

// Lookup mode of rules 8 and 9: per-channel clamp tables when dithering, else one.
void SelectYuv420Lookup(BlitProgram* p, int repX, int repY, bool dither) {
    BlitBuildRgbLookup(p, dither);
    if (!p->Table)
        return;
    if (p->DstBpp == 32)
        p->Entry = Yuv420LookupRoutine<4, false>(repX, repY);
    else
        p->Entry = dither ? BlitYuv420LookupRoutine<2, true, 1, 1> : Yuv420LookupRoutine<2, false>(repX, repY);
}

// Rules 8 and 9: literal coefficients (or the lookup tables); dither at 16 bits without
// doubling.
void SelectYuv420(BlitProgram* p) {
    if (!(p->DstFormat.Flags & PF_RGB) || !ChannelsFit(p))
        return;
    int repX = p->DoubleX ? 2 : 1, repY = p->DoubleY ? 2 : 1;
    bool dither = (p->Fx.Flags & BLITFX_DITHER) && p->DstBpp == 16 && repX == 1 && repY == 1;
    p->DstSizeAlign = 4;
    if (p->Lookup) {
        SelectYuv420Lookup(p, repX, repY, dither);
        return;
    }
    if (p->DstBpp == 32)
        p->Entry = p->Precise ? Yuv420Routine<4, true, false>(repX, repY)
                              : Yuv420Routine<4, false, false>(repX, repY);
    else if (dither)
        p->Entry = BlitYuv420ToRgbRoutine<2, false, true, 1, 1>;
    else if (!p->Precise && !p->Variant && repX == 1 && repY == 1)
        p->Entry = BlitYuv420RowsRoutine;
    else
        p->Entry = p->Precise ? Yuv420Routine<2, true, false>(repX, repY)
                              : Yuv420Routine<2, false, false>(repX, repY);
}

template <bool Smooth>
BlitRoutine HalfRoutine(bool precise, bool dither) {
    if (precise)
        return BlitYuv420HalfRoutine<true, false, Smooth>;
    return dither ? BlitYuv420HalfRoutine<false, true, Smooth>
                  : BlitYuv420HalfRoutine<false, false, Smooth>;
}

// Rule 10: 16 bits at half size, immediates, dither whenever asked.
void SelectYuv420Half(BlitProgram* p) {
    if (!(p->DstFormat.Flags & PF_RGB) || !ChannelsFit(p))
        return;
    bool dither = (p->Fx.Flags & BLITFX_DITHER) != 0;
    p->Entry = p->Smooth ? HalfRoutine<true>(p->Precise, dither) : HalfRoutine<false>(p->Precise, dither);
    p->DstAlign = 4;
    p->DstSizeAlign = 4;
}

template <int Bytes, bool Smooth>
BlitRoutine GeneralRoutine(bool precise, bool dither, bool swap) {
    if (precise)
        return swap ? BlitYuvToRgbRoutine<Bytes, true, false, 2, Smooth>
                    : BlitYuvToRgbRoutine<Bytes, true, false, 1, Smooth>;
    if (dither)
        return swap ? BlitYuvToRgbRoutine<Bytes, false, true, 2, Smooth>
                    : BlitYuvToRgbRoutine<Bytes, false, true, 1, Smooth>;
    return swap ? BlitYuvToRgbRoutine<Bytes, false, false, 2, Smooth>
                : BlitYuvToRgbRoutine<Bytes, false, false, 1, Smooth>;
}

template <int Bytes>
BlitRoutine GeneralRoutine(bool precise, bool dither, bool swap, bool smooth) {
    return smooth ? GeneralRoutine<Bytes, true>(precise, dither, swap)
                  : GeneralRoutine<Bytes, false>(precise, dither, swap);
}

// Rule 11 to 8-bit palettes: the palette table's index per pixel, no coefficients.
void SelectGeneralPalette(BlitProgram* p) {
    if (!p->Table || p->DstBpp != 8)
        return;
    bool dither = (p->Fx.Flags & BLITFX_DITHER) != 0;
    p->Entry = GeneralRoutine<1, false>(false, dither, p->Swap);
}

// Rule 11 to RGB destinations of 2, 3 or 4 bytes per pixel, and to 8-bit palettes.
void SelectGeneral(BlitProgram* p) {
    if (p->DstPalette) {
        SelectGeneralPalette(p);
        return;
    }
    bool rgb = (p->DstFormat.Flags & PF_RGB) && p->DstBpp >= 16 && p->DstBpp % 8 == 0;
    if (!rgb || !ChannelsFit(p))
        return;
    bool inverted = (p->DstFormat.Flags & PF_INVERTED) != 0;
    // Upscaled rows store repeated pixels, which the generated code does with the standard
    // set only.
    if (p->Precise && p->ScaleX < BLIT_CODE_ONE && !inverted && !p->Variant && !p->Smooth &&
        !p->Swap) {
        p->Precise = 0;
        BlitComputeCoefficients(p);
    }
    bool dither = (p->Fx.Flags & BLITFX_DITHER) && p->DstBpp <= 16;
    switch (p->DstBpp) {
    case 16: p->Entry = GeneralRoutine<2>(p->Precise, dither, p->Swap, p->Smooth); break;
    case 24: p->Entry = GeneralRoutine<3>(p->Precise, false, p->Swap, p->Smooth); break;
    case 32: p->Entry = GeneralRoutine<4>(p->Precise, false, p->Swap, p->Smooth); break;
    default: break;
    }
}

// Rule 3: with equal subsampling on both sides the copy, through the adjustment table when
// the effects need one, else at most a brightness step on the luma; else the reduction.
void SelectPlanarCopy(BlitProgram* p) {
    if (p->SrcChromaX != p->DstChromaX || p->SrcChromaY != p->DstChromaY) {
        BlitSelectPlanarConvert(p);
        return;
    }
    BlitBuildYuvAdjustTable(p);
    p->Entry = p->Variant ? BlitPlanarCopyRoutine<true> : BlitPlanarCopyRoutine<false>;
    p->SrcAlign = p->DstAlign = p->DstSizeAlign = 8;
}

}  // namespace

void BlitPlaneMap(const BlitProgram* p, int plane, uint8_t map[256]) {
    static constexpr int tablePart[3] = {0, 260, 516};
    int step = plane == 0 && !p->Table ? p->Fx.Brightness : 0;
    step = step < -127 ? -127 : step > 127 ? 127 : step;
    for (int i = 0; i < 256; ++i) {
        int v = p->Table ? p->Table[tablePart[plane] + i] : i + step;
        map[i] = Clip255(v);
    }
}

int32_t BlitImmediate(int32_t value) {
    if (value >= 0)
        return int32_t(CodeGenReduceConst(uint32_t(value)));
    return int32_t(~CodeGenReduceConst(~uint32_t(value)));
}

BlitCoefficients BlitLiteralCoefficients(const BlitProgram* p) {
    return {p->CoefY, p->CoefVR, p->CoefUG, p->CoefVG, p->CoefUB, p->OffR, p->OffG, p->OffB};
}

BlitCoefficients BlitImmediateCoefficients(const BlitProgram* p) {
    BlitCoefficients c = BlitLiteralCoefficients(p);
    for (int32_t* v : {&c.Y, &c.VR, &c.UG, &c.VG, &c.UB, &c.OffR, &c.OffG, &c.OffB})
        *v = BlitImmediate(*v);
    return c;
}

void BlitSelectRoutine(BlitProgram* p, BlitRule rule) {
    switch (rule) {
    case BLIT_RULE_RGB: BlitSelectRgb(p); break;
    case BLIT_RULE_RGB_TO_PLANAR: BlitSelectRgbToPlanar(p); break;
    case BLIT_RULE_TO_PACKED: BlitSelectToPacked(p); break;
    case BLIT_RULE_PLANAR_TO_PLANAR: SelectPlanarCopy(p); break;
    case BLIT_RULE_420_ONE:
    case BLIT_RULE_420_DOUBLE: SelectYuv420(p); break;
    case BLIT_RULE_420_HALF: SelectYuv420Half(p); break;
    case BLIT_RULE_YUV_TO_RGB: SelectGeneral(p); break;
    case BLIT_RULE_GREY_PALETTE: BlitSelectGreyPalette(p); break;
    case BLIT_RULE_WMMX_SCALED:
    case BLIT_RULE_WMMX: BlitSelectWmmx(p); break;
    default: break;
    }
    BlitGenInstall(p);
}

void BlitSelectRowsToNv(BlitProgram* p) {
    if (p->SrcChromaX == 1 && p->SrcChromaY == 1)
        p->Entry = BlitRowsToNvRoutine<1, 1>;
    else if (p->SrcChromaX == 1 && p->SrcChromaY == 0)
        p->Entry = BlitRowsToNvRoutine<2, 1>;
    else if (p->SrcChromaX == 0 && p->SrcChromaY == 0)
        p->Entry = BlitRowsToNvRoutine<2, 2>;
    p->Rule = p->Entry ? BLIT_RULE_ROWS_TO_NV : BLIT_RULE_NONE;
}

void BlitSelectRowsTo422(BlitProgram* p) {
    p->Entry = BlitRowsTo422Routine;
    p->Rule = BLIT_RULE_ROWS_TO_422;
}

void BlitSelectRowsPlanar(BlitProgram* p) {
    p->Entry = BlitRowsPlanarRoutine;
    p->Rule = BLIT_RULE_ROWS_PLANAR;
}

bool BlitRoutineTakes(const BlitProgram* p, int width, int height) {
    switch (p->Rule) {
    case BLIT_RULE_RGB:
        return width % 4 == 0 && height % 2 == 0;
    case BLIT_RULE_420_ONE:
    case BLIT_RULE_420_DOUBLE:
        return width % (p->DoubleX ? 4 : 2) == 0 && height % (p->DoubleY ? 4 : 2) == 0;
    case BLIT_RULE_420_HALF:
        return width % 2 == 0 && height % 2 == 0;
    case BLIT_RULE_YUV_TO_RGB:
        // Pairs: turned, of lines; else of 16-bit pixels, and of any pixels in program 2 and
        // in the generated loop, which tests its line end after each pair.
        if (p->Swap)
            return height % 2 == 0;
        return (p->DstBpp != 16 && !p->Variant && !BlitGenInstalled(p)) || width % 2 == 0;
    case BLIT_RULE_PLANAR_TO_PLANAR:
        // The generated plane passes make samples in pairs: every plane's line must hold an
        // even count (chroma shifts reach 2).
        if (BlitGenInstalled(p) && width % 8 != 0)
            return false;
        return width % (1 << p->DstChromaX) == 0 && height % (1 << p->DstChromaY) == 0;
    case BLIT_RULE_RGB_TO_PLANAR:
        return (!BlitGenInstalled(p) || width % 8 == 0) && width % 2 == 0 && height % 2 == 0;
    case BLIT_RULE_ROWS_TO_NV:
    case BLIT_RULE_ROWS_PLANAR:
        return true;
    case BLIT_RULE_ROWS_TO_422:
        return width % 2 == 0 && height % 2 == 0;
    case BLIT_RULE_GREY_PALETTE: return BlitGreyTakes(p, width, height);
    case BLIT_RULE_WMMX_SCALED:
    case BLIT_RULE_WMMX: return BlitWmmxTakes(p, width, height);
    default:
        return width % 2 == 0 && height % 2 == 0;
    }
}
