// Sequence and picture parameter sets, the two SEI messages the decoder uses, and the
// dequantisation tables built from the scaling matrices. This is where the decoder decides
// what it refuses: a refused set stays in its list with Valid 0, so its slices are refused too.
//
// SPS with VUI and HRD, PPS with its optional tail, scaling lists, the shared reference-counted
// dequantisation tables, SEI picture timing and recovery point; the refusals 0x202 (chroma format,
// bit depth, POC type, reference count, frames above 543 rows or 36864 macroblocks), 0x203
// (interlaced), 0x204 (slice groups), 0x206 (64 macroblocks or wider).
#include <cstring>
#include <initializer_list>

#include "h264/avc_bits.h"
#include "h264/avc_dsp.h"
#include "h264/avc_decoder.h"
#include "h264/avc_slice_context.h"
#include "runtime/errors.h"
#include "tables/h264_tables.h"

namespace {

// Turns parameter-set and SEI bits into records on the decoder's lists. AvcParseSps and
// AvcParsePps find or create a record by id and set Valid once the set has been accepted; a
// picture set just stores the id of its sequence set, without looking it up. AvcPrepareDequant
// joins the two later: it merges their scaling matrices into tables cached in the picture set and
// hands the caller a reference, given back through AvcReleaseDequant. AvcParseSei needs the active
// sequence set to know which fields a message holds. Memory comes from the decoder's allocator.
constexpr uint32_t kPixelFormatBase = 0x400800;
constexpr uint32_t kPixelFormatNoLeftCrop = 0x400;
constexpr uint32_t kPixelFormatFullRange = 0x40000;
constexpr uint32_t kPixelFormatBt709 = 0x80000;
constexpr int kExtendedSar = 255;
constexpr int kLastSarIdc = 13;
constexpr int kMaxReorder = 15;
// Limit of the two log2 fields coded minus 4, so Log2MaxFrameNum and Log2MaxPocLsb stay within 4
// to 16.
constexpr int kMaxLog2Minus4 = 12;
constexpr uint32_t kMaxPocCycle = 255;
constexpr uint32_t kMaxCpbCnt = 31;
constexpr uint32_t kMaxRefIdxDefault = 32;
constexpr int kQpCount = 52;

// Profiles whose SPS carries chroma format, bit depths and the sequence scaling matrix.
bool HasChromaFormat(int profile) {
    // The extra fields have no marker of their own in the stream, so a wrong answer here shifts
    // the fields that follow them. For other profiles ReadSps leaves the scaling matrix zeroed,
    // which reads as Present 0.
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// Returns null on failure, which the callers test. The zeroes matter: new records start with Valid
// 0, and a new dequantisation block starts with null Tables, which is how AvcPrepareDequant knows
// a table still has to be allocated.
void* AllocZeroed(AvcDecoder* decoder, size_t size) {
    void* block = decoder->Allocator->Alloc(decoder->Allocator, size);
    if (block)
        memset(block, 0, size);
    return block;
}

// One list of the scaling matrix: delta_scale accumulates modulo 256 from 8; 0 as the first
// value selects the default list, later it repeats the last value to the end.
void ReadScalingList(BitReader* br, uint8_t* list, int size, const uint8_t* scan,
                     const uint8_t* default_list) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size; j++) {
        // The scan maps transmission order to the position in the stored list.
        int position = scan[j];
        // After a 0 the stream holds no more deltas for this list, so the remaining entries are
        // filled without reading bits.
        if (next != 0) {
            int64_t delta = BitReaderReadSeLong(br);
            // C++ remainders keep the sign, hence the second modulo: last 8 and delta -10 give -2,
            // then 254. The sum is 64-bit, so an extreme delta cannot overflow it.
            next = int(((last + delta) % 256 + 256) % 256);
            if (j == 0 && next == 0) {
                // Copied without the scan, so the default table must already be in storage order.
                memcpy(list, default_list, size_t(size));
                return;
            }
        }
        // A 0 is replaced by the last value, so stored entries stay within 1 to 255. If the sixth
        // value of a 4x4 list is 0, entries six to sixteen in scan order repeat the fifth.
        list[position] = uint8_t(next == 0 ? last : next);
        last = list[position];
    }
}

