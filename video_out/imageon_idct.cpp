// AHII's block operations: macroblock positions, skipped macroblocks, vector words, and intra
// and inter blocks as coefficient groups for the chip's decoder interface, in normal and
// transposed frames, with the chip's colour shift compensated on request.
//
// In a transposed frame a macroblock's blocks 1 and 2 change places: the decoder's block 1 is
// built into a second buffer and sent after block 2, and the vector words of the two blocks
// are exchanged, so that the chip receives the blocks in the order of the turned macroblock.
#include "video_out/imageon.h"

#include <cstring>

#include "engine/codec.h"
#include "framework/node_params.h"
#include "host/device/models/ahi_model.h"
#include "runtime/errors.h"
#include "video/idct/idct_kernels.h"
#include "video_out/blitter.h"

namespace {

constexpr int AHIB_LUMA_BLOCKS = 4;
constexpr int AHIB_HELD_BLOCK = 2;     // the decoder's block 1, counted from 1
constexpr int AHIB_AFTER_BLOCK = 3;    // the decoder's block 2
constexpr int AHIB_COLOUR_SHIFT = 2;
constexpr int AHIB_PARENT = 11;
constexpr uint32_t AHIB_OUTPUT_TYPE = 0x220C;  // a read-only output pin
constexpr int AHIB_STRETCH_SLOT = 6;
// AhibSend accepts a picture once it is due within this lead. With the clock at 10000, a time of
// 10600 gives ahead = -55 and is shown; 10700 gives 45, within AHIB_EARLY_MOST, and counts as
// early; 10800 gives 145 and is refused as full.
constexpr Tick AHIB_SHOW_AHEAD = 655;
constexpr Tick AHIB_EARLY_MOST = 131;

ImageonNode* AhibOf(IdctNode* idct) { return ImageonOfIdct(idct); }

// The position is the raster index of the macroblock: with MbStride 20, x 3 and y 2 give 43.
// MbStride is set by AhibFrameStart, so a frame has to be started first. Clearing BlockCount makes
// the next block call count as block 1.
void AhibProcess(IdctNode* idct, int x, int y)
{
    ImageonNode* a = AhibOf(idct);
    a->MbPosition = uint32_t(x + y * a->MbStride);
    a->BlockCount = 0;
}

// Here x picks the row of the turned frame and y the column, and MbStride is the turned frame's
// width: with a stride of 15, x 3 and y 2 give 2 + 3 * 15 = 47.
void AhibProcessT(IdctNode* idct, int x, int y)
{
    ImageonNode* a = AhibOf(idct);
    a->MbPosition = uint32_t(y + x * a->MbStride);
    a->BlockCount = 0;
}

// A skipped macroblock is sent as blocks without groups, predicted with the zero vector. The
// vector goes in the backward argument when reference is nonzero and in the forward one otherwise.
// The cursors are neither read nor moved.
void AhibCopyAt(ImageonNode* a, int reference)
{
    const uint32_t* zero = &a->ZeroVector;
    for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; ++b)
        a->Lib.IdctMComp8x8(a->IdctHandle, a->CoefGroups, 0, reference ? nullptr : zero,
                            reference ? zero : nullptr, a->MbPosition, 0);
}

void AhibCopy(IdctNode* idct, int x, int y, int reference)
{
    AhibProcess(idct, x, y);
    AhibCopyAt(AhibOf(idct), reference);
}

void AhibCopyT(IdctNode* idct, int x, int y, int reference)
{
    AhibProcessT(idct, x, y);
    AhibCopyAt(AhibOf(idct), reference);
}

// Fills the words of all blocks at once and rewinds the cursors, so it has to run before the
// macroblock's inter blocks, which use up one word per send. It serves both MComp16x16 and
// MComp8x8, so each list given must hold IDCT_MACROBLOCK_BLOCKS vectors. A null list leaves a null
// cursor, which switches that direction off.
template <bool T>
void AhibVectors(IdctNode* idct, const IdctVector* forward, const IdctVector* backward)
{
    ImageonNode* a = AhibOf(idct);
    const IdctVector* lists[2] = {forward, backward};
    uint32_t* words[2] = {a->FwdVectors, a->BwdVectors};
    const uint32_t** cursors[2] = {&a->FwdCursor, &a->BwdCursor};
    for (int l = 0; l < 2; ++l) {
        *cursors[l] = lists[l] ? words[l] : nullptr;
        if (!lists[l])
            continue;
        for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; ++b)
            words[l][b] = T ? ImageonVectorWordT(lists[l][b]) : ImageonVectorWord(lists[l][b]);
        if (T) {
            // Cursors advance when a block is sent, not when it is built, so the words must lie in
            // sending order. Words v0 v1 v2 v3 become v0 v2 v1 v3, matching AhibSendT's order of
            // blocks 1, 3, 2, 4 counted from 1.
            const uint32_t one = words[l][1];
            words[l][1] = words[l][2];
            words[l][2] = one;
        }
    }
}

