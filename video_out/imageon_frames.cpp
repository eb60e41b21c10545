// AHI_'s frames in chip memory (their surfaces are made in imageon_surfaces.cpp): the frame
// count, the blit geometry, the stretch copies by the 2D engine, the overlay record and colour
// key, the low-bit-depth switch of the display controller, and the YUV- and RGB-mode updates
// and blits. The CPU touches a surface only after AhiDrawIdle: the engine works asynchronously.
#include <algorithm>
#include <cstring>

#include "framework/error_report.h"
#include "host/device/models/register_bus.h"
#include "platform/platform_init.h"
#include "runtime/errors.h"
#include "runtime/sync.h"
#include "video_out/blitter.h"
#include "video_out/imageon.h"

// Keeps decoded pictures in chip memory and puts one on screen, through an overlay in YUV mode or
// by an engine copy to the display surface in RGB mode. ImageonReinit drives the YUV side: it
// settles the frame count, computes the geometry, makes a stretch surface if the picture is
// scaled, then sets colour key, overlay record and shown surface, each step reading what earlier
// ones left in the node. A new picture goes into the locked display frame and, if there is a
// stretch surface, is copied on to it. Frames trade memory by swapping slot entries, so an index
// is not tied to one surface.
bool ImageonYuv(const ImageonNode* a) { return a->SurfaceFormat == 9; }

void ImageonHideOverlay(ImageonNode* a)
{
    if (!a->Overlay.Shown || a->FrameCount == 0)
        return;
    // The normal depth comes back before the overlay goes off. The wait for vertical blank comes
    // last, so callers that go on to move or exchange frame memory do so after the overlay was
    // switched off.
    ImageonLowBitDepthOff(a);
    a->Lib.DispOverlayState(a->Device, 0, 0);
    a->Lib.DispWaitVBlank(a->Device, 0);
}

