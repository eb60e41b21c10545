// GAPI: the output that draws into the frame pointer the game display library ("gx.dll")
// hands out between its begin-draw and end-draw calls. The display is opened for the main
// window at each settings change; the surface is described from the library's display
// properties (strides in bits, turned layouts, quirks of particular devices), and OVLA's
// default blit draws.
#pragma once

#include <cstdint>

#include "host/device/models/gx_model.h"
#include "video_out/overlay.h"
#include "video_out/raw_frame_buffer.h"

inline constexpr int GAPI_PRIORITY = 1050;

// The message shown when the display cannot be opened.
inline constexpr int GAPI_NOT_SUPPORTED = 0x200;

// Read-only parameters: the display properties, the last frame pointer and the DRAM flag.
enum : int {
    GAPI_WIDTH = 0x100,
    GAPI_HEIGHT = 0x101,
    GAPI_PITCHX = 0x102,
    GAPI_PITCHY = 0x103,
    GAPI_BPP = 0x104,
    GAPI_FORMAT = 0x105,
    GAPI_POINTER = 0x106,
    GAPI_DRAM = 0x107,
};

using GxOpenDisplayFn = int (*)(host::HWND, host::DWORD);
using GxVoidFn = int (*)();
using GxBeginDrawFn = void* (*)();
using GxGetPropertiesFn = host::GXDisplayProperties (*)();
using GxSetViewportFn = int (*)(host::DWORD, host::DWORD, host::DWORD, host::DWORD);
using ShFullScreenFn = host::BOOL (*)(host::HWND, host::DWORD);

struct GapiOutputNode {
    OverlayNode Overlay;
    int UseWindowsFolder;
    int Opened;
    int DramBuffer;
    host::HWND Window;
    ptrdiff_t FrameOffset;      // from the library's frame pointer to the surface's first byte
    uint8_t* HeldFrame;         // begun once at open time and kept, else null
    uint8_t* CurrentFrame;
    host::HMODULE GapiModule;
    host::HMODULE ShellModule;
    host::GXDisplayProperties Props;
    GxOpenDisplayFn OpenDisplay;
    GxVoidFn CloseDisplay;
    GxBeginDrawFn BeginDraw;
    GxVoidFn EndDraw;
    GxGetPropertiesFn GetDisplayProperties;
    GxSetViewportFn SetViewport;     // optional
    GxVoidFn IsDisplayDramBuffer;    // optional
    ShFullScreenFn ShFullScreen;     // optional
};

inline GapiOutputNode* AsGapiOutput(Node* node) { return reinterpret_cast<GapiOutputNode*>(node); }

extern const NodeMeta GapiOutputClassTable[];

// Loads and binds the library (plain name, or the Windows folder's after a failure); 1 when
// loaded with its required entry points.
int GapiOutputBind(GapiOutputNode* gapi);
// Opens the display for the main window, or closes it when the window went away. 0; -5 when
// it cannot be opened; -10 for a display without size.
int GapiOutputAttach(GapiOutputNode* gapi);
int GapiOutputInit(OverlayNode* overlay);
