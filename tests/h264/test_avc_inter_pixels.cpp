// Decoded pictures of the CAVLC inter streams (P and B slices: skip runs, every partition,
// spatial and temporal direct, several references, explicit and implicit weights, slices,
// pictures of a P and a B slice)
// against ffmpeg's framemd5, without the loop filter (AVCDEC_NO_DEBLOCK against
// -skip_loop_filter all) and with it: bit-exact, picture by picture in output order.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_picture_md5.h"
#include "tests/h264/avc_rewriter.h"
#include "tests/h264/avc_test_support.h"
#include "tests/tools/md5.h"

namespace avc_inter_pixels_test {

std::string InterCorpusPath(const std::string& name) {
    return std::string(H264_INTER_CORPUS) + "/" + name;
}

using avc_picture_md5::ReadStream;
using avc_picture_md5::Reference;

std::vector<std::string> Decode(const std::vector<uint8_t>& data, uint32_t flags = AVCDEC_NO_DEBLOCK) {
    return avc_picture_md5::DecodeMd5Lines(data, flags);
}

// The streams decoded with the loop filter skipped (flags AVCDEC_NO_DEBLOCK, references NAME.framemd5)
// or run (flags 0, references NAME.plain.framemd5).
void MatchFfmpeg(uint32_t flags, const char* suffix) {
    const char* streams[] = {"baseline",     "baseline_slices4", "baseline_ref5",
                             "baseline_partitions", "main_bf3",  "main_temporal",
                             "main_partitions", "high_bf2", "high_cqm", "fade_weightp",
                             "size_16x16", "size_318x238", "baseline_slice_size",
                             "baseline_constrained", "high_cqmfile", "baseline_crop", "ref4_main",
                             "list0_weighted", "slices4_direct", "list0_swapped", "size_1008x576",
                             "mixed_slices"};
    for (const char* name : streams) {
        const std::vector<std::string> want = Reference(InterCorpusPath(std::string(name) + suffix));
        ASSERT_FALSE(want.empty()) << name;
        const std::vector<std::string> ours = Decode(ReadStream(InterCorpusPath(std::string(name) + ".264")), flags);
        ASSERT_EQ(ours.size(), want.size()) << name;
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_EQ(ours[i], want[i]) << name << " picture " << i;
    }
}

TEST(AvcInterPixels, MatchFfmpegWithoutLoopFilter) { MatchFfmpeg(AVCDEC_NO_DEBLOCK, ".framemd5"); }

TEST(AvcInterPixels, MatchFfmpegWithTheLoopFilter) { MatchFfmpeg(0, ".plain.framemd5"); }

// frame_num doubled with a missing frame before every picture, the lists modified to name the
// real pictures: the pictures are those of the original stream.
TEST(AvcInterPixels, GapStreamsDecodeAsTheOriginal) {
    const struct {
        const char* Name;
        int DefaultActive;
    } streams[] = {{"baseline", 3}, {"baseline_ref5", 5}};
    for (const auto& s : streams) {
        const std::vector<std::string> want = Reference(InterCorpusPath(std::string(s.Name) + ".framemd5"));
        const std::vector<uint8_t> original = ReadStream(InterCorpusPath(std::string(s.Name) + ".264"));
        const std::vector<uint8_t> gaps = RwFrameNumGaps(original, s.DefaultActive);
        ASSERT_NE(gaps, original) << s.Name;
        EXPECT_EQ(Decode(gaps), want) << s.Name;
    }
}

// Damaged inter streams: bits flipped past the first picture and cuts anywhere. The decoder
// stays inside its buffers (checked under the sanitizers), frees what it took and still hands
// out pictures.
TEST(AvcInterPixels, DamagedStreams) {
    for (const char* name : {"baseline_partitions", "main_temporal", "fade_weightp"}) {
        const std::vector<uint8_t> stream = ReadStream(InterCorpusPath(std::string(name) + ".264"));
        avc_picture_md5::ExpectDamagedCopiesDecode(stream, name, 12345u);
    }
}

} // namespace avc_inter_pixels_test
