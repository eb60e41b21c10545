// 270G: the class, binding the driver library, opening, losing and closing the chip, the
// frame pool and the colour matrix.
#include "video_out/intel2700.h"

#include <algorithm>
#include <cstring>

#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/window/window.h"
#include "platform/display_power.h"
#include "platform/file_stream.h"
#include "platform/platform_init.h"
#include "runtime/date.h"
#include "runtime/errors.h"
#include "runtime/sync.h"

namespace {

constexpr const char16_t* I27G_LIBRARY = u"PVRVADD.DLL";
constexpr const char16_t* I27G_PLAYER_WINDOW = u"Windows Media";
// Four tries with a wait between them make up to 150 ms for one round in I27GOpenChip.
constexpr int I27G_OPEN_TRIES = 4;
constexpr uint32_t I27G_OPEN_WAIT_MS = 50;
constexpr int I27G_WINDOW_TEXT = 64;
constexpr int I27G_PATH_CHARS = 260;
// The matrix coefficients are held to the range of a signed 11 bit number.
constexpr int I27G_COEF_MIN = -1024;
constexpr int I27G_COEF_MAX = 1023;
constexpr int I27G_ATTR_REFRESH_MS = 10000;
constexpr uint32_t kI27GSetting = TYPE_BOOL | PFLAG_SAVE | PFLAG_SETTINGS | ParamUnit(6);

// Intel2700Bind stores the addresses by position, so the order here must match the order of the
// function pointers in Intel2700Library. A swapped pair would still bind and then call the wrong
// function.
const char16_t* const kI27GExports[INTEL2700_LIBRARY_FUNCTIONS] = {
    u"M24VA_FrameDimensions",     u"M24VA_FrameAllocate",
    u"M24VA_FrameFree",           u"M24VA_BeginFrame",
    u"M24VA_EndFrame",            u"M24VA_SetReferenceFrameAddress",
    u"M24VA_FCFrameAllocate",     u"M24VA_FrameConvert",
    u"M24VA_FrameBeginAccess",    u"M24VA_FrameEndAccess",
    u"M24VA_WriteIZZBlock",       u"M24VA_WriteIZZData",
    u"M24VA_SetIZZMode",          u"M24VA_WriteResidualDifferenceData",
    u"M24VA_WriteMCCmdData",      u"M24VA_Initialise",
    u"M24VA_Deinitialise",        u"M24VA_Reset",
    u"VDISP_Initialise",          u"VDISP_Deinitialise",
    u"VDISP_OverlaySetAttributes", u"VDISP_OverlayFlipSurface",
    u"VDISP_OverlayContrast",     u"VDISP_OverlayGamma",
    u"VDISP_OverlayBrightness",   u"VDISP_OverlaySetColorspaceConversion",
};

// The cast relies on the overlay lying at the very start of Intel2700Node.
Intel2700Node* I27GOf(OverlayNode* overlay) { return reinterpret_cast<Intel2700Node*>(overlay); }

int I27GNow() { return int(SysTickGet()); }

struct I27GWindowHunt {
    host::HWND Found;
};

// Called for each top-level window. Popup windows are passed over, and the title must match in
// full. It returns 1 to go on in either case, so with several matches the last one is kept.
host::BOOL I27GFindPlayer(host::HWND window, host::LPARAM param)
{
    auto* hunt = reinterpret_cast<I27GWindowHunt*>(param);
    if (uint32_t(host::GetWindowLongW(window, host::GWL_STYLE)) & host::WS_POPUP)
        return 1;
    char16_t text[I27G_WINDOW_TEXT + 1] = {};
    host::GetWindowTextW(window, text, I27G_WINDOW_TEXT + 1);
    if (std::u16string_view(text) == I27G_PLAYER_WINDOW)
        hunt->Found = window;
    return 1;
}

bool I27GCloseOtherPlayer()
{
    I27GWindowHunt hunt{nullptr};
    host::EnumWindows(I27GFindPlayer, reinterpret_cast<host::LPARAM>(&hunt));
    if (!hunt.Found)
        return false;
    // The message is posted and not waited for. The player closes in its own time, and the next
    // round of tries in I27GOpenChip gives it that time.
    host::PostMessageW(hunt.Found, host::WM_CLOSE, 0, 0);
    return true;
}

// Tries to open the chip, four times per round. If all fail and CloseWMP allows it, a running
// player is asked to close and one more round follows. That makes at most eight tries with about
// 300 ms of waiting, after which the chip is reported as busy.
int I27GOpenChip(Intel2700Node* g)
{
    bool closedPlayer = false;
    for (;;) {
        for (int attempt = 0; attempt < I27G_OPEN_TRIES; ++attempt) {
            if (attempt > 0)
                ThreadSleep(I27G_OPEN_WAIT_MS);
            if (g->Lib.Initialise(0) == 0) {
                g->ChipOpen = 1;
                return 0;
            }
        }
        // The closedPlayer flag limits this to one extra round; a player that refuses to close
        // would otherwise keep the loop running.
        if (closedPlayer || !g->CloseWMP || !I27GCloseOtherPlayer())
            break;
        closedPlayer = true;
    }
    ErrorReport(&g->Overlay.Base, CLASS_270G, INTEL2700_MSG_CHIP_BUSY);
    return ERR_NOTSUPPORTED;
}

// Blackens a frame: Y to 0, both chroma planes to 128. The chroma planes lie side by side below
// the luma and share its pitch. With pitch 512 and height 240 the first starts at byte 122880 and
// the second half a row later, at 123136.
void I27GClearFrame(const VideoFormat* format, uint8_t* base, int pitch)
{
    const int w = format->Width;
    const int h = format->Height;
    SurfaceFillRect(base, pitch, 0, 0, w, h, 8, 0);
    uint8_t* chroma = base + size_t(pitch) * size_t(h);
    SurfaceFillRect(chroma, pitch, 0, 0, w / 2, h / 2, 8, 128);
    SurfaceFillRect(chroma + pitch / 2, pitch, 0, 0, w / 2, h / 2, 8, 128);
}

// Frees the chip frames from index first on, in one call.
void I27GFreeFrames(Intel2700Node* g, int first)
{
    // FrameCount is left as it was, so the caller must set the new count. The handles are passed
    // as one run starting at the first index.
    if (g->FrameCount > first)
        g->Lib.FrameFree(g->FrameHandle + first, uint32_t(g->FrameCount - first));
    for (int i = first; i < g->FrameCount; ++i)
        g->FrameHandle[i] = 0;
}

void I27GFreeBackups(Intel2700Node* g, int first, int last)
{
    for (int i = first; i < last && i < INTEL2700_MOST_FRAMES; ++i)
        PlaneSetFree(&g->FrameBackup[i]);
}

// Closes overlay and chip and gives the frames back; the backups stay.
void I27GRelease(Intel2700Node* g)
{
    // The overlay goes first, then the frames, and the chip last, since the frames belong to it.
    // The flags and counts are cleared along the way, so a repeated call finds nothing to do.
    if (g->OverlayOpen)
        g->Lib.VdispDeinitialise();
    g->OverlayOpen = 0;
    I27GFreeFrames(g, 0);
    g->FrameCount = g->DecoderFrames = g->ExtraFrames = 0;
    if (g->ChipOpen)
        g->Lib.Deinitialise();
    g->ChipOpen = 0;
}

int I27GDone(OverlayNode* overlay)
{
    Intel2700Node* g = I27GOf(overlay);
    I27GRelease(g);
    // Every backup goes, also those of frames a smaller pool gave back (they stay allocated
    // for a later growth and would be lost otherwise).
    I27GFreeBackups(g, 0, INTEL2700_MOST_FRAMES);
    return 0;
}

// Position of the last 16 pixel block along a side: 240 gives 224, and 250 is rounded up to 256
// and gives 240. A size of 0 would give -16 and is held at 0.
int I27GLastMb(int size) { return std::max(((size + 15) & ~15) - 16, 0); }

// Opens the chip and overlay, resets the display state and builds the frame pool. Failures after
// the format check meet at the end, where I27GDone undoes whatever part was opened.
int I27GInit(OverlayNode* overlay)
{
    Intel2700Node* g = I27GOf(overlay);
    g->NoFlipWait = !g->VSync;
    g->FrameCount = g->DecoderFrames = g->ExtraFrames = 0;
    g->Mode422 = 0;
    VideoFormat* in = &overlay->InFormat.Video;
    if (g->IdctFormatPending && !PixelFormatIsPlanar420(&in->PixelFormat)) {
        // The block decoder takes planar 4:2:0 directly and planar 4:2:2 through Mode422; other
        // formats are refused before the chip is touched.
        if (!PixelFormatIsPlanar422(&in->PixelFormat))
            return ERR_NOTSUPPORTED;
        g->Mode422 = 1;
    }
    // While this is set, Intel2700LockFrame does not try to recover a lost chip, which would
    // reopen it in the middle of being opened.
    g->InInit = 1;
    int result = I27GOpenChip(g);
    if (result == 0 && g->Lib.VdispInitialise(0) != 0)
        result = ERR_DEVICEERROR;
    if (result == 0) {
        g->IdctMode = g->IdctFormatPending;
        g->OverlayOpen = 1;
        g->FirstShow = 1;
        std::memset(g->Attributes, 0, sizeof g->Attributes);
        g->AttributesSent = 0;
        g->Brightness = g->Contrast = g->Saturation = 0;
        g->RedOffset = g->GreenOffset = g->BlueOffset = 0;
        g->LastFlipTick = I27GNow();
        g->ChipBase = 0;
        g->OutputPin = Pin{&overlay->Base, OUTP_IN};
        g->Rounding = 0;
        if (g->IdctMode) {
            g->LastMbX = I27GLastMb(g->BufWidth);
            g->LastMbY = I27GLastMb(g->BufHeight);
            // With the decoder the axis swap is worked into the input format itself: its sides
            // change places and its direction becomes 0. Without it the format stays and only the
            // block limits are swapped.
            if (in->Direction & DIR_SWAPXY)
                std::swap(in->Width, in->Height);
            in->Direction = 0;
        } else {
            g->LastMbX = I27GLastMb(in->Width);
            g->LastMbY = I27GLastMb(in->Height);
            if (in->Direction & DIR_SWAPXY)
                std::swap(g->LastMbX, g->LastMbY);
        }
        g->ShowIndex = -1;
        g->PrevDisplayIndex = -1;
        g->DisplayIndex = 0;
        Intel2700ReadFrameBuffer(overlay);
        g->FrameFormat = *in;
        // A direction with all bits set and sides of 0 mean that the frame layout is not worked
        // out yet. Intel2700Recover resets the direction in the same way before it rebuilds the
        // frames.
        g->FrameFormat.Direction = uint32_t(-1);
        g->FrameFormat.Aspect = OVERLAY_ASPECT_ONE;
        g->FrameFormat.Width = g->FrameFormat.Height = g->FrameFormat.Pitch = 0;
        g->FrameFormat.PixelFormat = PixelFormat{};
        g->FrameFormat.PixelFormat.Flags = PF_FOURCC;
        g->FrameFormat.PixelFormat.FourCC = INTEL2700_FOURCC_IMC4;
        Intel2700SetColorMatrix(g);
        // Must come before the frame count is set, because Intel2700SetFrameCount refuses to add
        // frames until DimensionsSet holds.
        Intel2700RebuildFrames(g);
        // Asks for 3 frames, or 2 when IdctMode is 1, and for more if RestoreCount is higher.
        // Passing RestoreCount as the last argument keeps the backups of those frames instead of
        // allocating new ones.
        result = Intel2700SetFrameCount(g, std::max(3 - g->IdctMode, g->RestoreCount), 0,
                                        g->RestoreCount);
    }
    g->InInit = 0;
    if (result)
        I27GDone(overlay);
    return result;
}

int I27GGet(Node* node, int id, void* out, size_t size)
{
    const int inherited = OverlayGet(node, id, out, size);
    const Intel2700Node* g = AsIntel2700(node);
    switch (id) {
    case INTEL2700_VSYNC:
        return ParamCopyOut(out, size, g->VSync);
    case INTEL2700_IDCT_ROTATE:
        return ParamCopyOut(out, size, g->IDCTRotate);
    case INTEL2700_CLOSE_WMP:
        return ParamCopyOut(out, size, g->CloseWMP);
    default:
        return inherited;
    }
}

// Stores any nonzero value as 1 and leaves the field alone when the copy fails.
int I27GTakeBool(int* field, const void* value, size_t size)
{
    int v = 0;
    if (const int r = ParamCopyIn(&v, value, size))
        return r;
    *field = v != 0;
    return 0;
}

int I27GSet(Node* node, int id, const void* value, size_t size)
{
    const int inherited = OverlaySet(node, id, value, size);
    Intel2700Node* g = AsIntel2700(node);
    switch (id) {
    case INTEL2700_VSYNC:
    case INTEL2700_IDCT_ROTATE:
        if (const int r = I27GTakeBool(id == INTEL2700_VSYNC ? &g->VSync : &g->IDCTRotate, value,
                                       size))
            return r;
        // The output rectangle is worked out again with the new setting in place.
        return OverlayCalcOutRect(&g->Overlay, 0);
    case INTEL2700_CLOSE_WMP:
        return I27GTakeBool(&g->CloseWMP, value, size);
    case NODE_CRASHED:
        // The chip goes back before the crash report; the heap is not touched any more.
        std::memset(g->FrameBackup, 0, sizeof g->FrameBackup);
        I27GDone(&g->Overlay);
        return inherited;
    default:
        return inherited;
    }
}

// VSync by default for drivers dated before 5 December 2004. A file time that cannot be read
// (0) is not taken as an old driver.
int I27GOldDriver(host::HMODULE module)
{
    char16_t path[I27G_PATH_CHARS + 1] = {};
    // If the path cannot be had the driver is treated as a recent one, the same answer as for an
    // unreadable file time.
    if (host::GetModuleFileNameW(module, path, I27G_PATH_CHARS + 1) == 0)
        return 0;
    const DateTime written = FileGetTime(path);
    const DateFields fixed{2004, 12, 5, 0, 0, 0, 0};
    return written != 0 && written < DateFromFields(&fixed);
}

// Binds the driver library and sets the defaults without opening the chip; that waits for
// I27GInit. A missing library fails the creation, while a decoder node that cannot be built just
// leaves the overlay without Idct.
int I27GCreate(Node* node)
{
    Intel2700Node* g = AsIntel2700(node);
    OverlayNode* o = &g->Overlay;
    if (Intel2700Bind(&o->Module, &g->Lib) != 0)
        return ERR_NOTSUPPORTED;
    g->VSync = I27GOldDriver(o->Module);
    o->Init = I27GInit;
    o->Done = I27GDone;
    o->BlitFrame = Intel2700OverlayBlit;
    o->Update = Intel2700OverlayUpdate;
    o->Show = Intel2700OverlayUpdate;
    o->Reset = Intel2700ReadFrameBuffer;
    if (NodeCreateInPlace(NodeGetContext(node), &g->Idct, sizeof g->Idct, CLASS_270I) == 0) {
        g->IdctBuilt = 1;
        Intel2700IdctInstall(g);
        o->Idct = &g->Idct.Base;
    }
    o->Overlay = 1;
    o->SuspendCapable = 1;
    // Dated back by a full refresh interval, so the attributes do not count as freshly sent.
    g->LastAttrTick = I27GNow() - I27G_ATTR_REFRESH_MS;
    g->IDCTRotate = 1;
    g->CloseWMP = 1;
    g->ShowIndex = g->PrevDisplayIndex = -1;
    for (Tick& time : g->FrameTime)
        time = TIME_UNKNOWN;
    return 0;
}

void I27GDelete(Node* node)
{
    Intel2700Node* g = AsIntel2700(node);
    // An output deleted while open gives the chip back, as its teardown would.
    if (g->ChipOpen || g->OverlayOpen)
        I27GDone(&g->Overlay);
    // The decoder node lies inside this one and is destroyed only if it was built, after the chip
    // has been closed.
    if (g->IdctBuilt)
        NodeDestroyInPlace(&g->Idct.Base);
    g->IdctBuilt = 0;
    g->Overlay.Idct = nullptr;
}

// Scales a coefficient by (g + 256) / 256 and clamps it. An offset of 0 leaves it unchanged; 298
// with an offset of 128 gives 298 * 384 / 256 = 447.
int I27GCoef(int c, int g)
{
    return std::clamp((c * (g + 256)) >> 8, I27G_COEF_MIN, I27G_COEF_MAX);
}

}  // namespace

