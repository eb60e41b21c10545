// The slice header, a picture's set-up at its first slice, the slice driver that runs its
// macroblocks, and the end of a picture.
#include "h264/avc_slice_header.h"


#include <algorithm>
#include <cstring>

#include "h264/avc_bits.h"
#include "h264/avc_cavlc_mb.h"
#include "h264/avc_deblock.h"
#include "h264/avc_decoder.h"
#include "h264/avc_inter.h"
#include "h264/avc_marking.h"
#include "h264/avc_picture.h"
#include "h264/avc_refs.h"
#include "h264/avc_slice_context.h"
#include "runtime/errors.h"

namespace {

// Parses slice headers, sets a picture up at its first slice, runs the macroblock loop of each
// usable slice, and closes the picture. AvcDecodeSlice with first set must return 0 before
// AvcDecodeSliceData is called; that call decodes the slice just parsed, then walks the remaining
// NAL units of the access unit itself and ends in AvcFinishPicture. Header fields and reference
// state travel between these steps in slice->Header and slice->Refs, where PrevSliceType and
// ListsValid tell a later slice whether the reference lists can be kept.
constexpr int kSliceNalNonIdr = 1;
constexpr int kSliceNalIdr = 5;
constexpr int kMaxRedundantPicCnt = 255;

bool IsIntra(int sliceType) {
    return sliceType == AVC_SLICE_I || sliceType == AVC_SLICE_SI;
}

// Steps of a picture's first slice, after frame_num, the position and the POC fields.
int StartPicture(AvcSliceContext* slice, const AvcSps* sps, AvcPps* pps,
                 const AvcPocFields& poc, int frameNum, const void* userData) {
    // A failure part way leaves what was already acquired in header and refs; AvcFinishPicture is
    // what gives it back. Returns 0 or an error code.
    AvcDecoder* dec = slice->Decoder;
    AvcSliceRefs* refs = &slice->Refs;
    AvcSliceHeader* header = &slice->Header;
    header->Sps = sps;
    header->Pps = pps;
    dec->ActiveSps = const_cast<AvcSps*>(sps);
    AvcSetupPool(dec, sps);
    AvcUpdateReorderDelay(dec, sps);

    AvcPicture* pic = AvcObtainPicture(dec, sps);
    if (!pic)
        return ERR_OUTOFMEMORY;
    // Stored at once, so that AvcFinishPicture can release the picture when a later step here
    // fails.
    refs->CurPicture = pic;
    header->PictureStarted = 1;
    if (AvcSetupMotionStorage(dec, pic, sps, refs->SliceType, refs->IsReference) < 0)
        return ERR_OUTOFMEMORY;
    // Only a reference picture whose motion is kept gets the preset, so macroblocks that no slice
    // covers still hold a defined value.
    if (pic->MbFlags && refs->IsReference && AvcSpsKeepsMotion(sps))
        std::memset(pic->MbFlags, AVC_MB_FLAGS_PRESET, size_t(sps->HeightMbs) * AVC_MB_FLAGS_ROW);
    pic->FrameNum = frameNum;
    pic->UsedFields |= 3;

    // Must come before AvcTakeRefSnapshots: it also applies a frame_num gap to the short-term
    // array, and the snapshots have to include that change.
    int result = AvcComputePoc(dec, refs, sps, poc);
    if (result < 0)
        return result;

    // Copied at most once per picture, and the length is the decoder's UserDataSize, so the
    // caller's buffer must hold at least that many bytes.
    if (userData && !pic->UserDataValid && dec->UserDataSize > 0) {
        std::memcpy(pic->UserData, userData, size_t(dec->UserDataSize));
        pic->UserDataValid = 1;
    }
    result = AvcPrepareDequant(dec, pps, sps, &header->DequantBlock);
    if (result < 0)
        return result;

    AvcTakeRefSnapshots(refs, dec, sps);
    refs->PrevSliceType = refs->SliceType;
    // Forces the first slice to build its lists from the new snapshots instead of keeping those of
    // the previous picture.
    refs->ListsValid = 0;

    if (IsIntra(refs->SliceType)) {
        // Records only the first intra start seen while the field is 0: 1 for IDR, -1 for any
        // other intra picture. The test below therefore looks at that first kind, not necessarily
        // at the current picture.
        if (dec->FirstIntraKind == 0)
            dec->FirstIntraKind = int8_t(refs->IsIdr ? 1 : -1);
        if (dec->State == AVC_STATE_WAITING && dec->FirstIntraKind < 0)
            dec->State = AVC_STATE_RECOVERING;
    }
    // A decoder still waiting stops here, before any marking or output queuing is done for this
    // picture.
    if (dec->State == AVC_STATE_WAITING)
        return ERR_NEEDMOREDATA;
    return 0;
}

int ReadReferenceCounts(AvcSliceContext* slice, BitReader* br) {
    AvcSliceRefs* refs = &slice->Refs;
    const AvcPps* pps = slice->Header.Pps;
    refs->NumRefIdxActive[0] = pps->NumRefIdxDefault[0];
    refs->NumRefIdxActive[1] = pps->NumRefIdxDefault[1];
    if (IsIntra(refs->SliceType))
        return 0;
    // The override bit. Without it the PPS defaults stand; with it a P slice carries one count and
    // a B slice two.
    if (BitReaderReadBits(br, 1)) {
        int lists = refs->SliceType == AVC_SLICE_B ? 2 : 1;
        for (int list = 0; list < lists; list++) {
            uint32_t count = BitReaderReadUeLong(br);
            // The coded value is the count minus one, so 31 gives the full 32 entries and 32 is
            // refused. Comparing while unsigned also catches huge values before the cast.
            if (count >= AVC_MAX_LIST)
                return ERR_INVALIDDATA;
            refs->NumRefIdxActive[list] = int(count) + 1;
        }
        refs->ListsValid = 0;
    }
    // Covers the PPS defaults too, which the loop above never checks; the list arrays have
    // AVC_MAX_LIST entries.
    if (refs->NumRefIdxActive[0] > AVC_MAX_LIST || refs->NumRefIdxActive[1] > AVC_MAX_LIST)
        return ERR_INVALIDDATA;
    return 0;
}

int ReadWeights(AvcSliceContext* slice, BitReader* br) {
    AvcSliceRefs* refs = &slice->Refs;
    const AvcPps* pps = slice->Header.Pps;
    refs->WeightMode = AVC_WEIGHT_NONE;
    bool explicitP = pps->WeightedPred &&
                     (refs->SliceType == AVC_SLICE_P || refs->SliceType == AVC_SLICE_SP);
    bool explicitB = pps->WeightedBipredIdc == 1 && refs->SliceType == AVC_SLICE_B;
    if (explicitP || explicitB) {
        // The table is part of the header syntax, so it has to be read here, after the list
        // modification and before the marking, or later fields would be read from the wrong bits.
        int result = AvcParsePredWeightTable(refs, br);
        if (result < 0)
            return result;
        // Weights that are all default predict as unweighted.
        refs->WeightMode = result ? AVC_WEIGHT_EXPLICIT : AVC_WEIGHT_NONE;
    } else if (pps->WeightedBipredIdc == 2 && refs->SliceType == AVC_SLICE_B) {
        // Implicit weights are computed from the references and consume no header bits.
        refs->WeightMode = AvcImplicitWeights(refs) ? AVC_WEIGHT_IMPLICIT : AVC_WEIGHT_NONE;
    }
    return 0;
}

// The fields after the marking.
void ReadTail(AvcSliceContext* slice, BitReader* br) {
    AvcSliceHeader* header = &slice->Header;
    const AvcPps* pps = header->Pps;
    int type = slice->Refs.SliceType;
    // 3 means that no index was coded, as for intra or CAVLC slices; a coded index is limited to
    // 0..2.
    header->CabacInitIdc = 3;
    if (pps->EntropyCabac && !IsIntra(type))
        header->CabacInitIdc = int(std::min<uint32_t>(BitReaderReadUeLong(br), 2));
    // Summed in 64 bits so that an extreme delta cannot overflow. With PicInitQp 26, a delta of 40
    // gives 66, which is clamped to 51.
    int64_t qp = int64_t(pps->PicInitQp) + BitReaderReadSeLong(br);
    header->SliceQp = int(std::clamp<int64_t>(qp, 0, 51));
    if (type == AVC_SLICE_SP)
        BitReaderReadBits(br, 1);  // sp_for_switch_flag
    if (type == AVC_SLICE_SP || type == AVC_SLICE_SI)
        BitReaderReadSeLong(br);   // slice_qs_delta
    // Without the control syntax, deblocking is on with zero offsets.
    header->DisableDeblocking = 0;
    header->AlphaOffset = header->BetaOffset = 0;
    if (pps->DeblockingControlPresent) {
        header->DisableDeblocking = int(std::min<uint32_t>(BitReaderReadUeLong(br), 2));
        if (header->DisableDeblocking != 1) {
            // The stream codes half the offset: 3 becomes 6, while 7 becomes 14 and is clamped to
            // 12. Doubling in 64 bits avoids overflow.
            int64_t alpha = int64_t(BitReaderReadSeLong(br)) * 2;
            int64_t beta = int64_t(BitReaderReadSeLong(br)) * 2;
            header->AlphaOffset = int(std::clamp<int64_t>(alpha, -12, 12));
            header->BetaOffset = int(std::clamp<int64_t>(beta, -12, 12));
        }
    }
}

// The slice header's picture order count fields, as the sequence's count type asks.
AvcPocFields ReadPocFields(BitReader* br, const AvcSps* sps, const AvcPps* picPps) {
    // Fields the stream does not carry stay zero; count type 2 reads nothing.
    AvcPocFields poc = {};
    if (sps->PocType == 0) {
        poc.PocLsb = int(BitReaderReadBits(br, sps->Log2MaxPocLsb));
        if (picPps->BottomFieldPicOrderPresent)
            poc.DeltaBottom = BitReaderReadSeLong(br);
    } else if (sps->PocType == 1 && !sps->DeltaPicOrderAlwaysZero) {
        poc.Delta[0] = BitReaderReadSeLong(br);
        if (picPps->BottomFieldPicOrderPresent)
            poc.Delta[1] = BitReaderReadSeLong(br);
    }
    return poc;
}

// At a picture's first slice: whether the picture is decoded (0) or dropped (ERR_DROPPING), as
// the decoder's state and flags say; a decoded one is queued for output unless the decoder is
// still recovering.
int AdmitPicture(AvcSliceContext* slice, const AvcSps* sps, int type) {
    AvcDecoder* dec = slice->Decoder;
    AvcSliceRefs* refs = &slice->Refs;
    // Recovery ends once the held references reach NumRefFrames. AvcMarkReferences has already run
    // for a reference picture, so its marking is counted.
    if (dec->State == AVC_STATE_RECOVERING &&
        dec->ShortTermCount + dec->LongTermCount >= sps->NumRefFrames)
        dec->State = AVC_STATE_DECODING;
    bool skip = !IsIntra(type) && (dec->State == AVC_STATE_SKIP_TO_KEY ||
                                   (slice->Flags & AVCDEC_INTRA_ONLY));
    // Unlike the test above, this one drops intra pictures as well.
    if (!refs->IsReference && (slice->Flags & AVCDEC_SKIP_NONREF))
        skip = true;
    // A dropped reference picture has already been through its marking, so the reference arrays
    // reflect it even though it is not decoded.
    if (skip) {
        dec->ReorderProbe = 0;
        return ERR_DROPPING;
    }
    if (dec->State != AVC_STATE_RECOVERING)
        AvcQueuePicture(dec, refs->CurPicture);
    return 0;
}

}  // namespace

