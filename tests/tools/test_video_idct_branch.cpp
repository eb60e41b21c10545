// The video rig's IDCT branch (codec -> IDCT node -> capture) with the test-only block codec,
// whose pictures are known: at full size they are the coded pictures, at Shift 1 and 2 and
// turned they are ffmpeg's half- and quarter-size scaling and transposition of them; and
// videodump's options drive the same branch end to end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tests/support/test_files.h"
#include "tests/tools/idct_block_codec.h"
#include "tests/tools/video_rig.h"
#include "video/idct/sida.h"

namespace {

std::string IdctFixture(const std::string& name) { return std::string(IDCT_RIG_FIXTURES) + "/" + name; }

std::vector<int64_t> IdctTimes() {
    std::vector<int64_t> times;
    std::istringstream in(test_support::FileText(IdctFixture("blocks.pts")));
    for (int64_t t = 0; in >> t;)
        times.push_back(t);
    return times;
}

std::string IdctMs(Tick time) {
    return std::to_string((int64_t(time) * 1000 + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND);
}

struct IdctBranchCase {
    const char* Name;
    FourCC Idct;
    int Shift;
    bool Transpose;
    const char* Reference;  // ffmpeg's version of the coded pictures
    int Width;              // of the delivered pictures, as stored
    int Height;
};

const IdctBranchCase kIdctBranchCases[] = {
    {"full size", 0, 0, false, "blocks.yuv", 64, 48},
    {"half size", 0, 1, false, "blocks.half.yuv", 32, 24},
    {"quarter size", 0, 2, false, "blocks.quarter.yuv", 16, 12},
    {"turned", 0, 0, true, "blocks.turned.yuv", 48, 64},
    {"SIDA full size", CLASS_SIDA, 0, false, "blocks.yuv", 64, 48},
    {"SIDA turned", CLASS_SIDA, 0, true, "blocks.turned.yuv", 48, 64},
};

TEST(VideoRigIdct, PicturesEqualFfmpegsScalingAndTransposition) {
    const std::vector<int64_t> times = IdctTimes();
    ASSERT_EQ(times.size(), 8u);
    for (const IdctBranchCase& c : kIdctBranchCases) {
        VideoRigOptions options;
        options.Idct = c.Idct;
        options.Shift = c.Shift;
        options.Transpose = c.Transpose;
        const VideoRigResult result = VideoRigRun(IdctFixture("blocks.avi"), options);
        ASSERT_EQ(result.Error, 0) << c.Name;
        EXPECT_EQ(result.Codec, CLASS_IDTB) << c.Name;
        const std::string reference = test_support::FileText(IdctFixture(c.Reference));
        const size_t frameBytes = size_t(c.Width * c.Height * 3 / 2);
        ASSERT_EQ(reference.size(), frameBytes * times.size()) << c.Name;
        ASSERT_EQ(result.Pictures.size(), times.size()) << c.Name;
        EXPECT_EQ(result.Format.Width, c.Width) << c.Name;
        EXPECT_EQ(result.Format.Height, c.Height) << c.Name;
        EXPECT_EQ(bool(result.Format.Direction & DIR_SWAPXY), c.Transpose) << c.Name;
        for (size_t i = 0; i < times.size(); ++i) {
            const VideoPicture& picture = result.Pictures[i];
            EXPECT_EQ(IdctMs(picture.Time), std::to_string(times[i])) << c.Name << " frame " << i;
            const std::string want = reference.substr(i * frameBytes, frameBytes);
            EXPECT_EQ(std::string(picture.Bytes.begin(), picture.Bytes.end()), want) << c.Name << " frame " << i;
        }
    }
}

#ifdef VIDEODUMP
// videodump prints "pts_ms,md5" of what the rig delivers and writes the pictures with --out.
TEST(VideoRigIdct, VideodumpOptionsDriveTheIdctBranch) {
    const std::vector<int64_t> times = IdctTimes();
    const std::string out = testing::TempDir() + "video_idct_" + std::to_string(getpid());
    struct Run {
        const char* Options;
        const char* Reference;
    };
    for (const Run& run : {Run{"", "blocks.yuv"}, Run{"--shift 1", "blocks.half.yuv"},
                           Run{"--shift 2", "blocks.quarter.yuv"}, Run{"--transpose", "blocks.turned.yuv"},
                           Run{"--idct SIDA --transpose", "blocks.turned.yuv"}}) {
        const std::string command = std::string(VIDEODUMP) + " " + run.Options + " --out " + out + ".raw " +
                                    IdctFixture("blocks.avi") + " > " + out + ".txt";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string reference = test_support::FileText(IdctFixture(run.Reference));
        EXPECT_EQ(test_support::FileText(out + ".raw"), reference) << run.Options;
        const size_t frameBytes = reference.size() / times.size();
        std::string lines;
        for (size_t i = 0; i < times.size(); ++i) {
            const std::string frame = reference.substr(i * frameBytes, frameBytes);
            lines += std::to_string(times[i]) + "," + VideoMd5(std::vector<uint8_t>(frame.begin(), frame.end())) + "\n";
        }
        EXPECT_EQ(test_support::FileText(out + ".txt"), lines) << run.Options;
    }
    // A class that is no IDCT node cannot stand in for one.
    const std::string wrong =
        std::string(VIDEODUMP) + " --idct VCAP " + IdctFixture("blocks.avi") + " > /dev/null 2>&1";
    EXPECT_NE(std::system(wrong.c_str()), 0);
    for (const char* ext : {".raw", ".txt"})
        std::remove((out + ext).c_str());
}
#endif

}  // namespace
