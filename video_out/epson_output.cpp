// `S1D1`, the Epson output: even rows by the blitter, odd rows by the chip's block-transfer
// engine, its register addresses from the registry.
#include "video_out/epson_output.h"

#include <cstring>

#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/device/models/chip_models.h"
#include "host/device/models/register_bus.h"
#include "host/device/registry.h"
#include "host/window/display.h"
#include "platform/cpu_identify.h"
#include "platform/display_power.h"
#include "platform/phys_memory.h"
#include "runtime/errors.h"
#include "video_out/raw_frame_buffer.h"

namespace {

// Probes for the controller at creation and maps it again at Init, which leaves in the node the
// addresses the other functions share. EpsonOverlayUpdate describes the display as half as many
// rows of double pitch, and the blit writes through that format between Lock and Unlock.
// EpsonOverlayUnlock then has the engine copy the written rows down by one, so it relies on the
// even destination rectangle that Update left. When the driver's fill is not caught, the frame
// still counts as shown and its odd rows keep their old content.
const char16_t* const EPSON_KEY = u"Drivers\\Display\\S1D13806";
// A register base from here up is used as an address directly; one below it is physical and has to
// be mapped first.
constexpr uint32_t EPSON_KERNEL_SPACE = 0x80000000u;
constexpr size_t EPSON_BLOCK_BYTES = 0x200000;
constexpr uint8_t EPSON_ROP_COPY = 0x0C;
constexpr uint8_t EPSON_OPERATION_MOVE = 2;
constexpr int EPSON_ALIGN = 16;

EpsonOutputNode* EpsonOf(OverlayNode* overlay) { return reinterpret_cast<EpsonOutputNode*>(overlay); }

// Gives 0 for a missing key, a missing value or one of another type, so EpsonOverlayInit can take
// 0 as "no such controller".
uint32_t EpsonRegistryValue(const char16_t* name) {
    host::HKEY key = nullptr;
    if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, EPSON_KEY, 0, 0, &key) != 0)
        return 0;
    uint32_t value = 0;
    host::DWORD type = 0, size = sizeof value;
    if (host::RegQueryValueExW(key, name, &type, &value, &size) != 0 || type != host::REG_DWORD)
        value = 0;
    host::RegCloseKey(key);
    return value;
}

void EpsonRelease(EpsonOutputNode* e) {
    // Only addresses that came from PhysMemMap are unmapped; fixed ones are just forgotten.
    // Clearing everything afterwards makes a repeated call harmless, and Create, Done and Init can
    // each call it.
    if (e->Mapped) {
        if (e->RegisterAddress)
            PhysMemUnmap(reinterpret_cast<void*>(e->RegisterAddress));
        if (e->MemoryAddress)
            PhysMemUnmap(e->MemoryAddress);
    }
    e->Mapped = 0;
    e->RegisterAddress = e->ReadPort = 0;
    e->MemoryAddress = e->FrameAddress = nullptr;
}

// Writes the low byte first, one register per byte: 0x012C in two bytes puts 0x2C at offset and
// 0x01 at offset + 1. Higher bytes of the value are dropped.
void EpsonPut(const EpsonOutputNode* e, uint32_t offset, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        host::RegWrite8(e->RegisterAddress + offset + uint32_t(i), uint8_t(value >> (8 * i)));
}

uint32_t EpsonGet(const EpsonOutputNode* e, uint32_t offset, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint32_t(host::RegRead8(e->RegisterAddress + offset + uint32_t(i))) << (8 * i);
    return value;
}

bool EpsonBusy(const EpsonOutputNode* e) {
    return (host::RegRead8(e->RegisterAddress + host::EPSON_BLT_CONTROL) & host::EPSON_BLT_BUSY) != 0;
}

// Reads the busy bit until it is as wanted; false when it stays otherwise for the whole
// bound of reads.
bool EpsonWaitBusy(const EpsonOutputNode* e, bool wanted) {
    // The bound counts reads, not time, because EpsonOverlayUnlock waits here with interrupts
    // masked and must not hang on a stuck bit.
    for (int i = 0; i < EPSON_BUSY_READS; ++i) {
        if (EpsonBusy(e) == wanted)
            return true;
    }
    return false;
}

}  // namespace