namespace {

// Scales are 16.16 fixed point, so 0x10000 is 1.0.
constexpr int AHIF_ONE = 0x10000;
// Scales from about 0.98 to 1.03 count as unscaled in YUV mode, provided both axes agree.
constexpr int AHIF_ONE_LOW = 64225;
constexpr int AHIF_ONE_HIGH = 67501;
// RGB mode is more lenient: anything less than one sixteenth away from 1.0 counts as unscaled.
constexpr int AHIF_RGB_ONE_LOW = 61441;
constexpr int AHIF_RGB_ONE_HIGH = 69631;
// The permitted scales run from one half to sixteen times.
constexpr int AHIF_MIN_SCALE = 0x8000;
constexpr int AHIF_MAX_SCALE = 0x100000;
constexpr uint32_t AHIF_FILTER_NEAREST = 1;
constexpr uint32_t AHIF_FILTER_BILINEAR = 5;
constexpr uint32_t AHIF_FX_SMOOTH = 0x100 | 0x1;
constexpr uint32_t AHIF_PF_SMOOTH = 0x200000;
constexpr uint32_t AHIF_FX_NO_STRETCH = 0x4;
constexpr uint32_t AHIF_FX_MIRROR_Y = 0x84;
// Contains the bits of both flags above as well as 0x10, so clearing this mask undoes either of
// them.
constexpr uint32_t AHIF_FX_STRETCH_CLEAR = 0x94;
constexpr int AHIF_DEVICE_REGISTERS_WORD = 7;
constexpr uint32_t AHIF_REG_DEPTH = 0x414;
constexpr uint32_t AHIF_REG_STATUS = 0x54C;
constexpr uint32_t AHIF_STATUS_TOGGLE = 0x400;
constexpr uint32_t AHIF_DEPTH_LOW = 2;
constexpr uint32_t AHIF_DEPTH_NORMAL = 6;
// Each edge of the status bit is awaited at most this long, in polls of one millisecond.
constexpr int AHIF_EDGE_POLLS = 50;
constexpr uint32_t AHIF_KEY_COLOUR = 0x200020;


// Frames i and j exchange their memory; each index keeps its time.
void AhifExchangeMemory(ImageonNode* a, int i, int j)
{
    // Handle, alias and kind describe the same piece of memory and must move together; a slot with
    // a mixed set would be rotated or balanced wrongly.
    std::swap(a->Slots[i].Surface, a->Slots[j].Surface);
    std::swap(a->Slots[i].Alias, a->Slots[j].Alias);
    std::swap(a->Slots[i].Kind, a->Slots[j].Kind);
}

// Frames a and b exchange their memory, each keeping its picture: a's picture is kept in
// ordinary memory, the engine copies b's into a's memory, the kept one goes into b's, and
// the two exchange. False (nothing changed) when the copy cannot be had.
bool AhifSwapKeepingPictures(ImageonNode* a, int first, int second)
{
    VideoFormat keptFormat = a->FrameFormat;
    VideoFormatSetPitch(&keptFormat);
    PlaneSet kept{}, frame{};
    if (PlaneSetAlloc(&kept, &keptFormat) != 0)
        return false;
    // The lock also waits for the engine, so the picture read here is complete.
    if (ImageonLockFrame(a, first, &frame) != 0) {
        PlaneSetFree(&kept);
        return false;
    }
    BlitterConvertFrame(&a->FrameFormat, &keptFormat, &frame, &kept, nullptr);
    ImageonUnlockFrame(a, first);
    // From here on the first frame's memory holds the second's picture, and the first picture
    // exists only in the kept copy.
    ImageonCopyFrame(a, second, first);
    if (ImageonLockFrame(a, second, &frame) == 0) {
        BlitterConvertFrame(&keptFormat, &a->FrameFormat, &kept, &frame, nullptr);
        ImageonUnlockFrame(a, second);
    }
    PlaneSetFree(&kept);
    // Example with frames 0 and 2 in memories A and C: the copies leave picture 2 in A and picture
    // 0 in C, and the exchange gives C to index 0 and A to index 2, so each index shows its old
    // picture again.
    AhifExchangeMemory(a, first, second);
    return true;
}

// With a stretch surface and exactly three decoder frames not all of one kind, the frame of
// the odd kind takes index 2: when frames 1 and 2 share a kind, 0 and 2 exchange their
// memory, when 0 and 2 share it, 1 and 2 do (each index keeping its picture).
void AhifArrangeForStretch(ImageonNode* a)
{
    if (!a->Slots[AHIF_STRETCH_SLOT].Surface || a->DecoderFrames != 3)
        return;
    const int k0 = a->Slots[0].Kind, k1 = a->Slots[1].Kind, k2 = a->Slots[2].Kind;
    if (k0 == k1 && k1 == k2)
        return;
    // When frames 0 and 1 share a kind, the odd one is already at index 2 and nothing moves.
    if (k1 == k2)
        AhifSwapKeepingPictures(a, 0, 2);
    else if (k0 == k2)
        AhifSwapKeepingPictures(a, 1, 2);
}

// Before frames from n on are freed with the alternating policy: a frame about to go whose
// kind is the scarcer one among the kept frames takes the place of a kept frame of the other
// kind (the engine moves the kept picture into it), while that brings the two kinds closer.
void AhifBalanceKept(ImageonNode* a, int n)
{
    const int internal = int(IMAGEON_MEMORY_INTERNAL), external = int(IMAGEON_MEMORY_EXTERNAL);
    for (int j = n; j < a->FrameCount; ++j) {
        // Counted afresh for each frame about to go, because an exchange in an earlier round
        // changes the kinds of the kept frames.
        int count[2] = {0, 0};  // internal, external among the kept frames
        for (int k = 0; k < n; ++k) {
            count[0] += a->Slots[k].Kind == internal;
            count[1] += a->Slots[k].Kind == external;
        }
        const int kind = a->Slots[j].Kind;
        if (kind != internal && kind != external)
            continue;
        const int mine = kind == internal ? 0 : 1;
        // One exchange shifts the difference by two. With 3 against 1 it gives 2 against 2, but
        // with 2 against 1 it would only turn the imbalance round, so a difference below two is
        // left alone.
        if (count[1 - mine] - count[mine] < 2)
            continue;
        int k = n - 1;
        while (k >= 0 && a->Slots[k].Kind != (mine ? internal : external))
            --k;
        if (k < 0)
            continue;
        // The memory behind the displayed index is about to change hands and then be freed by the
        // caller, so the overlay must stop reading it first.
        if (k == a->DisplayIndex)
            ImageonHideOverlay(a);
        // The kept picture is copied into the memory of the frame about to go before the entries
        // are exchanged. Index k then has its picture in the new memory, and index j carries the
        // old memory away.
        ImageonCopyFrame(a, k, j);
        AhifExchangeMemory(a, k, j);
    }
}

// Gives the display's surface back: stretch slots on it go, frames on it are freed (the
// frame count shrinks to the frames before it), and the screen is cleared.
void AhifReleasePrimary(ImageonNode* a)
{
    if (!a->PrimaryInUse)
        return;
    for (int slot = AHIF_STRETCH_SLOT; slot < IMAGEON_SLOTS; ++slot)
        if (a->Slots[slot].Kind == AHIF_KIND_DISPLAY)
            ImageonFreeStretch(a);
    // Counting down guarantees that every frame above i has already been found to lie off the
    // display, so the last frame's memory can safely stand in for frame i's.
    for (int i = a->FrameCount - 1; i >= 0; --i) {
        if (a->Slots[i].Kind != AHIF_KIND_DISPLAY)
            continue;
        // The last frame takes this one's place and picture.
        const int last = a->FrameCount - 1;
        if (i != last) {
            ImageonCopyFrame(a, i, last);
            AhifExchangeMemory(a, i, last);
        }
        // After the exchange the last slot is the one holding the display's surface, so freeing
        // the top slot leaves no gap in the indices. With four frames and frame 1 on the display,
        // frame 1 takes over frame 3's memory and three frames remain.
        ImageonFreeFrame(a, last);
        --a->FrameCount;
    }
    a->DecoderFrames = std::min(a->DecoderFrames, a->FrameCount);
    a->ExtraFrames = a->FrameCount - a->DecoderFrames;
    a->PrimaryInUse = 0;
    ImageonClearDisplay(a);
}

// Brings the number of frames to n, of which the first d belong to the decoder, by freeing from
// the top or allocating at the end. Mode m selects the memory: 2 means external only, otherwise a
// decoder alternates between the kinds and other pictures try internal memory first. Fewer than n
// frames may result, so callers must look at FrameCount.
void AhifSetFrameCount(ImageonNode* a, int d, int n, int m)
{
    const bool decoder = a->IdctHandle != 0;
    const int policy = m == 2 ? int(IMAGEON_MEMORY_EXTERNAL)
                       : decoder ? AHIF_POLICY_ALTERNATE
                                 : AHIF_POLICY_INTERNAL_FIRST;
    // Without a decoder on a turnable display, frame 0's kind stands for all frames. If it does
    // not suit the policy, all are dropped, since a matching count alone would otherwise leave
    // them in the wrong memory.
    if (!decoder && a->RotateCapable && a->FrameCount > 0) {
        const int kind0 = a->Slots[0].Kind;
        if ((policy == int(IMAGEON_MEMORY_EXTERNAL) && kind0 != int(IMAGEON_MEMORY_EXTERNAL)) ||
            (policy == AHIF_POLICY_INTERNAL_FIRST && kind0 != int(IMAGEON_MEMORY_INTERNAL))) {
            ImageonFreeStretch(a);
            for (int i = a->FrameCount - 1; i >= 0; --i)
                ImageonFreeFrame(a, i);
            a->FrameCount = 0;
        }
    }
    if (n != a->FrameCount) {
        // The stretch surface gives way before the count changes, so its memory is available for
        // frames; ImageonReinit makes it again if it is still needed.
        ImageonFreeStretch(a);
        if (n < a->FrameCount && a->PrimaryInUse)
            AhifReleasePrimary(a);
        // Balancing must come before the loop that frees, because it moves kept pictures into
        // memory which that loop would give back.
        if (policy == AHIF_POLICY_ALTERNATE && n < a->FrameCount)
            AhifBalanceKept(a, n);
        for (int i = a->FrameCount - 1; i >= n; --i)
            ImageonFreeFrame(a, i);
        a->FrameCount = std::min(a->FrameCount, n);
        const int w = a->FrameFormat.Width, h = a->FrameFormat.Height;
        if (decoder && a->InternalFirst) {
            while (a->FrameCount < n) {
                if (!ImageonAllocSurface(a, a->FrameCount, w, h, int(IMAGEON_MEMORY_INTERNAL)))
                    break;
                ++a->FrameCount;
            }
            // If internal memory alone cannot hold the decoder's frames and the device record
            // reports external memory, all frames are given up and the loop below starts again
            // with the alternating policy. Clearing InternalFirst makes later calls skip the
            // internal-only attempt.
            if (a->FrameCount < d && ImageonRecordWord(a, IMAGEON_WORD_EXTERNAL) > 0) {
                a->InternalFirst = 0;
                for (int i = a->FrameCount - 1; i >= 0; --i)
                    ImageonFreeFrame(a, i);
                a->FrameCount = 0;
            }
        }
        while (a->FrameCount < n) {
            if (!ImageonAllocSurface(a, a->FrameCount, w, h, policy)) {
                // Remembers how many frames fit, at least one, so that ImageonReinit turns down
                // larger requests at once. AhifBlitGeometry lifts the limit when the picture
                // enters or leaves full screen.
                a->MaxFrames = std::max(a->FrameCount, 1);
                break;
            }
            ++a->FrameCount;
        }
    }
    // The displayed frame may have been freed; index 0 replaces it, and -1 marks the other two
    // indices as having no frame.
    if (a->DisplayIndex >= a->FrameCount) {
        a->DisplayIndex = 0;
        a->ShowIndex = a->PrevDisplayIndex = -1;
    }
    a->DecoderFrames = std::min(d, a->FrameCount);
    a->ExtraFrames = a->FrameCount - a->DecoderFrames;
}

// Smoothing asked for by either the effects or the input's pixel format is enough to select the
// bilinear filter.
uint32_t AhifFilter(const ImageonNode* a)
{
    const OverlayNode& o = a->Overlay;
    return (o.EffectiveFx.Flags & AHIF_FX_SMOOTH) ||
                   (o.InFormat.Video.PixelFormat.Flags & AHIF_PF_SMOOTH)
               ? AHIF_FILTER_BILINEAR
               : AHIF_FILTER_NEAREST;
}

// Width and height of the output change places when it is turned by a quarter, which makes the
// result comparable with the logical OutRect.
int AhifScreenWidth(const ImageonNode* a)
{
    const VideoFormat& out = a->Overlay.OutFormat.Video;
    return (out.Direction & DIR_SWAPXY) ? out.Height : out.Width;
}

int AhifScreenHeight(const ImageonNode* a)
{
    const VideoFormat& out = a->Overlay.OutFormat.Video;
    return (out.Direction & DIR_SWAPXY) ? out.Width : out.Height;
}

// Derives from viewport, input size and effects the part of the frame to show (BlitRect), its
// place on the screen (DstRect physical, OutRect logical) and whether a stretch surface is needed.
// Mode m is 0 for no scaling at all, 1 for ordinary scaling and 2 for scaling with the frames in
// external memory. It can also shrink the frame count, by giving the display's surface back.
void AhifBlitGeometry(ImageonNode* a, int m)
{
    OverlayNode* o = &a->Overlay;
    BlitFx fx = o->EffectiveFx;
    VideoFormatRectToPhysical(&o->Viewport, &o->DstRect, &o->OutFormat.Video);
    a->BlitRect = Rect{0, 0, o->InFormat.Video.Width, o->InFormat.Video.Height};
    // The frames are stored with their axes swapped, so scales and source size have to change
    // places before they are matched with the physical destination.
    if (fx.Direction & DIR_SWAPXY) {
        std::swap(fx.ScaleX, fx.ScaleY);
        std::swap(a->BlitRect.width, a->BlitRect.height);
    }
    fx.Direction &= ~uint32_t(DIR_SWAPXY);
    // Close to 1.0 on both axes the scale is rounded to exactly 1.0, which costs a barely visible
    // size difference and spares the stretch surface.
    if (m == 0 || (fx.ScaleX == fx.ScaleY && fx.ScaleX >= AHIF_ONE_LOW && fx.ScaleX <= AHIF_ONE_HIGH))
        fx.ScaleX = fx.ScaleY = AHIF_ONE;
    a->Stretching = !(fx.ScaleX == AHIF_ONE && fx.ScaleY == AHIF_ONE);
    a->StretchMode2 = a->Stretching && m == 2;
    a->Shrinking = fx.ScaleX < AHIF_ONE || fx.ScaleY < AHIF_ONE;
    if (AhifFilter(a) == AHIF_FILTER_BILINEAR && a->Stretching) {
        if (a->BlitRect.width > 2) {
            // For the bilinear filter two source pixels are left out on each axis and the scale is
            // raised to cover the same width. A width of 720 at 2.0 becomes 718 at 131072 * 720 /
            // 718 = 131437. The product needs 64 bits: sixteen times scale with a width of 2048
            // already exceeds an int.
            fx.ScaleX = int(int64_t(fx.ScaleX) * a->BlitRect.width / (a->BlitRect.width - 2));
            a->BlitRect.width -= 2;
        }
        if (a->BlitRect.height > 2) {
            fx.ScaleY = int(int64_t(fx.ScaleY) * a->BlitRect.height / (a->BlitRect.height - 2));
            a->BlitRect.height -= 2;
        }
    }
    BlitFitRect(&o->DstRect, &a->BlitRect, &fx, 2, 1, AHIF_MIN_SCALE, AHIF_MAX_SCALE);
    VideoFormatRectToLogical(&o->DstRect, &o->OutRect, &o->OutFormat.Video);
    const int fullScreen = o->OutRect.x == 0 && o->OutRect.y == 0 &&
                           o->OutRect.width == AhifScreenWidth(a) &&
                           o->OutRect.height == AhifScreenHeight(a);
    // Entering or leaving full screen changes what memory may be used, so an earlier frame limit
    // no longer holds and is reset to the number of frame slots.
    if (fullScreen != a->FullScreen) {
        a->FullScreen = fullScreen;
        o->Overlay = !fullScreen;
        a->MaxFrames = IMAGEON_FRAME_SLOTS;
    }
    if (!a->FullScreen)
        AhifReleasePrimary(a);
    if (!a->Stretching) {
        a->FramesFx.Flags |= AHIF_FX_NO_STRETCH;
        if (o->EffectiveFx.Direction & DIR_MIRRORY)
            a->FramesFx.Flags |= AHIF_FX_MIRROR_Y;
    } else {
        a->FramesFx.Flags &= ~AHIF_FX_STRETCH_CLEAR;
    }
    // On a turnable display a decoder's unscaled picture in a window also goes through a stretch
    // surface, of the same size as the picture. Mode 0 is exempt, which lets ImageonReinit fall
    // back to showing frames directly when that surface cannot be had.
    if (a->IdctHandle && m > 0 && a->RotateCapable && !a->Stretching && !a->FullScreen) {
        a->Stretching = a->StretchMode2 = 1;
        a->FramesFx.Flags &= ~AHIF_FX_STRETCH_CLEAR;
    }
    BlitterPrepare(o->Blit, &a->FrameFormat, &o->InFormat.Video, &a->FramesFx, &o->Caps);
    if (a->IdctHandle)
        o->Caps = 2;
    // The area to convert is widened outward to multiples of 16. For x = 8 and width 100 the left
    // edge becomes 0 and the right edge (108 + 15) & ~15 = 112.
    Rect dst{a->BlitRect.x & ~15, a->BlitRect.y & ~15, 0, 0};
    dst.width = ((a->BlitRect.x + a->BlitRect.width + 15) & ~15) - dst.x;
    dst.height = ((a->BlitRect.y + a->BlitRect.height + 15) & ~15) - dst.y;
    Rect src{0, 0, o->InFormat.Video.Width, o->InFormat.Video.Height};
    BlitterSetRects(o->Blit, &dst, &src);
}

// The record is a plain byte array addressed in words of four bytes; memcpy avoids any demand on
// its alignment or type.
void AhifPut(uint8_t* record, int word, int32_t value)
{
    std::memcpy(record + word * 4, &value, 4);
}

// Chooses the colour key from the surfaces in use, so it must run after frames and stretch surface
// are settled and before AhifOverlayRects reads it. Key 0 is used for full screen, and later
// conditions override earlier ones with no key at all.
void AhifColorKey(ImageonNode* a)
{
    OverlayNode* o = &a->Overlay;
    Rgba key = AHIF_KEY_COLOUR;
    if (o->FullScr)
        key = 0;
    if (a->PrimaryInUse || !ImageonYuv(a))
        key = OVERLAY_NO_COLKEY;
    if (a->RotateCapable) {
        // What counts is the memory of the surfaces that get shown: the stretch slots if there are
        // any, otherwise the frames. A single one in external memory rules the key out.
        const bool stretch = a->Slots[AHIF_STRETCH_SLOT].Surface != 0;
        for (int i = stretch ? AHIF_STRETCH_SLOT : 0;
             i < (stretch ? IMAGEON_SLOTS : a->FrameCount); ++i)
            if (a->Slots[i].Surface && a->Slots[i].Kind == int(IMAGEON_MEMORY_EXTERNAL))
                key = OVERLAY_NO_COLKEY;
    }
    o->ColKey = key;
}

// Fills the record handed to the display with each surface. Words 0 to 3 are the destination's
// left, top, right and bottom, 4 to 7 the same for the source, 8 and 9 the key and its mask, 11
// the mirroring; words not written stay zero. DstRect, BlitRect and ColKey must be final by now.
void AhifOverlayRects(ImageonNode* a)
{
    OverlayNode* o = &a->Overlay;
    uint8_t* r = a->OverlayRecord;
    std::memset(r, 0, IMAGEON_OVERLAY_RECORD_BYTES);
    AhifPut(r, 0, o->DstRect.x);
    AhifPut(r, 1, o->DstRect.y);
    AhifPut(r, 2, o->DstRect.x + o->DstRect.width);
    AhifPut(r, 3, o->DstRect.y + o->DstRect.height);
    const bool stretch = a->Slots[AHIF_STRETCH_SLOT].Surface != 0;
    // A stretch surface already holds just the visible part, beginning at its corner, while a
    // frame shown directly still has to be cropped to BlitRect.
    const int left = stretch ? 0 : a->BlitRect.x;
    const int top = stretch ? 0 : a->BlitRect.y;
    AhifPut(r, 4, left);
    AhifPut(r, 5, top);
    // The source takes the destination's size on purpose: the overlay shows pixels one to one, and
    // any scaling was done by the stretch copy.
    AhifPut(r, 6, left + o->DstRect.width);
    AhifPut(r, 7, top + o->DstRect.height);
    uint32_t key = 0, mask = 0;
    // Key 0 is written as such with a mask of the four lowest bits; other keys are mapped to the
    // screen's pixel format and compared in all its colour bits.
    if (o->ColKey == 0) {
        mask = 15;
    } else if (o->ColKey != OVERLAY_NO_COLKEY) {
        const PixelFormat* screen = &o->OutFormat.Video.PixelFormat;
        key = PixelFormatMapColor(o->ColKey, screen);
        mask = screen->RMask | screen->GMask | screen->BMask;
    }
    AhifPut(r, 8, int32_t(key));
    AhifPut(r, 9, int32_t(mask));
    uint32_t mirror = 0;
    if (o->EffectiveFx.Direction & DIR_MIRRORX)
        mirror |= 2;
    if (o->EffectiveFx.Direction & DIR_MIRRORY)
        mirror |= 1;
    AhifPut(r, 11, int32_t(mirror));
}

int32_t AhifGet(const uint8_t* record, int word)
{
    int32_t v = 0;
    std::memcpy(&v, record + word * 4, 4);
    return v;
}

// Copies the visible part of the displayed frame, scaled if need be, into a stretch surface, plane
// by plane. With flip and two surfaces it writes to the one not on show and, if show is set,
// displays it afterwards; otherwise it overwrites the current one.
void AhifStretchCopy(ImageonNode* a, int show, int flip)
{
    const int sx = a->ChromaShiftX, sy = a->ChromaShiftY;
    // Both rectangles are kept in chroma units and shifted back up for the Y plane, so all planes
    // cover the same area. With a shift of 1, a width of 721 gives 360 chroma and 720 luma pixels.
    ImageonRect dst{0, 0, a->StretchWidth >> sx, a->StretchHeight >> sy};
    ImageonRect src{a->BlitRect.x >> sx, a->BlitRect.y >> sy,
                    (a->BlitRect.x + a->BlitRect.width) >> sx,
                    (a->BlitRect.y + a->BlitRect.height) >> sy};
    if (dst.Right <= 0 || dst.Bottom <= 0)
        return;
    if (a->Stretching && (src.Right <= src.Left || src.Bottom <= src.Top))
        return;
    const bool two = a->Slots[AHIF_STRETCH_SLOT + 1].Surface != 0;
    if (two && flip)
        a->StretchIndex ^= 1;
    if (a->DisplayIndex < 0 || a->DisplayIndex >= a->FrameCount)
        return;
    const uintptr_t from = a->Slots[a->DisplayIndex].Surface;
    const uintptr_t to = a->Slots[AHIF_STRETCH_SLOT + a->StretchIndex].Surface;
    const uint32_t planes[3] = {a->PlaneU, a->PlaneV, a->PlaneY};
    const uint32_t filter = AhifFilter(a);
    // An RGB surface has a single plane, handled by the last round alone.
    for (int p = ImageonYuv(a) ? 0 : 2; p < 3; ++p) {
        ImageonRect d = dst, s = src;
        if (p == 2) {
            d = ImageonRect{d.Left << sx, d.Top << sy, d.Right << sx, d.Bottom << sy};
            s = ImageonRect{s.Left << sx, s.Top << sy, s.Right << sx, s.Bottom << sy};
        }
        if (a->Shrinking)
            a->Lib.DrawIdle(a->Device, 0);
        a->Lib.DrawSurfSrcSet(a->Device, from, planes[p]);
        a->Lib.DrawSurfDstSet(a->Device, to, planes[p]);
        if (a->Stretching)
            a->Lib.DrawStretchBlt(a->Device, &d, &s, filter);
        else
            a->Lib.DrawBitBlt(a->Device, &d, &s);
    }
    // ImageonShowSurface drains the engine before switching, so the new surface is not displayed
    // half drawn. Without a flip the copy went into the current surface and no switch is needed.
    if (two && show && flip)
        ImageonShowSurface(a, 1);
}

// The CPU converts the picture into the displayed frame, which must be one of the decoder's since
// ImageonLockFrame accepts no others.
int AhifYuvBlit(OverlayNode* overlay, const Packet* frame, const PlaneSet* second, int)
{
    ImageonNode* a = reinterpret_cast<ImageonNode*>(overlay);
    if (a->DisplayIndex < 0 || a->DisplayIndex >= a->DecoderFrames)
        return ERR_INVALIDPARAM;
    PlaneSet planes{};
    if (ImageonLockFrame(a, a->DisplayIndex, &planes) != 0)
        return ERR_DEVICEERROR;
    PlaneSet src{};
    for (int i = 0; i < 4; ++i)
        src.Plane[i] = static_cast<uint8_t*>(frame->Data[i]);
    BlitterRun(overlay->Blit, &planes, &src, second, -1, -1);
    // The frame has to be unlocked before the engine reads it for the stretch copy.
    ImageonUnlockFrame(a, a->DisplayIndex);
    if (a->Slots[AHIF_STRETCH_SLOT].Surface)
        AhifStretchCopy(a, 1, 0);
    return 0;
}

// Keeps frame 0's picture in ordinary memory; false when there is no room.
bool AhifKeepFrame0(ImageonNode* a, VideoFormat* format, PlaneSet* kept)
{
    *format = a->FrameFormat;
    // Ordinary memory needs its own pitch, not the one of the chip surface.
    VideoFormatSetPitch(format);
    if (PlaneSetAlloc(kept, format) != 0)
        return false;
    PlaneSet frame{};
    a->Lib.DrawIdle(a->Device, 0);
    if (ImageonLockFrame(a, 0, &frame) == 0) {
        VideoFormat from = a->FrameFormat;
        BlitterConvertFrame(&from, format, &frame, kept, nullptr);
        ImageonUnlockFrame(a, 0);
    }
    return true;
}

// Changes all decoder frames to the orientation t, which is either 0 or DIR_SWAPXY, and keeps
// their pictures. The engine rotates each picture into one scratch surface, whose role then passes
// to the memory just vacated, so a single spare is enough for any number of frames.
void AhifSetTranspose(ImageonNode* a, uint32_t t)
{
    OverlayNode* o = &a->Overlay;
    if (t == (a->FrameFormat.Direction & DIR_SWAPXY))
        return;
    if (o->Shown && a->FrameCount > 0) {
        AhifReleasePrimary(a);
        ImageonHideOverlay(a);
    }
    // The first extra frame serves as scratch, its picture being expendable. Without one, frame 0
    // is used and its picture must be saved first, while format and surface handles still describe
    // the old orientation.
    const bool spare = a->ExtraFrames > 0;
    const int scratch = spare ? a->DecoderFrames : 0;
    VideoFormat keptFormat{};
    PlaneSet kept{};
    const bool keep = !spare && a->DecoderFrames > 0 && AhifKeepFrame0(a, &keptFormat, &kept);
    std::swap(a->FrameFormat.Width, a->FrameFormat.Height);
    std::swap(a->FrameFormat.Pitch, a->AliasPitch);
    a->FrameFormat.Direction = t;
    a->Transposed = int(t);
    if (a->IdctBuilt)
        ImageonSelectBlockOps(a);
    // Surface and Alias are two views of the same memory, one for each orientation. After this
    // swap Alias is the old view, from which the rotation below reads.
    for (int i = 0; i < a->FrameCount; ++i)
        std::swap(a->Slots[i].Surface, a->Slots[i].Alias);
    const uint32_t planes[3] = {a->PlaneY, a->PlaneU, a->PlaneV};
    for (int i = spare ? 0 : 1; i < a->DecoderFrames && a->FrameCount > scratch; ++i) {
        for (int p = 0; p < (ImageonYuv(a) ? 3 : 1); ++p) {
            const int sx = p ? a->ChromaShiftX : 0, sy = p ? a->ChromaShiftY : 0;
            const ImageonRect to{0, 0, a->FrameFormat.Width >> sx, a->FrameFormat.Height >> sy};
            const ImageonPoint from{0, 0};
            a->Lib.DrawSurfSrcSet(a->Device, a->Slots[i].Alias, planes[p]);
            a->Lib.DrawSurfDstSet(a->Device, a->Slots[scratch].Surface, planes[p]);
            a->Lib.DrawRotateBlt(a->Device, &to, &from, 1, 1, 0);
        }
        // With three frames and no spare, picture 1 is rotated into frame 0's memory, then picture
        // 2 into frame 1's former memory. Frame 0 ends up with frame 2's former memory, ready for
        // the kept picture.
        AhifExchangeMemory(a, i, scratch);
    }
    if (keep) {
        PlaneSet frame{};
        if (ImageonLockFrame(a, 0, &frame) == 0) {
            VideoFormat to = a->FrameFormat;
            // The kept picture is still in the old orientation, so the axes are swapped while
            // copying it back.
            BlitterCopyFrame(&keptFormat, &to, &kept, &frame, DIR_SWAPXY);
            ImageonUnlockFrame(a, 0);
        }
        PlaneSetFree(&kept);
    }
    a->DisplayIndex = a->ShowIndex >= 0 && a->ShowIndex < a->FrameCount ? a->ShowIndex : 0;
}

int AhifYuvUpdate(OverlayNode* overlay)
{
    ImageonNode* a = reinterpret_cast<ImageonNode*>(overlay);
    // A swap in the input and one in the effects cancel each other, hence the exclusive or. This
    // must precede ImageonReinit, which sizes frames by the new orientation.
    AhifSetTranspose(a, (overlay->InFormat.Video.Direction ^ overlay->EffectiveFx.Direction) &
                            DIR_SWAPXY);
    ImageonSetBrightness(a, overlay->EffectiveFx.Brightness);
    return ImageonReinit(a, a->IdctHandle ? a->DecoderFrames : 1, 0) ? 0 : ERR_OUTOFMEMORY;
}

int AhifShow(OverlayNode* overlay)
{
    ImageonNode* a = reinterpret_cast<ImageonNode*>(overlay);
    // The depth is brought in line with the new visibility before the overlay itself is switched.
    ImageonUpdateLowBitDepth(a);
    a->Lib.DispOverlayState(a->Device, uint32_t(overlay->Shown), 0);
    return 0;
}

// Sets up conversion into one chip surface and the engine's copy from there to the screen. If a
// full-size surface cannot be had, it goes round once more at half size; HalfSize stays set, so
// later updates start there.
int AhifRgbUpdate(OverlayNode* overlay)
{
    ImageonNode* a = reinterpret_cast<ImageonNode*>(overlay);
    for (;;) {
        BlitFx fx = overlay->EffectiveFx;
        a->FramesFx = fx;
        // At half size the conversion shrinks by two and the engine's scale is doubled to make up
        // for it: a wanted scale of 1.0 becomes 0.5 times 2.0.
        a->FramesFx.ScaleX = a->FramesFx.ScaleY = a->HalfSize ? AHIF_ONE / 2 : AHIF_ONE;
        if (a->HalfSize) {
            fx.ScaleX *= 2;
            fx.ScaleY *= 2;
        }
        if (fx.ScaleX >= AHIF_RGB_ONE_LOW && fx.ScaleX <= AHIF_RGB_ONE_HIGH &&
            fx.ScaleY >= AHIF_RGB_ONE_LOW && fx.ScaleY <= AHIF_RGB_ONE_HIGH)
            fx.ScaleX = fx.ScaleY = AHIF_ONE;
        const VideoFormat& in = overlay->InFormat.Video;
        a->FrameFormat.Direction =
            DirectionCombine(overlay->WantDirection, overlay->Fx.Direction,
                             overlay->OutFormat.Video.Direction);
        a->FramesFx.Direction = a->FrameFormat.Direction;
        int w = a->HalfSize ? in.Width / 2 : in.Width;
        int h = a->HalfSize ? in.Height / 2 : in.Height;
        if (a->FrameFormat.Direction & DIR_SWAPXY)
            std::swap(w, h);
        a->FrameFormat.Width = w;
        a->FrameFormat.Height = h;
        overlay->DstRect = overlay->Viewport;
        a->BlitRect = Rect{0, 0, w, h};
        BlitFitRect(&overlay->DstRect, &a->BlitRect, &fx, 2, 1, AHIF_MIN_SCALE, AHIF_MAX_SCALE);
        // The engine stretches only if both width and height differ from the source; otherwise the
        // picture is copied unscaled and centred below.
        a->Stretching = !(fx.ScaleX == AHIF_ONE && fx.ScaleY == AHIF_ONE) &&
                        overlay->DstRect.width > 0 && overlay->DstRect.height > 0 &&
                        overlay->DstRect.width != a->BlitRect.width &&
                        overlay->DstRect.height != a->BlitRect.height;
        BlitterPrepare(overlay->Blit, &a->FrameFormat, &in, &a->FramesFx, &overlay->Caps);
        Rect whole{0, 0, in.Width, in.Height};
        BlitterSetRects(overlay->Blit, &a->BlitRect, &whole);
        // Surface sizes are rounded up to multiples of 8, so a width of 100 takes 104. The
        // existing surface is kept only if its size matches exactly.
        const int fw = (w + 7) & ~7, fh = (h + 7) & ~7;
        ImageonSurfaceInfo info{};
        const bool have = a->Slots[0].Surface &&
                          a->Lib.SurfInfo(a->Device, a->Slots[0].Surface, &info) == 0 &&
                          int(info.Width) == fw && int(info.Height) == fh;
        if (!have) {
            ImageonFreeFrame(a, 0);
            a->FrameCount = 0;
            if (!ImageonAllocSurface(a, 0, fw, fh, AHIF_POLICY_INTERNAL_FIRST)) {
                if (a->HalfSize)
                    return ERR_OUTOFMEMORY;
                a->HalfSize = 1;
                continue;
            }
            a->FrameCount = 1;
        }
        if (!a->Stretching) {
            // An unscaled picture is centred in its destination: 640 pixels in a width of 800 move
            // right by 80.
            overlay->DstRect.x += (overlay->DstRect.width - a->BlitRect.width) / 2;
            overlay->DstRect.y += (overlay->DstRect.height - a->BlitRect.height) / 2;
            overlay->DstRect.width = a->BlitRect.width;
            overlay->DstRect.height = a->BlitRect.height;
        }
        overlay->OutRect = overlay->DstRect;
        return 0;
    }
}

// Converts the picture into the chip surface with the CPU, then lets the engine copy it straight
// to the display surface. An empty destination or a missing surface counts as success with nothing
// drawn.
int AhifRgbBlit(OverlayNode* overlay, const Packet* frame, const PlaneSet* second, int)
{
    ImageonNode* a = reinterpret_cast<ImageonNode*>(overlay);
    if (overlay->DstRect.width <= 0 || overlay->DstRect.height <= 0 || !a->Slots[0].Surface)
        return 0;
    // An earlier copy may still be reading this surface, so the engine must finish before the CPU
    // writes to it.
    a->Lib.DrawIdle(a->Device, 0);
    uint8_t* base = nullptr;
    if (a->Lib.SurfLock(a->Device, a->Slots[0].Surface, &base, 0) != 0 || !base)
        return ERR_DEVICEERROR;
    PlaneSet dst{{base, nullptr, nullptr, nullptr}};
    PlaneSet src{};
    for (int i = 0; i < 4; ++i)
        src.Plane[i] = static_cast<uint8_t*>(frame->Data[i]);
    BlitterRun(overlay->Blit, &dst, &src, second, a->FrameFormat.Pitch, -1);
    a->Lib.SurfUnlock(a->Device, a->Slots[0].Surface, 0);
    const Rect& d = overlay->DstRect;
    const Rect& s = a->BlitRect;
    if (d.width <= 0 || d.height <= 0 || s.width <= 0 || s.height <= 0)
        return 0;
    const ImageonRect to{d.x, d.y, d.x + d.width, d.y + d.height};
    const ImageonRect from{s.x, s.y, s.x + s.width, s.y + s.height};
    a->Lib.DrawSurfSrcSet(a->Device, a->Slots[0].Surface, 0);
    a->Lib.DrawSurfDstSet(a->Device, a->DisplaySurface, 0);
    if (a->Stretching)
        a->Lib.DrawStretchBlt(a->Device, &to, &from, AhifFilter(a));
    else
        a->Lib.DrawBitBlt(a->Device, &to, &from);
    return 0;
}

// Waits, at most AHIF_EDGE_POLLS milliseconds, for the status bit to read as wanted.
void AhifAwaitStatus(uintptr_t registers, bool set)
{
    for (int poll = 0; poll < AHIF_EDGE_POLLS; ++poll) {
        if (((host::RegRead32(registers + AHIF_REG_STATUS) & AHIF_STATUS_TOGGLE) != 0) == set)
            return;
        ThreadSleep(1);
    }
}

// Switches the display controller between low and normal depth. The wanted state is recorded even
// where the chip needs no switch, so repeated calls return early.
void AhifSwitchDepth(ImageonNode* a, bool on)
{
    if (on == (a->LowBitDepthOn != 0))
        return;
    a->LowBitDepthOn = on;
    if (!a->LowBitDepth || ImageonRecordWord(a, IMAGEON_WORD_CHIP_ID) != IMAGEON_CHIP_GREEN_TINT || !a->Device)
        return;
    const uintptr_t registers = reinterpret_cast<const uintptr_t*>(a->Device)[AHIF_DEVICE_REGISTERS_WORD];
    // The screen is cleared before low depth begins, except when the display's surface is itself
    // holding a frame.
    if (on && !a->PrimaryInUse)
        ImageonClearDisplay(a);
    // Waiting for the bit to be set and then clear catches its falling edge, so the register is
    // written just after it. If the bit never changes, both waits run out and the write happens
    // anyway.
    AhifAwaitStatus(registers, true);
    AhifAwaitStatus(registers, false);
    const uint32_t value = host::RegRead32(registers + AHIF_REG_DEPTH);
    // Only the lowest three bits select the depth; the rest of the register is preserved.
    host::RegWrite32(registers + AHIF_REG_DEPTH,
                     (value & ~7u) | (on ? AHIF_DEPTH_LOW : AHIF_DEPTH_NORMAL));
}

}  // namespace

