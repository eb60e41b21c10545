// The display library "DDRAW.DLL" over the screen model: primary, overlays with flip chains,
// off-screen surfaces, clipper; scripted caps, failures and lost surfaces; a call log. The
// newer interface's methods are in ddraw_model4.cpp.
#include "host/device/models/ddraw_model.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/device/models/ddraw_model_internal.h"
#include "host/window/display.h"
#include "host/window/overlay_plane.h"
#include "host/window/pixel_surface.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

// The screen's lock while this thread has surfaces locked.
thread_local int ddHeldLocks = 0;
// Lives from this thread's first held surface lock to its last, made by DdHoldScreen and deleted
// by DdReleaseScreen. As the count is per thread, a surface must be unlocked on the thread that
// locked it.
thread_local ScreenAccess* ddScreen = nullptr;
// Set when DdLock hands out the primary, and kept until the thread's last lock goes, even if the
// primary is unlocked earlier.
thread_local bool ddPrimaryWritten = false;

// Tells only how a code lays out its memory; whether overlays may use it is decided by
// Config.OverlayFourCCs in DdCreateSurface. On false, *layout is left as it was.
bool DdIsYuvFourCC(DWORD fourcc, DdLayout* layout)
{
    static const struct {
        uint32_t Code;
        DdLayout Layout;
    } known[] = {
        {DdFourCC("YV12"), DD_PLANAR}, {DdFourCC("IYUV"), DD_PLANAR},
        {DdFourCC("I420"), DD_PLANAR}, {DdFourCC("YV16"), DD_PLANAR},
        {DdFourCC("IMC2"), DD_PLANAR_PITCH}, {DdFourCC("IMC4"), DD_PLANAR_PITCH},
        {DdFourCC("YUY2"), DD_PACKED}, {DdFourCC("YUNV"), DD_PACKED},
        {DdFourCC("V422"), DD_PACKED}, {DdFourCC("YUYV"), DD_PACKED},
        {DdFourCC("YVYU"), DD_PACKED}, {DdFourCC("UYVY"), DD_PACKED},
        {DdFourCC("Y422"), DD_PACKED}, {DdFourCC("UYNV"), DD_PACKED},
    };
    for (const auto& k : known) {
        if (k.Code == fourcc) {
            *layout = k.Layout;
            return true;
        }
    }
    return false;
}

// The screen's pixel format as the library describes it.
DDPIXELFORMAT DdScreenFormat()
{
    DDPIXELFORMAT f{};
    f.dwSize = sizeof f;
    ScreenAccess screen;
    f.dwRGBBitCount = DWORD(screen.Surface.Bits);
    // A red mask of 0 marks a paletted screen, which is described by its depth alone: 8, 4, or
    // else 2 bits.
    if (screen.RgbMasks[0]) {
        f.dwFlags = DDPF_RGB;
        f.dwRBitMask = screen.RgbMasks[0];
        f.dwGBitMask = screen.RgbMasks[1];
        f.dwBBitMask = screen.RgbMasks[2];
    } else {
        f.dwFlags = screen.Surface.Bits == 8 ? DDPF_PALETTEINDEXED8
                    : screen.Surface.Bits == 4 ? DDPF_PALETTEINDEXED4
                                               : DDPF_PALETTEINDEXED2;
    }
    return f;
}

// The plane layout of an overlay surface's memory, as the blitter addresses these FourCCs.
void DdDescribePlane(const DdSurface& s, DisplayPlane* p)
{
    // The plane gets pointers into the surface's own Memory, so it must be described again
    // whenever that buffer is replaced, as a flip does.
    const uint8_t* b = s.Memory.data();
    const ptrdiff_t pitch = s.Pitch, h = ptrdiff_t(s.Height);
    const DWORD code = s.Format.dwFourCC;
    switch (s.Layout) {
    case DD_RGB:
        PlaneSetRgb(p, s.Format.dwRGBBitCount == 32 ? PLANE_RGB32 : PLANE_RGB565, b, pitch);
        return;
    case DD_PACKED:
        // The three numbers are the byte offsets of the first Y, of U and of V within a four-byte
        // pair of pixels. UYVY stores U, Y, V, Y, hence 1, 0, 2; YVYU stores Y, V, Y, U, hence 0,
        // 3, 1.
        if (code == DdFourCC("UYVY") || code == DdFourCC("Y422") || code == DdFourCC("UYNV"))
            PlaneSetPacked422(p, b, pitch, 1, 0, 2);
        else if (code == DdFourCC("YVYU"))
            PlaneSetPacked422(p, b, pitch, 0, 3, 1);
        else
            PlaneSetPacked422(p, b, pitch, 0, 1, 3);
        return;
    case DD_PLANAR_PITCH: {
        // The chroma planes lie side by side under the luma, sharing its pitch: each row holds one
        // plane's samples in its first half and the other's in its second. At 176 by 144 the first
        // starts at byte 25344 and the second 88 bytes on. IMC4 has U first, IMC2 has V first.
        const uint8_t* first = b + h * pitch;
        const uint8_t* second = first + pitch / 2;
        const bool uFirst = code == DdFourCC("IMC4");
        PlaneSetPlanar420(p, b, pitch, uFirst ? first : second, uFirst ? second : first, pitch);
        return;
    }
    case DD_PLANAR:
        if (code == DdFourCC("YV16")) {
            // YV16 halves chroma across but not down, so each plane takes pitch * h / 2 bytes, V
            // before U. At 320 by 240, V starts at 76800 and U at 115200. The vertical shifts are
            // cleared after PlaneSetPlanar420, which sets the planes up for half-height chroma.
            const uint8_t* v = b + h * pitch;
            const uint8_t* u = v + pitch * h / 2;
            PlaneSetPlanar420(p, b, pitch, u, v, pitch / 2);
            p->U.ShiftY = p->V.ShiftY = 0;
            return;
        }
        // Quarter-size chroma planes follow the luma: at 320 by 240 the first starts at 76800 and
        // the second at 96000. Only YV12 puts V first; IYUV and I420 put U first.
        const uint8_t* first = b + h * pitch;
        const uint8_t* second = first + pitch * h / 4;
        const bool uFirst = code != DdFourCC("YV12");
        PlaneSetPlanar420(p, b, pitch, uFirst ? first : second, uFirst ? second : first,
                          pitch / 2);
        return;
    }
}

