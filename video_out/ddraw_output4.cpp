// DRAW's back end for the newer interface of the display library: the same steps as the
// first one's, with this interface's method order, flag values, turned surfaces and x pitch.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/os/fault_guard.h"
#include "host/window/display.h"
#include "platform/display_power.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"
#include "video_out/ddraw_output.h"
#include "video_out/ddraw_steps.h"

// Inside a namespace of its own, so that the host's names stay out of the other files of a
// unity batch.
namespace ddraw_newer {
namespace {

using namespace host;

constexpr uint32_t DDRAW4_MODEL_REFUSED = 39;
// Overlay stretch factors are given in thousandths, so a minimum and maximum both at 1000 mean the
// overlay can only be shown at its own size.
constexpr DWORD DDRAW4_FIXED_STRETCH = 1000;
// Below DDRAW_PRIORITY (1100), so DDrawOverlayBind4 can rank this output lower on devices where
// its blit path promises little.
constexpr int DDRAW4_LOW_PRIORITY = 1001;
// A description's sides and steps beyond these are not a surface.
constexpr int64_t DDRAW4_MOST_SIDE = 1 << 16;
constexpr int64_t DDRAW4_MOST_STEP = 1 << 20;

// The cast back is valid because Overlay is the first member of DDrawOutputNode.
DDrawOutputNode* DDraw4Of(OverlayNode* o) { return reinterpret_cast<DDrawOutputNode*>(o); }
// The node keeps its library objects as void pointers, so this cast holds only once
// DDrawOverlayBind4 has stored the newer interface's object.
IDirectDraw4* Obj4(DDrawOutputNode* d) { return static_cast<IDirectDraw4*>(d->DDrawObject); }
IDirectDrawSurface4* Surf4(void* s) { return static_cast<IDirectDrawSurface4*>(s); }

// Callers count on the slot being null afterwards: DDraw4CollectBackBuffer keeps a surface only
// when BackBuffer is empty, and DDraw4Hide tests VideoSurface.
void DDraw4Release(void** surface) {
    ddraw_steps::DDrawReleaseSurface<IDirectDrawSurface4>(surface);
}

// Turns origin and size into edges, right and bottom exclusive: x 10, y 20, width 100, height 50
// becomes 10, 20, 110, 70.
RECT DDraw4Box(const Rect& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; }

// A locked description that can be written: sides and steps within reason, the steps not
// zero (after DDrawNormalizeDesc both are positive).
bool DDraw4Usable(const DDSURFACEDESC4& d) {
    // The steps must be positive here, so a description has to pass through DDrawNormalizeDesc
    // first. A zero step fails whichever axis it was on, since normalising may swap the two but
    // leaves zero as it is.
    return d.lpSurface && d.dwWidth > 0 && d.dwHeight > 0 && int64_t(d.dwWidth) <= DDRAW4_MOST_SIDE &&
           int64_t(d.dwHeight) <= DDRAW4_MOST_SIDE && d.lPitch > 0 && d.lXPitch > 0 &&
           d.lPitch <= DDRAW4_MOST_STEP && d.lXPitch <= DDRAW4_MOST_STEP;
}

// State shared between DDrawClearSurface4 and the guarded body. It lives in the caller's frame, so
// what the body had reached can still be read when the body is cut short.
struct DDraw4ClearJob {
    IDirectDrawSurface4* Surface;
    const VideoFormat* Format;
    int Locked;
    int Done;
    int Pitch;
};

// Runs under the fault guard because it writes straight into display memory. Done is set only
// after the whole fill, so a failed lock or an unusable description leaves it 0 and counts as a
// failed clear.
void DDraw4ClearBody(void* arg) {
    DDraw4ClearJob* job = static_cast<DDraw4ClearJob*>(arg);
    DDSURFACEDESC4 desc{};
    desc.dwSize = sizeof desc;
    if (job->Surface->lpVtbl->Lock(job->Surface, nullptr, &desc, DDLOCK4_WAITNOTBUSY, nullptr) !=
        DD_OK)
        return;
    // Set directly after the lock succeeds and cleared only after Unlock, so the caller knows
    // whether a fault left the surface locked.
    job->Locked = 1;
    DDrawNormalizeDesc(&desc);
    if (DDraw4Usable(desc)) {
        DDrawClearFill(job->Format, static_cast<uint8_t*>(desc.lpSurface), desc.lPitch);
        job->Pitch = desc.lPitch;
        job->Done = 1;
    }
    job->Surface->lpVtbl->Unlock(job->Surface, nullptr);
    job->Locked = 0;
}

// Clears the surface to black; the pitch of its lock becomes VideoSurfaceFormat's.
int DDrawClearSurface4(DDrawOutputNode* d, void* surface) {
    DDraw4ClearJob job{Surf4(surface), &d->VideoSurfaceFormat, 0, 0, 0};
    if (!FaultGuardRun(DDraw4ClearBody, &job, nullptr)) {
        // The body did not finish, so its own Unlock may not have run; a surface left locked could
        // not be used or released properly.
        if (job.Locked)
            job.Surface->lpVtbl->Unlock(job.Surface, nullptr);
        return 0;
    }
    if (job.Done)
        d->VideoSurfaceFormat.Pitch = job.Pitch;
    return job.Done;
}

// Needs PrimarySurface still alive, because the overlay is positioned relative to it. Release the
// primary only after the video surface.
void DDraw4Hide(DDrawOutputNode* d) {
    if (d->SurfaceMode == DDRAW_MODE_OVERLAY && d->VideoSurface)
        Surf4(d->VideoSurface)
            ->lpVtbl->UpdateOverlay(Surf4(d->VideoSurface), nullptr, Surf4(d->PrimarySurface),
                                    nullptr, DDOVER4_HIDE, nullptr);
}

// The overlay is hidden before its surface goes, so the display does not keep showing memory that
// is being given back. The back buffer holds its own reference from the enumeration and is
// released separately.
void DDrawReleaseVideoSurface4(DDrawOutputNode* d) {
    DDraw4Release(&d->BackBuffer);
    DDraw4Hide(d);
    DDraw4Release(&d->VideoSurface);
}

// Keeps the first attached surface as the back buffer; any further one is let go.
HRESULT DDraw4CollectBackBuffer(IDirectDrawSurface4* surface, DDSURFACEDESC4*, void* context) {
    // The enumeration hands over a reference with each surface, so a surface that is not kept has
    // to be released here. Returning 1 continues the enumeration and 0 ends it.
    DDrawOutputNode* d = static_cast<DDrawOutputNode*>(context);
    if (!d->BackBuffer) {
        d->BackBuffer = surface;
        return 1;
    }
    surface->lpVtbl->Release(surface);
    return 0;
}

// Builds the surface from VideoSurfaceFormat, then overwrites that format with what the driver
// really made, which may differ in size, pixel format or direction. The old surfaces are released
// first, so they are gone even when this answers 0.
int DDrawCreateVideoSurface4(DDrawOutputNode* d, int withFormat) {
    // Remembered so that DDrawOverlayUpdate4 can recreate the surface the same way when the input
    // size changes.
    d->SurfaceHasFormat = withFormat;
    DDraw4Release(&d->BackBuffer);
    DDraw4Hide(d);
    DDraw4Release(&d->VideoSurface);
    DDSURFACEDESC4 desc;
    if (!DDrawFormatToDesc4(&d->VideoSurfaceFormat, &desc, withFormat))
        return 0;
    desc.dwFlags |= DDSD_CAPS;
    // FormatToDesc fills only size and pixel format; where the surface lives and what it is for is
    // added here.
    desc.ddsCaps = DDSCAPS4_VIDEOMEMORY;
    const bool overlay = d->SurfaceMode == DDRAW_MODE_OVERLAY;
    if (overlay) {
        desc.ddsCaps = DDSCAPS4_VIDEOMEMORY | DDSCAPS4_OVERLAY | DDSCAPS4_FLIP;
        desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
        desc.dwBackBufferCount = 1;
    }
    IDirectDrawSurface4* surface = nullptr;
    HRESULT r = Obj4(d)->lpVtbl->CreateSurface(Obj4(d), &desc, &surface, nullptr);
    const bool chain = r == DD_OK;
    // A driver may lack memory or support for a flipping pair, so an overlay is tried again as a
    // single surface. BackBuffer then stays null, as chain is false and no attached surfaces are
    // collected.
    if (r != DD_OK && overlay) {
        desc.ddsCaps &= ~DDSCAPS4_FLIP;
        desc.dwFlags &= ~DDSD_BACKBUFFERCOUNT;
        desc.dwBackBufferCount = 0;
        r = Obj4(d)->lpVtbl->CreateSurface(Obj4(d), &desc, &surface, nullptr);
    }
    if (r != DD_OK || !surface)
        return 0;
    d->VideoSurface = surface;
    if (chain && overlay)
        surface->lpVtbl->EnumAttachedSurfaces(surface, d, DDraw4CollectBackBuffer);
    DDSURFACEDESC4 got{};
    got.dwSize = sizeof got;
    if (surface->lpVtbl->GetSurfaceDesc(surface, &got) == DD_OK)
        DDrawDescToFormat4(&got, &d->VideoSurfaceFormat);
    // DDrawDescToFormat4 does not set Pitch, so these clears also supply it. With a back buffer,
    // the pitch of its lock is the one that stays. If either clear fails, the surfaces are
    // released again.
    if (DDrawClearSurface4(d, d->VideoSurface) &&
        (!d->BackBuffer || DDrawClearSurface4(d, d->BackBuffer)))
        return 1;
    DDrawReleaseVideoSurface4(d);
    return 0;
}

// A lock restoring a lost surface at most DDRAW_MOST_RESTORES times; 1 with a usable
// description, normalised.
int DDraw4LockRestoring(IDirectDrawSurface4* s, DDSURFACEDESC4* desc) {
    // The callback runs on a locked description and decides whether it is usable, so the caller
    // receives a top-left address with positive steps.
    return ddraw_steps::DDrawLockRestoring(s, desc, DDLOCK4_WAITNOTBUSY, [](DDSURFACEDESC4* got) {
        DDrawNormalizeDesc(got);
        return DDraw4Usable(*got);
    });
}

// Applies the current geometry, visibility and colour key to the overlay. Both boxes are computed
// before the mode test, so they are refreshed in the stretch mode too, where no overlay call is
// made.
int DDrawOverlayShow4(OverlayNode* o) {
    DDrawOutputNode* d = DDraw4Of(o);
    Rect logical{};
    VideoFormatRectToLogical(&d->VideoSurfaceRect, &logical, &d->VideoSurfaceFormat);
    d->SrcBox = DDraw4Box(logical);
    d->DstBox = DDraw4Box(o->OutRect);
    if (d->SurfaceMode != DDRAW_MODE_OVERLAY || !d->VideoSurface)
        return 0;
    // An empty source or destination is not a valid overlay rectangle, so the overlay is hidden
    // and null is passed for both boxes.
    const bool hidden = logical.width < 1 || logical.height < 1 || o->OutRect.width < 1 ||
                        o->OutRect.height < 1;
    DWORD flags = (!o->Shown || hidden) ? DDOVER4_HIDE : DDOVER4_SHOW;
    DDOVERLAYFX4 fx{};
    fx.dwSize = sizeof fx;
    if (o->ColKey != OVERLAY_NO_COLKEY) {
        // The key must be in the screen's pixel format, since it is compared with desktop pixels.
        // Equal low and high values make a range of exactly one colour.
        const DWORD key = PixelFormatMapColor(o->ColKey, &o->OutFormat.Video.PixelFormat);
        fx.dckDestColorkey = DDCOLORKEY{key, key};
        flags |= DDOVER4_KEYDESTOVERRIDE;
    }
    Surf4(d->VideoSurface)
        ->lpVtbl->UpdateOverlay(Surf4(d->VideoSurface), hidden ? nullptr : &d->SrcBox,
                                Surf4(d->PrimarySurface), hidden ? nullptr : &d->DstBox, flags,
                                (flags & DDOVER4_KEYDESTOVERRIDE) ? &fx : nullptr);
    return 0;
}

// Recomputes everything that depends on input size, direction and viewport. The order matters: the
// surface is settled first, because its real direction and size feed the blitter's setup and the
// fitted rectangle, and DDrawOverlayShow4 then uses the results.
int DDrawOverlayUpdate4(OverlayNode* o) {
    DDrawOutputNode* d = DDraw4Of(o);
    if (d->SurfaceMode == DDRAW_MODE_PRIMARY)
        return OverlayUpdateGeometry(o);
    ddraw_steps::DDrawSplitFx(o, d);
    if (o->EffectiveFx.Direction & DIR_SWAPXY)
        std::swap(d->HwFx.ScaleX, d->HwFx.ScaleY);
    // The input's size as it would lie in the surface's stored layout. An input of 320x240 with no
    // turn asked, on a surface stored with swapped axes, becomes 240x320, which matches the stored
    // size and avoids a needless recreation.
    const uint32_t turn =
        DirectionCombine(o->WantDirection, o->Fx.Direction, d->VideoSurfaceFormat.Direction);
    int width = o->InFormat.Video.Width, height = o->InFormat.Video.Height;
    if (turn & DIR_SWAPXY)
        std::swap(width, height);
    if (width != d->VideoSurfaceFormat.Width || height != d->VideoSurfaceFormat.Height) {
        // The new surface is asked for in logical orientation, so the old stored direction is
        // dropped and only the wanted turn swaps the sides. The driver's own turn comes back
        // through DDrawCreateVideoSurface4.
        d->VideoSurfaceFormat.Width = o->InFormat.Video.Width;
        d->VideoSurfaceFormat.Height = o->InFormat.Video.Height;
        d->VideoSurfaceFormat.Direction = 0;
        if (DirectionCombine(o->WantDirection, o->Fx.Direction, 0) & DIR_SWAPXY)
            std::swap(d->VideoSurfaceFormat.Width, d->VideoSurfaceFormat.Height);
        if (!DDrawCreateVideoSurface4(d, d->SurfaceHasFormat)) {
            // With the size zeroed, the next update of a non-empty input sees a mismatch and tries
            // to create the surface again.
            d->VideoSurfaceFormat.Width = d->VideoSurfaceFormat.Height = 0;
            return ERR_OUTOFMEMORY;
        }
    }
    // Combined again rather than reusing turn, because a recreated surface may be stored in
    // another direction than the one before.
    d->SwFx.Direction =
        DirectionCombine(o->WantDirection, o->Fx.Direction, d->VideoSurfaceFormat.Direction);
    // Starts from the whole viewport; BlitFitRect then adjusts it to the hardware's scales,
    // alignments and stretch limits.
    o->OutRect = o->Viewport;
    Rect whole{};
    VideoFormatRectToLogical(nullptr, &whole, &d->VideoSurfaceFormat);
    BlitFitRect(&o->OutRect, &whole, &d->HwFx, d->SizeAlign, d->PosAlign, d->MinStretch,
                d->MaxStretch);
    VideoFormatRectToPhysical(&o->OutRect, &o->DstRect, &o->OutFormat.Video);
    VideoFormatRectToPhysical(nullptr, &o->SrcRect, &o->InFormat.Video);
    VideoFormatRectToPhysical(&whole, &d->VideoSurfaceRect, &d->VideoSurfaceFormat);
    BlitterPrepare(o->Blit, &d->VideoSurfaceFormat, &o->InFormat.Video, &d->SwFx, &o->Caps);
    BlitterSetRects(o->Blit, &d->VideoSurfaceRect, &o->SrcRect);
    if (o->ColKey != OVERLAY_NO_COLKEY && d->PrimarySurface) {
        const DWORD key = PixelFormatMapColor(o->ColKey, &o->OutFormat.Video.PixelFormat);
        ScreenInvalidate(&o->Viewport, 1);
        DDCOLORKEY pair{key, key};
        IDirectDrawSurface4* primary = Surf4(d->PrimarySurface);
        // If the primary refuses the key, the update ends before DDrawOverlayShow4 is reached.
        if (primary->lpVtbl->SetColorKey(primary, DDCKEY_DESTOVERLAY, &pair) != DD_OK)
            return ERR_NOTSUPPORTED;
    }
    return DDrawOverlayShow4(o);
}

// The newer interface, for the start of the output both back ends share.
struct DDrawNewerApi {
    using Desc = DDSURFACEDESC4;
    using Surface = IDirectDrawSurface4;
    using BltFx = DDBLTFX4;
    static constexpr DWORD PRIMARY_CAPS = DDSCAPS4_PRIMARYSURFACE;
    // The wait flags let a blit or flip wait for a busy surface instead of failing at once.
    static constexpr DWORD BLT_STRETCH = DDBLT4_WAITNOTBUSY;
    static constexpr DWORD BLT_FILL = DDBLT4_WAITNOTBUSY | DDBLT4_COLORFILL;
    static constexpr DWORD FLIP = DDFLIP4_WAITNOTBUSY;
    static HRESULT CreateSurface(DDrawOutputNode* d, Desc* desc, Surface** surface) {
        return Obj4(d)->lpVtbl->CreateSurface(Obj4(d), desc, surface, nullptr);
    }
    static void DescToFormat(Desc* desc, VideoFormat* f) { DDrawDescToFormat4(desc, f); }
    static int CreateVideoSurface(DDrawOutputNode* d, int withFormat) {
        return DDrawCreateVideoSurface4(d, withFormat);
    }
    static int LockRestoring(Surface* surface, Desc* desc) {
        return DDraw4LockRestoring(surface, desc);
    }
    static int Show(OverlayNode* o) { return DDrawOverlayShow4(o); }
};

// This interface's caps tell a stretching overlay by its limits, and always give the
// alignments.
int DDrawOverlayInit4(OverlayNode* o) {
    DDrawOutputNode* d = DDraw4Of(o);
    const DDCAPS4& caps = d->DriverCaps4;
    // The first field is true only when both limits are nonzero; a driver that reports 0 for
    // either counts as having no stretching overlay.
    const ddraw_steps::DDrawOverlayCaps overlay{
        caps.dwMinOverlayStretch && caps.dwMaxOverlayStretch, caps.dwMinOverlayStretch,
        caps.dwMaxOverlayStretch, caps.dwAlignBoundaryDest, caps.dwAlignSizeDest};
    return ddraw_steps::DDrawStartOutput<DDrawNewerApi>(o, d, overlay);
}

int DDrawOverlayBlit4(OverlayNode* o, const Packet* frame, const PlaneSet* second, int) {
    return ddraw_steps::DDrawBlitFrame<DDrawNewerApi>(o, DDraw4Of(o), frame, second);
}

int DDrawOverlayPaint4(DDrawOutputNode* d) {
    return ddraw_steps::DDrawPaintBlack<DDrawNewerApi>(d);
}

// The video surface goes first, as hiding the overlay still uses the primary. The library object
// is kept, so DDrawOverlayInit4 can run again.
int DDrawOverlayDone4(OverlayNode* o) {
    DDrawOutputNode* d = DDraw4Of(o);
    DDrawReleaseVideoSurface4(d);
    DDraw4Release(&d->PrimarySurface);
    return 0;
}

int DDrawOverlayReset4(OverlayNode* o) {
    DDrawOverlayDone4(o);
    DDrawOverlayInit4(o);
    return 0;
}

// Whether the primary the library hands out lies elsewhere than the raw frame buffer the
// display driver reports; BlitZoom drops when the primary is in system memory.
bool DDraw4ProbePrimary(DDrawOutputNode* d) {
    DDSURFACEDESC4 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps = DDSCAPS4_PRIMARYSURFACE;
    IDirectDrawSurface4* primary = nullptr;
    if (Obj4(d)->lpVtbl->CreateSurface(Obj4(d), &desc, &primary, nullptr) != DD_OK || !primary)
        return false;
    bool differs = false;
    desc = DDSURFACEDESC4{};
    desc.dwSize = sizeof desc;
    if (primary->lpVtbl->GetSurfaceDesc(primary, &desc) == DD_OK &&
        (desc.ddsCaps & DDSCAPS4_SYSTEMMEMORY)) {
        d->BlitZoom = 0;
        desc = DDSURFACEDESC4{};
        desc.dwSize = sizeof desc;
        if (primary->lpVtbl->Lock(primary, nullptr, &desc, DDLOCK4_WAITNOTBUSY, nullptr) == DD_OK) {
            DDrawNormalizeDesc(&desc);
            // The lock is needed only to learn the address, which is compared below and never read
            // through, so it is released at once.
            primary->lpVtbl->Unlock(primary, nullptr);
            RawFrameBufferInfo info{};
            HDC dc = GetDC(nullptr);
            const int answered = ExtEscape(dc, GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                                           reinterpret_cast<char*>(&info));
            ReleaseDC(nullptr, dc);
            uintptr_t frame = answered > 0 ? reinterpret_cast<uintptr_t>(info.pFramePointer) : 0;
            if (frame) {
                // Moves the driver's address to the lowest corner, as DDrawNormalizeDesc did for
                // the locked one, so the two can be compared. With cxStride -2 and cxPixels 240
                // the address moves back by 478 bytes.
                if (info.cxStride < 0)
                    frame += uintptr_t(intptr_t(info.cxStride) * intptr_t(info.cxPixels - 1));
                if (info.cyStride < 0)
                    frame += uintptr_t(intptr_t(info.cyStride) * intptr_t(info.cyPixels - 1));
            }
            const uintptr_t locked = reinterpret_cast<uintptr_t>(desc.lpSurface);
            differs = locked && frame && locked != frame;
        }
    }
    primary->lpVtbl->Release(primary);
    return differs;
}

}  // namespace
}  // namespace ddraw_newer

