// A global-motion stream through an IDCT that has no global motion (SIDC refuses the mode):
// each global-motion macroblock is moved by its averaged vector, so every block is predicted
// and nothing of what the picture buffer held before shows. The same decode with the heap's
// fresh and freed memory filled differently gives the same pictures, close to ffmpeg's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "runtime/tick.h"
#include "tests/tools/video_rig.h"
#include "tests/video/mpeg4/mpeg4_fixture_files.h"
#include "video/idct/sidc.h"

namespace {

constexpr size_t kGmcLuma = size_t(352) * 288;
constexpr size_t kGmcPicture = kGmcLuma * 3 / 2;
// The averaged vector stands for a warp that is nearly a translation here: measured 49 dB and
// more on every frame (the exact warp gives 66 dB and more).
constexpr double kGmcMinPsnr = 45.0;

double GmcLumaPsnr(const uint8_t* a, const uint8_t* b) {
    double sum = 0;
    for (size_t i = 0; i < kGmcLuma; i++) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(kGmcLuma) / sum);
}

// Fills what malloc hands out and what free gives back with the byte (0: no filling), where
// the C library can.
void FillHeap(int byte) {
#if defined(__GLIBC__)
    mallopt(M_PERTURB, byte);
#else
    (void)byte;
#endif
}

VideoRigResult DecodeThroughSidc(int heapByte) {
    FillHeap(heapByte);
    VideoRigOptions options;
    options.Idct = CLASS_SIDC;
    VideoRigResult result = VideoRigRun(Mpeg4FixturePath("xvid_gmc.avi"), options);
    FillHeap(0);
    return result;
}

TEST(Mpeg4GmcWithoutWarping, EveryPictureIsPredictedWhateverTheBuffersHeld) {
    const std::vector<int64_t> times = Mpeg4FixtureTimesMs("xvid_gmc.frames");
    const std::vector<uint8_t> luma = Mpeg4FixtureBytes("xvid_gmc.y");
    ASSERT_FALSE(times.empty());
    ASSERT_EQ(luma.size(), times.size() * kGmcLuma);
    const VideoRigResult first = DecodeThroughSidc(0);
    const VideoRigResult second = DecodeThroughSidc(0x55);
    ASSERT_EQ(first.Error, 0);
    ASSERT_EQ(second.Error, 0);
    ASSERT_EQ(first.Pictures.size(), times.size());
    ASSERT_EQ(second.Pictures.size(), times.size());
    for (size_t i = 0; i < first.Pictures.size(); i++) {
        const VideoPicture& p = first.Pictures[i];
        ASSERT_EQ(p.Bytes.size(), kGmcPicture) << "picture " << i;
        EXPECT_EQ(p.Time, second.Pictures[i].Time) << "picture " << i;
        EXPECT_TRUE(p.Bytes == second.Pictures[i].Bytes) << "picture " << i << " differs between the decodes";
        const int64_t ms = (p.Time * 1000 + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND;
        size_t frame = 0;
        while (frame < times.size() && std::llabs(times[frame] - ms) > 1)
            frame++;
        ASSERT_LT(frame, times.size()) << "picture " << i << " at " << ms << " ms";
        EXPECT_GE(GmcLumaPsnr(p.Bytes.data(), luma.data() + frame * kGmcLuma), kGmcMinPsnr)
            << "frame " << frame << " at " << times[frame] << " ms";
    }
}

}  // namespace
