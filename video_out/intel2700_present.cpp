// 270G presentation: the screen's orientation and the chip's display timing, the two turns
// (while writing a frame, and by the overlay) with the frames rebuilt when they change, the
// overlay attribute record, software-mode blits and flips, and flips timed to the scan line.
#include <algorithm>
#include <cstring>

#include "framework/context.h"
#include "host/device/models/register_bus.h"
#include "host/os/fault_guard.h"
#include "host/window/display.h"
#include "platform/display_power.h"
#include "platform/platform_init.h"
#include "runtime/errors.h"
#include "runtime/sync.h"
#include "video_out/intel2700.h"

namespace {

// Places the video on the screen and decides when a frame may be flipped to.
// Intel2700ReadFrameBuffer finds the screen's memory direction and scan timing;
// Intel2700OverlayUpdate then has Intel2700RebuildFrames split the turn between decoding and
// overlay, fits the rectangles and sends an attribute record if it differs from the last one.
// Intel2700OverlayBlit fills and flips frames in software mode, while Intel2700WaitForFlip tells
// its callers whether a flip is due. The copy in Attributes ties these together: its enable field
// decides whether flips go out.
constexpr uintptr_t I27P_CHIP_MASK = 0xFFF00000u;
constexpr uintptr_t I27P_CHIP_ID = 0x3FE0FF0;
constexpr uintptr_t I27P_LINE_TOTAL = 0x3FE2164;
constexpr uintptr_t I27P_LINE_START = 0x3FE2168;
constexpr uintptr_t I27P_LINE_TARGET = 0x3FE216C;
constexpr uintptr_t I27P_SCAN_LINE = 0x3FE2308;
constexpr uint32_t I27P_CHIP_ID_VALUE = 0x727189;
// In Tick units, which the LinesPerMs formula puts at 16384 to the second: 273 is about 16.7 ms,
// one frame at 60 Hz.
constexpr int I27P_FRAME_TICKS = 273;
constexpr int I27P_TARGET_MARGIN = 16;
constexpr uint16_t I27P_RECORD_KIND = 0x77;
constexpr uint32_t I27P_COLKEY = 0x200020;
constexpr int I27P_MIN_SCALE = 0x4000;
constexpr int I27P_MAX_SCALE = 0x80000;
constexpr int I27P_CAPS = 0x1E;
constexpr uint32_t I27P_HIDE_WAIT_MS = 50;
constexpr uint32_t I27P_SETTLE_MS = 20;
constexpr int I27P_FIRST_SHOW_GAP_MS = 500;
constexpr int I27P_FIRST_SHOW_SIDE = 16;
constexpr int I27P_FIRST_SHOW_VERSION = 500;
constexpr int I27P_FLIP_GAP_MS = 16;
// These three are Ticks as well: 655 is about 40 ms, 327 about 20 ms and 131 about 8 ms.
constexpr Tick I27P_FLIP_LEAD = 655;
constexpr Tick I27P_FLIP_WINDOW = 327;
constexpr int64_t I27P_TARGET_WINDOW = 131;
constexpr long I27P_STUCK_READS = 10000000;

// The cast holds only as long as Overlay sits at the very start of Intel2700Node.
Intel2700Node* I27POf(OverlayNode* overlay) { return reinterpret_cast<Intel2700Node*>(overlay); }

int I27PNow() { return int(SysTickGet()); }

// Low byte first, whatever the machine's own order: 320 (0x0140) is stored as 40 01. Bits above
// the sixteenth are lost.
void I27PPut16(uint8_t* record, int offset, int value)
{
    record[offset] = uint8_t(value);
    record[offset + 1] = uint8_t(value >> 8);
}

void I27PPut32(uint8_t* record, int offset, uint32_t value)
{
    I27PPut16(record, offset, int(value & 0xFFFF));
    I27PPut16(record, offset + 2, int(value >> 16));
}

uint32_t I27PGet32(const uint8_t* record, int offset)
{
    // The bytes are widened to unsigned before shifting, so a top byte of 0x80 or more does not
    // run into the sign bit.
    return uint32_t(record[offset]) | uint32_t(record[offset + 1]) << 8 |
           uint32_t(record[offset + 2]) << 16 | uint32_t(record[offset + 3]) << 24;
}

// Byte offsets in the attribute record. The IDCT's send reads offset 28 directly, so the two must
// stay in step.
constexpr int I27P_ENABLE = 28;
constexpr int I27P_ROTATION = 36;

// Reduces a direction to a quarter turn from two bits, the axis swap and the vertical mirror: swap
// with mirror gives 90, swap alone 270, mirror alone 180. The horizontal mirror does not affect
// the answer.
int I27PRotation(uint32_t direction)
{
    if (direction & DIR_SWAPXY)
        return direction & DIR_MIRRORY ? 90 : 270;
    return direction & DIR_MIRRORY ? 180 : 0;
}

void I27PBuildRecord(const Intel2700Node* g, int show, uint8_t* record)
{
    const OverlayNode* o = &g->Overlay;
    // Bytes that no field covers must be zero, because Intel2700OverlayUpdate compares whole
    // records to find out whether something changed.
    std::memset(record, 0, INTEL2700_ATTRIBUTE_BYTES);
    I27PPut16(record, 0, I27P_RECORD_KIND);
    // The two rectangles are stored in different orders: the destination as top, left, bottom,
    // right, the source as left, top, right, bottom. A destination at x 10, y 20 of 320 by 240
    // becomes 20, 10, 260, 330.
    I27PPut16(record, 2, o->DstRect.y);
    I27PPut16(record, 4, o->DstRect.x);
    I27PPut16(record, 6, o->DstRect.y + o->DstRect.height);
    I27PPut16(record, 8, o->DstRect.x + o->DstRect.width);
    I27PPut16(record, 10, g->FrameSrcRect.x);
    I27PPut16(record, 12, g->FrameSrcRect.y);
    I27PPut16(record, 14, g->FrameSrcRect.x + g->FrameSrcRect.width);
    I27PPut16(record, 16, g->FrameSrcRect.y + g->FrameSrcRect.height);
    I27PPut32(record, 20, 1);
    I27PPut32(record, 24, PixelFormatMapColor(o->ColKey, &o->OutFormat.Video.PixelFormat));
    I27PPut32(record, I27P_ENABLE, show ? 1 : 0);
    I27PPut16(record, I27P_ROTATION, I27PRotation(g->OverlayFx.Direction));
}

// The record goes to the overlay for frames 0 and 1.
void I27PSend(Intel2700Node* g, const uint8_t* record)
{
    for (int i = 0; i < 2 && i < g->FrameCount; ++i)
        g->Lib.OverlaySetAttributes(record, g->FrameHandle[i]);
    // Tells Intel2700RebuildFrames that the overlay may be showing a frame and has to be hidden
    // before the frames are freed.
    g->AttributesSent = 1;
}

void I27PSendEnabled(Intel2700Node* g, const uint8_t* record, int enable)
{
    // Works on a copy, since callers pass g->Attributes itself or a record whose enable field they
    // still need.
    uint8_t copy[INTEL2700_ATTRIBUTE_BYTES];
    std::memcpy(copy, record, sizeof copy);
    I27PPut32(copy, I27P_ENABLE, uint32_t(enable));
    I27PSend(g, copy);
}

void I27PFlip(Intel2700Node* g, int index)
{
    if (index >= 0 && index < g->FrameCount)
        g->Lib.OverlayFlipSurface(g->FrameHandle[index], 0);
}

// The fault guard passes a single pointer, so the node and the start line travel together. The
// start line serves one check in the caller and is not kept in the node.
struct I27PRegisterRead {
    Intel2700Node* G;
    int Start;
};

// Runs under a fault guard: an unserved register ends it.
void I27PReadTiming(void* arg)
{
    auto* read = static_cast<I27PRegisterRead*>(arg);
    Intel2700Node* g = read->G;
    // On another chip, LineTotal keeps the -1 set by the caller, which then finds the timing
    // unusable.
    if ((host::RegRead32(g->ChipBase + I27P_CHIP_ID) & 0xFFFFFF) != I27P_CHIP_ID_VALUE)
        return;
    g->FrameTicks = I27P_FRAME_TICKS;
    g->LineTotal = int(host::RegRead32(g->ChipBase + I27P_LINE_TOTAL) & 0xFFF);
    read->Start = int(host::RegRead32(g->ChipBase + I27P_LINE_START) & 0xFFF);
    g->LineTarget = int(host::RegRead32(g->ChipBase + I27P_LINE_TARGET) & 0xFFF);
    // Lines per frame divided by milliseconds per frame: with 650 lines, 650 * 16384 / 273000
    // gives 39 lines.
    g->LinesPerMs = int(int64_t(g->LineTotal) * 16384 / (int64_t(g->FrameTicks) * 1000));
}

// Derives the direction from the strides. The smaller one is the step between neighbouring pixels
// in memory; when that is the y stride, the axes are swapped. Strides of x 2 and y 480 give 0,
// while x 640 and y -2 give 1 with the horizontal mirror.
uint32_t I27PMemoryDirection(const host::RawFrameBufferInfo& info)
{
    const int xs = info.cxStride;
    const int ys = info.cyStride;
    uint32_t d = 0;
    if (std::abs(ys) < std::abs(xs)) {
        d = xs < 0 ? 5u : 1u;
        if (ys < 0)
            d |= DIR_MIRRORX;
    } else {
        d = xs < 0 ? uint32_t(DIR_MIRRORX) : 0u;
        if (ys < 0)
            d |= DIR_MIRRORY;
    }
    return d;
}

// Keeps the pictures across a rebuild: copies of the decoder's frames into their backups
// (IDCT mode) or of the frame on screen into a temporary copy.
void I27PSavePictures(Intel2700Node* g, const VideoFormat& old, PlaneSet* temporary)
{
    if (g->IdctMode) {
        for (int i = 0; i < g->DecoderFrames; ++i) {
            // A frame without a backup has nowhere to be saved and is passed over; one that cannot
            // be locked leaves its backup as it was.
            if (!g->FrameBackup[i].Plane[0])
                continue;
            PlaneSet frame{};
            if (Intel2700LockFrame(g, i, &frame, 0) != 0)
                continue;
            VideoFormat backup = old;
            VideoFormatSetPitch(&backup);
            BlitterConvertFrame(&old, &backup, &frame, &g->FrameBackup[i], nullptr);
            Intel2700UnlockFrame(g, i);
        }
        return;
    }
    VideoFormat copy = old;
    VideoFormatSetPitch(&copy);
    PlaneSet frame{};
    // The copy is optional: on failure the rebuild carries on without a picture, as the caller
    // looks at Plane[0] before restoring.
    if (PlaneSetAlloc(temporary, &copy) != 0)
        return;
    if (Intel2700LockFrame(g, g->DisplayIndex, &frame, 0) != 0) {
        PlaneSetFree(temporary);
        return;
    }
    BlitterConvertFrame(&old, &copy, &frame, temporary, nullptr);
    Intel2700UnlockFrame(g, g->DisplayIndex);
}

void I27PRestorePicture(Intel2700Node* g, int index, const VideoFormat& old,
                        const PlaneSet& copy, uint32_t turn)
{
    PlaneSet frame{};
    if (Intel2700LockFrame(g, index, &frame, 1) != 0)
        return;
    VideoFormat source = old;
    // The pitch must be worked out just as in I27PSavePictures, because the copy has that layout
    // and not the old frame's pitch.
    VideoFormatSetPitch(&source);
    BlitterCopyFrame(&source, &g->FrameFormat, &copy, &frame, turn);
    Intel2700UnlockFrame(g, index);
}

}  // namespace

