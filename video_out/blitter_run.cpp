// Running a compiled blit: the frame's planes checked against the rectangles, the plane starts
// and strips, whole-frame conversions and copies.
#include <cstdint>
#include <cstdio>

#include "framework/context.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"
#include "video_out/blit_routines.h"
#include "video_out/blitter.h"

namespace {

constexpr int STRIP_COLUMNS = 32;

bool RectInside(const Rect& r, int64_t width, int64_t height) {
    return r.x >= 0 && r.y >= 0 && int64_t(r.x) + r.width <= width &&
           int64_t(r.y) + r.height <= height;
}

// The part of a frame whose pixels all have their chroma samples inside the planes: odd
// sizes leave the last row or column of a subsampled frame without chroma, and the layouts
// that place chroma after the luma in one block need whole chroma rows to stay inside it.
void FrameCoverage(const VideoFormat* f, int64_t* width, int64_t* height) {
    int cx = 0, cy = 0, cp = 0;
    int64_t pitch = f->Pitch < 0 ? -int64_t(f->Pitch) : f->Pitch;
    *width = f->Width;
    *height = f->Height;
    if (!PixelFormatGetChromaShift(&f->PixelFormat, &cx, &cy, &cp))
        return;
    constexpr uint32_t generic = PF_YUV420 | PF_YUV422 | PF_YUV444 | PF_YUV410 | PF_YUV420_PITCH;
    int whole = 1 << (cx > cp ? cx : cp);
    if (!(f->PixelFormat.Flags & generic) && (f->Height % (1 << cy) || pitch % whole)) {
        *width = *height = 0;
        return;
    }
    *height = (int64_t(f->Height) >> cy) << cy;
    int64_t covered = (pitch >> cp) << cx;
    if (covered < *width)
        *width = covered;
}

// Plane 0, and the chroma planes of the layouts that keep them apart.
bool PlanesPresent(const PixelFormat* f, const PlaneSet* planes) {
    constexpr uint32_t generic = PF_YUV420 | PF_YUV422 | PF_YUV444 | PF_YUV410 | PF_YUV420_PITCH;
    if (!planes->Plane[0])
        return false;
    return !(f->Flags & generic) || (planes->Plane[1] && planes->Plane[2]);
}

// The source pixels a routine reads along one axis: the last position the codes reach, plus
// the neighbour that smoothing mixes in (the half-size boxes always, a scaled axis where a
// position has a fraction) or that a routine reading whole pairs takes.
int64_t SourceReach(int64_t count, int code, const BlitProgram* p, bool pairs) {
    bool box = p->Rule == BLIT_RULE_420_HALF || p->Rule == BLIT_RULE_WMMX_SCALED;
    bool neighbour = pairs || (p->Smooth && (box || code % BLIT_CODE_ONE != 0));
    return (((count - 1) * code) >> 4) + 1 + (neighbour ? 1 : 0);
}

// Rectangles come from callers and files: a blit runs only when both fit their frames and
// the routine's reads and writes stay inside them.
bool BlitFits(const Blitter* b, const BlitProgram* p, int width, int height) {
    const Rect& d = b->DstRect;
    const Rect& s = b->SrcRect;
    int64_t dw = 0, dh = 0, sw = 0, sh = 0;
    FrameCoverage(&b->DstFormat, &dw, &dh);
    FrameCoverage(&b->SrcFormat, &sw, &sh);
    if (!RectInside(d, dw, dh) || s.x < 0 || s.y < 0)
        return false;
    // Routine width and height run along the source's rows and columns.
    // The Wireless MMX half size reads each source pair whole.
    bool pairs = p->Rule == BLIT_RULE_WMMX_SCALED && p->HalfX;
    int64_t readX = SourceReach(width, p->ScaleX, p, pairs);
    int64_t readY = SourceReach(height, p->ScaleY, p, false);
    // Program 2 at half size compares whole luma words: the last pair's unused neighbour too.
    if (p->Rule == BLIT_RULE_420_HALF && p->Variant)
        readX = 2 * int64_t(width);
    int64_t top = p->SourceFlip ? int64_t(s.y) + s.height - readY : s.y;
    if (top < 0 || s.x + readX > sw || top + readY > sh)
        return false;
    return BlitRoutineTakes(p, width, height);
}

// Program 2 reads the earlier frame at one byte distance from every current plane: only a
// frame laid out like the current one, plane for plane, may serve.
bool SecondMatches(const PlaneSet* src, const PlaneSet* second) {
    if (!second || !second->Plane[0])
        return false;
    uintptr_t offset = uintptr_t(second->Plane[0]) - uintptr_t(src->Plane[0]);
    for (int k = 1; k < 3; ++k)
        if (src->Plane[k] && uintptr_t(second->Plane[k]) - uintptr_t(src->Plane[k]) != offset)
            return false;
    return true;
}

// The pixels of a sub-byte source that come before bit position `bit` within its byte.
int SourcePhase(int64_t bit, int bpp) {
    return bpp > 0 && bpp < 8 ? int(bit & 7) / bpp : 0;
}

}  // namespace