// The brightness goes into the DC of luma blocks; the count covers it.
int AhibBrighten(ImageonNode* a, int16_t* block, int count, int k)
{
    if (k > AHIB_LUMA_BLOCKS)
        return count;
    // An empty block becomes a lone DC. Only block[0] is written, and the returned count of 1
    // keeps the group builder from reading the rest. With a DcOffset of 0 the builder skips the
    // zero value and still makes no groups.
    if (count < 1) {
        block[0] = int16_t(a->DcOffset);
        return 1;
    }
    block[0] = int16_t(block[0] + a->DcOffset);
    return count;
}

void AhibIntra(IdctNode* idct, int16_t* block, int count, const uint8_t* scan)
{
    ImageonNode* a = AhibOf(idct);
    // The block's number comes only from counting calls since Process, so the caller has to
    // deliver every block in order, empty ones too. A missed call would give chroma the luma
    // brightness or leave a luma block without it.
    const int k = ++a->BlockCount;
    count = AhibBrighten(a, block, count, k);
    const int kind = ScanKind(scan);
    const int groups = ImageonBuildGroups(a->CoefGroups, block, count, ImageonScanOrder(kind));
    // The flag has one bit for each scan kind, 1, 2 or 4 for kinds 0, 1 and 2, and must name the
    // scan the groups were walked in, since the runs only make sense in that order.
    a->Lib.Idct8x8(a->IdctHandle, a->CoefGroups, uint32_t(groups), a->MbPosition, 1u << kind);
}

// A count of 0 is sent as well, because the block still needs its prediction. Each send consumes
// one word per active direction; a null cursor stays null and is passed on as such.
void AhibSendInter(ImageonNode* a, const uint8_t* groups, int count)
{
    a->Lib.IdctMComp8x8(a->IdctHandle, groups, uint32_t(count), a->FwdCursor, a->BwdCursor,
                        a->MbPosition, 1);
    if (a->FwdCursor)
        ++a->FwdCursor;
    if (a->BwdCursor)
        ++a->BwdCursor;
}

// The colour shift's compensation: two more on the DC when the forward word the cursor
// points at has both components at half-pel positions. The block may be null (no residual).
template <bool Bug>
int16_t* AhibCompensate(ImageonNode* a, int16_t* block, int* count, int16_t* spare)
{
    // Without a forward cursor, as in a macroblock predicted only backward, there is no word to
    // test and the block passes unchanged.
    if (!Bug || !a->FwdCursor || !ImageonHalfPelBoth(*a->FwdCursor))
        return block;
    if (!block || *count < 1) {
        std::memset(spare, 0, IDCT_BLOCK_VALUES * sizeof(int16_t));
        block = spare;
        block[0] = AHIB_COLOUR_SHIFT;
        *count = 1;
        return block;
    }
    block[0] = int16_t(block[0] + AHIB_COLOUR_SHIFT);
    return block;
}

template <bool Bug>
void AhibInter(IdctNode* idct, int16_t* block, int count)
{
    ImageonNode* a = AhibOf(idct);
    ++a->BlockCount;
    int16_t spare[IDCT_BLOCK_VALUES];
    block = AhibCompensate<Bug>(a, block, &count, spare);
    const int groups = block ? ImageonBuildGroups(a->CoefGroups, block, count,
                                                  ImageonScanOrder(IDCT_SCAN_ZIGZAG))
                             : 0;
    AhibSendInter(a, a->CoefGroups, groups);
}

