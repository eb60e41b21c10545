// `DRAW`, through the display library's first interface: hardware overlay, stretching blit or
// the primary surface, with lost surfaces restored a bounded number of times.
#include "video_out/ddraw_output.h"

#include <cstring>
#include <utility>

#include "engine/player_ids.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/os/fault_guard.h"
#include "host/window/window.h"
#include "platform/display_power.h"
#include "platform/platform_init.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"
#include "video_out/ddraw_steps.h"
#include "video_out/raw_frame_buffer.h"
#include "video_out/xscale_output.h"

// Inside a namespace of its own, so that the host's names stay out of the other files of a
// unity batch.
namespace ddraw_first {
namespace {

using namespace host;

// A setting chosen from a list of named values.
constexpr uint32_t DDRAW_PFLAG_ENUMERATION = 0x8000;
// Creation refuses in favour of the direct outputs on older systems with small screens.
constexpr uint32_t DDRAW_DIRECT_OS_BELOW = 500;
// Inclusive limit on width times height: a 320x240 screen (76800 pixels) falls under it, a 640x480
// one (307200) does not.
constexpr int64_t DDRAW_DIRECT_MOST_PIXELS = 102400;
// Platform models for which creation overrides what the driver's capabilities say about colour
// keys and blitting.
constexpr uint32_t DDRAW_MODEL_NO_COLKEY = 63;
constexpr uint32_t DDRAW_MODEL_BLIT = 73;
constexpr DWORD DDRAW_VISIBLE_OVERLAYS_NONE = 0;

// The cast holds only while the OverlayNode is the first member of DDrawOutputNode.
DDrawOutputNode* DDrawOf(OverlayNode* o) { return reinterpret_cast<DDrawOutputNode*>(o); }

// DDrawObject is untyped because it may hold either interface; this cast is right only while Newer
// is 0. DDrawOverlayDelete makes the same distinction before its Release.
IDirectDraw* Obj(DDrawOutputNode* d) { return static_cast<IDirectDraw*>(d->DDrawObject); }
IDirectDrawSurface* Surf(void* s) { return static_cast<IDirectDrawSurface*>(s); }

void DDrawRelease(void** surface) {
    ddraw_steps::DDrawReleaseSurface<IDirectDrawSurface>(surface);
}

// RECT ends are exclusive, so {10, 20, 100, 50} becomes {10, 20, 110, 70}.
RECT DDrawBox(const Rect& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; }

// Depth of a palette format, or 0 when no palette flag is set; DDrawDescToFormat takes that 0 as
// "not a palette format" and leaves the pixel format as reset.
int DDrawDescBits(DWORD flags) {
    if (flags & DDPF_PALETTEINDEXED1)
        return 1;
    if (flags & DDPF_PALETTEINDEXED2)
        return 2;
    if (flags & DDPF_PALETTEINDEXED4)
        return 4;
    if (flags & DDPF_PALETTEINDEXED8)
        return 8;
    return 0;
}

// Inverse of DDrawDescBits. The 0 for any other depth makes DDrawFormatToDesc refuse the format.
DWORD DDrawPaletteFlag(int bits) {
    switch (bits) {
    case 1:
        return DDPF_PALETTEINDEXED1;
    case 2:
        return DDPF_PALETTEINDEXED2;
    case 4:
        return DDPF_PALETTEINDEXED4;
    case 8:
        return DDPF_PALETTEINDEXED8;
    default:
        return 0;
    }
}

// --- clearing under a fault guard ---

struct DDrawClearJob {
    IDirectDrawSurface* Surface;
    const VideoFormat* Format;
    // Set only between Lock and Unlock, so after a fault it tells the caller whether the surface
    // still has to be unlocked.
    int Locked;
    // Set last, after the Unlock: a fault anywhere earlier leaves it 0 and the clear counts as
    // failed.
    int Done;
    int Pitch;
};

// Runs under FaultGuardRun, since the fill writes through a pointer supplied by the driver.
// Progress is kept in the job rather than in locals, because the caller must read it after a fault
// has cut this function short.
void DDrawClearBody(void* arg) {
    DDrawClearJob* job = static_cast<DDrawClearJob*>(arg);
    DDSURFACEDESC desc{};
    // The library checks dwSize to tell the structure's version, so it has to be set before the
    // call.
    desc.dwSize = sizeof desc;
    if (job->Surface->lpVtbl->Lock(job->Surface, nullptr, &desc, DDLOCK_WAIT, nullptr) != DD_OK)
        return;
    job->Locked = 1;
    job->Pitch = desc.lPitch;
    DDrawClearFill(job->Format, static_cast<uint8_t*>(desc.lpSurface), desc.lPitch);
    job->Surface->lpVtbl->Unlock(job->Surface, nullptr);
    job->Locked = 0;
    job->Done = 1;
}

// Clears the surface to black; the pitch of its lock becomes VideoSurfaceFormat's, so that
// the blitter knows how far the surface's planes reach.
int DDrawClearSurface(DDrawOutputNode* d, void* surface) {
    DDrawClearJob job{Surf(surface), &d->VideoSurfaceFormat, 0, 0, 0};
    // A fault in the middle of the fill skips the body's own Unlock; without this one the surface
    // would stay locked and later locks or blits on it would fail.
    if (!FaultGuardRun(DDrawClearBody, &job, nullptr) && job.Locked)
        job.Surface->lpVtbl->Unlock(job.Surface, nullptr);
    if (job.Done)
        d->VideoSurfaceFormat.Pitch = job.Pitch;
    return job.Done;
}

// --- the video surface ---

void DDrawReleaseVideoSurface(DDrawOutputNode* d) {
    // The back buffer was obtained from the front surface by GetAttachedSurface and is a reference
    // of its own, so it is given back first.
    DDrawRelease(&d->BackBuffer);
    if (d->VideoSurface) {
        // An overlay is hidden before its surface goes. The call names the primary as the
        // overlay's destination, so PrimarySurface must still be held here.
        if (d->SurfaceMode == DDRAW_MODE_OVERLAY)
            Surf(d->VideoSurface)
                ->lpVtbl->UpdateOverlay(Surf(d->VideoSurface), nullptr, Surf(d->PrimarySurface),
                                        nullptr, DDOVER_HIDE, nullptr);
        DDrawRelease(&d->VideoSurface);
    }
}

// Replaces the video surface with one of VideoSurfaceFormat's size, returning 1 only when it
// exists and could be cleared. On success VideoSurfaceFormat describes what the driver really
// made, which may differ from the request. On failure no video surface is left behind.
int DDrawCreateVideoSurface(DDrawOutputNode* d, int withFormat) {
    // Remembered so that DDrawOverlayUpdate can rebuild the surface the same way when the
    // picture's size changes.
    d->SurfaceHasFormat = withFormat;
    DDrawRelease(&d->BackBuffer);
    DDrawRelease(&d->VideoSurface);
    DDSURFACEDESC desc;
    if (!DDrawFormatToDesc(&d->VideoSurfaceFormat, &desc, withFormat))
        return 0;
    desc.dwFlags |= DDSD_CAPS;
    desc.ddsCaps = DDSCAPS_VIDEOMEMORY;
    const bool overlay = d->SurfaceMode == DDRAW_MODE_OVERLAY;
    if (overlay) {
        // An overlay is first asked for as a flipping chain with one back buffer, so that a frame
        // can be drawn out of sight and then flipped in.
        desc.ddsCaps = DDSCAPS_VIDEOMEMORY | DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
        desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
        desc.dwBackBufferCount = 1;
    }
    IDirectDrawSurface* surface = nullptr;
    HRESULT r = Obj(d)->lpVtbl->CreateSurface(Obj(d), &desc, &surface, nullptr);
    // Records whether the first request succeeded: a surface from the retry below has no back
    // buffer to look for.
    const bool chain = r == DD_OK;
    if (r != DD_OK && overlay) {
        // Drivers without flipping overlays refuse the chain; ask again for a single overlay
        // surface. The count flag must go together with the caps, or the description would
        // contradict itself.
        desc.ddsCaps &= ~(DDSCAPS_FLIP | DDSCAPS_COMPLEX);
        desc.dwFlags &= ~DDSD_BACKBUFFERCOUNT;
        desc.dwBackBufferCount = 0;
        r = Obj(d)->lpVtbl->CreateSurface(Obj(d), &desc, &surface, nullptr);
    }
    if (r != DD_OK || !surface)
        return 0;
    d->VideoSurface = surface;
    if (chain && overlay) {
        DWORD caps = DDSCAPS_BACKBUFFER;
        IDirectDrawSurface* back = nullptr;
        if (surface->lpVtbl->GetAttachedSurface(surface, &caps, &back) == DD_OK)
            d->BackBuffer = back;
    }
    // Read back the real size and pixel format. This resets the whole VideoSurfaceFormat, its
    // Pitch included, so it has to come before the clearing, which fills Pitch in from the lock.
    DDSURFACEDESC got{};
    got.dwSize = sizeof got;
    if (surface->lpVtbl->GetSurfaceDesc(surface, &got) == DD_OK)
        DDrawDescToFormat(&got, &d->VideoSurfaceFormat);
    // The clear doubles as a test that the surface can be locked and written; one that cannot is
    // released and reported as a failure.
    if (DDrawClearSurface(d, d->VideoSurface)) {
        if (d->BackBuffer)
            DDrawClearSurface(d, d->BackBuffer);
        return 1;
    }
    DDrawReleaseVideoSurface(d);
    return 0;
}

// Lock of a surface, restoring it when lost: 1 with the description filled, 0 when it cannot
// be had.
int DDrawLockRestoring(IDirectDrawSurface* s, DDSURFACEDESC* desc) {
    return ddraw_steps::DDrawLockRestoring(s, desc, DDLOCK_WAIT,
                                           [](DDSURFACEDESC*) { return true; });
}

// --- the driver operations ---

int DDrawOverlayShow(OverlayNode* o) {
    // Both boxes are stored before the mode test, so they follow the rectangles in the blitting
    // modes too; only the overlay mode goes on to call the driver.
    DDrawOutputNode* d = DDrawOf(o);
    d->SrcBox = DDrawBox(d->VideoSurfaceRect);
    d->DstBox = DDrawBox(o->DstRect);
    if (d->SurfaceMode != DDRAW_MODE_OVERLAY || !d->VideoSurface)
        return 0;
    // An empty source or destination cannot be shown: the overlay is hidden and null rectangles
    // are passed instead of the empty boxes.
    const bool hidden = d->VideoSurfaceRect.width < 1 || d->VideoSurfaceRect.height < 1 ||
                        o->DstRect.width < 1 || o->DstRect.height < 1;
    DDOVERLAYFX fx{};
    fx.dwSize = sizeof fx;
    DWORD flags = 0;
    // The driver reads fx only when DDOVER_DDFX is set, so passing the structure without smoothing
    // has no effect.
    if (d->HwFx.Flags & (BLITFX_SMOOTH | BLITFX_SMOOTH_HALF)) {
        fx.dwDDFX = DDOVERFX_ARITHSTRETCHY;
        flags = DDOVER_DDFX;
    }
    flags |= (!o->Shown || hidden) ? DDOVER_HIDE : DDOVER_SHOW;
    // With a destination key the overlay appears only where the primary holds the key colour,
    // which lets windows on top of the picture stay visible.
    if (o->ColKey != OVERLAY_NO_COLKEY)
        flags |= DDOVER_KEYDEST;
    Surf(d->VideoSurface)
        ->lpVtbl->UpdateOverlay(Surf(d->VideoSurface), hidden ? nullptr : &d->SrcBox,
                                Surf(d->PrimarySurface), hidden ? nullptr : &d->DstBox, flags,
                                &fx);
    return 0;
}

// Recomputes the geometry in two stages: the software blitter converts the input into the video
// surface using SwFx, and the hardware stretches that surface to the screen using HwFx. The
// surface is resized first, then the hardware stage is fitted, and the blitter is set up last
// because it draws into the rectangle that fitting left.
int DDrawOverlayUpdate(OverlayNode* o) {
    DDrawOutputNode* d = DDrawOf(o);
    // On the primary surface there is no hardware stage, so the general geometry does everything.
    if (d->SurfaceMode == DDRAW_MODE_PRIMARY)
        return OverlayUpdateGeometry(o);
    ddraw_steps::DDrawSplitFx(o, d);
    if (o->InFormat.Video.PixelFormat.Flags & PF_COVER)
        d->HwFx.Flags |= BLITFX_SMOOTH;
    // Smoothing is kept only if the driver can do it for the operation in use: blit stretching in
    // stretch mode, overlay stretching otherwise.
    const DWORD fxCaps = d->DriverCaps.dwFXCaps;
    const bool smooth = d->SurfaceMode == DDRAW_MODE_STRETCH
                            ? (fxCaps & DDFXCAPS_BLTARITHSTRETCHY) != 0
                            : (fxCaps & DDFXCAPS_OVERLAYARITHSTRETCHY) != 0;
    if (!smooth)
        d->HwFx.Flags &= ~uint32_t(BLITFX_SMOOTH | BLITFX_SMOOTH_HALF);
    // When the software stage swaps the axes, the surface already holds the turned picture, so the
    // hardware scales must change places to match it.
    if (d->SwFx.Direction & DIR_SWAPXY)
        std::swap(d->HwFx.ScaleX, d->HwFx.ScaleY);
    // The surface takes the input's size, turned when exactly one of WantDirection and
    // Fx.Direction swaps the axes. A 320x240 input then needs a 240x320 surface; if both swap, or
    // neither does, it stays 320x240.
    int width = o->InFormat.Video.Width, height = o->InFormat.Video.Height;
    if ((o->WantDirection ^ o->Fx.Direction) & DIR_SWAPXY)
        std::swap(width, height);
    // Creating a surface is costly and clears it, so it is done only when the size differs from
    // the one in use.
    if (width != d->VideoSurfaceFormat.Width || height != d->VideoSurfaceFormat.Height) {
        d->VideoSurfaceFormat.Width = width;
        d->VideoSurfaceFormat.Height = height;
        DDrawCreateVideoSurface(d, d->SurfaceHasFormat);
    }
    VideoFormatRectToPhysical(&o->Viewport, &o->DstRect, &o->OutFormat.Video);
    d->VideoSurfaceRect = Rect{0, 0, d->VideoSurfaceFormat.Width, d->VideoSurfaceFormat.Height};
    // Changes both rectangles: the destination shrinks to the scaled, aligned picture, or the
    // surface rectangle is cropped around its centre when the destination is too small.
    BlitFitRect(&o->DstRect, &d->VideoSurfaceRect, &d->HwFx, d->SizeAlign, d->PosAlign,
                d->MinStretch, d->MaxStretch);
    // Converted back only after the fitting, so that OutRect reports the area really covered and
    // not the viewport asked for.
    VideoFormatRectToLogical(&o->DstRect, &o->OutRect, &o->OutFormat.Video);
    VideoFormatRectToPhysical(nullptr, &o->SrcRect, &o->InFormat.Video);
    // The program must be prepared before the rectangles are set, because BlitterSetRects reads
    // its alignments and scale codes.
    BlitterPrepare(o->Blit, &d->VideoSurfaceFormat, &o->InFormat.Video, &d->SwFx, &o->Caps);
    BlitterSetRects(o->Blit, &d->VideoSurfaceRect, &o->SrcRect);
    if (o->ColKey != OVERLAY_NO_COLKEY && d->PrimarySurface) {
        const DWORD key = PixelFormatMapColor(o->ColKey, &o->OutFormat.Video.PixelFormat);
        ScreenInvalidate(&o->Viewport, 1);
        // Both ends of the key range are the same value, so exactly one colour is keyed.
        DDCOLORKEY pair{key, key};
        IDirectDrawSurface* primary = Surf(d->PrimarySurface);
        // If the driver refuses the key, it is dropped before DDrawOverlayShow runs; otherwise the
        // overlay would be shown with DDOVER_KEYDEST and no key set.
        if (primary->lpVtbl->SetColorKey(primary, DDCKEY_DESTOVERLAY, &pair) != DD_OK)
            o->ColKey = OVERLAY_NO_COLKEY;
    }
    return DDrawOverlayShow(o);
}

// The first interface, for the start of the output both back ends share.
struct DDrawFirstApi {
    using Desc = DDSURFACEDESC;
    using Surface = IDirectDrawSurface;
    using BltFx = DDBLTFX;
    // The shared steps are templates over these types, flags and functions, so each one must keep
    // the meaning its name has there.
    static constexpr DWORD PRIMARY_CAPS = DDSCAPS_PRIMARYSURFACE;
    static constexpr DWORD BLT_STRETCH = DDBLT_ASYNC;
    static constexpr DWORD BLT_FILL = DDBLT_COLORFILL;
    static constexpr DWORD FLIP = DDFLIP_WAIT;
    static HRESULT CreateSurface(DDrawOutputNode* d, Desc* desc, Surface** surface) {
        return Obj(d)->lpVtbl->CreateSurface(Obj(d), desc, surface, nullptr);
    }
    static void DescToFormat(const Desc* desc, VideoFormat* f) { ::DDrawDescToFormat(desc, f); }
    static int CreateVideoSurface(DDrawOutputNode* d, int withFormat) {
        return DDrawCreateVideoSurface(d, withFormat);
    }
    static int LockRestoring(Surface* surface, Desc* desc) {
        return DDrawLockRestoring(surface, desc);
    }
    static int Show(OverlayNode* o) { return DDrawOverlayShow(o); }
};

// Starts the output through the shared steps, then tries to attach a clipper. Any nonzero result
// of the shared start is returned at once; a clipper that cannot be had is not an error and just
// leaves SelfClipping at 0.
int DDrawOverlayInit(OverlayNode* o) {
    DDrawOutputNode* d = DDrawOf(o);
    const DDCAPS& caps = d->DriverCaps;
    const bool stretch = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) != 0;
    // A boundary or size alignment is passed on only if its capability bit is set; otherwise 0
    // stands for no requirement.
    const ddraw_steps::DDrawOverlayCaps overlay{
        stretch, caps.dwMinOverlayStretch, caps.dwMaxOverlayStretch,
        (caps.dwCaps & DDCAPS_ALIGNBOUNDARYDEST) ? caps.dwAlignBoundaryDest : 0,
        (caps.dwCaps & DDCAPS_ALIGNSIZEDEST) ? caps.dwAlignSizeDest : 0};
    if (const int r = ddraw_steps::DDrawStartOutput<DDrawFirstApi>(o, d, overlay))
        return r;
    // Reset on every start, since DDrawOverlayApply may start the output again in another mode.
    o->SelfClipping = 0;
    // A stretching blit onto the primary clips to the main window itself.
    if (d->SurfaceMode == DDRAW_MODE_STRETCH && d->VideoSurface) {
        Context* ctx = ContextGetGlobal();
        HWND window = ctx ? static_cast<HWND>(ContextGetMainWindow(ctx)) : nullptr;
        if (DDrawWindowTest()) {
            IDirectDrawSurface* primary = Surf(d->PrimarySurface);
            IDirectDrawClipper* clipper = nullptr;
            if (Obj(d)->lpVtbl->CreateClipper(Obj(d), 0, &clipper, nullptr) == DD_OK && clipper) {
                // Stored before it is attached, so that DDrawOverlayDone releases it even if one
                // of the next two calls fails.
                d->Clipper = clipper;
                if (clipper->lpVtbl->SetHWnd(clipper, 0, window) == DD_OK &&
                    primary->lpVtbl->SetClipper(primary, clipper) == DD_OK)
                    o->SelfClipping = 1;
            }
        }
    }
    return 0;
}

int DDrawOverlayBlit(OverlayNode* o, const Packet* frame, const PlaneSet* second, int) {
    return ddraw_steps::DDrawBlitFrame<DDrawFirstApi>(o, DDrawOf(o), frame, second);
}

int DDrawOverlayPaint(DDrawOutputNode* d) {
    return ddraw_steps::DDrawPaintBlack<DDrawFirstApi>(d);
}

// Undoes DDrawOverlayInit. The primary surface goes last because hiding the overlay in
// DDrawReleaseVideoSurface still needs it. The library object stays, so the output can be started
// again.
int DDrawOverlayDone(OverlayNode* o) {
    DDrawOutputNode* d = DDrawOf(o);
    if (d->Clipper) {
        d->Clipper->lpVtbl->Release(d->Clipper);
        d->Clipper = nullptr;
    }
    DDrawReleaseVideoSurface(d);
    DDrawRelease(&d->PrimarySurface);
    return 0;
}

// --- the class ---

int DDrawDirectOutputsServe(Context* ctx) {
    // Returns 1 when creation should give way: at least one of the three direct output classes is
    // registered, the platform type and system version qualify, and the screen is small enough.
    // Without a context the answer is 0.
    if (!ctx)
        return 0;
    Node* root = ContextNode(ctx);
    if (!ClassListDerived(root, nullptr, CLASS_RAWD) && !ClassListDerived(root, nullptr, CLASS_GAPI) &&
        !ClassListDerived(root, nullptr, CLASS_XSCD))
        return 0;
    if (ctx->Platform.Type == 2 || ctx->Platform.Type == 3 ||
        ctx->Platform.OsVersion >= DDRAW_DIRECT_OS_BELOW)
        return 0;
    VideoFormat screen{};
    DisplayGetFormat(&screen);
    // Multiplied in 64 bits so that no reported screen size can overflow the product.
    return int64_t(screen.Width) * int64_t(screen.Height) <= DDRAW_DIRECT_MOST_PIXELS;
}

// Loads the library at run time, asks for the first interface, reads the driver's capabilities
// into default settings and installs the driver operations. If the first interface is not offered,
// DDrawOverlayBind4 gets the object instead. When neither works, everything obtained is given back
// and ERR_DEVICEERROR is returned.
int DDrawOverlayCreate(Node* node) {
    DDrawOutputNode* d = AsDDrawOutput(node);
    OverlayNode* o = &d->Overlay;
    Context* ctx = ContextGetGlobal();
    if (DDrawDirectOutputsServe(ctx))
        return ERR_NOTSUPPORTED;
    d->Format = DDRAW_FORMAT_AUTO;
    o->Module = LoadLibraryW(u"DDRAW.DLL");
    DDrawCreateFn create = nullptr;
    IUnknown* created = nullptr;
    if (o->Module && DllGetProc(&o->Module, &create, u"DirectDrawCreate", 0) && create &&
        create(nullptr, &created, nullptr) == DD_OK && created) {
        void* object = nullptr;
        if (created->lpVtbl->QueryInterface(created, &IID_IDirectDraw, &object) == S_OK && object) {
            // QueryInterface added a reference of its own to object, so the one from
            // DirectDrawCreate is no longer needed.
            created->lpVtbl->Release(created);
            d->DDrawObject = object;
            Obj(d)->lpVtbl->SetCooperativeLevel(Obj(d), nullptr, DDSCL_NORMAL);
            d->DriverCaps = DDCAPS{};
            // GetCaps, like the other calls that fill a structure, needs dwSize set beforehand.
            d->DriverCaps.dwSize = sizeof d->DriverCaps;
            Obj(d)->lpVtbl->GetCaps(Obj(d), &d->DriverCaps, nullptr);
            const DDCAPS& caps = d->DriverCaps;
            d->UseColKey = (caps.dwCaps & DDCAPS_COLORKEY) != 0;
            // Blitting becomes the default only if the driver reports neither the overlay
            // capability nor any visible overlay.
            d->Blit = !(caps.dwCaps & DDCAPS_OVERLAY) &&
                      caps.dwMaxVisibleOverlays == DDRAW_VISIBLE_OVERLAYS_NONE;
            d->BlitZoom = (caps.dwCaps & DDCAPS_BLTSTRETCH) != 0;
            // The model overrides come after the capabilities, so they win over what the driver
            // reported.
            const uint32_t model = ctx ? ctx->Platform.Model : 0;
            if (model == DDRAW_MODEL_NO_COLKEY)
                d->UseColKey = 0;
            if (model == DDRAW_MODEL_BLIT)
                d->Blit = 1;
            o->Init = DDrawOverlayInit;
            o->Done = DDrawOverlayDone;
            o->BlitFrame = DDrawOverlayBlit;
            o->Update = DDrawOverlayUpdate;
            o->Show = DDrawOverlayShow;
            d->PaintHandler = DDrawOverlayPaint;
            o->SuspendCapable = 1;
            return 0;
        }
        // Here 0 means that the other interface took over. Only when it declines is the created
        // object released on this path.
        if (DDrawOverlayBind4(d, created) == 0)
            return 0;
        created->lpVtbl->Release(created);
    }
    // Unloaded only after the Release above, whose code lives in the library.
    DllUnload(&o->Module);
    return ERR_DEVICEERROR;
}

// Takes down the surfaces if the output was not stopped before, then the library object.
void DDrawOverlayDelete(Node* node) {
    DDrawOutputNode* d = AsDDrawOutput(node);
    OverlayNode* o = &d->Overlay;
    // Surfaces still held go before the library object that made them.
    if (o->Done && (d->PrimarySurface || d->VideoSurface || d->BackBuffer))
        o->Done(o);
    if (d->DDrawObject) {
        // Release has to go through the interface type that DDrawObject really holds.
        if (d->Newer)
            static_cast<IDirectDraw4*>(d->DDrawObject)
                ->lpVtbl->Release(static_cast<IDirectDraw4*>(d->DDrawObject));
        else
            Obj(d)->lpVtbl->Release(Obj(d));
        d->DDrawObject = nullptr;
    }
}

// The one place that ties the setting ids to their fields; null means that the id is not one of
// this class's own. DDrawOverlayGet and DDrawOverlaySet both rely on it, so a new setting added
// here is both read and written.
int* DDrawParam(DDrawOutputNode* d, int id) {
    switch (id) {
    case DDRAW_USE_COLKEY:
        return &d->UseColKey;
    case DDRAW_BLIT:
        return &d->Blit;
    case DDRAW_BLIT_ZOOM:
        return &d->BlitZoom;
    case DDRAW_FORMAT:
        return &d->Format;
    default:
        return nullptr;
    }
}

int DDrawOverlayGet(Node* node, int id, void* out, size_t size) {
    // The parent class runs first for every id, but its result counts only for ids that DDrawParam
    // does not know.
    const int inherited = NodeGetSuper(node, CLASS_DRAW)->Get(node, id, out, size);
    if (int* value = DDrawParam(AsDDrawOutput(node), id))
        return ParamCopyOut(out, size, *value);
    return inherited;
}

// Passes each id to the parent first, then handles the crash notice, the repaint request and the
// class's own settings. Storing a setting restarts a running output, even if the value is the same
// as before.
int DDrawOverlaySet(Node* node, int id, const void* value, size_t size) {
    const int inherited = NodeGetSuper(node, CLASS_DRAW)->Set(node, id, value, size);
    DDrawOutputNode* d = AsDDrawOutput(node);
    OverlayNode* o = &d->Overlay;
    // After a crash the surfaces are given up at once, without waiting for the node to be deleted.
    if (id == NODE_CRASHED) {
        if (o->Done)
            o->Done(o);
        return inherited;
    }
    if (id == VOUT_REPAINT) {
        if (d->PaintHandler)
            d->PaintHandler(d);
        return inherited;
    }
    if (int* field = DDrawParam(d, id)) {
        int v = 0;
        // A value that cannot be read is refused before the field changes, so the output is not
        // restarted either.
        if (const int r = ParamCopyIn(&v, value, size))
            return r;
        *field = v;
        return DDrawOverlayApply(d);
    }
    return inherited;
}

}  // namespace
}  // namespace ddraw_first

