// `DIRC` and `RAWD`: drawing straight into the frame buffer of known device models, or of the
// layout the driver's escapes give.
#include "video_out/raw_frame_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/os/fault_guard.h"
#include "host/os/system_info.h"
#include "platform/cpu_identify.h"
#include "platform/display_power.h"
#include "platform/phys_memory.h"
#include "platform/platform_init.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"

namespace {

// The model whose driver answers the game-API escape with a record that is not the screen.
constexpr uint32_t RAWD_MODEL_NO_GXINFO = 73;
// The game-API escape is asked above this OS version.
constexpr uint32_t RAWD_GXINFO_OS = 420;
// The palette layout of model 41's screen: palette, values inverted.
constexpr uint32_t DIRC_MODEL41_FLAGS = PF_PALETTE | PF_INVERTED;
constexpr uint32_t DIRC_FX_FORCE = BLITFX_SOURCE_FLIP;
constexpr int DIRC_ALIGN = 16;

// The frame buffers of the models the direct output knows.
struct DircRow {
    // Unused places are zero, and the search skips them, so model code 0 matches no row.
    uint32_t Models[6];
    DirectOutputModel Row;
};

// Each row gives address, bytes to map, width, height, pitch and direction. Zero bytes to map
// means the address is reached through `MapFixedAddress`; otherwise the count is pitch times
// height, as 1280 * 240 = 307200. A pitch of zero makes `DirectOutputInit` take the depth from the
// current screen.
constexpr DircRow kDircModels[] = {
    {{1, 2}, {0xAC050020, 0, 320, 240, 640, 3}},
    {{3}, {0xAC050020, 0, 320, 240, 640, 5}},
    {{8, 9, 34}, {0xAA200000, 0, 240, 320, 512, 0}},
    {{14}, {0x445C0000, 0, 1024, 600, 2048, 0}},
    {{15, 16}, {0xB2000000, 0, 640, 240, 1280, 0}},
    {{17, 18}, {0x48200000, 307200, 640, 240, 1280, 0}},
    {{19}, {0xAA000000, 0, 640, 240, 1280, 0}},
    {{20}, {0xB0800000, 0, 640, 240, 1280, 0}},
    {{21}, {0x14800000, 768000, 800, 480, 1600, 0}},
    {{22, 23, 25, 26, 30, 67}, {0xAA180100, 0, 640, 240, 1280, 0}},
    {{29}, {0xAA000000, 0, 640, 240, 1600, 0}},
    {{31}, {0x6C000000, 768000, 800, 480, 1600, 0}},
    {{36}, {0x15000000, 153600, 240, 320, 480, 0}},
    {{41}, {0xAA000000, 0, 320, 240, 0, 3}},
};

const PlatformBlock* RawPlatform() {
    const Context* ctx = ContextGetGlobal();
    return ctx ? &ctx->Platform : nullptr;
}

// Without a context the code is 0, which `DirectOutputFindModel` answers with null.
uint32_t RawModelCode() {
    const PlatformBlock* p = RawPlatform();
    return p ? p->Model : 0;
}

int RawScreenWidth() { return host::GetSystemMetrics(host::SM_CXSCREEN); }
int RawScreenHeight() { return host::GetSystemMetrics(host::SM_CYSCREEN); }

// Both must be multiples of 16, so that each row, not just the first, starts on such a boundary.
bool RawAligned(const void* address, int pitch) {
    return reinterpret_cast<uintptr_t>(address) % DIRC_ALIGN == 0 && pitch % DIRC_ALIGN == 0;
}

DirectOutputNode* DirectOf(OverlayNode* overlay) {
    return reinterpret_cast<DirectOutputNode*>(overlay);
}
RawFrameBufferNode* RawOf(OverlayNode* overlay) {
    return reinterpret_cast<RawFrameBufferNode*>(overlay);
}

// Clearing the pointer lets done, reset, delete and a new init all call this in any order without
// unmapping twice.
void DircReleaseMapping(DirectOutputNode* direct) {
    if (direct->MappedAddress)
        PhysMemUnmap(direct->MappedAddress);
    direct->MappedAddress = nullptr;
}

}  // namespace

