// The software IDCT node: its buffers and their layout, its parameters, and the presenting,
// locking and starting of pictures.
#include "video/idct/sidc.h"

#include <algorithm>
#include <cstring>

#include "engine/codec.h"
#include "framework/node_params.h"
#include "platform/advanced.h"
#include "platform/display_power.h"
#include "platform/memory_info.h"
#include "runtime/cpu.h"
#include "runtime/errors.h"

namespace {

// Counted in pixels, so 1048576; ApplyMemoryRule leaves smaller pictures at their scale whatever
// the free memory.
constexpr uint64_t SIDC_BIG_PICTURE = 1024 * 1024;

// For values from 0 up and a positive unit: RoundUp(1080, 16) gives 1088, and a multiple of the
// unit stays as it is.
int64_t RoundUp(int64_t value, int64_t unit) { return (value + unit - 1) / unit * unit; }

bool HasFormat(const SidcNode* s) { return s->OutputFormat.Type == PACKET_VIDEO; }

// Count is left alone, so the callers lower it themselves once the slots from their new end on are
// freed.
void FreeBuffer(SidcNode* s, int i) {
    LargeBlockFree(&s->Blocks[i]);
    s->Picture[i] = nullptr;
    s->Allocated[i] = 0;
}

// One more buffer at index Count: 1 when had.
bool AddBuffer(SidcNode* s) {
    const int i = s->Count;
    // With BufferSize 0 the slot is counted but gets no memory; UsableBuffer turns such a slot
    // away by its null Picture.
    if (s->BufferSize > 0) {
        LargeBlock block{};
        // A failure returns before the slot or Count is touched, so there is nothing to undo.
        if (!SidcAllocBlock(s, i, &block))
            return false;
        s->Blocks[i] = block;
        s->Picture[i] = SidcAlignedStart(block.Ptr);
    }
    // A new buffer holds no picture yet, so its borders have to be filled before its first use as
    // a reference.
    s->BordersValid[i] = 0;
    s->Allocated[i] = s->BufferSize;
    s->Stamp[i] = TIME_UNKNOWN;
    ++s->Count;
    return true;
}

// The planes of buffer i as handed out by Lock.
void PlaneStarts(const SidcNode* s, const uint8_t* picture, uint8_t* planes[3]) {
    const int xs = s->ChromaShiftX;
    const int ys = s->ChromaShiftY;
    uint8_t* base = const_cast<uint8_t*>(picture);
    // Skips 32 rows and 32 bytes of border: with Pitch 784 the picture starts 32 * 784 + 32 =
    // 25120 bytes in.
    planes[0] = base + SIDC_BORDER * s->Pitch + SIDC_BORDER;
    // The chroma borders shrink with the shifts: for 4:2:0 and Pitch 784 this is 392 * 16 + 16 =
    // 6288 bytes into the U plane.
    planes[1] = base + s->LumaSize + (s->Pitch >> xs) * (SIDC_BORDER >> ys) + (SIDC_BORDER >> xs);
    // V has the same shape as U, so its picture starts exactly one chroma plane later.
    planes[2] = planes[1] + (s->LumaSize >> (xs + ys));
}

// Step 4 of the format: a picture far larger than the screen, with memory short, is decoded
// at a smaller scale.
void ApplyMemoryRule(SidcNode* s, int width, int height) {
    // Widened before the multiplication, so the product is formed in 64 bits.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels < SIDC_BIG_PICTURE || MemoryGetAvailable() >= 2 * pixels)
        return;
    VideoFormat screen{};
    DisplayGetFormat(&screen);
    const uint64_t screenPixels = uint64_t(std::max(screen.Width, 0)) * uint64_t(std::max(screen.Height, 0));
    // An unknown screen size would let every picture pass the comparisons below, so the scale is
    // then left alone.
    if (!screenPixels)
        return;
    // Sixteen times the pixels is four times each side, hence quarter size; four times the pixels
    // gives half size. On a 320 x 240 screen (76800 pixels) quarter size starts at 1228800 pixels,
    // such as 1280 x 960. The maximum keeps a stronger reduction that is already set.
    if (pixels >= 16 * screenPixels)
        s->Shift = std::max(s->Shift, 2);
    else if (pixels >= 4 * screenPixels)
        s->Shift = std::max(s->Shift, 1);
}

void FreeAllBuffers(SidcNode* s) {
    for (int i = 0; i < s->Count; ++i)
        FreeBuffer(s, i);
    s->Count = 0;
    s->Spare = 0;
    s->ToShow = s->LastShown = -1;
}

// Without a connected process function the packet counts as delivered: the result is 0 and
// SidcSend moves LastShown on.
int CallOutput(SidcNode* s, const Packet* packet, const FlowState* state) {
    return s->OutputProcess ? s->OutputProcess(s->Output.Target, packet, state) : 0;
}

// Fills the sides of the picture rows first, then copies whole rows up and down. The order
// matters: the copied rows already carry their side borders, which fills the corners too. The
// picture is taken to span the plane less bx columns and by rows on each side.
void ExtendPlane(uint8_t* plane, int pitch, int rows, int bx, int by) {
    for (int y = by; y < rows - by; ++y) {
        uint8_t* row = plane + int64_t(y) * pitch;
        memset(row, row[bx], size_t(bx));
        memset(row + pitch - bx, row[pitch - bx - 1], size_t(bx));
    }
    for (int y = 0; y < by; ++y) {
        memcpy(plane + int64_t(y) * pitch, plane + int64_t(by) * pitch, size_t(pitch));
        // Works from the last row upwards, each time copying the last picture row, which lies just
        // above the bottom border.
        memcpy(plane + int64_t(rows - 1 - y) * pitch, plane + int64_t(rows - by - 1) * pitch, size_t(pitch));
    }
}

// The indices keep their meaning for the codec while memory, time stamp and border state change
// places. ToShow and LastShown are not adjusted here; that is up to the caller.
void SwapBuffers(SidcNode* s, int a, int b) {
    std::swap(s->Picture[a], s->Picture[b]);
    std::swap(s->Blocks[a], s->Blocks[b]);
    std::swap(s->Stamp[a], s->Stamp[b]);
    std::swap(s->BordersValid[a], s->BordersValid[b]);
    std::swap(s->Allocated[a], s->Allocated[b]);
}

// With SlowVid the picture on screen must stay intact: the destination that holds it is
// exchanged with a free buffer (one more is added when none is free).
void KeepShownPicture(SidcNode* s, const IdctFrame* frame) {
    int other = -1;
    // The buffer given up must not be a reference of this frame or the picture to show next, as
    // the new picture is decoded over its contents.
    for (int i = 0; i < s->Count && other < 0; ++i)
        if (i != frame->Current && i != frame->Forward && i != frame->Backward && i != s->ToShow)
            other = i;
    if (other < 0) {
        // Asks for one buffer beyond the present count and marks it as spare, so IDCT_BUFCOUNT
        // does not report it. When none can be had, the exchange is skipped and the frame is
        // decoded into its own buffer after all.
        if (SidcAllocBuffers(s, s->Count, 1) != 0)
            return;
        other = s->Count - 1;
    }
    SwapBuffers(s, frame->Current, other);
    // The shown picture now lies at the other index, and LastShown has to follow it so that
    // SidcSend still passes it as the previous picture.
    s->LastShown = other;
}

bool UsableBuffer(const SidcNode* s, int i) { return i >= 0 && i < s->Count && s->Picture[i]; }

// A negative index means that the frame has no such reference, which is valid; only an index that
// names no usable buffer is bad.
bool BadReference(const SidcNode* s, int i) { return i >= 0 && !UsableBuffer(s, i); }

// Borders are filled when a picture is first used as a reference, not when it is finished, so
// pictures that are never referenced cost nothing. The flag spares the work for later frames until
// the buffer is decoded into again.
uint8_t* TakeReference(SidcNode* s, int i) {
    if (i < 0)
        return nullptr;
    if (!s->BordersValid[i]) {
        SidcExtendBorders(s, s->Picture[i]);
        s->BordersValid[i] = 1;
    }
    return s->Picture[i];
}

int SidcFrameStart(IdctNode* idct, const IdctFrame* frame) {
    SidcNode* s = AsSidc(idct);
    // At quarter size the inter-block routine only steps to the next block and predicts nothing,
    // so frames with references are refused.
    if (s->Shift == 2 && (frame->Forward >= 0 || frame->Backward >= 0))
        return ERR_NOTSUPPORTED;
    // All three indices are checked before any state changes, so a refused frame leaves the node
    // as it was.
    if (!UsableBuffer(s, frame->Current) || BadReference(s, frame->Forward) ||
        BadReference(s, frame->Backward))
        return ERR_INVALIDPARAM;
    // An index out of range becomes -1, which SidcSend answers with ERR_NEEDMOREDATA.
    s->ToShow = frame->Show >= 0 && frame->Show < s->Count ? frame->Show : -1;
    // Has to come before the picture pointers are taken below, because the exchange changes which
    // memory the index Current stands for.
    if (s->KeepShown && frame->Current == s->LastShown)
        KeepShownPicture(s, frame);
    s->Stamp[frame->Current] = frame->Time;
    s->DstPicture = s->Picture[frame->Current];
    s->FwdPicture = TakeReference(s, frame->Forward);
    s->BwdPicture = TakeReference(s, frame->Backward);
    // Cleared after the references are taken: the buffer is about to be overwritten, so borders
    // filled from its old contents no longer count.
    s->BordersValid[frame->Current] = 0;
    // Also sets Inter8x8 anew for each frame, with the bidirectional routine whenever a backward
    // reference is given.
    SidcChooseInterBlock(s, frame->Backward >= 0);
    return 0;
}

// The flag chooses between an empty packet without a time and no packet at all; a caller without a
// flow state gets one that marks the data as dropped for lateness.
int SidcNull(IdctNode* idct, const FlowState* state, int flag) {
    const FlowState dropped{FLOW_DROP_LATE, FLOW_TIME_NONE, 0};
    Packet empty{};
    empty.RefTime = TIME_UNKNOWN;
    return CallOutput(AsSidc(idct), flag ? &empty : nullptr, state ? state : &dropped);
}

void SidcDrop(IdctNode* idct) {
    SidcNode* s = AsSidc(idct);
    // Covers the whole array, not just the first Count entries; the pictures themselves stay.
    for (Tick& stamp : s->Stamp)
        stamp = TIME_UNKNOWN;
}

int SidcLock(IdctNode* idct, int index, PlaneSet* planes, int* brightness, VideoFormat* format) {
    const SidcNode* s = AsSidc(idct);
    *planes = PlaneSet{};
    if (brightness)
        *brightness = 0;
    // Filled in before the index is checked, so a caller can learn the buffer format even when the
    // lock fails.
    if (format) {
        *format = s->OutputFormat.Video;
        // This is the padded size of the buffer, not the size of the picture: a BufHeight of 1080
        // in 4:2:0 is stored as 1088 rows at full size, and 1088 is reported.
        format->Width = s->Pitch - 2 * SIDC_BORDER;
        format->Height = s->Rows - 2 * SIDC_BORDER;
        format->Pitch = s->Pitch;
    }
    if (!UsableBuffer(s, index))
        return ERR_INVALIDPARAM;
    PlaneStarts(s, s->Picture[index], planes->Plane);
    return 0;
}

// Lock only hands out pointers into the node's own memory and keeps no count, so there is nothing
// to release.
void SidcUnlock(IdctNode*, int) {}

void SidcFrameEnd(IdctNode*) {}

int SidcCreate(Node* node) {
    SidcNode* s = AsSidc(node);
    // The portable set fills the routine tables first; the processor-specific installers below
    // then replace entries in them.
    SidcInstallPortable(s);
#if defined(__arm__)
    if (CpuGetFlags() & CPU_FLAG_IWMMXT)
        SidcInstallWmmx(s);
#elif defined(__x86_64__)
    SidcInstallX86(s);
#endif
    s->Scratch = s->ScratchArea;
    s->Spare = 0;
    s->ToShow = s->LastShown = -1;
    s->MaxBuffers = SIDC_MAX_BUFFERS;
    s->Count = 0;
    s->KeepShown = AdvancedGet(ADVP_SLOWVID);
    // Must follow the installers, since it takes its pointers from the tables they set up.
    SidcSelectPrediction(s);
    return 0;
}

void SidcDelete(Node* node) {
    SidcNode* s = AsSidc(node);
    FreeAllBuffers(s);
    PacketFormatClear(&s->OutputFormat);
}

int SidcGetInt(SidcNode* s, int id, int* value) {
    switch (id) {
    case FLOW_BUFFERED: *value = 1; return 0;
    case IDCT_ROUNDING: *value = s->Rounding; return 0;
    // The extra buffer added by KeepShownPicture is left out, so the codec sees the number it
    // asked for.
    case IDCT_BUFCOUNT: *value = s->Count - s->Spare; return 0;
    case IDCT_SHOW: *value = s->ToShow; return 0;
    case IDCT_BUFWIDTH: *value = s->BufWidth; return 0;
    case IDCT_BUFHEIGHT: *value = s->BufHeight; return 0;
    case IDCT_MODE: *value = int(s->Mode); return 0;
    default: break;
    }
    // With any Mode bit set the shift is not answered here, and SidcGet passes the question to the
    // parent class.
    if (id == IDCT_SHIFT && s->Mode == 0) {
        *value = s->Shift;
        return 0;
    }
    // One parameter id per buffer: IDCT_BUFFERTIME + 2 is the stamp of buffer 2, valid only while
    // Count is above 2.
    if (id >= IDCT_BUFFERTIME && id < IDCT_BUFFERTIME + s->Count) {
        *value = s->Stamp[id - IDCT_BUFFERTIME];
        return 0;
    }
    return ERR_INVALIDPARAM;
}

int SidcGet(Node* node, int id, void* out, size_t size) {
    SidcNode* s = AsSidc(node);
    switch (id) {
    case IDCT_FORMAT:
        return HasFormat(s) ? ParamCopyOut(out, size, s->OutputFormat.Video) : ERR_INVALIDDATA;
    case IDCT_OUTPUT: return ParamCopyOut(out, size, s->Output);
    case IDCT_OUTPUT | PIN_FORMAT: return ParamCopyOut(out, size, s->OutputFormat);
    case IDCT_OUTPUT | PIN_PROCESS: return ParamCopyOut(out, size, s->OutputProcess);
    case IDCT_STATE:
        // The size must match exactly, because the state is written straight through the caller's
        // pointer.
        return size == sizeof(IdctState) ? IdctSaveState(node, static_cast<IdctState*>(out))
                                         : ERR_INVALIDDATA;
    default: break;
    }
    int value = 0;
    if (SidcGetInt(s, id, &value) == 0)
        return ParamCopyOut(out, size, value);
    return NodeGetSuper(node, CLASS_SIDC)->Get(node, id, out, size);
}

// Only grows the set: asking for fewer buffers than there are succeeds and frees none.
int SidcSetBufCount(SidcNode* s, int count) {
    return s->Count < count ? SidcAllocBuffers(s, count, 0) : 0;
}

// Just stores the side; Pitch, Rows and BufferSize follow when the layout is next set up. A side
// of 0 is accepted and leads to buffers without memory.
int SidcSetSide(int* side, int value) {
    if (value < 0 || value > SIDC_MAX_SIDE)
        return ERR_NOTSUPPORTED;
    *side = value;
    return 0;
}

// The parameters carried by one int; ERR_INVALIDPARAM for the others.
int SidcSetInt(SidcNode* s, int id, int value) {
    switch (id) {
    case IDCT_ROUNDING:
        // Reduced to 0 or 1 because it indexes the prediction tables, whose selected entries are
        // then refreshed.
        s->Rounding = value ? 1 : 0;
        SidcSelectPrediction(s);
        return 0;
    case IDCT_BUFCOUNT: return SidcSetBufCount(s, value);
    case IDCT_SHOW:
        s->ToShow = value >= 0 && value < s->Count ? value : -1;
        return 0;
    case IDCT_BUFWIDTH: return SidcSetSide(&s->BufWidth, value);
    case IDCT_BUFHEIGHT: return SidcSetSide(&s->BufHeight, value);
    case IDCT_SHIFT: return SidcSetShift(s, value, s->Count);
    case IDCT_MODE: {
        const uint32_t previous = s->Mode;
        if (uint32_t(value) == previous)
            return 0;
        // Stored before the call, which receives the old bits separately to compare against.
        s->Mode = uint32_t(value);
        return SidcSetMode(s, previous);
    }
    default: break;
    }
    if (id >= IDCT_BUFFERTIME && id < IDCT_BUFFERTIME + s->Count) {
        s->Stamp[id - IDCT_BUFFERTIME] = value;
        return 0;
    }
    return ERR_INVALIDPARAM;
}

int SidcSet(Node* node, int id, const void* value, size_t size) {
    SidcNode* s = AsSidc(node);
    switch (id) {
    case NODE_SETTINGS_CHANGED:
        s->KeepShown = AdvancedGet(ADVP_SLOWVID);
        return NodeGetSuper(node, CLASS_SIDC)->Set(node, id, value, size);
    case CODEC_RESEND: {
        // The drop level must be FLOW_DROP_NONE here, or SidcSend would pass on no picture.
        const FlowState again{FLOW_DROP_NONE, FLOW_TIME_REDELIVERY, 0};
        return SidcSend(&s->Idct, TIME_UNKNOWN, &again, 0);
    }
    case CODEC_FLUSH:
        // Forgets which pictures are shown and due, but keeps the buffers and their contents.
        s->LastShown = s->ToShow = -1;
        return 0;
    case IDCT_FORMAT: {
        if (!value)
            return SidcSetFormat(s, nullptr);
        VideoFormat format;
        if (ParamCopyIn(&format, value, size) != 0)
            return ERR_INVALIDDATA;
        return SidcSetFormat(s, &format);
    }
    case IDCT_OUTPUT:
        if (!value) {
            s->Output = Pin{};
            return 0;
        }
        return ParamCopyIn(&s->Output, value, size);
    case IDCT_OUTPUT | PIN_PROCESS:
        if (!value) {
            s->OutputProcess = nullptr;
            return 0;
        }
        return ParamCopyIn(&s->OutputProcess, value, size);
    case IDCT_OUTPUT | PIN_FORMAT: {
        PacketFormat offered;
        // Only an offer that asks for the other orientation is handled here; other values,
        // including null, go to the parent class.
        if (value && ParamCopyIn(&offered, value, size) == 0 && SidcTransposeWanted(s, &offered))
            return SidcTransposeBuffers(s);
        return NodeGetSuper(node, CLASS_SIDC)->Set(node, id, value, size);
    }
    case IDCT_STATE: {
        IdctState state;
        if (ParamCopyIn(&state, value, size) != 0)
            return ERR_INVALIDDATA;
        return IdctRestoreState(node, &state);
    }
    default: break;
    }
    int number = 0;
    if (ParamCopyIn(&number, value, size) == 0) {
        const int result = SidcSetInt(s, id, number);
        // ERR_INVALIDPARAM stands for an id not handled here and leads on to the parent class; any
        // other result, errors included, is final.
        if (result != ERR_INVALIDPARAM)
            return result;
    }
    return NodeGetSuper(node, CLASS_SIDC)->Set(node, id, value, size);
}

}  // namespace