int Intel2700Bind(host::HMODULE* module, Intel2700Library* library)
{
    *module = host::LoadLibraryW(I27G_LIBRARY);
    auto* slots = reinterpret_cast<host::FARPROC*>(library);
    // The loop ends early once the module handle has become null during a lookup. The table is
    // then zeroed below, so a failed binding leaves no half-filled set of pointers.
    for (int i = 0; i < INTEL2700_LIBRARY_FUNCTIONS && *module; ++i)
        DllGetProcRaw(module, &slots[i], kI27GExports[i], 0);
    if (*module)
        return 0;
    std::memset(library, 0, sizeof *library);
    return ERR_NOTSUPPORTED;
}

// Fills three rows of three coefficients for red, green and blue, with 256 standing for 1.0. At
// saturation 0 the chroma terms are 408, -100, -208 and 517. Negative saturation is halved, so
// -128 becomes -64 and turns the chroma terms to 0, which is grey. At 127 the red term would be
// 1217 and is clamped to 1023.
void Intel2700ColorMatrix(int saturation, int red, int green, int blue, int out[9])
{
    const int s = saturation < 0 ? saturation >> 1 : saturation;
    out[0] = I27GCoef(298, red);
    out[1] = I27GCoef(0, red);
    out[2] = I27GCoef(((s + 64) * 1632) >> 8, red);
    out[3] = I27GCoef(298, green);
    out[4] = I27GCoef(((-64 - s) * 400) >> 8, green);
    out[5] = I27GCoef(((-64 - s) * 832) >> 8, green);
    out[6] = I27GCoef(298, blue);
    out[7] = I27GCoef(((s + 64) * 2068) >> 8, blue);
    out[8] = I27GCoef(0, blue);
}

