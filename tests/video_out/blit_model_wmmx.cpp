// The Wireless MMX routines pixel by pixel, in the unit's lane arithmetic: 16-bit lanes,
// unsigned multiplies keeping the high half, modular adds, and the pack to bytes with
// unsigned saturation. The luma lane holds the sample in both bytes, a source pair (odd
// sample high) at half width, that pair's truncating 2 x 2 average when smoothed, or, for
// gathered samples, the sample in the high byte over a cleared low byte.
#include "tests/video_out/blit_model_wmmx.h"

#include <cstdlib>

namespace {

int WmmxModelLane16(int64_t v) { return int(uint16_t(uint64_t(v))); }

int WmmxModelSigned16(int lane) { return lane >= 0x8000 ? lane - 0x10000 : lane; }

// WMULUM: the high half of the unsigned product.
int WmmxModelMulHigh(int lane, int coefficient) { return (lane * coefficient) >> 16; }

// WPACKHUS: signed lane to byte, saturated.
int WmmxModelPack(int lane) {
    int v = WmmxModelSigned16(lane);
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

int WmmxModelByteAverage(int a, int b) { return (a + b) >> 1; }

}  // namespace

void BlitModelWmmx(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
                   ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height) {
    // The chroma vector and the offset vector.
    const int cVR = WmmxModelLane16(std::llabs(int64_t(p->CoefVR)) >> 8);
    const int cUG = WmmxModelLane16(std::llabs(int64_t(p->CoefUG)) >> 8);
    const int cVG = WmmxModelLane16(std::llabs(int64_t(p->CoefVG)) >> 8);
    const int cUB = WmmxModelLane16(std::llabs(int64_t(p->CoefUB)) >> 8);
    const int offR = WmmxModelLane16(p->OffR >> 16);
    const int offG = WmmxModelLane16(p->OffG >> 16);
    const int offB = WmmxModelLane16(p->OffB >> 16);
    const int cY = WmmxModelLane16(std::llabs(int64_t(p->CoefY)) >> 8);
    const bool gathered = p->Rule == BLIT_RULE_WMMX;
    const bool box = p->Smooth && p->HalfX && p->HalfY;
    const ptrdiff_t chromaPitch =
        srcPitch < 0 ? -((-srcPitch) >> p->SrcChromaPitch) : srcPitch >> p->SrcChromaPitch;

    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            int64_t line = int64_t(j) * p->ScaleY >> 4;
            int64_t column = int64_t(i) * p->ScaleX >> 4;
            const uint8_t* y = src[0] + line * srcPitch + column;
            int luma;
            if (gathered) {
                luma = y[0] << 8;
            } else if (box) {
                int even = WmmxModelByteAverage(y[0], y[srcPitch]);
                int odd = WmmxModelByteAverage(y[1], y[srcPitch + 1]);
                luma = WmmxModelByteAverage(odd, even) << 8 | WmmxModelByteAverage(even, 0);
            } else if (p->HalfX) {
                luma = y[1] << 8 | y[0];
            } else {
                luma = y[0] << 8 | y[0];
            }
            // One chroma sample serves a pixel pair; the gather takes it at the pair's first
            // position.
            int64_t chromaColumn = (int64_t(gathered ? i & ~1 : i) * p->ScaleX) >> 5;
            int64_t at = (line >> 1) * chromaPitch + chromaColumn;
            int u = gathered ? src[1][at] << 8 : src[1][at] * 0x101;
            int v = gathered ? src[2][at] << 8 : src[2][at] * 0x101;

            int yTerm = WmmxModelMulHigh(luma, cY);
            int r0 = WmmxModelLane16(offR + WmmxModelMulHigh(v, cVR));
            int g0 = WmmxModelLane16(offG - WmmxModelLane16(WmmxModelMulHigh(u, cUG) + WmmxModelMulHigh(v, cVG)));
            int b0 = WmmxModelLane16(offB + WmmxModelMulHigh(u, cUB));
            int rgb[3] = {WmmxModelPack(WmmxModelLane16(r0 + yTerm)),
                          WmmxModelPack(WmmxModelLane16(g0 + yTerm)),
                          WmmxModelPack(WmmxModelLane16(b0 + yTerm))};
            // Each byte's top bits in its mask's field (5:6:5: R high, G AND 0xFC shifted
            // left by 3, B shifted right by 3).
            uint32_t pixel = 0;
            for (int c = 0; c < 3; ++c)
                pixel |= uint32_t(rgb[c] >> (8 - p->DstMaskBits[c])) << p->DstMaskShift[c];
            if (p->DstFormat.Flags & PF_INVERTED)
                pixel = ~pixel;
            ptrdiff_t step = ptrdiff_t(p->StepX) * 2;
            uint8_t* out = p->Swap ? dst[0] + ptrdiff_t(i) * dstPitch + ptrdiff_t(j) * step
                                   : dst[0] + ptrdiff_t(j) * dstPitch + ptrdiff_t(i) * step;
            out[0] = uint8_t(pixel);
            out[1] = uint8_t(pixel >> 8);
        }
}

bool BlitModelWmmxInRange(const BlitProgram* p, int lumaLow, int lumaHigh, int chromaLow,
                          int chromaHigh) {
    const int cVR = WmmxModelLane16(std::llabs(int64_t(p->CoefVR)) >> 8);
    const int cUG = WmmxModelLane16(std::llabs(int64_t(p->CoefUG)) >> 8);
    const int cVG = WmmxModelLane16(std::llabs(int64_t(p->CoefVG)) >> 8);
    const int cUB = WmmxModelLane16(std::llabs(int64_t(p->CoefUB)) >> 8);
    const int cY = WmmxModelLane16(std::llabs(int64_t(p->CoefY)) >> 8);
    const int offR = WmmxModelSigned16(WmmxModelLane16(p->OffR >> 16));
    const int offG = WmmxModelSigned16(WmmxModelLane16(p->OffG >> 16));
    const int offB = WmmxModelSigned16(WmmxModelLane16(p->OffB >> 16));
    // A gathered lane holds its sample over a cleared low byte; the others hold it (or a
    // pair of samples of the same range) in both bytes.
    const int scale = p->Rule == BLIT_RULE_WMMX ? 0x100 : 0x101;
    const int lumas[2] = {lumaLow * scale, lumaHigh * scale};
    const int chromas[2] = {chromaLow * scale, chromaHigh * scale};
    auto inside = [](int v) { return v >= 0 && v <= 255; };
    for (int l : lumas) {
        const int y = WmmxModelMulHigh(l, cY);
        for (int u : chromas)
            for (int v : chromas) {
                const int r = offR + WmmxModelMulHigh(v, cVR) + y;
                const int g = offG - (WmmxModelMulHigh(u, cUG) + WmmxModelMulHigh(v, cVG)) + y;
                const int b = offB + WmmxModelMulHigh(u, cUB) + y;
                if (!inside(r) || !inside(g) || !inside(b))
                    return false;
            }
    }
    return true;
}
