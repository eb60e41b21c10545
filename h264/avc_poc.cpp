// Picture order count (clause 8.2.1) and the frames that fill a frame_num gap (clause 8.2.5.2).
//
// POC arithmetic wraps in 32 bits: a hostile stream may push the counters anywhere, and the
// wrap keeps that defined; valid streams stay far from the limits.
#include <cstring>

#include "h264/avc_decoder.h"
#include "h264/avc_marking.h"
#include "h264/avc_refs.h"
#include "runtime/errors.h"

namespace {

int Wrap(int64_t value) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

int Add(int a, int b) {
    return Wrap(int64_t(a) + b);
}

// The count a missing reference frame would have had; type 0 has none, the last reference's
// count stands in for it.
int GapFramePoc(const AvcDecoder* dec, const AvcSps* sps, int frameNum) {
    uint32_t offset = uint32_t(dec->FrameNumOffset);
    if (frameNum < dec->PrevFrameNum)
        offset += 1u << sps->Log2MaxFrameNum;
    uint32_t absFrameNum = offset + uint32_t(frameNum);
    if (sps->PocType == 2)
        return Wrap(int64_t(int32_t(2 * absFrameNum)));
    if (sps->PocType == 1) {
        uint32_t cycle = uint32_t(sps->NumRefFramesInPocCycle);
        if (!cycle)
            return 0;
        uint32_t expected = absFrameNum / cycle * uint32_t(sps->PocCycleSums[cycle]) +
                            uint32_t(sps->PocCycleSums[absFrameNum % cycle]);
        return Wrap(int64_t(int32_t(expected)));
    }
    return Add(dec->PrevPocMsb, dec->PrevPocLsb);
}

// A frame_num gap: each missing frame becomes a reference frame without planes that goes
// through the sliding window like a decoded one, so the lists and the window match the
// encoder's. Only the last NumRefFrames missing frames can survive the window.
int FillFrameNumGap(AvcDecoder* dec, const AvcSps* sps, int frameNum) {
    int maxFrameNum = 1 << sps->Log2MaxFrameNum;
    int first = (dec->PrevFrameNum + 1) % maxFrameNum;
    int missing = (frameNum - first + maxFrameNum) % maxFrameNum;
    if (missing > sps->NumRefFrames) {
        AvcDropAllRefs(dec, dec->ShortTerm, &dec->ShortTermCount);
        first = (frameNum - sps->NumRefFrames + maxFrameNum) % maxFrameNum;
        missing = sps->NumRefFrames;
    }
    for (int i = 0; i < missing; i++) {
        int poc = GapFramePoc(dec, sps, (first + i) % maxFrameNum);
        auto* pic = static_cast<AvcPicture*>(dec->Allocator->Alloc(dec->Allocator, sizeof(AvcPicture)));
        if (!pic)
            return ERR_OUTOFMEMORY;
        std::memset(pic, 0, sizeof(AvcPicture));
        pic->RefCount = 1;
        pic->RefId = AVC_NO_REF_ID;
        pic->PicStruct = -1;
        pic->NonExisting = 1;
        pic->UsedFields = 3;
        pic->FrameNum = (first + i) % maxFrameNum;
        pic->Poc[0] = pic->Poc[1] = pic->Poc[2] = poc;
        pic->OutputPoc = poc;
        AvcSlidingWindowInsert(dec, sps, pic);
        AvcReleasePicture(dec, pic);  // the short-term array holds it now
    }
    return 0;
}

}  // namespace

int AvcComputePoc(AvcDecoder* dec, AvcSliceRefs* refs, const AvcSps* sps,
                  const AvcPocFields& fields) {
    int maxFrameNum = 1 << sps->Log2MaxFrameNum;
    int frameNum = refs->FrameNum;
    if (!refs->IsIdr && sps->GapsAllowed && frameNum != dec->PrevFrameNum &&
        frameNum != (dec->PrevFrameNum + 1) % maxFrameNum) {
        int result = FillFrameNumGap(dec, sps, frameNum);
        if (result < 0)
            return result;
    }
    if (frameNum < dec->PrevFrameNum)
        dec->FrameNumOffset = Add(dec->FrameNumOffset, maxFrameNum);
    dec->PrevFrameNum = frameNum;

    int top = 0;
    int bottom = 0;
    if (sps->PocType == 0) {
        int maxLsb = 1 << sps->Log2MaxPocLsb;
        int lsb = fields.PocLsb;
        int msb = dec->PrevPocMsb;
        // After operation 5 the previous lsb is a whole count and may lie anywhere.
        int64_t prevLsb = dec->PrevPocLsb;
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
            msb = Add(msb, maxLsb);
        else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
            msb = Add(msb, -maxLsb);
        dec->PocMsb = msb;
        top = Add(msb, lsb);
        bottom = Add(top, fields.DeltaBottom);
        if (refs->IsReference) {
            dec->PrevPocMsb = msb;
            dec->PrevPocLsb = lsb;
        }
    } else if (sps->PocType == 1) {
        int cycle = sps->NumRefFramesInPocCycle;
        // An empty cycle leaves absFrameNum at 0: the expected count is 0.
        uint32_t absFrameNum = cycle ? uint32_t(dec->FrameNumOffset) + uint32_t(frameNum) : 0;
        if (!refs->IsReference && absFrameNum > 0)
            absFrameNum--;
        uint32_t expected = 0;
        if (cycle) {
            uint32_t cycles = absFrameNum / uint32_t(cycle);
            expected = cycles * uint32_t(sps->PocCycleSums[cycle]) +
                       uint32_t(sps->PocCycleSums[absFrameNum % uint32_t(cycle)]);
        }
        if (!refs->IsReference)
            expected += uint32_t(sps->OffsetForNonRefPic);
        top = Wrap(int64_t(int32_t(expected)) + fields.Delta[0]);
        bottom = Wrap(int64_t(top) + sps->OffsetForTopToBottomField + fields.Delta[1]);
    } else {
        if (!refs->IsIdr) {
            uint32_t value = 2 * (uint32_t(dec->FrameNumOffset) + uint32_t(frameNum));
            if (!refs->IsReference)
                value -= 1;
            top = bottom = Wrap(int32_t(value));
        }
    }
    AvcPicture* pic = refs->CurPicture;
    pic->Poc[0] = top < bottom ? top : bottom;
    pic->Poc[1] = top;
    pic->Poc[2] = bottom;
    pic->OutputPoc = pic->Poc[0];
    refs->CurPoc = pic->Poc[0];
    return 0;
}
