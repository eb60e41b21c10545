// MPEG-4 part 2 streams made by ffmpeg (and libxvid) decode through DIVX and the software
// IDCT to ffmpeg's own decode: every picture in display order with a luma PSNR of 45 dB or
// more. The streams exercise resync markers, B pictures with bit-less skipped macroblocks,
// intra AC prediction across quantisers, MPEG-type dequantisation and small video packets.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tools/video_rig.h"

namespace {

constexpr int kDivxWidth = 352;
constexpr int kDivxHeight = 288;
constexpr size_t kDivxLuma = size_t(kDivxWidth) * kDivxHeight;
constexpr size_t kDivxFrame = kDivxLuma * 3 / 2;
constexpr double kDivxMinPsnr = 45.0;

std::string DivxFixture(const std::string& name) {
    return std::string(DIVX_FIXTURES) + "/" + name;
}

double LumaPsnr(const uint8_t* a, const uint8_t* b) {
    double sum = 0;
    for (size_t i = 0; i < kDivxLuma; i++) {
        double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(kDivxLuma) / sum);
}

struct DivxCase {
    const char* Name;
    int Missing;  // pictures the decoder may still hold back at the end of the stream
};

void PrintTo(const DivxCase& c, std::ostream* os) {
    *os << c.Name;
}

class DivxFrames : public ::testing::TestWithParam<DivxCase> {};

TEST_P(DivxFrames, MatchFfmpegsDecode) {
    const DivxCase& c = GetParam();
    std::ifstream in(DivxFixture(std::string(c.Name) + ".yuv"), std::ios::binary);
    std::vector<uint8_t> reference((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(reference.size() % kDivxFrame, 0u);
    const size_t frames = reference.size() / kDivxFrame;
    ASSERT_GT(frames, 0u);

    VideoRigResult result = VideoRigRun(DivxFixture(std::string(c.Name) + ".avi"), VideoRigOptions{});
    ASSERT_EQ(result.Error, 0);
    ASSERT_LE(result.Pictures.size(), frames);
    ASSERT_GE(result.Pictures.size() + size_t(c.Missing), frames);
    for (size_t i = 0; i < result.Pictures.size(); i++) {
        const std::vector<uint8_t>& picture = result.Pictures[i].Bytes;
        ASSERT_EQ(picture.size(), kDivxFrame) << "picture " << i;
        EXPECT_GE(LumaPsnr(picture.data(), reference.data() + i * kDivxFrame), kDivxMinPsnr)
            << c.Name << " picture " << i;
    }
}

// Streams with B pictures may end with the last reference picture still held for display.
INSTANTIATE_TEST_SUITE_P(Streams, DivxFrames,
                         ::testing::Values(DivxCase{"packets", 0}, DivxCase{"bframes", 1},
                                           DivxCase{"acpred", 0}, DivxCase{"mpegquant", 0},
                                           DivxCase{"smallpackets", 0}, DivxCase{"xvid", 1}),
                         [](const ::testing::TestParamInfo<DivxCase>& info) { return std::string(info.param.Name); });

}  // namespace
