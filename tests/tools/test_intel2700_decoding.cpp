// Hardware decoding through the 2700G's 270I node on the chip model: the video rig's pictures
// from a 270G output (the model's copies of the frames flipped, with their stamps, turned ones
// as the decoder node wrote them) against the software IDCT's decode of the same file, turned
// as ffmpeg turns it, every frame 45 dB or more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/device/device_profile.h"
#include "host/device/models/pvr_model.h"
#include "host/os/system_info.h"
#include "host/window/display.h"
#include "engine/flow.h"
#include "video_out/gdi_output.h"
#include "video_out/overlay.h"
#include "tests/support/test_files.h"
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
// software's with pictures, the chip's at the same size, width and height exchanged when its
// frames hold the pictures turned a quarter.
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
    const bool swapped = Intel2700Variant(turn) & 1;
    ASSERT_EQ(decoded->Format.Width, swapped ? reference->Format.Height : reference->Format.Width);
    ASSERT_EQ(decoded->Format.Height, swapped ? reference->Format.Width : reference->Format.Height);
}

// Planar 4:2:0 pictures of width x height one after another, each plane turned as the decoder
// node's variant turns its frames: 1 a quarter turn counter-clockwise, 2 a half turn, 3 a
// quarter turn clockwise (0 as they are).
std::vector<uint8_t> Intel2700Turned(const std::vector<uint8_t>& bytes, int width, int height,
                                     int variant) {
    std::vector<uint8_t> out(bytes.size());
    const size_t picture = size_t(width) * size_t(height) * 3 / 2;
    for (size_t at = 0; at + picture <= bytes.size(); at += picture) {
        size_t plane = at;
        for (int c = 0; c < 3; ++c) {
            const int w = c ? width / 2 : width, h = c ? height / 2 : height;
            const int turnedW = variant & 1 ? h : w, turnedH = variant & 1 ? w : h;
            for (int y = 0; y < turnedH; ++y)
                for (int x = 0; x < turnedW; ++x) {
                    int sx = x, sy = y;  // the source pixel of turned pixel (x, y)
                    switch (variant) {
                    case 1: sx = w - 1 - y; sy = x; break;
                    case 2: sx = w - 1 - x; sy = h - 1 - y; break;
                    case 3: sx = y; sy = h - 1 - x; break;
                    default: break;
                    }
                    out[plane + size_t(y) * size_t(turnedW) + size_t(x)] =
                        bytes[plane + size_t(sy) * size_t(w) + size_t(sx)];
                }
            plane += size_t(w) * size_t(h);
        }
    }
    return out;
}