// Buffers below the target are kept with the size they have, so a caller that changes the geometry
// must free them first, as SidcSetFormat does with a count of 0.
int SidcAllocBuffers(SidcNode* s, int count, int spare) {
    const int target = count + spare;
    if (target > s->MaxBuffers || target < 0)
        return ERR_NOTSUPPORTED;
    for (int i = target; i < s->Count; ++i)
        FreeBuffer(s, i);
    s->Count = std::min(s->Count, target);
    while (s->Count < target && AddBuffer(s)) {
    }
    // Remembers how far memory reached, so a later request for more fails at once without trying
    // again; SidcSetFormat restores the full limit.
    if (s->Count < target)
        s->MaxBuffers = s->Count;
    // Indices into freed buffers must not survive, or a later buffer at that index would be taken
    // for the old picture.
    if (s->ToShow >= s->Count)
        s->ToShow = -1;
    if (s->LastShown >= s->Count)
        s->LastShown = -1;
    s->Spare = spare && s->Count == target ? 1 : 0;
    return s->Count == target ? 0 : ERR_OUTOFMEMORY;
}

// Needs the routine tables installed and Rounding at 0 or 1. It has to run again whenever either
// changes, since the block routines use these two pointers directly.
void SidcSelectPrediction(SidcNode* s) {
    s->McSet = s->Routines.McSets[s->Rounding];
    s->HalfMcTable = s->Mc->Predict4[s->Rounding];
}

