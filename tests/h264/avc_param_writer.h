// Parameter sets written from their syntax elements, for tests that need sets no encoder makes.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/h264/avc_bit_writer.h"

// Turns plain field values into the bits of H.264 parameter sets, so a test can state exactly what
// a parser will read. A test fills a field struct and hands it to its writer, which emits the
// syntax elements in bitstream order and returns the payload bytes, with no start code or NAL
// header added here. Values are not checked, so sets that are out of range or contradict
// themselves can be written too. A field ruled out by an earlier flag, profile or type is left
// unwritten.
struct SpsFields {
    int Profile = 77;
    int Level = 30;
    uint64_t Id = 0;
    uint64_t ChromaFormat = 1;
    uint64_t BitDepthLuma = 0, BitDepthChroma = 0; // minus 8
    bool TransformBypass = false;
    // Scaling lists: -1 absent, else the delta list to write (empty for the matrix flag 0).
    bool ScalingMatrix = false;
    std::vector<std::vector<int>> ScalingLists; // 8 entries when ScalingMatrix; empty = absent
    // The two logs are written as they stand, so they hold the value minus 4: Log2MaxPocLsb = 2
    // announces 6-bit POC fields.
    uint64_t Log2MaxFrameNum = 0, PocType = 0, Log2MaxPocLsb = 2;
    bool DeltaPicOrderAlwaysZero = false;
    int64_t OffsetNonRef = 0, OffsetTopBottom = 0;
    std::vector<int64_t> CycleOffsets;
    uint64_t CycleLength = ~0ull; // written instead of the offsets' count when set
    uint64_t RefFrames = 4;
    bool Gaps = false;
    uint64_t WidthMbs = 11, HeightMbs = 9; // as pic_width_in_mbs, not minus 1
    bool FrameMbsOnly = true;
    bool Direct8x8 = true;
    bool Crop = false;
    uint64_t CropLeft = 0, CropRight = 0, CropTop = 0, CropBottom = 0;
    bool Vui = false;
    int AspectIdc = -1; // -1: no aspect_ratio_info
    int SarWidth = 0, SarHeight = 0;
    bool FullRange = false;
    int Matrix = -1; // -1: no colour description
    uint32_t UnitsInTick = 1, TimeScale = 50; // the timing information
    bool NalHrd = false, VclHrd = false;
    uint64_t CpbCnt = 1;
    // True lengths in bits, written minus 1 into 5-bit fields, so 1 to 32 fit; 24 goes out as 23.
    int CpbRemovalDelayLength = 24, DpbOutputDelayLength = 24, InitialDelayLength = 24;
    bool PicStruct = false;
    bool Restriction = false;
    uint64_t MaxNumReorder = 2;
};

inline void WriteHrd(AvcBitWriter* w, const SpsFields& f) {
    w->Ue(f.CpbCnt - 1);
    w->U(4, 0);
    w->U(4, 0);
    // The cap of 64 bounds the output when a test declares a huge CpbCnt. The count written above
    // is not capped, so such a set promises more entries than follow.
    for (uint64_t i = 0; i < f.CpbCnt && i < 64; i++) {
        w->Ue(1000);
        w->Ue(2000);
        w->Bit(0);
    }
    w->U(5, f.InitialDelayLength - 1);
    w->U(5, f.CpbRemovalDelayLength - 1);
    w->U(5, f.DpbOutputDelayLength - 1);
    w->U(5, 24);
}