// Overwrites the whole of f, so nothing of its earlier contents survives. Pitch is not taken from
// the description; DDrawClearSurface sets it from a lock. A pixel format that is none of the three
// kinds leaves only the size and aspect filled in.
void DDrawDescToFormat(const host::DDSURFACEDESC* desc, VideoFormat* f) {
    using namespace host;
    using namespace ddraw_first;
    *f = VideoFormat{};
    f->Width = int(desc->dwWidth);
    f->Height = int(desc->dwHeight);
    f->Aspect = OVERLAY_ASPECT_ONE;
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
    } else if (const int bits = DDrawDescBits(p.dwFlags)) {
        f->PixelFormat.Flags = PF_PALETTE;
        f->PixelFormat.BitCount = bits;
    }
}

// Fills desc from f and returns 0 if the pixel format has no counterpart there. Only size and
// format are set; the caller adds the surface capabilities.
int DDrawFormatToDesc(const VideoFormat* f, host::DDSURFACEDESC* desc, int withFormat) {
    using namespace host;
    using namespace ddraw_first;
    *desc = DDSURFACEDESC{};
    desc->dwSize = sizeof *desc;
    desc->dwFlags = DDSD_HEIGHT | DDSD_WIDTH;
    int width = f->Width, height = f->Height;
    // With no pixel format in the description, the library gives the surface the primary's format.
    if (!withFormat) {
        desc->dwWidth = DWORD(width);
        desc->dwHeight = DWORD(height);
        return 1;
    }
    desc->dwFlags |= DDSD_PIXELFORMAT;
    const PixelFormat& pf = f->PixelFormat;
    // Subsampled formats need whole chroma samples. At 4:2:0, 175x143 grows to 176x144; at 4:2:2
    // only the width is halved, so it becomes 176x143. RGB and planar 4:4:4 keep their size.
    if (PixelFormatIsYuv(&pf) && !PixelFormatIsPlanar444(&pf)) {
        width = (width + 1) & ~1;
        if (!PixelFormatIsPacked422(&pf) && !PixelFormatIsPlanar422(&pf))
            height = (height + 1) & ~1;
    }
    desc->dwWidth = DWORD(width);
    desc->dwHeight = DWORD(height);
    DDPIXELFORMAT& p = desc->ddpfPixelFormat;
    p.dwSize = sizeof p;
    if (pf.Flags & PF_FOURCC) {
        p.dwFlags = DDPF_FOURCC;
        p.dwFourCC = pf.FourCC;
    } else if (pf.Flags & PF_RGB) {
        p.dwFlags = DDPF_RGB;
        p.dwRGBBitCount = DWORD(pf.BitCount);
        p.dwRBitMask = pf.RMask;
        p.dwGBitMask = pf.GMask;
        p.dwBBitMask = pf.BMask;
    } else if ((pf.Flags & PF_PALETTE) && DDrawPaletteFlag(pf.BitCount)) {
        p.dwFlags = DDrawPaletteFlag(pf.BitCount);
        p.dwRGBBitCount = DWORD(pf.BitCount);
    } else {
        return 0;
    }
    return 1;
}

