// The display library "DDRAW.DLL" model's newer interface (IDirectDraw4 and its surfaces):
// the same surfaces and calls as the first interface's, with its own descriptions, flags,
// attached-surface walk and method order.
#include "host/device/models/ddraw_model.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "host/device/models/ddraw_model_internal.h"

namespace host {

namespace {

// Answers the calls made through the IDirectDraw4 and IDirectDrawSurface4 tables by checking the
// newer structures, casting the interface pointer and passing the work to the calls both
// interfaces share. A surface pointer is the DdSurface itself, whose first member is the table
// pointer, so the cast needs no adjustment either way. Dd4CreateSurface gives a new surface and
// its back buffer the table defined here, and later surface calls arrive through it. Methods that
// touch the model themselves hold a DdGuard, which takes the screen's lock before the model's; the
// thin forwarders take none.
DdSurface* Sf4(IDirectDrawSurface4* s) { return reinterpret_cast<DdSurface*>(s); }

HRESULT Sf4QueryInterface(IDirectDrawSurface4*, REFIID, void** out)
{
    // Cleared before the refusal, so a caller that ignores the result does not go on with a stale
    // pointer.
    if (out)
        *out = nullptr;
    return E_NOINTERFACE;
}
ULONG Sf4AddRef(IDirectDrawSurface4* self)
{
    return Sf1AddRef(reinterpret_cast<IDirectDrawSurface*>(self));
}
ULONG Sf4Release(IDirectDrawSurface4* self)
{
    return Sf1Release(reinterpret_cast<IDirectDrawSurface*>(self));
}
HRESULT Sf4Blt(IDirectDrawSurface4* self, RECT* dst, IDirectDrawSurface4* src, RECT* srcRect,
               DWORD flags, DDBLTFX4* fx)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    const bool fill = flags & DDBLT4_COLORFILL;
    HRESULT r = DDERR_INVALIDPARAMS;
    // Only a colour fill needs the effects record, so its size is checked for a fill alone. A fill
    // without a record, or with one of another size, leaves r at DDERR_INVALIDPARAMS and never
    // reaches DdBlt.
    if (!fill || (fx && fx->dwSize == sizeof(DDBLTFX4)))
        r = DdBlt(m, Sf4(self), dst, src ? Sf4(src) : nullptr, srcRect, fill,
                  fx ? fx->dwFillColor : 0);
    // Refused calls are logged too, with their result.
    DdRecord(m, "Blt", flags, srcRect, dst, 0, r);
    return r;
}
HRESULT Sf4EnumAttachedSurfaces(IDirectDrawSurface4* self, void* context,
                                LPDDENUMSURFACESCALLBACK4 callback)
{
    DDrawModel& m = TheDDrawModel();
    // The guard sits on the heap so that it can be dropped before the callback runs, earlier than
    // the end of the scope.
    auto lock = std::make_unique<DdGuard>(m);
    DdRecord(m, "EnumAttachedSurfaces", 0, nullptr, nullptr, 0, DD_OK);
    DdSurface* back = Sf4(self)->Back;
    if (!callback)
        return DDERR_INVALIDPARAMS;
    // A surface without a back buffer has nothing to enumerate: the call succeeds and the callback
    // is not called.
    if (!back)
        return DD_OK;
    // The callback receives a counted pointer, as in DirectDraw 4, and the count is the callback's
    // to release. It is taken while the lock is still held.
    back->Refs++;
    DDSURFACEDESC4 desc{};
    desc.dwSize = sizeof desc;
    DdFillDesc(*back, &desc);
    // The application's code runs without the screen's or the model's lock, so other threads are
    // not held up by it. The description is a local copy, good only during the callback.
    lock.reset();
    callback(reinterpret_cast<IDirectDrawSurface4*>(back), &desc, context);
    return DD_OK;
}
// The caller's choice of target surface is dropped; null is passed on in its place.
HRESULT Sf4Flip(IDirectDrawSurface4* self, IDirectDrawSurface4*, DWORD flags)
{
    return Sf1Flip(reinterpret_cast<IDirectDrawSurface*>(self), nullptr, flags);
}
HRESULT Sf4GetSurfaceDesc(IDirectDrawSurface4* self, DDSURFACEDESC4* desc)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    // DdFillDesc clears the whole record and keeps only dwSize, so the size has to be proved right
    // before anything is written.
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC4))
        return DDERR_INVALIDPARAMS;
    DdSurface* s = Sf4(self);
    DdFillDesc(*s, desc);
    if (s->Kind == DD_PRIMARY) {
        if (m.Config.PrimarySystemMemory)
            desc->ddsCaps |= DDSCAPS4_SYSTEMMEMORY;
        // The configured override replaces size and both pitches together; without it the pitches
        // follow the screen's present layout.
        if (m.Config.PrimaryOverride) {
            desc->dwWidth = m.Config.Primary4.dwWidth;
            desc->dwHeight = m.Config.Primary4.dwHeight;
            desc->lPitch = m.Config.Primary4.lPitch;
            desc->lXPitch = m.Config.Primary4.lXPitch;
        } else {
            // Strides are in bits and pitches in bytes, both signed: a YStride of -3840 gives an
            // lPitch of -480.
            desc->lPitch = int32_t(lock.Screen.Surface.YStride / 8);
            desc->lXPitch = int32_t(lock.Screen.Surface.XStride / 8);
        }
    } else {
        desc->lPitch = int32_t(s->Pitch);
        // Bytes from one pixel to the next: 16-bit RGB gives 16 / 8 = 2, a packed layout 2, and
        // the planar layouts 1.
        desc->lXPitch = s->Layout == DD_RGB ? int32_t(s->Format.dwRGBBitCount / 8)
                        : s->Layout == DD_PACKED ? 2
                                                 : 1;
    }
    return DD_OK;
}
HRESULT Sf4Lock(IDirectDrawSurface4* self, RECT* rect, DDSURFACEDESC4* desc, DWORD flags,
                HANDLE)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    HRESULT r = DDERR_INVALIDPARAMS;
    // Only the whole surface can be locked: a rectangle is refused, as is a description of the
    // wrong size.
    if (desc && desc->dwSize == sizeof(DDSURFACEDESC4) && !rect) {
        void* address = nullptr;
        ptrdiff_t pitch = 0, xPitch = 0;
        r = DdLock(m, Sf4(self), &address, &pitch, &xPitch);
        if (r == DD_OK) {
            // Has to come before the address and pitches are stored, because it zeroes the record.
            // When DdLock fails the caller's description is left as it was.
            DdFillDesc(*Sf4(self), desc);
            // Under the override the size comes from the configuration, while the address and
            // pitches below still come from DdLock.
            if (Sf4(self)->Kind == DD_PRIMARY && m.Config.PrimaryOverride) {
                desc->dwWidth = m.Config.Primary4.dwWidth;
                desc->dwHeight = m.Config.Primary4.dwHeight;
            }
            desc->lpSurface = address;
            desc->lPitch = int32_t(pitch);
            desc->lXPitch = int32_t(xPitch);
        }
    }
    DdRecord(m, "Lock", flags, nullptr, nullptr, 0, r);
    return r;
}
HRESULT Sf4Restore(IDirectDrawSurface4* self)
{
    return Sf1Restore(reinterpret_cast<IDirectDrawSurface*>(self));
}
HRESULT Sf4SetColorKey(IDirectDrawSurface4* self, DWORD flags, DDCOLORKEY* key)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    return DdSetColorKey(m, Sf4(self), flags, key);
}
HRESULT Sf4Unlock(IDirectDrawSurface4* self, RECT*)
{
    return Sf1Unlock(reinterpret_cast<IDirectDrawSurface*>(self), nullptr);
}
HRESULT Sf4UpdateOverlay(IDirectDrawSurface4* self, RECT* src, IDirectDrawSurface4* primary,
                         RECT* dst, DWORD flags, DDOVERLAYFX4* fx)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    // The key counts only when the flag is set and a record is there to hold it; only the low end
    // of the colour range is used.
    const bool keyed = (flags & DDOVER4_KEYDESTOVERRIDE) && fx;
    const DWORD key = keyed ? fx->dckDestColorkey.dwColorSpaceLowValue : 0;
    HRESULT r = DDERR_INVALIDPARAMS;
    // The record may be left out unless the key flag asks for it; when given, its size must match.
    if ((!fx || fx->dwSize == sizeof(DDOVERLAYFX4)) && (!(flags & DDOVER4_KEYDESTOVERRIDE) || fx))
        r = DdUpdateOverlay(m, Sf4(self), src, primary ? Sf4(primary) : nullptr, dst,
                            flags & DDOVER4_SHOW, flags & DDOVER4_HIDE, keyed, key);
    DdRecord(m, "UpdateOverlay", flags, src, dst, key, r);
    return r;
}