uint32_t ImageonRecordWord(const ImageonNode* a, int word)
{
    uint32_t value = 0;
    std::memcpy(&value, a->DeviceRecord + IMAGEON_RECORD_WORDS + word * 4, 4);
    return value;
}

void ImageonStretchCopyShown(ImageonNode* a, int flip) { AhifStretchCopy(a, 1, flip); }

void ImageonSetTranspose(ImageonNode* a, uint32_t t) { AhifSetTranspose(a, t); }

void ImageonExchangeMemory(ImageonNode* a, int i, int j) { AhifExchangeMemory(a, i, j); }

void ImageonInstallYuvMode(ImageonNode* a)
{
    a->Overlay.Update = AhifYuvUpdate;
    a->Overlay.BlitFrame = AhifYuvBlit;
    a->Overlay.Show = AhifShow;
}

void ImageonInstallRgbMode(ImageonNode* a)
{
    a->Overlay.Update = AhifRgbUpdate;
    a->Overlay.BlitFrame = AhifRgbBlit;
    // RGB pictures are copied directly to the display surface, so there is no overlay state to
    // switch.
    a->Overlay.Show = nullptr;
}

void ImageonFreeAll(ImageonNode* a)
{
    ImageonFreeStretch(a);
    // Goes over all frame slots, whatever FrameCount says.
    for (int i = IMAGEON_FRAME_SLOTS - 1; i >= 0; --i)
        ImageonFreeFrame(a, i);
}