// Rounds a driver's alignment up to a power of two, from 1 to 16: 0 gives 1, 3 gives 4, 8 stays 8
// and 20 is held at 16. A power of two is needed because the fitting masks with align - 1 and
// reads other values as 1.
int DDrawPow2Align(uint32_t value) {
    using namespace host;
    using namespace ddraw_first;
    int align = 1;
    while (align < 16 && uint32_t(align) < value)
        align <<= 1;
    return align;
}

// Checks the driver's stretch limits before they are relied on. 500 to 2000, half to double size,
// passes; a maximum of 0, a minimum above the maximum or a factor over 1000 is rejected.
bool DDrawStretchLimitsSane(uint32_t minimum, uint32_t maximum) {
    using namespace host;
    using namespace ddraw_first;
    constexpr uint32_t mostFactor = 1000 * 1000;  // factors x 1000
    return minimum <= maximum && maximum > 0 && maximum <= mostFactor;
}

// The main window exists and is shown.
int DDrawWindowTest() {
    using namespace host;
    using namespace ddraw_first;
    Context* ctx = ContextGetGlobal();
    HWND window = ctx ? static_cast<HWND>(ContextGetMainWindow(ctx)) : nullptr;
    return window && IsWindow(window) && IsWindowVisible(window);
}

// Fills a locked surface with black in its own format: planar YUV plane by plane, packed 4:2:2 in
// pixel pairs, anything else pixel by pixel.
void DDrawClearFill(const VideoFormat* format, uint8_t* base, int pitch) {
    using namespace host;
    using namespace ddraw_first;
    // Work on a copy, because setting the YUV masks changes the pixel format.
    VideoFormat f = *format;
    PixelFormatSetYuvMasks(&f.PixelFormat);
    // For planar formats the mapped black holds luma in its low byte and the two chroma values in
    // the next two bytes.
    const uint32_t k = PixelFormatMapColor(0, &f.PixelFormat);
    const int w = f.Width, h = f.Height;
    int xs = 0, ys = 0, ps = 0;
    if (PixelFormatGetChromaShift(&f.PixelFormat, &xs, &ys, &ps) == 1) {
        SurfaceFillRect(base, pitch, 0, 0, w, h, 8, k & 0xFF);
        // The chroma planes follow the luma directly. For 176x144 at 4:2:0 with pitch 176 they
        // start at byte 25344; with a chroma pitch of 88 and 72 rows, the second begins 6336 bytes
        // later, at 31680.
        uint8_t* chroma = base + ptrdiff_t(h) * pitch;
        if (ps == xs) {
            const int cp = pitch >> ps;
            SurfaceFillRect(chroma, cp, 0, 0, w >> xs, h >> ys, 8, (k >> 8) & 0xFF);
            SurfaceFillRect(chroma + ptrdiff_t(h >> ys) * cp, cp, 0, 0, w >> xs, h >> ys, 8,
                            (k >> 16) & 0xFF);
        } else {
            // Chroma rows at the luma pitch: both chroma values of black are 128.
            SurfaceFillRect(chroma, pitch, 0, 0, w, h >> ys, 8, 0x80);
        }
    } else if (PixelFormatIsPacked422(&f.PixelFormat) && f.PixelFormat.BitCount == 16) {
        // One 32-bit value covers two pixels, so the width is halved: 720 pixels are 360 fills per
        // row.
        SurfaceFillRect(base, pitch, 0, 0, w >> 1, h, 32, k);
    } else {
        SurfaceFillRect(base, pitch, 0, 0, w, h, PixelFormatBitsPerPixel(&f.PixelFormat), k);
    }
}