// The turns above are ffmpeg's transpose=2, hflip,vflip and transpose=1 of
// tests/media/make_video_fixtures.sh's planar frames.
TEST(Intel2700DecodingOracle, TheTurnsAreFfmpegs) {
    const std::vector<uint8_t> upright =
        test_support::FileBytes(test_support::FixturePath(VIDEO_FIXTURES, "i420.raw"));
    ASSERT_FALSE(upright.empty());
    ASSERT_EQ(upright.size() % (64 * 48 * 3 / 2), 0u);
    const struct {
        int Variant;
        const char* File;
    } cases[] = {{1, "i420.t2.raw"}, {2, "i420.hv.raw"}, {3, "i420.t1.raw"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const std::vector<uint8_t> turned =
            test_support::FileBytes(test_support::FixturePath(VIDEO_FIXTURES, c.File));
        ASSERT_EQ(turned.size(), upright.size());
        EXPECT_EQ(Intel2700Turned(upright, 64, 48, c.Variant), turned);
    }
    EXPECT_EQ(Intel2700Turned(upright, 64, 48, 0), upright);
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

// Turned frames (IDCTRotate 1) against the software decode turned as ffmpeg turns it.
TEST_P(Intel2700Decoding, ChipPicturesMatchTheSoftwareDecode) {
    const std::string path = GetParam().Path;
    VideoRigResult reference, decoded;
    ASSERT_NO_FATAL_FAILURE(DecodeBoth(path, GetParam().Turn, &reference, &decoded));
    VideoFrames expected = FramesOf(reference);
    expected.Bytes = Intel2700Turned(expected.Bytes, reference.Format.Width,
                                     reference.Format.Height, Intel2700Variant(GetParam().Turn));
    const std::vector<size_t> planes =
        VideoPlaneSizes("yuv420p", decoded.Format.Width, decoded.Format.Height);
    const VideoCompareResult compared =
        VideoCompare(expected, FramesOf(decoded), planes, kChipMinPsnr, 1);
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
                      ChipCase{VIDEO_FIXTURES "/clip.avi", "mpeg4_three_quarters", 1},
                      // The grid overhangs the picture: turned, the overhang lies before it.
                      ChipCase{VIDEO_FIXTURES "/padded.avi", "padded", 0},
                      ChipCase{VIDEO_FIXTURES "/padded.avi", "padded_quarter", 5},
                      ChipCase{VIDEO_FIXTURES "/padded.avi", "padded_half", 6},
                      ChipCase{VIDEO_FIXTURES "/padded.avi", "padded_three_quarters", 1}),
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

// Packets that arrive late from one on (drop level 1, the clock a second past their time): the
// decoders tell the frames they still start late, never those before. Each keeps some on time
// by its own rules (intra pictures of MPEG-4, the first references after bidirectional ones),
// motion JPEG skips late pictures; an MPEG-1 byte stream's frames are late by their time
// against the clock.
TEST(Intel2700FrameStarts, DecodersTellLateFrames) {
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
        int LateFrom;
        std::vector<int> Lates;  // of the frame starts, in order
    } cases[] = {
        {VIDEO_FIXTURES "/clip.avi", 2, {0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1}},
        {TOOL_FIXTURES "/c.mpg", 8, {0, 0, 1, 1, 0}},
        {MPEG1_FIXTURES "/clip12.mpg", 10, {0, 0, 1, 1, 1, 0}},
        // Motion JPEG skips late pictures (no frame start): the on-time ones only.
        {MJPEG_FIXTURES "/clip420.avi", 2, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        ShowLog log;
        gShowLog = &log;
        VideoRigOptions options;
        options.Idct = CLASS_TSHW;
        options.LateFrom = c.LateFrom;
        const VideoRigResult result = VideoRigRun(c.Path, options);
        gShowLog = nullptr;
        ASSERT_EQ(result.Error, 0);
        std::string lates;
        for (int late : log.Lates)
            lates += char('0' + late);
        std::printf("%s from packet %d: %s\n", c.Path, c.LateFrom, lates.c_str());
        EXPECT_EQ(log.Lates, c.Lates);
    }
}

// --- Decoded pictures on the screen, whoever turns them ---

namespace {

constexpr double kChipScreenMinPsnr = 45.0;

// The screen after GDI_ showed the picture (packed 4:2:0 of the format) turned, at 1:1 over the
// whole screen.
std::vector<uint8_t> GdiScreenOf(const VideoPicture& picture, const VideoFormat& format,
                                 uint32_t turn) {
    Context* ctx = VideoRigContext();
    if (!ClassFind(ctx, CLASS_GDI))
        ClassRegisterTable(ContextNode(ctx), GdiOutputClassTable);
    host::DisplayModelReset();
    Node* gdi = NodeCreate(CLASS_GDI);
    EXPECT_NE(gdi, nullptr);
    if (!gdi)
        return {};
    NodeSetInt(gdi, VOUT_RESET, 1);
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    fx.Direction = turn;
    const Rect viewport{0, 0, host::GetSystemMetrics(host::SM_CXSCREEN),
                        host::GetSystemMetrics(host::SM_CYSCREEN)};
    NodeSetInt(gdi, VOUT_VISIBLE, 1);
    NodeSetInt(gdi, VOUT_PLAY, 1);
    NodeSet(gdi, VOUT_VIEWPORT, &viewport, sizeof viewport);
    NodeSet(gdi, VOUT_FX, &fx, sizeof fx);
    PacketFormat in{};
    in.Type = PACKET_VIDEO;
    in.Video = format;
    NodeSet(gdi, OVERLAY_IN_FORMAT, &in, sizeof in);
    NodeSetInt(gdi, VOUT_UPDATE, 1);
    std::vector<uint8_t> bytes = picture.Bytes;
    const size_t luma = size_t(format.Width) * size_t(format.Height);
    Packet packet{};
    packet.Data[0] = bytes.data();
    packet.Data[1] = bytes.data() + luma;
    packet.Data[2] = bytes.data() + luma + luma / 4;
    FlowState state{0, -1, 0};
    AsOverlay(gdi)->RedrawPending = 1;
    EXPECT_EQ(OverlayProcess(gdi, &packet, &state), 0);
    std::vector<uint8_t> screen;
    int width = 0, height = 0;
    EXPECT_TRUE(host::DisplayModelScreenshot(&screen, &width, &height));
    NodeDelete(gdi);
    return screen;
}

struct ScreenCompare {
    int Worst = 0;
    double Psnr = 0;
    size_t Pixels = 0;
};

// The two screens over the smallest rectangle holding every lit pixel of the reference.
ScreenCompare CompareScreens(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected,
                             int width, int height) {
    ScreenCompare result;
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = expected.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
            if (p[0] | p[1] | p[2]) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    if (right < 0 || got.size() != expected.size())
        return result;
    double squares = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c);
                const int d = int(got[i]) - int(expected[i]);
                result.Worst = std::max(result.Worst, std::abs(d));
                squares += double(d) * d;
            }
    result.Pixels = size_t(right - left + 1) * size_t(bottom - top + 1);
    const double mse = squares / double(result.Pixels * 3);
    result.Psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    return result;
}

struct ChipScreenCase {
    const char* Path;
    const char* Name;
    uint32_t Turn;
    int IdctRotate;
};

class Intel2700Screens : public Intel2700Device,
                         public ::testing::WithParamInterface<ChipScreenCase> {};

// The last picture the chip showed, on the screen after the run, against GDI_'s picture of the
// software decode's same picture with the same turn: the decoder writing turned frames
// (IDCTRotate 1; variant 0 unturned) or unturned ones that the overlay's rotation turns
// (IDCTRotate 0) keeps the 45 dB bound, and 4 levels per channel.
TEST_P(Intel2700Screens, LastPictureOnScreenMatchesGdisPictureOfTheSoftwareDecode) {
    const ChipScreenCase& c = GetParam();
    host::DeviceProfile profile = Intel2700TestProfile();
    profile.Escapes |= host::PROFILE_ESCAPE_RAW;
    profile.Format = host::SCREEN_RGB8888;
    host::DeviceProfileSetForTest(&profile);
    host::DisplayModelReset();
    VideoRigOptions software;
    software.Idct = CLASS_SIDC;
    const VideoRigResult reference = VideoRigRun(c.Path, software);
    ASSERT_EQ(reference.Error, 0);
    VideoRigOptions chip;
    chip.Output = CLASS_270G;
    chip.OutputTurn = c.Turn;
    chip.OutputIdctRotate = c.IdctRotate;
    chip.OutputScreenshot = true;
    const VideoRigResult decoded = VideoRigRun(c.Path, chip);
    ASSERT_EQ(decoded.Error, 0);
    ASSERT_FALSE(decoded.Pictures.empty());
    ASSERT_FALSE(decoded.Screenshot.empty());
    const Tick last = decoded.Pictures.back().Time;
    const auto same = std::find_if(reference.Pictures.begin(), reference.Pictures.end(),
                                   [last](const VideoPicture& p) { return p.Time == last; });
    ASSERT_NE(same, reference.Pictures.end()) << "no software picture at " << last;
    VideoFormat format{};
    format.Width = reference.Format.Width;
    format.Height = reference.Format.Height;
    format.Pitch = format.Width;
    format.Aspect = reference.Format.Aspect ? reference.Format.Aspect : 0x10000;
    format.PixelFormat.Flags = PF_YUV420;
    const std::vector<uint8_t> expected = GdiScreenOf(*same, format, c.Turn);
    const ScreenCompare compared = CompareScreens(decoded.Screenshot, expected, profile.ScreenWidth,
                                                  profile.ScreenHeight);
    const size_t pictureArea = size_t(format.Width) * size_t(format.Height);
    EXPECT_GE(compared.Pixels, pictureArea * 9 / 10);
    EXPECT_GE(compared.Psnr, kChipScreenMinPsnr) << "largest difference " << compared.Worst;
    // The chip's matrix against the blitter's coefficients.
    EXPECT_LE(compared.Worst, 4);
    std::printf("%s: screen PSNR %.2f dB, largest difference %d over %zu pixels\n", c.Name,
                compared.Psnr, compared.Worst, compared.Pixels);
}

constexpr uint32_t kQuarter = DIR_SWAPXY | DIR_MIRRORY, kHalf = DIR_MIRRORX | DIR_MIRRORY,
                   kThreeQuarters = DIR_SWAPXY | DIR_MIRRORX;

INSTANTIATE_TEST_SUITE_P(
    Turns, Intel2700Screens,
    ::testing::Values(
        ChipScreenCase{VIDEO_FIXTURES "/clip.avi", "variant0", 0, 1},
        ChipScreenCase{VIDEO_FIXTURES "/clip.avi", "upright_overlay", 0, 0},
        ChipScreenCase{VIDEO_FIXTURES "/clip.avi", "quarter_decoder", kQuarter, 1},
        ChipScreenCase{VIDEO_FIXTURES "/clip.avi", "quarter_overlay", kQuarter, 0},
        ChipScreenCase{VIDEO_FIXTURES "/clip.avi", "half_decoder", kHalf, 1},
        ChipScreenCase{VIDEO_FIXTURES "/clip.avi", "half_overlay", kHalf, 0},
        ChipScreenCase{VIDEO_FIXTURES "/clip.avi", "three_quarters_decoder", kThreeQuarters, 1},
        ChipScreenCase{VIDEO_FIXTURES "/clip.avi", "three_quarters_overlay", kThreeQuarters, 0},
        ChipScreenCase{DIVX_EDIT_FIXTURES "/closed.avi", "bframes_quarter_overlay", kQuarter, 0},
        ChipScreenCase{MPEG1_FIXTURES "/clip12.mpg", "mpeg1_bframes_overlay", kThreeQuarters, 0}),
    [](const ::testing::TestParamInfo<ChipScreenCase>& info) { return std::string(info.param.Name); });

}  // namespace