// The HRD parameters: only the bit lengths of the picture-timing delays are kept.
int ReadHrd(BitReader* br, AvcSps* sps) {
    uint32_t cpb_cnt = BitReaderReadUeLong(br) + 1;
    // Subtracting the 1 again keeps the check right when the addition wraps: 0xFFFFFFFF becomes 0,
    // then 0xFFFFFFFF again, and is refused.
    if (cpb_cnt - 1 > kMaxCpbCnt)
        return ERR_INVALIDDATA;
    BitReaderReadBits(br, 8); // bit_rate_scale, cpb_size_scale
    // Rate, size and CBR flag of each buffer are dropped, but they must be read to reach the
    // lengths behind them.
    for (uint32_t i = 0; i < cpb_cnt; i++) {
        BitReaderReadUeLong(br);
        BitReaderReadUeLong(br);
        BitReaderReadBits(br, 1);
    }
    // The lengths are coded minus 1 in 5 bits, so the stored values run from 1 to 32.
    sps->InitialCpbRemovalDelayLength = uint8_t(BitReaderReadBits(br, 5) + 1);
    sps->CpbRemovalDelayLength = uint8_t(BitReaderReadBits(br, 5) + 1);
    sps->DpbOutputDelayLength = uint8_t(BitReaderReadBits(br, 5) + 1);
    BitReaderReadBits(br, 5); // time_offset_length
    return 0;
}

// Reads the optional blocks strictly in stream order, each behind its own flag. A block that is
// absent leaves its fields at the zeroes the caller put there; unused values are still read,
// because the next flag follows them directly.
int ReadVui(BitReader* br, AvcSps* sps) {
    if (BitReaderReadBits(br, 1)) {
        int idc = int(BitReaderReadBits(br, 8));
        if (idc == kExtendedSar) {
            uint32_t width = BitReaderReadBits(br, 16);
            uint32_t height = BitReaderReadBits(br, 16);
            if (height > 0) {
                // The aspect is 16.16 fixed point: 4:3 gives 262144 / 3 = 87381. A height of 0, or
                // a quotient beyond a signed 32-bit int such as 65535:1, leaves Aspect at 0.
                uint64_t aspect = (uint64_t(width) << 16) / height;
                if (aspect <= uint64_t(INT32_MAX))
                    sps->Aspect = int(aspect);
            }
        } else if (idc > 0 && idc <= kLastSarIdc) {
            // Index 0 and the indices 14 to 254 name no ratio in the table and leave Aspect at 0.
            sps->Aspect = int((uint32_t(AvcSarTable[idc][0]) << 16) / AvcSarTable[idc][1]);
        }
    }
    if (BitReaderReadBits(br, 1)) // overscan_info_present_flag
        BitReaderReadBits(br, 1);
    if (BitReaderReadBits(br, 1)) { // video_signal_type_present_flag
        BitReaderReadBits(br, 3);
        if (BitReaderReadBits(br, 1))
            sps->PixelFormatFlags |= kPixelFormatFullRange;
        if (BitReaderReadBits(br, 1)) {
            BitReaderReadBits(br, 16); // colour_primaries, transfer_characteristics
            // Just the matrix coefficients decide the BT.709 flag; primaries and transfer are
            // skipped above.
            if (BitReaderReadBits(br, 8) == 1)
                sps->PixelFormatFlags |= kPixelFormatBt709;
        }
    }
    if (BitReaderReadBits(br, 1)) { // chroma_loc_info_present_flag
        BitReaderReadUeLong(br);
        BitReaderReadUeLong(br);
    }
    if (BitReaderReadBits(br, 1)) { // timing_info_present_flag
        // The 32-bit values are read as two 16-bit halves, the high half first.
        uint32_t units = BitReaderReadBits(br, 16) << 16;
        units |= BitReaderReadBits(br, 16);
        uint32_t scale = BitReaderReadBits(br, 16) << 16;
        scale |= BitReaderReadBits(br, 16);
        BitReaderReadBits(br, 1); // fixed_frame_rate_flag
        sps->UnitsInTick = units;
        sps->TickScale = scale;
    }
    bool nal_hrd = BitReaderReadBits(br, 1);
    if (nal_hrd && ReadHrd(br, sps) != 0)
        return ERR_INVALIDDATA;
    // The second set of HRD parameters overwrites the lengths of the first, so with both present
    // the VCL lengths remain.
    bool vcl_hrd = BitReaderReadBits(br, 1);
    if (vcl_hrd && ReadHrd(br, sps) != 0)
        return ERR_INVALIDDATA;
    if (nal_hrd || vcl_hrd) {
        // Tells AvcParseSei that picture-timing messages begin with the two delays. The low-delay
        // flag below is in the stream only when one of the HRD blocks was.
        sps->CpbDpbDelaysPresent = 1;
        BitReaderReadBits(br, 1); // low_delay_hrd_flag
    }
    sps->PicStructPresent = uint8_t(BitReaderReadBits(br, 1));
    if (BitReaderReadBits(br, 1)) { // bitstream_restriction_flag
        BitReaderReadBits(br, 1);
        for (int i = 0; i < 4; i++)
            BitReaderReadUeLong(br);
        uint32_t reorder = BitReaderReadUeLong(br);
        // A depth above 15 is clamped, not refused.
        sps->MaxNumReorder = reorder > uint32_t(kMaxReorder) ? kMaxReorder : int(reorder);
        // Separates a signalled depth of 0 from no signal at all; the output times use the output
        // delay in the second case.
        sps->ReorderSignalled = 1;
        BitReaderReadUeLong(br); // max_dec_frame_buffering
    }
    return 0;
}

