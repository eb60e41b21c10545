// An AVI file played on each display path's device: the player picks the path's video output
// by its priority, and the screen model shows the clip's pictures through it; on the desktop
// every path refuses and GDI_ shows them.
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/flow.h"
#include "engine/video_output.h"
#include "host/device/device_profile.h"
#include "host/device/models/ddraw_model.h"
#include "host/device/models/gx_model.h"
#include "host/device/registry.h"
#include "host/window/display.h"
#include "platform/cpu_identify.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/driven_ticks.h"
#include "tests/player/headless_player.h"
#include "tests/video_out/display_output_support.h"

namespace display_paths_test {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

// Only ends a hang: the test moves the clock as the pictures come, so a slow machine takes longer.
constexpr auto kPathPlayAllowance = 60s;
constexpr int kClipPictures = 12;
constexpr Tick kClipPeriod = TICKS_PER_SECOND / 25;

struct PathCase {
    const char* Name;
    FourCC Output;
    void (*Edit)(host::DeviceProfile& p);
    uint32_t CpuCaps = 0;     // 0: this processor's
    bool WholeScreen = false; // the video gets the whole screen, not a skin's viewport
    FourCC Chosen = 0;        // the video output class the user chose, 0 none
};

const std::vector<std::string> kGxExports = {
    "?GXOpenDisplay@@YAHPAUHWND__@@K@Z", "?GXCloseDisplay@@YAHXZ", "?GXBeginDraw@@YAPAXXZ",
    "?GXEndDraw@@YAHXZ", "?GXGetDisplayProperties@@YA?AUGXDisplayProperties@@XZ",
    "?GXSetViewport@@YAHKKKK@Z", "?GXIsDisplayDRAMBuffer@@YAHXZ"};

constexpr uint32_t kEpsonRegisters = 0x20000000, kEpsonMemory = 0x30000000;

const PathCase kPaths[] = {
    {"raw frame buffer stored turned", FCC("RAWD"),
     [](host::DeviceProfile& p) {
         p.StrideX = -640;
         p.StrideY = 2;
         p.Escapes = host::PROFILE_ESCAPE_RAW;
     }},
    {"game display library, bottom-up", FCC("GAPI"),
     [](host::DeviceProfile& p) {
         host::DeviceProfileBuiltIn("smartphone", &p);
         p.ScreenWidth = 176;
         p.ScreenHeight = 220;
         p.StrideX = 2;
         p.StrideY = -352;
         p.Libraries.push_back({"gx.dll", kGxExports});
     }},
    {"direct frame buffer by model", FCC("DIRC"),
     [](host::DeviceProfile& p) {
         p.OemText = u"HP Jornada 720";
         p.ScreenWidth = 640;
         p.ScreenHeight = 240;
         p.FrameBuffer = 0x48200000;
     }},
    {"Epson graphics controller", FCC("S1D1"),
     [](host::DeviceProfile& p) {
         p.FrameBuffer = kEpsonMemory;
         p.EpsonRegisters = kEpsonRegisters;
     }},
    {"QTv overlay", FCC("QTVO"),
     [](host::DeviceProfile& p) {
         p.Format = host::SCREEN_RGB8888;
         p.Escapes = host::PROFILE_ESCAPE_QTV | host::PROFILE_ESCAPE_RAW;
     }},
    {"display library", FCC("DRAW"),
     [](host::DeviceProfile& p) { p.Libraries.push_back({"DDRAW.DLL", {"DirectDrawCreate"}}); }},
    // The XScale classes need an XScale core's CPUCaps; over the whole screen XSC2 flips
    // between buffers of its own.
    {"XScale LCD controller", FCC("XSC2"),
     [](host::DeviceProfile& p) {
         p.FrameBuffer = 0xA0000000;
         p.XScaleLcd = 2;
     },
     CPUCAPS_BASE | CPUCAPS_DSP | CPUCAPS_XSCALE, true},
    // On a VGA panel the low-quality XScale output, chosen by the user: the controller shows
    // each row of a half-height blit twice.
    {"XScale LCD controller at half height", FCC("XSL2"),
     [](host::DeviceProfile& p) {
         p.ScreenWidth = 480;
         p.ScreenHeight = 640;
         p.FrameBuffer = 0xA0000000;
         p.XScaleLcd = 2;
     },
     CPUCAPS_BASE | CPUCAPS_DSP | CPUCAPS_XSCALE, true, FCC("XSL2")},
    // On the desktop every display path refuses: GDI_ stays the output.
    {"desktop", FCC("GDI_"),
     [](host::DeviceProfile& p) {
         host::DeviceProfileBuiltIn("desktop", &p);
         p.ScreenWidth = 240;
         p.ScreenHeight = 320;
     }},
};

class DisplayPaths : public host::ConfigHome, public ::testing::WithParamInterface<PathCase> {
protected:
    void TearDown() override {
        host::DeviceProfileSetForTest(nullptr);
        host::DisplayModelReset();
        host::DDrawModelReset();
        host::GxModelReset();
        host::ConfigHome::TearDown();
    }
};

// The skin's part for an overlay: the output rectangle painted in the colour key (the headless
// player's window covers no part of the screen).
void PaintColourKey(Node* output, Rect* painted) {
    Rgba key = 0;
    Rect out{};
    if (NodeGet(output, VOUT_COLKEY, &key, sizeof key) != 0 ||
        NodeGet(output, VOUT_OUTRECT, &out, sizeof out) != 0 ||
        (out.x == painted->x && out.y == painted->y && out.width == painted->width &&
         out.height == painted->height))
        return;
    *painted = out;
    DisplayTestPaintKey(out, key);
}

// Whether the screen's rectangle holds something other than black.
bool Drawn(const Rect& area, std::vector<uint8_t>* pixels) {
    std::vector<uint8_t> screen;
    int width = 0, height = 0;
    pixels->clear();
    if (!host::DisplayModelScreenshot(&screen, &width, &height) || area.width <= 0 ||
        area.height <= 0 || area.x < 0 || area.y < 0 || area.x + area.width > width ||
        area.y + area.height > height)
        return false;
    bool lit = false;
    for (int y = area.y; y < area.y + area.height; ++y) {
        const uint8_t* row = screen.data() + (size_t(y) * width + area.x) * 3;
        pixels->insert(pixels->end(), row, row + size_t(area.width) * 3);
        for (int i = 0; i < area.width * 3; ++i)
            lit = lit || row[i] != 0;
    }
    return lit;
}

TEST_P(DisplayPaths, TheClipShowsThroughThePathsOutput) {
    const PathCase& c = GetParam();
    host::DeviceProfile profile;
    ASSERT_TRUE(host::DeviceProfileBuiltIn("ppc420", &profile));
    profile.Rotation = 0;
    c.Edit(profile);
    host::DeviceProfileSetForTest(&profile);
    host::DisplayModelReset();
    host::DDrawModelReset();
    host::GxModelReset();
    if (c.Output == FCC("S1D1")) {
        host::HKEY key = nullptr;
        ASSERT_EQ(host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, u"Drivers\\Display\\S1D13806", 0,
                                        0, &key, nullptr),
                  0);
        host::RegSetValueExW(key, u"RegBase", host::REG_DWORD, &kEpsonRegisters, 4);
        host::RegSetValueExW(key, u"MemBase", host::REG_DWORD, &kEpsonMemory, 4);
        host::RegCloseKey(key);
    }

