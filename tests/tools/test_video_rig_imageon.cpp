// Hardware decoding through the ATI Imageon's AHII node on the library's model: the video
// rig's pictures from an AHI_ output (the model's copies of the frames its overlay showed,
// with their stamps) against the software IDCT's decode of the same file, every frame 45 dB or
// more in every plane: MPEG-4 with and without B pictures, MPEG-1 with B pictures, the model's
// colour shift with the compensation on, transposed frames against the software decode
// transposed as ffmpeg's transpose=0 does it, and a brightness change during the run (the
// frames held re-rendered) against the decode brightened by the blitter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "host/device/models/ahi_model.h"
#include "tests/support/test_files.h"
#include "framework/context.h"
#include "host/device/device_profile.h"
#include "tests/tools/video_rig.h"
#include "tests/tools/videocmp.h"
#include "video/idct/sidc.h"
#include "video_out/blitter.h"
#include "video_out/imageon.h"

namespace {

constexpr double kImageonMinPsnr = 45.0;

struct ImageonCase {
    const char* Path;
    const char* Name;
    bool ColourShift = false;  // the model shifts half-pel inter blocks; the node compensates
    uint32_t Turn = 0;         // the output's turn; with the swap bit the frames are transposed
    int BrightnessAt = -1;     // the brightness becomes kImageonBrightness after so many pictures
};

constexpr int kImageonBrightness = 12;

// The pictures from index first on brightened as the blitter brightens them.
void ImageonBrighten(VideoFrames* frames, const VideoFormat& like, size_t first) {
    VideoFormat format = like;
    format.Direction = 0;
    VideoFormatSetPitch(&format);
    const size_t luma = size_t(format.Width) * size_t(format.Height);
    const size_t bytes = luma * 3 / 2;
    for (size_t i = first; i < frames->TimesMs.size(); ++i) {
        uint8_t* picture = frames->Bytes.data() + i * bytes;
        std::vector<uint8_t> copy(picture, picture + bytes);
        PlaneSet from{{copy.data(), copy.data() + luma, copy.data() + luma + luma / 4}};
        PlaneSet to{{picture, picture + luma, picture + luma + luma / 4}};
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        fx.Brightness = kImageonBrightness;
        ASSERT_EQ(BlitterConvertFrame(&format, &format, &from, &to, &fx), 0);
    }
}

class ImageonDecoding : public ::testing::TestWithParam<ImageonCase> {
protected:
    void SetUp() override {
        host::DeviceProfile profile;
        host::DeviceProfileBuiltIn("desktop", &profile);
        host::ProfileLibrary library{"ACE_DDI.DLL", {}};
        for (const char* name :
             {"AhiInit", "AhiTerm", "AhiDevEnum", "AhiDevOpen", "AhiDevClose",
              "AhiDevClientVersion", "AhiDispModeGet", "AhiDispModeEnum", "AhiDispSurfGet",
              "AhiSurfGetLargestFreeBlockSize", "AhiSurfAlloc", "AhiSurfReuse", "AhiSurfFree",
              "AhiSurfLock", "AhiSurfUnlock", "AhiSurfInfo", "AhiSurfPlaneInfo", "AhiDrawRopSet",
              "AhiDrawSurfSrcSet", "AhiDrawSurfDstSet", "AhiDrawIdle", "AhiDispWaitVBlank",
              "AhiDrawBitBlt", "AhiDrawStretchBlt", "AhiDrawRotateBlt", "AhiDispOverlayCaps",
              "AhiDispOverlayState", "AhiDispOverlayPos", "AhiDispOverlaySurf", "AhiIDCTOpen",
              "AhiIDCTClose", "AhiIDCTPropGet", "AhiIDCTPropSet", "AhiIDCTFrameStart",
              "AhiIDCTFrameEnd", "AhiIDCTMComp8x8", "AhiIDCTMComp", "AhiIDCT8x8"})
            library.Exports.push_back(name);
        profile.Libraries.push_back(library);
        profile_ = profile;
        host::DeviceProfileSetForTest(&profile_);
        host::AhiModelReset();
    }
    // The rig's context is shared: the output's classes go after the suite, as the next
    // device lacks them.
    static void TearDownTestSuite() {
        Context* ctx = VideoRigContext();
        for (FourCC id : {CLASS_AHI_, CLASS_AHII})
            if (NodeClass* cls = ClassFind(ctx, id))
                ClassUnregister(ctx, cls);
        // Output classes probed meanwhile on this device are probed again on the next.
        for (size_t i = 0; i < ArrayCount<NodeClass*>(&ctx->Classes); ++i) {
            NodeClass* cls = ArrayBegin<NodeClass*>(&ctx->Classes)[i];
            if (cls->State == CLASS_DISABLED)
                cls->State = CLASS_WAITING;
        }
    }
    void TearDown() override {
        host::AhiModelReset();
        host::DeviceProfileSetForTest(nullptr);
    }
    host::DeviceProfile profile_;
};

// Pictures of w x h in 4:2:0 planes with rows and columns exchanged, plane by plane.
std::vector<uint8_t> ImageonTransposed(const std::vector<uint8_t>& bytes, int width, int height) {
    std::vector<uint8_t> out(bytes.size());
    const size_t picture = size_t(width) * size_t(height) * 3 / 2;
    for (size_t at = 0; at + picture <= bytes.size(); at += picture) {
        size_t plane = at;
        for (int c = 0; c < 3; ++c) {
            const int w = c ? width / 2 : width, h = c ? height / 2 : height;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    out[plane + size_t(x) * size_t(h) + size_t(y)] =
                        bytes[plane + size_t(y) * size_t(w) + size_t(x)];
            plane += size_t(w) * size_t(h);
        }
    }
    return out;
}

// The transposition above is ffmpeg's transpose=0 of tests/media/make_video_fixtures.sh's
// planar frames.
TEST(ImageonDecodingOracle, TheTranspositionIsFfmpegs) {
    const std::vector<uint8_t> upright =
        test_support::FileBytes(test_support::FixturePath(VIDEO_FIXTURES, "i420.raw"));
    const std::vector<uint8_t> turned =
        test_support::FileBytes(test_support::FixturePath(VIDEO_FIXTURES, "i420.t.raw"));
    ASSERT_FALSE(upright.empty());
    ASSERT_EQ(upright.size() % (64 * 48 * 3 / 2), 0u);
    EXPECT_EQ(ImageonTransposed(upright, 64, 48), turned);
}

VideoFrames ImageonFramesOf(const VideoRigResult& result) {
    VideoFrames frames;
    for (const VideoPicture& picture : result.Pictures) {
        frames.Bytes.insert(frames.Bytes.end(), picture.Bytes.begin(), picture.Bytes.end());
        frames.TimesMs.push_back(picture.Time * 1000 / TICKS_PER_SECOND);
    }
    return frames;
}

TEST_P(ImageonDecoding, ChipPicturesMatchTheSoftwareDecode) {
    const std::string path = GetParam().Path;
    VideoRigOptions software;
    software.Idct = CLASS_SIDC;
    const VideoRigResult reference = VideoRigRun(path, software);
    ASSERT_EQ(reference.Error, 0);
    ASSERT_FALSE(reference.Pictures.empty());
    host::AhiScript script;
    // The display mode is the desktop screen's, upright.
    script.Devices[0].Mode = host::AhiDisplayMode{640, 480, 5, 0, 0, 0};
    script.ColourShift = GetParam().ColourShift;
    if (!GetParam().ColourShift)
        script.Devices[0].ChipId = 0x57441003;  // a chip without the shift: no compensation
    host::AhiModelScript(script);
    VideoRigOptions chip;
    chip.Output = CLASS_AHI_;
    chip.OutputTurn = GetParam().Turn;
    chip.OutputBrightnessAt = GetParam().BrightnessAt;
    chip.OutputBrightness = kImageonBrightness;
    const VideoRigResult decoded = VideoRigRun(path, chip);
    ASSERT_EQ(decoded.Error, 0);
    ASSERT_FALSE(decoded.Pictures.empty());
    ASSERT_EQ(decoded.BrightFrom, GetParam().BrightnessAt);
    const bool transposed = (GetParam().Turn & DIR_SWAPXY) != 0;
    const int width = reference.Format.Width, height = reference.Format.Height;
    ASSERT_EQ(decoded.Format.Width, transposed ? height : width);
    ASSERT_EQ(decoded.Format.Height, transposed ? width : height);
    VideoFrames expected = ImageonFramesOf(reference);
    // A brightness change re-renders the frames the chip holds: the pictures after it are the
    // software decode brightened.
    if (decoded.BrightFrom >= 0) {
        ASSERT_NO_FATAL_FAILURE(
            ImageonBrighten(&expected, reference.Format, size_t(decoded.BrightFrom)));
    }
    if (transposed)
        expected.Bytes = ImageonTransposed(expected.Bytes, width, height);
    const std::vector<size_t> planes =
        VideoPlaneSizes("yuv420p", decoded.Format.Width, decoded.Format.Height);
    const VideoCompareResult compared =
        VideoCompare(expected, ImageonFramesOf(decoded), planes, kImageonMinPsnr, 1);
    EXPECT_TRUE(compared.Passed()) << VideoCompareReport(compared);
    std::printf("%s: %zu pictures, least PSNR %.2f dB\n", GetParam().Name,
                compared.Matched.size(), compared.MinPsnr);
    EXPECT_EQ(host::AhiModelGetState().GroupErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ImageonDecoding,
    ::testing::Values(ImageonCase{VIDEO_FIXTURES "/clip.avi", "mpeg4"},
                      ImageonCase{VIDEO_FIXTURES "/clip.avi", "mpeg4_colour_shift", true},
                      ImageonCase{MPEG4_FIXTURES "/closed_12.avi", "mpeg4_bframes"},
                      ImageonCase{MPEG1_FIXTURES "/clip12.mpg", "mpeg1_bframes"},
                      ImageonCase{VIDEO_FIXTURES "/clip.avi", "mpeg4_transposed", false, DIR_SWAPXY},
                      ImageonCase{MPEG4_FIXTURES "/closed_12.avi", "mpeg4_bframes_transposed",
                                  true, DIR_SWAPXY},
                      ImageonCase{MPEG1_FIXTURES "/clip12.mpg", "mpeg1_bframes_transposed", false,
                                  DIR_SWAPXY},
                      ImageonCase{MPEG4_FIXTURES "/closed_12.avi", "mpeg4_bframes_brightened",
                                  false, 0, 5},
                      ImageonCase{VIDEO_FIXTURES "/clip.avi", "mpeg4_transposed_brightened", true,
                                  DIR_SWAPXY, 4}),
    [](const ::testing::TestParamInfo<ImageonCase>& info) { return std::string(info.param.Name); });

#ifdef VIDEODUMP
// The times of videodump's "pts_ms,md5" lines.
std::vector<int64_t> ImageonDumpTimes(const std::string& text) {
    std::vector<int64_t> times;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        times.push_back(std::stoll(line.substr(0, line.find(','))));
    return times;
}

// videodump --output AHI_ on the Imageon device's profile decodes through the chip's model
// (the profile's chip, whose colour shift the output compensates): its lines and pictures are
// the software decode's.
TEST(ImageonVideodump, TheOutputOptionDecodesThroughTheChip) {
    const std::string base = testing::TempDir() + "imageon_dump_" + std::to_string(getpid());
    const std::string clip = VIDEO_FIXTURES "/clip.avi";
    const std::string chip = "NUVO_DEVICE=" IMAGEON_PROFILE " " VIDEODUMP " --output AHI_ --out " +
                             base + ".chip.raw " + clip + " > " + base + ".chip.txt";
    const std::string soft =
        VIDEODUMP " --idct SIDC --out " + base + ".soft.raw " + clip + " > " + base + ".soft.txt";
    ASSERT_EQ(std::system(chip.c_str()), 0) << chip;
    ASSERT_EQ(std::system(soft.c_str()), 0) << soft;
    VideoFrames expected{test_support::FileBytes(base + ".soft.raw"),
                         ImageonDumpTimes(test_support::FileText(base + ".soft.txt"))};
    VideoFrames decoded{test_support::FileBytes(base + ".chip.raw"),
                        ImageonDumpTimes(test_support::FileText(base + ".chip.txt"))};
    ASSERT_EQ(expected.TimesMs.size(), 12u);
    const VideoCompareResult compared = VideoCompare(
        expected, decoded, VideoPlaneSizes("yuv420p", 176, 144), kImageonMinPsnr, 1);
    EXPECT_TRUE(compared.Passed()) << VideoCompareReport(compared);
    EXPECT_EQ(test_support::FileText(base + ".chip.txt"), test_support::FileText(base + ".soft.txt"));
    for (const char* suffix : {".chip.raw", ".chip.txt", ".soft.raw", ".soft.txt"})
        std::remove((base + suffix).c_str());
}
#endif

}  // namespace