// Works in place in three steps: swap the axes if needed, then make each step positive by moving
// the address to the other end of its axis. The swap must come first, since the mirror bits
// describe the axes after it.
uint32_t DDrawNormalizeDesc(host::DDSURFACEDESC4* desc) {
    using namespace host;
    using namespace ddraw_newer;
    uint32_t direction = 0;
    // The larger step is taken as the row step. For 240x320 with lPitch 2 and lXPitch -640, the
    // swap gives 320x240 with lPitch -640 and lXPitch 2; the address then moves by -640 * 239 =
    // -152960, and the result is swapped axes with MIRRORY.
    if (std::llabs(desc->lPitch) < std::llabs(desc->lXPitch)) {
        std::swap(desc->dwWidth, desc->dwHeight);
        std::swap(desc->lPitch, desc->lXPitch);
        direction |= DIR_SWAPXY;
    }
    uint8_t* address = static_cast<uint8_t*>(desc->lpSurface);
    if (desc->lXPitch < 0) {
        const int64_t move = int64_t(desc->lXPitch) * (int64_t(desc->dwWidth) - 1);
        // A description obtained without a lock may have no address; it stays null while sides,
        // steps and direction are still normalised. The unsigned sum wraps, so adding a negative
        // move steps backwards.
        if (address)
            address = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(address) + uintptr_t(move));
        desc->lXPitch = -desc->lXPitch;
        direction |= DIR_MIRRORX;
    }
    if (desc->lPitch < 0) {
        const int64_t move = int64_t(desc->lPitch) * (int64_t(desc->dwHeight) - 1);
        if (address)
            address = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(address) + uintptr_t(move));
        desc->lPitch = -desc->lPitch;
        direction |= DIR_MIRRORY;
    }
    desc->lpSurface = address;
    return direction;
}

