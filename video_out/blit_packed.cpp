// Planar YUV frames (4:2:0, 4:2:2, 4:4:4) into packed 4:2:2 surfaces at 1:1, in any
// direction. A pair word takes two luma samples and the chroma of the first; 4:4:4 drops the
// second sample's chroma and 4:2:0 gives both lines of a chroma row the same chroma. The only
// adjustment is a brightness step on the luma.
#include <cstdint>

#include "runtime/clip.h"
#include "video_out/blit_routines.h"

namespace {

// Byte positions of the samples in a pair word, lowest address 0.
struct PackedLayout {
    int Y0, Y1, U, V;
};

// The positions come from the destination's byte masks: two luma bytes, one of each chroma.
bool MakePackedLayout(const PixelFormat* f, PackedLayout* layout) {
    int luma[2] = {-1, -1}, lumaCount = 0, u = -1, v = -1;
    for (int k = 0; k < 4; ++k) {
        uint32_t byte = 0xFFu << (8 * k);
        if ((f->RMask & byte) == byte && lumaCount < 2)
            luma[lumaCount++] = k;
        else if ((f->GMask & byte) == byte)
            u = k;
        else if ((f->BMask & byte) == byte)
            v = k;
    }
    if (lumaCount != 2 || u < 0 || v < 0)
        return false;
    *layout = {luma[0], luma[1], u, v};
    return true;
}

// How far into its pair word the blitter points plane 0 (the first luma byte for the
// formats that start with chroma). The routine steps back by exactly that, so its stores stay
// in the pair words whatever the masks say.
ptrdiff_t PackedPlaneOffset(const PixelFormat* f) {
    uint8_t pair[4];
    PlaneSet planes{};
    planes.Plane[0] = pair;
    uint8_t* starts[3];
    BlitPlaneStarts(f, &planes, 0, 0, 16, 0, 0, starts);
    return starts[0] - pair;
}

void PackedBrightnessMap(int brightness, uint8_t map[256]) {
    for (int i = 0; i < 256; ++i) {
        map[i] = Clip255(i + brightness);
    }
}

// What a routine fixes before its loops: the pair positions (the two luma bytes exchanged
// when mirrored, so the pair's pixels appear mirrored) and where the first pair word starts.
struct PackedSetup {
    int First, Second, U, V;
    ptrdiff_t PairStep;
    uint8_t* Base;
    uint8_t Luma[256];
};

void MakePackedSetup(const BlitProgram* p, uint8_t* dst, PackedSetup* s) {
    PackedLayout layout{};
    MakePackedLayout(&p->DstFormat, &layout);
    s->First = p->MirrorX ? layout.Y1 : layout.Y0;
    s->Second = p->MirrorX ? layout.Y0 : layout.Y1;
    s->U = layout.U;
    s->V = layout.V;
    s->PairStep = p->MirrorX ? -4 : 4;
    // Mirrored, the first pixel written is the second of its pair.
    s->Base = dst - PackedPlaneOffset(&p->DstFormat) - (p->MirrorX ? 2 : 0);
    PackedBrightnessMap(p->Fx.Brightness, s->Luma);
}

[[gnu::always_inline]] inline void StorePair(const PackedSetup& s, uint8_t* at, uint8_t y0,
                                             uint8_t y1, uint8_t u, uint8_t v) {
    at[s.First] = s.Luma[y0];
    at[s.Second] = s.Luma[y1];
    at[s.U] = u;
    at[s.V] = v;
}

// Pairs along the source rows: one destination line per source line.
void BlitToPackedRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                         ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                         ptrdiff_t) {
    PackedSetup s;
    MakePackedSetup(p, dst[0], &s);
    const ptrdiff_t chromaPitch = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    const int chromaStep = 2 >> p->SrcChromaX;
    for (int j = 0; j < height; ++j) {
        const uint8_t* luma = src[0] + ptrdiff_t(j) * srcPitch;
        const ptrdiff_t row = ptrdiff_t(j >> p->SrcChromaY) * chromaPitch;
        const uint8_t* u = src[1] + row;
        const uint8_t* v = src[2] + row;
        uint8_t* out = s.Base + ptrdiff_t(j) * dstPitch;
        for (int k = 0; k < width / 2; ++k)
            StorePair(s, out + k * s.PairStep, luma[2 * k], luma[2 * k + 1], u[k * chromaStep],
                      v[k * chromaStep]);
    }
}

// Turned: a pair takes the same column of two neighbouring source lines (the upper first)
// and goes to the destination line of that column.
void BlitToPackedTurnedRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                               ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                               ptrdiff_t) {
    PackedSetup s;
    MakePackedSetup(p, dst[0], &s);
    const ptrdiff_t chromaPitch = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    for (int jp = 0; jp < height / 2; ++jp) {
        const uint8_t* upper = src[0] + ptrdiff_t(2 * jp) * srcPitch;
        const uint8_t* lower = upper + srcPitch;
        const ptrdiff_t row = ptrdiff_t((2 * jp) >> p->SrcChromaY) * chromaPitch;
        const uint8_t* u = src[1] + row;
        const uint8_t* v = src[2] + row;
        uint8_t* out = s.Base + jp * s.PairStep;
        for (int i = 0; i < width; ++i)
            StorePair(s, out + ptrdiff_t(i) * dstPitch, upper[i], lower[i],
                      u[i >> p->SrcChromaX], v[i >> p->SrcChromaX]);
    }
}

}  // namespace

void BlitSelectToPacked(BlitProgram* p) {
    PixelFormatSetYuvMasks(&p->DstFormat);
    PackedLayout layout{};
    if (!MakePackedLayout(&p->DstFormat, &layout))
        return;
    p->Entry = p->Swap ? BlitToPackedTurnedRoutine : BlitToPackedRoutine;
    p->Caps = BLITCAPS_BRIGHTNESS;
}