// Without a usable answer from the display driver, the direction stays 0 and ScanLineRegister
// stays 0, which makes Intel2700WaitForFlip go by the clock alone.
int Intel2700ReadFrameBuffer(OverlayNode* overlay)
{
    Intel2700Node* g = I27POf(overlay);
    host::RawFrameBufferInfo info{};
    host::HDC dc = host::GetDC(nullptr);
    const int answered = dc ? host::ExtEscape(dc, host::GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                                              reinterpret_cast<char*>(&info))
                            : 0;
    if (dc)
        host::ReleaseDC(nullptr, dc);
    g->ScreenDirection = 0;
    g->ScanLineRegister = 0;
    if (answered > 0 && info.pFramePointer) {
        int yPixels = info.cyPixels;
        // When the y stride is smaller than a whole row in x, the panel's lines run along y and
        // their number is the width. With an x stride of 640, a y stride of -2 and 480 pixels
        // across, there are 480 lines.
        if (std::abs(int64_t(info.cyStride)) < std::abs(int64_t(info.cxStride) * info.cxPixels))
            yPixels = info.cxPixels;
        g->ScreenDirection =
            DirectionCombine(0, I27PMemoryDirection(info), uint32_t(DisplayGetRotation()));
        g->ChipBase = reinterpret_cast<uintptr_t>(info.pFramePointer) & I27P_CHIP_MASK;
        // Values that cannot pass the check below, in case the guarded read stops early.
        g->LineTotal = -1;
        g->LineTarget = 0;
        I27PRegisterRead read{g, 0};
        host::FaultGuardRun(I27PReadTiming, &read, nullptr);
        // The timing is accepted if the target lies within the total and the span from the start
        // line covers the screen. With total 650, start 5, target 645 and 640 lines it just fits,
        // and the target moves up by 16 to 629.
        if (g->LineTotal >= g->LineTarget && g->LineTarget - read.Start >= yPixels) {
            g->LineTarget -= I27P_TARGET_MARGIN;
            g->ScanLineRegister = g->ChipBase + I27P_SCAN_LINE;
        }
    }
    DisplayGetFormat(&overlay->OutFormat.Video);
    return 0;
}