bool SidcAllocBlock(const SidcNode* s, int index, LargeBlock* block) {
    // The extra bytes leave room for SidcAlignedStart to move the start up by as much as 31 bytes.
    if (!LargeBlockAlloc(size_t(s->BufferSize) + SIDC_BUFFER_ALIGN, block, 0))
        return false;
    // Measured after the allocation, so the reserve is what remains with this block already taken.
    // The first two buffers are exempt.
    if (index >= 2 && MemoryGetAvailable() < SIDC_MEMORY_RESERVE) {
        LargeBlockFree(block);
        return false;
    }
    return true;
}

uint8_t* SidcAlignedStart(void* block) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(block);
    // The negated address modulo 32 is the distance to the next boundary: address 40 gives 24 and
    // so 64, while an aligned address gives 0. The block itself is kept in Blocks, because freeing
    // needs it rather than this pointer.
    return static_cast<uint8_t*>(block) + (-at & (SIDC_BUFFER_ALIGN - 1));
}

int SidcChromaFitShift(int bufWidth, int xs, int shift) {
    if (bufWidth == 0 || shift <= 0)
        return shift;
    // The width of a reduced chroma row. With BufWidth 720, xs 1 and shift 2 it is 720 >> 3 = 90,
    // which is even but no multiple of 4, so the shift drops to 1 and the row becomes 180.
    const int64_t a = RoundUp(bufWidth, int64_t(8) << xs) >> (xs + shift);
    if (a % 2)
        return std::max(shift - 2, 0);
    if (a % 4)
        return std::max(shift - 1, 0);
    return shift;
}

