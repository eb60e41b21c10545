// `GAPI`, drawing into the game display library's frame, bound and opened for the main window.
#include "video_out/gapi_output.h"

#include <cstdlib>
#include <cstring>

#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/os/system_info.h"
#include "host/window/display.h"
#include "host/window/window.h"
#include "host/window/shell_bar.h"
#include "host/window/window_paint.h"
#include "platform/display_power.h"
#include "platform/platform_init.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"

namespace {

// The model whose DRAM-buffered display keeps one frame begun while it is open.
constexpr uint32_t GAPI_MODEL_HELD_FRAME = 35;
// From this OS version the display rotation can change under the open display.
constexpr uint32_t GAPI_ROTATION_OS = 421;
constexpr uint32_t GAPI_FX_FORCE = BLITFX_SOURCE_FLIP;
constexpr int GAPI_PORTRAIT_WIDTH = 240;
constexpr int GAPI_PORTRAIT_HEIGHT = 320;
constexpr int GAPI_PORTRAIT_PITCH = 480;
// A 240-pixel row of 16 bits takes 480 bytes; 640 is the same row padded to 320 pixels.
constexpr int GAPI_PADDED_PITCH = 640;
constexpr host::DWORD GAPI_OPEN_FULLSCREEN = 1;

const char16_t* const GAPI_LIBRARY = u"gx.dll";
const char16_t* const GAPI_WINDOWS_LIBRARY = u"\\Windows\\gx.dll";

Context* GapiContext() { return ContextGetGlobal(); }

uint32_t GapiOsVersion() {
    // Without a context the version is 0, which fails the GAPI_ROTATION_OS tests.
    const Context* ctx = GapiContext();
    return ctx ? ctx->Platform.OsVersion : 0;
}

GapiOutputNode* GapiOf(OverlayNode* overlay) { return reinterpret_cast<GapiOutputNode*>(overlay); }

// Every entry point, or none with the library unloaded.
template <class Fn>
int GapiBindOne(GapiOutputNode* gapi, Fn* function, const char16_t* name, int keep) {
    return DllGetProc(&gapi->GapiModule, function, name, keep);
}

}  // namespace

// Loads the library by its bare name, or from the Windows folder once UseWindowsFolder is set.
// Gives 1 when the five required functions are bound, else 0 with the library unloaded.
// GapiOutputAttach calls it a second time to change to the other copy, hence the unload first.
int GapiOutputBind(GapiOutputNode* gapi) {
    DllUnload(&gapi->GapiModule);
    if (!gapi->UseWindowsFolder) {
        gapi->GapiModule = host::LoadLibraryW(GAPI_LIBRARY);
        if (!gapi->GapiModule)
            gapi->UseWindowsFolder = 1;
    }
    if (!gapi->GapiModule)
        gapi->GapiModule = host::LoadLibraryW(GAPI_WINDOWS_LIBRARY);
    const bool bound =
        GapiBindOne(gapi, &gapi->OpenDisplay, u"?GXOpenDisplay@@YAHPAUHWND__@@K@Z", 0) &&
        GapiBindOne(gapi, &gapi->CloseDisplay, u"?GXCloseDisplay@@YAHXZ", 0) &&
        GapiBindOne(gapi, &gapi->BeginDraw, u"?GXBeginDraw@@YAPAXXZ", 0) &&
        GapiBindOne(gapi, &gapi->EndDraw, u"?GXEndDraw@@YAHXZ", 0) &&
        GapiBindOne(gapi, &gapi->GetDisplayProperties,
                    u"?GXGetDisplayProperties@@YA?AUGXDisplayProperties@@XZ", 0);
    if (!bound) {
        DllUnload(&gapi->GapiModule);
        return 0;
    }
    // These two are optional: their results are ignored, and the callers test the pointers before
    // use.
    GapiBindOne(gapi, &gapi->SetViewport, u"?GXSetViewport@@YAHKKKK@Z", 1);
    GapiBindOne(gapi, &gapi->IsDisplayDramBuffer, u"?GXIsDisplayDRAMBuffer@@YAHXZ", 1);
    return 1;
}