// Answers 1 when the frames were rebuilt and 0 when their direction still fits. The effects and
// NoFlipWait are refreshed in both cases, since they are set before the early return.
int Intel2700RebuildFrames(Intel2700Node* g)
{
    OverlayNode* o = &g->Overlay;
    g->OverlayFx = o->EffectiveFx;
    g->DecodeFx = BlitFx{};
    g->DecodeFx.Flags = o->EffectiveFx.Flags & 2;
    g->DecodeFx.ScaleX = g->DecodeFx.ScaleY = BLITFX_SCALE_ONE;
    const uint32_t outDirection = o->OutFormat.Video.Direction;
    // Where the decoding cannot turn the picture, the overlay does the whole turn. Otherwise the
    // decoding turns it to the screen's memory direction, and the overlay makes up the remaining
    // difference to the output.
    if (g->IdctMode && (!g->IDCTRotate || g->Mode422)) {
        g->DecodeFx.Direction = 0;
        g->OverlayFx.Direction = DirectionCombine(o->WantDirection, o->Fx.Direction, outDirection);
    } else {
        g->DecodeFx.Direction =
            DirectionCombine(o->WantDirection, o->Fx.Direction, g->ScreenDirection);
        g->OverlayFx.Direction = DirectionCombine(g->ScreenDirection, 0, outDirection);
    }
    if (g->DecodeFx.Direction & DIR_SWAPXY)
        std::swap(g->OverlayFx.ScaleX, g->OverlayFx.ScaleY);
    // With vertical sync off, or when the low bits of the three directions do not cancel out,
    // flips are not timed to the scan line.
    g->NoFlipWait =
        !g->VSync ? 1 : int((g->OverlayFx.Direction ^ g->ScreenDirection ^ outDirection) & 1);
    // The last block's position plus its own 16 pixels gives the size: 304 and 224 make 320 by
    // 240, or 240 by 320 with swapped axes.
    int width = g->LastMbX + 16;
    int height = g->LastMbY + 16;
    const uint32_t d = DirectionCombine(o->InFormat.Video.Direction, g->DecodeFx.Direction, 0);
    if (d & DIR_SWAPXY)
        std::swap(width, height);
    // Only the direction is compared; a change of size alone does not rebuild the frames here.
    if (d == g->FrameFormat.Direction)
        return 0;
    const int decoder = g->DecoderFrames;
    const int extra = g->ExtraFrames;
    // The overlay is switched off, with time to take effect, before the frames it reads are
    // released.
    if (g->AttributesSent) {
        ThreadSleep(I27P_HIDE_WAIT_MS);
        I27PSendEnabled(g, g->Attributes, 0);
        ThreadSleep(I27P_SETTLE_MS);
    }
    // Taken before FrameFormat is overwritten: saving, restoring and the turn between the two all
    // need the old geometry.
    const VideoFormat old = g->FrameFormat;
    PlaneSet temporary{};
    if (g->FrameCount > 0)
        I27PSavePictures(g, old, &temporary);
    if (g->FrameCount > 0)
        g->Lib.FrameFree(g->FrameHandle, uint32_t(g->FrameCount));
    if (g->ShowIndex >= 0)
        g->DisplayIndex = g->ShowIndex;
    g->FrameCount = g->DecoderFrames = g->ExtraFrames = 0;
    g->AttrRefresh = 1;
    g->PrevDisplayIndex = -1;
    // The frames that come back may be fewer or in another order of use, so an index outside the
    // decoder's range falls back to frame 0.
    if (g->DisplayIndex < 0 || g->DisplayIndex >= decoder)
        g->DisplayIndex = 0;
    const int dimensions = g->Lib.FrameDimensions(uint32_t(height), uint32_t(width));
    if (dimensions == INTEL2700_CHIP_LOST && !g->InInit) {
        // The recovery takes its pool from the counts, which must survive the frames' release.
        PlaneSetFree(&temporary);
        g->DecoderFrames = decoder;
        g->ExtraFrames = extra;
        Intel2700Recover(g);
        return 1;
    }
    g->FrameFormat.Direction = d;
    g->FrameFormat.Width = width;
    g->FrameFormat.Height = height;
    g->FrameFormat.Pitch = width;
    // Frames the chip was not given the size of would be smaller than this geometry: none
    // are taken until the dimensions are accepted.
    g->DimensionsSet = dimensions == 0;
    if (dimensions == 0)
        Intel2700SetFrameCount(g, decoder, extra, decoder + extra);
    // The saved pictures are still in the old direction; this is the turn from there to the new
    // one.
    const uint32_t turn = DirectionCombine(old.Direction, 0, d);
    if (g->IdctMode) {
        // Bounded by both counts, because fewer frames than asked for may have come back.
        for (int i = 0; i < decoder && i < g->FrameCount; ++i)
            if (g->FrameBackup[i].Plane[0])
                I27PRestorePicture(g, i, old, g->FrameBackup[i], turn);
    } else if (temporary.Plane[0]) {
        I27PRestorePicture(g, g->DisplayIndex, old, temporary, turn);
        PlaneSetFree(&temporary);
    }
    return 1;
}