// The picture order count type and its parameters. 0, -3, or a message id.
int ReadPicOrderCountType(BitReader* br, AvcSps* sps) {
    uint32_t poc_type = BitReaderReadUeLong(br);
    if (poc_type == 0) {
        uint32_t log2_poc = BitReaderReadUeLong(br);
        // Checked as unsigned before the conversion, so a huge value cannot turn negative and slip
        // through.
        if (log2_poc > uint32_t(kMaxLog2Minus4))
            return ERR_INVALIDDATA;
        sps->Log2MaxPocLsb = int(log2_poc) + 4;
    } else if (poc_type == 1) {
        sps->DeltaPicOrderAlwaysZero = uint8_t(BitReaderReadBits(br, 1));
        sps->OffsetForNonRefPic = BitReaderReadSeLong(br);
        sps->OffsetForTopToBottomField = BitReaderReadSeLong(br);
        uint32_t cycle = BitReaderReadUeLong(br);
        if (cycle > kMaxPocCycle)
            return ERR_INVALIDDATA;
        sps->NumRefFramesInPocCycle = int(cycle);
        // PocCycleSums holds running sums with entry 0 left at 0: offsets 2, 4, 6 are stored as 0,
        // 2, 6, 12. The last entry used is therefore the sum of the whole cycle, and a cycle of
        // 255 needs 256 entries.
        int64_t sum = 0;
        for (uint32_t i = 0; i < cycle; i++) {
            sum += BitReaderReadSeLong(br);
            // Picture order counts are 32-bit; a cycle that leaves that range is not a stream.
            if (sum > INT32_MAX || sum < INT32_MIN)
                return ERR_INVALIDDATA;
            sps->PocCycleSums[i + 1] = int(sum);
        }
    } else if (poc_type > 2) {
        return AVC_MSG_NOT_SUPPORTED;
    }
    sps->PocType = int(poc_type);
    return 0;
}

// The frame cropping and the display size it leaves. 0, or -3 when nothing is left to show.
int ReadFrameCropping(BitReader* br, AvcSps* sps) {
    // Offsets are coded in units of two luma samples, the 4:2:0 unit for progressive frames; other
    // formats were refused earlier. 64 bits keep the doubling and the subtraction below from
    // wrapping.
    int64_t crop[4] = {0, 0, 0, 0}; // left, right, top, bottom
    if (BitReaderReadBits(br, 1)) {
        for (int64_t& c : crop)
            c = int64_t(BitReaderReadUeLong(br)) * 2;
    }
    int64_t display_width = 16 * int64_t(sps->WidthMbs) - crop[0] - crop[1];
    // With 23 macroblock rows and a coded bottom offset of 4, this is 368 - 0 - 8 = 360 rows.
    int64_t display_height = 16 * int64_t(sps->HeightMbs) - crop[2] - crop[3];
    if (display_width <= 0 || display_height <= 0)
        return ERR_INVALIDDATA;
    sps->DisplayWidth = int(display_width);
    sps->DisplayHeight = int(display_height);
    sps->CropLeft = int(crop[0]);
    sps->CropTop = int(crop[2]);
    if (crop[0] == 0)
        sps->PixelFormatFlags |= kPixelFormatNoLeftCrop;
    return 0;
}

