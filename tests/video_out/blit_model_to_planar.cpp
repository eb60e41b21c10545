// The model of RGB and palette frames into planar YUV at 1:1, sample by sample: luma sample
// (i, j) of the routine comes from source pixel (i, j), chroma sample (i, j) from the top-left
// pixel (i << sx, j << sy) of its cell, the shifts being the destination's subsampling along
// the routine's axes. RGB components are the top eight bits of each field (missing bits 0),
//   Y = ((8 R + 16 G + 3 B) >> 5) + 16,  U = ((14 B - 5 R - 9 G) >> 5) + 128,
//   V = ((14 R - 12 G - 2 B) >> 5) + 128,
// and the luma moves by the brightness (at most 127 either way) within 0..255. Palette
// indices read the program's YUV table (luma at 0, U at 260, V at 516).
#include "tests/video_out/blit_model.h"

namespace {

int ModelPlanarTop8(uint32_t pixel, uint32_t mask) {
    if (!mask)
        return 0;
    int low = 0, bits = 0;
    while (!((mask >> low) & 1))
        ++low;
    while (low + bits < 32 && ((mask >> (low + bits)) & 1))
        ++bits;
    uint32_t field = (pixel & mask) >> low;
    return bits >= 8 ? int(field >> (bits - 8)) : int(field << (8 - bits));
}

uint32_t ModelPlanarPixel(const BlitProgram* p, const uint8_t* row, int x) {
    int bpp = p->SrcFormat.BitCount;
    if (bpp < 8) {
        int bit = (p->SrcPhase + x) * bpp;
        return uint32_t(row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
    }
    uint32_t pixel = 0;
    for (int k = 0; k < bpp / 8; ++k)
        pixel |= uint32_t(row[x * (bpp / 8) + k]) << (8 * k);
    return pixel;
}

// Sample of plane k (0 Y, 1 U, 2 V) of one source pixel.
int ModelPlanarSample(const BlitProgram* p, uint32_t pixel, int k) {
    const PixelFormat& f = p->SrcFormat;
    if (f.Flags & PF_PALETTE) {
        static const int parts[3] = {0, 260, 516};
        return p->Table[parts[k] + int(pixel)];
    }
    int r = ModelPlanarTop8(pixel, f.RMask), g = ModelPlanarTop8(pixel, f.GMask);
    int b = ModelPlanarTop8(pixel, f.BMask);
    if (k == 1)
        return ((14 * b - 5 * r - 9 * g) >> 5) + 128;
    if (k == 2)
        return ((14 * r - 12 * g - 2 * b) >> 5) + 128;
    int y = ((8 * r + 16 * g + 3 * b) >> 5) + 16;
    int step = p->Fx.Brightness < -127 ? -127 : p->Fx.Brightness > 127 ? 127 : p->Fx.Brightness;
    y += step;
    return y < 0 ? 0 : y > 255 ? 255 : y;
}

}  // namespace

void BlitModelRgbToPlanar(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
                          ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height) {
    if ((p->SrcFormat.Flags & PF_PALETTE) && !p->Table)
        return;
    for (int k = 0; k < 3; ++k) {
        int sx = k == 0 ? 0 : p->Swap ? p->DstChromaY : p->DstChromaX;
        int sy = k == 0 ? 0 : p->Swap ? p->DstChromaX : p->DstChromaY;
        ptrdiff_t pitch = dstPitch;
        if (k > 0) {
            ptrdiff_t length = (dstPitch < 0 ? -dstPitch : dstPitch) >> p->DstChromaPitch;
            pitch = dstPitch < 0 ? -length : length;
        }
        for (int j = 0; j < (height >> sy); ++j)
            for (int i = 0; i < (width >> sx); ++i) {
                const uint8_t* row = src[0] + ptrdiff_t(j << sy) * srcPitch;
                int sample = ModelPlanarSample(p, ModelPlanarPixel(p, row, i << sx), k);
                ptrdiff_t at = p->Swap ? i * pitch + j * ptrdiff_t(p->StepX)
                                       : j * pitch + i * ptrdiff_t(p->StepX);
                dst[k][at] = uint8_t(sample);
            }
    }
}
