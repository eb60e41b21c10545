// 4:2:0 to 16-bit RGB at 1:1 with the standard set, row by row: the same values as the 2 x 2
// block walk, laid out so that the compiler can work on many pixels at once.
//
// A channel is the top half of the 32-bit sum t + coefY * y (t: the offset and chroma terms of
// the block), clamped to 0..255. Split both terms in halves: the top half of the sum is
// t.hi + l.hi + carry, where the carry comes from t.lo + l.lo; that is exact in 16-bit
// arithmetic (the sum's top half is a 16-bit value), so every step below runs on 16-bit lanes.
// The carry is a signed comparison: t.lo + l.lo > 0xFFFF exactly when
// (l.lo ^ 0x8000) > (t.lo ^ 0x7FFF) as signed 16-bit values.
//
// Serves 4:2:0 to 16 bits at 1:1 with the standard set, no dither, program 1 (the common case), in
// 16-bit lanes that the compiler vectorizes (built with -O3, outside the unity batches); turned
// pictures are stored eight pixels per destination row.
#include <cstdint>
#include <cstring>

#include "runtime/clip.h"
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
    int16_t Hi[3][CHUNK / 2];
    int16_t Threshold[3][CHUNK / 2];
};

void ChromaRow(const BlitCoefficients& c, const uint8_t* __restrict cu, const uint8_t* __restrict cv,
               int pairs, ChromaHalves* __restrict h) {
    for (int k = 0; k < pairs; ++k) {
        const uint32_t u = cu[k], v = cv[k];
        const uint32_t t[3] = {uint32_t(c.OffR) + uint32_t(c.VR) * v,
                               uint32_t(c.OffG) + uint32_t(c.VG) * v + uint32_t(c.UG) * u,
                               uint32_t(c.OffB) + uint32_t(c.UB) * u};
        for (int ch = 0; ch < 3; ++ch) {
            h->Hi[ch][k] = int16_t(t[ch] >> 16);
            h->Threshold[ch][k] = int16_t(uint16_t(t[ch]) ^ 0x7FFF);
        }
    }
}

[[gnu::always_inline]] inline uint16_t Field(const RowSetup& s, int ch, int16_t hi, int16_t lumaHi,
                                             int16_t lumaLo, int16_t threshold) {
    int16_t top = int16_t(hi + lumaHi + (lumaLo > threshold ? 1 : 0));
    top = Clamp255(top);
    // The right shift is at most 8: the field is exact in 16 bits.
    return uint16_t(uint16_t(uint16_t(top) >> (s.Down[ch] & 15)) * s.Place[ch]);
}

[[gnu::always_inline]] inline uint16_t RowPixel(const RowSetup& s, const ChromaHalves& h, int k,
                                                uint8_t y) {
    // coefY * y in halves: the low half's product spills into the top half.
    const uint16_t sample = y;
    const uint16_t low = uint16_t(sample * s.CoefLow);
    const uint16_t spill = uint16_t((uint32_t(sample) * s.CoefLow) >> 16);
    const int16_t lumaHi = int16_t(uint16_t(sample * s.CoefHigh + spill));
    const int16_t lumaLo = int16_t(low ^ 0x8000);
    uint16_t pixel = s.PackWord;
    pixel ^= Field(s, 0, h.Hi[0][k], lumaHi, lumaLo, h.Threshold[0][k]);
    pixel ^= Field(s, 1, h.Hi[1][k], lumaHi, lumaLo, h.Threshold[1][k]);
    pixel ^= Field(s, 2, h.Hi[2][k], lumaHi, lumaLo, h.Threshold[2][k]);
    return pixel;
}

void LumaRow(const RowSetup& s, const ChromaHalves& h, const uint8_t* __restrict y, int pairs,
             uint16_t* __restrict out) {
    for (int k = 0; k < pairs; ++k) {
        out[2 * k] = RowPixel(s, h, k, y[2 * k]);
        out[2 * k + 1] = RowPixel(s, h, k, y[2 * k + 1]);
    }
}

// One destination line along the routine's columns, forwards or backwards.
void StoreLine(uint8_t* at, ptrdiff_t colStep, const uint16_t* pixels, int count) {
    if (colStep == 2) {
        std::memcpy(at, pixels, size_t(count) * 2);
    } else {
        for (int i = 0; i < count; ++i)
            std::memcpy(at - 2 * i, &pixels[i], 2);
    }
}

// Turned: Lines routine lines lie side by side in each destination row (lineStep is +-2),
// stored together.
template <int Lines>
void StoreTurned(uint8_t* at, ptrdiff_t colStep, ptrdiff_t lineStep, const uint16_t (*lines)[CHUNK],
                 int count) {
    const bool forwards = lineStep > 0;
    uint8_t* left = forwards ? at : at - 2 * (Lines - 1);
    for (int i = 0; i < count; ++i) {
        uint16_t row[Lines];
        for (int l = 0; l < Lines; ++l)
            row[l] = lines[forwards ? l : Lines - 1 - l][i];
        std::memcpy(left + i * colStep, row, sizeof row);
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
    uint16_t lines[8][CHUNK];
    const int blockRows = height / 2;
    for (int by = 0; by < blockRows;) {
        // Turned, two block rows at a time: four pixels per destination row store.
        const int rows = !p->Swap ? 1 : by + 3 < blockRows ? 4 : by + 1 < blockRows ? 2 : 1;
        uint8_t* up = dst[0] + ptrdiff_t(2 * by) * lineStep;
        for (int x = 0; x < width; x += CHUNK) {
            const int count = width - x < CHUNK ? width - x : CHUNK;
            for (int r = 0; r < rows; ++r) {
                const uint8_t* luma = src[0] + ptrdiff_t(2 * (by + r)) * srcPitch + x;
                const ptrdiff_t chroma = ptrdiff_t(by + r) * chromaPitch + x / 2;
                ChromaRow(c, src[1] + chroma, src[2] + chroma, count / 2, &halves);
                LumaRow(s, halves, luma, count / 2, lines[2 * r]);
                LumaRow(s, halves, luma + srcPitch, count / 2, lines[2 * r + 1]);
            }
            uint8_t* at = up + ptrdiff_t(x) * colStep;
            if (!p->Swap) {
                StoreLine(at, colStep, lines[0], count);
                StoreLine(at + lineStep, colStep, lines[1], count);
            } else if (rows == 4) {
                StoreTurned<8>(at, colStep, lineStep, lines, count);
            } else if (rows == 2) {
                StoreTurned<4>(at, colStep, lineStep, lines, count);
            } else {
                StoreTurned<2>(at, colStep, lineStep, lines, count);
            }
        }
        by += rows;
    }
}