// Parses the set into sps (zeroed by the caller). 0, -3, or a message id.
int ReadSps(AvcSliceContext* slice, AvcSps* sps) {
    // Fields are read in stream order and the first refusal returns at once, leaving later fields
    // at zero. The caller stores even such a partial result, with Valid 0.
    BitReader* br = &slice->Reader;
    int profile = int(BitReaderReadBits(br, 8));
    BitReaderReadBits(br, 8); // constraint flags
    sps->ProfileIdc = profile;
    sps->LevelIdc = int(BitReaderReadBits(br, 8));
    BitReaderReadUeLong(br); // seq_parameter_set_id, read by the caller
    if (HasChromaFormat(profile)) {
        uint32_t chroma_format = BitReaderReadUeLong(br);
        // Format 1 is 4:2:0, the layout that the plane sizes and crop units here are built on.
        if (chroma_format != 1)
            return AVC_MSG_NOT_SUPPORTED;
        // Only 8-bit samples are decoded; deeper ones would come out as garbage.
        if (BitReaderReadUeLong(br) != 0 || BitReaderReadUeLong(br) != 0)
            return AVC_MSG_NOT_SUPPORTED;
        sps->TransformBypass = uint8_t(BitReaderReadBits(br, 1));
        // The scan layout belongs to the slice context, so the lists are stored in the coefficient
        // order selected there.
        AvcParseScalingMatrix(br, &sps->ScalingMatrix, true, slice->ScanLayout4x4);
    }
    uint32_t log2_frame_num = BitReaderReadUeLong(br);
    if (log2_frame_num > uint32_t(kMaxLog2Minus4))
        return ERR_INVALIDDATA;
    sps->Log2MaxFrameNum = int(log2_frame_num) + 4;
    if (int result = ReadPicOrderCountType(br, sps))
        return result;
    uint32_t ref_frames = BitReaderReadUeLong(br);
    if (ref_frames > 16)
        return AVC_MSG_NOT_SUPPORTED;
    sps->NumRefFrames = int(ref_frames);
    // A profile above 66 and below 100 needs at least two reference frames to count as reordering;
    // from 100 on the count does not matter. AvcUpdateReorderDelay gives such streams an output
    // delay of at least 1.
    sps->MayReorder = uint8_t((profile > 66 && ref_frames > 1) || profile >= 100);
    sps->GapsAllowed = uint8_t(BitReaderReadBits(br, 1));
    uint32_t width_mbs = BitReaderReadUeLong(br);
    uint32_t height_mbs = BitReaderReadUeLong(br);
    // The coded value is the width minus 1. Testing it before the increment refuses widths above
    // the limit and keeps the increment from wrapping.
    if (width_mbs >= uint32_t(AVC_MAX_WIDTH_MBS))
        return AVC_MSG_TOO_WIDE;
    width_mbs++;
    // Must come before ReadFrameCropping and ReadVui, which OR their flags into this value;
    // assigned later it would wipe them.
    sps->PixelFormatFlags = kPixelFormatBase;
    // Taller frames would overflow the plane sizes; within 63 columns this also keeps every
    // frame within level 5.2's 36864 macroblocks.
    if (height_mbs >= uint32_t(AVC_MAX_HEIGHT_MBS))
        return AVC_MSG_NOT_SUPPORTED;
    height_mbs++;
    sps->WidthMbs = int(width_mbs);
    sps->HeightMbs = int(height_mbs);
    // Four extra macroblocks make a 32-pixel border on both sides: 40 macroblocks give a pitch of
    // 704.
    sps->Pitch = (sps->WidthMbs + 4) * 16;
    sps->FrameMbsOnly = uint8_t(BitReaderReadBits(br, 1));
    if (!sps->FrameMbsOnly) {
        sps->MbAdaptiveFrameField = uint8_t(BitReaderReadBits(br, 1));
        // The set ends here for field coding, so plane size, cropping and VUI stay zero in the
        // refused record.
        return AVC_MSG_INTERLACED;
    }
    // The height gets the same border as the width: pitch 704 and 23 rows give 704 * 27 * 16 =
    // 304128 bytes. The row limit above keeps this product within an int.
    sps->LumaPlaneSize = sps->Pitch * (sps->HeightMbs + 4) * 16;
    sps->Direct8x8Inference = uint8_t(BitReaderReadBits(br, 1));
    if (int result = ReadFrameCropping(br, sps))
        return result;
    if (BitReaderReadBits(br, 1))
        return ReadVui(br, sps);
    return 0;
}

