// DRAW: the output through the platform's display library "DDRAW.DLL". It prefers a hardware
// overlay: the blitter converts each frame into an overlay surface (in the input's own layout,
// one of the YUV FourCCs the hardware takes, or the screen's format), which the display shows
// over the desktop where the destination colour key is painted. Without an overlay it draws
// into an off-screen surface that the hardware stretches onto the primary surface (mode 1),
// or, last, into the primary surface itself (mode 2).
//
// The library answers one of two interfaces: the first (ddraw_output.cpp) or a newer one with
// other method orders and flag values, surfaces that may be stored turned and a description
// with an x pitch (ddraw_output4.cpp). Both share this node, its parameters and the order of
// their steps. A lost surface is restored and the call repeated at most DDRAW_MOST_RESTORES
// times.
#pragma once

#include <cstdint>

#include "host/device/models/ddraw_model.h"
#include "video_out/overlay.h"

inline constexpr FourCC CLASS_DRAW = FCC("DRAW");
inline constexpr FourCC CLASS_DRAF = FCC("DRAF");
inline constexpr int DDRAW_PRIORITY = 1100;

// The saved parameters.
enum : int {
    DDRAW_USE_COLKEY = 0x100,
    DDRAW_BLIT = 0x101,
    DDRAW_BLIT_ZOOM = 0x102,
    DDRAW_FORMAT = 0x103,
};
// DDRAW_FORMAT's choices.
enum : int { DDRAW_FORMAT_AUTO = 0, DDRAW_FORMAT_PLANAR = 1, DDRAW_FORMAT_PACKED = 2, DDRAW_FORMAT_RGB = 3 };
// SurfaceMode.
enum : int { DDRAW_MODE_OVERLAY = 0, DDRAW_MODE_STRETCH = 1, DDRAW_MODE_PRIMARY = 2 };

inline constexpr Rgba DDRAW_COLKEY = 0x00200020;
// Restores of a lost surface one operation makes before it gives up.
inline constexpr int DDRAW_MOST_RESTORES = 3;

using DDrawCreateFn = host::HRESULT (*)(const host::GUID*, host::IUnknown**, host::IUnknown*);
using DDrawPaintFn = int (*)(struct DDrawOutputNode* d);

struct DDrawOutputNode {
    OverlayNode Overlay;
    VideoFormat VideoSurfaceFormat;
    Rect VideoSurfaceRect;
    BlitFx SwFx;
    BlitFx HwFx;
    host::RECT SrcBox;
    host::RECT DstBox;
    int UseColKey;
    int Blit;
    int BlitZoom;
    int Format;
    int SurfaceMode;
    int SizeAlign;
    int PosAlign;
    int MinStretch;
    int MaxStretch;
    int SurfaceHasFormat;
    int Newer;  // the newer interface's back end is installed
    DDrawPaintFn PaintHandler;
    // The first interface's objects, or the newer one's (by Newer).
    void* DDrawObject;
    void* PrimarySurface;
    void* VideoSurface;
    void* BackBuffer;
    host::IDirectDrawClipper* Clipper;
    host::DDCAPS DriverCaps;
    host::DDCAPS4 DriverCaps4;
};

inline DDrawOutputNode* AsDDrawOutput(Node* node) { return reinterpret_cast<DDrawOutputNode*>(node); }

extern const NodeMeta DDrawOutputClassTable[];

// The surface descriptions and formats of the first interface. FormatToDesc answers 0 for a
// format no surface can be asked in.
void DDrawDescToFormat(const host::DDSURFACEDESC* desc, VideoFormat* format);
int DDrawFormatToDesc(const VideoFormat* format, host::DDSURFACEDESC* desc, int withFormat);

// The newer interface: a description stored turned or with negative steps is brought to its
// stored layout's top-left pixel with positive steps; the Direction that says how.
uint32_t DDrawNormalizeDesc(host::DDSURFACEDESC4* desc);
void DDrawDescToFormat4(host::DDSURFACEDESC4* desc, VideoFormat* format);
int DDrawFormatToDesc4(const VideoFormat* format, host::DDSURFACEDESC4* desc, int withFormat);

// Installs the newer interface's back end with the created library object; 0, -5 on the
// device model that must not use it, -10 when the interface is not answered.
int DDrawOverlayBind4(DDrawOutputNode* d, host::IUnknown* created);

// Shared by both back ends.
int DDrawOverlayApply(DDrawOutputNode* d);
int DDrawWindowTest();
void DDrawClearFill(const VideoFormat* format, uint8_t* base, int pitch);
int DDrawPow2Align(uint32_t value);
bool DDrawStretchLimitsSane(uint32_t minimum, uint32_t maximum);
