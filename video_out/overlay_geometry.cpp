// The overlay output's geometry: the direction it wants its frames in, the scales of the fit
// modes, the rectangles and blit program, borders, colour key and visibility.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "host/window/display.h"
#include "platform/display_power.h"
#include "runtime/errors.h"
#include "video_out/overlay.h"

namespace {

// Saturates instead of wrapping: 3000000000 becomes 2147483647, so a huge scale cannot turn
// negative.
int OverlayClampScale(int64_t value) {
    return int(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// value x num / den in 64 bits; 0 when den is 0.
int64_t OverlayMulFraction(int64_t value, const Fraction& f) {
    // Multiplying before dividing keeps the precision: 720 at 16/15 gives 11520 / 15 = 768. The
    // result is cut towards zero.
    return f.Den ? value * f.Num / f.Den : 0;
}

// a / b in 64 bits; 0 when b is 0.
int64_t OverlayDivide(int64_t a, int64_t b) {
    return b ? a / b : 0;
}

// The pixel aspect the scales use: the input's own for 0/x, the setting for a positive
// numerator, a display aspect |num|/den turned into a pixel aspect for a negative one. Terms
// too large for 31 bits are halved together, so later 64-bit products cannot overflow.
Fraction OverlayPixelAspect(const OverlayNode* o) {
    const VideoFormat& in = o->InFormat.Video;
    Fraction a;
    if (o->Aspect.Num == 0) {
        // An input that states no aspect counts as having square pixels.
        const int own = in.Aspect ? in.Aspect : OVERLAY_ASPECT_ONE;
        FractionFromInt64(&a, own, OVERLAY_ASPECT_ONE);
    } else if (o->Aspect.Num > 0) {
        a = o->Aspect;
    } else {
        // A display aspect is divided by the frame's shape: a setting of -16/9 with a 720 x 576
        // frame gives (16 x 576) / (9 x 720) = 64/45. Width and height change places first when
        // the wanted direction swaps the axes.
        int64_t w = in.Width;
        int64_t h = in.Height;
        if (o->WantDirection & DIR_SWAPXY)
            std::swap(w, h);
        FractionFromInt64(&a, -int64_t(o->Aspect.Num) * h, int64_t(o->Aspect.Den) * w);
    }
    return a;
}

// Fills fx's scales from the FX scale (an explicit zoom above 0, a fit mode otherwise).
void OverlayScales(const OverlayNode* o, const Fraction& aspect, BlitFx* fx) {
    const VideoFormat& in = o->InFormat.Video;
    const bool swap = (o->WantDirection & DIR_SWAPXY) != 0;
    const int mode = o->Fx.ScaleX;
    // In explicit zoom only one axis takes the pixel aspect: at 16/15 a ScaleX of 65536 becomes
    // 69905. When WantDirection swaps the axes, ScaleY takes it instead.
    if (mode > 0) {
        int* stretched = swap ? &fx->ScaleY : &fx->ScaleX;
        *stretched = OverlayClampScale(OverlayMulFraction(*stretched, aspect));
        return;
    }
    int64_t vw = o->Viewport.width;
    int64_t vh = o->Viewport.height;
    // Brings the viewport into the orientation of the input frame. If both the wanted direction
    // and the player's own turn swap the axes, the two cancel out.
    if ((o->WantDirection ^ o->Fx.Direction) & DIR_SWAPXY)
        std::swap(vw, vh);
    const int64_t w = swap ? in.Width : OverlayMulFraction(in.Width, aspect);
    const int64_t h = swap ? OverlayMulFraction(in.Height, aspect) : in.Height;
    // These are 16.16 factors. A 1280 x 720 frame with square pixels in a 1920 x 1200 viewport
    // gives u = 98304 (1.5) and v = 109226, so OVERLAY_FIT takes 98304 and OVERLAY_FIT_FILL takes
    // 109226.
    const int64_t u = OverlayDivide(vw * 65536, w);
    const int64_t v = OverlayDivide(vh * 65536, h);
    if (mode == OVERLAY_FIT_STRETCH) {
        fx->ScaleX = OverlayClampScale(u);
        fx->ScaleY = OverlayClampScale(v);
        return;
    }
    // For the width and height modes u and v trade places under a swap, because the picture's
    // width then lies along the stored height. In the last branch a mode of -32768 halves the
    // fitting scale, 98304 to 49152, and clamping before the product keeps it within 64 bits.
    int64_t s;
    if (mode == OVERLAY_FIT_WIDTH)
        s = swap ? v : u;
    else if (mode == OVERLAY_FIT_HEIGHT)
        s = swap ? u : v;
    else if (mode == OVERLAY_FIT_FILL)
        s = std::max(u, v);
    else if (mode == OVERLAY_FIT)
        s = std::min(u, v);
    else
        s = OverlayClampScale(std::min(u, v)) * -int64_t(mode) / 65536;
    // The common scale goes to one axis as it is and to the other multiplied by the pixel aspect,
    // which keeps the picture's proportions.
    const int along = OverlayClampScale(s);
    const int across = OverlayClampScale(OverlayMulFraction(along, aspect));
    fx->ScaleY = swap ? across : along;
    fx->ScaleX = swap ? along : across;
}

bool OverlayHasColKey(const OverlayNode* o) {
    return o->ColKey != OVERLAY_NO_COLKEY;
}

bool OverlayRgbSurface(const OverlayNode* o) {
    return (o->OutFormat.Video.PixelFormat.Flags & PF_RGB) != 0;
}

// Fills the rectangle of the locked surface, clipped to it.
void OverlayFill(const OverlayNode* o, const PlaneSet& planes, Rect r, uint32_t colour) {
    const VideoFormat& out = o->OutFormat.Video;
    // Clipped first, so that both the fill and the report to the screen stay inside the surface.
    RectClip(&r, &out);
    if (!planes.Plane[0])
        return;
    SurfaceFillRect(planes.Plane[0], out.Pitch, r.x, r.y, r.width, r.height,
                    PixelFormatBitsPerPixel(&out.PixelFormat), colour);
    OverlayTellWritten(o, planes, r);
}

// Black is mapped through the surface's pixel format to get the raw value that SurfaceFillRect
// writes.
uint32_t OverlayBlack(const OverlayNode* o) {
    return PixelFormatMapColor(0, &o->OutFormat.Video.PixelFormat);
}

}  // namespace

void OverlayCalcDirection(OverlayNode* overlay) {
    if (!overlay->Initialised)
        return;
    const VideoFormat& in = overlay->InFormat.Video;
    // By default frames are wanted just as they come. The code below departs from that only with
    // AutoPreRotate set and a format that may be turned.
    overlay->WantDirection = in.Direction;
    if (!overlay->AutoPreRotate || (in.PixelFormat.Flags & PF_NOROTATE))
        return;
    Rect shown;
    VideoFormatRectToLogical(nullptr, &shown, &in);
    // Only upright pictures are turned: one shown as 480 x 640 is, one shown as 640 x 480 is not.
    // The mirror bit to toggle depends on whether the axes are swapped already.
    if (shown.width < shown.height)
        overlay->WantDirection ^= (overlay->WantDirection & DIR_SWAPXY)
                                      ? (DIR_SWAPXY | DIR_MIRRORX)
                                      : (DIR_SWAPXY | DIR_MIRRORY);
}

int OverlayCalcOutRect(OverlayNode* overlay, int force) {
    if (!overlay->Initialised)
        return 0;
    const Fraction aspect = OverlayPixelAspect(overlay);
    BlitFx fx = overlay->Fx;
    // FxForceOff is applied last, so it wins over both the player's flags and FxForceOn.
    fx.Flags = (overlay->Fx.Flags | overlay->FxForceOn) & ~overlay->FxForceOff;
    fx.Direction = DirectionCombine(overlay->WantDirection, overlay->Fx.Direction,
                                    overlay->OutFormat.Video.Direction);
    overlay->RequestDirection = DirectionCombine(fx.Direction, 0, overlay->InFormat.Video.Direction);
    OverlayScales(overlay, aspect, &fx);
    // Halved before the second-source test below, so that the test sees the final scale: 65536
    // becomes 32768, which is under the 43690 limit and drops the flag.
    if (overlay->OutFormat.Video.PixelFormat.Flags & PF_HALFSIZE) {
        fx.ScaleX >>= 1;
        fx.ScaleY >>= 1;
    }
    if ((fx.Flags & BLITFX_SECOND_SOURCE) && fx.ScaleX < OVERLAY_SECOND_SOURCE_MIN_SCALE)
        fx.Flags &= ~uint32_t(BLITFX_SECOND_SOURCE);
    // Compared before EffectiveFx is overwritten in the next step.
    const bool same = BlitFxEqual(&fx, &overlay->EffectiveFx);
    overlay->EffectiveFx = fx;
    // A set GeometryDirty forces the update even when the effects are equal, and it is used up by
    // this one pass.
    if (overlay->GeometryDirty)
        overlay->GeometryDirty = 0;
    else if (!force && same)
        return 0;
    const int result = overlay->Update ? overlay->Update(overlay) : 0;
    overlay->RedrawPending = 1;
    // While paused, OverlayProcess refuses a frame for the clock time it last accepted. Forgetting
    // that time lets the current picture be drawn again in the new geometry.
    overlay->LastRefTime = TIME_UNKNOWN;
    // Comes last because the decoder may answer during the call with a new input format, which
    // runs this function again from inside.
    OverlayRequestDirection(overlay);
    return result;
}

int OverlayUpdateGeometry(OverlayNode* overlay) {
    // The old rectangles are kept to see whether the picture moved and which area it leaves.
    const Rect oldOut = overlay->OutRect;
    const Rect oldDst = overlay->DstRect;
    const VideoFormat& out = overlay->OutFormat.Video;
    VideoFormatRectToPhysical(&overlay->Viewport, &overlay->DstRect, &out);
    VideoFormatRectToPhysical(nullptr, &overlay->SrcRect, &overlay->InFormat.Video);
    const int result = BlitterPrepare(overlay->Blit, &out, &overlay->InFormat.Video,
                                      &overlay->EffectiveFx, &overlay->Caps);
    BlitterSetRects(overlay->Blit, &overlay->DstRect, &overlay->SrcRect);
    // OutRect is derived from DstRect only after BlitterSetRects, which receives both rectangles
    // by pointer and may adjust them.
    VideoFormatRectToLogical(&overlay->DstRect, &overlay->OutRect, &out);
    if (!RectEqual(&oldDst, &overlay->DstRect)) {
        // A hidden output has nothing on the screen to repair.
        if (!overlay->Shown)
            return result;
        if (overlay->Primary) {
            // The area the picture left and the whole viewport are invalidated first. Validating
            // OutRect has to follow, or the invalidations would cover the video's own area again.
            ScreenInvalidate(&oldOut, 0);
            ScreenInvalidate(&overlay->Viewport, 1);
            ScreenValidate(&overlay->OutRect);
        }
    }
    // A windowed primary output does not paint its borders here but relies on the invalidation
    // above.
    if (overlay->Shown && (overlay->FullScr || !overlay->Primary))
        OverlayClearBorders(overlay);
    return result;
}

void OverlayTellWritten(const OverlayNode* overlay, const PlaneSet& planes, const Rect& r) {
    const VideoFormat& out = overlay->OutFormat.Video;
    if (!planes.Plane[0] || r.width <= 0 || r.height <= 0)
        return;
    // The rectangle is passed on as edges, not as a size: x 10 with width 20 gives a right edge of
    // 30.
    host::ScreenFrameWritten(planes.Plane[0], out.Pitch, PixelFormatBitsPerPixel(&out.PixelFormat),
                             host::RECT{r.x, r.y, r.x + r.width, r.y + r.height});
}

void OverlayClearBorders(OverlayNode* overlay) {
    // Set ahead of the early returns, so the next frame is drawn in full even if no border can be
    // painted.
    overlay->RedrawPending = 1;
    if (!overlay->Lock || !OverlayRgbSurface(overlay))
        return;
    PlaneSet planes{};
    if (overlay->Lock(overlay, &planes, 0, 0) != 0)
        return;
    const uint32_t black = OverlayBlack(overlay);
    Rect v;
    VideoFormatRectToPhysical(&overlay->Viewport, &v, &overlay->OutFormat.Video);
    const Rect& d = overlay->DstRect;
    // Top, left, right and bottom, without overlap: the side strips are only as high as DstRect. A
    // viewport of 1920 x 1200 around a picture of 1920 x 1080 at y 60 gives two strips of 1920 x
    // 60, at y 0 and y 1140, and side strips of width 0.
    const Rect strips[] = {
        {v.x, v.y, v.width, d.y - v.y},
        {v.x, d.y, d.x - v.x, d.height},
        {d.x + d.width, d.y, v.x + v.width - d.x - d.width, d.height},
        {v.x, d.y + d.height, v.width, v.y + v.height - d.y - d.height},
    };
    for (const Rect& strip : strips)
        OverlayFill(overlay, planes, strip, black);
    if (overlay->Unlock)
        overlay->Unlock(overlay);
}

void OverlayFillColorKey(OverlayNode* overlay) {
    overlay->RedrawPending = 1;
    if (!overlay->Shown || !OverlayRgbSurface(overlay) || !overlay->Lock)
        return;
    PlaneSet planes{};
    if (overlay->Lock(overlay, &planes, 0, 0) != 0)
        return;
    // Covers the picture's area with black; the value of ColKey is not used. RedrawPending, set
    // above, makes the next frame cover the whole area again.
    OverlayFill(overlay, planes, overlay->DstRect, OverlayBlack(overlay));
    if (overlay->Unlock)
        overlay->Unlock(overlay);
}

void OverlaySetVisible(OverlayNode* overlay, int quiet) {
    OverlayNode* o = overlay;
    // Overlapped video is hidden unless a colour key or the driver's clipper keeps it apart.
    const bool overlapped = !OverlayHasColKey(o) && !o->SelfClipping && o->Clip && o->Primary;
    const int shown = (o->BadSize || !o->Visible || overlapped) ? 0 : 1;
    if (shown == o->Shown)
        return;
    // Stored before Show is called, since the driver reads the new state from this field.
    o->Shown = shown;
    o->RedrawPending = 1;
    o->LastRefTime = TIME_UNKNOWN;
    // A quiet call, or one before the output is built, only records the state and leaves driver
    // and screen alone.
    if (!o->Initialised || quiet)
        return;
    // When a keyed overlay is hidden, the windows under it are invalidated and updated before the
    // driver takes the plane away.
    if (o->Primary && o->Overlay && OverlayHasColKey(o) && !shown) {
        ScreenInvalidate(&o->Viewport, 1);
        ScreenUpdate();
    }
    if (o->Show)
        o->Show(o);
    if (!o->Primary)
        return;
    if (o->Overlay) {
        if (OverlayHasColKey(o) && shown)
            ScreenInvalidate(&o->Viewport, 1);
    } else if (shown) {
        // The viewport is invalidated so that its surroundings repaint, then OutRect is taken out
        // again because the video fills it.
        ScreenInvalidate(&o->Viewport, 1);
        ScreenValidate(&o->OutRect);
    } else {
        ScreenInvalidate(&o->Viewport, 0);
        ScreenValidate(&o->Viewport);
    }
}

void OverlayRequestDirection(OverlayNode* overlay) {
    const PacketFormat& in = overlay->InFormat;
    if (!overlay->Initialised || overlay->RequestGuard ||
        overlay->RequestDirection == in.Video.Direction || !overlay->InPin.Target)
        return;
    // The request is a separate copy, because InFormat can be replaced while the decoder handles
    // the call.
    PacketFormat request{};
    PacketFormatCopy(&request, &in);
    // Turning by a quarter exchanges the stored dimensions: 640 x 480 is requested as 480 x 640.
    if ((overlay->RequestDirection ^ in.Video.Direction) & DIR_SWAPXY)
        std::swap(request.Video.Width, request.Video.Height);
    request.Video.Direction = overlay->RequestDirection;
    // A decoder that can turn answers at once with a new format on our input.
    overlay->RequestGuard = 1;
    NodeSet(overlay->InPin.Target, overlay->InPin.Id | PIN_FORMAT, &request, sizeof(request));
    overlay->RequestGuard = 0;
    PacketFormatClear(&request);
}
