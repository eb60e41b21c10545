// Runs each SPS and PPS of the stream through the decoder on its own and prints the record the
// decoder keeps, field by field under ffmpeg's names, only fields the record can give back.
#include "tests/h264/avc_headers_text.h"

#include <cstdio>
#include <vector>

#include "h264/avc_bits.h"
#include "h264/avc_decoder.h"
#include "tables/h264_tables.h"
#include "tests/h264/avc_test_support.h"

namespace {

// Walks an Annex B stream, hands each SPS and PPS unit to a decoder one at a time, and turns the
// record the decoder stored back into syntax element values. One decoder serves the whole walk, so
// accepted sets accumulate in it. After each decode the set's id is parsed separately from the raw
// bytes, because the stored record is looked up by that id. The print functions undo the record's
// derived forms (sums, sizes, ratios) and append to one shared text, which becomes the result.
bool HasChromaFormat(int p) {
    // The profiles whose SPS syntax carries the chroma format, bit depths and scaling matrix. For
    // other profiles these elements are not in the stream, so printing them would add lines with
    // no counterpart.
    return p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 || p == 118 ||
           p == 128 || p == 138 || p == 139 || p == 134 || p == 135;
}

struct Printer {
    std::string Text;
    void Title(const char* title) { Text += std::string(title) + "\n"; }
    void Field(const std::string& name, long long value) {
        Text += name + " = " + std::to_string(value) + "\n";
    }
};

// Fields are appended in the order of the SPS syntax, so the output can be compared line by line.
void PrintSps(Printer* out, const AvcSps* sps) {
    out->Field("profile_idc", sps->ProfileIdc);
    out->Field("level_idc", sps->LevelIdc);
    out->Field("seq_parameter_set_id", sps->SpsId);
    if (HasChromaFormat(sps->ProfileIdc)) {
        // This and the two bit depths are constants, not record fields; they hold only while
        // accepted sets are 8-bit 4:2:0. That is also why eight scaling lists are enough below, as
        // only 4:4:4 has twelve.
        out->Field("chroma_format_idc", 1);
        out->Field("bit_depth_luma_minus8", 0);
        out->Field("bit_depth_chroma_minus8", 0);
        out->Field("qpprime_y_zero_transform_bypass_flag", sps->TransformBypass);
        out->Field("seq_scaling_matrix_present_flag", sps->ScalingMatrix.Present);
        if (sps->ScalingMatrix.Present)
            for (int i = 0; i < 8; i++)
                out->Field("seq_scaling_list_present_flag[" + std::to_string(i) + "]",
                           sps->ScalingMatrix.ListPresent[i]);
    }
    out->Field("log2_max_frame_num_minus4", sps->Log2MaxFrameNum - 4);
    out->Field("pic_order_cnt_type", sps->PocType);
    if (sps->PocType == 0) {
        out->Field("log2_max_pic_order_cnt_lsb_minus4", sps->Log2MaxPocLsb - 4);
    } else if (sps->PocType == 1) {
        out->Field("delta_pic_order_always_zero_flag", sps->DeltaPicOrderAlwaysZero);
        out->Field("offset_for_non_ref_pic", sps->OffsetForNonRefPic);
        out->Field("offset_for_top_to_bottom_field", sps->OffsetForTopToBottomField);
        out->Field("num_ref_frames_in_pic_order_cnt_cycle", sps->NumRefFramesInPocCycle);
        // The record keeps running sums, so each offset is the difference of two neighbours: sums
        // 0, 2, 6 give offsets 2 and 4. Widening comes before the subtraction so that it cannot
        // overflow int.
        for (int i = 0; i < sps->NumRefFramesInPocCycle; i++)
            out->Field("offset_for_ref_frame[" + std::to_string(i) + "]",
                       (long long)sps->PocCycleSums[i + 1] - sps->PocCycleSums[i]);
    }
    out->Field("max_num_ref_frames", sps->NumRefFrames);
    out->Field("gaps_in_frame_num_allowed_flag", sps->GapsAllowed);
    out->Field("pic_width_in_mbs_minus1", sps->WidthMbs - 1);
    out->Field("pic_height_in_map_units_minus1", sps->HeightMbs - 1);
    out->Field("frame_mbs_only_flag", sps->FrameMbsOnly);
    out->Field("direct_8x8_inference_flag", sps->Direct8x8Inference);
    // The right and bottom crops are what remains of the coded size after the display size and the
    // left or top crop. With 68 macroblock rows, 1080 display lines and no top crop, bottom is
    // 1088 - 1080 = 8.
    int right = 16 * sps->WidthMbs - sps->DisplayWidth - sps->CropLeft;
    int bottom = 16 * sps->HeightMbs - sps->DisplayHeight - sps->CropTop;
    bool cropped = sps->CropLeft || sps->CropTop || right || bottom;
    // Derived from the amounts, so a set that sent the flag with four zero offsets prints 0.
    out->Field("frame_cropping_flag", cropped);
    if (cropped) {
        // Offsets count units of two luma samples in 4:2:0 frames, so a bottom crop of 8 prints as
        // 4.
        out->Field("frame_crop_left_offset", sps->CropLeft / 2);
        out->Field("frame_crop_right_offset", right / 2);
        out->Field("frame_crop_top_offset", sps->CropTop / 2);
        out->Field("frame_crop_bottom_offset", bottom / 2);
    }
    // What the record keeps of the VUI. Each of these is 0 both when absent and when sent as 0,
    // so only values that show the field was sent are printed.
    if (sps->Aspect) {
        // 255 is Extended_SAR and stays when no table ratio matches.
        int idc = 255;
        // Aspect is compared as a 16.16 ratio with the same truncating division; 4:3 gives 262144
        // / 3 = 87381. A ratio sent explicitly but equal to a table entry prints that entry's
        // index, not 255.
        for (int i = 1; i < 17; i++)
            if (int((uint32_t(AvcSarTable[i][0]) << 16) / AvcSarTable[i][1]) == sps->Aspect) {
                idc = i;
                break;
            }
        out->Field("aspect_ratio_idc", idc);
    }
    if (sps->PixelFormatFlags & 0x40000)
        out->Field("video_full_range_flag", 1);
    if (sps->PixelFormatFlags & 0x80000)
        out->Field("matrix_coefficients", 1);
    if (sps->CpbDpbDelaysPresent) {
        out->Field("initial_cpb_removal_delay_length_minus1", sps->InitialCpbRemovalDelayLength - 1);
        out->Field("cpb_removal_delay_length_minus1", sps->CpbRemovalDelayLength - 1);
        out->Field("dpb_output_delay_length_minus1", sps->DpbOutputDelayLength - 1);
    }
    if (sps->PicStructPresent)
        out->Field("pic_struct_present_flag", 1);
    if (sps->MaxNumReorder)
        out->Field("max_num_reorder_frames", sps->MaxNumReorder);
}

void PrintPps(Printer* out, const AvcPps* pps) {
    out->Field("pic_parameter_set_id", pps->PpsId);
    out->Field("seq_parameter_set_id", pps->SpsId);
    out->Field("entropy_coding_mode_flag", pps->EntropyCabac);
    out->Field("bottom_field_pic_order_in_frame_present_flag", pps->BottomFieldPicOrderPresent);
    // A constant, true only while accepted sets have a single slice group.
    out->Field("num_slice_groups_minus1", 0);
    out->Field("num_ref_idx_l0_default_active_minus1", pps->NumRefIdxDefault[0] - 1);
    out->Field("num_ref_idx_l1_default_active_minus1", pps->NumRefIdxDefault[1] - 1);
    out->Field("weighted_pred_flag", pps->WeightedPred);
    out->Field("weighted_bipred_idc", pps->WeightedBipredIdc);
    out->Field("pic_init_qp_minus26", pps->PicInitQp - 26);
    out->Field("pic_init_qs_minus26", pps->PicInitQs - 26);
    out->Field("chroma_qp_index_offset", pps->ChromaQpOffset);
    out->Field("deblocking_filter_control_present_flag", pps->DeblockingControlPresent);
    out->Field("constrained_intra_pred_flag", pps->ConstrainedIntraPred);
    out->Field("redundant_pic_cnt_present_flag", pps->RedundantPicCntPresent);
    // The optional tail, when the record shows it was there.
    if (pps->Transform8x8Mode || pps->ScalingMatrix.Present || pps->SecondChromaQpOffset != pps->ChromaQpOffset) {
        // A tail that only repeats the inferred values prints nothing, since an absent second
        // offset is inferred equal to the first.
        out->Field("transform_8x8_mode_flag", pps->Transform8x8Mode);
        out->Field("pic_scaling_matrix_present_flag", pps->ScalingMatrix.Present);
        // Six 4x4 lists, plus two 8x8 lists when the 8x8 transform is on.
        if (pps->ScalingMatrix.Present)
            for (int i = 0; i < 6 + 2 * pps->Transform8x8Mode; i++)
                out->Field("pic_scaling_list_present_flag[" + std::to_string(i) + "]",
                           pps->ScalingMatrix.ListPresent[i]);
        out->Field("second_chroma_qp_index_offset", pps->SecondChromaQpOffset);
    }
}

// The id at the start of a set: after the three fixed bytes of an SPS, first in a PPS.
uint32_t SetId(const uint8_t* unit, size_t size, bool sps) {
    std::vector<uint8_t> rbsp(size);
    rbsp.resize(size_t(AvcUnescape(unit, rbsp.data(), int(size))));
    BitReader br;
    // Skips the NAL header byte, so the unescaped unit must not be empty.
    BitReaderOpen(&br, rbsp.data() + 1, rbsp.size() - 1);
    if (sps)
        BitReaderReadBits(&br, 24);
    return BitReaderReadUeLong(&br);
}

} // namespace