// The id field is passed as a member pointer, so both kinds of set share one walk. Refused sets
// are found too, so a caller has to look at Valid before using the result.
template <typename Set>
Set* FindSet(Set* list, uint32_t id, uint32_t Set::*id_field) {
    for (Set* set = list; set; set = set->Next)
        if (set->*id_field == id)
            return set;
    return nullptr;
}

// Fall-back rule A takes the default list for 0, 3, 6, 7 (rule B the sequence's list) and the
// list before for 1, 2, 4, 5.
void ApplyMatrix(const AvcScalingMatrix& m, bool rule_b, uint8_t lists4[6][16], uint8_t lists8[2][64]) {
    // Under rule B an absent list 0 or 3 is left untouched, so the arrays must already hold the
    // sequence's result. The order of the loop matters as well: lists 1, 2, 4 and 5 copy a
    // predecessor that has to be final by then.
    for (int i = 0; i < 6; i++) {
        if (m.ListPresent[i])
            memcpy(lists4[i], m.List4x4[i], 16);
        else if (i == 1 || i == 2 || i == 4 || i == 5)
            memcpy(lists4[i], lists4[i - 1], 16);
        else if (!rule_b)
            memcpy(lists4[i], AvcDefaultScaling4x4[i / 3], 16);
    }
    // Flags 6 and 7 belong to the 8x8 lists. They stay 0 when a picture set was parsed without 8x8
    // transforms, and the fall-back applies.
    for (int i = 0; i < 2; i++) {
        if (m.ListPresent[6 + i])
            memcpy(lists8[i], m.List8x8[i], 64);
        else if (!rule_b)
            memcpy(lists8[i], AvcDefaultScaling8x8[i], 64);
    }
}

// A table of 52 QPs x positions, 64-byte aligned inside its allocation.
int32_t* AlignedTable(void* block) {
    // Rounds up to the next multiple of 64: 0x1010 becomes 0x1040. The result cannot be freed; the
    // block keeps the allocated address for that.
    uintptr_t p = (reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63);
    return reinterpret_cast<int32_t*>(p);
}

// 16 is the neutral weight, because the table formula multiplies by it and then shifts right by 4.
bool AllFlat(const uint8_t* list, int size) {
    for (int i = 0; i < size; i++)
        if (list[i] != 16)
            return false;
    return true;
}

} // namespace

AvcSps* AvcFindSps(AvcDecoder* decoder, uint32_t id) {
    return FindSet(decoder->SpsList, id, &AvcSps::SpsId);
}

AvcPps* AvcFindPps(AvcDecoder* decoder, uint32_t id) {
    return FindSet(decoder->PpsList, id, &AvcPps::PpsId);
}

void AvcParseScalingMatrix(BitReader* br, AvcScalingMatrix* matrix, bool with_8x8, int scan_layout_4x4) {
    // Clearing the whole struct, padding included, lets AvcPrepareDequant compare matrices with
    // memcmp.
    memset(matrix, 0, sizeof *matrix);
    matrix->Present = int(BitReaderReadBits(br, 1));
    if (!matrix->Present)
        return;
    // Lists not sent read as flat, but ListPresent decides whether they are used or replaced by
    // the fall-back.
    memset(matrix->List4x4, 16, sizeof matrix->List4x4);
    memset(matrix->List8x8, 16, sizeof matrix->List8x8);
    int count = with_8x8 ? 8 : 6;
    for (int i = 0; i < count; i++) {
        matrix->ListPresent[i] = uint8_t(BitReaderReadBits(br, 1));
        if (!matrix->ListPresent[i])
            continue;
        if (i < 6)
            ReadScalingList(br, matrix->List4x4[i], 16, AvcScan4x4(scan_layout_4x4), AvcDefaultScaling4x4[i / 3]);
        else
            ReadScalingList(br, matrix->List8x8[i - 6], 64, AvcZigzag8x8, AvcDefaultScaling8x8[i - 6]);
    }
}

