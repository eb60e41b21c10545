// 270I: the 2700G's IDCT node inside the 270G object. Its frames are the overlay's chip
// frames: the decoder's (BufCount) and a few extra ones, so that the frame on screen stays
// untouched while the decoder writes; showing a picture is a flip. Its pictures move through
// an IdctState record across a suspend.
#include <algorithm>
#include <cstring>

#include "framework/node_params.h"
#include "platform/platform_init.h"
#include "runtime/errors.h"
#include "runtime/sync.h"
#include "video_out/intel2700.h"

namespace {

// Turns a decoder's calls into chip frames and overlay flips. Intel2700IdctInstall hangs the
// functions on the node; the decoder then brackets a picture with I27IFrameStart and I27IFrameEnd,
// and I27ISend flips to the ShowIndex that the start left behind. A frame index is a name, not a
// fixed place: I27ISwapFrames can put another chip frame under it, so handle, backup, time and the
// display indexes have to move together. Get and Set carry the parameters, and through IDCT_STATE
// they also run I27ISave and I27IRestore.
constexpr int I27I_SEND_SETTLE_MS = 20;
constexpr int I27I_FLIP_GAP_MS = 16;
constexpr uint32_t I27I_OUTPUT_TYPE = 0x220C;  // a read-only output pin
constexpr uint32_t I27I_IZZ_MODE = 3;
constexpr int I27I_PARENT = 11;               // the containing output

int I27INow() { return int(SysTickGet()); }

Intel2700Node* I27IOf(Node* node) { return Intel2700OfIdct(AsIdct(node)); }

// Exchanges what two indexes stand for without touching pixels. The three display indexes are
// renamed too, so that they go on meaning the same chip frame: with a = 4 and b = 1, a
// DisplayIndex of 1 becomes 4.
void I27ISwapFrames(Intel2700Node* g, int a, int b)
{
    std::swap(g->FrameHandle[a], g->FrameHandle[b]);
    std::swap(g->FrameBackup[a], g->FrameBackup[b]);
    std::swap(g->FrameTime[a], g->FrameTime[b]);
    for (int* index : {&g->ShowIndex, &g->PrevDisplayIndex, &g->DisplayIndex}) {
        // The second test has to be an else: an index just changed from a to b would otherwise be
        // changed straight back.
        if (*index == a)
            *index = b;
        else if (*index == b)
            *index = a;
    }
}

// The decoder skips what its destination already holds (its own stamps of each buffer): a
// frame swapped in under its index takes the picture it had there.
void I27ICarryPicture(Intel2700Node* g, int from, int to)
{
    // When either lock fails the swap stands and the target keeps whatever it held; the source is
    // unlocked on both later paths.
    PlaneSet source{};
    PlaneSet target{};
    if (Intel2700LockFrame(g, from, &source, 0) != 0)
        return;
    if (Intel2700LockFrame(g, to, &target, 0) == 0) {
        const VideoFormat& f = g->FrameFormat;
        // One copy from Plane[0] takes the luma rows and the half as many chroma rows behind them,
        // at the same pitch. With pitch 320 and height 240 that is 320 * 360 = 115200 bytes.
        std::memcpy(target.Plane[0], source.Plane[0],
                    size_t(f.Pitch) * size_t(f.Height + f.Height / 2));
        Intel2700UnlockFrame(g, to);
    }
    Intel2700UnlockFrame(g, from);
}

// After the swap the index other names the frame that was under d, so the picture is carried from
// other back to d. If d = 1 was on screen and other = 3, the screen's frame is now 3, and 1 is a
// different frame with the same picture.
void I27ISwapCarrying(Intel2700Node* g, int other, int d)
{
    I27ISwapFrames(g, other, d);
    I27ICarryPicture(g, other, d);
}

// Keeps the frame on screen, and the one flipped away from a moment ago, out of the decoder's
// way: D is exchanged for a free frame, one more frame is added when none is free, and only
// when none can be had does the decoder write the frame on screen.
void I27IMoveOffScreen(Intel2700Node* g, const IdctFrame* f)
{
    const int d = f->Current;
    if (d != g->DisplayIndex && d != g->PrevDisplayIndex)
        return;
    for (int i = 0; i < g->FrameCount; ++i) {
        // The references and the picture to show are passed over because the caller still uses
        // these indexes after the swap; exchanging one of them would put another picture under it.
        // D needs no test of its own, since it equals one of the two display indexes here.
        if (i != g->PrevDisplayIndex && i != g->DisplayIndex && i != f->Forward &&
            i != f->Backward && i != f->Show) {
            I27ISwapCarrying(g, i, d);
            return;
        }
    }
    // A frame that was added is the last one, hence FrameCount - 1. The count is read again after
    // the call because the call changes it.
    if (Intel2700SetFrameCount(g, g->DecoderFrames, g->ExtraFrames + 1, g->FrameCount) == 0 &&
        g->FrameCount > 0 && g->FrameCount - 1 != d) {
        I27ISwapCarrying(g, g->FrameCount - 1, d);
        return;
    }
    // Last resort: the frame flipped away from is given up to the decoder, provided it is neither
    // on screen nor a reference. If D is itself that frame, it is written where it is.
    const int prev = g->PrevDisplayIndex;
    if (prev >= 0 && prev != g->DisplayIndex && prev != f->Forward && prev != f->Backward &&
        prev != d)
        I27ISwapCarrying(g, prev, d);
}

// Opens the frame for decoding and names its references, 1 for forward and 2 for backward. A
// negative index means no such reference, so a picture with neither goes straight from BeginFrame
// to success.
int I27IBegin(Intel2700Node* g, const IdctFrame* f)
{
    int result = g->Lib.BeginFrame(g->FrameHandle[f->Current], 1);
    if (result)
        return result;
    if (f->Forward >= 0)
        result = g->Lib.SetReferenceFrameAddress(1, g->FrameHandle[f->Forward]);
    if (f->Backward >= 0 && result == 0)
        result = g->Lib.SetReferenceFrameAddress(2, g->FrameHandle[f->Backward]);
    // BeginFrame has succeeded by now, so a refused reference must close the frame again; the
    // caller does not call I27IFrameEnd after a failed start.
    if (result)
        g->Lib.EndFrame(1);
    return result;
}

bool I27IUsable(const Intel2700Node* g, int index) { return index >= 0 && index < g->FrameCount; }

// Checks the indexes, clears D from the screen, opens the frame and, once that has worked, sets
// the state for the blocks that follow. Without an open chip the answer is a device error even for
// a bad index, as the frame count may then simply be zero.
int I27IFrameStart(IdctNode* idct, const IdctFrame* f)
{
    Intel2700Node* g = Intel2700OfIdct(idct);
    if (!I27IUsable(g, f->Current) || (f->Forward >= 0 && !I27IUsable(g, f->Forward)) ||
        (f->Backward >= 0 && !I27IUsable(g, f->Backward)))
        return g->ChipOpen ? ERR_INVALIDPARAM : ERR_DEVICEERROR;
    bool recovered = false;
    while (g->ChipOpen) {
        // Repeated on the second pass as well, because the choice depends on the frame count and
        // display indexes as they stand after the recovery.
        I27IMoveOffScreen(g, f);
        const int result = I27IBegin(g, f);
        // One recovery per picture: a chip lost a second time falls through to the device error
        // instead of looping. A recovery that leaves the chip closed ends the loop by its
        // condition.
        if (result == INTEL2700_CHIP_LOST && !recovered) {
            recovered = true;
            Intel2700Recover(g);
            continue;
        }
        if (result)
            return ERR_DEVICEERROR;
        Intel2700SelectBlockOps(g, f->Backward >= 0);
        // ShowIndex and the time are written after I27IMoveOffScreen, whose swap renames the one
        // and exchanges the other; set earlier, they could end up with the wrong frame.
        g->ShowIndex = f->Show;
        g->FrameTime[f->Current] = f->Time;
        g->RoundingBits = g->Rounding ? 0x40 : 0;
        g->Lib.SetIZZMode(I27I_IZZ_MODE);
        return 0;
    }
    return ERR_DEVICEERROR;
}

void I27IFrameEnd(IdctNode* idct) { Intel2700OfIdct(idct)->Lib.EndFrame(1); }

// Shows the picture at ShowIndex. Buffer full means that the flip is not due yet and the caller
// should offer the picture again; success can also mean that the flip was left out because the
// last one was too recent.
int I27ISend(IdctNode* idct, Tick time, const FlowState* state, uint32_t)
{
    Intel2700Node* g = Intel2700OfIdct(idct);
    OverlayNode* o = &g->Overlay;
    if (g->ShowIndex < 0)
        return ERR_NEEDMOREDATA;
    const Tick clock = state ? state->CurrTime : FLOW_TIME_NONE;
    if (!Intel2700WaitForFlip(g, clock, time))
        return ERR_BUFFERFULL;
    // A redelivery shows a picture that has been counted before, so it does not add to the total.
    if (clock != FLOW_TIME_REDELIVERY)
        ++o->Total;
    // With no clock to pace them, flips are held at least 16 ms apart. If the last was at 1000 and
    // it is now 1010, the picture is passed over with success and the display indexes stay as they
    // are.
    if (clock < 0 && time >= 0) {
        const int now = I27INow();
        if (now - g->LastFlipTick < I27I_FLIP_GAP_MS)
            return 0;
        g->LastFlipTick = now;
    }
    // The old index is kept because I27IMoveOffScreen protects the frame just left as well as the
    // new one.
    g->PrevDisplayIndex = g->DisplayIndex;
    g->DisplayIndex = g->ShowIndex;
    // Byte 28 is the low byte of the enable field in the last attribute record. While the overlay
    // is hidden the indexes still advance, so that a later showing starts from the right frame.
    if (g->Attributes[28] && I27IUsable(g, g->DisplayIndex))
        g->Lib.OverlayFlipSurface(g->FrameHandle[g->DisplayIndex], 0);
    return 0;
}

int I27INull(IdctNode* idct, const FlowState* state, int flag)
{
    OverlayNode* o = &Intel2700OfIdct(idct)->Overlay;
    if (flag)
        ++o->Total;
    if (!state || state->DropLevel)
        ++o->Dropped;
    return 0;
}

// Forgets the times alone; the pictures and the display indexes stay.
void I27IDrop(IdctNode* idct)
{
    Intel2700Node* g = Intel2700OfIdct(idct);
    for (int i = 0; i < g->FrameCount; ++i)
        g->FrameTime[i] = TIME_UNKNOWN;
}

int I27ILock(IdctNode* idct, int index, PlaneSet* planes, int* brightness, VideoFormat* format)
{
    Intel2700Node* g = Intel2700OfIdct(idct);
    if (brightness)
        *brightness = 0;
    const int result = Intel2700LockFrame(g, index, planes, 1);
    if (format)
        *format = g->FrameFormat;
    return result;
}

void I27IUnlock(IdctNode* idct, int index) { Intel2700UnlockFrame(Intel2700OfIdct(idct), index); }

// The format through the overlay's input (OverlaySetIdctFormat), marked as the IDCT's own.
int I27ISetFormat(Intel2700Node* g, const void* value, size_t size)
{
    g->IdctFormatPending = 1;
    const int result = OverlaySetIdctFormat(&g->Overlay, value, size);
    g->IdctFormatPending = 0;
    return result;
}

// Moves the pictures out into the record and then gives up the format. The record is cleared
// first, so outside IDCT mode the caller gets an empty one, which I27IRestore recognises by its
// zero format flags.
int I27ISave(Intel2700Node* g, IdctState* state)
{
    std::memset(state, 0, sizeof *state);
    if (!g->IdctMode)
        return ERR_INVALIDDATA;
    state->Format = g->Overlay.InFormat.Video;
    state->BufWidth = g->BufWidth;
    state->BufHeight = g->BufHeight;
    state->BufCount = g->DecoderFrames;
    state->Shown = g->ShowIndex;
    // While InInit is set, Intel2700RebuildFrames does not start a recovery.
    g->InInit = 1;
    for (int i = 0; i < g->DecoderFrames && i < IDCT_STATE_BUFFERS; ++i) {
        IdctSavedBuffer& entry = state->Buffers[i];
        entry.Time = g->FrameTime[i];
        entry.Format = g->FrameFormat;
        VideoFormatSetPitch(&entry.Format);
        // The backup's memory changes owner here. The node's entry must be emptied, or the memory
        // would belong to both the record and the node when the format is given up below.
        entry.Copy = g->FrameBackup[i];
        g->FrameBackup[i] = PlaneSet{};
        if (!entry.Copy.Plane[0])
            continue;
        PlaneSet frame{};
        if (Intel2700LockFrame(g, i, &frame, 0) == 0) {
            BlitterConvertFrame(&g->FrameFormat, &entry.Format, &frame, &entry.Copy, nullptr);
            Intel2700UnlockFrame(g, i);
        } else {
            // A frame that cannot be read is saved as a cleared picture instead of the backup's
            // old contents.
            Intel2700ClearFrame(&entry.Format, entry.Copy.Plane[0]);
        }
    }
    g->InInit = 0;
    I27ISetFormat(g, nullptr, 0);
    return 0;
}

bool I27IIsImc4(const VideoFormat& format)
{
    return (format.PixelFormat.Flags & PF_FOURCC) &&
           format.PixelFormat.FourCC == INTEL2700_FOURCC_IMC4;
}

// Copies a picture into frame i, turned to the frames' direction.
void I27IPutBack(Intel2700Node* g, int i, const VideoFormat& format, const PlaneSet& copy,
                 int brightness)
{
    PlaneSet frame{};
    if (Intel2700LockFrame(g, i, &frame, 1) != 0)
        return;
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    // Takes out the brightness that the record says is in the picture. I27ISave leaves that field
    // at zero, so its own records pass unchanged.
    fx.Brightness = -brightness;
    fx.Direction = DirectionCombine(format.Direction, 0, g->FrameFormat.Direction);
    BlitterConvertFrame(&format, &g->FrameFormat, &copy, &frame, &fx);
    Intel2700UnlockFrame(g, i);
}

// Works in a fixed order: backups first, then the format that builds the frames, then the pictures
// into those frames. An empty record restores nothing, but its copies are released all the same.
int I27IRestore(Intel2700Node* g, IdctState* state)
{
    if (state->Format.PixelFormat.Flags) {
        g->BufWidth = state->BufWidth;
        g->BufHeight = state->BufHeight;
        const int count = std::clamp(state->BufCount, 0, IDCT_STATE_BUFFERS);
        bool taken[IDCT_STATE_BUFFERS] = {};
        for (int i = 0; i < count; ++i) {
            IdctSavedBuffer& entry = state->Buffers[i];
            PlaneSetFree(&g->FrameBackup[i]);
            if (entry.Copy.Plane[0] && I27IIsImc4(entry.Format)) {
                // A backup already in the chip's layout is adopted without copying. Other layouts
                // get a fresh IMC4 backup, and their picture is converted into the frame further
                // down.
                g->FrameBackup[i] = entry.Copy;
                taken[i] = true;
            } else {
                VideoFormat format{};
                format.Aspect = OVERLAY_ASPECT_ONE;
                format.Width = g->BufWidth;
                format.Height = g->BufHeight;
                format.PixelFormat.Flags = PF_FOURCC;
                format.PixelFormat.FourCC = INTEL2700_FOURCC_IMC4;
                VideoFormatSetPitch(&format);
                PlaneSetAlloc(&g->FrameBackup[i], &format);
            }
        }
        // RestoreCount is up just for the length of the format call, so a later format change does
        // not count as a restore.
        g->RestoreCount = count;
        I27ISetFormat(g, &state->Format, sizeof state->Format);
        g->RestoreCount = 0;
        for (int i = 0; i < count; ++i) {
            IdctSavedBuffer& entry = state->Buffers[i];
            if (i < INTEL2700_MOST_FRAMES)
                g->FrameTime[i] = entry.Time;
            // A backup taken over holds the picture too: it is put back like the others
            // (the frames restored are not cleared, so they would keep no picture).
            if (entry.Copy.Plane[0])
                I27IPutBack(g, i, entry.Format, entry.Copy, entry.Brightness);
            // The node owns this memory now; left in the entry, it would be freed by the loop
            // below while still in use as a backup.
            if (taken[i])
                entry.Copy = PlaneSet{};
        }
        g->FirstShow = 1;
        // Pictures beyond the decoder's frames are not in the record, so such an index becomes -1
        // and I27ISend asks for more data.
        g->ShowIndex = state->Shown < g->DecoderFrames ? state->Shown : -1;
    }
    for (IdctSavedBuffer& entry : state->Buffers)
        PlaneSetFree(&entry.Copy);
    // The record is used up: restoring it a second time finds zero flags and does nothing.
    std::memset(state, 0, sizeof *state);
    return 0;
}

template <class T>
int I27IAnswer(void* out, size_t size, const T& value)
{
    return out ? ParamCopyOut(out, size, value) : ERR_INVALIDDATA;
}

}  // namespace