// Changes the caller's description too, as it is normalised in place. Width and Height are
// therefore those of the stored layout, and Direction tells how that relates to the logical
// picture. Pitch is not filled in.
void DDrawDescToFormat4(host::DDSURFACEDESC4* desc, VideoFormat* f) {
    using namespace host;
    using namespace ddraw_newer;
    const uint32_t direction = DDrawNormalizeDesc(desc);
    *f = VideoFormat{};
    f->Direction = direction;
    f->Aspect = OVERLAY_ASPECT_ONE;
    f->Width = int(desc->dwWidth);
    f->Height = int(desc->dwHeight);
    const DDPIXELFORMAT& p = desc->ddpfPixelFormat;
    if (p.dwFlags & DDPF_FOURCC) {
        f->PixelFormat.Flags = PF_FOURCC;
        f->PixelFormat.FourCC = p.dwFourCC;
    } else if (p.dwFlags & DDPF_RGB) {
        f->PixelFormat.Flags = PF_RGB;
        f->PixelFormat.BitCount = int(p.dwRGBBitCount);
        f->PixelFormat.RMask = p.dwRBitMask;
        f->PixelFormat.GMask = p.dwGBitMask;
        f->PixelFormat.BMask = p.dwBBitMask;
    } else if (p.dwFlags & DDPF_PALETTEINDEXED8) {
        f->PixelFormat.Flags = PF_PALETTE;
        f->PixelFormat.BitCount = 8;
    }
}

