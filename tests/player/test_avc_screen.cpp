// A raw H.264 file on the screen: the player opens it on the host's null back end, with the
// video given its place on the screen as the skin gives it; `RAVC` and `AVC_` feed the
// screen's video output GDI_, and the screen model holds the pictures. While the clip plays
// the drawn area changes with the pictures, every picture is shown, and at the end the area
// holds the stream's last picture: our decoder's, converted to RGB apart and sampled at the
// drawn size, within a small error for the blitter's conversion and the screen's colour depth
// (the picture before it lies about three times as far).
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/flow.h"
#include "engine/video_output.h"
#include "framework/node_params.h"
#include "host/window/display.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_picture_md5.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"
#include "video_out/gdi_output.h"

namespace avc_screen_test {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

constexpr auto kScreenPlayAllowance = 20s;
// Mean absolute error per RGB channel between the screen and the picture converted apart.
constexpr double kScreenMeanError = 6.0;
constexpr Rect kScreenViewport{8, 16, 176, 144};

struct Rgb {
    int W = 0, H = 0;
    std::vector<uint8_t> Bytes;   // rows of R, G, B
};

// The last picture of the raw stream in output order, as cropped Y, U, V planes.
std::vector<uint8_t> LastPicture(const std::string& path, int* width, int* height) {
    const std::vector<uint8_t> data = avc_picture_md5::ReadFile(path);
    AvcTestHeap heap;
    AvcDecoder decoder;
    std::vector<uint8_t> last;
    if (AvcInit(&decoder, 0, heap.Allocator(), 0) != 0)
        return last;
    AvcOutput output;
    auto take = [&](int result) {
        if (result == 0) {
            last = avc_picture_md5::Cropped(decoder, output);
            *width = decoder.ActiveSps->DisplayWidth;
            *height = decoder.ActiveSps->DisplayHeight;
        }
    };
    for (auto [begin, end] : AvcAccessUnits(data.data(), data.size()))
        take(AvcDecode(&decoder, data.data() + begin, int(end - begin), nullptr, &output, nullptr,
                       nullptr, 0));
    for (int i = 0; i < 64; i++) {
        const int result = AvcDecode(&decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH);
        if (result == ERR_NEEDMOREDATA)
            break;
        take(result);
    }
    AvcDone(&decoder);
    return last;
}

uint8_t Clamp(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

// The 4:2:0 picture as RGB (BT.601, video range), nearest samples at the given size.
Rgb PictureAsRgb(const std::vector<uint8_t>& yuv, int w, int h, int outW, int outH) {
    Rgb out{outW, outH, {}};
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* ys = yuv.data();
    const uint8_t* us = ys + size_t(w) * h;
    const uint8_t* vs = us + size_t(cw) * ch;
    for (int oy = 0; oy < outH; ++oy) {
        const int y = oy * h / outH;
        for (int ox = 0; ox < outW; ++ox) {
            const int x = ox * w / outW;
            const double l = 1.164 * (ys[size_t(y) * w + x] - 16);
            const double u = us[size_t(y / 2) * cw + x / 2] - 128;
            const double v = vs[size_t(y / 2) * cw + x / 2] - 128;
            out.Bytes.push_back(Clamp(l + 1.596 * v));
            out.Bytes.push_back(Clamp(l - 0.392 * u - 0.813 * v));
            out.Bytes.push_back(Clamp(l + 2.017 * u));
        }
    }
    return out;
}

// The screen's rectangle as RGB rows; empty when the screenshot fails or the rectangle is off
// the screen.
Rgb ScreenArea(const Rect& area) {
    std::vector<uint8_t> screen;
    int width = 0, height = 0;
    if (!host::DisplayModelScreenshot(&screen, &width, &height) || area.x < 0 || area.y < 0 ||
        area.width <= 0 || area.height <= 0 || area.x + area.width > width ||
        area.y + area.height > height)
        return {};
    Rgb out{area.width, area.height, {}};
    for (int y = area.y; y < area.y + area.height; ++y) {
        const uint8_t* row = screen.data() + (size_t(y) * width + area.x) * 3;
        out.Bytes.insert(out.Bytes.end(), row, row + size_t(area.width) * 3);
    }
    return out;
}

double MeanError(const Rgb& a, const Rgb& b) {
    if (a.Bytes.size() != b.Bytes.size() || a.Bytes.empty())
        return 255.0;
    double sum = 0;
    for (size_t i = 0; i < a.Bytes.size(); ++i)
        sum += std::abs(int(a.Bytes[i]) - int(b.Bytes[i]));
    return sum / double(a.Bytes.size());
}

class AvcOnTheScreen : public host::ConfigHome {};

TEST_F(AvcOnTheScreen, ARawFileShowsEveryPictureThroughGdi) {
    const std::string base = std::string(H264_CONTAINER_MEDIA) + "/clip";
    std::ifstream countFile(base + ".count");
    int pictures = 0;
    ASSERT_TRUE(countFile >> pictures);
    int width = 0, height = 0;
    const std::vector<uint8_t> last = LastPicture(base + ".264", &width, &height);
    ASSERT_FALSE(last.empty());

    HeadlessPlayer player;
    ASSERT_TRUE(player.Start(true));
    ASSERT_EQ(player.SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF), 0);
    ASSERT_EQ(player.SetInt(PLAY_KEEPLIST, 0), 0);
    // The video's place on the screen, as the skin gives it.
    const Rect viewport = kScreenViewport;
    ASSERT_EQ(NodeSet(player.Play(), PLAY_SKINVIEWPORT, &viewport, sizeof(viewport)), 0);
    const std::string path = base + ".264";
    ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);

    // The drawn area is looked at whenever the output has shown another picture, until the
    // last one has been up for a while.
    Node* output = nullptr;
    int shown = 0;
    Rect drawn{};
    std::set<std::vector<uint8_t>> distinct;
    Rgb screen;
    const auto end = player_test::Clock::now() + kScreenPlayAllowance;
    auto lastSeen = player_test::Clock::now();
    while (player_test::Clock::now() < end) {
        player.Pump();
        if (!output && NodeGet(player.Play(), PLAY_VOUTPUT, &output, sizeof(output)) != 0)
            output = nullptr;
        if (output) {
            const int now = NodeGetInt(output, OUTP_TOTAL, 0);
            if (now != shown) {
                shown = now;
                lastSeen = player_test::Clock::now();
                NodeGet(output, VOUT_OUTRECT, &drawn, sizeof(drawn));
                screen = ScreenArea(drawn);
                if (!screen.Bytes.empty())
                    distinct.insert(screen.Bytes);
            }
            if (shown >= pictures && player_test::Clock::now() - lastSeen > 300ms)
                break;
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_NE(output, nullptr) << "the video was connected to an output";
    EXPECT_EQ(NodeGetClassId(output), CLASS_GDI);
    EXPECT_GE(shown, pictures);
    EXPECT_EQ(NodeGetInt(output, OUTP_DROPPED, 0), 0);
    ASSERT_GT(drawn.width, 0);
    ASSERT_GT(drawn.height, 0);
    // The screen changed with the pictures (a slow look may miss some of them).
    EXPECT_GE(int(distinct.size()), pictures / 4);
    const Rgb now = ScreenArea(drawn);
    const Rgb want = PictureAsRgb(last, width, height, drawn.width, drawn.height);
    EXPECT_LE(MeanError(now, want), kScreenMeanError)
        << "drawn at " << drawn.x << "," << drawn.y << " " << drawn.width << "x" << drawn.height;
    EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
}

}  // namespace avc_screen_test