// The bytes a surface of this layout needs, and its pitch.
size_t DdSurfaceBytes(DdLayout layout, DWORD fourcc, DWORD width, DWORD height, DWORD bits,
                      ptrdiff_t* pitch)
{
    // These sizes must cover the plane offsets DdDescribePlane computes, so a layout changed in
    // one must be changed in the other. Planar pitches are rounded to 16 bytes, which keeps the
    // half pitch of the chroma rows whole.
    const size_t w = width, h = height;
    switch (layout) {
    case DD_PACKED:
        *pitch = ptrdiff_t((2 * w + 3) & ~size_t(3));
        return size_t(*pitch) * h;
    case DD_PLANAR_PITCH:
        *pitch = ptrdiff_t((w + 15) & ~size_t(15));
        return size_t(*pitch) * (h + (h + 1) / 2);
    case DD_PLANAR:
        *pitch = ptrdiff_t((w + 15) & ~size_t(15));
        // At 320 by 240, YV16 takes 153600 bytes, while the 4:2:0 codes take 76800 for luma and
        // 38400 for both chroma planes, 115200 in all.
        return fourcc == DdFourCC("YV16") ? size_t(*pitch) * h * 2
                                          : size_t(*pitch) * h + size_t(*pitch) * ((h + 1) / 2);
    default:
        *pitch = ptrdiff_t((w * std::max<DWORD>(bits, 8) / 8 + 3) & ~size_t(3));
        // Rows are rounded up to four bytes: 175 pixels of 16 bits are 350 bytes and get a pitch
        // of 352.
        return size_t(*pitch) * h;
    }
}

void DdForget(DDrawModel& m, DdSurface* s)
{
    // The plane goes before the memory its description points into. The primary has no Memory of
    // its own, so forgetting it gives nothing back to the video memory count; the minimum keeps
    // that count from wrapping below zero.
    if (s->Plane)
        DisplayPlaneRemove(s->Plane);
    m.Used -= std::min(m.Used, s->Memory.size());
    m.Surfaces.erase(std::remove(m.Surfaces.begin(), m.Surfaces.end(), s), m.Surfaces.end());
    delete s;
}


// The overlay's plane shows the front buffer of its chain.
void DdShowPlane(DdSurface* s)
{
    // A hidden overlay is left alone, so flipping its chain swaps the buffers without bringing it
    // onto the screen.
    if (!s->Shown)
        return;
    // Shape keeps the rectangles and key of the last UpdateOverlay; only the memory layout is
    // filled in anew. The screen's plane is made at the first showing and kept while the overlay
    // is hidden, until the surface is deleted.
    DisplayPlane plane = s->Shape;
    DdDescribePlane(*s, &plane);
    if (!s->Plane)
        s->Plane = DisplayPlaneAdd();
    DisplayPlaneShow(s->Plane, plane);
}


// Holds the screen's lock while this thread has a surface locked.
void DdHoldScreen()
{
    // Only the first lock of the thread opens the screen; further ones are counted and share the
    // same access.
    if (ddHeldLocks++ == 0)
        ddScreen = new ScreenAccess;
}

void DdReleaseScreen()
{
    if (ddHeldLocks == 0 || --ddHeldLocks > 0)
        return;
    // The mark must be made while ddScreen still exists. The whole screen is marked, since nothing
    // tells which pixels were written through the locked address.
    if (ddPrimaryWritten && ddScreen)
        ddScreen->Dirty(RECT{0, 0, ddScreen->Surface.Width, ddScreen->Surface.Height});
    ddPrimaryWritten = false;
    delete ddScreen;
    ddScreen = nullptr;
}

