// Reference marking after a picture: the sliding window and the memory management operations
// (short-term and long-term references freed, marked or moved).
#include "h264/avc_marking.h"

#include "h264/avc_bits.h"
#include "h264/avc_decoder.h"
#include "h264/avc_refs.h"
#include "h264/avc_slice_context.h"
#include "runtime/errors.h"

namespace {

// The values are the operation codes as the bitstream carries them: AvcMarkReferences compares and
// switches on the number it read, so they cannot be renumbered.
enum : int {
    MMCO_END = 0,
    MMCO_SHORT_TO_UNUSED = 1,
    MMCO_LONG_TO_UNUSED = 2,
    MMCO_SHORT_TO_LONG = 3,
    MMCO_MAX_LONG_IDX = 4,
    MMCO_ALL_UNUSED = 5,
    MMCO_CURRENT_TO_LONG = 6,
};

// Searches from index 0, where AvcSlidingWindowInsert puts the newest picture, so among equal
// frame numbers the latest inserted one is found; -1 when none matches.
int ShortTermIndexOf(const AvcDecoder* dec, int frameNum) {
    for (int i = 0; i < dec->ShortTermCount; i++)
        if (dec->ShortTerm[i]->FrameNum == frameNum)
            return i;
    return -1;
}

// Tests every slot instead of stopping at a count, because the long-term table is indexed by
// long-term number and may have holes. Unused slots must therefore be null.
bool HoldsId(AvcPicture* const* array, int id) {
    for (int i = 0; i < AVC_MAX_REFS; i++)
        if (array[i] && array[i]->RefId == id)
            return true;
    return false;
}

// Leaves the picture without an id when all ids are held; a picture that already has one keeps it.
void GiveRefId(AvcDecoder* dec, AvcPicture* pic) {
    if (pic->RefId != AVC_NO_REF_ID)
        return;
    int id = AvcFreeRefId(dec);
    if (id >= 0)
        pic->RefId = uint8_t(id);
}

}  // namespace

// Returns the lowest id that no picture in either array holds, or -1. Short-term and long-term
// pictures draw on one shared range of ids.
int AvcFreeRefId(const AvcDecoder* dec) {
    for (int id = 0; id < AVC_MAX_REFS; id++)
        if (!HoldsId(dec->ShortTerm, id) && !HoldsId(dec->LongTerm, id))
            return id;
    return -1;
}

void AvcSlidingWindowInsert(AvcDecoder* dec, const AvcSps* sps, AvcPicture* pic) {
    // With NumRefFrames 4, three short-term and one long-term picture fill the window, so the
    // short-term picture at index 2 goes. Long-term pictures count towards the limit but are not
    // evicted here. The second test keeps the shift below within the array.
    if (pic->RefId == AVC_NO_REF_ID && dec->ShortTermCount > 0 &&
        (dec->ShortTermCount + dec->LongTermCount >= sps->NumRefFrames ||
         dec->ShortTermCount == AVC_MAX_REFS)) {
        int oldest = dec->ShortTermCount - 1;
        // Read before the drop, while the array entry still names the picture; the new picture
        // then takes over the id.
        uint8_t id = dec->ShortTerm[oldest]->RefId;
        AvcDropRef(dec, dec->ShortTerm, &dec->ShortTermCount, oldest);
        pic->RefId = id;
    }
    if (pic->RefId == AVC_NO_REF_ID) {
        int id = AvcFreeRefId(dec);
        if (id < 0)
            return;
        pic->RefId = uint8_t(id);
    }
    // Moves from the end down so that no entry is overwritten before it is copied, and frees index
    // 0 for the newest picture.
    for (int i = dec->ShortTermCount; i > 0; i--)
        dec->ShortTerm[i] = dec->ShortTerm[i - 1];
    dec->ShortTerm[0] = pic;
    dec->ShortTermCount++;
    pic->RefCount++;
}

// The table takes its own reference to the picture. A replaced picture loses its id and the
// table's reference, and the count grows only when the slot was empty.
void AvcSetLongTerm(AvcDecoder* dec, int index, AvcPicture* pic) {
    AvcPicture* old = dec->LongTerm[index];
    if (old == pic)
        return;
    pic->RefCount++;
    dec->LongTerm[index] = pic;
    if (old) {
        old->RefId = AVC_NO_REF_ID;
        AvcReleasePicture(dec, old);
    } else {
        dec->LongTermCount++;
    }
}

AvcPicture* AvcTakeShortTerm(AvcDecoder* dec, int frameNum) {
    int index = ShortTermIndexOf(dec, frameNum);
    if (index < 0)
        return nullptr;
    AvcPicture* pic = dec->ShortTerm[index];
    for (int i = index; i + 1 < dec->ShortTermCount; i++)
        dec->ShortTerm[i] = dec->ShortTerm[i + 1];
    // Clears the vacated last slot, since HoldsId looks beyond the count.
    dec->ShortTerm[--dec->ShortTermCount] = nullptr;
    return pic;  // the caller owns the array's reference now
}

