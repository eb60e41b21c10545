// Decoded pictures of the libx264 matrix of media/make_h264_matrix.sh (presets, loop filter
// offsets, references, weights, B pictures, GOP shapes, larger pictures) against ffmpeg's
// framemd5 with the loop filter run: bit-exact, picture by picture in output order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "tests/h264/avc_picture_md5.h"

namespace avc_matrix_test {

using namespace avc_picture_md5;

std::string MatrixPath(const std::string& name) {
    return std::string(H264_MATRIX) + "/" + name;
}

// Every stream of the matrix, grouped as the script makes them.
const char* const kPresets[] = {"preset_ultrafast", "preset_superfast", "preset_veryfast",
                                "preset_faster",    "preset_fast",      "preset_medium",
                                "preset_slow",      "preset_slower",    "preset_veryslow"};
const char* const kFilterOffsets[] = {"deblock_m6_6", "deblock_6_m6", "deblock_6_m6_cavlc"};
const char* const kReferences[] = {"ref16",    "ref16_cavlc", "open_gop",      "open_gop_cavlc",
                                   "weightp0", "weightp1",    "weightp2",      "bf0",
                                   "bf3",      "intra_refresh", "intra_refresh_cavlc"};
const char* const kCorpusSettings[] = {"baseline",          "main_bf3",     "main_bf3_cavlc",
                                       "direct_temporal_cavlc", "slices4",   "slices4_cavlc",
                                       "slice_max_1500",    "high_cavlc",   "cqm_jvt",
                                       "cqm_jvt_cavlc",     "constrained_intra", "keyint1",
                                       "lossless"};
// Rewritten: disable_deblocking_filter_idc 2 in every slice of four-slice pictures.
const char* const kSliceEdges[] = {"slices4_edges", "slices4_offsets_edges"};
// Rewritten: the JVT matrices in the SPS only, explicit weights in B slices, Cr's quantiser
// offset apart from Cb's.
const char* const kParameters[] = {"cqm_in_sps", "b_explicit_weights", "cr_qp_offset"};
const char* const kSizes[] = {"size_848x480", "size_1008x576"};

template <size_t N>
void MatchFfmpeg(const char* const (&streams)[N]) {
    for (const char* name : streams) {
        const std::vector<std::string> want = Reference(MatrixPath(std::string(name) + ".plain.framemd5"));
        ASSERT_FALSE(want.empty()) << name;
        const std::vector<std::string> ours = DecodeMd5Lines(ReadStream(MatrixPath(std::string(name) + ".264")), 0);
        ASSERT_EQ(ours.size(), want.size()) << name;
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_EQ(ours[i], want[i]) << name << " picture " << i;
    }
}

TEST(AvcMatrix, PresetsMatchFfmpeg) { MatchFfmpeg(kPresets); }

TEST(AvcMatrix, FilterOffsetsMatchFfmpeg) { MatchFfmpeg(kFilterOffsets); }

TEST(AvcMatrix, ReferencesWeightsAndGopShapesMatchFfmpeg) { MatchFfmpeg(kReferences); }

TEST(AvcMatrix, CorpusSettingsMatchFfmpeg) { MatchFfmpeg(kCorpusSettings); }

TEST(AvcMatrix, SliceBoundariesLeftUnfilteredMatchFfmpeg) { MatchFfmpeg(kSliceEdges); }

TEST(AvcMatrix, RewrittenParametersMatchFfmpeg) { MatchFfmpeg(kParameters); }

TEST(AvcMatrix, LargerPicturesMatchFfmpeg) { MatchFfmpeg(kSizes); }

// The first ten access units of six streams (baseline, main CABAC with B pictures, high with
// 8x8 transforms and the JVT matrices, filter offsets, lossless, four slices): streams that stop
// before the pictures their last units wait for drain as ffmpeg's decode of the cut does.
const char* const kTenPictureCuts[] = {"cut10_baseline",     "cut10_main_bf3", "cut10_cqm_jvt",
                                       "cut10_deblock_m6_6", "cut10_lossless", "cut10_slices4"};

TEST(AvcMatrix, TenPictureCutsEqualFfmpeg) {
    MatchFfmpeg(kTenPictureCuts);
    for (const char* name : kTenPictureCuts)
        EXPECT_EQ(Reference(MatrixPath(std::string(name) + ".plain.framemd5")).size(), 10u) << name;
}

} // namespace avc_matrix_test