// A source pixel of an RGB surface, as stored.
uint32_t DdReadRgb(const DdSurface& s, int x, int y)
{
    // Bytes are joined low byte first. The result needs no conversion before it goes to the
    // screen, because DdCreateSurface accepts RGB surfaces only in the screen's own format.
    const uint8_t* p = s.Memory.data() + ptrdiff_t(y) * s.Pitch +
                       ptrdiff_t(x) * ptrdiff_t(s.Format.dwRGBBitCount / 8);
    uint32_t v = 0;
    for (DWORD i = 0; i < s.Format.dwRGBBitCount / 8; i++)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// Cuts the rectangle to the surface in place and returns false when nothing is left; the rectangle
// may then be inverted and must not be used.
bool DdClip(RECT* r, LONG width, LONG height)
{
    r->left = std::max(r->left, LONG(0));
    r->top = std::max(r->top, LONG(0));
    r->right = std::min(r->right, width);
    r->bottom = std::min(r->bottom, height);
    return r->left < r->right && r->top < r->bottom;
}

// --- the first interface's methods ---

DdSurface* Sf(IDirectDrawSurface* s) { return reinterpret_cast<DdSurface*>(s); }

HRESULT Sf1QueryInterface(IDirectDrawSurface*, REFIID, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOINTERFACE;
}
HRESULT Sf1Blt(IDirectDrawSurface* self, RECT* dst, IDirectDrawSurface* src, RECT* srcRect,
               DWORD flags, DDBLTFX* fx)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    const bool fill = flags & DDBLT_COLORFILL;
    HRESULT r = DDERR_INVALIDPARAMS;
    // The effects structure is checked only for a fill, which takes its colour from there. A
    // refusal here does not reach DdBlt, so it uses up no scripted loss.
    if (!fill || (fx && fx->dwSize == sizeof(DDBLTFX)))
        r = DdBlt(m, Sf(self), dst, src ? Sf(src) : nullptr, srcRect, fill, fx ? fx->dwFillColor : 0);
    DdRecord(m, "Blt", flags, srcRect, dst, 0, r);
    return r;
}
HRESULT Sf1GetAttachedSurface(IDirectDrawSurface* self, DWORD* caps, IDirectDrawSurface** out)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    *out = nullptr;
    DdSurface* back = Sf(self)->Back;
    // Only a request for a back buffer is answered. The surface handed out carries an extra
    // reference that the caller must release; while it is held, the back buffer outlives its
    // front.
    const HRESULT r = back && caps && (*caps & DDSCAPS_BACKBUFFER) ? DD_OK : DDERR_NOTFOUND;
    if (r == DD_OK) {
        back->Refs++;
        *out = reinterpret_cast<IDirectDrawSurface*>(back);
    }
    DdRecord(m, "GetAttachedSurface", caps ? *caps : 0, nullptr, nullptr, 0, r);
    return r;
}
HRESULT Sf1GetSurfaceDesc(IDirectDrawSurface* self, DDSURFACEDESC* desc)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC))
        return DDERR_INVALIDPARAMS;
    DdFillDesc(*Sf(self), desc);
    // The primary's pitch is reported as 0 here; a caller learns it from Lock.
    desc->lPitch = int32_t(Sf(self)->Kind == DD_PRIMARY ? 0 : Sf(self)->Pitch);
    return DD_OK;
}
HRESULT Sf1Lock(IDirectDrawSurface* self, RECT* rect, DDSURFACEDESC* desc, DWORD flags, HANDLE)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    HRESULT r = DDERR_INVALIDPARAMS;
    // Only whole-surface locks are supported, so a rectangle is refused before DdLock runs and no
    // screen lock is left held.
    if (desc && desc->dwSize == sizeof(DDSURFACEDESC) && !rect) {
        void* address = nullptr;
        ptrdiff_t pitch = 0, xPitch = 0;
        r = DdLock(m, Sf(self), &address, &pitch, &xPitch);
        if (r == DD_OK) {
            // The general description goes in first, so the address and pitch of this lock, set
            // after it, are what the caller sees.
            DdFillDesc(*Sf(self), desc);
            desc->lpSurface = address;
            desc->lPitch = int32_t(pitch);
        }
    }
    DdRecord(m, "Lock", flags, nullptr, nullptr, 0, r);
    return r;
}
HRESULT Sf1SetClipper(IDirectDrawSurface* self, IDirectDrawClipper* clipper)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    DdSurface* s = Sf(self);
    // The new clipper is referenced before the old one is released: setting the same clipper again
    // would otherwise drop its last reference and delete it. Both calls take the model's guard
    // again, so that lock must let the same thread in twice.
    if (clipper)
        clipper->lpVtbl->AddRef(clipper);
    if (s->Clipper)
        s->Clipper->lpVtbl->Release(s->Clipper);
    s->Clipper = clipper;
    DdRecord(m, "SetClipper", 0, nullptr, nullptr, 0, DD_OK);
    return DD_OK;
}
HRESULT Sf1SetColorKey(IDirectDrawSurface* self, DWORD flags, DDCOLORKEY* key)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    // DdSetColorKey writes the log entry itself, so none is added here.
    return DdSetColorKey(m, Sf(self), flags, key);
}
HRESULT Sf1UpdateOverlay(IDirectDrawSurface* self, RECT* src, IDirectDrawSurface* primary,
                         RECT* dst, DWORD flags, DDOVERLAYFX* fx)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    DdSurface* p = primary ? Sf(primary) : nullptr;
    // Asking for the key has an effect only once the primary has been given one; before that the
    // overlay is shown unkeyed and the call still succeeds.
    const bool keyed = (flags & DDOVER_KEYDEST) && p && p->HasDestKey;
    HRESULT r = DDERR_INVALIDPARAMS;
    // An effects structure of the wrong size is refused even without DDOVER_DDFX, and that flag is
    // refused without a structure.
    if ((!fx || fx->dwSize == sizeof(DDOVERLAYFX)) && (!(flags & DDOVER_DDFX) || fx))
        r = DdUpdateOverlay(m, Sf(self), src, p, dst, flags & DDOVER_SHOW, flags & DDOVER_HIDE,
                            keyed, keyed ? p->DestKey.dwColorSpaceLowValue : 0);
    DdRecord(m, "UpdateOverlay", flags, src, dst,
             keyed ? p->DestKey.dwColorSpaceLowValue : 0, r);
    return r;
}

// Callers reach methods by slot position, so the order must stay that of IDirectDrawSurface; a
// method the model does not offer keeps its place with DdUnusedMethod.
const IDirectDrawSurfaceVtbl kSurface1Vtbl = {
    Sf1QueryInterface, Sf1AddRef, Sf1Release, DdUnusedMethod, DdUnusedMethod, Sf1Blt,
    DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, Sf1Flip,
    Sf1GetAttachedSurface, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod,
    DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod,
    Sf1GetSurfaceDesc, DdUnusedMethod, DdUnusedMethod, Sf1Lock, DdUnusedMethod, Sf1Restore,
    Sf1SetClipper, Sf1SetColorKey, DdUnusedMethod, DdUnusedMethod, Sf1Unlock, Sf1UpdateOverlay,
    DdUnusedMethod, DdUnusedMethod,
};

// --- the clipper ---