inline std::vector<uint8_t> SpsRbsp(const SpsFields& f) {
    AvcBitWriter w;
    w.U(8, f.Profile);
    w.U(8, 0);
    w.U(8, f.Level);
    w.Ue(f.Id);
    int p = f.Profile;
    // Only these profiles carry the chroma format, bit depths and scaling lists; with the default
    // 77 those fields change nothing in the output.
    if (p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 || p == 118 ||
        p == 128 || p == 138 || p == 139 || p == 134 || p == 135) {
        w.Ue(f.ChromaFormat);
        if (f.ChromaFormat == 3)
            w.Bit(0);
        w.Ue(f.BitDepthLuma);
        w.Ue(f.BitDepthChroma);
        w.Flag(f.TransformBypass);
        w.Flag(f.ScalingMatrix);
        if (f.ScalingMatrix) {
            for (int i = 0; i < 8; i++) {
                // A list that is missing or empty gets a 0 flag, so ScalingLists may be shorter
                // than 8.
                bool present = i < int(f.ScalingLists.size()) && !f.ScalingLists[i].empty();
                w.Flag(present);
                if (present)
                    for (int d : f.ScalingLists[i])
                        w.Se(d);
            }
        }
    }
    w.Ue(f.Log2MaxFrameNum);
    w.Ue(f.PocType);
    if (f.PocType == 0) {
        w.Ue(f.Log2MaxPocLsb);
    } else if (f.PocType == 1) {
        w.Flag(f.DeltaPicOrderAlwaysZero);
        w.Se(f.OffsetNonRef);
        w.Se(f.OffsetTopBottom);
        // A CycleLength that is set replaces the count but not the offsets written after it:
        // length 255 with two offsets declares 255 and supplies 2.
        w.Ue(f.CycleLength != ~0ull ? f.CycleLength : f.CycleOffsets.size());
        for (int64_t o : f.CycleOffsets)
            w.Se(o);
    }
    w.Ue(f.RefFrames);
    w.Flag(f.Gaps);
    w.Ue(f.WidthMbs - 1);
    // With FrameMbsOnly off the standard counts this height in macroblock pairs, so 9 then means
    // 18 macroblock rows.
    w.Ue(f.HeightMbs - 1);
    w.Flag(f.FrameMbsOnly);
    if (!f.FrameMbsOnly)
        w.Bit(0);
    w.Flag(f.Direct8x8);
    w.Flag(f.Crop);
    if (f.Crop) {
        w.Ue(f.CropLeft);
        w.Ue(f.CropRight);
        w.Ue(f.CropTop);
        w.Ue(f.CropBottom);
    }
    w.Flag(f.Vui);
    if (f.Vui) {
        w.Flag(f.AspectIdc >= 0);
        if (f.AspectIdc >= 0) {
            w.U(8, f.AspectIdc);
            if (f.AspectIdc == 255) {
                w.U(16, f.SarWidth);
                w.U(16, f.SarHeight);
            }
        }
        w.Bit(0); // overscan
        // Either field needs this block; full range alone still writes it, with the colour
        // description flag at 0.
        bool signal = f.FullRange || f.Matrix >= 0;
        w.Flag(signal);
        if (signal) {
            w.U(3, 5);
            w.Flag(f.FullRange);
            w.Flag(f.Matrix >= 0);
            if (f.Matrix >= 0) {
                w.U(8, 1);
                w.U(8, 1);
                w.U(8, f.Matrix);
            }
        }
        w.Bit(0); // chroma_loc
        w.Bit(1); // timing
        w.U(32, f.UnitsInTick);
        w.U(32, f.TimeScale);
        w.Bit(1);
        w.Flag(f.NalHrd);
        if (f.NalHrd)
            WriteHrd(&w, f);
        w.Flag(f.VclHrd);
        if (f.VclHrd)
            WriteHrd(&w, f);
        // The low-delay flag exists only after at least one HRD; writing it otherwise would shift
        // the bits that follow.
        if (f.NalHrd || f.VclHrd)
            w.Bit(0);
        w.Flag(f.PicStruct);
        w.Flag(f.Restriction);
        if (f.Restriction) {
            w.Bit(1);
            w.Ue(0);
            w.Ue(0);
            w.Ue(16);
            w.Ue(16);
            w.Ue(f.MaxNumReorder);
            w.Ue(4);
        }
    }
    w.Trailing();
    return w.Bytes;
}

struct PpsFields {
    uint64_t Id = 0, SpsId = 0;
    bool Cabac = false;
    uint64_t SliceGroups = 1;
    uint64_t RefIdx0 = 3, RefIdx1 = 1; // as counts, not minus 1
    bool WeightedPred = false;
    int WeightedBipred = 0;
    int64_t QpMinus26 = 0, QsMinus26 = 0, ChromaOffset = 0;
    bool Deblocking = true, ConstrainedIntra = false, Redundant = false;
    // Guards the optional end of the PPS: while false, Transform8x8, ScalingMatrix and
    // SecondChromaOffset are not written.
    bool Tail = false;
    bool Transform8x8 = false;
    bool ScalingMatrix = false;
    std::vector<std::vector<int>> ScalingLists;
    int64_t SecondChromaOffset = 0;
};

inline std::vector<uint8_t> PpsRbsp(const PpsFields& f) {
    AvcBitWriter w;
    w.Ue(f.Id);
    w.Ue(f.SpsId);
    w.Flag(f.Cabac);
    w.Bit(0);
    w.Ue(f.SliceGroups - 1);
    if (f.SliceGroups > 1) {
        w.Ue(0); // slice_group_map_type 0: run lengths
        // One run per group, each stored minus 1, so 3 means four macroblocks.
        for (uint64_t i = 0; i < f.SliceGroups; i++)
            w.Ue(3);
    }
    w.Ue(f.RefIdx0 - 1);
    w.Ue(f.RefIdx1 - 1);
    w.Flag(f.WeightedPred);
    w.U(2, f.WeightedBipred);
    w.Se(f.QpMinus26);
    w.Se(f.QsMinus26);
    w.Se(f.ChromaOffset);
    w.Flag(f.Deblocking);
    w.Flag(f.ConstrainedIntra);
    w.Flag(f.Redundant);
    if (f.Tail) {
        w.Flag(f.Transform8x8);
        w.Flag(f.ScalingMatrix);
        if (f.ScalingMatrix) {
            // Six 4x4 lists, and two 8x8 lists more only when Transform8x8 was written as 1.
            int count = f.Transform8x8 ? 8 : 6;
            for (int i = 0; i < count; i++) {
                bool present = i < int(f.ScalingLists.size()) && !f.ScalingLists[i].empty();
                w.Flag(present);
                if (present)
                    for (int d : f.ScalingLists[i])
                        w.Se(d);
            }
        }
        w.Se(f.SecondChromaOffset);
    }
    w.Trailing();
    return w.Bytes;
}