int AvcParseSps(AvcSliceContext* slice, AvcDecoder* decoder) {
    // The id comes after the three fixed bytes; look at it before touching any record.
    BitReader peek = slice->Reader;
    // Works on a copy of the reader, so ReadSps still starts at the profile byte.
    BitReaderReadBits(&peek, 24);
    uint32_t id = BitReaderReadUeLong(&peek);
    if (id > uint32_t(AVC_MAX_SPS_ID))
        return ERR_INVALIDDATA;
    AvcSps* sps = AvcFindSps(decoder, id);
    // The record is linked before parsing, so a set that is refused on its first arrival also
    // leaves a record behind.
    if (!sps) {
        sps = static_cast<AvcSps*>(AllocZeroed(decoder, sizeof(AvcSps)));
        if (!sps)
            return ERR_OUTOFMEMORY;
        sps->Next = decoder->SpsList;
        decoder->SpsList = sps;
    }
    // Parsed aside, so a re-sent set replaces the values in place as a whole.
    AvcSps parsed;
    memset(&parsed, 0, sizeof parsed);
    int result = ReadSps(slice, &parsed);
    parsed.SpsId = id;
    // The assignment below overwrites the whole record, so its link must be carried over or the
    // rest of the list would be lost. The record's address stays the same for those who point to
    // it.
    parsed.Next = sps->Next;
    parsed.Valid = result == 0;
    *sps = parsed;
    return result;
}

int AvcParsePps(AvcSliceContext* slice, AvcDecoder* decoder) {
    // Unlike a sequence set, this one is parsed in place, because the record also owns the cached
    // matrices and dequantisation tables, which must survive a re-sent set.
    BitReader* br = &slice->Reader;
    uint32_t id = BitReaderReadUeLong(br);
    if (id > uint32_t(AVC_MAX_PPS_ID))
        return ERR_INVALIDDATA;
    AvcPps* pps = AvcFindPps(decoder, id);
    if (!pps) {
        pps = static_cast<AvcPps*>(AllocZeroed(decoder, sizeof(AvcPps)));
        if (!pps)
            return ERR_OUTOFMEMORY;
        pps->PpsId = id;
        pps->Next = decoder->PpsList;
        decoder->PpsList = pps;
        // The first use always builds the tables.
        pps->CachedSpsMatrix.Present = 2;
        for (int i = 0; i < 6; i++)
            pps->Dequant[i] = &AvcFlatDequant4x4[0][0];
        pps->Dequant[6] = pps->Dequant[7] = &AvcFlatDequant8x8[0][0];
    }
    // Cleared first, so each early return below leaves the set refused, even if an earlier copy
    // was accepted.
    pps->Valid = 0;
    pps->SpsId = BitReaderReadUeLong(br);
    pps->EntropyCabac = uint8_t(BitReaderReadBits(br, 1));
    pps->BottomFieldPicOrderPresent = uint8_t(BitReaderReadBits(br, 1));
    if (BitReaderReadUeLong(br) != 0)
        return AVC_MSG_SLICE_GROUPS;
    for (int& count : pps->NumRefIdxDefault) {
        // Counts run from 1 to 32; as with the HRD count, the test undoes the addition so that a
        // wrap to 0 is refused.
        uint32_t value = BitReaderReadUeLong(br) + 1;
        if (value - 1 >= kMaxRefIdxDefault)
            return ERR_INVALIDDATA;
        count = int(value);
    }
    pps->WeightedPred = uint8_t(BitReaderReadBits(br, 1));
    pps->WeightedBipredIdc = uint8_t(BitReaderReadBits(br, 2));
    int32_t qp = BitReaderReadSeLong(br);
    int32_t qs = BitReaderReadSeLong(br);
    // The limits keep the initial QPs within 0 to 51, the rows of the dequantisation tables.
    if (qp < -26 || qp > 25 || qs < -26 || qs > 25)
        return ERR_INVALIDDATA;
    pps->PicInitQp = 26 + qp;
    pps->PicInitQs = 26 + qs;
    int32_t offset = BitReaderReadSeLong(br);
    // Chroma offsets outside -12 to 12 are clamped, whereas the QPs above are refused.
    pps->ChromaQpOffset = offset < -12 ? -12 : offset > 12 ? 12 : offset;
    pps->SecondChromaQpOffset = pps->ChromaQpOffset;
    pps->DeblockingControlPresent = uint8_t(BitReaderReadBits(br, 1));
    pps->ConstrainedIntraPred = uint8_t(BitReaderReadBits(br, 1));
    pps->RedundantPicCntPresent = uint8_t(BitReaderReadBits(br, 1));
    // The tail is optional and the record is reused, so the values of an earlier copy have to be
    // reset before looking for it.
    pps->Transform8x8Mode = 0;
    memset(&pps->ScalingMatrix, 0, sizeof pps->ScalingMatrix);
    if (AvcMoreRbspData(slice)) {
        pps->Transform8x8Mode = uint8_t(BitReaderReadBits(br, 1));
        // Without 8x8 transforms the stream carries six lists instead of eight, so the mode flag
        // has to be read first.
        AvcParseScalingMatrix(br, &pps->ScalingMatrix, pps->Transform8x8Mode != 0, slice->ScanLayout4x4);
        int32_t second = BitReaderReadSeLong(br);
        pps->SecondChromaQpOffset = second < -12 ? -12 : second > 12 ? 12 : second;
    }
    pps->Valid = 1;
    return 0;
}

