// Edited MPEG-4 Part 2 streams through DIVX and the software IDCT: an open-GOP stream and the
// same stream cut at its second I-VOP give exactly the pictures of ffmpeg's decode (the B
// pictures that refer to a picture before the cut are absent in both, the last reference
// picture is shown at the end of the stream), and a stream whose B pictures are packed with
// the P pictures before them decodes to the very pictures of the unpacked stream.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/tools/video_rig.h"

namespace {

constexpr size_t kEditLuma = size_t(352) * 288;
constexpr size_t kEditFrame = kEditLuma * 3 / 2;
constexpr double kEditMinPsnr = 45.0;

std::string EditFixture(const std::string& name) {
    return std::string(DIVX_EDIT_FIXTURES) + "/" + name;
}

double EditLumaPsnr(const uint8_t* a, const uint8_t* b) {
    double sum = 0;
    for (size_t i = 0; i < kEditLuma; i++) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(kEditLuma) / sum);
}

TEST(DivxEdits, OpenGopStreamsAndTheirCutGiveFfmpegsFrames) {
    struct Case {
        const char* Name;
        int Refused;  // B pictures whose earlier reference lies before the cut
    };
    for (const Case& c : {Case{"open", 0}, Case{"open_cut", 2}}) {
        SCOPED_TRACE(c.Name);
        const std::string name = c.Name;
        const std::vector<uint8_t> reference = test_support::FileBytes(EditFixture(name + ".yuv"));
        ASSERT_EQ(reference.size() % kEditFrame, 0u);
        ASSERT_GT(reference.size(), 0u);
        VideoRigOptions options;
        options.PassOverRefused = true;
        const VideoRigResult result = VideoRigRun(EditFixture(name + ".avi"), options);
        ASSERT_EQ(result.Error, 0);
        EXPECT_EQ(result.Refused, c.Refused);
        // Every frame, the last reference picture included; none that ffmpeg leaves out.
        ASSERT_EQ(result.Pictures.size(), reference.size() / kEditFrame);
        for (size_t i = 0; i < result.Pictures.size(); i++) {
            ASSERT_EQ(result.Pictures[i].Bytes.size(), kEditFrame) << "picture " << i;
            EXPECT_GE(EditLumaPsnr(result.Pictures[i].Bytes.data(), reference.data() + i * kEditFrame),
                      kEditMinPsnr)
                << "picture " << i;
        }
    }
}

TEST(DivxEdits, PackedBPicturesDecodeToTheUnpackedStreamsPictures) {
    const VideoRigResult plain = VideoRigRun(EditFixture("closed.avi"), {});
    const VideoRigResult packed = VideoRigRun(EditFixture("closed_packed.avi"), {});
    ASSERT_EQ(plain.Error, 0);
    ASSERT_EQ(packed.Error, 0);
    ASSERT_EQ(plain.Pictures.size(), test_support::FileBytes(EditFixture("closed.yuv")).size() / kEditFrame);
    ASSERT_EQ(packed.Pictures.size(), plain.Pictures.size());
    for (size_t i = 0; i < plain.Pictures.size(); i++)
        EXPECT_TRUE(packed.Pictures[i].Bytes == plain.Pictures[i].Bytes) << "picture " << i;
}

}  // namespace