int SidcSetFormat(SidcNode* s, const VideoFormat* format) {
    // The old buffers were sized for the old geometry. Freeing them first also lets
    // ApplyMemoryRule count their memory as available, and resets ToShow and LastShown.
    SidcAllocBuffers(s, 0, 0);
    PacketFormatClear(&s->OutputFormat);
    if (!format)
        return SidcSetupLayout(s);
    const uint32_t flags = format->PixelFormat.Flags;
    // A refused format leaves the node without a stored format and without buffers.
    if (!(flags & (PF_YUV420 | PF_YUV422 | PF_YUV444)) || format->Width <= 0 ||
        format->Height <= 0 || format->Width > SIDC_MAX_SIDE || format->Height > SIDC_MAX_SIDE)
        return ERR_NOTSUPPORTED;
    s->OutputFormat.Type = PACKET_VIDEO;
    VideoFormat& video = s->OutputFormat.Video;
    video = *format;
    // The format is always stored unturned, with its sides exchanged to match.
    if (video.Direction & DIR_SWAPXY)
        std::swap(video.Width, video.Height);
    video.Direction = 0;
    video.PixelFormat.Flags |= SIDC_PF_ALIGNED8 | SIDC_PF_SPARE16;
    s->Rounding = 0;
    s->MaxBuffers = SIDC_MAX_BUFFERS;
    ApplyMemoryRule(s, video.Width, video.Height);
    int xs = 0;
    PixelFormatGetChromaShift(&video.PixelFormat, &xs, nullptr, nullptr);
    // Comes after the memory rule because it can only lower the shift that the rule has settled
    // on.
    s->Shift = SidcChromaFitShift(s->BufWidth, xs, s->Shift);
    // Keeps the size before reduction: at Shift 1 a 1920 x 1080 picture is published as 960 x 540,
    // with 1920 and 1080 kept here.
    s->FullWidth = video.Width;
    s->FullHeight = video.Height;
    video.Width >>= s->Shift;
    video.Height >>= s->Shift;
    SidcSelectPrediction(s);
    return SidcSetupLayout(s);
}