int Intel2700SetColorMatrix(Intel2700Node* g)
{
    // The settings are centred on 0 while the driver is given values centred on 128. Only the
    // result of the matrix call is returned.
    g->Lib.OverlayBrightness(uint32_t(g->Brightness + 128));
    g->Lib.OverlayContrast(uint32_t(g->Contrast + 128));
    int m[9];
    Intel2700ColorMatrix(g->Saturation, g->RedOffset, g->GreenOffset, g->BlueOffset, m);
    return g->Lib.OverlaySetColorspaceConversion(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7],
                                                 m[8]);
}

// Gives CPU access to a frame and sets only the first plane pointer; the others are null. After a
// return of 0 the caller must call Intel2700UnlockFrame. If the chip was lost and mayRecover is
// set, the chip is reopened and the access tried once more.
int Intel2700LockFrame(Intel2700Node* g, int index, PlaneSet* planes, int mayRecover)
{
    planes->Plane[1] = planes->Plane[2] = nullptr;
    if (index < 0 || index >= g->FrameCount) {
        planes->Plane[0] = nullptr;
        return ERR_INVALIDPARAM;
    }
    uint8_t* pointer = nullptr;
    uint32_t pitch = 0;
    int result = g->Lib.FrameBeginAccess(g->FrameHandle[index], &pointer, &pitch, 1);
    if (result == INTEL2700_CHIP_LOST && mayRecover && !g->InInit) {
        Intel2700Recover(g);
        result = ERR_DEVICEERROR;
        // Recovery may have failed or come back with fewer frames, so both the chip and the index
        // are checked again before the handle is used.
        if (g->ChipOpen && index < g->FrameCount)
            result = g->Lib.FrameBeginAccess(g->FrameHandle[index], &pointer, &pitch, 1);
    }
    planes->Plane[0] = result == 0 ? pointer : nullptr;
    if (result != 0)
        return ERR_DEVICEERROR;
    // The pitch comes from the driver with each access, so FrameFormat.Pitch describes the frame
    // locked last.
    g->FrameFormat.Pitch = int(pitch);
    return 0;
}