// Follows the main window: opens the display for the first one, closes it when the window goes,
// and does nothing while it stays the same. A display that is already open is not opened again for
// another window, but its properties are read afresh.
int GapiOutputAttach(GapiOutputNode* gapi) {
    Context* ctx = GapiContext();
    host::HWND window = ctx ? static_cast<host::HWND>(ContextGetMainWindow(ctx)) : nullptr;
    if (window == gapi->Window)
        return 0;
    gapi->Window = window;
    if (!window) {
        // With a held frame the display stays open without a window, as its BeginDraw has not been
        // ended; GapiOutputDelete ends it.
        if (gapi->Opened && !gapi->HeldFrame) {
            gapi->CloseDisplay();
            gapi->Opened = 0;
        }
        return 0;
    }
    if (!gapi->Opened) {
        // Runs at most twice: the first failure sets UseWindowsFolder and binds the other copy,
        // and a failure with that flag already set gives up.
        while (!gapi->OpenDisplay || !gapi->OpenDisplay(window, GAPI_OPEN_FULLSCREEN)) {
            if (gapi->UseWindowsFolder)
                return ERR_NOTSUPPORTED;
            gapi->UseWindowsFolder = 1;
            GapiOutputBind(gapi);
        }
    }
    // The display was opened full screen, so the start icon and the task bar are asked for again.
    if (gapi->ShFullScreen) {
        gapi->ShFullScreen(window, host::SHFS_SHOWSTARTICON);
        gapi->ShFullScreen(window, host::SHFS_SHOWTASKBAR);
    }
    if (host::HWND taskbar = host::FindWindowW(u"HHTaskbar", nullptr))
        host::ShowWindow(taskbar, host::SW_SHOWNOACTIVATE);
    gapi->Props = gapi->GetDisplayProperties();
    if (gapi->Props.cxWidth == 0 || gapi->Props.cyHeight == 0) {
        gapi->CloseDisplay();
        gapi->Opened = 0;
        return ERR_DEVICEERROR;
    }
    gapi->HeldFrame = nullptr;
    gapi->Opened = 1;
    gapi->DramBuffer = gapi->IsDisplayDramBuffer ? gapi->IsDisplayDramBuffer() != 0 : 0;
    // On this model BeginDraw is called once here; GapiOutputLock then reuses the pointer and
    // GapiOutputUnlock leaves the frame begun.
    if (gapi->DramBuffer && !(gapi->Props.ffFormat & host::GX_LANDSCAPE) && ctx &&
        ctx->Platform.Model == GAPI_MODEL_HELD_FRAME) {
        if (gapi->SetViewport)
            gapi->SetViewport(0, 0, 0, 0);
        gapi->HeldFrame = static_cast<uint8_t*>(gapi->BeginDraw());
    }
    if (ctx && GapiOsVersion() >= GAPI_ROTATION_OS)
        ctx->RotationCache = -1;
    // Has to follow the setting of Opened, Props and DramBuffer: GapiOutputInit refuses a closed
    // display and works from the other two.
    GapiOutputInit(&gapi->Overlay);
    return 0;
}

namespace {

// The pixel format of the display's GX format flags.
void GapiSetPixelFormat(PixelFormat* pf, uint32_t f, int b, uint32_t quirks) {
    if (f & host::GX_PALETTE) {
        // The display flags say only that there is a palette; its entries come from the screen's
        // current format.
        VideoFormat screen{};
        DisplayGetFormat(&screen);
        pf->Flags = PF_PALETTE;
        pf->Palette = screen.PixelFormat.Palette;
        pf->BitCount = b;
    } else if (f & host::GX_DIRECT444) {
        PixelFormatSetRgb(pf, b, 4, 4, 4, 0, 0, 0);
    } else if (f & host::GX_DIRECT565) {
        // The colour fields keep their 5-6-5 widths, as 4+1, 4+2 and 4+1 bits, with only four bits
        // of each carrying colour.
        if (quirks & PLATFORM_SCREEN444)
            PixelFormatSetRgb(pf, b, 4, 4, 4, 1, 2, 1);
        else
            PixelFormatSetRgb(pf, b, 5, 6, 5, 0, 0, 0);
    } else if (f & host::GX_DIRECT555) {
        PixelFormatSetRgb(pf, b, 5, 5, 5, 0, 0, 0);
    } else if (f & host::GX_DIRECT888) {
        PixelFormatSetRgb(pf, b, 8, 8, 8, 0, 0, 0);
    }
    if (f & host::GX_INVERTED)
        pf->Flags |= PF_INVERTED;
}

// The blitter effects the display forces on or off, by whether it draws through a DRAM buffer,
// its orientation and the device's quirks.
void GapiForcedEffects(OverlayNode* overlay, int dramBuffer, int64_t w, int64_t h, uint32_t quirks) {
    // Init runs again after a reset, so effects forced for an earlier orientation are cleared
    // first.
    overlay->FxForceOn = 0;
    overlay->FxForceOff = 0;
    if (!dramBuffer) {
        overlay->FxForceOn = GAPI_FX_FORCE;
        if (h < w && (quirks & PLATFORM_IPAQ))
            overlay->FxForceOn = GAPI_FX_FORCE | BLITFX_STRIPS_INVERT;
        if (h > w && (quirks & PLATFORM_JORNADA))
            overlay->FxForceOn |= BLITFX_STRIPS_INVERT;
    } else {
        overlay->FxForceOff = BLITFX_SECOND_SOURCE;
    }
}

}  // namespace