// The result points into the static table, so the caller does not own it. Null means the model is
// unknown.
const DirectOutputModel* DirectOutputFindModel(uint32_t model) {
    for (const DircRow& row : kDircModels) {
        for (uint32_t m : row.Models) {
            if (m && m == model)
                return &row.Row;
        }
    }
    return nullptr;
}

// Writes a default 240x320 format first, which stays in place if the model turns out to be
// unknown, then finds the frame buffer and replaces the size with the model's. It may run
// repeatedly: creation runs it once as a test, and reset runs it again.
int DirectOutputInit(OverlayNode* overlay) {
    DirectOutputNode* direct = DirectOf(overlay);
    VideoFormat* out = &overlay->OutFormat.Video;
    std::memset(out, 0, sizeof *out);
    out->Aspect = OVERLAY_ASPECT_ONE;
    out->Width = 240;
    out->Height = 320;
    out->Pitch = 480;
    const PlatformBlock* platform = RawPlatform();
    if (platform && (platform->Flags & PLATFORM_SCREEN444))
        PixelFormatSetRgb(&out->PixelFormat, 16, 4, 4, 4, 1, 2, 1);
    else
        PixelFormatSetRgb(&out->PixelFormat, 16, 5, 6, 5, 0, 0, 0);

    const uint32_t modelCode = RawModelCode();
    const DirectOutputModel* model = DirectOutputFindModel(modelCode);
    if (!model)
        return ERR_NOTSUPPORTED;
    // A mapping left from an earlier init goes first, as the pointer to it is about to be
    // overwritten.
    DircReleaseMapping(direct);
    uint8_t* frame = nullptr;
    // Only an address from `PhysMemMap` is kept in `MappedAddress`; one from `MapFixedAddress` is
    // not, so `DircReleaseMapping` leaves it alone.
    if (model->MapBytes) {
        direct->MappedAddress = PhysMemMap(model->Address, model->MapBytes, 1);
        frame = static_cast<uint8_t*>(direct->MappedAddress);
    } else {
        frame = static_cast<uint8_t*>(host::MapFixedAddress(model->Address));
    }
    if (!frame)
        return ERR_NOTSUPPORTED;

    out->Width = model->Width;
    out->Height = model->Height;
    out->Direction = model->Direction;
    out->Pitch = model->Pitch;
    if (!model->Pitch) {
        // This model's screen keeps its own depth through an inverted palette.
        VideoFormat screen{};
        DisplayGetFormat(&screen);
        const int bits = screen.PixelFormat.BitCount;
        // The rows are 320 pixels long, so 8 bits per pixel give a pitch of 320 bytes and 4 bits
        // give 160.
        out->Pitch = bits * 320 / 8;
        out->PixelFormat = PixelFormat{};
        out->PixelFormat.Flags = DIRC_MODEL41_FLAGS;
        out->PixelFormat.BitCount = bits;
        out->PixelFormat.Palette = screen.PixelFormat.Palette;
    }
    // Has to come after the palette case, which replaces the whole pixel format and would drop the
    // flag.
    if (RawAligned(frame, out->Pitch))
        out->PixelFormat.Flags |= PF_WMMX_BUFFER;
    direct->FrameAddress = frame;
    DisplayGetOrientation(out, 0);
    overlay->FxForceOn = DIRC_FX_FORCE;
    return 0;
}

// Kernel mode stays on from here to `DirectOutputUnlock`. Each lock needs its unlock, and locks
// must not nest: a second one would save the raised mode as the one to go back to.
int DirectOutputLock(OverlayNode* overlay, PlaneSet* planes, int, int) {
    DirectOutputNode* direct = DirectOf(overlay);
    direct->SavedKernelMode = CpuSetKernelMode(1);
    std::memset(planes, 0, sizeof *planes);
    planes->Plane[0] = direct->FrameAddress;
    return 0;
}