void ImageonLowBitDepthOff(ImageonNode* a) { AhifSwitchDepth(a, false); }

void ImageonUpdateLowBitDepth(ImageonNode* a)
{
    // Low depth is wanted only while a YUV overlay is visible in full screen; any other state
    // returns to normal.
    AhifSwitchDepth(a, a->Overlay.Shown && a->Overlay.FullScr && ImageonYuv(a));
}

// Waits for the engine and gives the CPU a pointer to each plane of a decoder frame; extra frames
// are refused. On success the caller must call ImageonUnlockFrame before the engine uses the frame
// again. On failure planes is cleared and earlier plane locks are undone.
int ImageonLockFrame(ImageonNode* a, int index, PlaneSet* planes)
{
    *planes = PlaneSet{};
    if (index < 0 || index >= a->DecoderFrames || !a->Slots[index].Surface)
        return ERR_INVALIDPARAM;
    a->Lib.DrawIdle(a->Device, 0);
    const uint32_t ids[3] = {a->PlaneY, a->PlaneU, a->PlaneV};
    for (int p = 0; p < 3; ++p) {
        // A plane id of 0 after the first means the surface has no further planes.
        if (p > 0 && !ids[p])
            break;
        if (a->Lib.SurfLock(a->Device, a->Slots[index].Surface, &planes->Plane[p], ids[p]) != 0 ||
            !planes->Plane[p]) {
            for (int q = 0; q < p; ++q)
                a->Lib.SurfUnlock(a->Device, a->Slots[index].Surface, ids[q]);
            *planes = PlaneSet{};
            return ERR_DEVICEERROR;
        }
    }
    return 0;
}