    HeadlessPlayer player;
    ASSERT_TRUE(player.Start(true, nullptr, c.CpuCaps));
    // The clock moves with the pictures: none is late, whatever the machine's speed.
    player_test::DrivenTicks ticks;
    ticks.Drive();
    ASSERT_EQ(player.SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF), 0);
    ASSERT_EQ(player.SetInt(PLAY_KEEPLIST, 0), 0);
    if (c.Chosen) {
        const FourCC chosen = c.Chosen;
        ASSERT_EQ(NodeSet(player.Play(), PLAY_VOUT, &chosen, sizeof chosen), 0);
    }
    const Rect viewport = c.WholeScreen ? Rect{0, 0, profile.ScreenWidth, profile.ScreenHeight}
                                        : Rect{8, 16, 176, 144};
    ASSERT_EQ(NodeSet(player.Play(), PLAY_SKINVIEWPORT, &viewport, sizeof(viewport)), 0);
    const std::string path = std::string(VIDEO_MEDIA) + "/clip.avi";
    ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);

    Node* output = nullptr;
    Rect keyed{};
    int shown = 0;
    int dropped = 0;
    Rect drawn{};
    std::set<std::vector<uint8_t>> distinct;
    std::vector<uint8_t> pixels;
    bool lit = false;
    const auto end = player_test::Clock::now() + kPathPlayAllowance;
    auto lastSeen = player_test::Clock::now();
    while (player_test::Clock::now() < end) {
        player.Pump();
        if (!output && NodeGet(player.Play(), PLAY_VOUTPUT, &output, sizeof(output)) != 0)
            output = nullptr;
        if (output) {
            PaintColourKey(output, &keyed);
            const int now = NodeGetInt(output, OUTP_TOTAL, 0);
            dropped = NodeGetInt(output, OUTP_DROPPED, 0);
            if (now != shown) {
                shown = now;
                lastSeen = player_test::Clock::now();
                NodeGet(output, VOUT_OUTRECT, &drawn, sizeof(drawn));
                if (Drawn(drawn, &pixels)) {
                    lit = true;
                    distinct.insert(pixels);
                }
            }
            if (shown + dropped >= kClipPictures && player_test::Clock::now() - lastSeen > 300ms)
                break;
        }
        ticks.Pace(player.Ctx, shown + dropped, kClipPictures, kClipPeriod);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_NE(output, nullptr) << "the video was connected to an output";
    EXPECT_EQ(NodeGetClassId(output), c.Output);
    // Every picture reached the output, and none was late.
    EXPECT_GE(shown + dropped, kClipPictures) << shown << " shown, " << dropped << " dropped";
    EXPECT_EQ(dropped, 0);
    EXPECT_TRUE(lit) << "pictures reached the screen at " << drawn.x << "," << drawn.y << " "
                     << drawn.width << "x" << drawn.height;
    // The screen changed with the pictures.
    EXPECT_GE(int(distinct.size()), 2);
    EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
    ticks.Release();
    player.End();
    if (c.Output == FCC("S1D1"))
        host::RegDeleteKeyW(host::HKEY_LOCAL_MACHINE, u"Drivers\\Display\\S1D13806");
}

INSTANTIATE_TEST_SUITE_P(OnTheirDevices, DisplayPaths, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             std::string name = info.param.Name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

}  // namespace display_paths_test
