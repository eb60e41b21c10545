// Songs with a cover picture as the program plays them: the reader finds the picture (an ID3
// APIC frame, an MP4 covr item, a Matroska attachment, a picture file beside the song) only
// when its first seek settles, on the processing thread (the MP4 reader publishes a covr item
// of a compressed movie header, copied out of it, when it opens), and publishes it as one more
// video stream. The player connects that stream after the step, through the picture's decoder to
// the screen's output, GDI_; the picture must reach the screen while the sound plays. The test
// plays the sound device itself, so that a loaded machine cannot let the sound end first: the
// sound starts, then is held while the picture is awaited, then plays to its end. The tick is
// held with the sound, and runs on at the real pace from where it stood once the picture was
// seen: the sound's clock, which runs on the tick between the buffers the device hands back,
// stands while the device is held, so that however long the picture takes, no sound is late and
// dropped, and the player does not take the held device for a stalled one.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/flow.h"
#include "engine/video_output.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/audio/wave_out.h"
#include "host/window/display.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/driven_ticks.h"
#include "tests/player/headless_player.h"
#include "video_out/gdi_output.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

constexpr int kCoverWidth = 96;
constexpr int kCoverHeight = 64;

// ffmpeg's decode of the picture as the screen shows it, in rgb24: a PNG's RGB as it is; the
// samples of ffmpeg's JPEG decode through the studio-range BT.601 matrix (rounded to nearest,
// chroma repeated), the conversion the blitter gives every YUV frame, full-range JPEG included.
std::vector<uint8_t> ScreenReference(const std::string& picture) {
    const std::vector<uint8_t> decoded = test_support::FileBytes(picture + ".yuv");
    if (picture.ends_with(".png"))
        return decoded;
    const size_t luma = size_t(kCoverWidth) * kCoverHeight;
    if (decoded.size() != luma * 3 / 2)
        return {};
    const uint8_t* u = decoded.data() + luma;
    const uint8_t* v = u + luma / 4;
    std::vector<uint8_t> rgb(luma * 3);
    for (int y = 0; y < kCoverHeight; ++y) {
        for (int x = 0; x < kCoverWidth; ++x) {
            const int c = (y / 2) * (kCoverWidth / 2) + x / 2;
            const double yy = 1.164 * (decoded[size_t(y) * kCoverWidth + x] - 16);
            const double cb = u[c] - 128, cr = v[c] - 128;
            const double channels[3] = {yy + 1.596 * cr, yy - 0.391 * cb - 0.813 * cr, yy + 2.018 * cb};
            for (int k = 0; k < 3; ++k)
                rgb[(size_t(y) * kCoverWidth + x) * 3 + k] =
                    uint8_t(std::clamp(std::lround(channels[k]), 0L, 255L));
        }
    }
    return rgb;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

struct CoverCase {
    const char* Song;     // in the cover media
    const char* Picture;  // the picture it carries
    double MinPsnr;       // of the screen's picture against ffmpeg's, over R, G and B
};

void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.Song; }

class CoverPictures : public host::ConfigHome, public ::testing::WithParamInterface<CoverCase> {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        // A screen of 8 bits per channel, so that its pixels are the blitter's own.
        host::DeviceProfile profile;
        ASSERT_TRUE(host::DeviceProfileBuiltIn("desktop", &profile));
        profile.Format = host::SCREEN_RGB8888;
        host::DeviceProfileSetForTest(&profile);
        player_test::RecordNullSound(Root + "/capture.raw", host::WaveOutDrain::Manual);
    }
    void TearDown() override {
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }
};