void BlitterRun(Blitter* b, const PlaneSet* dst, const PlaneSet* src, const PlaneSet* second,
                ptrdiff_t dstPitch, ptrdiff_t srcPitch) {
    if (!b || b->DstRect.width <= 0 || b->DstRect.height <= 0 || !dst || !src ||
        !PlanesPresent(&b->DstFormat.PixelFormat, dst) ||
        !PlanesPresent(&b->SrcFormat.PixelFormat, src))
        return;
    bool useSecond = (b->Fx.Flags & BLITFX_SECOND_SOURCE) && SecondMatches(src, second);
    BlitProgram* p = &b->Program[useSecond ? 1 : 0];
    if (!p->Entry)
        return;
    ptrdiff_t secondOffset =
        useSecond ? ptrdiff_t(uintptr_t(second->Plane[0]) - uintptr_t(src->Plane[0])) : 0;
    if (dstPitch < 0)
        dstPitch = b->DstFormat.Pitch;
    if (srcPitch < 0)
        srcPitch = b->SrcFormat.Pitch;

    const Rect& d = b->DstRect;
    const Rect& s = b->SrcRect;
    int width = p->Swap ? d.height : d.width;
    int height = p->Swap ? d.width : d.height;
    if (!BlitFits(b, p, width, height))
        return;

    uint8_t* srcStart[3];
    int sy = p->SourceFlip ? s.y + s.height - 1 : s.y;
    BlitPlaneStarts(&b->SrcFormat.PixelFormat, src, srcPitch, b->SrcFormat.Height, p->SrcBpp,
                    s.x, sy, srcStart);
    if (p->SourceFlip)
        srcPitch = -srcPitch;
    // The start pointer holds whole bytes: a source pixel of 1, 2 or 4 bits may start within
    // its byte, and the routine is told how many pixels of that byte come before it.
    int64_t srcBit = int64_t(s.x) * p->SrcBpp & 7;
    p->SrcPhase = SourcePhase(srcBit, p->SrcBpp);
    uint8_t* dstStart[3];
    int dx = p->MirrorX ? d.x + d.width - 1 : d.x;
    int dy = p->MirrorY ? d.y + d.height - 1 : d.y;
    BlitPlaneStarts(&b->DstFormat.PixelFormat, dst, dstPitch, b->DstFormat.Height, p->DstBpp,
                    dx, dy, dstStart);
    if (p->MirrorY)
        dstPitch = -dstPitch;

    if (!p->Strips || width <= STRIP_COLUMNS) {
        const uint8_t* srcPlanes[3] = {srcStart[0], srcStart[1], srcStart[2]};
        p->Entry(p, dstStart, srcPlanes, dstPitch, srcPitch, width, height, secondOffset);
        return;
    }
    // One strip's move of every pointer: 32 routine columns on each side.
    // In bits before bytes: a column of a 2- or 4-bit destination is less than a byte.
    ptrdiff_t dstMove[3] = {p->Swap ? dstPitch * STRIP_COLUMNS
                                    : ptrdiff_t(p->StepX) * p->DstBpp * STRIP_COLUMNS / 8,
                            0, 0};
    dstMove[1] = dstMove[2] =
        p->Swap ? (STRIP_COLUMNS >> p->DstChromaY) * BlitChromaPitch(dstPitch, p->DstChromaPitch)
                : dstMove[0] >> p->DstChromaX;
    // The source moves 2 x code columns, in bits for the same reason as the start.
    int64_t srcMoveBits = int64_t(2) * p->ScaleX * p->SrcBpp;
    ptrdiff_t srcMove[3] = {0, ptrdiff_t(srcMoveBits / 8) >> p->SrcChromaX, 0};
    srcMove[2] = srcMove[1];

    int first = p->StripsReverse ? (width - 1) / STRIP_COLUMNS * STRIP_COLUMNS : 0;
    for (int start = first; start >= 0 && start < width;
         start += p->StripsReverse ? -STRIP_COLUMNS : STRIP_COLUMNS) {
        int strip = start / STRIP_COLUMNS;
        uint8_t* dstPlanes[3];
        const uint8_t* srcPlanes[3];
        for (int i = 0; i < 3; ++i) {
            dstPlanes[i] = dstStart[i] ? dstStart[i] + dstMove[i] * strip : nullptr;
            srcPlanes[i] = srcStart[i] ? srcStart[i] + srcMove[i] * strip : nullptr;
        }
        int64_t stripBit = srcBit + srcMoveBits * strip;
        srcPlanes[0] = srcStart[0] + (stripBit >> 3);
        p->SrcPhase = SourcePhase(stripBit, p->SrcBpp);
        int columns = width - start < STRIP_COLUMNS ? width - start : STRIP_COLUMNS;
        p->Entry(p, dstPlanes, srcPlanes, dstPitch, srcPitch, columns, height, secondOffset);
    }
}