int EpsonOverlayInit(OverlayNode* overlay) {
    EpsonOutputNode* e = EpsonOf(overlay);
    VideoFormat* out = &overlay->OutFormat.Video;
    DisplayGetFormat(out);
    VideoFormatSetPitch(out);
    const uint32_t regBase = EpsonRegistryValue(u"RegBase");
    const uint32_t memBase = EpsonRegistryValue(u"MemBase");
    if (!regBase || !memBase)
        return ERR_NOTSUPPORTED;
    // Init can run again on a live node, so an earlier mapping goes before its addresses are
    // overwritten.
    EpsonRelease(e);
    e->Mapped = regBase < EPSON_KERNEL_SPACE;
    if (e->Mapped) {
        e->RegisterAddress = reinterpret_cast<uintptr_t>(PhysMemMap(regBase, EPSON_BLOCK_BYTES, 0));
        e->MemoryAddress = static_cast<uint8_t*>(PhysMemMap(memBase, EPSON_BLOCK_BYTES, 1));
        // One mapping without the other is useless; EpsonRelease drops whichever succeeded.
        if (!e->RegisterAddress || !e->MemoryAddress) {
            EpsonRelease(e);
            return ERR_NOTSUPPORTED;
        }
    } else {
        e->RegisterAddress = regBase;
        e->MemoryAddress = static_cast<uint8_t*>(host::MapFixedAddress(memBase));
        if (!e->MemoryAddress)
            return ERR_NOTSUPPORTED;
    }
    e->ReadPort = e->RegisterAddress + host::EPSON_READ_PORT;
    // Both the base and the pitch must be multiples of 16, for only then does every row start on
    // such a boundary; the doubled pitch of the blit keeps this true.
    if (reinterpret_cast<uintptr_t>(e->MemoryAddress) % EPSON_ALIGN == 0 &&
        out->Pitch % EPSON_ALIGN == 0)
        out->PixelFormat.Flags |= PF_WMMX_BUFFER;
    e->FrameAddress = e->MemoryAddress;
    DisplayGetOrientation(out, 0);
    overlay->FxForceOn = BLITFX_SOURCE_FLIP;
    e->BlackBrush = static_cast<host::HBRUSH>(host::GetStockObject(host::BLACK_BRUSH));
    return 0;
}

int EpsonOverlayUpdate(OverlayNode* o) {
    EpsonOutputNode* e = EpsonOf(o);
    const Rect oldOut = o->OutRect;
    const Rect oldDst = o->DstRect;
    const VideoFormat& out = o->OutFormat.Video;
    // A 320 x 240 display with a pitch of 640 becomes 120 rows with a pitch of 1280, so each step
    // of the blitter passes over one display row.
    e->HalfFormat = out;
    e->HalfFormat.Height = out.Height / 2;
    e->HalfFormat.Pitch = out.Pitch * 2;
    BlitFx fx = o->EffectiveFx;
    // Only the display's vertical direction is halved; with the axes swapped that direction is
    // governed by the other scale.
    if (fx.Direction & DIR_SWAPXY)
        fx.ScaleX /= 2;
    else
        fx.ScaleY /= 2;
    const bool sixteen = out.PixelFormat.BitCount == 16;
    if (!sixteen)
        fx.Flags |= BLITFX_DITHER;
    VideoFormatRectToPhysical(&o->Viewport, &o->DstRect, &out);
    // The blitter gets the rectangle in half rows, and doubling it afterwards leaves it even: y 51
    // becomes 25, then 50. The engine's copy in EpsonOverlayUnlock needs that even first row.
    o->DstRect.y /= 2;
    o->DstRect.height /= 2;
    VideoFormatRectToPhysical(nullptr, &o->SrcRect, &o->InFormat.Video);
    const int result = BlitterPrepare(o->Blit, &e->HalfFormat, &o->InFormat.Video, &fx, &o->Caps);
    BlitterSetRects(o->Blit, &o->DstRect, &o->SrcRect);
    o->DstRect.y *= 2;
    o->DstRect.height *= 2;
    if (!sixteen)
        o->Caps &= ~1;
    VideoFormatRectToLogical(&o->DstRect, &o->OutRect, &out);
    // Repainting is asked for only when the picture moved. The old place and the viewport are
    // invalidated, then the new place is validated so that the window's painting leaves the
    // picture alone.
    if (!RectEqual(&oldDst, &o->DstRect)) {
        if (!o->Shown)
            return result;
        if (o->Primary) {
            ScreenInvalidate(&oldOut, 0);
            ScreenInvalidate(&o->Viewport, 1);
            ScreenValidate(&o->OutRect);
        }
    }
    if (o->Shown && (o->FullScr || !o->Primary))
        OverlayClearBorders(o);
    return result;
}