// Transposed blocks: built into the held buffer for the decoder's block 1, sent right away
// otherwise; after block 2 the held block follows.
void AhibSendT(ImageonNode* a, int k, int groups, uint32_t flag, bool inter)
{
    // The groups are copied out because the next block is built into the same CoefGroups. Nothing
    // is sent and no cursor moves, so a macroblock leaves as 1, 3, 2, 4, 5, 6. Count, flag and
    // kind are kept along, as the call that releases the block has its own values.
    if (k == AHIB_HELD_BLOCK) {
        std::memcpy(a->HeldGroups, a->CoefGroups, size_t(groups) * IMAGEON_GROUP_BYTES);
        a->HeldCount = groups;
        a->HeldFlag = flag;
        a->HeldInter = inter;
        return;
    }
    if (inter)
        AhibSendInter(a, a->CoefGroups, groups);
    else
        a->Lib.Idct8x8(a->IdctHandle, a->CoefGroups, uint32_t(groups), a->MbPosition, flag);
    if (k != AHIB_AFTER_BLOCK)
        return;
    if (a->HeldInter)
        AhibSendInter(a, a->HeldGroups, a->HeldCount);
    else
        a->Lib.Idct8x8(a->IdctHandle, a->HeldGroups, uint32_t(a->HeldCount), a->MbPosition,
                       a->HeldFlag);
}

// The groups of a block walked in the transposed order, and the flag it is announced with.
int AhibGroupsT(ImageonNode* a, const int16_t* block, int count, int kind, uint32_t* flag)
{
    // Turning a block reverses the walk along each anti-diagonal, so the count must grow to the
    // end of the diagonal it stops in. A count of 2 covers positions 0 and 1; the turned walk
    // reads 0, 8, 1 and needs 3. Coefficients past the given count are therefore read and have to
    // be zero.
    if (kind == IDCT_SCAN_ZIGZAG) {
        *flag = 1;
        // ImageonTransposedCount clamps a count that is too large to 64, so it is rejected here
        // first, giving no groups just as ImageonBuildGroups does for a normal frame.
        if (count < 1 || count > IDCT_BLOCK_VALUES)
            return 0;
        return ImageonBuildGroups(a->CoefGroups, block, ImageonTransposedCount(count),
                                  ImageonTransposedZigzag());
    }
    *flag = 1u << (3 - kind);
    // The horizontal and vertical scans are each other's transpose. The block is walked in its own
    // scan and announced as the other one: kind 1 gets flag 4 and kind 2 gets flag 2.
    return ImageonBuildGroups(a->CoefGroups, block, count, ImageonScanOrder(kind));
}

void AhibIntraT(IdctNode* idct, int16_t* block, int count, const uint8_t* scan)
{
    ImageonNode* a = AhibOf(idct);
    const int k = ++a->BlockCount;
    count = AhibBrighten(a, block, count, k);
    uint32_t flag = 0;
    const int groups = AhibGroupsT(a, block, count, ScanKind(scan), &flag);
    AhibSendT(a, k, groups, flag, false);
}

template <bool Bug>
void AhibInterT(IdctNode* idct, int16_t* block, int count)
{
    ImageonNode* a = AhibOf(idct);
    const int k = ++a->BlockCount;
    int16_t spare[IDCT_BLOCK_VALUES];
    block = AhibCompensate<Bug>(a, block, &count, spare);
    uint32_t flag = 1;
    const int groups = block ? AhibGroupsT(a, block, count, IDCT_SCAN_ZIGZAG, &flag) : 0;
    AhibSendT(a, k, groups, flag, true);
}

}  // namespace

// The choice is made once from Transposed and IDCTBug and stored as function pointers, so it has
// to be made again whenever either value changes. The template arguments spare the block functions
// a test of these fields for each block.
void ImageonSelectBlockOps(ImageonNode* a)
{
    IdctNode* idct = &a->Idct;
    const bool bug = a->IDCTBug != 0;
    if (a->Transposed) {
        idct->Process = AhibProcessT;
        idct->Copy = AhibCopyT;
        idct->MComp16x16 = AhibVectors<true>;
        idct->MComp8x8 = AhibVectors<true>;
        idct->Intra8x8 = AhibIntraT;
        idct->Inter8x8 = bug ? AhibInterT<true> : AhibInterT<false>;
    } else {
        idct->Process = AhibProcess;
        idct->Copy = AhibCopy;
        idct->MComp16x16 = AhibVectors<false>;
        idct->MComp8x8 = AhibVectors<false>;
        idct->Intra8x8 = AhibIntra;
        idct->Inter8x8 = bug ? AhibInter<true> : AhibInter<false>;
    }
}