int DirectOutputUnlock(OverlayNode* overlay) {
    CpuSetKernelMode(DirectOf(overlay)->SavedKernelMode);
    return 0;
}

namespace {

int DirectOutputDone(OverlayNode* overlay) {
    DircReleaseMapping(DirectOf(overlay));
    return 0;
}

// Drops the mapping and finds the frame buffer afresh, which also rereads the orientation and, for
// the row without a pitch, the screen's depth.
int DirectOutputReset(OverlayNode* overlay) {
    DirectOutputDone(overlay);
    DirectOutputInit(overlay);
    return 0;
}

// Runs the init as a trial to learn whether this device can be driven, then gives the mapping
// back. `Init` therefore has to run again before the first lock. Any failure is reported as not
// supported.
int DirectOutputCreate(Node* node) {
    OverlayNode* o = AsOverlay(node);
    const int result = DirectOutputInit(o);
    DircReleaseMapping(DirectOf(o));
    if (result != 0)
        return ERR_NOTSUPPORTED;
    o->Init = DirectOutputInit;
    o->Done = DirectOutputDone;
    o->Reset = DirectOutputReset;
    o->Lock = DirectOutputLock;
    o->Unlock = DirectOutputUnlock;
    return 0;
}

void DirectOutputDelete(Node* node) { DirectOutputDone(AsOverlay(node)); }

// The game-API record's proof: inverting the frame's first word must change the screen's
// pixel (0, 0) as GDI reads it. Runs under a fault guard.
struct RawProof {
    host::HDC Dc;
    uint16_t* Word;
    int Changed;
};

// If the address is bad, the access faults before `Changed` is set and it keeps the 0 it was
// given. Otherwise the word is inverted, say 0x1234 to 0xEDCB, and put back once the pixel has
// been read the second time.
void RawProveFrame(void* arg) {
    RawProof* proof = static_cast<RawProof*>(arg);
    const host::COLORREF before = host::GetPixel(proof->Dc, 0, 0);
    const uint16_t old = *proof->Word;
    *proof->Word = uint16_t(~old);
    const host::COLORREF after = host::GetPixel(proof->Dc, 0, 0);
    *proof->Word = old;
    proof->Changed = before != after;
}

// The game-API information as a raw record, when it passes the checks and the proof.
void RawQueryGxInfo(host::HDC dc, host::RawFrameBufferInfo* info) {
    const uint32_t asked = host::GETGXINFO;
    if (host::ExtEscape(dc, host::QUERYESCSUPPORT, sizeof asked,
                        reinterpret_cast<const char*>(&asked), 0, nullptr) <= 0)
        return;
    const int width = host::GetDeviceCaps(dc, host::HORZRES);
    const int height = host::GetDeviceCaps(dc, host::VERTRES);
    host::GXDeviceInfo gx{};
    // The version goes into the input copy as well as the output record, since `in` is copied from
    // `gx` afterwards.
    gx.Version = host::GX_INFO_VERSION;
    host::GXDeviceInfo in = gx;
    if (host::ExtEscape(dc, host::GETGXINFO, sizeof in, reinterpret_cast<const char*>(&in),
                        sizeof gx, reinterpret_cast<char*>(&gx)) <= 0)
        return;
    if (!gx.pvFrameBuffer || gx.cbStride == 0 || (gx.ffFormat & host::GX_LANDSCAPE))
        return;
    // The record may give the size for either orientation: on a 240x320 screen both 240x320 and
    // 320x240 pass.
    const bool sameSize = (gx.cxWidth == width && gx.cyHeight == height) ||
                          (gx.cxWidth == height && gx.cyHeight == width);
    if (!sameSize)
        return;
    RawProof proof{dc, static_cast<uint16_t*>(gx.pvFrameBuffer), 0};
    if (!host::FaultGuardRun(RawProveFrame, &proof, nullptr) || !proof.Changed)
        return;
    // The low 16 bits of the game-API format flags go where the raw escape puts its own format
    // code, so the switch in `RawFrameBufferLayout` has to know both kinds of value.
    info->wFormat = uint16_t(gx.ffFormat);
    info->wBPP = uint16_t(gx.cBPP);
    info->pFramePointer = gx.pvFrameBuffer;
    // The game API gives just the row stride; pixels are taken as packed, so 16 bits make a step
    // of 2 bytes.
    info->cxStride = gx.cBPP / 8;
    info->cyStride = gx.cbStride;
    info->cxPixels = gx.cxWidth;
    info->cyPixels = gx.cyHeight;
}

}  // namespace

