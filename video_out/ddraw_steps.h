// What DRAW's two back ends (the display library's first interface and its newer one) do the
// same way: the overlay FourCCs tried, and the start of the output (overlay, else stretching
// blit, else the primary), over either interface's description and surface types.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/errors.h"
#include "video_out/ddraw_output.h"

namespace ddraw_steps {

// A frame given at this clock time is written into the shown surface, never flipped to.
inline constexpr Tick DDRAW_CLOCK_NO_FLIP = -3;
// Formats at least this wide or high are not searched for among the overlay FourCCs.
inline constexpr int DDRAW_SEARCH_BELOW = 2048;

// The overlay FourCCs in the order they are tried (the planar ones first), with the
// DDRAW_FORMAT class that admits each; a zero code ends the table.
struct DDrawFourCC {
    FourCC Code;
    int Class;
};
inline constexpr DDrawFourCC DDRAW_FOURCCS[] = {
    {FCC("YV12"), DDRAW_FORMAT_PLANAR}, {FCC("IYUV"), DDRAW_FORMAT_PLANAR},
    {FCC("I420"), DDRAW_FORMAT_PLANAR}, {FCC("IMC2"), DDRAW_FORMAT_PLANAR},
    {FCC("IMC4"), DDRAW_FORMAT_PLANAR}, {FCC("YV16"), DDRAW_FORMAT_PLANAR},
    {FCC("YUY2"), DDRAW_FORMAT_PACKED}, {FCC("YUNV"), DDRAW_FORMAT_PACKED},
    {FCC("V422"), DDRAW_FORMAT_PACKED}, {FCC("YUYV"), DDRAW_FORMAT_PACKED},
    {FCC("YVYU"), DDRAW_FORMAT_PACKED}, {FCC("UYVY"), DDRAW_FORMAT_PACKED},
    {FCC("Y422"), DDRAW_FORMAT_PACKED}, {FCC("UYNV"), DDRAW_FORMAT_PACKED},
    {0, 0},
};

// Lets a surface go and forgets it.
template <class Surface>
void DDrawReleaseSurface(void** surface) {
    if (*surface) {
        Surface* s = static_cast<Surface*>(*surface);
        s->lpVtbl->Release(s);
        *surface = nullptr;
    }
}

// A lock of the surface, restoring it when lost at most DDRAW_MOST_RESTORES times: 1 with the
// description filled and taken by accept(desc) (else the lock is let go), 0 when it cannot be
// had.
template <class Surface, class Desc, class Accept>
int DDrawLockRestoring(Surface* s, Desc* desc, host::DWORD flags, Accept accept) {
    for (int restores = 0;; ++restores) {
        std::memset(desc, 0, sizeof *desc);
        desc->dwSize = sizeof *desc;
        const host::HRESULT r = s->lpVtbl->Lock(s, nullptr, desc, flags, nullptr);
        if (r == host::DD_OK) {
            if (accept(desc))
                return 1;
            s->lpVtbl->Unlock(s, nullptr);
            return 0;
        }
        if (r != host::DDERR_SURFACELOST || restores == DDRAW_MOST_RESTORES ||
            s->lpVtbl->Restore(s) != host::DD_OK)
            return 0;
    }
}

// A Blt of the primary, restoring it while it is lost (at most DDRAW_MOST_RESTORES times).
template <class Surface, class BltFx>
void DDrawBltRestoring(Surface* primary, host::RECT* dst, Surface* src, host::RECT* srcBox,
                       host::DWORD flags, BltFx* fx) {
    for (int restores = 0;; ++restores) {
        const host::HRESULT r = primary->lpVtbl->Blt(primary, dst, src, srcBox, flags, fx);
        if (r != host::DDERR_SURFACELOST || restores == DDRAW_MOST_RESTORES ||
            primary->lpVtbl->Restore(primary) != host::DD_OK)
            return;
    }
}

// The output's effects split: the hardware's keep the scaling and the smoothing (no colour
// adjustment, no turn), the blitter's keep the rest at 1:1.
inline void DDrawSplitFx(OverlayNode* o, DDrawOutputNode* d) {
    d->HwFx = o->EffectiveFx;
    d->HwFx.Brightness = d->HwFx.Contrast = d->HwFx.Saturation = 0;
    d->HwFx.RedAdd = d->HwFx.GreenAdd = d->HwFx.BlueAdd = 0;
    d->HwFx.Direction &= ~uint32_t(DIR_SWAPXY | DIR_MIRRORX | DIR_MIRRORY);
    d->SwFx = o->EffectiveFx;
    d->SwFx.ScaleX = d->SwFx.ScaleY = BLITFX_SCALE_ONE;
}

// The driver's overlay as a back end reads it from its caps: whether it stretches, between
// which factors (x 1000), and the destination's alignments (0 where it asks none).
struct DDrawOverlayCaps {
    bool Stretch;
    uint32_t MinStretch, MaxStretch;
    uint32_t AlignBoundary, AlignSize;
};

// The primary surface, and the output format read from its description: 0, or ERR_DEVICEERROR
// when it cannot be had. Api as for DDrawStartOutput below.
template <class Api>
int DDrawOpenPrimary(OverlayNode* o, DDrawOutputNode* d) {
    typename Api::Desc desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = host::DDSD_CAPS;
    desc.ddsCaps = Api::PRIMARY_CAPS;
    typename Api::Surface* primary = nullptr;
    if (Api::CreateSurface(d, &desc, &primary) != host::DD_OK || !primary)
        return ERR_DEVICEERROR;
    d->PrimarySurface = primary;
    desc = typename Api::Desc{};
    desc.dwSize = sizeof desc;
    if (primary->lpVtbl->GetSurfaceDesc(primary, &desc) != host::DD_OK) {
        DDrawReleaseSurface<typename Api::Surface>(&d->PrimarySurface);
        return ERR_DEVICEERROR;
    }
    Api::DescToFormat(&desc, &o->OutFormat.Video);
    PixelFormatSetYuvMasks(&o->OutFormat.Video.PixelFormat);
    return 0;
}

// The overlay's video surface, for inputs below the search size when no blit is asked: in
// the input's format, else one of the FourCCs (planar YUV inputs), else an RGB overlay where
// the format allows it. True when a surface in the input's or a FourCC's format was made.
template <class Api>
bool DDrawTryOverlaySurface(OverlayNode* o, DDrawOutputNode* d) {
    const VideoFormat& in = o->InFormat.Video;
    if (in.Width >= DDRAW_SEARCH_BELOW || in.Height >= DDRAW_SEARCH_BELOW || d->Blit)
        return false;
    bool created = !d->Format && Api::CreateVideoSurface(d, 1);
    if (!created && PixelFormatGetChromaShift(&in.PixelFormat, nullptr, nullptr, nullptr) == 1) {
        for (const DDrawFourCC* entry = DDRAW_FOURCCS; entry->Code; ++entry) {
            d->VideoSurfaceFormat.PixelFormat = PixelFormat{};
            d->VideoSurfaceFormat.PixelFormat.Flags = PF_FOURCC;
            d->VideoSurfaceFormat.PixelFormat.FourCC = entry->Code;
            if (d->Format && d->Format != entry->Class)
                continue;
            if ((created = Api::CreateVideoSurface(d, 1)))
                break;
        }
    }
    if (d->VideoSurface)
        return true;
    if (d->Format == DDRAW_FORMAT_AUTO || d->Format == DDRAW_FORMAT_RGB) {
        d->VideoSurfaceFormat = o->InFormat.Video;
        Api::CreateVideoSurface(d, 0);
    }
    return false;
}

// Starts the output on the primary surface and a video surface, as the interface Api allows:
// an overlay in the input's format or one of the FourCCs, else an RGB overlay, else a
// stretching blit, else the primary itself. 0, or ERR_DEVICEERROR when the driver's stretch
// limits are nonsense or the primary cannot be had.
//
// Api names the interface: Desc, Surface and BltFx, its description, surface and blit effect
// types; the flags PRIMARY_CAPS, BLT_STRETCH (a stretching blit of the video surface),
// BLT_FILL (a colour fill) and FLIP; CreateSurface(d, desc, surface), DescToFormat(desc,
// format), CreateVideoSurface(d, withFormat), LockRestoring(surface, desc) and Show(o).
template <class Api>
int DDrawStartOutput(OverlayNode* o, DDrawOutputNode* d, const DDrawOverlayCaps& caps) {
    // Stretch limits no display can have (beyond 1000 times, or crossed) are a driver's
    // nonsense: the output refuses the device.
    if (caps.Stretch && !DDrawStretchLimitsSane(caps.MinStretch, caps.MaxStretch))
        return ERR_DEVICEERROR;
    o->ColKey = OVERLAY_NO_COLKEY;
    if (d->UseColKey && DDrawWindowTest())
        o->ColKey = DDRAW_COLKEY;
    if (caps.Stretch) {
        d->MinStretch = int(int64_t(caps.MinStretch) * 65536 / 1000);
        d->MaxStretch = int(int64_t(caps.MaxStretch) * 65536 / 1000);
    } else {
        d->MinStretch = d->MaxStretch = 0x10000;
    }
    d->PosAlign = DDrawPow2Align(caps.AlignBoundary);
    d->SizeAlign = DDrawPow2Align(caps.AlignSize);
    if (int error = DDrawOpenPrimary<Api>(o, d))
        return error;
    d->VideoSurfaceFormat = o->InFormat.Video;
    o->Overlay = 1;
    o->Show = Api::Show;
    d->SurfaceMode = DDRAW_MODE_OVERLAY;
    if (DDrawTryOverlaySurface<Api>(o, d)) {
        o->FxForceOn = BLITFX_SOURCE_FLIP;
        return 0;
    }
    if (!d->VideoSurface) {
        o->Overlay = 0;
        o->Show = nullptr;
        o->ColKey = OVERLAY_NO_COLKEY;
        d->PosAlign = d->SizeAlign = 1;
        d->MinStretch = 256;
        d->MaxStretch = 0x1000000;
        if (d->BlitZoom) {
            d->SurfaceMode = DDRAW_MODE_STRETCH;
            d->VideoSurfaceFormat = o->InFormat.Video;
            Api::CreateVideoSurface(d, 0);
        }
        if (!d->VideoSurface) {
            d->SurfaceMode = DDRAW_MODE_PRIMARY;
            o->FxForceOn = BLITFX_SOURCE_FLIP;
            return 0;
        }
    }
    if (d->SurfaceMode != DDRAW_MODE_STRETCH)
        o->FxForceOn = BLITFX_SOURCE_FLIP;
    return 0;
}

// One frame into the surface the mode writes (the overlay's back buffer when it flips), then
// blitted to the primary or flipped; ERR_NOTSUPPORTED when that surface cannot be written.
template <class Api>
int DDrawBlitFrame(OverlayNode* o, DDrawOutputNode* d, const Packet* frame,
                   const PlaneSet* second) {
    using Surface = typename Api::Surface;
    void* target = d->SurfaceMode == DDRAW_MODE_PRIMARY ? d->PrimarySurface : d->VideoSurface;
    const bool toBack = d->SurfaceMode == DDRAW_MODE_OVERLAY && d->BackBuffer &&
                        o->LastClockTime != DDRAW_CLOCK_NO_FLIP;
    if (toBack)
        target = d->BackBuffer;
    if (!target)
        return ERR_NOTSUPPORTED;
    Surface* surface = static_cast<Surface*>(target);
    typename Api::Desc desc;
    if (!Api::LockRestoring(surface, &desc))
        return ERR_NOTSUPPORTED;
    // A video surface whose pitch changed since it was cleared is not what the blit was
    // prepared for.
    if (target != d->PrimarySurface && desc.lPitch != d->VideoSurfaceFormat.Pitch) {
        surface->lpVtbl->Unlock(surface, nullptr);
        return ERR_NOTSUPPORTED;
    }
    PlaneSet dst{};
    dst.Plane[0] = static_cast<uint8_t*>(desc.lpSurface);
    PlaneSet src;
    std::memcpy(src.Plane, frame->Data, sizeof src.Plane);
    BlitterRun(o->Blit, &dst, &src, second, desc.lPitch, -1);
    surface->lpVtbl->Unlock(surface, nullptr);
    Surface* video = static_cast<Surface*>(d->VideoSurface);
    if (d->SurfaceMode == DDRAW_MODE_STRETCH)
        DDrawBltRestoring(static_cast<Surface*>(d->PrimarySurface), &d->DstBox, video, &d->SrcBox,
                          Api::BLT_STRETCH, static_cast<typename Api::BltFx*>(nullptr));
    else if (toBack)
        video->lpVtbl->Flip(video, nullptr, Api::FLIP);
    return 0;
}

// Without an overlay, the output's rectangle of the primary painted black.
template <class Api>
int DDrawPaintBlack(DDrawOutputNode* d) {
    OverlayNode* o = &d->Overlay;
    if (d->SurfaceMode == DDRAW_MODE_OVERLAY || !d->PrimarySurface || !o->Shown)
        return 0;
    typename Api::BltFx fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0;
    host::RECT box{o->OutRect.x, o->OutRect.y, o->OutRect.x + o->OutRect.width,
                   o->OutRect.y + o->OutRect.height};
    DDrawBltRestoring(static_cast<typename Api::Surface*>(d->PrimarySurface), &box,
                      static_cast<typename Api::Surface*>(nullptr), nullptr, Api::BLT_FILL, &fx);
    return 0;
}

}  // namespace ddraw_steps
