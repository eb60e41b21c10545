// Hardware decoding through the 2700G's 270I node on the chip model: the video rig's pictures
// from a 270G output (the model's copies of the frames flipped, with their stamps) against the
// software IDCT's decode of the same file, every frame 45 dB or more in luma.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/device/device_profile.h"
#include "host/device/pvr_model.h"
#include "tests/tools/video_rig.h"
#include "tests/tools/videocmp.h"
#include "video/idct/sidc.h"
#include "video_out/intel2700.h"

namespace {

constexpr double kChipMinPsnr = 45.0;

struct ChipCase {
    const char* Path;
    const char* Name;
};

class Intel2700Decoding : public ::testing::TestWithParam<ChipCase> {
protected:
    void SetUp() override {
        host::DeviceProfile profile;
        host::DeviceProfileBuiltIn("desktop", &profile);
        host::ProfileLibrary library{"PVRVADD.DLL", {}};
        for (const char* name :
             {"M24VA_FrameDimensions", "M24VA_FrameAllocate", "M24VA_FrameFree", "M24VA_BeginFrame",
              "M24VA_EndFrame", "M24VA_SetReferenceFrameAddress", "M24VA_FCFrameAllocate",
              "M24VA_FrameConvert", "M24VA_FrameBeginAccess", "M24VA_FrameEndAccess",
              "M24VA_WriteIZZBlock", "M24VA_WriteIZZData", "M24VA_SetIZZMode",
              "M24VA_WriteResidualDifferenceData", "M24VA_WriteMCCmdData", "M24VA_Initialise",
              "M24VA_Deinitialise", "M24VA_Reset", "VDISP_Initialise", "VDISP_Deinitialise",
              "VDISP_OverlaySetAttributes", "VDISP_OverlayFlipSurface", "VDISP_OverlayContrast",
              "VDISP_OverlayGamma", "VDISP_OverlayBrightness",
              "VDISP_OverlaySetColorspaceConversion"})
            library.Exports.push_back(name);
        profile.Libraries.push_back(library);
        profile.Escapes |= host::PROFILE_ESCAPE_RAW;
        host::DeviceProfileSetForTest(&profile);
        host::PvrModelReset();
    }
    void TearDown() override {
        host::PvrModelReset();
        host::DeviceProfileSetForTest(nullptr);
    }
};

VideoFrames FramesOf(const VideoRigResult& result) {
    VideoFrames frames;
    for (const VideoPicture& picture : result.Pictures) {
        frames.Bytes.insert(frames.Bytes.end(), picture.Bytes.begin(), picture.Bytes.end());
        frames.TimesMs.push_back(picture.Time * 1000 / TICKS_PER_SECOND);
    }
    return frames;
}

TEST_P(Intel2700Decoding, ChipPicturesMatchTheSoftwareDecode) {
    const std::string path = GetParam().Path;
    VideoRigOptions software;
    software.Idct = CLASS_SIDC;
    const VideoRigResult reference = VideoRigRun(path, software);
    ASSERT_EQ(reference.Error, 0);
    ASSERT_FALSE(reference.Pictures.empty());
    VideoRigOptions chip;
    chip.Output = CLASS_270G;
    const VideoRigResult decoded = VideoRigRun(path, chip);
    ASSERT_EQ(decoded.Error, 0);
    ASSERT_EQ(decoded.Format.Width, reference.Format.Width);
    ASSERT_EQ(decoded.Format.Height, reference.Format.Height);
    const std::vector<size_t> planes =
        VideoPlaneSizes("yuv420p", reference.Format.Width, reference.Format.Height);
    const VideoCompareResult compared =
        VideoCompare(FramesOf(reference), FramesOf(decoded), planes, kChipMinPsnr, 1);
    EXPECT_TRUE(compared.Passed()) << VideoCompareReport(compared);
    std::printf("%s: %zu pictures, least PSNR %.2f dB\n", GetParam().Name, compared.Matched.size(),
                compared.MinPsnr);
    EXPECT_EQ(host::PvrModelGetState().CommandErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Intel2700Decoding,
    ::testing::Values(ChipCase{VIDEO_FIXTURES "/clip.avi", "mpeg4"},
                      ChipCase{DIVX_EDIT_FIXTURES "/closed.avi", "mpeg4_bframes"},
                      ChipCase{DIVX_FIXTURES "/acpred.avi", "mpeg4_acpred"},
                      ChipCase{TOOL_FIXTURES "/c.mpg", "mpeg1"},
                      ChipCase{TOOL_FIXTURES "/c.mjpg", "mjpeg"}),
    [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.Name); });

}  // namespace
