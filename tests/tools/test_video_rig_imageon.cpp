// Hardware decoding through the ATI Imageon's AHII node on the library's model: the video
// rig's pictures from an AHI_ output (the model's copies of the frames its overlay showed,
// with their stamps) against the software IDCT's decode of the same file, every frame 45 dB or
// more in luma; and the model's colour shift with the compensation on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/device/ahi_model.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "host/device/device_profile.h"
#include "tests/tools/video_rig.h"
#include "tests/tools/videocmp.h"
#include "video/idct/sidc.h"
#include "video_out/imageon.h"

namespace {

constexpr double kImageonMinPsnr = 45.0;

struct ImageonCase {
    const char* Path;
    const char* Name;
    bool ColourShift = false;  // the model shifts half-pel inter blocks; the node compensates
};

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
    const VideoRigResult decoded = VideoRigRun(path, chip);
    ASSERT_EQ(decoded.Error, 0);
    ASSERT_FALSE(decoded.Pictures.empty());
    ASSERT_EQ(decoded.Format.Width, reference.Format.Width);
    ASSERT_EQ(decoded.Format.Height, reference.Format.Height);
    const std::vector<size_t> planes =
        VideoPlaneSizes("yuv420p", reference.Format.Width, reference.Format.Height);
    const VideoCompareResult compared = VideoCompare(ImageonFramesOf(reference),
                                                     ImageonFramesOf(decoded), planes,
                                                     kImageonMinPsnr, 1);
    EXPECT_TRUE(compared.Passed()) << VideoCompareReport(compared);
    std::printf("%s: %zu pictures, least PSNR %.2f dB\n", GetParam().Name,
                compared.Matched.size(), compared.MinPsnr);
    EXPECT_EQ(host::AhiModelGetState().GroupErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ImageonDecoding,
    ::testing::Values(ImageonCase{VIDEO_FIXTURES "/clip.avi", "mpeg4"},
                      ImageonCase{VIDEO_FIXTURES "/clip.avi", "mpeg4_colour_shift", true}),
    [](const ::testing::TestParamInfo<ImageonCase>& info) { return std::string(info.param.Name); });

}  // namespace