DdClipper* Cl(IDirectDrawClipper* c) { return reinterpret_cast<DdClipper*>(c); }
HRESULT ClQueryInterface(IDirectDrawClipper*, REFIID, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOINTERFACE;
}
ULONG ClAddRef(IDirectDrawClipper* self)
{
    DdGuard lock(TheDDrawModel());
    return ULONG(++Cl(self)->Refs);
}
ULONG ClRelease(IDirectDrawClipper* self)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    DdClipper* c = Cl(self);
    if (--c->Refs > 0)
        return ULONG(c->Refs);
    // Taken off the list before it is deleted, because DDrawModelReset deletes whatever is still
    // listed.
    m.Clippers.erase(std::remove(m.Clippers.begin(), m.Clippers.end(), c), m.Clippers.end());
    delete c;
    return 0;
}
HRESULT ClSetHWnd(IDirectDrawClipper* self, DWORD, HWND window)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    // The script's FailClipper makes both this call and CreateClipper fail; a handle that is no
    // window is refused too, and the clipper keeps the window it had.
    const HRESULT r = m.Config.FailClipper || !IsWindow(window) ? DDERR_INVALIDPARAMS : DD_OK;
    if (r == DD_OK)
        Cl(self)->Window = window;
    DdRecord(m, "SetHWnd", 0, nullptr, nullptr, 0, r);
    return r;
}
const IDirectDrawClipperVtbl kClipperVtbl = {
    ClQueryInterface, ClAddRef, ClRelease, DdUnusedMethod, DdUnusedMethod,
    DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, ClSetHWnd,
};

// --- the first interface's object ---

DdObject* Ob(void* o) { return reinterpret_cast<DdObject*>(o); }

HRESULT Dd1QueryInterface(IDirectDraw* self, REFIID iid, void** out)
{
    return DdQueryInterface(self, iid, out);
}
ULONG Dd1AddRef(IDirectDraw* self) { return DdAddRef(self); }
ULONG Dd1Release(IDirectDraw* self) { return DdRelease(self); }
HRESULT Dd1CreateClipper(IDirectDraw*, DWORD flags, IDirectDrawClipper** out, IUnknown* outer)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    HRESULT r = DD_OK;
    if (!out || outer)
        r = DDERR_INVALIDPARAMS;
    else if (m.Config.FailClipper)
        r = DDERR_UNSUPPORTED;
    else {
        // Listed in the model so that a reset can free clippers the caller did not release.
        DdClipper* c = new DdClipper{&kClipperVtbl};
        m.Clippers.push_back(c);
        *out = reinterpret_cast<IDirectDrawClipper*>(c);
    }
    DdRecord(m, "CreateClipper", flags, nullptr, nullptr, 0, r);
    return r;
}
HRESULT Dd1CreateSurface(IDirectDraw*, DDSURFACEDESC* desc, IDirectDrawSurface** out,
                         IUnknown* outer)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    HRESULT r = DDERR_INVALIDPARAMS;
    if (out)
        *out = nullptr;
    if (desc && out && !outer && desc->dwSize == sizeof(DDSURFACEDESC) &&
        (desc->dwFlags & DDSD_CAPS)) {
        DdSurface* s = nullptr;
        r = DdCreateSurface(m, false, desc->dwFlags, desc->ddsCaps, desc->dwWidth,
                            desc->dwHeight, desc->dwBackBufferCount, &desc->ddpfPixelFormat, &s);
        if (r == DD_OK) {
            // DdCreateSurface serves both interfaces and leaves the method table to its caller.
            // The back buffer needs one as well, since GetAttachedSurface hands it out as an
            // interface pointer.
            s->Vtbl = &kSurface1Vtbl;
            if (s->Back)
                s->Back->Vtbl = &kSurface1Vtbl;
            *out = reinterpret_cast<IDirectDrawSurface*>(s);
        }
    }
    DdRecord(m, "CreateSurface", desc ? desc->ddsCaps : 0, nullptr, nullptr,
             desc ? desc->ddpfPixelFormat.dwFourCC : 0, r);
    return r;
}
HRESULT Dd1GetCaps(IDirectDraw*, DDCAPS* driver, DDCAPS* emulation)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    HRESULT r = DD_OK;
    // Either structure may be null, but not both, and one with a wrong size refuses the call
    // before anything is written.
    if ((driver && driver->dwSize != sizeof(DDCAPS)) ||
        (emulation && emulation->dwSize != sizeof(DDCAPS)) || (!driver && !emulation))
        r = DDERR_INVALIDPARAMS;
    else {
        if (driver) {
            *driver = m.Config.Caps;
            // Set again after the copy, since a configured Caps may carry another size.
            driver->dwSize = sizeof(DDCAPS);
        }
        if (emulation) {
            *emulation = DDCAPS{};
            // Emulation is reported with no capabilities at all, only its size.
            emulation->dwSize = sizeof(DDCAPS);
        }
    }
    DdRecord(m, "GetCaps", 0, nullptr, nullptr, 0, r);
    return r;
}

const IDirectDrawVtbl kObject1Vtbl = {
    Dd1QueryInterface, Dd1AddRef, Dd1Release, DdUnusedMethod, Dd1CreateClipper,
    DdUnusedMethod, Dd1CreateSurface, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod,
    DdUnusedMethod, Dd1GetCaps, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod,
    DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod,
    Dd1SetCooperativeLevel, DdUnusedMethod, DdUnusedMethod,
};

DdObject* DdNewObject(DDrawModel& m, bool newer)
{
    // The method table decides which interface the caller sees, while the object behind it has the
    // same type in both cases. The list owns it until DdRelease or a reset deletes it.
    DdObject* o = new DdObject{newer ? static_cast<const void*>(&kObject4Vtbl)
                                     : static_cast<const void*>(&kObject1Vtbl)};
    o->Newer = newer;
    m.Objects.push_back(o);
    return o;
}