// Lets the first interface's conversion choose the pixel format, then copies the fields both
// descriptions share. The result is cleared before the failure test, so the caller's description
// is initialised either way.
int DDrawFormatToDesc4(const VideoFormat* f, host::DDSURFACEDESC4* desc, int withFormat) {
    using namespace host;
    using namespace ddraw_newer;
    DDSURFACEDESC first;
    const int made = DDrawFormatToDesc(f, &first, withFormat);
    *desc = DDSURFACEDESC4{};
    desc->dwSize = sizeof *desc;
    if (!made)
        return 0;
    // Palettes below 8 bits are refused here; DDrawDescToFormat4 likewise reads back only the
    // 8-bit palette.
    if (withFormat && (first.ddpfPixelFormat.dwFlags &
                       (DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 | DDPF_PALETTEINDEXED4)))
        return 0;
    desc->dwFlags = first.dwFlags;
    desc->dwWidth = first.dwWidth;
    desc->dwHeight = first.dwHeight;
    desc->ddpfPixelFormat = first.ddpfPixelFormat;
    return 1;
}

// Each failing exit comes before the node is changed, so after an error the node's handlers and
// objects are as they were.
int DDrawOverlayBind4(DDrawOutputNode* d, host::IUnknown* created) {
    using namespace host;
    using namespace ddraw_newer;
    OverlayNode* o = &d->Overlay;
    Context* ctx = ContextGetGlobal();
    if (ctx && ctx->Platform.Model == DDRAW4_MODEL_REFUSED)
        return ERR_NOTSUPPORTED;
    void* object = nullptr;
    if (created->lpVtbl->QueryInterface(created, &IID_IDirectDraw4, &object) != S_OK || !object)
        return ERR_DEVICEERROR;
    // The reference passed in is consumed only on success, once the newer interface holds its own;
    // on an error it still belongs to the caller.
    created->lpVtbl->Release(created);
    d->DDrawObject = object;
    d->Newer = 1;
    // The cooperative level has to be set before any surface is created, which DDraw4ProbePrimary
    // does below.
    Obj4(d)->lpVtbl->SetCooperativeLevel(Obj4(d), nullptr, DDSCL4_NORMAL);
    d->DriverCaps4 = DDCAPS4{};
    d->DriverCaps4.dwSize = sizeof d->DriverCaps4;
    Obj4(d)->lpVtbl->GetCaps(Obj4(d), &d->DriverCaps4, nullptr);
    const DDCAPS4& caps = d->DriverCaps4;
    const DWORD overlayCaps = caps.dwOverlayCaps;
    d->UseColKey = (overlayCaps & DDOVERLAYCAPS4_CKEYDEST) != 0;
    // Blitting is chosen when there is no overlay at all, or when the overlay's limits are both
    // 1000 and it cannot scale.
    d->Blit = !(overlayCaps & DDOVERLAYCAPS4_OVERLAYSUPPORT) ||
              (caps.dwMinOverlayStretch == DDRAW4_FIXED_STRETCH &&
               caps.dwMaxOverlayStretch == DDRAW4_FIXED_STRETCH);
    // Set before the probe, which may lower it to 0.
    d->BlitZoom = 1;
    const bool differs = DDraw4ProbePrimary(d);
    if (d->Blit && (caps.dwVidMemTotal == 0 || differs))
        NodeSetClassPriority(&o->Base, DDRAW4_LOW_PRIORITY);
    o->Init = DDrawOverlayInit4;
    o->Done = DDrawOverlayDone4;
    o->BlitFrame = DDrawOverlayBlit4;
    o->Update = DDrawOverlayUpdate4;
    o->Show = DDrawOverlayShow4;
    o->Reset = DDrawOverlayReset4;
    d->PaintHandler = DDrawOverlayPaint4;
    o->SuspendCapable = 1;
    return 0;
}
