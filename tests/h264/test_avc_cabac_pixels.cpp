// Decoded pictures of the CABAC streams of media/make_h264_cabac_corpus.sh against ffmpeg's
// framemd5, without the loop filter and with it: bit-exact, picture by picture in output order.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_picture_md5.h"
#include "tests/h264/avc_test_support.h"
#include "tests/tools/md5.h"

namespace avc_cabac_pixels_test {

std::string CabacCorpusPath(const std::string& name) {
    return std::string(H264_CABAC_CORPUS) + "/" + name;
}

using avc_picture_md5::ReadStream;
using avc_picture_md5::Reference;

std::vector<std::string> Decode(const std::vector<uint8_t>& data, uint32_t flags = AVCDEC_NO_DEBLOCK) {
    return avc_picture_md5::DecodeMd5Lines(data, flags);
}

const char* const IntraStreams[] = {"intra_main",   "intra_high",    "intra_high_cqm", "intra_slices",
                                   "intra_low_qp", "intra_318x238", "intra_16x16"};
const char* const InterStreams[] = {"p_main", "p_ref4",     "p_partitions", "p_high",
                                    "b_main", "b_temporal", "b_high",       "b_weightp"};

// The streams decoded with the loop filter skipped (flags AVCDEC_NO_DEBLOCK, references
// NAME.framemd5) or run (flags 0, references NAME.plain.framemd5).
template <size_t N>
void MatchFfmpeg(const char* const (&streams)[N], uint32_t flags, const char* suffix) {
    for (const char* name : streams) {
        const std::vector<std::string> want = Reference(CabacCorpusPath(std::string(name) + suffix));
        ASSERT_FALSE(want.empty()) << name;
        const std::vector<std::string> ours = Decode(ReadStream(CabacCorpusPath(std::string(name) + ".264")), flags);
        ASSERT_EQ(ours.size(), want.size()) << name;
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_EQ(ours[i], want[i]) << name << " picture " << i;
    }
}

TEST(AvcCabacPixels, IntraStreamsMatchFfmpegWithoutLoopFilter) {
    MatchFfmpeg(IntraStreams, AVCDEC_NO_DEBLOCK, ".framemd5");
}

TEST(AvcCabacPixels, InterStreamsMatchFfmpegWithoutLoopFilter) {
    MatchFfmpeg(InterStreams, AVCDEC_NO_DEBLOCK, ".framemd5");
}

TEST(AvcCabacPixels, IntraStreamsMatchFfmpegWithTheLoopFilter) { MatchFfmpeg(IntraStreams, 0, ".plain.framemd5"); }

TEST(AvcCabacPixels, InterStreamsMatchFfmpegWithTheLoopFilter) { MatchFfmpeg(InterStreams, 0, ".plain.framemd5"); }

// Lossless pictures equal their source.
TEST(AvcCabacPixels, LosslessStreamEqualsItsSource) {
    const std::vector<std::string> want = Reference(CabacCorpusPath("lossless.framemd5"));
    const std::vector<std::string> ours = Decode(ReadStream(CabacCorpusPath("lossless.264")));
    ASSERT_EQ(ours, want);
    const std::vector<uint8_t> source = ReadStream(CabacCorpusPath("lossless.yuv"));
    const size_t frame = 176 * 144 * 3 / 2;
    ASSERT_EQ(source.size(), frame * ours.size());
    for (size_t i = 0; i < ours.size(); i++)
        EXPECT_EQ(ours[i], std::to_string(frame) + " " + Md5Hex(source.data() + i * frame, frame)) << i;
}

// Bit flips inside one picture of an all-IDR stream: decoding stays inside the buffers, every
// picture is handed out, and every other picture is still exact.
TEST(AvcCabacPixels, DamagedPictureLeavesTheOthersExact) {
    const std::vector<uint8_t> stream = ReadStream(CabacCorpusPath("intra_high.264"));
    const std::vector<std::string> want = Reference(CabacCorpusPath("intra_high.framemd5"));
    const auto units = AvcAccessUnits(stream.data(), stream.size());
    ASSERT_EQ(units.size(), want.size());
    uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (size_t damaged : {size_t(1), size_t(4), units.size() - 1}) {
        for (int flips : {1, 8, 64}) {
            SCOPED_TRACE(testing::Message() << "picture " << damaged << " flips " << flips);
            std::vector<uint8_t> bad = stream;
            const size_t begin = units[damaged].first, end = units[damaged].second;
            // Past the parameter sets and slice header of the unit.
            const size_t from = begin + (end - begin) / 4;
            for (int i = 0; i < flips; i++) {
                const size_t bit = 8 * from + next() % ((end - from) * 8);
                bad[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
            }
            const std::vector<std::string> ours = Decode(bad);
            ASSERT_EQ(ours.size(), want.size());
            for (size_t i = 0; i < want.size(); i++) {
                if (i == damaged)
                    continue;
                EXPECT_EQ(ours[i], want[i]) << "picture " << i;
            }
        }
    }
}

// Flipped bits and truncation anywhere in P and B streams: no fault leaves the buffers (the
// sanitizer builds check), and pictures are still handed out.
TEST(AvcCabacPixels, DamagedInterStreams) {
    for (const char* name : {"p_partitions", "b_high", "b_temporal", "lossless"}) {
        const std::vector<uint8_t> stream = ReadStream(CabacCorpusPath(std::string(name) + ".264"));
        avc_picture_md5::ExpectDamagedCopiesDecode(stream, name, 4242u);
    }
}

} // namespace avc_cabac_pixels_test