// Turns the saved display properties into the blitter's output format and FrameOffset. The steps
// along x and y are worked out in bits, the larger one tells which way the stored rows run, and
// the signs give the mirroring.
int GapiOutputInit(OverlayNode* overlay) {
    GapiOutputNode* gapi = GapiOf(overlay);
    if (!gapi->Opened) {
        ErrorReport(&overlay->Base, CLASS_GAPI, GAPI_NOT_SUPPORTED);
        return ERR_NOTSUPPORTED;
    }
    const host::GXDisplayProperties& p = gapi->Props;
    int64_t w = p.cxWidth, h = p.cyHeight;
    const int64_t b = p.cBPP;
    const uint32_t f = p.ffFormat;
    // A display whose properties describe no frame the blitter can fill without leaving it.
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX || b <= 0 || b > 32 ||
        (b < 8 ? 8 % b != 0 : b % 8 != 0))
        return ERR_DEVICEERROR;
    const int screenWidth = host::GetSystemMetrics(host::SM_CXSCREEN);
    const int screenHeight = host::GetSystemMetrics(host::SM_CYSCREEN);
    // A height equal to the work area's, on a screen that is taller, leaves out a bar at the
    // bottom: 294 reported on a 320-row screen becomes 320.
    if (w == screenWidth && h < screenHeight) {
        host::RECT work{};
        if (host::SystemParametersInfoW(host::SPI_GETWORKAREA, 0, &work, 0) && work.top == 0 &&
            work.bottom == h)
            h = screenHeight;
    }

    VideoFormat* out = &overlay->OutFormat.Video;
    std::memset(out, 0, sizeof *out);
    out->Aspect = OVERLAY_ASPECT_ONE;
    PixelFormat* pf = &out->PixelFormat;
    const Context* ctx = GapiContext();
    const uint32_t quirks = ctx ? ctx->Platform.Flags : 0;
    GapiSetPixelFormat(pf, f, int(b), quirks);

    // In bits, a step of less than a byte is still a whole number. A step reported as 0 is
    // replaced by one pixel, its sign taken from the other step.
    int64_t xs = int64_t(p.cbxPitch) * 8, ys = int64_t(p.cbyPitch) * 8;
    if (xs == 0)
        xs = ys < 0 ? -b : b;
    if (ys == 0)
        ys = xs < 0 ? b : -b;
    // Turned means that one pixel along x passes over a whole stored row. With 16 bits and pitches
    // of 640 and -2, xs is 5120 and ys is -16, so each stored row is a display column.
    const bool turned = std::llabs(ys) < std::llabs(xs);
    if (turned) {
        // A stored row that holds w pixels but not h shows that the size was reported for the
        // other orientation: at 240 x 320 and 16 bits, an x step of 3840 bits fits 240 pixels
        // only, so the two are swapped.
        if (std::llabs(xs) < b * h && std::llabs(xs) >= b * w)
            std::swap(w, h);
        ys = ys < 0 ? -b : b;
    } else {
        if (std::llabs(ys) < b * w && std::llabs(ys) >= b * h)
            std::swap(w, h);
        xs = xs < 0 ? -b : b;
    }
    const int64_t rowBits = std::llabs(turned ? xs : ys);
    // A stored row must hold its pixels, and every byte must be addressable.
    if ((turned ? h : w) * b > rowBits || rowBits % 8 || rowBits / 8 * (turned ? w : h) > INT32_MAX)
        return ERR_DEVICEERROR;
    // BeginDraw points at the display's pixel (0, 0), while the blitter wants the lowest address.
    // A negative step puts that pixel at the far end: ys of -16 bits over 320 rows gives 319 * -16
    // / 8 = -638 bytes.
    gapi->FrameOffset = 0;
    if (xs < 0)
        gapi->FrameOffset += ptrdiff_t((w - 1) * xs / 8);
    if (ys < 0)
        gapi->FrameOffset += ptrdiff_t((h - 1) * ys / 8);
    // Noted before a turned display has its width and height exchanged below, since it concerns
    // the display as seen, not as stored.
    const bool reportedPortrait = w == GAPI_PORTRAIT_WIDTH && h == GAPI_PORTRAIT_HEIGHT;
    out->Width = int(w);
    out->Height = int(h);
    if (turned) {
        // The stored rows run along the display's y here, so a negative x step mirrors the stored
        // Y and a negative y step the stored X.
        out->Direction = DIR_SWAPXY | (xs < 0 ? uint32_t(DIR_MIRRORY) : 0u) |
                         (ys < 0 ? uint32_t(DIR_MIRRORX) : 0u);
        out->Pitch = int(std::llabs(xs) / 8);
        std::swap(out->Width, out->Height);
    } else {
        out->Pitch = int(std::llabs(ys) / 8);
        out->Direction = (xs < 0 ? uint32_t(DIR_MIRRORX) : 0u) | (ys < 0 ? uint32_t(DIR_MIRRORY) : 0u);
    }

    GapiForcedEffects(overlay, gapi->DramBuffer, w, h, quirks);
    if (GapiOsVersion() >= GAPI_ROTATION_OS && out->Width == GAPI_PORTRAIT_WIDTH &&
        out->Height == GAPI_PORTRAIT_HEIGHT && out->Pitch == GAPI_PADDED_PITCH)
        out->Pitch = GAPI_PORTRAIT_PITCH;
    if (reportedPortrait)
        DisplayGetOrientation(out, 0);
    return 0;
}