// The object DirectDrawCreate hands out answers only IUnknown's methods.
HRESULT UnkQueryInterface(IUnknown* self, REFIID iid, void** out)
{
    return DdQueryInterface(self, iid, out);
}
ULONG UnkAddRef(IUnknown* self) { return DdAddRef(self); }
ULONG UnkRelease(IUnknown* self) { return DdRelease(self); }
const IUnknownVtbl kObjectUnknownVtbl = {UnkQueryInterface, UnkAddRef, UnkRelease};

}  // namespace

// --- what both interfaces share (ddraw_model_internal.h) ---

DDrawModel& TheDDrawModel()
{
    static DDrawModel model;
    return model;
}



void DdRecord(DDrawModel& m, const char* method, DWORD flags, const RECT* src, const RECT* dst,
              DWORD key, HRESULT result)
{
    // Null rectangles are logged as empty ones, and the others are copied, so the log does not
    // depend on the caller's memory. The caller must hold the model's guard.
    DDrawModelCall call{method, flags, src ? *src : RECT{}, dst ? *dst : RECT{}, key, result};
    m.Calls.push_back(call);
}

// One of the scripted losses, or none.
bool DdLost(DDrawModel& m)
{
    // A positive count is used up one by one, so 2 fails two calls and lets the third through; a
    // negative count is not lowered and loses without end.
    if (m.LoseCount == 0)
        return false;
    if (m.LoseCount > 0)
        m.LoseCount--;
    return true;
}

HRESULT DdCreateSurface(DDrawModel& m, bool newer, DWORD flags, DWORD caps, DWORD width,
                        DWORD height, DWORD backBuffers, const DDPIXELFORMAT* format,
                        DdSurface** out)
{
    const DWORD primaryCaps = newer ? DDSCAPS4_PRIMARYSURFACE : DDSCAPS_PRIMARYSURFACE;
    const DWORD overlayCaps = newer ? DDSCAPS4_OVERLAY : DDSCAPS_OVERLAY;
    const DWORD flipCaps = newer ? DDSCAPS4_FLIP : (DDSCAPS_FLIP | DDSCAPS_COMPLEX);
    // Owned here until it is handed out, so each early refusal frees it; the lists and the video
    // memory count are touched only after the checks have passed.
    auto s = std::make_unique<DdSurface>();
    s->Newer = newer;
    s->Caps = caps;
    if (caps & primaryCaps) {
        // The temporary access ends with this statement, so the screen's lock is free again when
        // DdScreenFormat takes it below. Base is only tested, not read through.
        const PixelSurface px = ScreenAccess().Surface;
        if (!px.Base)
            return DDERR_GENERIC;
        // The first interface cannot describe a frame buffer whose pixels are not side by
        // side in a row.
        if (!newer && px.XStride != px.Bits)
            return DDERR_UNSUPPORTED;
        s->Kind = DD_PRIMARY;
        s->Width = DWORD(px.Width);
        s->Height = DWORD(px.Height);
        s->Format = DdScreenFormat();
        *out = s.release();
        m.Surfaces.push_back(*out);
        return DD_OK;
    }
    if (!(flags & DDSD_WIDTH) || !(flags & DDSD_HEIGHT) || width == 0 || height == 0 ||
        width > DD_MOST_SIDE || height > DD_MOST_SIDE)
        return DDERR_INVALIDPARAMS;
    s->Kind = (caps & overlayCaps) ? DD_OVERLAY : DD_OFFSCREEN;
    s->Width = width;
    s->Height = height;
    const DDPIXELFORMAT screen = DdScreenFormat();
    // Without a pixel format the surface takes the screen's. On a paletted screen that default is
    // refused further down, as it lacks DDPF_RGB.
    s->Format = (flags & DDSD_PIXELFORMAT) && format ? *format : screen;
    s->Format.dwSize = sizeof(DDPIXELFORMAT);
    if (s->Format.dwFlags & DDPF_FOURCC) {
        // A FourCC surface must be an overlay, have a known layout and be on the configured list;
        // failing one of these gives the same error.
        const auto& codes = m.Config.OverlayFourCCs;
        if (s->Kind != DD_OVERLAY || !DdIsYuvFourCC(s->Format.dwFourCC, &s->Layout) ||
            std::find(codes.begin(), codes.end(), s->Format.dwFourCC) == codes.end())
            return DDERR_INVALIDPIXELFORMAT;
        // Chroma samples are shared by two columns, and in most planar codes by two rows, so an
        // odd side would leave half a sample. The height rule covers each planar code, YV16
        // included.
        if (s->Layout != DD_PACKED && (height & 1))
            return DDERR_INVALIDPARAMS;
        if (width & 1)
            return DDERR_INVALIDPARAMS;
    } else {
        if (!(s->Format.dwFlags & DDPF_RGB) || s->Format.dwRGBBitCount != screen.dwRGBBitCount ||
            s->Format.dwRBitMask != screen.dwRBitMask || s->Format.dwGBitMask != screen.dwGBitMask ||
            s->Format.dwBBitMask != screen.dwBBitMask)
            return DDERR_INVALIDPIXELFORMAT;
        // DdDescribePlane can show RGB memory only as 565 or 32-bit, hence the limit on the
        // screen's depth.
        if (s->Kind == DD_OVERLAY &&
            (!m.Config.RgbOverlay || (screen.dwRGBBitCount != 16 && screen.dwRGBBitCount != 32)))
            return DDERR_INVALIDPIXELFORMAT;
        if (s->Kind == DD_OFFSCREEN && !m.Config.OffScreen)
            return DDERR_OUTOFVIDEOMEMORY;
        s->Layout = DD_RGB;
    }
    const bool chain = (caps & flipCaps) && (flags & DDSD_BACKBUFFERCOUNT) && backBuffers > 0;
    // A chain is one overlay with exactly one back buffer; two or more, or a chain on an
    // off-screen surface, are unsupported.
    if (chain && (!m.Config.BackBuffers || backBuffers != 1 || s->Kind != DD_OVERLAY))
        return DDERR_UNSUPPORTED;
    const size_t bytes = DdSurfaceBytes(s->Layout, s->Format.dwFourCC, width, height,
                                        s->Format.dwRGBBitCount, &s->Pitch);
    // Both buffers are weighed before either is charged, so a chain that does not fit leaves
    // nothing behind. With 300000 bytes configured, a 320 by 240 YV12 chain takes 230400, and a
    // second one finds 69600 left and fails. The minimum covers a configuration lowered below what
    // is already used.
    const size_t total = chain ? 2 * bytes : bytes;
    if (total > m.Config.VideoMemory - std::min(m.Used, m.Config.VideoMemory))
        return DDERR_OUTOFVIDEOMEMORY;
    // A fresh surface holds 0xCD bytes, so memory the caller has not written does not read as
    // zeros.
    s->Memory.assign(bytes, 0xCD);
    m.Used += bytes;
    if (chain) {
        // Copied once the size, format, pitch and memory are settled, but before Back is set, so
        // the back buffer matches its front, has its own memory and has no back buffer itself.
        auto back = std::make_unique<DdSurface>(*s);
        back->Caps = (caps & ~primaryCaps) | (newer ? DDSCAPS4_BACKBUFFER : DDSCAPS_BACKBUFFER);
        back->Front = s.get();
        s->Back = back.release();
        m.Used += bytes;
        m.Surfaces.push_back(s->Back);
    }
    *out = s.release();
    m.Surfaces.push_back(*out);
    return DD_OK;
}