namespace {

// The chip's colour matrix follows the brightness, contrast, saturation and colour offsets.
void I27PFollowColourEffects(Intel2700Node* g, const BlitFx& fx)
{
    if (fx.Brightness != g->Brightness || fx.Contrast != g->Contrast ||
        fx.Saturation != g->Saturation || fx.RedAdd != g->RedOffset ||
        fx.GreenAdd != g->GreenOffset || fx.BlueAdd != g->BlueOffset) {
        // The values are stored before the call, which is given nothing but the node to work from.
        g->Brightness = fx.Brightness;
        g->Contrast = fx.Contrast;
        g->Saturation = fx.Saturation;
        g->RedOffset = fx.RedAdd;
        g->GreenOffset = fx.GreenAdd;
        g->BlueOffset = fx.BlueAdd;
        Intel2700SetColorMatrix(g);
    }
}

// The first showing: unless attributes went out a moment ago, the record with its rectangles
// cut to the first-show side goes first, with a flip; then the record itself.
void I27PSendFirstShow(Intel2700Node* g, OverlayNode* o, const uint8_t (&record)[INTEL2700_ATTRIBUTE_BYTES])
{
    g->FirstShow = 0;
    const int now = I27PNow();
    if (now - g->LastAttrTick > I27P_FIRST_SHOW_GAP_MS) {
        g->LastAttrTick = now;
        // The node's copy serves as scratch space for the small record; Intel2700OverlayUpdate
        // overwrites it with the real one at the end.
        std::memcpy(g->Attributes, record, sizeof record);
        I27PPut16(g->Attributes, 2, 0);
        I27PPut16(g->Attributes, 4, 0);
        I27PPut16(g->Attributes, 6, I27P_FIRST_SHOW_SIDE);
        I27PPut16(g->Attributes, 8, I27P_FIRST_SHOW_SIDE);
        I27PPut16(g->Attributes, 10, 0);
        I27PPut16(g->Attributes, 12, 0);
        I27PPut16(g->Attributes, 14, I27P_FIRST_SHOW_SIDE);
        I27PPut16(g->Attributes, 16, I27P_FIRST_SHOW_SIDE);
        // Below version 500 the small record goes out with the overlay disabled.
        const int version = int(NodeGetContext(&o->Base)->Platform.OsVersion);
        I27PPut32(g->Attributes, I27P_ENABLE, version >= I27P_FIRST_SHOW_VERSION ? 1 : 0);
        I27PSend(g, g->Attributes);
        I27PFlip(g, g->DisplayIndex);
        ThreadSleep(I27P_HIDE_WAIT_MS);
    }
    I27PSend(g, record);
}

}  // namespace

