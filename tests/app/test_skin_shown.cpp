// The program on the test binary's X display with the built-in skin, on the desktop and the
// Pocket PC profiles: `player t.wav` shows the program's name and the playing row of the
// playlist, the position thumb moves while it plays, a click on Pause stops it, a path typed
// into the file dialog and Enter open that file, and SIGTERM ends the program cleanly. Each
// step's screen is kept as a PNG in the build folder (NUVO_SHOTS_DIR).
//
// Places are found by the skin's colours (the screen may keep fewer bits of each), and the
// buttons by their offsets from the centre in skin units.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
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

// A mono 16-bit 22,050-Hz tone of the given seconds.
void ShownWriteTone(const std::string& path, int seconds, double frequency) {
    test_support::WriteMonoWave(path, 22050, size_t(22050 * seconds), [frequency](size_t i) {
        return int16_t(8000 * std::sin(2 * M_PI * frequency * double(i) / 22050));
    });
}

using xvfb_test::Box;
using xvfb_test::Rgb;
using ShownShot = xvfb_test::Shot;

// The Play button's centre, in skin units from the window's centre.
constexpr int kShownPlayButton = -32;

// The skin's colours.
constexpr Rgb kShownBar{0x2E, 0x3B, 0x4A};
constexpr Rgb kShownButton{0x46, 0x58, 0x6C};
constexpr Rgb kShownThumb{0xE0, 0xA0, 0x30};
constexpr Rgb kShownPlaying{0xF0, 0xC0, 0x40};
constexpr Rgb kShownEdit{0xFF, 0xFF, 0xFF};
// The icons' glyph (resources/skin/make_bitmaps.sh).
constexpr Rgb kShownGlyph{0xF4, 0xF8, 0xFC};

struct SkinShownTest : ShownPlayerProcess, ::testing::WithParamInterface<const char*> {
    void SetUp() override {
        SetUpShown(GetParam());
        if (IsSkipped())
            return;
        Media = Config + "/media";
        fs::create_directories(Media);
        ShownWriteTone(Media + "/t.wav", 20, 440);
        ShownWriteTone(Media + "/u.wav", 20, 660);
    }