TEST_P(CoverPictures, ReachTheScreenWhileTheSoundPlays) {
    const CoverCase c = GetParam();
    const std::vector<uint8_t> reference = ScreenReference(std::string(COVER_MEDIA "/") + c.Picture);
    ASSERT_EQ(reference.size(), size_t(kCoverWidth) * kCoverHeight * 3);
    HeadlessPlayer player;
    ASSERT_TRUE(player.Start(true));
    player_test::DrivenTicks ticks;
    ticks.Drive();
    ticks.Follow();
    ASSERT_EQ(player.SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF), 0);
    ASSERT_EQ(player.SetInt(PLAY_EXITATEND, 1), 0);
    // Neutral colours (the first preset brightens and saturates), so that the screen shows
    // the blitter's plain conversion.
    Node* colours = ContextFindNode(player.Ctx, CLASS_COLO);
    ASSERT_NE(colours, nullptr);
    for (int id : {COLO_BRIGHTNESS, COLO_CONTRAST, COLO_SATURATION})
        ASSERT_EQ(NodeSetInt(colours, id, 0), 0);
    // The skin's video area, where the picture is shown at its own size.
    const Rect viewport{16, 8, 320, 240};
    ASSERT_EQ(NodeSet(player.Play(), PLAY_SKINVIEWPORT, &viewport, sizeof(viewport)), 0);
    const Fraction one{1, 1};
    ASSERT_EQ(NodeSet(player.Play(), PLAY_SKINZOOM, &one, sizeof(one)), 0);
    const std::string path = std::string(COVER_MEDIA "/") + c.Song;
    ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);

    // The sound starts: its first buffers play.
    uint32_t started = 0;
    for (auto end = player_test::Clock::now() + 60s;
         player_test::Clock::now() < end && started < 2; std::this_thread::sleep_for(10ms)) {
        player.Pump();
        started += host::WaveOutTestPlayOpen(1);
    }
    ASSERT_EQ(started, 2u) << "the sound never started";
    ticks.Hold();

    // The screen is read until the output's rectangle holds the picture: a decoder that
    // learns the picture's size only from the picture has its output connected afterwards and
    // hands the picture on again. The bound only ends a hang.
    Node* output = nullptr;
    Rect out{};
    std::vector<uint8_t> picture;
    double psnr = 0;
    for (auto end = player_test::Clock::now() + 60s;
         player_test::Clock::now() < end && psnr < c.MinPsnr;
         std::this_thread::sleep_for(10ms)) {
        player.Pump();
        if (NodeGet(player.Play(), PLAY_VOUTPUT, &output, sizeof(output)) != 0 || !output ||
            NodeGet(output, VOUT_OUTRECT, &out, sizeof(out)) != 0 || out.width != kCoverWidth ||
            out.height != kCoverHeight)
            continue;
        std::vector<uint8_t> screen;
        int width = 0, height = 0;
        ASSERT_TRUE(host::DisplayModelScreenshot(&screen, &width, &height));
        ASSERT_LE(out.x + out.width, width);
        ASSERT_LE(out.y + out.height, height);
        picture.clear();
        for (int y = 0; y < kCoverHeight; ++y) {
            const auto row = screen.begin() + (ptrdiff_t(out.y + y) * width + out.x) * 3;
            picture.insert(picture.end(), row, row + kCoverWidth * 3);
        }
        psnr = Psnr(picture, reference);
    }
    ASSERT_NE(output, nullptr) << "no video output";
    EXPECT_EQ(NodeGetClassId(output), CLASS_GDI);
    ASSERT_EQ(picture.size(), reference.size()) << "the output never got the picture's size";
    EXPECT_GE(psnr, c.MinPsnr) << "the screen's picture against ffmpeg's decode, in dB";
    EXPECT_FALSE(player.Has(PLAY_EXITATEND, 0, true)) << "the picture came only after the sound";
    Node* sound = nullptr;
    ASSERT_EQ(NodeGet(player.Play(), PLAY_AOUTPUT, &sound, sizeof(sound)), 0);
    EXPECT_NE(sound, nullptr);

    // The sound plays to its end, a buffer at a time and no faster than it would play.
    ticks.Follow();
    for (auto end = player_test::Clock::now() + 60s;
         player_test::Clock::now() < end && !player.Has(PLAY_EXITATEND, 0, true);
         std::this_thread::sleep_for(10ms)) {
        player.Pump();
        host::WaveOutTestPlayOpen(1);
    }
    ASSERT_TRUE(player.Has(PLAY_EXITATEND, 0, true)) << "the sound never ended";
    EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
    ticks.Release();
    player.End();
    // Three seconds of 44.1 kHz 16-bit stereo, less what the encoder's delay takes.
    EXPECT_GE(test_support::FileBytes(Root + "/capture.raw").size(), size_t(44100) * 4 * 29 / 10);
}

INSTANTIATE_TEST_SUITE_P(Songs, CoverPictures,
                         ::testing::Values(CoverCase{"jpeg.mp3", "cover.jpg", 45},
                                           CoverCase{"png.mp3", "cover.png", 99},
                                           CoverCase{"jpeg.m4a", "cover.jpg", 45},
                                           CoverCase{"cmov.m4a", "cover.jpg", 45},
                                           CoverCase{"jpeg.mka", "cover.jpg", 45},
                                           CoverCase{"folder/tone.mp3", "cover.jpg", 45}),
                         [](const auto& info) {
                             std::string name = info.param.Song;
                             for (char& ch : name)
                                 if (ch == '.' || ch == '/')
                                     ch = '_';
                             return name;
                         });

}  // namespace
