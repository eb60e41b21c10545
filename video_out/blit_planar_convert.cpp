// Planar YUV into 4:2:0 planar YUV from a finer chroma subsampling at 1:1, in any direction.
// Luma is copied as the equal-subsampling copy does (adjustment table or brightness step).
// Chroma is reduced along each axis where the source has twice the destination's resolution:
// across by taking every second sample, down by taking every second line, or, when only the
// lines are halved (4:2:2), by the truncating average of the two lines.
#include <cstdint>

#include "video_out/blit_routines.h"
#include "video_out/blit_tables.h"

namespace {

// One destination plane in source orientation: sample (i, j) is written at i column steps and
// j line steps from the start.
struct ConvertTarget {
    uint8_t* Out;
    ptrdiff_t ColStep, LineStep;
};

ConvertTarget MakeConvertTarget(const BlitProgram* p, uint8_t* out, ptrdiff_t pitch) {
    return {out, p->Swap ? pitch : p->StepX, p->Swap ? p->StepX : pitch};
}

void ConvertLuma(const BlitProgram* p, const ConvertTarget& t, const uint8_t* in, ptrdiff_t sp,
                 int width, int height) {
    uint8_t map[256];
    BlitPlaneMap(p, 0, map);
    // Dithered: the table's luma part at the sample plus the ordered step of its place.
    const bool dither = (p->Fx.Flags & BLITFX_DITHER) && p->Table;
    for (int j = 0; j < height; ++j, in += sp) {
        uint8_t* out = t.Out + j * t.LineStep;
        const int even = j & 1 ? 0 : 3, odd = j & 1 ? 2 : 1;
        for (int i = 0; i < width; ++i)
            out[i * t.ColStep] = dither ? p->Table[in[i] + (i & 1 ? odd : even)] : map[in[i]];
    }
}

// XDown and YDown are the reductions along the source's rows and columns.
template <int XDown, int YDown>
void ConvertChroma(const BlitProgram* p, int plane, const ConvertTarget& t, const uint8_t* in,
                   ptrdiff_t sp, int width, int height) {
    uint8_t map[256];
    BlitPlaneMap(p, plane, map);
    for (int j = 0; j < height; ++j) {
        const uint8_t* line = in + (ptrdiff_t(j) << YDown) * sp;
        uint8_t* out = t.Out + j * t.LineStep;
        for (int i = 0; i < width; ++i) {
            int v = line[i << XDown];
            if constexpr (YDown && !XDown)
                v = (v >> 1) + (line[sp + i] >> 1);
            out[i * t.ColStep] = map[v];
        }
    }
}

template <int XDown, int YDown>
void PlanarConvertRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                          ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                          ptrdiff_t) {
    ConvertLuma(p, MakeConvertTarget(p, dst[0], dstPitch), src[0], srcPitch, width, height);
    ptrdiff_t sp = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    ptrdiff_t dp = BlitChromaPitch(dstPitch, p->DstChromaPitch);
    for (int k = 1; k < 3; ++k)
        ConvertChroma<XDown, YDown>(p, k, MakeConvertTarget(p, dst[k], dp), src[k], sp,
                                    width >> 1, height >> 1);
}

}  // namespace

void BlitSelectPlanarConvert(BlitProgram* p) {
    // Program 2 compares blocks of equal subsampling only: here it draws every sample as
    // program 1 does. Dithered luma is the copy's.
    if (p->DstChromaX != 1 || p->DstChromaY != 1)
        return;
    bool xDown = p->SrcChromaX == 0, yDown = p->SrcChromaY == 0;
    if ((!xDown && p->SrcChromaX != 1) || (!yDown && p->SrcChromaY != 1))
        return;
    if (xDown && yDown)
        p->Entry = PlanarConvertRoutine<1, 1>;
    else if (xDown)
        p->Entry = PlanarConvertRoutine<1, 0>;
    else if (yDown)
        p->Entry = PlanarConvertRoutine<0, 1>;
    else
        return;
    BlitBuildYuvAdjustTable(p);
    p->SrcAlign = p->DstAlign = p->DstSizeAlign = 8;
}
