// Whole MPEG-4 part 2 streams of ffmpeg and libxvid against ffmpeg's own decode, matched by
// display time: every frame ffprobe lists is delivered once, at its time, with a luma PSNR of
// 45 dB or more against ffmpeg's picture of that time. Quarter-pel and global-motion streams
// go through SIDA, the rest through SIDC. The Wireless MMX routine set decodes the short
// streams to the very pictures of the portable set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "framework/node.h"
#include "runtime/cpu.h"
#include "runtime/tick.h"
#include "tests/tools/video_rig.h"
#include "tests/video/mpeg4/mpeg4_fixture_files.h"
#include "tests/video/idct/wmmx_test_support.h"
#include "video/idct/idct_kernels.h"
#include "video/idct/motion_comp_wmmx.h"
#include "video/idct/sida.h"
#include "video/idct/sidc.h"

namespace {

constexpr int kFixtureWidth = 352;
constexpr int kFixtureHeight = 288;
constexpr size_t kFixtureLuma = size_t(kFixtureWidth) * kFixtureHeight;
constexpr size_t kFixturePicture = kFixtureLuma * 3 / 2;
constexpr double kFixtureMinPsnr = 45.0;

int64_t PictureMs(const VideoPicture& p) {
    return (p.Time * 1000 + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND;
}

double FixtureLumaPsnr(const uint8_t* a, const uint8_t* b) {
    double sum = 0;
    for (size_t i = 0; i < kFixtureLuma; i++) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(kFixtureLuma) / sum);
}

struct FixtureCase {
    const char* File;  // the stream decoded
    const char* Name;  // its NAME.frames (ffprobe's times) and NAME.y (ffmpeg's luma planes)
    FourCC Idct;
};

void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.File;
}

std::string FixtureCaseName(const ::testing::TestParamInfo<FixtureCase>& info) {
    std::string name = info.param.File;
    for (char& ch : name)
        if (ch == '.')
            ch = '_';
    return name;
}

class Mpeg4Fixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(Mpeg4Fixtures, EveryFrameAtItsTimeMatchesFfmpegsDecode) {
    const FixtureCase& c = GetParam();
    std::vector<int64_t> times = Mpeg4FixtureTimesMs(std::string(c.Name) + ".frames");
    const int64_t delay = Mpeg4DecodingTimesDelayMs(c.File, std::string(c.Name) + ".frames");
    for (int64_t& time : times)
        time += delay;
    const std::vector<uint8_t> luma = Mpeg4FixtureBytes(std::string(c.Name) + ".y");
    ASSERT_FALSE(times.empty());
    ASSERT_EQ(luma.size(), times.size() * kFixtureLuma);
    VideoRigOptions options;
    options.Idct = c.Idct;
    const VideoRigResult result = VideoRigRun(Mpeg4FixturePath(c.File), options);
    ASSERT_EQ(result.Error, 0);
    std::vector<int> seen(times.size(), 0);
    for (size_t i = 0; i < result.Pictures.size(); i++) {
        const VideoPicture& p = result.Pictures[i];
        const int64_t ms = PictureMs(p);
        // Ticks are 1/16384 s: a time may round to the neighbouring millisecond.
        size_t frame = 0;
        while (frame < times.size() && std::llabs(times[frame] - ms) > 1)
            frame++;
        ASSERT_LT(frame, times.size()) << "picture " << i << " at " << ms << " ms is no frame of ffprobe's";
        ASSERT_EQ(p.Bytes.size(), kFixturePicture) << "picture " << i;
        seen[frame]++;
        EXPECT_GE(FixtureLumaPsnr(p.Bytes.data(), luma.data() + frame * kFixtureLuma), kFixtureMinPsnr)
            << "frame " << frame << " at " << times[frame] << " ms";
    }
    for (size_t frame = 0; frame < times.size(); frame++)
        EXPECT_EQ(seen[frame], 1) << "frame " << frame << " at " << times[frame] << " ms";
}

double FixturePlanePsnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// The short streams in display order, all three planes: chroma takes its own vectors (halved
// quarter-pel ones, global motion, bidirectional averages) and its own prediction routines.
class Mpeg4ShortFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(Mpeg4ShortFixtures, MatchFfmpegsDecodeInEveryPlane) {
    const FixtureCase& c = GetParam();
    const std::vector<uint8_t> reference = Mpeg4FixtureBytes(std::string(c.Name) + ".yuv");
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(reference.size() % kFixturePicture, 0u);
    VideoRigOptions options;
    options.Idct = c.Idct;
    const VideoRigResult result = VideoRigRun(Mpeg4FixturePath(c.File), options);
    ASSERT_EQ(result.Error, 0);
    ASSERT_EQ(result.Pictures.size(), reference.size() / kFixturePicture);
    const struct {
        const char* Plane;
        size_t Start;
        size_t Size;
    } planes[] = {{"Y", 0, kFixtureLuma}, {"U", kFixtureLuma, kFixtureLuma / 4},
                  {"V", kFixtureLuma * 5 / 4, kFixtureLuma / 4}};
    for (size_t i = 0; i < result.Pictures.size(); i++) {
        ASSERT_EQ(result.Pictures[i].Bytes.size(), kFixturePicture) << "picture " << i;
        for (const auto& plane : planes)
            EXPECT_GE(FixturePlanePsnr(result.Pictures[i].Bytes.data() + plane.Start,
                                       reference.data() + i * kFixturePicture + plane.Start, plane.Size),
                      kFixtureMinPsnr)
                << plane.Plane << " of picture " << i;
    }
}

// Under qemu-arm the short streams stand for the long ones.
#if defined(__arm__)
INSTANTIATE_TEST_SUITE_P(Streams, Mpeg4Fixtures,
                         ::testing::Values(FixtureCase{"closed_12.avi", "closed_12", CLASS_SIDC},
                                           FixtureCase{"qpel_12.avi", "qpel_12", CLASS_SIDA},
                                           FixtureCase{"xvid_gmc_12.avi", "xvid_gmc_12", CLASS_SIDA}),
                         FixtureCaseName);
#else
INSTANTIATE_TEST_SUITE_P(
    Streams, Mpeg4Fixtures,
    ::testing::Values(FixtureCase{"closed.avi", "closed", CLASS_SIDC}, FixtureCase{"open.avi", "open", CLASS_SIDC},
                      FixtureCase{"open.m4v", "open", CLASS_SIDC}, FixtureCase{"bf0.avi", "bf0", CLASS_SIDC},
                      FixtureCase{"g250.avi", "g250", CLASS_SIDC},
                      FixtureCase{"mpeg_quant.avi", "mpeg_quant", CLASS_SIDC},
                      FixtureCase{"ps1000.avi", "ps1000", CLASS_SIDC}, FixtureCase{"qpel.avi", "qpel", CLASS_SIDA},
                      FixtureCase{"qpel.mp4", "qpel", CLASS_SIDA}, FixtureCase{"raw.m4v", "raw", CLASS_SIDC},
                      FixtureCase{"r1.avi", "r1", CLASS_SIDC}, FixtureCase{"r1.mp4", "r1", CLASS_SIDC},
                      FixtureCase{"r1.m4v", "r1", CLASS_SIDC},
                      FixtureCase{"xvid.avi", "xvid", CLASS_SIDC},
                      FixtureCase{"xvid_gmc.avi", "xvid_gmc", CLASS_SIDA},
                      FixtureCase{"xvid_gmc.m4v", "xvid_gmc", CLASS_SIDA},
                      FixtureCase{"closed_12.avi", "closed_12", CLASS_SIDC}),
    FixtureCaseName);
#endif

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg4ShortFixtures,
                         ::testing::Values(FixtureCase{"closed_12.avi", "closed_12", CLASS_SIDC},
                                           FixtureCase{"qpel_12.avi", "qpel_12", CLASS_SIDA},
                                           FixtureCase{"xvid_gmc_12.avi", "xvid_gmc_12", CLASS_SIDA}),
                         FixtureCaseName);

