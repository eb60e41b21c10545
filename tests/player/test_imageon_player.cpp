// The player on a device with an ATI Imageon chip (its driver library's model, the chip named
// by the profile), the output's class chosen as the video settings choose it: with external
// memory an MPEG-4 file decodes through AHII into the overlay's frames and an H.264 file,
// whose decoder hands out ordinary frames, is blitted into them (YUV mode, the overlay plane
// on the screen); without external memory the frames are RGB and the chip's engine copies
// them into the frame buffer (RGB mode). The screen shows the video while it plays, and the
// pictures of the MPEG-4 file, on the screen and as the chip decoded them, are ffmpeg's.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/video_output.h"
#include "framework/node_params.h"
#include "host/device/models/ahi_model.h"
#include "host/window/display.h"
#include "platform/advanced.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/driven_ticks.h"
#include "tests/player/headless_player.h"
#include "tests/video_out/display_output_support.h"
#include "tests/video_out/imageon_test_support.h"

namespace imageon_player_test {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

// Only ends a hang: the test moves the clock as the pictures come, so a slow machine takes longer.
constexpr auto kPlayAllowance = 120s;
constexpr Rect kViewport{8, 16, 176, 144};
// The pictures against ffmpeg's decode (luma PSNR): the chip's own (about 70 dB) and the
// screen's after the output's stretch to half size (about 28 dB through the chip's nearest
// stretch of the overlay, 41 dB through RGB mode's), against the reference shrunk by averaging.
constexpr double kPictureBound = 25.0;
// The screen is compared every so many turns of the pumping loop; the clock moves a step a
// turn, and stands at each picture's time until the output has taken the picture.
constexpr int kScreenEvery = 2;
// The files' pictures come 25 a second.
constexpr Tick kFilePeriod = TICKS_PER_SECOND / 25;

struct ImageonFile {
    const char* Name;
    const char* Path;
    uint32_t External;  // the chip's external memory: YUV mode with it, RGB mode without
    bool Decoded;       // through the decoder node (else blitted)
    int Pictures;       // in the file
    const char* Reference = nullptr;  // ffmpeg's decode (planar 4:2:0 frames), if any
    int Width = 0, Height = 0;        // of its frames
};

void PrintTo(const ImageonFile& file, std::ostream* os) { *os << file.Name; }

// The skin's part for an overlay: the output rectangle painted in the colour key, once per
// rectangle (the headless player's window covers no part of the screen).
void ImageonPaintKey(Node* output, Rect* painted) {
    Rgba key = 0;
    Rect out{};
    if (NodeGet(output, VOUT_COLKEY, &key, sizeof key) != 0 || key == OVERLAY_NO_COLKEY ||
        NodeGet(output, VOUT_OUTRECT, &out, sizeof out) != 0 || out.width <= 0 ||
        (out.x == painted->x && out.y == painted->y && out.width == painted->width &&
         out.height == painted->height))
        return;
    *painted = out;
    DisplayTestPaintKey(out, key);
}

// Whether the screen's rectangle holds something other than black and the key's colour.
bool ImageonLit(const Rect& area) {
    std::vector<uint8_t> screen;
    int width = 0, height = 0;
    if (!host::DisplayModelScreenshot(&screen, &width, &height) || area.x + area.width > width ||
        area.y + area.height > height)
        return false;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            const uint8_t* p = &screen[(size_t(y) * size_t(width) + size_t(x)) * 3];
            const bool black = !p[0] && !p[1] && !p[2];
            const bool key = p[0] == 0x20 && !p[1] && p[2] == 0x20;
            if (!black && !key)
                return true;
        }
    }
    return false;
}

double LumaPsnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// ffmpeg's decode: the luma plane of each frame.
struct ReferenceLuma {
    int Width = 0, Height = 0;
    std::vector<std::vector<uint8_t>> Frames;

