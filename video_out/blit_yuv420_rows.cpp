// 4:2:0 to 16-bit RGB at 1:1 with the standard set, row by row: the same values as the 2 x 2
// block walk, laid out so that the compiler can work on many pixels at once.
//
// A channel is the top half of the 32-bit sum t + coefY * y (t: the offset and chroma terms of
// the block), clamped to 0..255. Split both terms in halves: the top half of the sum is
// t.hi + l.hi + carry, where the carry comes from t.lo + l.lo; that is exact in 16-bit
// arithmetic (the sum's top half is a 16-bit value), so every step below runs on 16-bit lanes.
// The carry is a signed comparison: t.lo + l.lo > 0xFFFF exactly when
// (l.lo ^ 0x8000) > (t.lo ^ 0x7FFF) as signed 16-bit values.
#include <cstdint>
#include <cstring>

#include "video_out/blit_routines.h"

namespace {

// Pixels per pass: the chroma terms and both lines of a pass stay in the first-level cache.
constexpr int CHUNK = 256;

struct RowSetup {
    uint16_t CoefLow, CoefHigh;  // the luma coefficient's halves
    int Down[3];    // right shift of the clamped byte that keeps a channel's bits
    uint16_t Place[3];  // 1 << the channel's shift, a multiplier: all lanes stay 16 bits wide
    uint16_t PackWord;
};

// A channel's halves per pixel: both pixels of a chroma pair get the same.
struct ChromaHalves {
    int16_t Hi[3][CHUNK];
    int16_t Threshold[3][CHUNK];
};

void ChromaRow(const BlitCoefficients& c, const uint8_t* __restrict cu, const uint8_t* __restrict cv, int pairs,
               ChromaHalves* __restrict h) {
    for (int k = 0; k < pairs; ++k) {
        const uint32_t u = cu[k], v = cv[k];
        const uint32_t t[3] = {uint32_t(c.OffR) + uint32_t(c.VR) * v,
                               uint32_t(c.OffG) + uint32_t(c.VG) * v + uint32_t(c.UG) * u,
                               uint32_t(c.OffB) + uint32_t(c.UB) * u};
        for (int ch = 0; ch < 3; ++ch) {
            const int16_t hi = int16_t(t[ch] >> 16);
            const int16_t threshold = int16_t(uint16_t(t[ch]) ^ 0x7FFF);
            h->Hi[ch][2 * k] = h->Hi[ch][2 * k + 1] = hi;
            h->Threshold[ch][2 * k] = h->Threshold[ch][2 * k + 1] = threshold;
        }
    }
}

[[gnu::always_inline]] inline uint16_t Field(const RowSetup& s, int ch, int16_t hi, int16_t lumaHi,
                                             int16_t lumaLo, int16_t threshold) {
    int16_t top = int16_t(hi + lumaHi + (lumaLo > threshold ? 1 : 0));
    top = top < 0 ? int16_t(0) : top > 255 ? int16_t(255) : top;
    // The right shift is at most 8: the field is exact in 16 bits.
    return uint16_t(uint16_t(uint16_t(top) >> (s.Down[ch] & 15)) * s.Place[ch]);
}

void LumaRow(const RowSetup& s, const ChromaHalves& h, const uint8_t* __restrict y, int count,
             uint16_t* __restrict out) {
    for (int i = 0; i < count; ++i) {
        // coefY * y in halves: the low half's product spills into the top half.
        const uint16_t sample = y[i];
        const uint16_t low = uint16_t(sample * s.CoefLow);
        const uint16_t spill = uint16_t((uint32_t(sample) * s.CoefLow) >> 16);
        const int16_t lumaHi = int16_t(uint16_t(sample * s.CoefHigh + spill));
        const int16_t lumaLo = int16_t(low ^ 0x8000);
        uint16_t pixel = s.PackWord;
        pixel ^= Field(s, 0, h.Hi[0][i], lumaHi, lumaLo, h.Threshold[0][i]);
        pixel ^= Field(s, 1, h.Hi[1][i], lumaHi, lumaLo, h.Threshold[1][i]);
        pixel ^= Field(s, 2, h.Hi[2][i], lumaHi, lumaLo, h.Threshold[2][i]);
        out[i] = pixel;
    }
}

// One destination line along the routine's columns: forwards, backwards, or turned (two
// lines of the routine side by side in each destination row).
void StoreLine(uint8_t* at, ptrdiff_t colStep, const uint16_t* pixels, int count) {
    if (colStep == 2) {
        std::memcpy(at, pixels, size_t(count) * 2);
    } else {
        for (int i = 0; i < count; ++i)
            std::memcpy(at - 2 * i, &pixels[i], 2);
    }
}

void StoreTurned(uint8_t* at, ptrdiff_t colStep, ptrdiff_t lineStep, const uint16_t* upper,
                 const uint16_t* lower, int count) {
    // lineStep is +-2: the pair's left pixel and where it goes.
    const uint16_t* first = lineStep > 0 ? upper : lower;
    const uint16_t* second = lineStep > 0 ? lower : upper;
    uint8_t* left = lineStep > 0 ? at : at - 2;
    for (int i = 0; i < count; ++i) {
        const uint16_t pair[2] = {first[i], second[i]};
        std::memcpy(left + i * colStep, pair, 4);
    }
}

}  // namespace

void BlitYuv420RowsRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                           ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height, ptrdiff_t) {
    const BlitCoefficients c = BlitLiteralCoefficients(p);
    RowSetup s{};
    s.CoefLow = uint16_t(uint32_t(c.Y));
    s.CoefHigh = uint16_t(uint32_t(c.Y) >> 16);
    for (int ch = 0; ch < 3; ++ch) {
        s.Down[ch] = 8 - p->DstMaskBits[ch];
        // A channel placed above the 16 bits stored gets multiplier 0: it leaves nothing.
        s.Place[ch] = uint16_t(1u << p->DstMaskShift[ch]);
    }
    s.PackWord = (p->DstFormat.Flags & PF_INVERTED) ? 0xFFFF : 0;
    const ptrdiff_t colStep = p->Swap ? dstPitch : ptrdiff_t(p->StepX) * 2;
    const ptrdiff_t lineStep = p->Swap ? ptrdiff_t(p->StepX) * 2 : dstPitch;
    const ptrdiff_t chromaPitch = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    ChromaHalves halves;
    uint16_t upper[CHUNK], lower[CHUNK];
    for (int by = 0; by < height / 2; ++by) {
        const uint8_t* luma = src[0] + ptrdiff_t(2 * by) * srcPitch;
        const uint8_t* cu = src[1] + ptrdiff_t(by) * chromaPitch;
        const uint8_t* cv = src[2] + ptrdiff_t(by) * chromaPitch;
        uint8_t* up = dst[0] + ptrdiff_t(2 * by) * lineStep;
        for (int x = 0; x < width; x += CHUNK) {
            const int count = width - x < CHUNK ? width - x : CHUNK;
            ChromaRow(c, cu + x / 2, cv + x / 2, count / 2, &halves);
            LumaRow(s, halves, luma + x, count, upper);
            LumaRow(s, halves, luma + srcPitch + x, count, lower);
            uint8_t* at = up + ptrdiff_t(x) * colStep;
            if (p->Swap) {
                StoreTurned(at, colStep, lineStep, upper, lower, count);
            } else {
                StoreLine(at, colStep, upper, count);
                StoreLine(at + lineStep, colStep, lower, count);
            }
        }
    }
}