void ImageonIdctFrameEnd(IdctNode* idct)
{
    ImageonNode* a = AhibOf(idct);
    // The same FrameCounter value was passed when the frame was started, so it may only move on
    // after the end call.
    a->Lib.IdctFrameEnd(a->IdctHandle, a->FrameCounter);
    ++a->FrameCounter;
}

namespace {

template <class T>
int AhibAnswer(void* out, size_t size, const T& value)
{
    return ParamCopyOut(out, size, value);
}

bool AhibSlotUsed(const ImageonNode* a, int index)
{
    return index >= 0 && index < a->FrameCount;
}

// Frame i takes D's place. The decoder counts on D still holding the picture it decoded there
// last (it leaves unchanged macroblocks alone), so that picture is carried into the memory D
// now has, by the 2D engine, before the decoder writes.
void AhibExchange(ImageonNode* a, int i, int d)
{
    if (i == d)
        return;
    // Whole slots are swapped, times included. Afterwards slot i holds the picture D had, which is
    // why the copy runs from i to d.
    std::swap(a->Slots[i], a->Slots[d]);
    ImageonCopyFrame(a, i, d);
}

int AhibFrameStart(IdctNode* idct, const IdctFrame* frame)
{
    ImageonNode* a = AhibOf(idct);
    if (!a->IdctHandle)
        return ERR_DEVICEERROR;
    const int d = frame->Current;
    const int fw = frame->Forward;
    const int bw = frame->Backward;
    const int s = frame->Show;
    if (d < 0 || d >= a->DecoderFrames)
        return ERR_INVALIDPARAM;
    // The frame on screen (or just flipped away) is not decoded into: another takes its place.
    if (!a->Slots[AHIB_STRETCH_SLOT].Surface && (d == a->DisplayIndex || d == a->PrevDisplayIndex)) {
        // The search passes over the frames on screen, the references and the frame to be shown,
        // since decoding into any of those would destroy a picture still needed.
        int spare = -1;
        for (int i = 0; i < a->FrameCount && spare < 0; ++i)
            if (i != a->PrevDisplayIndex && i != a->DisplayIndex && i != fw && i != bw && i != s)
                spare = i;
        // With every frame in use, one more extra frame is requested; on success the last index is
        // taken as the spare.
        if (spare < 0 && ImageonReinit(a, a->DecoderFrames, a->ExtraFrames + 1))
            spare = a->FrameCount - 1;
        // The last resort is the frame shown before the current one, unless it is a reference. The
        // wait for the vertical blank lets the flip away from it finish; a late frame skips the
        // wait to save time.
        if (spare < 0 && AhibSlotUsed(a, a->PrevDisplayIndex) &&
            a->PrevDisplayIndex != a->DisplayIndex && a->PrevDisplayIndex != fw &&
            a->PrevDisplayIndex != bw) {
            if (!frame->Late)
                a->Lib.DispWaitVBlank(a->Device, 0);
            spare = a->PrevDisplayIndex;
        }
        if (spare >= 0 && spare != d) {
            AhibExchange(a, spare, d);
            // The picture on screen moved with its memory, so the indices follow it. If d is 2 and
            // on screen and the spare is 4, DisplayIndex becomes 4 and index 2 is free to be
            // decoded into.
            if (a->DisplayIndex == d)
                a->DisplayIndex = spare;
            if (a->PrevDisplayIndex == d)
                a->PrevDisplayIndex = spare;
        }
    }
    a->ShowDecoded = d == s;
    a->ShowIndex = s;
    a->Slots[d].Time = frame->Time;
    // An index outside the frames in use, such as -1 for no reference, becomes surface 0.
    const uintptr_t forward = AhibSlotUsed(a, fw) ? a->Slots[fw].Surface : 0;
    const uintptr_t backward = AhibSlotUsed(a, bw) ? a->Slots[bw].Surface : 0;
    a->Lib.IdctFrameStart(a->IdctHandle, a->Slots[d].Surface, forward, backward, a->FrameCounter,
                          0);
    a->MbStride = a->FrameFormat.Width / 16;
    return 0;
}

int AhibSend(IdctNode* idct, Tick time, const FlowState* state, uint32_t)
{
    ImageonNode* a = AhibOf(idct);
    OverlayNode* o = &a->Overlay;
    // ShowIndex is negative after a flush, or after IDCT_SHOW was set beyond the decoder's frames.
    if (a->ShowIndex < 0)
        return ERR_NEEDMOREDATA;
    const Tick clock = state ? state->CurrTime : FLOW_TIME_NONE;
    int early = 0;
    // A negative clock means there is no time to compare with, so the picture is shown at once.
    if (clock < 0) {
        o->LastRefTime = time;
    } else {
        // While Play is off, a clock that has not moved since the last accepted picture lets no
        // further one through.
        if (!o->Play && clock == o->LastRefTime)
            return ERR_BUFFERFULL;
        const Tick ahead = time - clock - AHIB_SHOW_AHEAD;
        if (ahead >= 0) {
            if (!a->Slots[AHIB_STRETCH_SLOT + 1].Surface || ahead > AHIB_EARLY_MOST)
                return ERR_BUFFERFULL;
            early = 1;
        }
        o->LastRefTime = clock;
    }
    if (clock != FLOW_TIME_REDELIVERY)
        ++o->Total;
    // Both indices are kept because AhibFrameStart must stay off the frame on screen and the one
    // just replaced.
    a->PrevDisplayIndex = a->DisplayIndex;
    a->DisplayIndex = a->ShowIndex;
    if (a->Slots[AHIB_STRETCH_SLOT].Surface) {
        if (state && state->DropLevel)
            ++o->Dropped;
        else
            ImageonStretchCopyShown(a, early);
    } else {
        ImageonShowSurface(a, a->ShowDecoded);
    }
    return 0;
}

int AhibNull(IdctNode* idct, const FlowState* state, int flag)
{
    OverlayNode* o = &AhibOf(idct)->Overlay;
    if (flag)
        ++o->Total;
    if (!state || state->DropLevel)
        ++o->Dropped;
    return 0;
}

void AhibDrop(IdctNode* idct)
{
    ImageonNode* a = AhibOf(idct);
    for (ImageonSlot& slot : a->Slots)
        slot.Time = TIME_UNKNOWN;
}

int AhibLock(IdctNode* idct, int index, PlaneSet* planes, int* brightness, VideoFormat* format)
{
    ImageonNode* a = AhibOf(idct);
    if (brightness)
        *brightness = a->Overlay.EffectiveFx.Brightness;
    if (format)
        *format = a->FrameFormat;
    // Brightness and format are filled in before the lock is tried, so the caller has them even
    // when it fails. The format is that of the chip's frames, turned when they are transposed.
    const int r = ImageonLockFrame(a, index, planes);
    return r;
}

void AhibUnlock(IdctNode* idct, int index) { ImageonUnlockFrame(AhibOf(idct), index); }

int AhibSetFormat(ImageonNode* a, const void* value, size_t size)
{
    // The flag is up only for the length of this call and is cleared whatever the result.
    a->IdctFormatPending = 1;
    const int result = OverlaySetIdctFormat(&a->Overlay, value, size);
    a->IdctFormatPending = 0;
    return result;
}

int AhibGet(Node* node, int id, void* out, size_t size)
{
    // The base class runs first for every id. Its result is the fallback, and the cases below
    // overwrite what it wrote to out.
    const int inherited = NodeGetParam(node, id, out, size);
    ImageonNode* a = AhibOf(AsIdct(node));
    switch (id) {
    case AHIB_PARENT:
        return AhibAnswer(out, size, &a->Overlay.Base);
    case FLOW_BUFFERED:
        return AhibAnswer(out, size, 1);
    case IDCT_ROUNDING:
        return AhibAnswer(out, size, a->RoundingProp == 0 ? 1 : 0);
    case IDCT_FORMAT: {
        if (!a->IdctHandle)
            return inherited;
        VideoFormat format = a->Overlay.InFormat.Video;
        // The input format is reported in the orientation of the chip's frames: a 320x240 input
        // with transposed frames is answered as 240x320 with DIR_SWAPXY toggled.
        if ((format.Direction ^ a->FrameFormat.Direction) & DIR_SWAPXY) {
            std::swap(format.Width, format.Height);
            format.Direction ^= DIR_SWAPXY;
        }
        return AhibAnswer(out, size, format);
    }
    case IDCT_OUTPUT:
        return AhibAnswer(out, size, a->OutputPin);
    case IDCT_OUTPUT | PIN_FORMAT:
        return a->IdctHandle ? AhibAnswer(out, size, a->Overlay.InFormat) : inherited;
    case IDCT_OUTPUT | PIN_PROCESS:
        return AhibAnswer(out, size, PinProcessFn(nullptr));
    case IDCT_BUFCOUNT:
        return AhibAnswer(out, size, a->IdctHandle ? a->DecoderFrames : 0);
    case IDCT_SHOW:
        return AhibAnswer(out, size, a->ShowIndex);
    case IDCT_BUFWIDTH:
        return AhibAnswer(out, size, a->BufWidth);
    case IDCT_BUFHEIGHT:
        return AhibAnswer(out, size, a->BufHeight);
    case IDCT_MODE:
        return AhibAnswer(out, size, 0);
    case IDCT_STATE:
        // The frames' pictures copied out; the frames are freed with the format.
        return out && size == sizeof(IdctState) ? IdctSaveState(node, static_cast<IdctState*>(out))
                                                : ERR_INVALIDDATA;
    default:
        break;
    }
    if (id >= IDCT_BUFFERTIME && id < IDCT_BUFFERTIME + IMAGEON_FRAME_SLOTS)
        return AhibAnswer(out, size, int(a->Slots[id - IDCT_BUFFERTIME].Time));
    return inherited;
}

int AhibSet(Node* node, int id, const void* value, size_t size)
{
    const int inherited = NodeSetParam(node, id, value, size);
    ImageonNode* a = AhibOf(AsIdct(node));
    if (id == IDCT_FORMAT)
        return AhibSetFormat(a, value, size);
    if (id == IDCT_STATE)
        return value && size == sizeof(IdctState)
                   ? IdctRestoreState(node, static_cast<IdctState*>(const_cast<void*>(value)))
                   : inherited;
    if (id == CODEC_RESEND) {
        // Sends the current picture again; the redelivery time keeps it from being counted in
        // Total a second time.
        const FlowState again{FLOW_DROP_NONE, FLOW_TIME_REDELIVERY, 0};
        return AhibSend(&a->Idct, TIME_UNKNOWN, &again, 0);
    }
    if (id == CODEC_FLUSH) {
        a->ShowIndex = -1;
        return 0;
    }
    const bool intId = id == IDCT_ROUNDING || id == IDCT_BUFCOUNT || id == IDCT_SHOW ||
                       id == IDCT_BUFWIDTH || id == IDCT_BUFHEIGHT || id == IDCT_MODE ||
                       (id >= IDCT_BUFFERTIME && id < IDCT_BUFFERTIME + IMAGEON_FRAME_SLOTS);
    if (!intId)
        return inherited;
    int v = 0;
    if (const int r = ParamCopyIn(&v, value, size))
        return r;
    switch (id) {
    case IDCT_ROUNDING:
        if (!a->IdctHandle)
            return inherited;
        a->RoundingProp = v ? 0 : 1;
        a->Lib.IdctPropSet(a->IdctHandle, 3, &a->RoundingProp, 4);
        return 0;
    case IDCT_BUFCOUNT:
        if (v == a->DecoderFrames)
            return 0;
        // The new set has no extra frames; AhibFrameStart asks for them again when it runs short.
        return ImageonReinit(a, v, 0) ? 0 : ERR_OUTOFMEMORY;
    case IDCT_SHOW:
        a->ShowIndex = v >= a->DecoderFrames ? -1 : v;
        return 0;
    case IDCT_BUFWIDTH:
        a->BufWidth = v;
        return 0;
    case IDCT_BUFHEIGHT:
        a->BufHeight = v;
        return 0;
    case IDCT_MODE:
        return v == 0 ? 0 : inherited;
    // Only the IDCT_BUFFERTIME range gets here, because intId let no other id through, so the
    // index stays within the slots.
    default:
        a->Slots[id - IDCT_BUFFERTIME].Time = v;
        return 0;
    }
}

int AhibMetaQuery(Node*, int, int kind, uintptr_t* out)
{
    if (kind != META_PARAM)
        return ERR_INVALIDPARAM;
    *out = AHIB_OUTPUT_TYPE;
    return 0;
}

}  // namespace