// Makes a changed setting take effect by stopping and starting the output, as the surface mode and
// format are chosen at the start. Before the first start there is nothing to redo, and the stored
// value is used when it comes.
int DDrawOverlayApply(DDrawOutputNode* d) {
    using namespace host;
    using namespace ddraw_first;
    OverlayNode* o = &d->Overlay;
    if (!o->Initialised)
        return 0;
    if (o->Done)
        o->Done(o);
    if (o->Init)
        o->Init(o);
    // The restart may have changed the surfaces and the limits, so the output rectangle is
    // computed anew before the player is asked to apply its video settings again.
    OverlayCalcOutRect(o, 1);
    Context* ctx = ContextGetGlobal();
    if (ctx && ctx->Player)
        NodeSetInt(ctx->Player, PLAY_VIDEO_REAPPLY, 1);
    return 0;
}

#define DDRAW_FLAG(id, name)                                                                    \
    NM_PARAM(id, TYPE_BOOL | PFLAG_SETTINGS | PFLAG_SAVE | ParamUnit(6)), NM_NAME(id, name)

// The four settings have no storage entry here: DDrawOverlayGet and DDrawOverlaySet serve them
// from the node's fields, so that a write also restarts the output.
const NodeMeta DDrawOutputClassTable[] = {
    NM_CLASS(CLASS_DRAW),
    NM_SIZE(sizeof(DDrawOutputNode)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_SAVE),
    NM_PRIORITY(DDRAW_PRIORITY),
    NM_CREATE(ddraw_first::DDrawOverlayCreate),
    NM_DELETE(ddraw_first::DDrawOverlayDelete),
    NM_SLOT(NodeVtable, Get, ddraw_first::DDrawOverlayGet),
    NM_SLOT(NodeVtable, Set, ddraw_first::DDrawOverlaySet),
    DDRAW_FLAG(DDRAW_USE_COLKEY, u"UseColKey"),
    DDRAW_FLAG(DDRAW_BLIT, u"Blit"),
    DDRAW_FLAG(DDRAW_BLIT_ZOOM, u"BlitZoom"),
    NM_PARAM(DDRAW_FORMAT,
             TYPE_INT | PFLAG_SETTINGS | PFLAG_SAVE | ddraw_first::DDRAW_PFLAG_ENUMERATION |
                 ParamUnit(UNIT_CHOICES)),
    NM_NAME(DDRAW_FORMAT, u"Format"),
    NM_ENUMCLASS(DDRAW_FORMAT, CLASS_DRAF),
    NM_GET(DDRAW_FORMAT | PARAM_CHOICES, NodeChoicesFromLang),
    NM_END(CLASS_OVLA),
};