void ImageonUnlockFrame(ImageonNode* a, int index)
{
    if (index < 0 || index >= a->FrameCount || !a->Slots[index].Surface)
        return;
    const uint32_t ids[3] = {a->PlaneY, a->PlaneU, a->PlaneV};
    for (int p = 0; p < 3; ++p)
        if (p == 0 || ids[p])
            a->Lib.SurfUnlock(a->Device, a->Slots[index].Surface, ids[p]);
}

// Copies whole pictures, all planes, by the engine. It returns only when the engine is idle, so
// callers may exchange, free or lock either memory straight away.
void ImageonCopyFrame(ImageonNode* a, int from, int to)
{
    const uint32_t planes[3] = {a->PlaneY, a->PlaneU, a->PlaneV};
    for (int p = 0; p < 3; ++p) {
        if (p > 0 && !planes[p])
            break;
        const int w = p ? a->FrameFormat.Width >> a->ChromaShiftX : a->FrameFormat.Width;
        const int h = p ? a->FrameFormat.Height >> a->ChromaShiftY : a->FrameFormat.Height;
        const ImageonRect all{0, 0, w, h};
        a->Lib.DrawSurfSrcSet(a->Device, a->Slots[from].Surface, planes[p]);
        a->Lib.DrawSurfDstSet(a->Device, a->Slots[to].Surface, planes[p]);
        a->Lib.DrawBitBlt(a->Device, &all, &all);
    }
    a->Lib.DrawIdle(a->Device, 0);
}