namespace {

int GapiOutputReset(OverlayNode* overlay) {
    // Works from the properties saved by GapiOutputAttach; the library is not asked again, but the
    // screen's size and orientation are.
    GapiOutputInit(overlay);
    return 0;
}

int GapiOutputLock(OverlayNode* overlay, PlaneSet* planes, int forFrame, int) {
    GapiOutputNode* gapi = GapiOf(overlay);
    if (!gapi->Opened)
        return ERR_INVALIDPARAM;
    // A held frame is already begun, so neither the viewport nor BeginDraw is touched.
    uint8_t* frame = gapi->HeldFrame;
    if (!frame) {
        // The viewport is set before BeginDraw and names the rows about to be drawn: the picture's
        // for a frame, the whole viewport otherwise.
        if (gapi->DramBuffer && gapi->SetViewport) {
            const Rect& rows = forFrame ? overlay->OutRect : overlay->Viewport;
            int top = rows.y, height = rows.height;
            // Screen rows count double in a half-size format: top 100 and height 200 become 50 and
            // 100.
            if (overlay->OutFormat.Video.PixelFormat.Flags & PF_HALFSIZE) {
                top /= 2;
                height /= 2;
            }
            // Negative values are cut to 0, as the unsigned conversion would turn -4 into
            // 4294967292.
            gapi->SetViewport(host::DWORD(top > 0 ? top : 0), host::DWORD(height > 0 ? height : 0),
                              0, 0);
        }
        frame = static_cast<uint8_t*>(gapi->BeginDraw());
        if (!frame)
            return ERR_NOTSUPPORTED;
    }
    gapi->CurrentFrame = frame + gapi->FrameOffset;
    std::memset(planes, 0, sizeof *planes);
    planes->Plane[0] = gapi->CurrentFrame;
    return 0;
}

int GapiOutputUnlock(OverlayNode* overlay) {
    GapiOutputNode* gapi = GapiOf(overlay);
    // Ends just what GapiOutputLock began; a held frame lasts until the node is deleted.
    if (!gapi->HeldFrame)
        gapi->EndDraw();
    return 0;
}

int GapiOutputDone(OverlayNode*) { return 0; }

int GapiOutputCreate(Node* node) {
    GapiOutputNode* gapi = AsGapiOutput(node);
    // Creation only binds the library and gives way to an existing RAWD node. The display is
    // opened later, when GapiOutputSet receives the overlay settings.
    if (NodeFind(CLASS_RAWD) || !GapiOutputBind(gapi))
        return ERR_NOTSUPPORTED;
    gapi->ShellModule = host::LoadLibraryW(u"aygshell.dll");
    DllGetProc(&gapi->ShellModule, &gapi->ShFullScreen, u"SHFullScreen", 0);
    OverlayNode* o = &gapi->Overlay;
    o->Init = GapiOutputInit;
    o->Done = GapiOutputDone;
    o->Reset = GapiOutputReset;
    o->Lock = GapiOutputLock;
    o->Unlock = GapiOutputUnlock;
    return 0;
}

void GapiOutputDelete(Node* node) {
    GapiOutputNode* gapi = AsGapiOutput(node);
    // The frame is ended before the display is closed, and both come before the unload, because
    // the function pointers lead into the library.
    if (gapi->Opened && gapi->CloseDisplay) {
        if (gapi->HeldFrame)
            gapi->EndDraw();
        gapi->CloseDisplay();
    }
    gapi->Opened = 0;
    DllUnload(&gapi->GapiModule);
    DllUnload(&gapi->ShellModule);
}

int GapiOutputGet(Node* node, int id, void* out, size_t size) {
    const GapiOutputNode* gapi = AsGapiOutput(node);
    const host::GXDisplayProperties& p = gapi->Props;
    // Ids are accepted as a range and the last one falls to the default case below, so an id added
    // between them without its own case would return the DRAM flag.
    if (id < GAPI_WIDTH || id > GAPI_DRAM)
        return NodeGetSuper(node, CLASS_GAPI)->Get(node, id, out, size);
    if (!out)
        return ERR_INVALIDDATA;
    switch (id) {
    case GAPI_WIDTH:
        return ParamCopyOut(out, size, int(p.cxWidth));
    case GAPI_HEIGHT:
        return ParamCopyOut(out, size, int(p.cyHeight));
    case GAPI_PITCHX:
        return ParamCopyOut(out, size, int(p.cbxPitch));
    case GAPI_PITCHY:
        return ParamCopyOut(out, size, int(p.cbyPitch));
    case GAPI_BPP:
        return ParamCopyOut(out, size, int(p.cBPP));
    case GAPI_FORMAT:
        return ParamCopyOut(out, size, int(p.ffFormat));
    case GAPI_POINTER:
        return ParamCopyOut(out, size, static_cast<void*>(gapi->CurrentFrame));
    default:
        return ParamCopyOut(out, size, gapi->DramBuffer);
    }
}

int GapiOutputSet(Node* node, int id, const void* value, size_t size) {
    // The base class takes the value first, so that GapiOutputAttach sees the new settings; for
    // those its result replaces the inherited one.
    const int inherited = NodeGetSuper(node, CLASS_GAPI)->Set(node, id, value, size);
    if (id == OVERLAY_SETTINGS)
        return GapiOutputAttach(AsGapiOutput(node));
    return inherited;
}

}  // namespace

