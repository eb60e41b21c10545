// RGB and palette frames into planar YUV surfaces at 1:1, in any direction. The source is one
// plane; each destination plane is filled in turn, luma from every pixel and chroma from the
// top-left pixel of each chroma cell. RGB goes through integer weights in 32nds with a
// saturating brightness step on the luma; palette indices through the palette's YUV table,
// which carries the brightness.
#include <cstdint>
#include <vector>

#include "runtime/byte_order.h"
#include "runtime/clip.h"
#include "video_out/blit_routines.h"
#include "video_out/blit_tables.h"

namespace {

enum PlanarPlane { PLANAR_Y = 0, PLANAR_U = 1, PLANAR_V = 2 };

// Where each plane's part of the palette YUV table starts.
constexpr int PLANAR_TABLE_PART[3] = {0, 260, 516};

// The top eight bits of one channel field: ((pixel >> In) & Keep) << Up.
struct PlanarChannel {
    int In;
    uint32_t Keep;
    int Up;
};

struct PlanarRgb {
    PlanarChannel Channels[3];
};

PlanarRgb MakePlanarRgb(const BlitProgram* p) {
    PlanarRgb rgb{};
    for (int k = 0; k < 3; ++k) {
        int bits = p->SrcMaskBits[k];
        int kept = bits < 8 ? bits : 8;
        if (kept == 0)
            continue;
        rgb.Channels[k] = {p->SrcMaskShift[k] + bits - kept, (uint32_t(1) << kept) - 1, 8 - kept};
    }
    return rgb;
}

template <PlanarPlane Plane>
[[gnu::always_inline]] inline int PlanarSample(const PlanarRgb& rgb, uint32_t pixel) {
    const PlanarChannel* c = rgb.Channels;
    int r = int(((pixel >> c[0].In) & c[0].Keep) << c[0].Up);
    int g = int(((pixel >> c[1].In) & c[1].Keep) << c[1].Up);
    int b = int(((pixel >> c[2].In) & c[2].Keep) << c[2].Up);
    if constexpr (Plane == PLANAR_Y)
        return ((8 * r + 16 * g + 3 * b) >> 5) + 16;
    else if constexpr (Plane == PLANAR_U)
        return ((14 * b - 5 * r - 9 * g) >> 5) + 128;
    else
        return ((14 * r - 12 * g - 2 * b) >> 5) + 128;
}

// The luma brightness step: the sample moved by up to 127 and held within 0..255.
void PlanarBrightnessMap(int brightness, uint8_t map[256]) {
    int step = brightness < -127 ? -127 : brightness > 127 ? 127 : brightness;
    for (int i = 0; i < 256; ++i)
        map[i] = Clip255(i + step);
}

// One destination plane: sample (i, j) of the routine takes source pixel (i << ax, j << ay),
// the shifts being the plane's subsampling along the routine's axes.
struct PlanarPass {
    uint8_t* Out;
    ptrdiff_t ColStep, LineStep;
    int Width, Height;
    int ShiftX, ShiftY;
};

PlanarPass MakePlanarPass(const BlitProgram* p, uint8_t* out, ptrdiff_t dstPitch, int plane,
                          int width, int height) {
    int cx = plane ? (p->Swap ? p->DstChromaY : p->DstChromaX) : 0;
    int cy = plane ? (p->Swap ? p->DstChromaX : p->DstChromaY) : 0;
    ptrdiff_t pitch = plane ? BlitChromaPitch(dstPitch, p->DstChromaPitch) : dstPitch;
    return {out, p->Swap ? pitch : p->StepX, p->Swap ? p->StepX : pitch,
            width >> cx, height >> cy, cx, cy};
}

std::vector<BlitPixelPlace> PlanarColumns(const BlitProgram* p, const PlanarPass& pass) {
    std::vector<BlitPixelPlace> columns(size_t(pass.Width > 0 ? pass.Width : 0));
    for (int64_t i = 0; i < pass.Width; ++i)
        columns[size_t(i)] = BlitPixelAt(p->SrcPhase + (i << pass.ShiftX), p->SrcBpp);
    return columns;
}

template <PlanarPlane Plane, int Bytes>
void PlanarFromRgb(const BlitProgram* p, const PlanarPass& pass, const uint8_t* src,
                   ptrdiff_t srcPitch, const uint8_t map[256]) {
    const PlanarRgb rgb = MakePlanarRgb(p);
    const std::vector<BlitPixelPlace> columns = PlanarColumns(p, pass);
    for (int j = 0; j < pass.Height; ++j) {
        const uint8_t* in = src + (ptrdiff_t(j) << pass.ShiftY) * srcPitch;
        uint8_t* out = pass.Out + ptrdiff_t(j) * pass.LineStep;
        for (const BlitPixelPlace& column : columns) {
            const uint32_t pixel = LoadLeN<uint32_t>(in + column.Offset, Bytes);
            *out = map[PlanarSample<Plane>(rgb, pixel)];
            out += pass.ColStep;
        }
    }
}

void PlanarFromPalette(const BlitProgram* p, const PlanarPass& pass, const uint8_t* src,
                       ptrdiff_t srcPitch, const uint8_t* table) {
    const std::vector<BlitPixelPlace> columns = PlanarColumns(p, pass);
    const uint32_t indexMask = (uint32_t(1) << p->SrcBpp) - 1;
    for (int j = 0; j < pass.Height; ++j) {
        const uint8_t* in = src + (ptrdiff_t(j) << pass.ShiftY) * srcPitch;
        uint8_t* out = pass.Out + ptrdiff_t(j) * pass.LineStep;
        for (const BlitPixelPlace& column : columns) {
            *out = table[(uint32_t(in[column.Offset]) >> column.Shift) & indexMask];
            out += pass.ColStep;
        }
    }
}

// The chroma planes first, then the luma, as the passes of the generated code run.
template <int Bytes>
void BlitRgbToPlanarRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                            ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                            ptrdiff_t) {
    uint8_t identity[256], luma[256];
    PlanarBrightnessMap(0, identity);
    PlanarBrightnessMap(p->Fx.Brightness, luma);
    auto pass = [&](int plane) { return MakePlanarPass(p, dst[plane], dstPitch, plane, width, height); };
    PlanarFromRgb<PLANAR_U, Bytes>(p, pass(PLANAR_U), src[0], srcPitch, identity);
    PlanarFromRgb<PLANAR_V, Bytes>(p, pass(PLANAR_V), src[0], srcPitch, identity);
    PlanarFromRgb<PLANAR_Y, Bytes>(p, pass(PLANAR_Y), src[0], srcPitch, luma);
}

void BlitPaletteToPlanarRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                                ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                                ptrdiff_t) {
    for (int plane : {PLANAR_U, PLANAR_V, PLANAR_Y})
        PlanarFromPalette(p, MakePlanarPass(p, dst[plane], dstPitch, plane, width, height),
                          src[0], srcPitch, p->Table + PLANAR_TABLE_PART[plane]);
}

BlitRoutine SelectPlanarFromPalette(BlitProgram* p) {
    bool depth = p->SrcBpp == 1 || p->SrcBpp == 2 || p->SrcBpp == 4 || p->SrcBpp == 8;
    if (!depth || !p->SrcFormat.Palette)
        return nullptr;
    BlitBuildPaletteYuvTable(p);
    return p->Table ? BlitPaletteToPlanarRoutine : nullptr;
}

BlitRoutine SelectPlanarFromRgb(const BlitProgram* p) {
    switch (p->SrcBpp) {
    case 16: return BlitRgbToPlanarRoutine<2>;
    case 24: return BlitRgbToPlanarRoutine<3>;
    case 32: return BlitRgbToPlanarRoutine<4>;
    default: return nullptr;
    }
}

}  // namespace

// The source is read as one plane, whatever chroma shifts its format reports; the second
// source variant converts as the first (the change test works on whole sample words only).
void BlitSelectRgbToPlanar(BlitProgram* p) {
    p->SrcChromaX = p->SrcChromaY = p->SrcChromaPitch = 0;
    p->Entry = (p->SrcFormat.Flags & PF_PALETTE) ? SelectPlanarFromPalette(p)
                                                   : SelectPlanarFromRgb(p);
    p->Caps = BLITCAPS_BRIGHTNESS;
    p->SrcAlign = p->DstAlign = p->DstSizeAlign = 8;
}
