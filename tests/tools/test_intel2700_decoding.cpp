// Hardware decoding through the 2700G's 270I node on the chip model: the video rig's pictures
// from a 270G output (the model's copies of the frames flipped, with their stamps) against the
// software IDCT's decode of the same file, every frame 45 dB or more in luma.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/device/device_profile.h"
#include "host/device/pvr_model.h"
#include "tests/tools/video_rig.h"
#include "tests/tools/videocmp.h"
#include "tests/video_out/intel2700_test_support.h"
#include "video/idct/sidc.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "video_out/intel2700.h"

namespace {

constexpr double kChipMinPsnr = 45.0;

struct ChipCase {
    const char* Path;
    const char* Name;
    uint32_t Turn = 0;   // the output's turn: the decoder node writes in variant 0 to 3
};

// A device with the driver library, the chip model fresh.
class Intel2700Device : public ::testing::Test {
protected:
    void SetUp() override {
        host::DeviceProfile profile = Intel2700TestProfile();
        profile.Escapes |= host::PROFILE_ESCAPE_RAW;
        host::DeviceProfileSetForTest(&profile);
        host::PvrModelReset();
    }
    void TearDown() override {
        host::PvrModelReset();
        host::DeviceProfileSetForTest(nullptr);
    }
};

// The file decoded by the software IDCT and by the chip (its output at turn): both decode, the
// software's with pictures, at the same width.
void DecodeBoth(const std::string& path, uint32_t turn, VideoRigResult* reference,
                VideoRigResult* decoded) {
    VideoRigOptions software;
    software.Idct = CLASS_SIDC;
    *reference = VideoRigRun(path, software);
    ASSERT_EQ(reference->Error, 0);
    ASSERT_FALSE(reference->Pictures.empty());
    VideoRigOptions chip;
    chip.Output = CLASS_270G;
    chip.OutputTurn = turn;
    *decoded = VideoRigRun(path, chip);
    ASSERT_EQ(decoded->Error, 0);
    ASSERT_EQ(decoded->Format.Width, reference->Format.Width);
}

class Intel2700Decoding : public Intel2700Device, public ::testing::WithParamInterface<ChipCase> {};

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
    VideoRigResult reference, decoded;
    ASSERT_NO_FATAL_FAILURE(DecodeBoth(path, GetParam().Turn, &reference, &decoded));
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
                      ChipCase{MPEG1_FIXTURES "/clip12.mpg", "mpeg1_bframes"},
                      ChipCase{MPEG1_FIXTURES "/clip12.mpg", "mpeg1_bframes_half", 6},
                      ChipCase{TOOL_FIXTURES "/c.mjpg", "mjpeg"},
                      ChipCase{DIVX_EDIT_FIXTURES "/closed.avi", "mpeg4_bframes_quarter", 5},
                      ChipCase{DIVX_EDIT_FIXTURES "/closed.avi", "mpeg4_bframes_half", 6},
                      ChipCase{DIVX_EDIT_FIXTURES "/closed.avi", "mpeg4_bframes_three_quarters", 1},
                      ChipCase{TOOL_FIXTURES "/c.mpg", "mpeg1_quarter", 5},
                      ChipCase{VIDEO_FIXTURES "/clip.avi", "mpeg4_three_quarters", 1}),
    [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// The luma planes of the pictures (their first width x height bytes), with their times.
VideoFrames LumaOf(const VideoRigResult& result) {
    const size_t luma = size_t(result.Format.Width) * size_t(result.Format.Height);
    VideoFrames frames;
    for (const VideoPicture& picture : result.Pictures) {
        frames.Bytes.insert(frames.Bytes.end(), picture.Bytes.begin(),
                            picture.Bytes.begin() + std::min(luma, picture.Bytes.size()));
        frames.TimesMs.push_back(picture.Time * 1000 / TICKS_PER_SECOND);
    }
    return frames;
}

// Planar 4:2:2 motion JPEG goes through the reduced intra set; its luma is the software
// decode's (the chip frames hold 4:2:0, the chroma at half height).
TEST_F(Intel2700Device, PlanarFourTwoTwoIntraSetMatchesTheSoftwareLuma) {
    const std::string path = MJPEG_FIXTURES "/clip422.avi";
    VideoRigResult reference, decoded;
    ASSERT_NO_FATAL_FAILURE(DecodeBoth(path, 0, &reference, &decoded));
    const size_t luma = size_t(reference.Format.Width) * size_t(reference.Format.Height);
    const VideoCompareResult compared =
        VideoCompare(LumaOf(reference), LumaOf(decoded), {luma}, kChipMinPsnr, 1);
    EXPECT_TRUE(compared.Passed()) << VideoCompareReport(compared);
    std::printf("mjpeg 4:2:2: %zu pictures, least luma PSNR %.2f dB\n", compared.Matched.size(),
                compared.MinPsnr);
}

}  // namespace