#define GAPI_INFO(id, name, type) NM_NAME(id, name), NM_PARAM(id, type)

const NodeMeta GapiOutputClassTable[] = {
    NM_CLASS(CLASS_GAPI),
    NM_SIZE(sizeof(GapiOutputNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PRIORITY(GAPI_PRIORITY),
    NM_CREATE(GapiOutputCreate),
    NM_DELETE(GapiOutputDelete),
    NM_SLOT(NodeVtable, Get, GapiOutputGet),
    NM_SLOT(NodeVtable, Set, GapiOutputSet),
    GAPI_INFO(GAPI_WIDTH, u"Width", TYPE_INT),
    GAPI_INFO(GAPI_HEIGHT, u"Height", TYPE_INT),
    GAPI_INFO(GAPI_PITCHX, u"PitchX", TYPE_INT),
    GAPI_INFO(GAPI_PITCHY, u"PitchY", TYPE_INT),
    GAPI_INFO(GAPI_BPP, u"BPP", TYPE_INT),
    GAPI_INFO(GAPI_FORMAT, u"Format", TYPE_INT),
    GAPI_INFO(GAPI_POINTER, u"Pointer", TYPE_POINTER),
    GAPI_INFO(GAPI_DRAM, u"DRAM", TYPE_BOOL),
    NM_END(CLASS_OVLA),
};