namespace {

// Keeps the indices below first: 2 leaves entries 0 and 1, and 0 empties the table.
void DropLongTermFrom(AvcDecoder* dec, int first) {
    for (int i = first; i < AVC_MAX_REFS; i++) {
        if (dec->LongTerm[i])
            AvcDropRef(dec, dec->LongTerm, &dec->LongTermCount, i);
    }
}

// Operation 5: the picture starts a new POC and frame_num epoch.
void MarkAllUnused(AvcDecoder* dec, AvcSliceRefs* refs) {
    AvcDropAllRefs(dec, dec->ShortTerm, &dec->ShortTermCount);
    AvcDropAllRefs(dec, dec->LongTerm, &dec->LongTermCount);
    AvcPicture* pic = refs->CurPicture;
    // Saved first because the loop overwrites Poc[0]. With Poc 8, 8, 9 the result is 0, 0, 1. The
    // unsigned subtraction wraps where a signed one could overflow.
    int poc = pic->Poc[0];
    for (int i = 0; i < 3; i++)
        pic->Poc[i] = int(uint32_t(pic->Poc[i]) - uint32_t(poc));
    pic->FrameNum = 0;
    dec->PrevPocMsb = 0;
    dec->PrevPocLsb = pic->Poc[1];
    dec->PrevFrameNum = 0;
    dec->FrameNumOffset = 0;
    pic->OutputPoc = AvcLoweredPoc(pic->OutputPoc);
    AvcLowerQueuedPocs(dec);
}

}  // namespace

// Runs the marking syntax from the slice's reader and applies it to the current picture. A null
// decoder only advances the reader. Returns 0 in every case.
int AvcMarkReferences(AvcDecoder* dec, AvcSliceContext* slice, const AvcSps* sps) {
    AvcSliceRefs* refs = &slice->Refs;
    BitReader* br = &slice->Reader;
    AvcPicture* pic = refs->CurPicture;
    bool longTerm = false;
    if (refs->IsIdr) {
        BitReaderReadBits(br, 1);  // no_output_of_prior_pics_flag: the queue is kept
        longTerm = BitReaderReadBits(br, 1) != 0;
        if (dec && longTerm)
            AvcSetLongTerm(dec, 0, pic);
    } else if (BitReaderReadBits(br, 1)) {
        int maxFrameNum = 1 << sps->Log2MaxFrameNum;
        while (AvcMoreRbspData(slice)) {
            uint32_t op = BitReaderReadUeLong(br);
            if (op == MMCO_END || op > MMCO_CURRENT_TO_LONG)
                break;
            uint32_t diff = 0;
            uint32_t value = 0;
            // Operation 3 reads both operands, the difference first; 1 reads only the difference,
            // 2, 4 and 6 only the value, and 5 neither.
            if (op == MMCO_SHORT_TO_UNUSED || op == MMCO_SHORT_TO_LONG)
                diff = BitReaderReadUeLong(br);
            if (op != MMCO_SHORT_TO_UNUSED && op != MMCO_ALL_UNUSED)
                value = BitReaderReadUeLong(br);
            // Tested after the operands are read, so the reader stays in step without a decoder.
            if (!dec)
                continue;
            // The mask wraps the result into the frame number range: with a maximum of 16, frame
            // number 2 and difference 4 give 2 - 4 - 1 = -3, which becomes 13.
            int frameNum = int((uint32_t(refs->FrameNum) - diff - 1) & uint32_t(maxFrameNum - 1));
            switch (op) {
            case MMCO_SHORT_TO_UNUSED: {
                int index = ShortTermIndexOf(dec, frameNum);
                if (index >= 0)
                    AvcDropRef(dec, dec->ShortTerm, &dec->ShortTermCount, index);
                break;
            }
            case MMCO_LONG_TO_UNUSED:
                // Numbers of 16 or more name no entry of the table: ignored.
                if (value < AVC_MAX_REFS && dec->LongTerm[value])
                    AvcDropRef(dec, dec->LongTerm, &dec->LongTermCount, int(value));
                break;
            case MMCO_SHORT_TO_LONG:
                if (value < AVC_MAX_REFS) {
                    if (AvcPicture* moved = AvcTakeShortTerm(dec, frameNum)) {
                        // The table takes its reference before the array's is released, so the
                        // count cannot reach zero in between.
                        AvcSetLongTerm(dec, int(value), moved);
                        AvcReleasePicture(dec, moved);  // the short-term array's reference
                    }
                }
                break;
            case MMCO_MAX_LONG_IDX:
                if (value < AVC_MAX_REFS)
                    DropLongTermFrom(dec, int(value));
                break;
            case MMCO_ALL_UNUSED:
                MarkAllUnused(dec, refs);
                break;
            case MMCO_CURRENT_TO_LONG:
                if (value < AVC_MAX_REFS) {
                    AvcSetLongTerm(dec, int(value), pic);
                    longTerm = true;
                }
                break;
            }
        }
    }
    if (!dec)
        return 0;
    // Also reached after explicit operations, so a picture they did not make long-term still
    // enters the short-term array.
    if (!longTerm && pic->RefId == AVC_NO_REF_ID)
        AvcSlidingWindowInsert(dec, sps, pic);
    // Long-term pictures bypass the sliding window, which otherwise assigns the id, so they get
    // theirs here, after the operations have freed ids.
    GiveRefId(dec, pic);
    return 0;
}