// Reads the header in syntax order, so even fields that are not used must be consumed. userData
// matters only when first is set. Returns 0 with the reader past the header, or an error code.
int AvcDecodeSlice(AvcSliceContext* slice, bool first, const void* userData) {
    AvcDecoder* dec = slice->Decoder;
    AvcSliceRefs* refs = &slice->Refs;
    AvcSliceHeader* header = &slice->Header;
    BitReader* br = &slice->Reader;

    uint32_t firstMb = BitReaderReadUeLong(br);
    uint32_t sliceType = BitReaderReadUeLong(br);
    if (sliceType > 9)
        return ERR_INVALIDDATA;
    uint32_t ppsId = BitReaderReadUeLong(br);
    AvcPps* pps = ppsId <= AVC_MAX_PPS_ID ? AvcFindPps(dec, ppsId) : nullptr;
    if (!pps || !pps->Valid)
        return ERR_INVALIDDATA;
    const AvcSps* sps = AvcFindSps(dec, pps->SpsId);
    if (!sps || !sps->Valid)
        return ERR_INVALIDDATA;
    // A later slice needs a started picture and the very same SPS record, since the picture's
    // storage and geometry were set from it.
    if (!first && (!header->PictureStarted || sps != header->Sps))
        return ERR_INVALIDDATA;
    int frameNum = int(BitReaderReadBits(br, sps->Log2MaxFrameNum));
    if (firstMb >= uint32_t(sps->WidthMbs * sps->HeightMbs))
        return ERR_INVALIDDATA;
    // The row sits above the low six bits and the column within them. With WidthMbs 20, macroblock
    // 45 is row 2, column 5, giving 2 * 64 + 5 = 133.
    header->FirstMb = int(firstMb / uint32_t(sps->WidthMbs)) * 64 +
                      int(firstMb % uint32_t(sps->WidthMbs));
    if (slice->IsIdr)
        BitReaderReadUeLong(br);  // idr_pic_id
    // header->Pps is set only by StartPicture, so the first slice passes its own PPS. Later slices
    // read these fields just to move past them.
    const AvcPocFields poc = ReadPocFields(br, sps, first ? pps : header->Pps);

    int type = int(sliceType % 5);
    if (first) {
        // StartPicture reads the slice type and both flags from refs, so they are set before the
        // call.
        refs->SliceType = type;
        refs->IsReference = slice->IsReference;
        refs->IsIdr = slice->IsIdr;
        refs->FrameNum = frameNum;
        int result = StartPicture(slice, sps, pps, poc, frameNum, userData);
        if (result != 0)
            return result;
    } else {
        refs->SliceType = type;
        if (type != refs->PrevSliceType) {
            refs->ListsValid = 0;
            if (AvcSetupMotionStorage(dec, refs->CurPicture, sps, type, refs->IsReference) < 0)
                return ERR_OUTOFMEMORY;
        }
    }

    header->RedundantPicCnt = 0;
    if (header->Pps->RedundantPicCntPresent)
        header->RedundantPicCnt = int(std::min<uint32_t>(BitReaderReadUeLong(br), kMaxRedundantPicCnt));
    refs->DirectSpatial = 0;
    if (type == AVC_SLICE_B)
        refs->DirectSpatial = uint8_t(BitReaderReadBits(br, 1));
    int result = ReadReferenceCounts(slice, br);
    if (result < 0)
        return result;
    if (AvcBuildRefLists(refs, br, sps, slice->RbspStopBit) < 0)
        return ERR_INVALIDDATA;
    result = ReadWeights(slice, br);
    if (result < 0)
        return result;

    if (refs->IsReference) {
        // Marking is applied once per picture; later slices pass null and only skip the syntax to
        // reach the fields behind it.
        result = AvcMarkReferences(first ? dec : nullptr, slice, sps);
        if (result < 0)
            return result;
    }
    if (first) {
        result = AdmitPicture(slice, sps, type);
        if (result < 0)
            return result;
    }
    // Reached only when the header succeeded this far, so a failed slice does not become the type
    // the next one is compared with.
    refs->PrevSliceType = type;
    ReadTail(slice, br);
    if (dec->SliceWatcher)
        dec->SliceWatcher(dec->SliceWatcherContext, slice);
    return 0;
}