    ShownShot Take(const char* step) {
        ShownShot s;
        static_cast<xvfb_test::Shot&>(s) = xvfb_test::Grab(*Server, Screen, Width, Height);
        return Keep(step, s);
    }
    // Shots until the condition holds; the one kept as the step's picture.
    template <typename Done>
    ShownShot TakeWhen(const char* step, Done done) {
        return Keep(step, xvfb_test::GrabWhen<ShownShot>(*Server, Screen, Width, Height, done));
    }
    ShownShot Keep(const char* step, const ShownShot& s) const {
        EXPECT_TRUE(
            xvfb_test::WritePng(std::string(NUVO_SHOTS_DIR) + "/" + GetParam() + "_" + step + ".png", s.P));
        return s;
    }
    // The bottom bar's top: the first run of the bar's colour from the bottom at the left edge.
    int BarTop(const ShownShot& s) {
        int first = 0, last = 0;
        return s.Run(2, Height - 1, -1, kShownBar, &first, &last) ? last : -1;
    }
    // The thumb's centre column below the bar's top; -1 when it is not seen.
    int ThumbX(const ShownShot& s) {
        const int top = BarTop(s);
        if (top < 0)
            return -1;
        long sum = 0, n = 0;
        for (int y = top; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                if (s.Is(x, y, kShownThumb, 16)) {
                    sum += x;
                    ++n;
                }
        return n ? int(sum / n) : -1;
    }
    // The runs of the icon's glyph along the middle row of the Play button: one for the Play
    // icon's triangle, two for the Pause icon's bars; -1 when the button is not seen.
    int PlayGlyphRuns(const ShownShot& s) {
        const int x = Width / 2 + kShownPlayButton * Scale;
        // The button's rows, along a column beside the icon.
        int first = 0, last = 0;
        if (!s.Run(x - 12 * Scale, std::max(0, BarTop(s)), 1, kShownButton, &first, &last))
            return -1;
        return int(s.RowRuns((first + last) / 2, x - 8 * Scale, x + 8 * Scale, kShownGlyph, 1, 40).size());
    }
    // The rows of the file dialog's edit box: those mostly of its colour.
    Box EditBand(const ShownShot& s) {
        Box band{0, Height, Width, 0};
        for (int y = 0; y < Height; ++y)
            if (s.Count(Box{0, y, Width, y + 1}, kShownEdit, 10) > Width / 2) {
                band.Top = std::min(band.Top, y);
                band.Bottom = y + 1;
            }
        return band;
    }
    // Clicks the centre of the button whose centre lies dx skin units from the window's centre.
    void ClickButton(const ShownShot& s, int dx) {
        const int x = Width / 2 + dx * Scale;
        int first = 0, last = 0;
        ASSERT_TRUE(s.Run(x, std::max(0, BarTop(s)), 1, kShownButton, &first, &last)) << dx;
        Server->MovePointer(Left + x, Top + (first + last) / 2);
        Server->Click(1);
    }
    void Type(const std::string& text) {
        for (char c : text) {
            // Capitals and the underscore are their keys' shifted symbols.
            const bool upper = (c >= 'A' && c <= 'Z') || c == '_';
            if (upper)
                Server->Key(XK_Shift_L, true);
            unsigned long sym = static_cast<unsigned char>(upper ? c - 'A' + 'a' : c);
            if (c == '/')
                sym = XK_slash;
            else if (c == '.')
                sym = XK_period;
            else if (c == '_')
                sym = XK_minus;
            EXPECT_TRUE(Server->Tap(sym)) << c;
            if (upper)
                Server->Key(XK_Shift_L, false);
        }
    }

    std::string Media;
};

TEST_P(SkinShownTest, PlaysShowsPausesAndOpensThroughTheFileDialog) {
    pid_t player = Spawn({Media + "/t.wav"}, Server->Name());
    ASSERT_TRUE(FindScreen());

    // The name in the header band and the playing row (its own colour) between the header and
    // the bottom bar.
    auto headerAndRow = [&](const ShownShot& s) {
        int first = 0, last = 0;
        const int bottom = BarTop(s);
        if (!s.Run(2, 0, 1, kShownBar, &first, &last) || bottom <= last)
            return false;
        const int text = s.Count(Box{0, first, Width / 2, last + 1}, {0xE8, 0xEC, 0xF0}, 40);
        const int row = s.Count(Box{0, last + 1, Width, bottom}, kShownPlaying, 24);
        return text > 10 && row > 5;
    };
    const ShownShot shown = TakeWhen("shown", headerAndRow);
    EXPECT_TRUE(headerAndRow(shown));

    // The thumb moves while the tone plays (the Pause icon on the Play button).
    const ShownShot first = TakeWhen("first", [&](const ShownShot& s) { return ThumbX(s) >= 0; });
    const int x1 = ThumbX(first);
    ASSERT_GE(x1, 0);
    const auto movedFrom = std::chrono::steady_clock::now();
    const ShownShot second = TakeWhen("moved", [&](const ShownShot& s) { return ThumbX(s) > x1 + 4; });
    const auto moving = std::chrono::steady_clock::now() - movedFrom;
    EXPECT_GT(ThumbX(second), x1 + 4);
    EXPECT_EQ(PlayGlyphRuns(second), 2) << "the Pause icon while it plays";

    // Pause: the Play icon shows, and the thumb stays where it stopped for twice the time it
    // took to move those pixels while playing (the same shot twice running: the last position
    // drawn).
    ClickButton(second, kShownPlayButton);
    int last = -2;
    const ShownShot pausedShot = TakeWhen("paused", [&](const ShownShot& s) {
        const int previous = std::exchange(last, ThumbX(s));
        return PlayGlyphRuns(s) == 1 && last == previous;
    });
    ASSERT_EQ(PlayGlyphRuns(pausedShot), 1) << "the Play icon shows";
    const int paused = ThumbX(pausedShot);
    for (const auto until = std::chrono::steady_clock::now() + 2 * moving; std::chrono::steady_clock::now() < until;) {
        ASSERT_EQ(ThumbX(Take("still")), paused);
        std::this_thread::sleep_for(100ms);
    }

    // Open: the file dialog with its edit box; a typed path and Enter open that file, which
    // plays from its start.
    ClickButton(second, 38);
    auto editShown = [&](const ShownShot& s) {
        for (int y = 0; y < Height; ++y)
            if (s.Count(Box{0, y, Width, y + 1}, kShownEdit, 10) > Width / 2)
                return true;
        return false;
    };
    const ShownShot dialog = TakeWhen("dialog", editShown);
    ASSERT_TRUE(editShown(dialog));
    for (int y = 0; y < Height; ++y)
        if (dialog.Count(Box{0, y, Width, y + 1}, kShownEdit, 10) > Width / 2) {
            Server->MovePointer(Left + Width / 2, Top + y + 4);
            Server->Click(1);
            break;
        }
    Server->SetFocus(Screen);
    // What the edit box holds, told by the pixels of its rows not of its colour.
    const Box band = EditBand(dialog);
    const auto ink = [&](const ShownShot& s) {
        return band.Width() * band.Height() - s.Count(band, kShownEdit, 10);
    };
    const int empty = ink(dialog);
    Type(Media + "/u.wav");
    TakeWhen("typed", [&](const ShownShot& s) { return ink(s) > empty; });
    ASSERT_TRUE(Server->Tap(XK_Return));
    // Paused before, the new file plays from its start: the thumb comes back, then moves again.
    const ShownShot opened = TakeWhen("opened", [&](const ShownShot& s) {
        return !editShown(s) && ThumbX(s) >= 0 && ThumbX(s) < paused;
    });
    EXPECT_FALSE(editShown(opened));
    const int start = ThumbX(opened);
    ASSERT_GE(start, 0);
    ASSERT_LT(start, paused);
    const ShownShot playing = TakeWhen("playing", [&](const ShownShot& s) { return ThumbX(s) > start + 4; });
    EXPECT_GT(ThumbX(playing), start + 4);
    EXPECT_TRUE(headerAndRow(playing));

    ExpectCleanEnd(player);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SkinShownTest, ::testing::Values("desktop", "ppc420"));

#else

TEST(SkinShownTest, NeedsAnXDisplay) {
    GTEST_SKIP() << "this build has no X test display (native builds with SDL and XTest)";
}

#endif

}  // namespace