// Recomputes the whole placement, then sends attributes only if the record has changed, so calling
// it again without a change costs no waiting at that point.
int Intel2700OverlayUpdate(OverlayNode* overlay)
{
    Intel2700Node* g = I27POf(overlay);
    OverlayNode* o = overlay;
    // Comes first because it sets the frame format and both effects that everything below is
    // worked out from.
    const int rebuilt = Intel2700RebuildFrames(g);
    I27PFollowColourEffects(g, o->EffectiveFx);
    o->RequestDirection =
        DirectionCombine(DirectionCombine(o->WantDirection, o->Fx.Direction, g->ScreenDirection), 0,
                         o->InFormat.Video.Direction);
    o->ColKey = I27P_COLKEY;
    VideoFormatRectToPhysical(&o->Viewport, &o->DstRect, &o->OutFormat.Video);
    VideoFormatRectToPhysical(nullptr, &o->SrcRect, &o->InFormat.Video);
    if (g->IdctMode) {
        g->FrameSrcRect = o->SrcRect;
        // The source rectangle has to follow the turn made while decoding. Frames are whole
        // blocks, so a 320 by 180 picture sits in a 320 by 192 frame; mirrored vertically, its
        // spare rows come first and the rectangle starts at 192 - 180 = 12.
        if (g->DecodeFx.Direction & DIR_SWAPXY)
            std::swap(g->FrameSrcRect.width, g->FrameSrcRect.height);
        if (g->DecodeFx.Direction & DIR_MIRRORX)
            g->FrameSrcRect.x = g->FrameFormat.Width - g->FrameSrcRect.width;
        if (g->DecodeFx.Direction & DIR_MIRRORY)
            g->FrameSrcRect.y = g->FrameFormat.Height - g->FrameSrcRect.height;
        o->Caps = 0;
    } else {
        // In software mode the blitter does the cropping and turning while writing, so the overlay
        // shows the frame in full.
        g->FrameSrcRect = Rect{0, 0, g->FrameFormat.Width, g->FrameFormat.Height};
        BlitterPrepare(o->Blit, &g->FrameFormat, &o->InFormat.Video, &g->DecodeFx, &o->Caps);
        BlitterSetRects(o->Blit, &g->FrameSrcRect, &o->SrcRect);
    }
    o->Caps |= I27P_CAPS;
    BlitFitRect(&o->DstRect, &g->FrameSrcRect, &g->OverlayFx, 2, 2, I27P_MIN_SCALE, I27P_MAX_SCALE);
    // Follows the fit, which is handed DstRect to adjust, so that OutRect reports the final place.
    VideoFormatRectToLogical(&o->DstRect, &o->OutRect, &o->OutFormat.Video);
    OverlaySetVisible(o, 1);
    ScreenInvalidate(&o->Viewport, 1);
    if (g->FrameCount < 2)
        return 0;
    // In IDCT mode the overlay stays hidden until both buffer sizes are known.
    const int show = o->Shown && (!g->IdctMode || (g->BufWidth > 0 && g->BufHeight > 0));
    uint8_t record[INTEL2700_ATTRIBUTE_BYTES];
    I27PBuildRecord(g, show, record);
    if (std::memcmp(record, g->Attributes, sizeof record) == 0)
        return 0;
    if (!rebuilt && !g->FirstShow)
        ThreadSleep(I27P_HIDE_WAIT_MS);
    if (show) {
        if (g->FirstShow) {
            I27PSendFirstShow(g, o, record);
        } else {
            // Coming out of hiding or changing the rotation takes two steps: the new record goes
            // out disabled, then a flip brings in the current frame, and the enabled record
            // follows after a wait.
            if (I27PGet32(g->Attributes, I27P_ENABLE) == 0 ||
                std::memcmp(g->Attributes + I27P_ROTATION, record + I27P_ROTATION, 2) != 0) {
                I27PSendEnabled(g, record, 0);
                g->AttrRefresh = 1;
            }
            if (g->AttrRefresh) {
                I27PFlip(g, g->DisplayIndex);
                ThreadSleep(I27P_HIDE_WAIT_MS);
            }
            I27PSend(g, record);
        }
        ThreadSleep(I27P_SETTLE_MS);
        g->AttrRefresh = 0;
    } else {
        I27PSend(g, record);
        ThreadSleep(I27P_SETTLE_MS);
    }
    // Kept as the last record sent; the next update compares against it, and the flips read its
    // enable field.
    std::memcpy(g->Attributes, record, sizeof record);
    return 0;
}

