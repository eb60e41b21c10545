// Private to the "DDRAW.DLL" model (ddraw_model.cpp, ddraw_model4.cpp): the objects,
// surfaces and clipper behind the interface pointers, the model's state, and the calls both
// interfaces share.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "host/device/models/ddraw_model.h"
#include "host/window/display.h"
#include "host/window/overlay_plane.h"
#include "host/window/window_internal.h"

namespace host {

constexpr uint32_t DdFourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// The largest surface the model makes: beyond it CreateSurface answers out of memory.
constexpr DWORD DD_MOST_SIDE = 4096;

enum DdKind { DD_PRIMARY, DD_OVERLAY, DD_OFFSCREEN };

// How a surface holds its pixels.
enum DdLayout { DD_RGB, DD_PLANAR, DD_PLANAR_PITCH, DD_PACKED };

struct DdSurface {
    const void* Vtbl;  // the interface pointer points here
    int Refs = 1;
    bool Newer = false;
    DdKind Kind = DD_OFFSCREEN;
    DWORD Width = 0;
    DWORD Height = 0;
    DDPIXELFORMAT Format{};
    DdLayout Layout = DD_RGB;
    DWORD Caps = 0;
    std::vector<uint8_t> Memory;
    ptrdiff_t Pitch = 0;
    DdSurface* Back = nullptr;   // the flip chain's other buffer
    DdSurface* Front = nullptr;  // of a back buffer
    bool Locked = false;
    bool Shown = false;          // an overlay put up by UpdateOverlay
    int Plane = 0;
    DisplayPlane Shape{};        // the plane's rectangles and key while shown
    DDCOLORKEY DestKey{};        // the primary's destination overlay key
    bool HasDestKey = false;
    IDirectDrawClipper* Clipper = nullptr;
};

struct DdObject {
    const void* Vtbl;
    int Refs = 1;
    bool Newer = false;
};

struct DdClipper {
    const IDirectDrawClipperVtbl* Vtbl;
    int Refs = 1;
    HWND Window = nullptr;
};

struct DDrawModel {
    std::recursive_mutex Mutex;
    DDrawModelConfig Config;
    std::vector<DdObject*> Objects;
    std::vector<DdSurface*> Surfaces;
    std::vector<DdClipper*> Clippers;
    std::vector<DDrawModelCall> Calls;
    size_t Used = 0;
    int LoseCount = 0;
    int Restores = -1;
    int Flips = 0;
    DWORD Cooperative = 0;
};

// Every call takes the screen's lock before the model's, so that a thread holding the screen
// through a locked surface and one calling into the model never wait for each other.
struct DdGuard {
    explicit DdGuard(DDrawModel& m) : Lock(m.Mutex) {}
    ScreenAccess Screen;
    std::unique_lock<std::recursive_mutex> Lock;
};

template <class Desc>
void DdFillDesc(const DdSurface& s, Desc* d)
{
    const DWORD size = d->dwSize;
    std::memset(d, 0, sizeof *d);
    d->dwSize = size;
    d->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d->dwWidth = s.Width;
    d->dwHeight = s.Height;
    d->ddpfPixelFormat = s.Format;
    d->ddsCaps = s.Caps;
    if (s.Back) {
        d->dwFlags |= DDSD_BACKBUFFERCOUNT;
        d->dwBackBufferCount = 1;
    }
}

// The model, one for the process; every call holds its lock (DdGuard).
DDrawModel& TheDDrawModel();
// A call in the log; one of the scripted losses, or none.
void DdRecord(DDrawModel& m, const char* method, DWORD flags, const RECT* src, const RECT* dst,
              DWORD key, HRESULT result);
bool DdLost(DDrawModel& m);
// What both interfaces' methods do (the first interface's file holds them).
HRESULT DdCreateSurface(DDrawModel& m, bool newer, DWORD flags, DWORD caps, DWORD width,
                        DWORD height, DWORD backBuffers, const DDPIXELFORMAT* format, DdSurface** out);
HRESULT DdLock(DDrawModel& m, DdSurface* s, void** address, ptrdiff_t* pitch, ptrdiff_t* xPitch);
HRESULT DdUnlock(DdSurface* s);
HRESULT DdRestore(DDrawModel& m);
HRESULT DdBlt(DDrawModel& m, DdSurface* dst, const RECT* dstRect, DdSurface* src,
              const RECT* srcRect, bool fill, DWORD colour);
HRESULT DdUpdateOverlay(DDrawModel& m, DdSurface* s, const RECT* src, DdSurface* primary,
                        const RECT* dst, bool show, bool hide, bool keyed, DWORD key);
HRESULT DdFlip(DDrawModel& m, DdSurface* s);
void DdReleaseSurface(DDrawModel& m, DdSurface* s);
HRESULT DdUnusedMethod(void*);
// Methods of the first interface's surfaces and object that the newer interface's share.
ULONG Sf1AddRef(IDirectDrawSurface* self);
ULONG Sf1Release(IDirectDrawSurface* self);
HRESULT Sf1Flip(IDirectDrawSurface* self, IDirectDrawSurface*, DWORD flags);
HRESULT Sf1Restore(IDirectDrawSurface*);
HRESULT DdSetColorKey(DDrawModel& m, DdSurface* s, DWORD flags, DDCOLORKEY* key);
HRESULT Sf1Unlock(IDirectDrawSurface* self, void*);
ULONG DdAddRef(void* self);
ULONG DdRelease(void* self);
HRESULT Dd1SetCooperativeLevel(IDirectDraw*, HWND, DWORD flags);
HRESULT DdQueryInterface(void* self, REFIID iid, void** out);

// The newer interface's object table (ddraw_model4.cpp).
extern const IDirectDraw4Vtbl kObject4Vtbl;

}  // namespace host