void Intel2700IdctInstall(Intel2700Node* g)
{
    IdctNode* idct = &g->Idct;
    idct->Send = I27ISend;
    idct->Null = I27INull;
    idct->Drop = I27IDrop;
    idct->Lock = I27ILock;
    idct->Unlock = I27IUnlock;
    idct->FrameStart = I27IFrameStart;
    idct->FrameEnd = I27IFrameEnd;
}

int Intel2700IdctMetaQuery(Node*, int, int kind, uintptr_t* out)
{
    if (kind != META_PARAM)
        return ERR_INVALIDPARAM;
    *out = I27I_OUTPUT_TYPE;
    return 0;
}

// The parent class is asked first, and its result stands for ids not answered here and for the
// formats outside IDCT mode.
int Intel2700IdctGet(Node* node, int id, void* out, size_t size)
{
    const int inherited = NodeGetSuper(node, CLASS_270I)->Get(node, id, out, size);
    Intel2700Node* g = I27IOf(node);
    switch (id) {
    case I27I_PARENT:
        return I27IAnswer(out, size, &g->Overlay.Base);
    case FLOW_BUFFERED:
        return I27IAnswer(out, size, 1);
    case IDCT_ROUNDING:
        return I27IAnswer(out, size, g->Rounding);
    case IDCT_FORMAT:
        return g->IdctMode ? I27IAnswer(out, size, g->Overlay.InFormat.Video) : inherited;
    case IDCT_OUTPUT:
        return I27IAnswer(out, size, g->OutputPin);
    case IDCT_OUTPUT | PIN_FORMAT:
        return g->IdctMode ? I27IAnswer(out, size, g->Overlay.InFormat) : inherited;
    case IDCT_OUTPUT | PIN_PROCESS:
        return I27IAnswer(out, size, PinProcessFn(nullptr));
    case IDCT_BUFCOUNT:
        return I27IAnswer(out, size, g->DecoderFrames);
    case IDCT_SHOW:
        return I27IAnswer(out, size, g->ShowIndex);
    case IDCT_BUFWIDTH:
        return I27IAnswer(out, size, g->BufWidth);
    case IDCT_BUFHEIGHT:
        return I27IAnswer(out, size, g->BufHeight);
    case IDCT_STATE:
        // This read has side effects: it takes the backups away from the node and drops the
        // format.
        return out && size == sizeof(IdctState) ? I27ISave(g, static_cast<IdctState*>(out))
                                                : ERR_INVALIDDATA;
    case IDCT_MODE:
        return I27IAnswer(out, size, 0);
    default:
        break;
    }
    // Buffer times are a run of ids, one per frame: with 5 frames, IDCT_BUFFERTIME + 0 to + 4.
    if (id >= IDCT_BUFFERTIME && id < IDCT_BUFFERTIME + g->FrameCount)
        return I27IAnswer(out, size, int(g->FrameTime[id - IDCT_BUFFERTIME]));
    return inherited;
}