// Writes the next frame in turn and flips to it, so that the one on screen is not drawn over while
// there are two or more. With 3 frames, index 2 is followed by 0.
int Intel2700OverlayBlit(OverlayNode* overlay, const Packet* frame, const PlaneSet* second, int)
{
    Intel2700Node* g = I27POf(overlay);
    if (!g->ChipOpen || g->FrameCount <= 0)
        return ERR_DEVICEERROR;
    g->PrevDisplayIndex = g->DisplayIndex;
    g->DisplayIndex = (g->DisplayIndex + 1) % g->FrameCount;
    PlaneSet planes{};
    if (const int r = Intel2700LockFrame(g, g->DisplayIndex, &planes, 1))
        return r;
    PlaneSet src{};
    // The packet's data holds the plane pointers, not the pixels; the pixels are read later by
    // BlitterRun.
    std::memcpy(src.Plane, frame->Data, sizeof src.Plane);
    BlitterRun(overlay->Blit, &planes, &src, second, g->FrameFormat.Pitch, -1);
    Intel2700UnlockFrame(g, g->DisplayIndex);
    // Without a clock, flips less than 16 ms after the last are left out. The frame has been
    // written by then, but the screen keeps the earlier one.
    if (overlay->LastClockTime < 0 && overlay->LastRefTime >= 0) {
        const int now = I27PNow();
        if (now - g->LastFlipTick < I27P_FLIP_GAP_MS)
            return 0;
        g->LastFlipTick = now;
    }
    if (I27PGet32(g->Attributes, I27P_ENABLE))
        I27PFlip(g, g->DisplayIndex);
    return 0;
}