// The lock of a surface: its first pixel, pitch and x pitch.
HRESULT DdLock(DDrawModel& m, DdSurface* s, void** address, ptrdiff_t* pitch, ptrdiff_t* xPitch)
{
    // Tested before the scripted loss, so locking a surface twice does not use one up. The screen
    // is held only after both refusals, which lets DdUnlock pair each successful lock with one
    // release.
    if (s->Locked)
        return DDERR_SURFACEBUSY;
    if (DdLost(m))
        return DDERR_SURFACELOST;
    DdHoldScreen();
    if (s->Kind == DD_PRIMARY) {
        const PixelSurface& px = ddScreen->Surface;
        // For the newer interface a script may replace the address and pitches reported for the
        // primary; the screen's lock is held all the same.
        if (m.Config.PrimaryOverride && s->Newer) {
            *address = m.Config.Primary4.lpSurface;
            *pitch = m.Config.Primary4.lPitch;
            *xPitch = m.Config.Primary4.lXPitch;
        } else {
            *address = px.Base;
            *pitch = px.YStride / 8;
            *xPitch = px.XStride / 8;
        }
        ddPrimaryWritten = true;
    } else {
        *address = s->Memory.data();
        *pitch = s->Pitch;
        *xPitch = s->Layout == DD_RGB ? ptrdiff_t(s->Format.dwRGBBitCount / 8)
                  : s->Layout == DD_PACKED ? 2
                                           : 1;
    }
    s->Locked = true;
    return DD_OK;
}

HRESULT DdUnlock(DdSurface* s)
{
    // An unmatched unlock must stop here, or it would release the hold that belongs to another
    // locked surface of this thread.
    if (!s->Locked)
        return DDERR_NOTLOCKED;
    s->Locked = false;
    DdReleaseScreen();
    return DD_OK;
}

HRESULT DdRestore(DDrawModel& m)
{
    // A count of 0 refuses, a positive one is used up call by call, and a negative one, the value
    // after a reset, succeeds without end. Neither the pending losses nor the surfaces' contents
    // are changed.
    if (m.Restores == 0)
        return DDERR_GENERIC;
    if (m.Restores > 0)
        m.Restores--;
    return DD_OK;
}

// Blt onto the primary: a colour fill, or an RGB surface stretched by the nearest pixel.
HRESULT DdBlt(DDrawModel& m, DdSurface* dst, const RECT* dstRect, DdSurface* src,
              const RECT* srcRect, bool fill, DWORD colour)
{
    // Asked before the arguments are checked, so a blit that would be refused still uses up a
    // scripted loss.
    if (DdLost(m))
        return DDERR_SURFACELOST;
    if (dst->Kind != DD_PRIMARY || (!fill && (!src || src->Layout != DD_RGB)))
        return DDERR_UNSUPPORTED;
    ScreenAccess screen;
    const PixelSurface& px = screen.Surface;
    RECT d = dstRect ? *dstRect : RECT{0, 0, px.Width, px.Height};
    RECT sr = srcRect || !src ? (srcRect ? *srcRect : RECT{}) : RECT{0, 0, LONG(src->Width), LONG(src->Height)};
    if (d.right <= d.left || d.bottom <= d.top)
        return DDERR_INVALIDPARAMS;
    if (!fill && (sr.left < 0 || sr.top < 0 || sr.right > LONG(src->Width) ||
                  sr.bottom > LONG(src->Height) || sr.right <= sr.left || sr.bottom <= sr.top))
        return DDERR_INVALIDPARAMS;
    // Scaling is measured from the unclipped rectangle, so clipping drops pixels without shifting
    // the picture. With a 100-pixel source stretched over -50 to 150, the first visible column, x
    // = 0, reads source column 50 * 100 / 200 = 25.
    const RECT whole = d;
    RECT c = d;
    // A destination wholly off the screen counts as success with nothing drawn.
    if (!DdClip(&c, px.Width, px.Height))
        return DD_OK;
    for (LONG y = c.top; y < c.bottom; y++) {
        for (LONG x = c.left; x < c.right; x++) {
            uint32_t v = colour;
            if (!fill) {
                // The product is taken in 64 bits so that large rectangles do not overflow. The
                // offset stays below the destination's width, so the result stays inside the
                // source rectangle: in the example above the last column, 149, reads 199 * 100 /
                // 200 = 99.
                const int64_t sx = sr.left + (int64_t(x) - whole.left) * (sr.right - sr.left) /
                                                 (whole.right - whole.left);
                const int64_t sy = sr.top + (int64_t(y) - whole.top) * (sr.bottom - sr.top) /
                                                (whole.bottom - whole.top);
                v = DdReadRgb(*src, int(sx), int(sy));
            }
            PixelSurfaceWrite(px, x, y, v);
        }
    }
    screen.Dirty(c);
    return DD_OK;
}

