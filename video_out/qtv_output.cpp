// `QTVO`: frames in physical buffers of our own shown by the QTv overlay escapes, else the raw
// frame buffer.
#include "video_out/qtv_output.h"

#include <cstring>

#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "platform/display_power.h"
#include "runtime/errors.h"
#include "video_out/blit_tables.h"
#include "video_out/raw_frame_buffer.h"

namespace {

constexpr uint32_t QTV_MODE = 0x80;
constexpr uint32_t QTV_MODE_HALF_TURN = 0x3;
constexpr uint32_t QTV_MODE_SWAP = 0x4;
constexpr int QTV_FIT_MAX_SCALE = 0x4000000;

// The cast works because `Overlay` is the first member of `QtvOutputNode`; it has to stay first.
QtvOutputNode* QtvOf(OverlayNode* overlay) { return reinterpret_cast<QtvOutputNode*>(overlay); }

// The size is exchanged when the screen is turned by a quarter, so the format describes the
// unturned picture that `Direction` then applies to: 240x320 with `DIR_SWAPXY` becomes 320x240.
void QtvGetDisplayFormat(OverlayNode* o) {
    VideoFormat* out = &o->OutFormat.Video;
    DisplayGetFormat(out);
    out->Direction = uint32_t(DisplayGetRotation());
    if (out->Direction & DIR_SWAPXY)
        std::swap(out->Width, out->Height);
}

// Uses the DC held since `QtvOutputInit`, or borrows one for this call. Only a borrowed DC is
// released here, as the held one belongs to the node until `QtvOutputDone`.
int QtvEscape(QtvOutputNode* q, int code, const void* in, int inSize) {
    host::HDC dc = q->ScreenDC ? q->ScreenDC : host::GetDC(nullptr);
    const int result = host::ExtEscape(dc, code, inSize, static_cast<const char*>(in), 0, nullptr);
    if (!q->ScreenDC)
        host::ReleaseDC(nullptr, dc);
    return result;
}

// Fills in just the two addresses. Format and row words must already be there from
// `QtvOutputInit`, rectangles and mode from `QtvOutputShow`, and `CurrentFrame` must name an
// allocated buffer.
void QtvPresent(QtvOutputNode* q) {
    const PhysRange& range = q->FrameRanges[q->CurrentFrame];
    q->EscapeRecord[host::QTV_WORD_PHYSICAL] = uint32_t(range.Physical);
    // The chroma plane follows directly after the luma rows: with a pitch of 320 and 240 rows it
    // starts 76800 bytes into the buffer.
    q->EscapeRecord[host::QTV_WORD_CHROMA] =
        uint32_t(range.Physical + size_t(q->FrameFormat.Pitch) * size_t(q->FrameFormat.Height));
    // The first frame after a hide or an init goes out with the show escape, later ones with the
    // next escape; `OverlayActive` tells the two apart.
    QtvEscape(q, q->OverlayActive ? host::QTV_ESCAPE_NEXT : host::QTV_ESCAPE_SHOW,
              q->EscapeRecord, sizeof q->EscapeRecord);
    q->OverlayActive = 1;
}

// The pointers and the count are cleared, so a second call, as when delete follows done, frees
// nothing twice.
void QtvFreeFrames(QtvOutputNode* q) {
    for (int i = 0; i < q->FrameCount; ++i)
        PhysMemFree(q->Frames[i], &q->FrameRanges[i], 1);
    std::memset(q->Frames, 0, sizeof q->Frames);
    std::memset(q->FrameRanges, 0, sizeof q->FrameRanges);
    q->FrameCount = 0;
}

// Draws into the raw frame buffer as RAWD does.
int QtvRawFallBack(OverlayNode* o) {
    QtvOutputNode* q = QtvOf(o);
    host::RawFrameBufferInfo info{};
    if (host::ExtEscape(q->ScreenDC, host::GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                        reinterpret_cast<char*>(&info)) <= 0 ||
        !info.pFramePointer)
        return ERR_DEVICEERROR;
    uint8_t* frame = nullptr;
    if (const int r = RawFrameBufferLayout(&info, host::GetSystemMetrics(host::SM_CXSCREEN),
                                           host::GetSystemMetrics(host::SM_CYSCREEN),
                                           &o->OutFormat.Video, &frame))
        return r;
    // A non-null `RawAddress` is what switches show, update, blit and reset to the raw path, so it
    // is set only after the layout has been accepted.
    q->RawAddress = frame;
    o->Overlay = 0;
    o->SuspendCapable = 0;
    o->FxForceOn = BLITFX_SOURCE_FLIP;
    if (o->OutFormat.Video.Direction & DIR_SWAPXY)
        o->FxForceOn |= BLITFX_STRIPS_INVERT;
    DisplayGetOrientation(&o->OutFormat.Video, 1);
    return 0;
}

int QtvOutputShow(OverlayNode* o) {
    QtvOutputNode* q = QtvOf(o);
    if (q->RawAddress)
        return 0;
    // Blits are dropped while this is set. A frame rectangle only one pixel wide or high counts as
    // empty too.
    q->Hidden = !(q->FrameRect.width > 1 && q->FrameRect.height > 1 && o->DstRect.width > 0 &&
                  o->DstRect.height > 0);
    uint32_t* w = q->EscapeRecord;
    w[host::QTV_WORD_LEFT] = uint32_t(q->FrameRect.x);
    // Right and bottom are inclusive: x 0 and width 320 give 319.
    w[host::QTV_WORD_RIGHT] = uint32_t(q->FrameRect.x + q->FrameRect.width - 1);
    w[host::QTV_WORD_TOP] = uint32_t(q->FrameRect.y);
    w[host::QTV_WORD_BOTTOM] = uint32_t(q->FrameRect.y + q->FrameRect.height - 1);
    w[host::QTV_WORD_X] = uint32_t(o->DstRect.x);
    w[host::QTV_WORD_Y] = uint32_t(o->DstRect.y);
    // `HwDirection` holds one of four turns, so these two bits are enough: mirror Y is set for the
    // half turn and for one of the two quarter turns, swap for both quarter turns.
    w[host::QTV_WORD_MODE] = QTV_MODE | (q->HwDirection & DIR_MIRRORY ? QTV_MODE_HALF_TURN : 0) |
                             (q->HwDirection & DIR_SWAPXY ? QTV_MODE_SWAP : 0);
    w[host::QTV_WORD_KEY] = PixelFormatMapColor(o->ColKey, &o->OutFormat.Video.PixelFormat);
    const bool swap = q->HwDirection & DIR_SWAPXY;
    // The driver gets the size as it is before the turn, so a 240x320 destination under a quarter
    // turn is sent as 320x240.
    w[host::QTV_WORD_WIDTH] = uint32_t(swap ? o->DstRect.height : o->DstRect.width);
    w[host::QTV_WORD_HEIGHT] = uint32_t(swap ? o->DstRect.width : o->DstRect.height);
    // The hide escape is sent once per activation. When visible, the last converted frame is
    // presented again with the new rectangles, but not before one exists.
    if (!o->Shown || q->Hidden) {
        if (q->OverlayActive) {
            QtvEscape(q, host::QTV_ESCAPE_HIDE, nullptr, 0);
            q->OverlayActive = 0;
        }
    } else if (q->FrameReady) {
        QtvPresent(q);
    }
    return 0;
}

int QtvOutputUpdate(OverlayNode* o) {
    QtvOutputNode* q = QtvOf(o);
    if (q->RawAddress)
        return OverlayUpdateGeometry(o);
    // The effects are split in two: `HwFx` keeps the scale and the turn for the driver, `SwFx`
    // converts at scale one with at most a vertical mirror. The colour adjustments are cleared
    // first, so neither half carries them.
    q->HwFx = o->EffectiveFx;
    q->HwFx.Brightness = q->HwFx.Contrast = q->HwFx.Saturation = 0;
    q->HwFx.RedAdd = q->HwFx.GreenAdd = q->HwFx.BlueAdd = 0;
    q->SwFx = q->HwFx;
    q->SwFx.ScaleX = q->SwFx.ScaleY = BLITFX_SCALE_ONE;
    int mirror = 0;
    q->HwDirection = QtvDriverDirection(o->EffectiveFx.Direction, &mirror);
    q->SwFx.Direction = mirror ? uint32_t(DIR_MIRRORY) : 0u;
    q->HwFx.Direction = q->HwDirection;
    VideoFormatRectToPhysical(&o->Viewport, &o->DstRect, &o->OutFormat.Video);
    VideoFormatRectToPhysical(nullptr, &q->FrameRect, &q->FrameFormat);
    // The fit may change both rectangles, so `OutRect` and the blitter's rectangles are taken from
    // them afterwards.
    BlitFitRect(&o->DstRect, &q->FrameRect, &q->HwFx, 1, 1, 1, QTV_FIT_MAX_SCALE);
    VideoFormatRectToLogical(&o->DstRect, &o->OutRect, &o->OutFormat.Video);
    VideoFormatRectToPhysical(nullptr, &o->SrcRect, &o->InFormat.Video);
    const int result = BlitterPrepare(o->Blit, &q->FrameFormat, &o->InFormat.Video, &q->SwFx, &o->Caps);
    BlitterSetRects(o->Blit, &q->FrameRect, &o->SrcRect);
    ScreenInvalidate(&o->Viewport, 1);
    QtvOutputShow(o);
    return result;
}

// Chooses a frame format by source, allocates the buffers and falls back to the raw frame buffer
// when not even one can be had. The DC taken here is held until `QtvOutputDone`.
int QtvOutputInit(OverlayNode* o) {
    QtvOutputNode* q = QtvOf(o);
    QtvGetDisplayFormat(o);
    o->FxForceOn = 0;
    o->Overlay = 1;
    o->SuspendCapable = 1;
    q->RawAddress = nullptr;
    q->ScreenDC = host::GetDC(nullptr);
    if (!q->ScreenDC)
        return ERR_NOTSUPPORTED;
    VideoFormat* f = &q->FrameFormat;
    *f = o->InFormat.Video;
    int xShift = 0, yShift = 0;
    if (PixelFormatGetChromaShift(&f->PixelFormat, &xShift, &yShift, nullptr) == 1) {
        // NV21 shares each chroma pair among 2x2 pixels, so both sides are rounded up to even and
        // the pitch to four bytes: 177x143 becomes 178x144 with a pitch of 180.
        f->Width = (f->Width + 1) & ~1;
        f->Height = (f->Height + 1) & ~1;
        f->Pitch = (f->Width + 3) & ~3;
        f->PixelFormat = PixelFormat{};
        f->PixelFormat.Flags = PF_FOURCC;
        f->PixelFormat.FourCC = FCC("NV21");
        q->EscapeRecord[host::QTV_WORD_FORMAT] = host::QTV_FORMAT_NV21;
        q->EscapeRecord[host::QTV_WORD_ROW] = uint32_t(f->Pitch);
    } else if (PixelFormatToFourCC(&f->PixelFormat) == FCC("R16_")) {
        PixelFormatSetRgb(&f->PixelFormat, 16, 5, 6, 5, 0, 0, 0);
        f->Pitch = (f->Width * 2 + 3) & ~3;
        q->EscapeRecord[host::QTV_WORD_FORMAT] = host::QTV_FORMAT_RGB565;
        // The row word counts pixels here, where NV21 gives bytes: a width of 321 has a pitch of
        // 644 and a row of 322.
        q->EscapeRecord[host::QTV_WORD_ROW] = uint32_t(f->Pitch / 2);
    } else {
        PixelFormatSetRgb(&f->PixelFormat, 32, 8, 8, 8, 0, 0, 0);
        f->Pitch = f->Width * 4;
        q->EscapeRecord[host::QTV_WORD_FORMAT] = host::QTV_FORMAT_RGB32;
        // For 32 bits the row word counts units of 16 bytes: 320 pixels are 1280 bytes, so 80.
        q->EscapeRecord[host::QTV_WORD_ROW] = uint32_t(f->Pitch >> 4);
    }
    f->Direction = 0;
    const int frameSize = VideoFormatFrameSize(f);
    const int wanted = (o->InFormat.Video.PixelFormat.Flags & PF_COVER) ? 1 : QTV_MOST_FRAMES;
    q->FrameCount = 0;
    // Fewer buffers than wanted are accepted; the loop ends at the first failure and keeps what it
    // has.
    while (frameSize > 0 && q->FrameCount < wanted) {
        int count = 1;
        PhysRange* range = &q->FrameRanges[q->FrameCount];
        void* frame = PhysMemAlloc(size_t(frameSize), range, &count, 1);
        // The driver is given a single start address, so memory split over several ranges is of no
        // use and goes back at once.
        if (!frame || count != 1) {
            if (frame)
                PhysMemFree(frame, range, count);
            break;
        }
        q->Frames[q->FrameCount++] = static_cast<uint8_t*>(frame);
    }
    if (!q->FrameCount)
        return QtvRawFallBack(o);
    o->ColKey = QTV_COLKEY;
    q->Hidden = 1;
    q->CurrentFrame = 0;
    q->FrameReady = 0;
    return 0;
}

int QtvOutputBlit(OverlayNode* o, const Packet* frame, const PlaneSet* second, int) {
    QtvOutputNode* q = QtvOf(o);
    PlaneSet src;
    std::memcpy(src.Plane, frame->Data, sizeof src.Plane);
    if (q->RawAddress) {
        PlaneSet dst{};
        dst.Plane[0] = q->RawAddress;
        BlitterRun(o->Blit, &dst, &src, second, o->OutFormat.Video.Pitch, -1);
        OverlayTellWritten(o, dst, o->Blit->DstRect);
        return 0;
    }
    if (q->Hidden || !q->FrameCount)
        return 0;
    // With several buffers the new frame is written beside the one last presented: 0, 1, 2, then 0
    // again. With one buffer the index stays 0 and the shown frame is overwritten.
    q->CurrentFrame = (q->CurrentFrame + 1) % q->FrameCount;
    PlaneSet dst{};
    dst.Plane[0] = q->Frames[q->CurrentFrame];
    BlitterRun(o->Blit, &dst, &src, second, q->FrameFormat.Pitch, -1);
    q->FrameReady = 1;
    QtvPresent(q);
    return 0;
}

// The overlay is hidden before its buffers are freed, because the driver was given their physical
// addresses.
int QtvOutputDone(OverlayNode* o) {
    QtvOutputNode* q = QtvOf(o);
    if (q->ScreenDC) {
        if (q->OverlayActive)
            QtvEscape(q, host::QTV_ESCAPE_HIDE, nullptr, 0);
        q->OverlayActive = 0;
        host::ReleaseDC(nullptr, q->ScreenDC);
        q->ScreenDC = nullptr;
    }
    QtvFreeFrames(q);
    q->Hidden = 1;
    return 0;
}

// In raw mode the address and layout may have changed with the display, so everything is set up
// again, and the overlay is tried anew. In overlay mode the buffers stay and only the format and
// geometry are renewed.
int QtvOutputReset(OverlayNode* o) {
    if (QtvOf(o)->RawAddress) {
        QtvOutputDone(o);
        QtvOutputInit(o);
    } else {
        QtvGetDisplayFormat(o);
        QtvOutputUpdate(o);
    }
    return 0;
}

// Only asks whether the driver knows the QTv escapes and installs the callbacks; the lasting DC
// and the buffers wait for `QtvOutputInit`.
int QtvOutputCreate(Node* node) {
    host::HDC dc = host::GetDC(nullptr);
    if (!dc)
        return ERR_NOTSUPPORTED;
    const uint32_t asked = host::QTV_ESCAPE_SUPPORT;
    const int supported = host::ExtEscape(dc, host::QUERYESCSUPPORT, sizeof asked,
                                          reinterpret_cast<const char*>(&asked), 0, nullptr);
    host::ReleaseDC(nullptr, dc);
    if (supported <= 0)
        return ERR_NOTSUPPORTED;
    OverlayNode* o = AsOverlay(node);
    QtvGetDisplayFormat(o);
    o->Init = QtvOutputInit;
    o->Done = QtvOutputDone;
    o->BlitFrame = QtvOutputBlit;
    o->Update = QtvOutputUpdate;
    o->Show = QtvOutputShow;
    o->Reset = QtvOutputReset;
    return 0;
}

void QtvOutputDelete(Node* node) { QtvOutputDone(AsOverlay(node)); }

// A flush: a later show waits for a new frame.
int QtvOutputSet(Node* node, int id, const void* value, size_t size) {
    const int inherited = NodeGetSuper(node, CLASS_QTVO)->Set(node, id, value, size);
    if (id == CODEC_FLUSH)
        AsQtvOutput(node)->FrameReady = 0;
    return inherited;
}

}  // namespace

// Directions with an odd number of bits set are reflections, which no turn can produce. Toggling
// one mirror bit leaves a turn, and the blitter's vertical mirror makes up for it; under a swap
// that mirror appears on the other axis, hence `DIR_MIRRORX`. A lone `DIR_MIRRORY` becomes 0 with
// a mirror, a lone `DIR_SWAPXY` becomes swap plus mirror X with a mirror.
uint32_t QtvDriverDirection(uint32_t d, int* blitterMirror) {
    d &= DIR_SWAPXY | DIR_MIRRORX | DIR_MIRRORY;
    *blitterMirror = 0;
    if (d == 1 || d == 2 || d == 4 || d == 7) {
        d ^= (d & DIR_SWAPXY) ? DIR_MIRRORX : DIR_MIRRORY;
        *blitterMirror = 1;
    }
    return d;
}

const NodeMeta QtvOutputClassTable[] = {
    NM_CLASS(CLASS_QTVO),
    NM_SIZE(sizeof(QtvOutputNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PRIORITY(QTV_PRIORITY),
    NM_CREATE(QtvOutputCreate),
    NM_DELETE(QtvOutputDelete),
    NM_SLOT(NodeVtable, Set, QtvOutputSet),
    NM_END(CLASS_OVLA),
};
