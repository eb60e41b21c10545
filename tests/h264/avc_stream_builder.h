// Hand-made H.264 streams for the slice-layer tests: an SPS and a PPS with the fields the
// tests vary, and slice headers with their lists, weights and marking (no macroblock data).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/h264/avc_bit_writer.h"

// Builds whole NAL units bit by bit for tests of slice headers and reference handling. The
// parameter sets and the slices that follow them must be made from the same SPS and PPS structs,
// because the slice writer takes its field widths, optional fields and default list sizes from
// those. Both sets use id 0, and slices refer to that PPS. Fixed choices in the sets, such as
// CAVLC and frame-only coding, decide which header fields the slice writer leaves out.
struct TestSpsFields {
    int Profile = 77;
    int Log2MaxFrameNum = 4;
    int PocType = 0;
    int Log2MaxPocLsb = 8;
    int OffsetForNonRefPic = 0;
    std::vector<int> PocCycle;  // offset_for_ref_frame values
    int NumRefFrames = 3;
    bool GapsAllowed = false;
    int WidthMbs = 4;
    int HeightMbs = 3;
    int MaxNumReorder = -1;  // -1: no VUI
};

struct TestPpsFields {
    int NumRefIdxDefault[2] = {1, 1};
    bool WeightedPred = false;
    int WeightedBipredIdc = 0;
};

// One list command; the closing 3 is added by the slice writer and does not belong in Mods.
struct TestModification {
    int Idc;
    int Value;
};

struct TestMmco {
    int Op;
    int A = 0;  // difference_of_pic_nums_minus1, long_term_pic_num or max_long_term_frame_idx_plus1
    int B = 0;  // long_term_frame_idx of operation 3
};

// One weight and offset pair serves both chroma planes; a false flag leaves its values unwritten.
struct TestWeight {
    bool Luma = false;
    int LumaWeight = 0, LumaOffset = 0;
    bool Chroma = false;
    int ChromaWeight = 0, ChromaOffset = 0;
};

struct TestSlice {
    int Type = 0;  // 0 P, 1 B, 2 I
    bool Idr = false;
    int RefIdc = 1;
    int FrameNum = 0;
    int PocLsb = 0;
    int DeltaPoc = 0;
    int FirstMb = 0;
    bool DirectSpatial = true;
    int NumRefIdx[2] = {0, 0};  // 0: the PPS defaults
    std::vector<TestModification> Mods[2];
    // Mods counts only where this is true; true with no Mods writes the flag and then the closing
    // 3 at once.
    bool WriteMods[2] = {false, false};
    int LumaDenom = 0, ChromaDenom = 0;
    std::vector<TestWeight> Weights[2];
    bool LongTermIdr = false;
    std::vector<TestMmco> Mmco;
    // Mmco is written only when this is true, on a non-IDR slice with nonzero RefIdc.
    bool Adaptive = false;
    std::string MbData; // the slice data as '0'/'1' text; empty: a stand-in byte
};

inline std::vector<uint8_t> TestSpsNal(const TestSpsFields& f) {
    AvcBitWriter w;
    w.U(8, f.Profile);
    w.U(8, 0);
    w.U(8, 30);
    w.Ue(0);
    if (f.Profile >= 100) {
        w.Ue(1);
        w.Ue(0);
        w.Ue(0);
        w.Flag(false);
        w.Flag(false);
    }
    w.Ue(f.Log2MaxFrameNum - 4);
    w.Ue(f.PocType);
    if (f.PocType == 0) {
        w.Ue(f.Log2MaxPocLsb - 4);
    } else if (f.PocType == 1) {
        // delta_pic_order_always_zero_flag stays 0, so slices of a type 1 stream must carry the
        // DeltaPoc that TestSliceNal writes.
        w.Flag(false);
        w.Se(f.OffsetForNonRefPic);
        w.Se(0);
        w.Ue(f.PocCycle.size());
        for (int offset : f.PocCycle)
            w.Se(offset);
    }
    w.Ue(f.NumRefFrames);
    w.Flag(f.GapsAllowed);
    w.Ue(f.WidthMbs - 1);
    w.Ue(f.HeightMbs - 1);
    w.Flag(true);   // frame_mbs_only_flag
    w.Flag(true);   // direct_8x8_inference_flag
    w.Flag(false);  // frame_cropping_flag
    w.Flag(f.MaxNumReorder >= 0);
    if (f.MaxNumReorder >= 0) {
        w.Flag(false);  // aspect_ratio_info
        w.Flag(false);  // overscan
        w.Flag(false);  // video_signal_type
        w.Flag(false);  // chroma_loc_info
        w.Flag(false);  // timing_info
        w.Flag(false);  // nal_hrd
        w.Flag(false);  // vcl_hrd
        w.Flag(false);  // pic_struct_present
        w.Flag(true);   // bitstream_restriction
        w.Flag(true);
        w.Ue(0);
        w.Ue(0);
        w.Ue(16);
        w.Ue(16);
        w.Ue(f.MaxNumReorder);
        w.Ue(f.NumRefFrames);
    }
    w.Trailing();
    return AvcAnnexB(0x67, w.Bytes);
}