namespace {

// The picture-wide state of the macroblock layer, at the access unit's first slice.
void StartMacroblocks(AvcSliceContext* slice) {
    AvcMbState* mb = &slice->Mb;
    const AvcSps* sps = slice->Header.Sps;
    AvcMbStatePictureStart(mb);
    AvcReconSetGeometry(&slice->Recon, sps);
    mb->WidthMbs = sps->WidthMbs;
    mb->HeightMbs = sps->HeightMbs;
    // In the same row * 64 + column form as FirstMb: 68 rows give 4352.
    slice->MbEnd = sps->HeightMbs << 6;
    slice->Fault = 0;
    AvcReconSetup(&slice->Recon, slice->Refs.CurPicture, 0, slice->Refs.WeightMode);
    AvcDeblockPictureStart(&slice->Deblock);
}

// Runs the macroblock loop of the slice whose header was just applied.
void DecodeMacroblocks(AvcSliceContext* slice) {
    const AvcSliceHeader* header = &slice->Header;
    const AvcSliceRefs* refs = &slice->Refs;
    AvcMbState* mb = &slice->Mb;
    // The header of a redundant slice is still parsed, but its macroblocks are not decoded over
    // the primary ones.
    if (header->RedundantPicCnt != 0)
        return;
    const AvcSliceLoopFn loop = AvcSliceLoops[header->Pps->EntropyCabac ? 1 : 0][refs->SliceType];
    if (!loop)
        return;
    AvcPicture* pic = refs->CurPicture;
    mb->FirstMb = header->FirstMb;
    mb->MbAddr = header->FirstMb;
    // Fetched for each slice, because AvcSetupMotionStorage may have run again since the previous
    // one.
    mb->CurMbFlags = pic->MbFlags;
    mb->CurMotion[0] = pic->Motion[0];
    mb->CurMotion[1] = pic->Motion[1];
    AvcInterSliceSetup(slice);
    slice->QpY = header->SliceQp;
    // The reconstruction keeps its unshifted destinations: the deblocking driver writes the
    // picture itself, one macroblock and four rows late.
    slice->DeblockMode = uint8_t(AvcDeblockModeOf(header->DisableDeblocking, slice->Flags, slice->IsReference));
    // Repeated for each slice, as the weight mode can differ between slices of one picture.
    AvcReconSetup(&slice->Recon, pic, 0, refs->WeightMode);
    const AvcRecon* recon = &slice->Recon;
    // Both chroma planes share rows, the second starting half a pitch to the right: 512 bytes in
    // for a pitch of 1024.
    const AvcPlaneDst planes{recon->LumaOrigin, recon->ChromaOrigin, recon->ChromaOrigin + recon->Pitch / 2,
                             recon->Pitch};
    AvcDeblockSetup(slice, slice->DeblockMode, refs->SliceType, header->AlphaOffset, header->BetaOffset,
                    header->Pps->ChromaQpOffset, header->Pps->SecondChromaQpOffset, planes);
    loop(slice);
    // A slice that ends inside a row leaves its last macroblock's edge for the next one.
    if (!slice->Fault && (mb->MbAddr & 63) != 0)
        AvcDeblockSaveSliceEdge(slice);
}

} // namespace