// The entries are matched by position, so they must keep the member order of
// IDirectDrawSurface4Vtbl. DdUnusedMethod holds the places of the methods the model does not
// implement.
const IDirectDrawSurface4Vtbl kSurface4Vtbl = {
    Sf4QueryInterface, Sf4AddRef, Sf4Release, DdUnusedMethod, Sf4Blt, Sf4EnumAttachedSurfaces,
    DdUnusedMethod, Sf4Flip, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod,
    DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod,
    Sf4GetSurfaceDesc, DdUnusedMethod, Sf4Lock, DdUnusedMethod, Sf4Restore, DdUnusedMethod,
    Sf4SetColorKey, DdUnusedMethod, DdUnusedMethod, Sf4Unlock, Sf4UpdateOverlay, DdUnusedMethod,
    DdUnusedMethod, DdUnusedMethod, DdUnusedMethod,
};

HRESULT Dd4QueryInterface(IDirectDraw4* self, REFIID iid, void** out)
{
    return DdQueryInterface(self, iid, out);
}
ULONG Dd4AddRef(IDirectDraw4* self) { return DdAddRef(self); }
ULONG Dd4Release(IDirectDraw4* self) { return DdRelease(self); }
HRESULT Dd4CreateSurface(IDirectDraw4*, DDSURFACEDESC4* desc, IDirectDrawSurface4** out,
                         IUnknown* outer)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    HRESULT r = DDERR_INVALIDPARAMS;
    if (out)
        *out = nullptr;
    // Aggregation is refused, and DDSD_CAPS must be set because the capabilities are passed on to
    // DdCreateSurface.
    if (desc && out && !outer && desc->dwSize == sizeof(DDSURFACEDESC4) &&
        (desc->dwFlags & DDSD_CAPS)) {
        DdSurface* s = nullptr;
        r = DdCreateSurface(m, true, desc->dwFlags, desc->ddsCaps, desc->dwWidth,
                            desc->dwHeight, desc->dwBackBufferCount, &desc->ddpfPixelFormat, &s);
        if (r == DD_OK) {
            s->Vtbl = &kSurface4Vtbl;
            // The back buffer needs the same table, since Sf4EnumAttachedSurfaces hands it out as
            // an IDirectDrawSurface4.
            if (s->Back)
                s->Back->Vtbl = &kSurface4Vtbl;
            *out = reinterpret_cast<IDirectDrawSurface4*>(s);
        }
    }
    DdRecord(m, "CreateSurface", desc ? desc->ddsCaps : 0, nullptr, nullptr,
             desc ? desc->ddpfPixelFormat.dwFourCC : 0, r);
    return r;
}
HRESULT Dd4GetCaps(IDirectDraw4*, DDCAPS4* driver, DDCAPS4* emulation)
{
    DDrawModel& m = TheDDrawModel();
    DdGuard lock(m);
    HRESULT r = DD_OK;
    // One record of the wrong size refuses the whole call, so neither record is written; asking
    // for neither is refused as well.
    if ((driver && driver->dwSize != sizeof(DDCAPS4)) ||
        (emulation && emulation->dwSize != sizeof(DDCAPS4)) || (!driver && !emulation))
        r = DDERR_INVALIDPARAMS;
    else {
        if (driver) {
            *driver = m.Config.Caps4;
            // The copy above overwrites the caller's size with whatever the configuration holds,
            // so it is put back.
            driver->dwSize = sizeof(DDCAPS4);
        }
        // Emulation reports no capabilities: everything but the size is zero.
        if (emulation) {
            *emulation = DDCAPS4{};
            emulation->dwSize = sizeof(DDCAPS4);
        }
    }
    DdRecord(m, "GetCaps", 0, nullptr, nullptr, 0, r);
    return r;
}
HRESULT Dd4SetCooperativeLevel(IDirectDraw4*, HWND, DWORD flags)
{
    return Dd1SetCooperativeLevel(nullptr, nullptr, flags);
}

}  // namespace

// External linkage comes from the extern declaration in the internal header; a const object would
// otherwise be private to its source file. As with the surface table, position decides which
// method a caller reaches.
const IDirectDraw4Vtbl kObject4Vtbl = {
    Dd4QueryInterface, Dd4AddRef, Dd4Release, DdUnusedMethod, DdUnusedMethod,
    Dd4CreateSurface, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, Dd4GetCaps,
    DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod,
    DdUnusedMethod, DdUnusedMethod, Dd4SetCooperativeLevel, DdUnusedMethod, DdUnusedMethod,
    DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod, DdUnusedMethod,
};

}  // namespace host