int AvcParseSei(AvcSliceContext* slice, AvcDecoder* decoder) {
    const AvcSps* sps = decoder->ActiveSps;
    // Without an active set the field lengths are unknown, so the message is ignored without an
    // error.
    if (!sps)
        return 0;
    BitReader* br = &slice->Reader;
    while (AvcMoreRbspData(slice)) {
        int type = 0;
        int size = 0;
        // Type and size use the same code: each 0xFF byte adds 255 and the first other byte ends
        // the number, so FF 05 is 260. The cap on the value keeps a long run of 0xFF from
        // overflowing the int.
        for (int* value : {&type, &size}) {
            uint32_t byte;
            while ((byte = BitReaderReadBits(br, 8)) == 0xFF && AvcMoreRbspData(slice) && *value < (1 << 24))
                *value += 255;
            *value += int(byte);
        }
        // Marks the first payload bit. The next message is located from here and the size, however
        // much of the payload is read below.
        int start = AvcBitPos(slice);
        if (type == 1) {
            if (sps->CpbDpbDelaysPresent) {
                // Each delay may be 32 bits long: skipped, not read.
                BitReaderRefill(br);
                BitReaderSkip(br, sps->CpbRemovalDelayLength + sps->DpbOutputDelayLength);
            }
            if (sps->PicStructPresent) {
                int pic_struct = int(BitReaderReadBits(br, 4));
                // Values 9 to 15 are reserved and become -1, the same value AvcReset sets for
                // unknown. AvcObtainPicture copies the result into the pictures that follow.
                decoder->PicStruct = int8_t(pic_struct > 8 ? -1 : pic_struct);
            }
        } else if (type == 6) {
            BitReaderReadUeLong(br); // recovery_frame_cnt
            BitReaderReadBits(br, 4); // exact_match, broken_link, changing_slice_group_idc
            // The state changes at once; the frame count that would tell how long recovery takes
            // is read and dropped.
            decoder->State = (slice->Flags & AVCDEC_RECOVERY_HIDES) ? 3 : 0;
        }
        int64_t next = int64_t(start) + int64_t(size) * 8;
        // A payload that ends at or beyond the stop bit leaves no room for another message; this
        // also ends the loop for an oversized length.
        if (next >= slice->RbspStopBit)
            break;
        AvcSeekBit(slice, int(next));
    }
    return 0;
}