void Intel2700UnlockFrame(Intel2700Node* g, int index)
{
    if (index >= 0 && index < g->FrameCount)
        g->Lib.FrameEndAccess(g->FrameHandle[index]);
}

void Intel2700ClearFrame(const VideoFormat* format, uint8_t* base)
{
    I27GClearFrame(format, base, format->Pitch);
}

// Resizes the pool to d decoder frames plus e extra ones. The first r frames are being restored
// and already have their backups. When growth fails, the frames obtained so far stay in the pool
// and the error is returned, so callers must look at FrameCount and not assume the size they asked
// for.
int Intel2700SetFrameCount(Intel2700Node* g, int d, int e, int r)
{
    const int restored = r;
    // A pool with decoder frames has at least two in all: d = 1 and e = 0 becomes one decoder and
    // one extra frame.
    if (d > 0 && d + e < 2)
        ++e;
    const int n = d + e;
    if (n > INTEL2700_MOST_FRAMES)
        return ERR_INVALIDPARAM;
    if (g->FrameCount > n) {
        // Shrinking gives back the chip frames only. Their backups stay allocated until a later
        // growth replaces them or I27GDone frees them.
        I27GFreeFrames(g, n);
        g->FrameCount = n;
        g->DecoderFrames = d;
        g->ExtraFrames = e;
        return 0;
    }
    if (!g->DimensionsSet)
        return ERR_DEVICEERROR;
    const int firstNew = g->FrameCount;
    int result = 0;
    while (g->FrameCount < n) {
        const int i = g->FrameCount;
        if (g->IdctMode && i >= r) {
            VideoFormat backup = g->FrameFormat;
            VideoFormatSetPitch(&backup);
            // An earlier, larger pool may have left a backup at this index, which would be lost if
            // it were simply overwritten.
            PlaneSetFree(&g->FrameBackup[i]);
            if (PlaneSetAlloc(&g->FrameBackup[i], &backup) != 0) {
                result = ERR_OUTOFMEMORY;
                break;
            }
            ++r;
        }
        if (g->Lib.FrameAllocate(&g->FrameHandle[i], 1) != 0) {
            g->FrameHandle[i] = 0;
            result = ERR_OUTOFMEMORY;
            break;
        }
        // A restored decoder frame is not blackened, as its picture is held in the backup. Other
        // frames are cleared, so that stray chip memory is not shown.
        if (!(g->IdctMode && i < restored)) {
            uint8_t* pointer = nullptr;
            uint32_t pitch = 0;
            if (g->Lib.FrameBeginAccess(g->FrameHandle[i], &pointer, &pitch, 1) == 0) {
                I27GClearFrame(&g->FrameFormat, pointer, int(pitch));
                g->Lib.FrameEndAccess(g->FrameHandle[i]);
            }
        }
        g->FrameTime[i] = TIME_UNKNOWN;
        ++g->FrameCount;
        // The counts are kept right after each frame, with decoder frames filled first. For d = 3
        // and e = 1, two frames count as 2 and 0, and four as 3 and 1.
        g->DecoderFrames = std::min(g->FrameCount, d);
        g->ExtraFrames = g->FrameCount - g->DecoderFrames;
    }
    // Drops backups that have no frame. With an empty pool, n = 4 and a chip allocation failing at
    // index 2, the backup just made for index 2 is freed, while frames 0 and 1 keep theirs.
    if (result && g->IdctMode)
        I27GFreeBackups(g, std::max(g->FrameCount, std::max(firstNew, restored)), n);
    return result;
}