void ImageonShowSurface(ImageonNode* a, int wait)
{
    uintptr_t surface = 0;
    if (a->Slots[AHIF_STRETCH_SLOT].Surface) {
        surface = a->Slots[AHIF_STRETCH_SLOT + a->StretchIndex].Surface;
        // The stretch copy may still be running, so the wait is forced whatever the caller asked
        // for.
        wait = 1;
    } else if (a->DisplayIndex >= 0 && a->DisplayIndex < a->FrameCount) {
        surface = a->Slots[a->DisplayIndex].Surface;
    }
    const uint8_t* r = a->OverlayRecord;
    // An empty source or destination rectangle, as in a record still all zero, means there is
    // nothing to display.
    const bool rects = AhifGet(r, 2) > AhifGet(r, 0) && AhifGet(r, 3) > AhifGet(r, 1) &&
                       AhifGet(r, 6) > AhifGet(r, 4) && AhifGet(r, 7) > AhifGet(r, 5);
    if (!surface || !rects)
        return;
    if (wait)
        a->Lib.DrawIdle(a->Device, 0);
    a->Lib.DispOverlaySurf(a->Device, surface, r, 0);
}

// Prepares everything for d decoder frames and e extra ones and shows the result. Returns 1 only
// if all of them were obtained; with fewer, it still sets up and displays what it has.
int ImageonReinit(ImageonNode* a, int d, int e)
{
    OverlayNode* o = &a->Overlay;
    const int n = d + e;
    if (n > a->MaxFrames)
        return 0;
    a->FramesFx = BlitFx{};
    a->FramesFx.ScaleX = a->FramesFx.ScaleY = AHIF_ONE;
    a->FramesFx.Brightness = o->EffectiveFx.Brightness;
    a->FramesFx.Contrast = o->EffectiveFx.Contrast;
    a->FramesFx.Saturation = o->EffectiveFx.Saturation;
    a->FramesFx.RedAdd = o->EffectiveFx.RedAdd;
    a->FramesFx.GreenAdd = o->EffectiveFx.GreenAdd;
    a->FramesFx.BlueAdd = o->EffectiveFx.BlueAdd;
    // Only the axis swap is carried out in the frames; mirroring is left to the overlay record.
    a->FramesFx.Direction = o->EffectiveFx.Direction & DIR_SWAPXY;
    // Mode 2 (frames in external memory only) serves a turnable display that scales without
    // a decoder; everything else is mode 1.
    int m = (a->IdctHandle || !a->RotateCapable ||
             (o->EffectiveFx.ScaleX == AHIF_ONE && o->EffectiveFx.ScaleY == AHIF_ONE))
                ? 1
                : 2;
    // Each round without the stretch surface it needs lowers the mode: from 2 to 1, which allows
    // frames in internal memory, then to 0, which gives up scaling. Mode 0 never needs a stretch
    // surface, so the loop ends there.
    for (;;) {
        AhifSetFrameCount(a, d, n, m);
        AhifBlitGeometry(a, m);
        if (a->FrameCount > 0 && a->Stretching) {
            const int w = o->DstRect.width, h = o->DstRect.height;
            if (a->StretchWidth != w || a->StretchHeight != h ||
                !a->Slots[AHIF_STRETCH_SLOT].Surface) {
                ImageonFreeStretch(a);
                // In mode 2 the frames are external and the stretch surface must be internal.
                // Otherwise it is tried first in the other memory than frame 0's.
                const int policy = a->StretchMode2 ? int(IMAGEON_MEMORY_INTERNAL)
                                   : a->Slots[0].Kind != int(IMAGEON_MEMORY_INTERNAL)
                                       ? AHIF_POLICY_INTERNAL_FIRST
                                       : AHIF_POLICY_EXTERNAL_FIRST;
                // Failing to get the second surface is no error: AhifStretchCopy then keeps
                // writing to the single one.
                if (ImageonAllocSurface(a, AHIF_STRETCH_SLOT, w, h, policy) && a->StretchFlip)
                    ImageonAllocSurface(a, AHIF_STRETCH_SLOT + 1, w, h, policy);
                if (a->Slots[AHIF_STRETCH_SLOT].Surface) {
                    a->StretchWidth = w;
                    a->StretchHeight = h;
                    a->StretchIndex = 0;
                    AhifArrangeForStretch(a);
                    // Fills the new surface without showing it, so a picture is there when
                    // ImageonShowSurface runs below.
                    AhifStretchCopy(a, 0, 0);
                }
            }
        } else {
            ImageonFreeStretch(a);
        }
        if (!a->Stretching || a->Slots[AHIF_STRETCH_SLOT].Surface || a->FrameCount == 0)
            break;
        if (--m < 0)
            break;
    }
    // The order matters: the overlay record contains the colour key, and ImageonShowSurface hands
    // that record to the display.
    AhifColorKey(a);
    OverlaySetVisible(o, 1);
    AhifOverlayRects(a);
    ImageonShowSurface(a, 1);
    if ((o->Shown || a->PrimaryInUse) && a->DecoderFrames > 0) {
        a->Lib.DispOverlayState(a->Device, 1, 0);
        ImageonUpdateLowBitDepth(a);
    }
    if (e == 0 && a->FrameCount == n)
        return 1;
    // Lack of memory is reported once per node, and only when fewer than two decoder frames
    // remain. Failing to get extra frames shows in the return value alone.
    if (e == 0 && a->DecoderFrames < 2 && !a->OutOfMemoryReported) {
        a->OutOfMemoryReported = 1;
        ErrorReport(&o->Base, CLASS_AHI_, IMAGEON_MSG_OUT_OF_MEMORY);
    }
    return a->FrameCount == n;
}