// Ends when AvcNextNal returns a negative value or a macroblock loop sets Fault; the picture is
// finished in either case.
void AvcDecodeSliceData(AvcSliceContext* slice) {
    StartMacroblocks(slice);
    DecodeMacroblocks(slice);
    while (!slice->Fault) {
        int header = AvcNextNal(slice);
        if (header < 0)
            break;
        // The low five bits of the NAL header byte are the unit type: 0x65 gives 5, an IDR slice.
        // Other unit types are passed over.
        int type = header & 0x1F;
        if (type != kSliceNalNonIdr && type != kSliceNalIdr)
            continue;
        // A later slice whose header fails is passed over.
        if (AvcDecodeSlice(slice, false, nullptr) == 0)
            DecodeMacroblocks(slice);
    }
    // A reference frame's bottom border is read by later prediction; after a fault the
    // access unit ends without it.
    if (!slice->Fault && slice->IsReference && slice->Refs.CurPicture) {
        const AvcBorderPlanes planes = AvcReconBorderPlanes(&slice->Recon);
        AvcExtendBottomBorder(&planes);
    }
    AvcFinishPicture(slice);
}

// The pointers are cleared after release, so a repeated call does not release the dequantisation
// block or the picture twice. Clearing PictureStarted makes AvcDecodeSlice refuse later slices
// until a new first slice arrives.
void AvcFinishPicture(AvcSliceContext* slice) {
    AvcDecoder* dec = slice->Decoder;
    AvcSliceRefs* refs = &slice->Refs;
    AvcSliceHeader* header = &slice->Header;
    AvcReleaseRefSnapshots(refs, dec);
    if (header->DequantBlock) {
        AvcReleaseDequant(dec, header->DequantBlock);
        header->DequantBlock = nullptr;
    }
    if (refs->CurPicture) {
        AvcReleasePicture(dec, refs->CurPicture);
        refs->CurPicture = nullptr;
    }
    header->PictureStarted = 0;
}