// Reopens a lost chip and rebuilds the pool at its former size. If the chip or the overlay does
// not open, everything is left closed with a frame count of 0. There is no return value; callers
// check ChipOpen and FrameCount.
void Intel2700Recover(Intel2700Node* g)
{
    // Read before I27GRelease, which sets the counts to 0.
    const int d = g->DecoderFrames;
    const int e = g->ExtraFrames;
    I27GRelease(g);
    g->InInit = 1;
    if (I27GOpenChip(g) == 0) {
        if (g->Lib.VdispInitialise(0) != 0) {
            // A chip without its overlay is of no use, so it is closed again and the node is left
            // in the same state as after a failed open.
            g->Lib.Deinitialise();
            g->ChipOpen = 0;
        } else {
            g->OverlayOpen = 1;
            std::memset(g->Attributes, 0, sizeof g->Attributes);
            g->AttributesSent = 0;
            g->FrameFormat.Direction = uint32_t(-1);
            g->FirstShow = 1;
            g->LastAttrTick = I27GNow() - I27G_ATTR_REFRESH_MS;
            Intel2700SetColorMatrix(g);
            Intel2700RebuildFrames(g);
            // Counting every frame as restored makes the pool reuse the existing backups, which
            // I27GRelease left in place.
            Intel2700SetFrameCount(g, d, e, d + e);
            Intel2700OverlayUpdate(&g->Overlay);
        }
    }
    g->InInit = 0;
}