    bool Read(const ImageonFile& file) {
        Width = file.Width;
        Height = file.Height;
        std::ifstream in(file.Reference, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const size_t luma = size_t(Width) * size_t(Height), frame = luma * 3 / 2;
        for (size_t at = 0; frame && at + frame <= bytes.size(); at += frame)
            Frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + luma));
        return !Frames.empty();
    }
    // The best PSNR of a luma picture of the frames' size against any frame.
    double Best(const std::vector<uint8_t>& luma) const {
        double best = 0;
        for (const auto& frame : Frames)
            if (luma.size() >= frame.size())
                best = std::max(best, LumaPsnr(luma.data(), frame.data(), frame.size()));
        return best;
    }
    // The frames shrunk to the rectangle's size by averaging the pixels each screen pixel covers.
    ReferenceLuma Shrunk(int width, int height) const {
        ReferenceLuma out;
        out.Width = width;
        out.Height = height;
        for (const auto& frame : Frames) {
            std::vector<uint8_t> small(size_t(width) * size_t(height));
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const int x0 = x * Width / width, x1 = std::max(x0 + 1, (x + 1) * Width / width);
                    const int y0 = y * Height / height, y1 = std::max(y0 + 1, (y + 1) * Height / height);
                    int sum = 0;
                    for (int j = y0; j < y1; ++j)
                        for (int i = x0; i < x1; ++i)
                            sum += frame[size_t(j) * size_t(Width) + size_t(i)];
                    small[size_t(y) * size_t(width) + size_t(x)] =
                        uint8_t((sum + (x1 - x0) * (y1 - y0) / 2) / ((x1 - x0) * (y1 - y0)));
                }
            }
            out.Frames.push_back(std::move(small));
        }
        return out;
    }
};

// The screen's rectangle as video luma (the studio-range conversion of its RGB).
bool ScreenLuma(const Rect& area, std::vector<uint8_t>* luma) {
    std::vector<uint8_t> screen;
    int width = 0, height = 0;
    if (!host::DisplayModelScreenshot(&screen, &width, &height) || area.x < 0 || area.y < 0 ||
        area.x + area.width > width || area.y + area.height > height)
        return false;
    luma->clear();
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            const uint8_t* p = &screen[(size_t(y) * size_t(width) + size_t(x)) * 3];
            luma->push_back(uint8_t((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) / 256 + 16));
        }
    }
    return true;
}

class ImageonThroughThePlayer : public host::ConfigHome,
                                public ::testing::WithParamInterface<ImageonFile> {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        profile = ImageonTestProfile();
        profile.ScreenWidth = 240;
        profile.ScreenHeight = 320;
        profile.Rotation = 0;
        profile.Format = host::SCREEN_RGB565;
        profile.ImageonChip = GetParam().External ? 0x57441002 : 0x57461002;
        profile.ImageonExternal = GetParam().External;
        profile.ImageonVersion = GetParam().External ? "1.27" : "1.26";
        host::DeviceProfileSetForTest(&profile);
        host::DisplayModelReset();
        host::AhiModelReset();
    }
    void TearDown() override {
        host::AhiModelReset();
        host::DeviceProfileSetForTest(nullptr);
        host::DisplayModelReset();
        host::ConfigHome::TearDown();
    }
    host::DeviceProfile profile;
};