// Asks the raw escape first and the game API only if that gave no frame pointer. The record stays
// in the node, where `RawGetInfo` reads it. Returns nonzero when there is a frame pointer.
int RawFrameBufferQuery(RawFrameBufferNode* raw) {
    host::HDC dc = host::GetDC(nullptr);
    std::memset(&raw->RawInfo, 0, sizeof raw->RawInfo);
    // A failed escape may have written part of the record, so it is cleared again before the
    // pointer is tested.
    if (host::ExtEscape(dc, host::GETRAWFRAMEBUFFER, 0, nullptr, sizeof raw->RawInfo,
                        reinterpret_cast<char*>(&raw->RawInfo)) <= 0)
        std::memset(&raw->RawInfo, 0, sizeof raw->RawInfo);
    const PlatformBlock* platform = RawPlatform();
    if (!raw->RawInfo.pFramePointer && platform && platform->OsVersion > RAWD_GXINFO_OS &&
        platform->Model != RAWD_MODEL_NO_GXINFO)
        RawQueryGxInfo(dc, &raw->RawInfo);
    host::ReleaseDC(nullptr, dc);
    return raw->RawInfo.pFramePointer != nullptr;
}

// Turns signed strides into a lowest address, a positive pitch and a direction. For 240x320 at 16
// bits with strides of 640 across and -2 down, a stored row is a screen column of 320 pixels: the
// result is 320x240, pitch 640, swapped with mirror X, starting 638 bytes before the given
// pointer. `address` is written only on success, while `out` is already cleared when an unknown
// format code is refused.
int RawFrameBufferLayout(const host::RawFrameBufferInfo* info, int screenWidth,
                         int screenHeight, VideoFormat* out, uint8_t** address) {
    const int64_t sx = info->cxStride, sy = info->cyStride;
    const int64_t bits = info->wBPP;
    int64_t w = info->cxPixels, h = info->cyPixels;
    const int64_t ax = std::llabs(sx), ay = std::llabs(sy);
    // A record that does not describe a frame the blitter can fill without leaving it:
    // pixels packed along the shorter stride, the rows apart by at least a row of pixels.
    if (!info->pFramePointer || bits < 8 || bits > 32 || bits % 8 || w <= 0 || h <= 0 ||
        ax == ay || std::min(ax, ay) < bits / 8)
        return ERR_DEVICEERROR;
    const bool columns = ay < ax;  // the frame buffer's rows run down the screen
    const int64_t row = columns ? ax : ay;
    // Exchanges the sizes when the given order overflows a stored row and the other order fits.
    // With 16 bits and a row stride of 480, a record of 320x240 needs 640 bytes per row, so it is
    // read as 240x320.
    const bool swap = columns ? (h * bits > ax * 8 && w * bits <= ax * 8)
                              : (w * bits > ay * 8 && h * bits <= ay * 8);
    if (swap)
        std::swap(w, h);
    // Where both orders fit into one stored row the rule cannot tell them apart; a size
    // that is the screen's only when exchanged is taken the screen's way.
    if (screenWidth > 0 && screenHeight > 0 && (w != screenWidth || h != screenHeight) &&
        w == screenHeight && h == screenWidth)
        std::swap(w, h);
    const int64_t across = columns ? h : w;  // pixels along one stored row
    const int64_t rows = columns ? w : h;
    // Keeps a row's pixels inside its stride and the whole frame within a signed 32-bit size. The
    // narrowing of width, height and pitch to `int` below relies on it.
    if (across * (bits / 8) > row || row * rows > INT32_MAX)
        return ERR_DEVICEERROR;

    std::memset(out, 0, sizeof *out);
    out->Aspect = OVERLAY_ASPECT_ONE;
    out->Width = int(w);
    out->Height = int(h);
    switch (info->wFormat) {
    case 1:
    case 0x80:
    case 0xA0:
    case 0xA8:
        PixelFormatSetRgb(&out->PixelFormat, int(bits), 5, 6, 5, 0, 0, 0);
        break;
    case 2:
    case 0x40:
    case 0x60:
    case 0x68:
        PixelFormatSetRgb(&out->PixelFormat, int(bits), 5, 5, 5, 0, 0, 0);
        break;
    default:
        return ERR_DEVICEERROR;
    }

    // With a negative stride the given pointer is at the far end of that axis. Moving it back by
    // size minus one steps lands on the lowest address, from which the pitch counts upwards.
    uint8_t* frame = static_cast<uint8_t*>(info->pFramePointer);
    if (sx < 0)
        frame += sx * (w - 1);
    if (sy < 0)
        frame += sy * (h - 1);
    uint32_t direction = 0;
    // In the column layout the screen's x runs from stored row to stored row, so a negative x
    // stride mirrors the stored picture vertically and a negative y stride horizontally. The size
    // is exchanged to match the stored rows.
    if (columns) {
        direction = DIR_SWAPXY | (sx < 0 ? uint32_t(DIR_MIRRORY) : 0u) |
                    (sy < 0 ? uint32_t(DIR_MIRRORX) : 0u);
        out->Pitch = int(ax);
        std::swap(out->Width, out->Height);
    } else {
        direction = (sx < 0 ? uint32_t(DIR_MIRRORX) : 0u) | (sy < 0 ? uint32_t(DIR_MIRRORY) : 0u);
        out->Pitch = int(ay);
    }
    out->Direction = direction;
    // Tests the adjusted address, not the driver's pointer, since the blitter starts from the
    // adjusted one.
    if (RawAligned(frame, out->Pitch))
        out->PixelFormat.Flags |= PF_WMMX_BUFFER;
    *address = frame;
    return 0;
}