// Answers 1 when the caller should flip now and 0 when it should come back later. A negative clock
// means there is nothing to wait for; otherwise the flip is due about 40 ms ahead of the frame's
// time, and close to that moment the function waits for the scan line itself.
int Intel2700WaitForFlip(Intel2700Node* g, Tick clock, Tick frame)
{
    OverlayNode* o = &g->Overlay;
    if (clock < 0) {
        o->LastRefTime = frame;
        o->LastClockTime = clock;
        return 1;
    }
    // While paused, a clock that has not moved since the last flip asks for no new one.
    if (!o->Play && clock == o->LastRefTime)
        return 0;
    // With a frame time of 10000, clock 9000 leaves 345, beyond the window, so the caller returns
    // later; 9200 leaves 145 and the scan line is consulted; 9400 gives -55 and the flip goes out
    // at once.
    const Tick ahead = frame - clock - I27P_FLIP_LEAD;
    if (ahead >= 0) {
        if (g->NoFlipWait || !g->ScanLineRegister || !g->ChipOpen || ahead > I27P_FLIP_WINDOW)
            return 0;
        const int first = int(host::RegRead32(g->ScanLineRegister) & 0xFFF);
        if (g->LineTotal != 0 &&
            int64_t(g->LineTarget - first) * g->FrameTicks / g->LineTotal > I27P_TARGET_WINDOW)
            return 0;
        int previous = -1;
        int lowest = first;
        bool wrapped = false;
        bool slept = false;
        long same = 0;
        for (;;) {
            const int line = int(host::RegRead32(g->ScanLineRegister) & 0xFFF);
            if (line == previous) {
                // After a sleep of a millisecond or more a running display has moved on: a
                // line still the same is stuck, and waiting on would sleep at every reading.
                if (slept || ++same >= I27P_STUCK_READS)
                    break;
            } else {
                same = 0;
            }
            slept = false;
            previous = line;
            // A line below the lowest seen means the display has started a new frame. One such
            // restart is allowed; a second drop below the new lowest ends the wait, so a missed
            // target cannot hold it for frame after frame.
            if (line < lowest) {
                if (wrapped)
                    break;
                wrapped = true;
                lowest = line;
            }
            const int left = g->LineTarget - line;
            if (left <= 0)
                break;
            // Sleeps through the bulk of the wait and keeps about a millisecond for polling: 229
            // lines left at 39 per millisecond is 5, so it sleeps 4. The factor of 2 makes sure
            // that the sleep is at least 1.
            if (g->LinesPerMs > 0 && left >= 2 * g->LinesPerMs) {
                ThreadSleep(uint32_t(left / g->LinesPerMs - 1));
                slept = true;
            }
        }
    }
    // The clock is stored here, not the frame's time, since the paused test above compares it with
    // the next clock.
    o->LastRefTime = clock;
    o->LastClockTime = clock;
    return 1;
}
