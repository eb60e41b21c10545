// Decoded pictures of the libx264 matrix of media/make_h264_matrix.sh (presets, loop filter
// offsets, references, weights, B pictures, GOP shapes, larger pictures) against ffmpeg's
// framemd5 with the loop filter run: bit-exact, picture by picture in output order.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_test_support.h"
#include "tests/tools/md5.h"

namespace avc_matrix_test {

std::string MatrixPath(const std::string& name) {
    return std::string(H264_MATRIX) + "/" + name;
}

std::vector<uint8_t> ReadStream(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "size md5" of each line of ffmpeg's framemd5 (its last two columns).
std::vector<std::string> Reference(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ','))
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        if (fields.size() >= 2)
            lines.push_back(fields[fields.size() - 2] + " " + fields.back());
    }
    return lines;
}

std::vector<uint8_t> Cropped(const AvcDecoder& decoder, const AvcOutput& output) {
    const AvcSps* sps = decoder.ActiveSps;
    std::vector<uint8_t> bytes;
    for (int plane = 0; plane < 3; plane++) {
        const int w = plane ? (sps->DisplayWidth + 1) / 2 : sps->DisplayWidth;
        const int h = plane ? (sps->DisplayHeight + 1) / 2 : sps->DisplayHeight;
        for (int y = 0; y < h; y++) {
            const uint8_t* row = output.Plane[plane] + size_t(y) * size_t(sps->Pitch);
            bytes.insert(bytes.end(), row, row + w);
        }
    }
    return bytes;
}

std::vector<std::string> Decode(const std::vector<uint8_t>& data, uint32_t flags = AVCDEC_NO_DEBLOCK) {
    AvcTestHeap heap;
    AvcDecoder decoder;
    std::vector<std::string> lines;
    if (AvcInit(&decoder, 0, heap.Allocator(), 0) != 0)
        return lines;
    AvcOutput output;
    auto take = [&](int result) {
        if (result != 0)
            return;
        const std::vector<uint8_t> bytes = Cropped(decoder, output);
        lines.push_back(std::to_string(bytes.size()) + " " + Md5Hex(bytes.data(), bytes.size()));
    };
    for (auto [begin, end] : AvcAccessUnits(data.data(), data.size()))
        take(AvcDecode(&decoder, data.data() + begin, int(end - begin), nullptr, &output, nullptr,
                       nullptr, flags));
    for (int i = 0; i < 64; i++) {
        const int result =
            AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, flags | AVCDEC_FLUSH);
        if (result == -6)
            break;
        take(result);
    }
    AvcDone(&decoder);
    EXPECT_EQ(heap.Live(), 0);
    return lines;
}

// Every stream of the matrix, grouped as the script makes them.
const char* const kPresets[] = {"preset_ultrafast", "preset_superfast", "preset_veryfast",
                                "preset_faster",    "preset_fast",      "preset_medium",
                                "preset_slow",      "preset_slower",    "preset_veryslow"};
const char* const kFilterOffsets[] = {"deblock_m6_6", "deblock_6_m6", "deblock_6_m6_cavlc"};
const char* const kReferences[] = {"ref16",    "ref16_cavlc", "open_gop",      "open_gop_cavlc",
                                   "weightp0", "weightp1",    "weightp2",      "bf0",
                                   "bf3",      "intra_refresh", "intra_refresh_cavlc"};
const char* const kCorpusSettings[] = {"baseline",       "main_bf3_cavlc",    "direct_temporal_cavlc",
                                       "slices4",        "slices4_cavlc",     "slice_max_1500",
                                       "high_cavlc",     "cqm_jvt",           "cqm_jvt_cavlc",
                                       "constrained_intra", "keyint1",        "lossless"};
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
        const std::vector<std::string> ours = Decode(ReadStream(MatrixPath(std::string(name) + ".264")), 0);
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

} // namespace avc_matrix_test