namespace {

SidcLayout SidcLayoutOf(uint32_t flags) {
    // Tested in this order, so with several layout flags set 4:2:0 wins over 4:2:2, and that over
    // 4:4:4.
    if (flags & PF_YUV420)
        return SIDC_LAYOUT_420;
    if (flags & PF_YUV422)
        return SIDC_LAYOUT_422;
    if (flags & PF_YUV444)
        return SIDC_LAYOUT_444;
    return SIDC_LAYOUT_NONE;
}

void ClearGeometry(SidcNode* s) {
    s->Layout = SIDC_LAYOUT_NONE;
    s->Pitch = s->Rows = s->BufferSize = s->LumaSize = 0;
    s->ChromaShiftX = s->ChromaShiftY = 0;
}

void ComputeGeometry(SidcNode* s) {
    VideoFormat& video = s->OutputFormat.Video;
    const int xs = s->ChromaShiftX;
    const int ys = s->ChromaShiftY;
    int64_t pitch = 0;
    int64_t rows = 0;
    // Both sides must be set; otherwise pitch and rows stay 0, and so does BufferSize.
    if (s->BufWidth > 0 && s->BufHeight > 0) {
        // Rounding to 8 << xs gives whole chroma blocks. For 720 x 576 in 4:2:0 at full size the
        // pitch is 784 and there are 640 rows; at Shift 1 the pitch is 424.
        pitch = (RoundUp(s->BufWidth, int64_t(8) << xs) >> s->Shift) + 2 * SIDC_BORDER;
        rows = (RoundUp(s->BufHeight, int64_t(8) << ys) >> s->Shift) + 2 * SIDC_BORDER;
    }
    if (video.Direction & DIR_SWAPXY)
        std::swap(pitch, rows);
    const int64_t luma = pitch * rows;
    const int64_t chroma = luma >> (xs + ys);
    s->Pitch = int(pitch);
    s->Rows = int(rows);
    s->LumaSize = int(luma);
    // For 784 x 640 in 4:2:0: 501760 luma bytes, twice 125440 for chroma and 8 * 392 = 3136 of
    // slack, 755776 in all. In 4:4:4 the slack is 0.
    s->BufferSize = int(luma + 2 * chroma + 8 * (pitch - (pitch >> xs)));
    video.Pitch = s->Pitch;
}

// Steps between the blocks of one macroblock, each x 2, plus 1 where the stride halves.
void FillStepTable(SidcNode* s) {
    // The side of a block in the buffer: 8, 4 or 2 for Shift 0, 1 or 2.
    const int m = 8 >> s->Shift;
    const int p = s->Pitch;
    int* t = s->StepTable;
    // BlockStep also moves on after the last block; a zero entry there leaves the offset and
    // stride as they are.
    std::fill(t, t + SIDC_STEP_ENTRIES, 0);
    const bool turned = s->OutputFormat.Video.Direction & DIR_SWAPXY;
    switch (s->Layout) {
    case SIDC_LAYOUT_420:
        if (turned && s->Shift == 0) {
            // In turned buffers the second luma block lies below the first, not beside it, so the
            // four start at 0, 8p, 8 and 8p + 8.
            t[0] = 2 * (8 * p);
            t[1] = 2 * (8 - 8 * p);
            t[2] = 2 * (8 * p);
        } else {
            t[0] = 2 * m;
            // From the end of the upper pair back to the start of the lower one: with m = 8 and p
            // = 784 the step is 6272 - 8 = 6264.
            t[1] = 2 * (m * p - m);
            t[2] = 2 * m;
        }
        t[3] = 1;  // the chroma jump, written per macroblock
        // From U to V; the low bit is clear because the stride was already halved on entering U.
        t[4] = 2 * (s->LumaSize >> 2);
        break;
    case SIDC_LAYOUT_422:
        t[0] = 2 * m;
        // A placeholder with the halving bit set; SidcProcess422 writes the real jump from the
        // second luma block to U for each macroblock.
        t[1] = 1;
        t[2] = 2 * (s->LumaSize >> 1);
        break;
    case SIDC_LAYOUT_444:
        // The three planes have equal size and pitch, so the next block is at the same place one
        // plane later and the stride is never halved.
        t[0] = 2 * s->LumaSize;
        t[1] = 2 * s->LumaSize;
        break;
    case SIDC_LAYOUT_NONE: break;
    }
}

}  // namespace

