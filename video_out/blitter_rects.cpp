// Fitting a blit's rectangles: source and destination clipped, aligned to the formats' steps
// and scaled along each axis, turned axes swapped.
#include <climits>
#include <cstdint>
#include <utility>

#include "runtime/errors.h"
#include "video_out/blitter.h"

namespace {

// Rectangles are fitted in 64 bits so that huge inputs cannot overflow; the results go
// back into the int fields saturated.
struct RectFit {
    int64_t x, y, w, h;
};

RectFit ToFit(const Rect* r) { return {r->x, r->y, r->width, r->height}; }

int Saturate(int64_t v) {
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}

Rect ToRect(const RectFit& f) { return {Saturate(f.x), Saturate(f.y), Saturate(f.w), Saturate(f.h)}; }

void SwapAxes(RectFit* r) {
    std::swap(r->x, r->y);
    std::swap(r->w, r->h);
}

// Grows the needed size to the next multiple of align when the source has room beyond end.
int64_t AlignStep(int64_t needed, int64_t align, int64_t end, int64_t limit) {
    int64_t rest = needed % align;
    if (rest == 0)
        return needed;
    int64_t growth = align - rest;
    return limit - end >= growth ? needed + growth : needed;
}

// Steps 6 and 7 of the fitting on one axis: size, then position alignment.
void AlignAxis(int64_t* pos, int64_t* size, int64_t offset, int64_t sizeAlign,
               int64_t posAlign) {
    int64_t r = *size & (sizeAlign - 1);
    *pos += r >> 1;
    *size -= r;
    offset += r >> 1;
    r = *pos & (posAlign - 1);
    if (r != 0 && offset < r) {
        *size = (*size - posAlign + r) & ~(sizeAlign - 1);
        *pos += posAlign - r;
    } else {
        *pos -= r;
    }
}

// Alignments below 1 or not a power of two would break the masks above; read them as 1.
int64_t SaneAlign(int align) { return align > 0 && (align & (align - 1)) == 0 ? align : 1; }

// Per axis: shrink and centre the destination, or crop the source around its centre.
void FitAxis(int64_t* dPos, int64_t* dSize, int64_t* sPos, int64_t needed, int64_t code,
             int64_t* offset) {
    if (*dSize >= needed) {
        *offset = (*dSize - needed) >> 1;
        *dPos += *offset;
        *dSize = needed;
    } else {
        *sPos += ((needed - *dSize) * code) >> 5;
        *offset = 0;
    }
}

}  // namespace

