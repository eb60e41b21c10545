// The display library "DDRAW.DLL" as a software model over the screen model, with both of its
// interfaces: the first (desktop-style records: 316-byte caps, 108-byte descriptions, 56-byte
// overlay effects) and the newer one of the handhelds (112-byte caps, descriptions with an x
// pitch, surfaces that may be stored turned, 28-byte effects). Each is a C interface: a
// pointer to a table of functions in the published method order, the object first.
//
// The primary surface is the screen's frame buffer (locked under the screen's lock; a lock
// hands out the frame pointer). Overlay surfaces are overlay planes of the screen model,
// keyed by the destination colour key; flips exchange an overlay's front and back buffers.
// Off-screen surfaces are memory of their own that Blt stretches onto the primary by the
// nearest pixel. Tests script the caps, which interface is answered, the FourCCs overlays
// may have, failures of CreateSurface and lost surfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/os/com.h"
#include "host/os/system_info.h"
#include "host/window/window.h"

namespace host {

// {6C14DB80-A733-11CE-A521-0020AF0BE560}: the first interface.
inline constexpr IID IID_IDirectDraw = {0x6C14DB80, 0xA733, 0x11CE,
                                        {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {9C59509A-39BD-11D1-8C4A-00C04FD930C5}: the newer interface.
inline constexpr IID IID_IDirectDraw4 = {0x9C59509A, 0x39BD, 0x11D1,
                                         {0x8C, 0x4A, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};

constexpr HRESULT DD_OK = 0;
constexpr HRESULT DDERR_SURFACELOST = HRESULT(0x887601C2);
constexpr HRESULT DDERR_SURFACEBUSY = HRESULT(0x887601AE);
constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = HRESULT(0x8876017C);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = HRESULT(0x88760091);
constexpr HRESULT DDERR_UNSUPPORTED = HRESULT(0x80004001);
constexpr HRESULT DDERR_NOTFOUND = HRESULT(0x887600FF);
constexpr HRESULT DDERR_NOTLOCKED = HRESULT(0x887601E6);
constexpr HRESULT DDERR_GENERIC = E_FAIL;
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;

// Description flags (both interfaces).
constexpr DWORD DDSD_CAPS = 0x1;
constexpr DWORD DDSD_HEIGHT = 0x2;
constexpr DWORD DDSD_WIDTH = 0x4;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x20;
constexpr DWORD DDSD_PIXELFORMAT = 0x1000;
// Pixel format flags (both interfaces).
constexpr DWORD DDPF_PALETTEINDEXED4 = 0x8;
constexpr DWORD DDPF_FOURCC = 0x4;
constexpr DWORD DDPF_PALETTEINDEXED8 = 0x20;
constexpr DWORD DDPF_RGB = 0x40;
constexpr DWORD DDPF_PALETTEINDEXED1 = 0x800;
constexpr DWORD DDPF_PALETTEINDEXED2 = 0x1000;

struct DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};

struct DDPIXELFORMAT {
    DWORD dwSize;  // 32
    DWORD dwFlags;
    DWORD dwFourCC;
    DWORD dwRGBBitCount;
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    DWORD dwRGBAlphaBitMask;
};
static_assert(sizeof(DDPIXELFORMAT) == 32, "the library's pixel format");

// --- the first interface ---

// Surface caps.
constexpr DWORD DDSCAPS_BACKBUFFER = 0x4;
constexpr DWORD DDSCAPS_COMPLEX = 0x8;
constexpr DWORD DDSCAPS_FLIP = 0x10;
constexpr DWORD DDSCAPS_OVERLAY = 0x80;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x200;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x4000;
// Driver caps words.
constexpr DWORD DDCAPS_ALIGNBOUNDARYDEST = 0x2;
constexpr DWORD DDCAPS_ALIGNSIZEDEST = 0x4;
constexpr DWORD DDCAPS_BLTSTRETCH = 0x200;
constexpr DWORD DDCAPS_OVERLAY = 0x800;
constexpr DWORD DDCAPS_OVERLAYSTRETCH = 0x4000;
constexpr DWORD DDCAPS_COLORKEY = 0x400000;
constexpr DWORD DDFXCAPS_BLTARITHSTRETCHY = 0x20;
constexpr DWORD DDFXCAPS_OVERLAYARITHSTRETCHY = 0x40000;
// Call flags.
constexpr DWORD DDSCL_NORMAL = 0x8;
constexpr DWORD DDLOCK_WAIT = 0x1;
constexpr DWORD DDFLIP_WAIT = 0x1;
constexpr DWORD DDBLT_ASYNC = 0x200;
constexpr DWORD DDBLT_COLORFILL = 0x400;
constexpr DWORD DDOVER_HIDE = 0x200;
constexpr DWORD DDOVER_KEYDEST = 0x400;
constexpr DWORD DDOVER_SHOW = 0x4000;
constexpr DWORD DDOVER_DDFX = 0x80000;
constexpr DWORD DDOVERFX_ARITHSTRETCHY = 0x1;
constexpr DWORD DDCKEY_DESTOVERLAY = 0x4;

// The driver caps of the first interface (316 bytes).
struct DDCAPS {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCKeyCaps;
    DWORD dwFXCaps;
    DWORD dwFXAlphaCaps;
    DWORD dwPalCaps;
    DWORD dwSVCaps;
    DWORD dwAlphaDepths[6];
    DWORD dwZBufferBitDepths;
    DWORD dwVidMemTotal;
    DWORD dwVidMemFree;
    DWORD dwMaxVisibleOverlays;
    DWORD dwCurrVisibleOverlays;
    DWORD dwNumFourCCCodes;
    DWORD dwAlignBoundarySrc;
    DWORD dwAlignSizeSrc;
    DWORD dwAlignBoundaryDest;
    DWORD dwAlignSizeDest;
    DWORD dwAlignStrideAlign;
    DWORD dwRops[8];
    DWORD dwSurfaceCaps;
    DWORD dwMinOverlayStretch;  // factors x 1000
    DWORD dwMaxOverlayStretch;
    DWORD dwStretchLimits[4];
    DWORD dwReserved[39];
};
static_assert(sizeof(DDCAPS) == 316, "the first interface's caps");

// The surface description of the first interface (108 bytes where pointers have 4).
struct DDSURFACEDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    int32_t lPitch;
    DWORD dwBackBufferCount;
    DWORD dwMipMapCount;
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    void* lpSurface;
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DWORD ddsCaps;
};
static_assert(sizeof(void*) != 4 || sizeof(DDSURFACEDESC) == 108, "the description");

// The overlay effects of the first interface (56 bytes).
struct DDOVERLAYFX {
    DWORD dwSize;
    DWORD dwAlpha[7];
    DDCOLORKEY dckDestColorkey;
    DDCOLORKEY dckSrcColorkey;
    DWORD dwDDFX;
    DWORD dwFlags;
};
static_assert(sizeof(DDOVERLAYFX) == 56, "the overlay effects");

// The blit effects of the first interface (100 bytes; the fill colour at byte 80).
struct DDBLTFX {
    DWORD dwSize;
    DWORD dwDDFX;
    DWORD dwROP;
    DWORD dwOther[17];
    DWORD dwFillColor;
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
};
static_assert(sizeof(DDBLTFX) == 100, "the blit effects");

struct IDirectDraw;
struct IDirectDrawSurface;
struct IDirectDrawClipper;
using DdUnused = HRESULT (*)(void* self);
using LPDDENUMSURFACESCALLBACK = HRESULT (*)(IDirectDrawSurface* surface, DDSURFACEDESC* desc,
                                             void* context);

struct IDirectDrawVtbl {
    HRESULT (*QueryInterface)(IDirectDraw* self, REFIID iid, void** out);
    ULONG (*AddRef)(IDirectDraw* self);
    ULONG (*Release)(IDirectDraw* self);
    DdUnused Compact;
    HRESULT (*CreateClipper)(IDirectDraw* self, DWORD flags, IDirectDrawClipper** out,
                             IUnknown* outer);
    DdUnused CreatePalette;
    HRESULT (*CreateSurface)(IDirectDraw* self, DDSURFACEDESC* desc, IDirectDrawSurface** out,
                             IUnknown* outer);
    DdUnused DuplicateSurface;
    DdUnused EnumDisplayModes;
    DdUnused EnumSurfaces;
    DdUnused FlipToGDISurface;
    HRESULT (*GetCaps)(IDirectDraw* self, DDCAPS* driver, DDCAPS* emulation);
    DdUnused GetDisplayMode;
    DdUnused GetFourCCCodes;
    DdUnused GetGDISurface;
    DdUnused GetMonitorFrequency;
    DdUnused GetScanLine;
    DdUnused GetVerticalBlankStatus;
    DdUnused Initialize;
    DdUnused RestoreDisplayMode;
    HRESULT (*SetCooperativeLevel)(IDirectDraw* self, HWND window, DWORD flags);
    DdUnused SetDisplayMode;
    DdUnused WaitForVerticalBlank;
};
struct IDirectDraw {
    const IDirectDrawVtbl* lpVtbl;
};

struct IDirectDrawSurfaceVtbl {
    HRESULT (*QueryInterface)(IDirectDrawSurface* self, REFIID iid, void** out);
    ULONG (*AddRef)(IDirectDrawSurface* self);
    ULONG (*Release)(IDirectDrawSurface* self);
    DdUnused AddAttachedSurface;
    DdUnused AddOverlayDirtyRect;
    HRESULT (*Blt)(IDirectDrawSurface* self, RECT* dst, IDirectDrawSurface* src, RECT* srcRect,
                   DWORD flags, DDBLTFX* fx);
    DdUnused BltBatch;
    DdUnused BltFast;
    DdUnused DeleteAttachedSurface;
    DdUnused EnumAttachedSurfaces;
    DdUnused EnumOverlayZOrders;
    HRESULT (*Flip)(IDirectDrawSurface* self, IDirectDrawSurface* target, DWORD flags);
    HRESULT (*GetAttachedSurface)(IDirectDrawSurface* self, DWORD* caps,
                                  IDirectDrawSurface** out);
    DdUnused GetBltStatus;
    DdUnused GetCaps;
    DdUnused GetClipper;
    DdUnused GetColorKey;
    DdUnused GetDC;
    DdUnused GetFlipStatus;
    DdUnused GetOverlayPosition;
    DdUnused GetPalette;
    DdUnused GetPixelFormat;
    HRESULT (*GetSurfaceDesc)(IDirectDrawSurface* self, DDSURFACEDESC* desc);
    DdUnused Initialize;
    DdUnused IsLost;
    HRESULT (*Lock)(IDirectDrawSurface* self, RECT* rect, DDSURFACEDESC* desc, DWORD flags,
                    HANDLE event);
    DdUnused ReleaseDC;
    HRESULT (*Restore)(IDirectDrawSurface* self);
    HRESULT (*SetClipper)(IDirectDrawSurface* self, IDirectDrawClipper* clipper);
    HRESULT (*SetColorKey)(IDirectDrawSurface* self, DWORD flags, DDCOLORKEY* key);
    DdUnused SetOverlayPosition;
    DdUnused SetPalette;
    HRESULT (*Unlock)(IDirectDrawSurface* self, void* rect);
    HRESULT (*UpdateOverlay)(IDirectDrawSurface* self, RECT* srcRect,
                             IDirectDrawSurface* dstSurface, RECT* dstRect, DWORD flags,
                             DDOVERLAYFX* fx);
    DdUnused UpdateOverlayDisplay;
    DdUnused UpdateOverlayZOrder;
};
struct IDirectDrawSurface {
    const IDirectDrawSurfaceVtbl* lpVtbl;
};

struct IDirectDrawClipperVtbl {
    HRESULT (*QueryInterface)(IDirectDrawClipper* self, REFIID iid, void** out);
    ULONG (*AddRef)(IDirectDrawClipper* self);
    ULONG (*Release)(IDirectDrawClipper* self);
    DdUnused GetClipList;
    DdUnused GetHWnd;
    DdUnused Initialize;
    DdUnused IsClipListChanged;
    DdUnused SetClipList;
    HRESULT (*SetHWnd)(IDirectDrawClipper* self, DWORD flags, HWND window);
};
struct IDirectDrawClipper {
    const IDirectDrawClipperVtbl* lpVtbl;
};

// --- the newer interface ---

constexpr DWORD DDSCAPS4_BACKBUFFER = 0x1;
constexpr DWORD DDSCAPS4_FLIP = 0x4;
constexpr DWORD DDSCAPS4_OVERLAY = 0x10;
constexpr DWORD DDSCAPS4_PRIMARYSURFACE = 0x40;
constexpr DWORD DDSCAPS4_SYSTEMMEMORY = 0x80;
constexpr DWORD DDSCAPS4_VIDEOMEMORY = 0x100;
constexpr DWORD DDOVERLAYCAPS4_CKEYDEST = 0x200;
constexpr DWORD DDOVERLAYCAPS4_OVERLAYSUPPORT = 0x80000000;
constexpr DWORD DDSCL4_NORMAL = 0x0;
constexpr DWORD DDLOCK4_WAITNOTBUSY = 0x8;
constexpr DWORD DDFLIP4_WAITNOTBUSY = 0x8;
constexpr DWORD DDBLT4_COLORFILL = 0x400;
constexpr DWORD DDBLT4_WAITNOTBUSY = 0x1000000;
constexpr DWORD DDOVER4_HIDE = 0x20;
constexpr DWORD DDOVER4_KEYDESTOVERRIDE = 0x80;
constexpr DWORD DDOVER4_SHOW = 0x400;

// The driver caps of the newer interface (112 bytes).
struct DDCAPS4 {
    DWORD dwSize;
    DWORD dwVidMemTotal;
    DWORD dwVidMemFree;
    DWORD dwVidMemStride;
    DWORD ddsCaps;
    DWORD dwNumFourCCCodes;
    DWORD dwPalCaps;
    DWORD dwBltCaps;
    DWORD dwCKeyCaps;
    DWORD dwAlphaCaps;
    DWORD dwRops[8];
    DWORD dwOverlayCaps;
    DWORD dwMaxVisibleOverlays;
    DWORD dwCurrVisibleOverlays;
    DWORD dwAlignBoundarySrc;
    DWORD dwAlignSizeSrc;
    DWORD dwAlignBoundaryDest;
    DWORD dwAlignSizeDest;
    DWORD dwMinOverlayStretch;  // factors x 1000
    DWORD dwMaxOverlayStretch;
    DWORD dwMiscCaps;
};
static_assert(sizeof(DDCAPS4) == 112, "the newer interface's caps");

// The surface description of the newer interface (108 bytes where pointers have 4): the
// address is pixel (0, 0); either step may be negative, and a pitch smaller than the x pitch
// says the surface is stored turned.
struct DDSURFACEDESC4 {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    int32_t lPitch;
    int32_t lXPitch;
    DWORD dwBackBufferCount;
    DWORD dwRefreshRate;
    void* lpSurface;
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DWORD ddsCaps;
    DWORD dwSurfaceSize;
};
static_assert(sizeof(void*) != 4 || sizeof(DDSURFACEDESC4) == 108, "the description");

// The overlay and blit effects of the newer interface (28 bytes each).
struct DDOVERLAYFX4 {
    DWORD dwSize;
    DWORD dwAlphaConstBitDepth;
    DWORD dwAlphaConst;
    DDCOLORKEY dckDestColorkey;
    DDCOLORKEY dckSrcColorkey;
};
static_assert(sizeof(DDOVERLAYFX4) == 28, "the overlay effects");
struct DDBLTFX4 {
    DWORD dwSize;
    DWORD dwROP;
    DWORD dwFillColor;
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
};
static_assert(sizeof(DDBLTFX4) == 28, "the blit effects");

struct IDirectDraw4;
struct IDirectDrawSurface4;
using LPDDENUMSURFACESCALLBACK4 = HRESULT (*)(IDirectDrawSurface4* surface,
                                              DDSURFACEDESC4* desc, void* context);

struct IDirectDraw4Vtbl {
    HRESULT (*QueryInterface)(IDirectDraw4* self, REFIID iid, void** out);
    ULONG (*AddRef)(IDirectDraw4* self);
    ULONG (*Release)(IDirectDraw4* self);
    DdUnused CreateClipper;
    DdUnused CreatePalette;
    HRESULT (*CreateSurface)(IDirectDraw4* self, DDSURFACEDESC4* desc, IDirectDrawSurface4** out,
                             IUnknown* outer);
    DdUnused EnumDisplayModes;
    DdUnused EnumSurfaces;
    DdUnused FlipToGDISurface;
    HRESULT (*GetCaps)(IDirectDraw4* self, DDCAPS4* driver, DDCAPS4* emulation);
    DdUnused GetDisplayMode;
    DdUnused GetFourCCCodes;
    DdUnused GetGDISurface;
    DdUnused GetMonitorFrequency;
    DdUnused GetScanLine;
    DdUnused GetVerticalBlankStatus;
    DdUnused RestoreDisplayMode;
    HRESULT (*SetCooperativeLevel)(IDirectDraw4* self, HWND window, DWORD flags);
    DdUnused SetDisplayMode;
    DdUnused WaitForVerticalBlank;
    DdUnused GetAvailableVidMem;
    DdUnused GetSurfaceFromDC;
    DdUnused RestoreAllSurfaces;
    DdUnused TestCooperativeLevel;
    DdUnused GetDeviceIdentifier;
};
struct IDirectDraw4 {
    const IDirectDraw4Vtbl* lpVtbl;
};

struct IDirectDrawSurface4Vtbl {
    HRESULT (*QueryInterface)(IDirectDrawSurface4* self, REFIID iid, void** out);
    ULONG (*AddRef)(IDirectDrawSurface4* self);
    ULONG (*Release)(IDirectDrawSurface4* self);
    DdUnused AddOverlayDirtyRect;
    HRESULT (*Blt)(IDirectDrawSurface4* self, RECT* dst, IDirectDrawSurface4* src, RECT* srcRect,
                   DWORD flags, DDBLTFX4* fx);
    HRESULT (*EnumAttachedSurfaces)(IDirectDrawSurface4* self, void* context,
                                    LPDDENUMSURFACESCALLBACK4 callback);
    DdUnused EnumOverlayZOrders;
    HRESULT (*Flip)(IDirectDrawSurface4* self, IDirectDrawSurface4* target, DWORD flags);
    DdUnused GetBltStatus;
    DdUnused GetCaps;
    DdUnused GetClipper;
    DdUnused GetColorKey;
    DdUnused GetDC;
    DdUnused GetFlipStatus;
    DdUnused GetOverlayPosition;
    DdUnused GetPalette;
    DdUnused GetPixelFormat;
    HRESULT (*GetSurfaceDesc)(IDirectDrawSurface4* self, DDSURFACEDESC4* desc);
    DdUnused IsLost;
    HRESULT (*Lock)(IDirectDrawSurface4* self, RECT* rect, DDSURFACEDESC4* desc, DWORD flags,
                    HANDLE event);
    DdUnused ReleaseDC;
    HRESULT (*Restore)(IDirectDrawSurface4* self);
    DdUnused SetClipper;
    HRESULT (*SetColorKey)(IDirectDrawSurface4* self, DWORD flags, DDCOLORKEY* key);
    DdUnused SetOverlayPosition;
    DdUnused SetPalette;
    HRESULT (*Unlock)(IDirectDrawSurface4* self, RECT* rect);
    HRESULT (*UpdateOverlay)(IDirectDrawSurface4* self, RECT* srcRect,
                             IDirectDrawSurface4* dstSurface, RECT* dstRect, DWORD flags,
                             DDOVERLAYFX4* fx);
    DdUnused UpdateOverlayDisplay;
    DdUnused UpdateOverlayZOrder;
    DdUnused GetDDInterface;
    DdUnused AlphaBlt;
};
struct IDirectDrawSurface4 {
    const IDirectDrawSurface4Vtbl* lpVtbl;
};

// The library's export.
HRESULT DirectDrawCreate(const GUID* driver, IUnknown** out, IUnknown* outer);

// --- test knobs ---

// What the model is: which interfaces it answers, its caps, the FourCCs its overlays take
// (none: no YUV overlay; RgbOverlay: overlays in the screen's format too), how much video
// memory surfaces may use, and how the primary of the newer interface is described (the
// frame buffer's own layout unless PrimaryOverride).
struct DDrawModelConfig {
    bool First = true;
    bool Newer = false;
    DDCAPS Caps{};
    DDCAPS4 Caps4{};
    std::vector<uint32_t> OverlayFourCCs;
    bool RgbOverlay = false;
    bool BackBuffers = true;        // overlays may have a flip chain
    bool OffScreen = true;          // off-screen surfaces may be had
    size_t VideoMemory = 8 << 20;   // bytes surfaces other than the primary may use
    bool PrimarySystemMemory = false;  // the newer primary reports caps 0x80
    bool PrimaryOverride = false;
    DDSURFACEDESC4 Primary4{};      // with PrimaryOverride: the primary's lock answer
    bool FailClipper = false;
    bool FailColorKey = false;
};
// Back to a model answering the first interface, with no overlay, blits without stretching
// and nothing failing; surfaces left over are forgotten.
void DDrawModelReset();
void DDrawModelConfigure(const DDrawModelConfig& config);

// Lost surfaces: from now on the next count Lock, Blt or Flip calls on any surface answer
// DDERR_SURFACELOST (-1: every call); Restore succeeds while restores is not 0 (counted down;
// -1: always).
void DDrawModelLoseSurfaces(int count, int restores);

// What the model saw.
struct DDrawModelCall {
    const char* Method;  // "CreateSurface", "Lock", "UpdateOverlay", ...
    DWORD Flags;         // the call's flags (caps for CreateSurface)
    RECT Src;
    RECT Dst;
    DWORD Key;           // UpdateOverlay, SetColorKey: the destination key; CreateSurface: the FourCC
    HRESULT Result;
};
std::vector<DDrawModelCall> DDrawModelCalls();
void DDrawModelClearCalls();
// Objects and surfaces alive, the surfaces' bytes in use, and the plane of the overlay shown
// (0: none).
struct DDrawModelState {
    int Objects;
    int Surfaces;
    int Clippers;
    size_t VideoMemoryUsed;
    int OverlayPlane;
    int Flips;
    HWND ClipperWindow;
    DWORD CooperativeFlags;
};
DDrawModelState DDrawModelGetState();

}  // namespace host