// UpdateOverlay of either interface: show (with the key when asked) or hide.
HRESULT DdUpdateOverlay(DDrawModel& m, DdSurface* s, const RECT* src, DdSurface* primary,
                        const RECT* dst, bool show, bool hide, bool keyed, DWORD key)
{
    // A back buffer, known by its Front, cannot be shown by itself, and the primary is required
    // even for hiding.
    if (s->Kind != DD_OVERLAY || !primary || primary->Kind != DD_PRIMARY || s->Front)
        return DDERR_INVALIDPARAMS;
    // Hiding wins when both flags are given, and it ignores the rectangles. The plane is kept for
    // the next showing.
    if (hide) {
        s->Shown = false;
        if (s->Plane)
            DisplayPlaneHide(s->Plane);
        return DD_OK;
    }
    // With neither flag the call only updates an overlay already on the screen; for a hidden one
    // it succeeds without checking or keeping the rectangles.
    if (!show && !s->Shown)
        return DD_OK;
    DisplayPlane shape;
    shape.Source = src ? *src : RECT{0, 0, LONG(s->Width), LONG(s->Height)};
    shape.Destination = dst ? *dst : RECT{0, 0, LONG(primary->Width), LONG(primary->Height)};
    const RECT& r = shape.Source;
    if (r.left < 0 || r.top < 0 || r.right > LONG(s->Width) || r.bottom > LONG(s->Height) ||
        r.right <= r.left || r.bottom <= r.top || shape.Destination.right <= shape.Destination.left ||
        shape.Destination.bottom <= shape.Destination.top)
        return DDERR_INVALIDPARAMS;
    shape.Keyed = keyed;
    shape.Key = key;
    // Above 16 bits the key compares the 24 colour bits and leaves out the top byte; otherwise it
    // compares 16 bits.
    shape.KeyMask = primary->Format.dwRGBBitCount > 16 ? 0xFFFFFFu : 0xFFFFu;
    // Stored only after validation, so a refused call leaves the overlay as it was shown.
    s->Shape = shape;
    s->Shown = true;
    (void)m;
    DdShowPlane(s);
    return DD_OK;
}

HRESULT DdFlip(DDrawModel& m, DdSurface* s)
{
    if (!s->Back || s->Kind != DD_OVERLAY)
        return DDERR_INVALIDPARAMS;
    if (DdLost(m))
        return DDERR_SURFACELOST;
    // The swap would change the memory behind an address the caller still holds, so a lock on
    // either buffer refuses the flip. The loss is asked first here, so a busy flip can use one up.
    if (s->Locked || s->Back->Locked)
        return DDERR_SURFACEBUSY;
    // The buffers change places without copying pixels, and both surface objects keep their
    // identity. The plane must then be shown again, because the front's first byte has moved.
    std::swap(s->Memory, s->Back->Memory);
    m.Flips++;
    DdShowPlane(s);
    return DD_OK;
}

void DdReleaseSurface(DDrawModel& m, DdSurface* s)
{
    if (--s->Refs > 0)
        return;
    // Without this the thread's lock count would stay raised and the screen would remain held
    // after the surface is gone.
    if (s->Locked)
        DdUnlock(s);
    if (s->Clipper)
        s->Clipper->lpVtbl->Release(s->Clipper);
    if (DdSurface* back = s->Back) {
        // Both links are cut before the back buffer is released, so the nested call does not reach
        // back into this surface. If the caller holds its own reference, the back buffer lives on
        // without a front.
        back->Front = nullptr;
        s->Back = nullptr;
        DdReleaseSurface(m, back);
    }
    // A back buffer deleted first is unlinked from its front, which then refuses to flip.
    if (s->Front)
        s->Front->Back = nullptr;
    DdForget(m, s);
}

HRESULT DdUnusedMethod(void*) { return DDERR_UNSUPPORTED; }
ULONG Sf1AddRef(IDirectDrawSurface* self)
{
    DdGuard lock(TheDDrawModel());
    return ULONG(++Sf(self)->Refs);
}
ULONG Sf1Release(IDirectDrawSurface* self)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    // Worked out beforehand, since the surface may be deleted by the next call.
    const int left = Sf(self)->Refs - 1;
    DdReleaseSurface(m, Sf(self));
    return ULONG(std::max(left, 0));
}
HRESULT Sf1Flip(IDirectDrawSurface* self, IDirectDrawSurface*, DWORD flags)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    const HRESULT r = DdFlip(m, Sf(self));
    DdRecord(m, "Flip", flags, nullptr, nullptr, 0, r);
    return r;
}
HRESULT Sf1Restore(IDirectDrawSurface*)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    const HRESULT r = DdRestore(m);
    DdRecord(m, "Restore", 0, nullptr, nullptr, 0, r);
    return r;
}
HRESULT DdSetColorKey(DDrawModel& m, DdSurface* s, DWORD flags, DDCOLORKEY* key)
{
    HRESULT r = DD_OK;
    // Only the primary takes a key, and the flags must be exactly DDCKEY_DESTOVERLAY. An overlay
    // already on the screen keeps its old key until the next UpdateOverlay.
    if (m.Config.FailColorKey || !key || s->Kind != DD_PRIMARY || flags != DDCKEY_DESTOVERLAY)
        r = DDERR_UNSUPPORTED;
    else {
        s->DestKey = *key;
        s->HasDestKey = true;
    }
    DdRecord(m, "SetColorKey", flags, nullptr, nullptr, key ? key->dwColorSpaceLowValue : 0, r);
    return r;
}
HRESULT Sf1Unlock(IDirectDrawSurface* self, void*)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    const HRESULT r = DdUnlock(Sf(self));
    DdRecord(m, "Unlock", 0, nullptr, nullptr, 0, r);
    return r;
}