int Intel2700IdctSet(Node* node, int id, const void* value, size_t size)
{
    const int inherited = NodeGetSuper(node, CLASS_270I)->Set(node, id, value, size);
    Intel2700Node* g = I27IOf(node);
    if (id == IDCT_FORMAT)
        return I27ISetFormat(g, value, size);
    if (id == IDCT_STATE)
        return value && size == sizeof(IdctState)
                   ? I27IRestore(g, static_cast<IdctState*>(const_cast<void*>(value)))
                   : inherited;
    // Shows the current picture again, with a clock value that keeps it out of the total, and
    // waits 20 ms before returning.
    if (id == CODEC_RESEND) {
        const FlowState again{FLOW_DROP_NONE, FLOW_TIME_REDELIVERY, 0};
        const int result = I27ISend(&g->Idct, TIME_UNKNOWN, &again, 0);
        ThreadSleep(I27I_SEND_SETTLE_MS);
        return result;
    }
    if (id == CODEC_FLUSH) {
        // Until a new picture is started or IDCT_SHOW sets an index, I27ISend has nothing to show.
        g->ShowIndex = -1;
        return 0;
    }
    int v = 0;
    // Ids are sorted out before the value is read, so an id of another type or size keeps the
    // parent's answer instead of failing in ParamCopyIn.
    const bool intId = id == IDCT_ROUNDING || id == IDCT_BUFCOUNT || id == IDCT_SHOW ||
                       id == IDCT_BUFWIDTH || id == IDCT_BUFHEIGHT || id == IDCT_MODE ||
                       (id >= IDCT_BUFFERTIME && id < IDCT_BUFFERTIME + g->FrameCount);
    if (!intId)
        return inherited;
    if (const int r = ParamCopyIn(&v, value, size))
        return r;
    switch (id) {
    case IDCT_ROUNDING:
        g->Rounding = v;
        return 0;
    case IDCT_BUFCOUNT:
        // Extra frames go back to zero with a new count; I27IMoveOffScreen adds them again when it
        // needs them.
        return v == g->DecoderFrames ? 0 : Intel2700SetFrameCount(g, v, 0, g->FrameCount);
    case IDCT_SHOW:
        g->ShowIndex = v >= g->DecoderFrames ? -1 : v;
        return 0;
    case IDCT_BUFWIDTH:
        g->BufWidth = v;
        return 0;
    case IDCT_BUFHEIGHT:
        g->BufHeight = v;
        return 0;
    case IDCT_MODE:
        return v == 0 ? 0 : inherited;
    // The filter above lets nothing but buffer times reach this case, so the subtraction stays
    // within the frame count.
    default:
        g->FrameTime[id - IDCT_BUFFERTIME] = v;
        return 0;
    }
}