// Also serves as the trial in `RawFrameBufferCreate` and as the reset. `FrameAddress` changes only
// when both the query and the layout succeed.
int RawFrameBufferInit(OverlayNode* overlay) {
    RawFrameBufferNode* raw = RawOf(overlay);
    if (!RawFrameBufferQuery(raw))
        return ERR_DEVICEERROR;
    uint8_t* frame = nullptr;
    if (const int result = RawFrameBufferLayout(&raw->RawInfo, RawScreenWidth(), RawScreenHeight(),
                                                &overlay->OutFormat.Video, &frame))
        return result;
    raw->FrameAddress = frame;
    overlay->FxForceOn = DIRC_FX_FORCE;
    if (overlay->OutFormat.Video.Direction & DIR_SWAPXY)
        overlay->FxForceOn |= BLITFX_STRIPS_INVERT;
    DisplayGetOrientation(&overlay->OutFormat.Video, 1);
    return 0;
}

namespace {

// Needs no unlock partner, because unlike `DirectOutputLock` it changes no processor mode.
int RawFrameBufferLock(OverlayNode* overlay, PlaneSet* planes, int, int) {
    std::memset(planes, 0, sizeof *planes);
    planes->Plane[0] = RawOf(overlay)->FrameAddress;
    return 0;
}

// Queries the driver again, as a turned screen can have another start address, other strides and
// another size.
int RawFrameBufferReset(OverlayNode* overlay) {
    RawFrameBufferInit(overlay);
    return 0;
}

// Gives way to `CLASS_GAPI` on screens below the pixel limit, and elsewhere needs one successful
// init. That trial maps nothing, so there is nothing to undo and no `Done` is installed.
int RawFrameBufferCreate(Node* node) {
    OverlayNode* o = AsOverlay(node);
    // Widened before multiplying, so the product is formed in 64 bits.
    const int64_t screenPixels = int64_t(host::GetSystemMetrics(host::SM_CXSCREEN)) *
                                 host::GetSystemMetrics(host::SM_CYSCREEN);
    if (NodeFind(CLASS_GAPI) && screenPixels < RAWD_GAPI_SCREEN_PIXELS)
        return ERR_NOTSUPPORTED;
    if (RawFrameBufferInit(o) != 0)
        return ERR_NOTSUPPORTED;
    o->Init = RawFrameBufferInit;
    o->Reset = RawFrameBufferReset;
    o->Lock = RawFrameBufferLock;
    return 0;
}

// Reports the record as it was queried, before `RawFrameBufferLayout` works on it: strides may be
// negative and the sizes not yet exchanged. Ids without a case of their own get the frame pointer,
// which is how `RAWD_POINTER` is served.
int RawGetInfo(Node* node, int id, void* out, size_t size) {
    const host::RawFrameBufferInfo& info = reinterpret_cast<RawFrameBufferNode*>(node)->RawInfo;
    if (!out)
        return ERR_INVALIDDATA;
    switch (id) {
    case RAWD_WIDTH:
        return ParamCopyOut(out, size, info.cxPixels);
    case RAWD_HEIGHT:
        return ParamCopyOut(out, size, info.cyPixels);
    case RAWD_PITCHX:
        return ParamCopyOut(out, size, info.cxStride);
    case RAWD_PITCHY:
        return ParamCopyOut(out, size, info.cyStride);
    case RAWD_BPP:
        // Widened from the record's 16-bit field, because the table declares this value as
        // `TYPE_INT`.
        return ParamCopyOut(out, size, int(info.wBPP));
    case RAWD_FORMAT:
        return ParamCopyOut(out, size, int(info.wFormat));
    default:
        return ParamCopyOut(out, size, info.pFramePointer);
    }
}

}  // namespace

