// What DRAW's two back ends (the display library's first interface and its newer one) do the
// same way: the overlay FourCCs tried, and the start of the output (overlay, else stretching
// blit, else the primary), over either interface's description and surface types.
#pragma once

#include <cstdint>

#include "runtime/errors.h"
#include "video_out/ddraw_output.h"

namespace ddraw_steps {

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

// The driver's overlay as a back end reads it from its caps: whether it stretches, between
// which factors (x 1000), and the destination's alignments (0 where it asks none).
struct DDrawOverlayCaps {
    bool Stretch;
    uint32_t MinStretch, MaxStretch;
    uint32_t AlignBoundary, AlignSize;
};

// Starts the output on the primary surface and a video surface, as the interface Api allows:
// an overlay in the input's format or one of the FourCCs, else an RGB overlay, else a
// stretching blit, else the primary itself. 0, or ERR_DEVICEERROR when the driver's stretch
// limits are nonsense or the primary cannot be had.
//
// Api names the interface: Desc and Surface, its description and surface types;
// PRIMARY_CAPS; CreateSurface(d, desc, surface), Release(&surface), DescToFormat(desc, format),
// CreateVideoSurface(d, withFormat) and Show(o).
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
        Api::Release(&d->PrimarySurface);
        return ERR_DEVICEERROR;
    }
    Api::DescToFormat(&desc, &o->OutFormat.Video);
    PixelFormatSetYuvMasks(&o->OutFormat.Video.PixelFormat);
    d->VideoSurfaceFormat = o->InFormat.Video;
    o->Overlay = 1;
    o->Show = Api::Show;
    d->SurfaceMode = DDRAW_MODE_OVERLAY;
    const VideoFormat& in = o->InFormat.Video;
    if (in.Width < DDRAW_SEARCH_BELOW && in.Height < DDRAW_SEARCH_BELOW && !d->Blit) {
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
        if (d->VideoSurface) {
            o->FxForceOn = BLITFX_SOURCE_FLIP;
            return 0;
        }
        if (d->Format == DDRAW_FORMAT_AUTO || d->Format == DDRAW_FORMAT_RGB) {
            d->VideoSurfaceFormat = o->InFormat.Video;
            Api::CreateVideoSurface(d, 0);
        }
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

}  // namespace ddraw_steps