ULONG DdAddRef(void* self)
{
    DdGuard lock(TheDDrawModel());
    return ULONG(++Ob(self)->Refs);
}
ULONG DdRelease(void* self)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    DdObject* o = Ob(self);
    if (--o->Refs > 0)
        return ULONG(o->Refs);
    // Only the object goes: surfaces and clippers made through it stay in the model until they are
    // released or reset.
    m.Objects.erase(std::remove(m.Objects.begin(), m.Objects.end(), o), m.Objects.end());
    delete o;
    return 0;
}
HRESULT Dd1SetCooperativeLevel(IDirectDraw*, HWND, DWORD flags)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    m.Cooperative = flags;
    DdRecord(m, "SetCooperativeLevel", flags, nullptr, nullptr, 0, DD_OK);
    return DD_OK;
}

HRESULT DdQueryInterface(void* self, REFIID iid, void** out)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    (void)self;
    if (!out || !iid)
        return E_POINTER;
    *out = nullptr;
    HRESULT r = E_NOINTERFACE;
    // Each match makes a new object with its own count instead of adding a reference to the one
    // asked, so the caller releases both. The script decides which interfaces exist; other
    // identifiers, IUnknown included, are refused.
    if (IsEqualGUID(*iid, IID_IDirectDraw) && m.Config.First) {
        *out = DdNewObject(m, false);
        r = S_OK;
    } else if (IsEqualGUID(*iid, IID_IDirectDraw4) && m.Config.Newer) {
        *out = DdNewObject(m, true);
        r = S_OK;
    }
    // The log's flags field tells the interfaces apart: 4 for the newer one, 1 for whatever else
    // was asked.
    DdRecord(m, "QueryInterface", IsEqualGUID(*iid, IID_IDirectDraw4) ? 4 : 1, nullptr, nullptr,
             0, r);
    return r;
}

HRESULT DirectDrawCreate(const GUID* driver, IUnknown** out, IUnknown* outer)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    if (!out || driver || outer)
        return DDERR_INVALIDPARAMS;
    DdObject* created = DdNewObject(m, false);
    // The first interface's table is replaced, so the caller has to go through QueryInterface to
    // get a working interface.
    created->Vtbl = &kObjectUnknownVtbl;
    *out = reinterpret_cast<IUnknown*>(created);
    DdRecord(m, "DirectDrawCreate", 0, nullptr, nullptr, 0, DD_OK);
    return DD_OK;
}

void DDrawModelReset()
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    // Surfaces are deleted here without regard to their counts, so pointers a caller still holds
    // must not be used afterwards. DdForget is not called, as it erases from the list being
    // walked.
    for (DdSurface* s : m.Surfaces) {
        if (s->Plane)
            DisplayPlaneRemove(s->Plane);
        delete s;
    }
    for (DdObject* o : m.Objects)
        delete o;
    for (DdClipper* c : m.Clippers)
        delete c;
    m.Surfaces.clear();
    m.Objects.clear();
    m.Clippers.clear();
    m.Calls.clear();
    m.Used = 0;
    m.LoseCount = 0;
    // Restore succeeds without limit until DDrawModelLoseSurfaces sets a count.
    m.Restores = -1;
    m.Flips = 0;
    m.Cooperative = 0;
    m.Config = DDrawModelConfig{};
    m.Config.Caps.dwSize = sizeof(DDCAPS);
    m.Config.Caps4.dwSize = sizeof(DDCAPS4);
}

void DDrawModelConfigure(const DDrawModelConfig& config)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    // Replaces the whole configuration, but surfaces already made keep their memory and format;
    // only later calls see the change.
    m.Config = config;
}

void DDrawModelLoseSurfaces(int count, int restores)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    // With a count of 1 and 2 restores, the next lock, blit or flip that asks is lost, two Restore
    // calls succeed and a third fails. Negative values do not run out.
    m.LoseCount = count;
    m.Restores = restores;
}

std::vector<DDrawModelCall> DDrawModelCalls()
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    // Returned as a copy, so the caller can go through it while further calls are logged.
    return m.Calls;
}

void DDrawModelClearCalls()
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    m.Calls.clear();
}

DDrawModelState DDrawModelGetState()
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    DDrawModelState s{};
    s.Objects = int(m.Objects.size());
    s.Surfaces = int(m.Surfaces.size());
    s.Clippers = int(m.Clippers.size());
    s.VideoMemoryUsed = m.Used;
    s.Flips = m.Flips;
    s.CooperativeFlags = m.Cooperative;
    // With several overlays shown, or several surfaces with clippers, the one latest in the list
    // is reported.
    for (const DdSurface* x : m.Surfaces) {
        if (x->Shown && x->Plane)
            s.OverlayPlane = x->Plane;
        if (x->Clipper)
            s.ClipperWindow = Cl(x->Clipper)->Window;
    }
    return s;
}

}  // namespace host