inline std::vector<uint8_t> TestPpsNal(const TestPpsFields& f) {
    AvcBitWriter w;
    w.Ue(0);
    w.Ue(0);
    w.Flag(false);  // CAVLC
    w.Flag(false);  // bottom_field_pic_order_in_frame_present_flag
    w.Ue(0);        // one slice group
    w.Ue(f.NumRefIdxDefault[0] - 1);
    w.Ue(f.NumRefIdxDefault[1] - 1);
    w.Flag(f.WeightedPred);
    w.U(2, f.WeightedBipredIdc);
    w.Se(0);
    w.Se(0);
    w.Se(0);
    // Being 1, this makes each slice header carry the deblocking choice that TestSliceNal writes
    // near its end.
    w.Flag(true);   // deblocking_filter_control_present_flag
    w.Flag(false);
    w.Flag(false);
    w.Trailing();
    return AvcAnnexB(0x68, w.Bytes);
}

inline std::vector<uint8_t> TestSliceNal(const TestSpsFields& sps, const TestPpsFields& pps,
                                         const TestSlice& s) {
    AvcBitWriter w;
    w.Ue(s.FirstMb);
    w.Ue(s.Type + 5);
    w.Ue(0);
    // The width must be the one the SPS announced; with 4 bits FrameNum runs from 0 to 15.
    w.U(sps.Log2MaxFrameNum, s.FrameNum);
    if (s.Idr)
        w.Ue(0);
    if (sps.PocType == 0)
        w.U(sps.Log2MaxPocLsb, s.PocLsb);
    else if (sps.PocType == 1)
        w.Se(s.DeltaPoc);
    if (s.Type == 1)
        w.Flag(s.DirectSpatial);
    if (s.Type != 2) {
        // List 0 alone decides the override, so a B slice that sets NumRefIdx[0] must set
        // NumRefIdx[1] too, as both are written minus 1.
        bool override = s.NumRefIdx[0] > 0;
        w.Flag(override);
        if (override) {
            w.Ue(s.NumRefIdx[0] - 1);
            if (s.Type == 1)
                w.Ue(s.NumRefIdx[1] - 1);
        }
        for (int list = 0; list < (s.Type == 1 ? 2 : 1); list++) {
            w.Flag(s.WriteMods[list]);
            if (!s.WriteMods[list])
                continue;
            for (const TestModification& m : s.Mods[list]) {
                w.Ue(m.Idc);
                w.Ue(m.Value);
            }
            w.Ue(3);
        }
    }
    // Implicit bi-prediction (idc 2) derives its weights, so no table is written for it.
    bool explicitWeights = (pps.WeightedPred && s.Type == 0) ||
                           (pps.WeightedBipredIdc == 1 && s.Type == 1);
    if (explicitWeights) {
        w.Ue(s.LumaDenom);
        w.Ue(s.ChromaDenom);
        for (int list = 0; list < (s.Type == 1 ? 2 : 1); list++) {
            // The table has no length of its own: a parser expects one entry per active reference,
            // so the count follows the override or the PPS default. With 3 active and one
            // TestWeight given, the other two entries write two 0 flags each.
            int count = s.NumRefIdx[list] ? s.NumRefIdx[list] : pps.NumRefIdxDefault[list];
            for (int j = 0; j < count; j++) {
                TestWeight wt = j < int(s.Weights[list].size()) ? s.Weights[list][j] : TestWeight{};
                w.Flag(wt.Luma);
                if (wt.Luma) {
                    w.Se(wt.LumaWeight);
                    w.Se(wt.LumaOffset);
                }
                w.Flag(wt.Chroma);
                if (wt.Chroma) {
                    for (int c = 0; c < 2; c++) {
                        w.Se(wt.ChromaWeight);
                        w.Se(wt.ChromaOffset);
                    }
                }
            }
        }
    }
    if (s.RefIdc) {
        if (s.Idr) {
            w.Flag(false);
            w.Flag(s.LongTermIdr);
        } else {
            w.Flag(s.Adaptive);
            if (s.Adaptive) {
                for (const TestMmco& m : s.Mmco) {
                    w.Ue(m.Op);
                    // Operation 5 takes no operand and operation 3 takes both.
                    if (m.Op == 1 || m.Op == 2 || m.Op == 3 || m.Op == 4 || m.Op == 6)
                        w.Ue(m.A);
                    if (m.Op == 3)
                        w.Ue(m.B);
                }
                w.Ue(0);
            }
        }
    }
    w.Se(0);  // slice_qp_delta
    w.Ue(1);  // deblocking off
    if (s.MbData.empty())
        w.U(8, 0xA5);  // stands for the macroblock data
    else
        w.Code(s.MbData);
    w.Trailing();
    // RefIdc must stay within 0 to 3 to fit its two bits: 1 gives 0x21, or 0x25 for an IDR slice.
    uint8_t header = uint8_t(s.RefIdc << 5 | (s.Idr ? 5 : 1));
    return AvcAnnexB(header, w.Bytes);
}