// The lock, unlock and other overlay callbacks are not listed, as `DirectOutputCreate` installs
// them once the trial has succeeded.
const NodeMeta DirectOutputClassTable[] = {
    NM_CLASS(CLASS_DIRC),
    NM_SIZE(sizeof(DirectOutputNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PRIORITY(DIRC_PRIORITY),
    NM_CREATE(DirectOutputCreate),
    NM_DELETE(DirectOutputDelete),
    NM_END(CLASS_OVLA),
};

// Without a store or a Set of their own the members cannot be set.
#define RAWD_INFO(id, name, type) \
    NM_NAME(id, name), NM_PARAM(id, type), NM_GET(id, RawGetInfo)

// There is no delete entry, since the node keeps only the driver's record and a pointer derived
// from it, neither of which it has to free.
const NodeMeta RawFrameBufferClassTable[] = {
    NM_CLASS(CLASS_RAWD),
    NM_SIZE(sizeof(RawFrameBufferNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PRIORITY(RAWD_PRIORITY),
    NM_CREATE(RawFrameBufferCreate),
    RAWD_INFO(RAWD_WIDTH, u"Width", TYPE_INT),
    RAWD_INFO(RAWD_HEIGHT, u"Height", TYPE_INT),
    RAWD_INFO(RAWD_PITCHX, u"PitchX", TYPE_INT),
    RAWD_INFO(RAWD_PITCHY, u"PitchY", TYPE_INT),
    RAWD_INFO(RAWD_BPP, u"BPP", TYPE_INT),
    RAWD_INFO(RAWD_FORMAT, u"Format", TYPE_INT),
    RAWD_INFO(RAWD_POINTER, u"Pointer", TYPE_POINTER),
    NM_END(CLASS_OVLA),
};