void BlitterSetRects(Blitter* b, Rect* dst, Rect* src) {
    const BlitProgram* p = &b->Program[0];
    RectFit d = ToFit(dst), s = ToFit(src);
    int64_t cx = b->ScaleX > 0 ? b->ScaleX : BLIT_CODE_ONE;
    int64_t cy = b->ScaleY > 0 ? b->ScaleY : BLIT_CODE_ONE;
    int64_t a1 = SaneAlign(p->SrcAlign), a2 = SaneAlign(p->DstAlign);
    int64_t a3 = SaneAlign(p->DstSizeAlign);
    const PixelFormat* sf = &b->SrcFormat.PixelFormat;
    bool spare = (sf->Flags & PF_SPARE_EDGE) != 0;

    if (p->Smooth && !(spare && a3 > 2)) {
        if (cx != BLIT_CODE_ONE && cx != BLIT_CODE_HALF && s.w > 2)
            s.w -= 2;
        if (cy != BLIT_CODE_ONE && cy != BLIT_CODE_HALF && s.h > 2)
            s.h -= 2;
    }
    bool swap = (b->Fx.Direction & DIR_SWAPXY) != 0;
    if (swap) {
        SwapAxes(&s);
        std::swap(cx, cy);
    }
    int64_t lx = s.x + s.w, ly = s.y + s.h;
    int64_t nw = s.w * 16 / cx, nh = s.h * 16 / cy;
    if (b->Fx.Flags & BLITFX_GROW) {
        int64_t fw = b->SrcFormat.Width, fh = b->SrcFormat.Height;
        if (swap)
            std::swap(fw, fh);
        lx = fw + (spare ? 16 : 0);
        ly = fh + (spare ? 16 : 0);
        nw = AlignStep(nw, a3, s.x + s.w, lx);
        nh = AlignStep(nh, a3, s.y + s.h, ly);
    }
    int64_t offX = 0, offY = 0;
    FitAxis(&d.x, &d.w, &s.x, nw, cx, &offX);
    FitAxis(&d.y, &d.h, &s.y, nh, cy, &offY);
    AlignAxis(&d.x, &d.w, offX, a3, a2);
    AlignAxis(&d.y, &d.h, offY, a3, a2);
    s.x &= ~(a1 - 1);
    s.y &= ~(a1 - 1);
    s.w = ((d.w * cx) / 16 + 1) & ~int64_t(1);
    s.h = ((d.h * cy) / 16 + 1) & ~int64_t(1);
    if (s.x + s.w > lx)
        s.w = lx - s.x;
    if (s.y + s.h > ly)
        s.h = ly - s.y;
    if (swap)
        SwapAxes(&s);
    *dst = ToRect(d);
    *src = ToRect(s);
    b->DstRect = *dst;
    b->SrcRect = *src;
}

int BlitFitRect(Rect* dst, Rect* src, const BlitFx* fx, int sizeAlign, int posAlign,
                int minScale, int maxScale) {
    if (!dst || !src || !fx)
        return ERR_INVALIDPARAM;
    auto clampScale = [&](int scale) -> int64_t {
        if (scale < minScale)
            scale = minScale;
        if (scale > maxScale)
            scale = maxScale;
        return scale;
    };
    int64_t scaleX = clampScale(fx->ScaleX), scaleY = clampScale(fx->ScaleY);
    // A scale of 0 or less cannot size anything; the drivers resolve fit modes before.
    if (scaleX <= 0 || scaleY <= 0)
        return ERR_INVALIDPARAM;
    RectFit d = ToFit(dst), s = ToFit(src);
    bool swap = (fx->Direction & DIR_SWAPXY) != 0;
    if (swap)
        SwapAxes(&s);
    int64_t endX = s.x + s.w, endY = s.y + s.h;
    int64_t needX = (s.w * scaleX + 0x8000) >> 16, needY = (s.h * scaleY + 0x8000) >> 16;
    auto fit = [](int64_t* dPos, int64_t* dSize, int64_t* sPos, int64_t needed, int64_t scale,
                  int64_t* offset) {
        if (*dSize > needed) {
            *offset = (*dSize - needed) >> 1;
            *dPos += *offset;
            *dSize = needed;
        } else {
            *sPos += ((needed - *dSize) << 15) / scale;
            *offset = 0;
        }
    };
    int64_t offX = 0, offY = 0;
    fit(&d.x, &d.w, &s.x, needX, scaleX, &offX);
    fit(&d.y, &d.h, &s.y, needY, scaleY, &offY);
    int64_t a3 = SaneAlign(sizeAlign), a2 = SaneAlign(posAlign);
    AlignAxis(&d.x, &d.w, offX, a3, a2);
    AlignAxis(&d.y, &d.h, offY, a3, a2);
    s.x &= ~int64_t(1);
    s.y &= ~int64_t(1);
    s.w = (((d.w << 16) / scaleX) + 1) & ~int64_t(1);
    s.h = (((d.h << 16) / scaleY) + 1) & ~int64_t(1);
    if (s.x + s.w > endX)
        s.w = endX - s.x;
    if (s.y + s.h > endY)
        s.h = endY - s.y;
    if (swap)
        SwapAxes(&s);
    *dst = ToRect(d);
    *src = ToRect(s);
    return 0;
}