TEST_P(ImageonThroughThePlayer, VideoShowsInTheModeTheChipAllows) {
    const ImageonFile& file = GetParam();
    const std::string path = file.Path;
    bool planeShown = false, lit = false;
    ReferenceLuma reference, onScreen;
    if (file.Reference) {
        ASSERT_TRUE(reference.Read(file)) << file.Reference;
    }
    double bestScreen = 0;
    int screensAtBound = 0;
    host::AhiModelCaptureDecoded(file.Decoded);
    {
        HeadlessPlayer player;
        ASSERT_TRUE(player.Start(true));
        // Released before the player ends, at the end of this block.
        player_test::DrivenTicks ticks;
        ticks.Drive();
        // Every picture is counted: the player is not to pass over late ones.
        NodeSetInt(player.Ctx->Advanced, ADVP_DROPTOL, 0x4000);
        NodeSetInt(player.Ctx->Advanced, ADVP_SKIPTOL, 0x14000);
        const FourCC chip = CLASS_AHI_;
        ASSERT_EQ(NodeSet(player.Play(), PLAY_VOUT, &chip, sizeof(chip)), 0);
        ASSERT_EQ(NodeSet(player.Play(), PLAY_SKINVIEWPORT, &kViewport, sizeof(kViewport)), 0);
        ASSERT_EQ(player.PlayListOnce(), 0);
        ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
        const auto end = player_test::Clock::now() + kPlayAllowance;
        Node* output = nullptr;
        Rect keyed{};
        std::vector<uint8_t> luma;
        for (int turn = 0;
             player_test::Clock::now() < end && !player.Has(PLAY_EXITATEND, 0, true); ++turn) {
            player.Pump();
            if (!output && NodeGet(player.Play(), PLAY_VOUTPUT, &output, sizeof(output)) != 0)
                output = nullptr;
            planeShown = planeShown || host::DisplayPlanesShown() == 1;
            if (output)
                ImageonPaintKey(output, &keyed);
            if (output && !lit) {
                Rect out{};
                NodeGet(output, VOUT_OUTRECT, &out, sizeof(out));
                lit = out.width > 0 && ImageonLit(out);
            }
            Rect out{};
            if (output && !reference.Frames.empty() && turn % kScreenEvery == 0 &&
                NodeGet(output, VOUT_OUTRECT, &out, sizeof(out)) == 0 && out.width > 0 &&
                out.height > 0 && ScreenLuma(out, &luma)) {
                if (onScreen.Width != out.width || onScreen.Height != out.height)
                    onScreen = reference.Shrunk(out.width, out.height);
                const double psnr = onScreen.Best(luma);
                bestScreen = std::max(bestScreen, psnr);
                screensAtBound += psnr >= kPictureBound;
            }
            ticks.Pace(player.Ctx, player_test::DrivenTicks::Taken(output), file.Pictures,
                       kFilePeriod);
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_NE(output, nullptr) << "the video was connected to an output";
        EXPECT_EQ(NodeGetClassId(output), CLASS_AHI_);
        EXPECT_EQ(AsImageon(output)->SurfaceFormat, file.External ? 9u : 5u);
        EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
    }
    EXPECT_TRUE(lit) << "the video reached the screen";
    if (!reference.Frames.empty()) {
        EXPECT_GE(bestScreen, kPictureBound) << "the screen showed ffmpeg's pictures";
        EXPECT_GE(screensAtBound, 2) << "more than a moment";
    }
    std::vector<host::AhiPicture> decoded = host::AhiModelTakeDecoded();
    host::AhiModelCaptureDecoded(false);
    for (size_t i = 0; i < decoded.size(); ++i) {
        host::AhiPicture& picture = decoded[i];
        ASSERT_EQ(picture.Width, reference.Width);
        ASSERT_EQ(picture.Height, reference.Height);
        picture.Data.resize(size_t(picture.Width) * size_t(picture.Height));
        EXPECT_GE(reference.Best(picture.Data), kPictureBound)
            << "the chip's picture " << i << " of " << decoded.size();
    }
    EXPECT_EQ(planeShown, file.External != 0) << "the overlay plane in YUV mode only";
    const size_t starts = ImageonTestCalls("AhiIDCTFrameStart").size();
    if (file.Decoded) {
        EXPECT_GE(starts, 10u) << "the pictures were decoded by the chip";
    } else {
        EXPECT_EQ(starts, 0u);
    }
    if (!file.External) {
        EXPECT_GE(ImageonTestCalls("AhiDrawBitBlt").size(), 10u) << "copied into the screen";
    }
    EXPECT_EQ(host::AhiModelGetState().GroupErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageonThroughThePlayer,
    ::testing::Values(ImageonFile{"mpeg4_decoded", VIDEO_FIXTURES "/mpeg4_media/closed_12.avi",
                                  8 << 20, true, 12,
                                  VIDEO_FIXTURES "/mpeg4_media/closed_12.yuv", 352, 288},
                      ImageonFile{"h264_blitted", H264_CONTAINER_MEDIA "/clip.264", 8 << 20, false,
                                  20},
                      ImageonFile{"mpeg4_rgb", VIDEO_FIXTURES "/mpeg4_media/closed_12.avi", 0,
                                  false, 12, VIDEO_FIXTURES "/mpeg4_media/closed_12.yuv", 352,
                                  288}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace imageon_player_test