int AvcPrepareDequant(AvcDecoder* decoder, AvcPps* pps, const AvcSps* sps, AvcDequantBlock** out) {
    *out = nullptr;
    const AvcScalingMatrix& seq = sps->ScalingMatrix;
    const AvcScalingMatrix& pic = pps->ScalingMatrix;
    // Compares with the copies the tables were built from. Contents count just when a matrix is
    // present.
    bool seq_changed = seq.Present != pps->CachedSpsMatrix.Present ||
                       (seq.Present && memcmp(&seq, &pps->CachedSpsMatrix, sizeof seq) != 0);
    bool pic_changed = pic.Present != pps->CachedPpsMatrix.Present ||
                       (pic.Present && memcmp(&pic, &pps->CachedPpsMatrix, sizeof pic) != 0);
    if (seq_changed || pic_changed) {
        pps->CachedSpsMatrix = seq;
        pps->CachedPpsMatrix = pic;
        // Starts from the flat tables, so lists that turn out flat need no table of their own.
        for (int i = 0; i < 6; i++)
            pps->Dequant[i] = &AvcFlatDequant4x4[0][0];
        pps->Dequant[6] = pps->Dequant[7] = &AvcFlatDequant8x8[0][0];
        if (!seq.Present && !pic.Present) {
            AvcReleaseDequant(decoder, pps->DequantBlock);
            pps->DequantBlock = nullptr;
        } else {
            AvcDequantBlock* block = pps->DequantBlock;
            // A count above 1 means someone besides this set still uses the tables, so a new block
            // is taken instead of overwriting them. A sole owner rewrites its block and keeps the
            // allocations.
            if (!block || block->RefCount > 1) {
                AvcReleaseDequant(decoder, block);
                block = static_cast<AvcDequantBlock*>(AllocZeroed(decoder, sizeof(AvcDequantBlock)));
                pps->DequantBlock = block;
                if (!block) {
                    // The caches already hold the new matrices, so without this mark the next call
                    // would take the missing tables for current.
                    pps->CachedSpsMatrix.Present = 2;
                    return ERR_OUTOFMEMORY;
                }
                block->RefCount = 1;
            }
            uint8_t lists4[6][16];
            uint8_t lists8[2][64];
            memset(lists4, 16, sizeof lists4);
            memset(lists8, 16, sizeof lists8);
            if (seq.Present)
                ApplyMatrix(seq, false, lists4, lists8);
            // The sequence's matrix goes first: with it present the picture's missing lists fall
            // back to its result, otherwise to the defaults.
            if (pic.Present)
                ApplyMatrix(pic, seq.Present != 0, lists4, lists8);
            for (int i = 0; i < 8; i++) {
                bool is4 = i < 6;
                int size = is4 ? 16 : 64;
                const uint8_t* list = is4 ? lists4[i] : lists8[i - 6];
                const int32_t* flat = is4 ? &AvcFlatDequant4x4[0][0] : &AvcFlatDequant8x8[0][0];
                int shared = -1;
                // Lists are compared with earlier ones of the same size; the 8x8 search starts at
                // 6. Equal lists share one table, or the flat one.
                for (int j = is4 ? 0 : 6; j < i && shared < 0; j++)
                    if (memcmp(list, j < 6 ? lists4[j] : lists8[j - 6], size_t(size)) == 0)
                        shared = j;
                if (shared >= 0) {
                    pps->Dequant[i] = pps->Dequant[shared];
                    continue;
                }
                if (AllFlat(list, size))
                    continue;
                if (!block->Tables[i]) {
                    // 208 is 52 QPs times 4 bytes, so a 4x4 table takes 3328 bytes and an 8x8
                    // table 13312; the 64 extra leave room for the alignment.
                    block->Tables[i] = decoder->Allocator->Alloc(decoder->Allocator, size_t(size) * 208 + 64);
                    if (!block->Tables[i]) {
                        pps->CachedSpsMatrix.Present = 2;
                        return ERR_OUTOFMEMORY;
                    }
                }
                int32_t* table = AlignedTable(block->Tables[i]);
                // A flat entry of 160 with weight 24 gives 3840 >> 4 = 240; weight 16 returns the
                // entry unchanged.
                for (int qp = 0; qp < kQpCount; qp++)
                    for (int pos = 0; pos < size; pos++)
                        table[qp * size + pos] = (flat[qp * size + pos] * list[pos]) >> 4;
                pps->Dequant[i] = table;
            }
        }
    }
    if (pps->DequantBlock) {
        // This reference is the caller's, on top of the set's own. With flat tables there is no
        // block and out stays null.
        pps->DequantBlock->RefCount++;
        *out = pps->DequantBlock;
    }
    return 0;
}

void AvcReleaseDequant(AvcDecoder* decoder, AvcDequantBlock* block) {
    // Drops one reference and frees at zero. Null is accepted, so AvcPrepareDequant can pass a
    // block it never had. Tables that were not built are null when they reach Free.
    if (!block || --block->RefCount > 0)
        return;
    for (void* table : block->Tables)
        decoder->Allocator->Free(decoder->Allocator, table);
    decoder->Allocator->Free(decoder->Allocator, block);
}