namespace {

// As the default blit, with the doubled pitch: only the even rows are written.
int EpsonOverlayBlit(OverlayNode* o, const Packet* frame, const PlaneSet* second, int redraw) {
    PlaneSet dst{};
    // A failed lock returns before Unlock, so no transfer is started for a frame that was not
    // written.
    if (const int r = o->Lock(o, &dst, 1, redraw))
        return r;
    PlaneSet src;
    std::memcpy(src.Plane, frame->Data, sizeof src.Plane);
    BlitterRun(o->Blit, &dst, &src, second, EpsonOf(o)->HalfFormat.Pitch, -1);
    return o->Unlock(o);
}

// Catches the driver's fill of (0, 0)-(1, H - 1) on the engine, with interrupts masked when
// caught; false after the tries.
bool EpsonCatchFill(EpsonOutputNode* e, host::HDC dc, int height) {
    // The engine's size registers hold the size less one, so with 240 rows this fill of 1 x 239
    // shows as width 0 and height 238, the values compared below.
    const host::RECT fill{0, 0, 1, height - 1};
    for (int i = 0; i < EPSON_FILL_TRIES; ++i) {
        host::FillRect(dc, &fill, e->BlackBrush);
        // Masked before the registers are read, so that the driver cannot start another operation
        // between the check and the transfer. A match returns with interrupts still masked and the
        // caller must enable them.
        CpuIrqDisable();
        if (EpsonBusy(e) && EpsonGet(e, host::EPSON_BLT_WIDTH, 2) == 0 &&
            EpsonGet(e, host::EPSON_BLT_HEIGHT, 2) == uint32_t(height - 2))
            return true;
        CpuIrqEnable();
    }
    return false;
}

}  // namespace

int EpsonOverlayUnlock(OverlayNode* o) {
    EpsonOutputNode* e = EpsonOf(o);
    const Rect& d = o->DstRect;
    // A picture of two rows or less has no odd rows worth a transfer.
    if (e->RegisterAddress && d.width > 0 && d.height > 2) {
        host::HDC dc = host::GetDC(nullptr);
        const VideoFormat& out = o->OutFormat.Video;
        if (EpsonCatchFill(e, dc, out.Height)) {
            // A busy bit that never clears, or a transfer that ends before it is seen, ends
            // the wait; that frame's odd rows keep their content.
            if (EpsonWaitBusy(e, false)) {
                host::RegRead16(e->ReadPort);
                const int bytes = out.PixelFormat.BitCount / 8;
                // A byte offset from the start of display memory: x 20, y 10 at 16 bits with a
                // pitch of 640 gives 6440, and the destination one row below is 7080.
                const uint32_t source = uint32_t(d.y * out.Pitch + d.x * bytes);
                EpsonPut(e, host::EPSON_BLT_SOURCE, source, 3);
                EpsonPut(e, host::EPSON_BLT_DESTINATION, source + uint32_t(out.Pitch), 3);
                EpsonPut(e, host::EPSON_BLT_WIDTH, uint32_t(d.width - 1), 2);
                // Half the rows are copied, less one for the register: a height of 100 writes 49.
                EpsonPut(e, host::EPSON_BLT_HEIGHT, uint32_t(d.height / 2 - 1), 2);
                EpsonPut(e, host::EPSON_BLT_OPERATION, EPSON_OPERATION_MOVE, 1);
                EpsonPut(e, host::EPSON_BLT_ROP, EPSON_ROP_COPY, 1);
                EpsonPut(e, host::EPSON_BLT_FORMAT, out.PixelFormat.BitCount == 16 ? 1 : 0, 1);
                EpsonPut(e, host::EPSON_BLT_OFFSET, uint32_t(out.Pitch), 2);
                // Written last, since this starts the engine on the values set above.
                EpsonPut(e, host::EPSON_BLT_CONTROL, host::EPSON_BLT_BUSY, 1);
                EpsonWaitBusy(e, true);
            }
            CpuIrqEnable();
        }
        host::ReleaseDC(nullptr, dc);
    }
    // Done even when the transfer was skipped, as it ends what the lock began rather than the
    // copy.
    CpuSetKernelMode(e->SavedKernelMode);
    return 0;
}

namespace {

int EpsonOverlayDone(OverlayNode* overlay) {
    EpsonRelease(EpsonOf(overlay));
    return 0;
}

int EpsonOverlayReset(OverlayNode* overlay) {
    EpsonOverlayDone(overlay);
    EpsonOverlayInit(overlay);
    return 0;
}

int EpsonOverlayCreate(Node* node) {
    OverlayNode* o = AsOverlay(node);
    // Init serves as a probe here: its mappings are let go at once, and the node maps them again
    // when it is really initialised.
    const int result = EpsonOverlayInit(o);
    EpsonRelease(EpsonOf(o));
    if (result != 0)
        return ERR_NOTSUPPORTED;
    o->Init = EpsonOverlayInit;
    o->Done = EpsonOverlayDone;
    o->BlitFrame = EpsonOverlayBlit;
    o->Update = EpsonOverlayUpdate;
    o->Reset = EpsonOverlayReset;
    o->Lock = DirectOutputLock;
    o->Unlock = EpsonOverlayUnlock;
    return 0;
}

void EpsonOverlayDelete(Node* node) { EpsonOverlayDone(AsOverlay(node)); }

}  // namespace

const NodeMeta EpsonOutputClassTable[] = {
    NM_CLASS(CLASS_S1D1),
    NM_SIZE(sizeof(EpsonOutputNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PRIORITY(EPSON_PRIORITY),
    NM_CREATE(EpsonOverlayCreate),
    NM_DELETE(EpsonOverlayDelete),
    NM_END(CLASS_OVLA),
};