int SidcSetupLayout(SidcNode* s) {
    if (!HasFormat(s)) {
        ClearGeometry(s);
    } else {
        const VideoFormat& video = s->OutputFormat.Video;
        PixelFormatGetChromaShift(&video.PixelFormat, &s->ChromaShiftX, &s->ChromaShiftY, nullptr);
        ComputeGeometry(s);
        s->Layout = SidcLayoutOf(video.PixelFormat.Flags);
        if (s->Layout == SIDC_LAYOUT_NONE)
            return ERR_NOTSUPPORTED;
        // Depends on the pitch, plane size and layout set just above, so it cannot move before
        // them.
        FillStepTable(s);
        SidcInstallLayoutOperations(s);
    }
    // Its result is passed on, so a failed connection makes the caller fail although the format
    // and geometry are already in place.
    return PinConnect(&s->Idct.Base, IDCT_OUTPUT, s->Output.Target, s->Output.Id);
}

void SidcExtendBorders(SidcNode* s, uint8_t* picture) {
    const int xs = s->ChromaShiftX;
    const int ys = s->ChromaShiftY;
    ExtendPlane(picture, s->Pitch, s->Rows, SIDC_BORDER, SIDC_BORDER);
    const int chroma = s->LumaSize >> (xs + ys);
    for (int plane = 0; plane < 2; ++plane)
        ExtendPlane(picture + s->LumaSize + plane * chroma, s->Pitch >> xs, s->Rows >> ys,
                    SIDC_BORDER >> xs, SIDC_BORDER >> ys);
}

