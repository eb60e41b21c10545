// The model of RGB and palette frames to RGB screens, pixel by pixel: destination pixel
// (i, j) of the routine shows source pixel ((i code x) >> 4, (j code y) >> 4) of the rows the
// routine was given; a palette index maps through its palette entry to the destination
// layout; other pixels keep, per channel, the top bits both fields have, placed at the top of
// the destination field. Pixels smaller than a byte count from the program's phase, the
// pixels of the first byte that come before the start. The plain 16-bit copy at 1:1 skips,
// in its second-source variant, every block of two lines by four columns (two when turned)
// that the earlier frame equals.
#include <cstring>

#include "tests/video_out/blit_model.h"

namespace {

uint32_t ModelRgbRead(const uint8_t* row, int64_t x, int bpp) {
    if (bpp < 8) {
        int64_t bit = x * bpp;
        int value = row[bit / 8];
        return uint32_t(value >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
    }
    uint32_t pixel = 0;
    for (int k = 0; k < bpp / 8; ++k)
        pixel |= uint32_t(row[x * (bpp / 8) + k]) << (8 * k);
    return pixel;
}

int ModelRgbFieldBits(uint32_t mask) {
    int n = 0;
    for (; mask; mask >>= 1)
        n += int(mask & 1);
    return n;
}

int ModelRgbFieldLow(uint32_t mask) {
    int low = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++low;
    }
    return low;
}

uint32_t ModelRgbConvert(const BlitProgram* p, uint32_t pixel) {
    const PixelFormat& s = p->SrcFormat;
    const PixelFormat& d = p->DstFormat;
    if (s.Flags & PF_PALETTE)
        return PixelFormatMapColor(s.Palette[pixel], &d);
    bool sameInversion = (s.Flags & PF_INVERTED) == (d.Flags & PF_INVERTED);
    if (s.BitCount == d.BitCount && s.RMask == d.RMask && s.GMask == d.GMask &&
        s.BMask == d.BMask && sameInversion)
        return pixel;
    const uint32_t from[3] = {s.RMask, s.GMask, s.BMask};
    const uint32_t to[3] = {d.RMask, d.GMask, d.BMask};
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        int sb = ModelRgbFieldBits(from[c]), db = ModelRgbFieldBits(to[c]);
        int keep = sb < db ? sb : db;
        if (keep == 0)
            continue;
        uint32_t field = (pixel & from[c]) >> ModelRgbFieldLow(from[c]);
        uint32_t top = field >> (sb - keep);
        out |= top << (ModelRgbFieldLow(to[c]) + db - keep);
    }
    return sameInversion ? out : ~out;
}

bool ModelRgbBlockUnchanged(const BlitProgram* p, const uint8_t* src, ptrdiff_t srcPitch,
                            int i0, int j0, int columns, int lines, ptrdiff_t secondOffset) {
    for (int j = j0; j < j0 + lines; ++j)
        for (int i = i0; i < i0 + columns; ++i) {
            const uint8_t* row = src + ptrdiff_t(j) * srcPitch;
            if (ModelRgbRead(row, i, p->SrcBpp) != ModelRgbRead(row + secondOffset, i, p->SrcBpp))
                return false;
        }
    return true;
}

}  // namespace

void BlitModelRgb(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
                  ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                  ptrdiff_t secondOffset) {
    int bytes = p->DstBpp / 8;
    const PixelFormat& s = p->SrcFormat;
    const PixelFormat& d = p->DstFormat;
    bool plainCopy = p->ScaleX == 16 && p->ScaleY == 16 && s.BitCount == 16 && d.BitCount == 16 &&
                     !(s.Flags & PF_PALETTE) && s.RMask == d.RMask && s.GMask == d.GMask &&
                     s.BMask == d.BMask && (s.Flags & PF_INVERTED) == (d.Flags & PF_INVERTED);
    bool skipping = plainCopy && p->Variant == 1;
    int blockColumns = p->Swap ? 2 : 4;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            if (skipping) {
                int i0 = i / blockColumns * blockColumns, j0 = j / 2 * 2;
                int columns = width - i0 < blockColumns ? width - i0 : blockColumns;
                int lines = height - j0 < 2 ? height - j0 : 2;
                if (ModelRgbBlockUnchanged(p, src[0], srcPitch, i0, j0, columns, lines,
                                           secondOffset))
                    continue;
            }
            const uint8_t* row = src[0] + ((int64_t(j) * p->ScaleY) >> 4) * srcPitch;
            uint32_t pixel = ModelRgbConvert(p, ModelRgbRead(row, p->SrcPhase + ((int64_t(i) * p->ScaleX) >> 4), p->SrcBpp));
            ptrdiff_t step = ptrdiff_t(p->StepX) * bytes;
            uint8_t* at = p->Swap ? dst[0] + ptrdiff_t(i) * dstPitch + ptrdiff_t(j) * step
                                  : dst[0] + ptrdiff_t(j) * dstPitch + ptrdiff_t(i) * step;
            for (int k = 0; k < bytes; ++k)
                at[k] = uint8_t(pixel >> (8 * k));
        }
}