// --- The buffer to show and the late flag at each frame start ---

namespace {

constexpr FourCC CLASS_TSHW = FCC("TSHW");

struct ShowLog {
    std::vector<int> Shows;     // Show of each frame start
    std::vector<int> Lates;
    // Frame starts made before each send whose buffer is not the last frame start's Show.
    std::vector<size_t> Mismatched;
    int Sends = 0;
};
ShowLog* gShowLog = nullptr;
IdctFrameStartFn gSidcFrameStart = nullptr;
IdctSendFn gSidcSend = nullptr;

int ShowLogFrameStart(IdctNode* idct, const IdctFrame* frame) {
    gShowLog->Shows.push_back(frame->Show);
    gShowLog->Lates.push_back(frame->Late);
    return gSidcFrameStart(idct, frame);
}

int ShowLogSend(IdctNode* idct, Tick time, const FlowState* state, uint32_t flags) {
    const int shown = NodeGetInt(&idct->Base, IDCT_SHOW, -1);
    if (shown >= 0) {
        ++gShowLog->Sends;
        if (gShowLog->Shows.empty() || shown != gShowLog->Shows.back())
            gShowLog->Mismatched.push_back(gShowLog->Shows.size());
    }
    return gSidcSend(idct, time, state, flags);
}

const NodeMeta ShowLogClassTable[] = {
    NM_CLASS(CLASS_TSHW),
    NM_DEFAULT_FN(IdctNode, FrameStart, ShowLogFrameStart),
    NM_DEFAULT_FN(IdctNode, Send, ShowLogSend),
    NM_END(CLASS_SIDC),
};

}  // namespace

// Every decoder names, at the frame start, the buffer it will show after the frame: the one
// its next delivery sends (a hardware node may move any other buffer off the screen). Only at
// the end of the stream, after the last frame start, is another one chosen (the reference
// held back for display).
TEST(Intel2700FrameStarts, DecodersNameTheBufferToShow) {
    Context* ctx = VideoRigContext();
    if (!ClassFind(ctx, CLASS_TSHW)) {
        ClassRegisterTable(ContextNode(ctx), ShowLogClassTable);
        Node* sidc = NodeCreate(CLASS_SIDC);
        ASSERT_NE(sidc, nullptr);
        gSidcFrameStart = AsIdct(sidc)->FrameStart;
        gSidcSend = AsIdct(sidc)->Send;
        NodeDelete(sidc);
    }
    const struct {
        const char* Path;
        bool AllFromZero;  // motion JPEG shows buffer 0 always
    } cases[] = {{DIVX_EDIT_FIXTURES "/closed.avi", false}, {TOOL_FIXTURES "/c.mpg", false},
                 {TOOL_FIXTURES "/c.mjpg", true}, {VIDEO_FIXTURES "/clip.avi", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        ShowLog log;
        gShowLog = &log;
        VideoRigOptions options;
        options.Idct = CLASS_TSHW;
        const VideoRigResult result = VideoRigRun(c.Path, options);
        gShowLog = nullptr;
        ASSERT_EQ(result.Error, 0);
        ASSERT_FALSE(log.Shows.empty());
        EXPECT_GT(log.Sends, 0);
        for (size_t starts : log.Mismatched)
            EXPECT_EQ(starts, log.Shows.size()) << "a send after frame start " << starts;
        for (size_t i = 0; i < log.Shows.size(); ++i) {
            EXPECT_GE(log.Shows[i], c.AllFromZero ? 0 : -1) << i;
            EXPECT_EQ(log.Lates[i], 0) << i;  // the rig decodes at drop level 0
        }
    }
}