int SidcSend(IdctNode* idct, Tick time, const FlowState* state, uint32_t) {
    SidcNode* s = AsSidc(idct);
    // A dropped picture sends no packet and leaves ToShow and LastShown untouched.
    if (state->DropLevel != FLOW_DROP_NONE)
        return CallOutput(s, nullptr, state);
    if (s->ToShow < 0)
        return ERR_NEEDMOREDATA;
    // When the same picture is shown again there is no distinct previous one, so the packet goes
    // out with LastData empty.
    if (s->LastShown == s->ToShow)
        s->LastShown = -1;
    Packet packet{};
    PlaneSet planes{};
    if (SidcLock(idct, s->ToShow, &planes, nullptr, nullptr) != 0) {
        s->LastShown = s->ToShow;
        return ERR_INVALIDDATA;
    }
    std::copy(planes.Plane, planes.Plane + 3, packet.Data);
    if (UsableBuffer(s, s->LastShown)) {
        SidcLock(idct, s->LastShown, &planes, nullptr, nullptr);
        std::copy(planes.Plane, planes.Plane + 3, packet.LastData);
    }
    packet.RefTime = time;
    const int result = CallOutput(s, &packet, state);
    // The output could not take the picture, so LastShown is not moved on and the same picture can
    // be sent again. Any other result, errors included, counts as shown.
    if (result == ERR_BUFFERFULL)
        return result;
    s->LastShown = s->ToShow;
    return result;
}

// Process, Copy, Intra8x8, Inter8x8 and the vector functions have no entry here, because
// SidcInstallLayoutOperations sets them by layout, scale and orientation.
const NodeMeta SidcClassTable[] = {
    NM_CLASS(CLASS_SIDC),
    NM_SIZE(sizeof(SidcNode)),
    NM_CREATE(SidcCreate),
    NM_DELETE(SidcDelete),
    NM_SLOT(NodeVtable, Get, SidcGet),
    NM_SLOT(NodeVtable, Set, SidcSet),
    NM_DEFAULT_FN(IdctNode, Send, SidcSend),
    NM_DEFAULT_FN(IdctNode, Null, SidcNull),
    NM_DEFAULT_FN(IdctNode, Drop, SidcDrop),
    NM_DEFAULT_FN(IdctNode, Lock, SidcLock),
    NM_DEFAULT_FN(IdctNode, Unlock, SidcUnlock),
    NM_DEFAULT_FN(IdctNode, FrameStart, SidcFrameStart),
    NM_DEFAULT_FN(IdctNode, FrameEnd, SidcFrameEnd),
    NM_END(CLASS_IDCT),
};