std::string AvcHeadersText(const uint8_t* data, size_t size) {
    AvcTestHeap heap;
    AvcDecoder decoder;
    Printer out;
    if (AvcInit(&decoder, 0, heap.Allocator(), 0) != 0)
        return "";
    std::vector<size_t> starts;
    // The bound leaves at least one byte after each start code, so the header read below stays
    // inside the data. Four-byte codes match through their last three bytes.
    for (size_t i = 0; i + 3 < size; i++)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            starts.push_back(i + 3);
    for (size_t k = 0; k < starts.size(); k++) {
        size_t begin = starts[k];
        // When the next start code has four bytes, its leading zero stays at the end of this unit
        // as a trailing zero.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : size;
        int type = data[begin] & 0x1F;
        if ((type != 7 && type != 8) || end - begin < 2)
            continue;
        std::vector<uint8_t> unit = {0, 0, 1};
        unit.insert(unit.end(), data + begin, data + end);
        int result = AvcDecode(&decoder, unit.data(), int(unit.size()), nullptr, nullptr, nullptr, nullptr,
                               AVCDEC_NAL_UNITS);
        uint32_t id = SetId(data + begin, end - begin, type == 7);
        out.Title(type == 7 ? "Sequence Parameter Set" : "Picture Parameter Set");
        // Positive results print in hex as refused, negative ones in decimal as invalid; neither
        // looks up a record.
        if (result != 0) {
            char text[32];
            snprintf(text, sizeof text, "refused = 0x%x\n", result);
            out.Text += result > 0 ? text : "invalid = " + std::to_string(result) + "\n";
        } else if (type == 7) {
            // Printed before the next unit is decoded, as a later set may reuse the id.
            PrintSps(&out, AvcFindSps(&decoder, id));
        } else {
            PrintPps(&out, AvcFindPps(&decoder, id));
        }
    }
    // Must run while heap is alive, since the decoder was given its allocator.
    AvcDone(&decoder);
    return out.Text;
}