// ---- the Wireless MMX routine set on whole streams ----

bool gWmmxInPlace = false;

// Puts the Wireless MMX set in the new IDCT node. On ARM the node took it when it was made
// (the CPU flags have Wireless MMX); natively its source compiled against the model of the
// intrinsics is installed here, with the copies SIDA keeps of SIDC's routines. Where an
// emulator's saturating byte additions are wrong, the portable DC kernel takes the set's place.
void UseWmmxSet(Node* node) {
    SidcNode* s = AsSidc(node);
#if !defined(__arm__)
    SidcInstallWmmx(s);
    SidcSelectPrediction(s);
    if (NodeIsA(node, CLASS_SIDA)) {
        SidaNode* a = AsSida(&s->Idct);
        for (int rounding = 0; rounding < MC_ROUNDINGS; ++rounding) {
            a->Qpel[2 * rounding][0] = s->Routines.McSets[rounding][0];
            a->Qpel[2 * rounding + 1][0] = s->Routines.Copy16;
        }
        s->Idct.InterGmc = s->Routines.InterBlockGmc;
    }
#endif
    gWmmxInPlace = s->Routines.InterBlockP == WmmxInterBlockP && s->Routines.Copy16 == WmmxCopy16 &&
                   s->Routines.AddDc == IdctAddDcWmmx &&
                   (!NodeIsA(node, CLASS_SIDA) || (s->Idct.InterGmc == WmmxInterBlockGmc &&
                                                   AsSida(&s->Idct)->Qpel[1][0] == WmmxCopy16));
    if (!WmmxSaturates())
        s->Routines.AddDc = IdctAddDc;
}

class Mpeg4WmmxDecodes : public ::testing::TestWithParam<FixtureCase> {
protected:
    void SetUp() override {
        if (!WmmxRuns())
            GTEST_SKIP() << "no Wireless MMX on this core";
    }
    void TearDown() override {
        CpuSetFlagsMask(CPU_FLAG_ALL);
        CpuSetFlags(0);
    }
};

TEST_P(Mpeg4WmmxDecodes, GiveThePortableSetsPictures) {
    const FixtureCase& c = GetParam();
    VideoRigOptions options;
    options.Idct = c.Idct;
    // Wireless MMX masked off: the portable set.
    CpuSetFlags(CPU_FLAG_IWMMXT);
    CpuSetFlagsMask(CPU_FLAG_ALL & ~CPU_FLAG_IWMMXT);
    const VideoRigResult portable = VideoRigRun(Mpeg4FixturePath(c.File), options);
    CpuSetFlagsMask(CPU_FLAG_ALL);
    gWmmxInPlace = false;
    options.IdctMade = UseWmmxSet;
    const VideoRigResult wmmx = VideoRigRun(Mpeg4FixturePath(c.File), options);
    ASSERT_TRUE(gWmmxInPlace);
    ASSERT_EQ(portable.Error, 0);
    ASSERT_EQ(wmmx.Error, 0);
    ASSERT_EQ(portable.Pictures.size(), Mpeg4FixtureTimesMs(std::string(c.Name) + ".frames").size());
    ASSERT_EQ(wmmx.Pictures.size(), portable.Pictures.size());
    for (size_t i = 0; i < portable.Pictures.size(); i++) {
        EXPECT_EQ(wmmx.Pictures[i].Time, portable.Pictures[i].Time) << "picture " << i;
        EXPECT_TRUE(wmmx.Pictures[i].Bytes == portable.Pictures[i].Bytes) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg4WmmxDecodes,
                         ::testing::Values(FixtureCase{"closed_12.avi", "closed_12", CLASS_SIDC},
                                           FixtureCase{"qpel_12.avi", "qpel_12", CLASS_SIDA},
                                           FixtureCase{"xvid_gmc_12.avi", "xvid_gmc_12", CLASS_SIDA}),
                         FixtureCaseName);

}  // namespace