void ImageonIdctInstall(ImageonNode* a)
{
    IdctNode* idct = &a->Idct;
    idct->Send = AhibSend;
    idct->Null = AhibNull;
    idct->Drop = AhibDrop;
    idct->Lock = AhibLock;
    idct->Unlock = AhibUnlock;
    idct->FrameStart = AhibFrameStart;
    idct->FrameEnd = ImageonIdctFrameEnd;
    ImageonSelectBlockOps(a);
}

void ImageonSetBrightness(ImageonNode* a, int brightness)
{
    // A DC step of 8 changes all 64 pixels of an 8x8 block by one level. Going from brightness 2
    // to 5 gives offset 40 against 16, so a delta of 24, or three levels.
    const int offset = 8 * brightness;
    const int delta = offset - a->DcOffset;
    if (delta == 0)
        return;
    // Stored even without an open decoder, so that later intra blocks start from the new
    // brightness.
    a->DcOffset = offset;
    if (!a->IdctHandle || a->DecoderFrames == 0)
        return;
    // Every decoded frame takes the change: each is copied by the chip into a scratch frame
    // with the difference on every luma block's DC, and the two exchange places.
    const bool spare = a->ExtraFrames > 0;
    // The first extra frame lies right after the decoder's frames. Without one, frame 0 serves as
    // scratch, its picture being kept in system memory meanwhile.
    const int scratch = spare ? a->DecoderFrames : 0;
    VideoFormat keptFormat = a->FrameFormat;
    VideoFormatSetPitch(&keptFormat);
    PlaneSet kept{};
    if (!spare) {
        PlaneSet frame{};
        if (PlaneSetAlloc(&kept, &keptFormat) != 0)
            return;
        if (ImageonLockFrame(a, 0, &frame) == 0) {
            VideoFormat from = a->FrameFormat;
            BlitterConvertFrame(&from, &keptFormat, &frame, &kept, nullptr);
            ImageonUnlockFrame(a, 0);
        }
    }
    // One group in ImageonBuildGroups' layout: run 0 for the first coefficient in byte 3, the
    // other three runs unused, the value in bytes 6 and 7, low byte first. A delta of -16 is
    // stored as F0 FF.
    uint8_t group[IMAGEON_GROUP_BYTES] = {0xFF, 0xFF, 0xFF, 0};
    group[6] = uint8_t(uint16_t(delta));
    group[7] = uint8_t(uint16_t(delta) >> 8);
    const uint32_t mbs = uint32_t((a->FrameFormat.Width / 16) * (a->FrameFormat.Height / 16));
    for (int i = spare ? 0 : 1; i < a->DecoderFrames; ++i) {
        a->Lib.IdctFrameStart(a->IdctHandle, a->Slots[scratch].Surface, a->Slots[i].Surface, 0,
                              a->FrameCounter, 0);
        for (uint32_t mb = 0; mb < mbs; ++mb) {
            for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; ++b) {
                const bool luma = b < 4;
                // Chroma blocks are sent without a group, so they are plain copies.
                a->Lib.IdctMComp8x8(a->IdctHandle, luma ? group : nullptr, luma ? 1 : 0,
                                    &a->ZeroVector, nullptr, mb, luma ? 1 : 0);
            }
        }
        a->Lib.IdctFrameEnd(a->IdctHandle, a->FrameCounter);
        ++a->FrameCounter;
        // The memory changes places; each index keeps its picture's time.
        ImageonExchangeMemory(a, i, scratch);
    }
    // After the loop index 0 owns the memory last exchanged, holding another frame's old picture.
    // Its own picture is written back from the copy, with the brightness change applied in
    // software.
    if (!spare) {
        PlaneSet frame{};
        if (ImageonLockFrame(a, 0, &frame) == 0) {
            BlitFx fx{};
            fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
            fx.Brightness = delta / 8;
            VideoFormat to = a->FrameFormat;
            BlitterConvertFrame(&keptFormat, &to, &kept, &frame, &fx);
            ImageonUnlockFrame(a, 0);
        }
        PlaneSetFree(&kept);
    }
}

const NodeMeta ImageonIdctClassTable[] = {
    NM_CLASS(CLASS_AHII),
    NM_SIZE(sizeof(IdctNode)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_PRIORITY(IMAGEON_IDCT_PRIORITY),
    NM_SLOT(NodeVtable, Get, AhibGet),
    NM_SLOT(NodeVtable, Set, AhibSet),
    NM_QUERY(IDCT_OUTPUT, AhibMetaQuery),
    NM_END(CLASS_IDCT),
};

void ImageonInstallChipTransform() { host::AhiModelSetTransform(Idct8x8); }