// Holds two classes in one table. The decoder class is abstract and is built only inside the
// overlay node by I27GCreate, so its entry has to be registered together with the overlay's.
const NodeMeta Intel2700ClassTable[] = {
    NM_CLASS(CLASS_270I),
    NM_SIZE(sizeof(IdctNode)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_PRIORITY(INTEL2700_IDCT_PRIORITY),
    NM_SLOT(NodeVtable, Get, Intel2700IdctGet),
    NM_SLOT(NodeVtable, Set, Intel2700IdctSet),
    NM_QUERY(IDCT_OUTPUT, Intel2700IdctMetaQuery),
    NM_END_NEXT(CLASS_IDCT),
    NM_CLASS(CLASS_270G),
    NM_SIZE(sizeof(Intel2700Node)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_SAVE),
    NM_PRIORITY(INTEL2700_PRIORITY),
    NM_CREATE(I27GCreate),
    NM_DELETE(I27GDelete),
    NM_SLOT(NodeVtable, Get, I27GGet),
    NM_SLOT(NodeVtable, Set, I27GSet),
    NM_PARAM(INTEL2700_VSYNC, kI27GSetting),
    NM_NAME(INTEL2700_VSYNC, u"VSync"),
    NM_PARAM(INTEL2700_IDCT_ROTATE, kI27GSetting),
    NM_NAME(INTEL2700_IDCT_ROTATE, u"IDCTRotate"),
    NM_PARAM(INTEL2700_CLOSE_WMP, kI27GSetting),
    NM_NAME(INTEL2700_CLOSE_WMP, u"CloseWMP"),
    NM_END(CLASS_OVLA),
};