int BlitterConvertFrame(const VideoFormat* srcFormat, const VideoFormat* dstFormat,
                        const PlaneSet* src, const PlaneSet* dst, const BlitFx* fx) {
    Context* ctx = ContextGetGlobal();
    if (!ctx)
        return ERR_INVALIDPARAM;
    Blitter* b = BlitterCreate(ctx->CPUCaps, &ctx->Allocator);
    if (!b)
        return ERR_OUTOFMEMORY;
    int result = BlitterPrepare(b, dstFormat, srcFormat, fx, nullptr);
    if (result == 0) {
        Rect d = {0, 0, dstFormat->Width, dstFormat->Height};
        Rect s = {0, 0, srcFormat->Width, srcFormat->Height};
        BlitterSetRects(b, &d, &s);
        BlitterRun(b, dst, src, nullptr, dstFormat->Pitch, srcFormat->Pitch);
    }
    BlitterFree(b);
    return result;
}

int BlitterCopyFrame(const VideoFormat* srcFormat, const VideoFormat* dstFormat,
                     const PlaneSet* src, const PlaneSet* dst, uint32_t direction) {
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    fx.Direction = direction;
    return BlitterConvertFrame(srcFormat, dstFormat, src, dst, &fx);
}

int BlitProgramDescribe(const BlitProgram* p, char* text, size_t size) {
    return std::snprintf(
        text, size,
        "rule %d entry %s caps %d align src %d dst %d size %d codes %d/%d swap %d mirror %d/%d "
        "strips %d reverse %d flip %d smooth %d dsp %d precise %d wmmx %d lookup %d variant %d "
        "class %d/%d",
        p->Rule, p->Entry ? "yes" : "no", p->Caps, p->SrcAlign, p->DstAlign, p->DstSizeAlign,
        p->ScaleX, p->ScaleY, p->Swap, p->MirrorX, p->MirrorY, p->Strips, p->StripsReverse,
        p->SourceFlip, p->Smooth, p->Dsp, p->Precise, p->Wmmx, p->Lookup, p->Variant,
        p->SrcClass, p->DstClass);
}
