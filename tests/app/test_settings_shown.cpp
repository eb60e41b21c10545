// The settings dialog of the program on the test binary's X display with a test skin
// (tests/app/skins/settings_skin.xml), at 240x320 and 96 dpi and at 480x640 and 192 dpi: the
// player's page shows its labels and check boxes, Tab moves from the first check box to the
// second and Space toggles it, and OK writes the setting, which the program saves at its end;
// the audio page shows its volume and preamp as sliders whose thumbs stand at their values.
// Each screen is kept as a PNG in the build folder (NUVO_SHOTS_DIR).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/shown_fixture.h"
#include "tests/support/test_files.h"

#if NUVO_HAVE_XVFB_SERVER
#include <X11/keysym.h>

#include "tests/support/screen_shot.h"
#endif

namespace {

using namespace app_test;

#if NUVO_HAVE_XVFB_SERVER

using xvfb_test::Box;
using xvfb_test::Rgb;

// The skin's colours.
constexpr Rgb kSettingsBox{0xF0, 0xF0, 0xF0};
constexpr Rgb kSettingsTick{0x10, 0xA0, 0xA0};
constexpr Rgb kSettingsOk{0x20, 0xC0, 0x20};
constexpr Rgb kSettingsText{0xFF, 0xFF, 0xFF};
constexpr Rgb kSettingsFocus{0x80, 0x60, 0x20};
constexpr Rgb kSettingsTrack{0x20, 0x20, 0xC0};
constexpr Rgb kSettingsThumb{0xC0, 0x20, 0x20};

// The screen may keep fewer bits of each colour.
constexpr int kSettingsTolerance = 12;

struct SettingsShot : xvfb_test::Shot {
    int Count(Rgb c, int tolerance = kSettingsTolerance) const { return Shot::Count(c, tolerance); }
    // The centre of the pixels of that colour; false when there are none.
    bool Centre(Rgb c, int* cx, int* cy) const {
        return Shot::Centre(Whole(), c, cx, cy, kSettingsTolerance);
    }
    // The bounds of the pixels of that colour within rows [top, bottom) from column `from` on
    // (right and last inclusive); false when none.
    bool Bounds(Rgb c, int top, int bottom, int* left, int* right, int* first, int* last,
                int from = 0) const {
        const Box b = Shot::Bounds(Box{from, top, P.Width, bottom}, c, kSettingsTolerance);
        *left = b.Left, *right = b.Right - 1, *first = b.Top, *last = b.Bottom - 1;
        return !b.Empty();
    }
};

// The value of the attribute in the saved settings ("" when it is not there).
std::string SavedAttribute(const std::string& config, const std::string& name) {
    const std::string text = test_support::FileText(config);
    const size_t at = text.find(" " + name + "=\"");
    if (at == std::string::npos)
        return {};
    const size_t start = at + name.size() + 3;
    return text.substr(start, text.find('"', start) - start);
}

struct SettingsShownTest : ShownPlayerProcess, ::testing::WithParamInterface<const char*> {
    void SetUp() override {
        SetUpShown(GetParam());
    }
    SettingsShot Take(const char* step) {
        SettingsShot s;
        static_cast<xvfb_test::Shot&>(s) = xvfb_test::Grab(*Server, Screen, Width, Height);
        Keep(step, s);
        return s;
    }
    void Keep(const char* step, const SettingsShot& s) const {
        EXPECT_TRUE(xvfb_test::WritePng(std::string(NUVO_SHOTS_DIR) + "/settings_" + GetParam() + "_" +
                                            step + ".png",
                                        s.P));
    }
    // Shots until the condition holds; the one kept as the step's picture.
    template <typename Done>
    SettingsShot TakeWhen(const char* step, Done done) {
        const SettingsShot s = xvfb_test::GrabWhen<SettingsShot>(*Server, Screen, Width, Height, done);
        Keep(step, s);
        return s;
    }

};

TEST_P(SettingsShownTest, ThePlayersPageShowsAndOkWritesACheckBoxToggledByTabAndSpace) {
    UseSettings("<DESK Skin=\"" NUVO_APP_SETTINGS_SKIN "\"/>");
    pid_t player = Spawn({"--batch", "open_settings"}, Server->Name());
    ASSERT_TRUE(FindScreen());
    const int scale = std::string(GetParam()) == "axim-x50v" ? 2 : 1;

    // The page: labels, the check boxes of the player's switches, the focus mark and OK.
    auto shown = [&](const SettingsShot& s) {
        return s.Count(kSettingsOk) > 0 && s.Count(kSettingsBox) >= 8 * 12 * 12 * scale * scale &&
               s.Count(kSettingsText, 40) > 100 * scale && s.Count(kSettingsFocus) > 0;
    };
    const SettingsShot page = TakeWhen("page", shown);
    ASSERT_TRUE(shown(page)) << "ok " << page.Count(kSettingsOk) << " boxes " << page.Count(kSettingsBox)
                             << " text " << page.Count(kSettingsText, 40);
    int focusX = 0, focusY = 0;
    ASSERT_TRUE(page.Centre(kSettingsFocus, &focusX, &focusY));

    // Tab: the focus mark moves down to the second row; Space toggles its check box.
    Server->SetFocus(Screen);
    ASSERT_TRUE(Server->Tap(XK_Tab));
    const SettingsShot moved = TakeWhen("tabbed", [&](const SettingsShot& s) {
        int x = 0, y = 0;
        return s.Centre(kSettingsFocus, &x, &y) && y > focusY;
    });
    int movedX = 0, movedY = 0;
    ASSERT_TRUE(moved.Centre(kSettingsFocus, &movedX, &movedY));
    EXPECT_GT(movedY, focusY);
    // The ticks in the focused row's band: its check box's.
    const auto rowTicks = [&](const SettingsShot& s) {
        int left = 0, right = 0, first = 0, last = 0;
        if (!s.Bounds(kSettingsFocus, 0, Height, &left, &right, &first, &last))
            return -1;
        return s.Shot::Count(Box{0, first, Width, last + 1}, kSettingsTick, kSettingsTolerance);
    };
    const int ticked = rowTicks(moved);
    ASSERT_TRUE(Server->Tap(XK_space));
    const SettingsShot toggled = TakeWhen("toggled", [&](const SettingsShot& s) { return rowTicks(s) != ticked; });
    EXPECT_NE(rowTicks(toggled), ticked) << "the check box shows the switch toggled";

    // OK closes the dialog and writes the second switch, KeepPlyAud (on by default): saved off.
    int okX = 0, okY = 0;
    ASSERT_TRUE(toggled.Centre(kSettingsOk, &okX, &okY));
    Server->MovePointer(Left + okX, Top + okY);
    Server->Click(1);
    const SettingsShot closed = TakeWhen("closed", [&](const SettingsShot& s) { return s.Count(kSettingsOk) == 0; });
    EXPECT_EQ(closed.Count(kSettingsOk), 0);
    ExpectCleanEnd(player);
    EXPECT_EQ(SavedAttribute(Config + "/NuvoPlayer/config.xml", "KeepPlyAud"), "0")
        << test_support::FileText(Config + "/NuvoPlayer/config.xml");
}

// The audio page: a check box (Mute) and two ranged ints shown as sliders, Volume (0..100, 90 at
// the start) above PreAmp (-100..100, 0): each control keeps its template's size, and each thumb
// stands where its value lies along the track.
TEST_P(SettingsShownTest, TheAudioPageShowsItsRangedSettingsAsSlidersAtTheirValues) {
    UseSettings("<DESK Skin=\"" NUVO_APP_SETTINGS_SKIN "\"/>");
    pid_t player = Spawn({"--batch", "open_audio_settings"}, Server->Name());
    ASSERT_TRUE(FindScreen());
    const int scale = std::string(GetParam()) == "axim-x50v" ? 2 : 1;
    const int thumbArea = 8 * 16 * scale * scale;

    auto shown = [&](const SettingsShot& s) {
        return s.Count(kSettingsOk) > 0 && s.Count(kSettingsBox) >= 12 * 12 * scale * scale &&
               s.Count(kSettingsThumb) >= 2 * thumbArea && s.Count(kSettingsTrack) > 2 * 40 * scale &&
               s.Count(kSettingsText, 40) > 100 * scale;
    };
    const SettingsShot page = TakeWhen("audio", shown);
    ASSERT_TRUE(shown(page)) << "ok " << page.Count(kSettingsOk) << " boxes " << page.Count(kSettingsBox)
                             << " thumbs " << page.Count(kSettingsThumb) << " track "
                             << page.Count(kSettingsTrack) << " text " << page.Count(kSettingsText, 40);
    EXPECT_EQ(page.Count(kSettingsThumb), 2 * thumbArea) << "two whole thumbs";

    // The two thumbs, one above the other, each over its own track: where the thumb stands
    // along the track's travel tells the value.
    int left = 0, right = 0, first = 0, last = 0;
    ASSERT_TRUE(page.Bounds(kSettingsThumb, 0, Height, &left, &right, &first, &last));
    const int thumbHeight = 16 * scale, thumbWidth = 8 * scale;
    ASSERT_GE(last - first + 1, 2 * thumbHeight) << "the sliders are on two rows";
    struct Row {
        const char* Name;
        int Top;
        double Expected;   // the value's place between the minimum and the maximum
    };
    const Row rows[] = {{"Volume", first, 0.9}, {"PreAmp", last + 1 - thumbHeight, 0.5}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        int tl = 0, tr = 0, tf = 0, tb = 0, kl = 0, kr = 0, kf = 0, kb = 0;
        ASSERT_TRUE(page.Bounds(kSettingsThumb, r.Top, r.Top + thumbHeight, &kl, &kr, &kf, &kb));
        EXPECT_EQ(kr - kl + 1, thumbWidth);
        EXPECT_EQ(kb - kf + 1, thumbHeight);
        ASSERT_TRUE(page.Bounds(kSettingsTrack, r.Top, r.Top + thumbHeight, &tl, &tr, &tf, &tb));
        EXPECT_GT(tf, kf) << "the track runs through the thumb's middle";
        EXPECT_LT(tb, kb);
        const int travel = tr - tl + 1 - thumbWidth;
        ASSERT_GT(travel, 40 * scale);
        EXPECT_NEAR(double(kl - tl) / travel, r.Expected, 0.03);
    }

    // Mute's check box, whole, above them at the sliders' left edge (right of the labels, whose
    // smoothed letters hold pixels of about its colour).
    int bl = 0, br = 0, bf = 0, bb = 0, tl = 0, tr = 0, tf = 0, tb = 0;
    ASSERT_TRUE(page.Bounds(kSettingsTrack, 0, Height, &tl, &tr, &tf, &tb));
    ASSERT_TRUE(page.Bounds(kSettingsBox, 0, first, &bl, &br, &bf, &bb, tl - 4 * scale))
        << "no check box above the sliders";
    EXPECT_EQ(bl, tl) << "one column for the check box and the sliders";
    EXPECT_EQ(br - bl + 1, 14 * scale);
    EXPECT_EQ(bb - bf + 1, 14 * scale);
    ExpectCleanEnd(player);
}

INSTANTIATE_TEST_SUITE_P(Screens, SettingsShownTest, ::testing::Values("ppc420", "axim-x50v"));

#else

TEST(SettingsShownTest, NeedsAnXDisplay) {
    GTEST_SKIP() << "this build has no X test display (native builds with SDL and XTest)";
}

#endif

}  // namespace
