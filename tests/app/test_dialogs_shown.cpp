// What a user meets in the program's dialogs, on the test binary's X display, on the desktop
// (640x480), ppc420 (240x320) and axim-x50v (480x640 at 192 dpi) profiles (the screens that
// read whole on every profile), driven by clicks, double clicks and keys:
// - the file dialog opens what was picked: a click chooses a row, a double click enters a
//   folder or opens a file, a mark is toggled in its column or by Space and drawn there, a
//   typed folder and Enter list it (what the player's list holds once the program ended, kept
//   in its library file, tells what was opened), and the folder shown is stored as its POSIX
//   path;
// - an address that does not open, given in the URL dialog, is told in a message box, and the
//   main window's buttons work afterwards; the scan folders' dialog takes the first click after
//   its Add Folder dialog was closed with Enter;
// - the benchmark counts what the sound output received: its rows (the program's debug log
//   holds them as they show) match ffprobe's decoding of an MP3, an AAC and a video with sound;
// - the settings' processor page shows this processor's name and a clock speed, and the program
//   ended while the settings show a page keeps the numbers that page showed, and the pager names
//   the page chosen from the Page menu;
// - an underlined menu letter ("&" in a test skin's menus) chooses its item.
// Each screen checked is kept as a PNG in the build folder (NUVO_SHOTS_DIR/dialogs/).
//
// Places are found by the skin's colours: rows by the focused row's band, buttons in the lowest
// row of them, the host's bars by their face.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/app/library_file.h"
#include "tests/app/shown_fixture.h"
#include "tests/support/test_files.h"

#if NUVO_HAVE_XVFB_SERVER
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "tests/support/screen_shot.h"
#endif

// Named apart: the test binary compiles its sources together.
namespace dialogs_shown {

using namespace app_test;

#if NUVO_HAVE_XVFB_SERVER

using xvfb_test::Box;
using xvfb_test::Rgb;
using xvfb_test::RgbOf;
using xvfb_test::Shot;

// The built-in skin's colours.
constexpr Rgb kBack = RgbOf(0x1C2430);     // sk_back
constexpr Rgb kButton = RgbOf(0x46586C);   // sk_button
constexpr Rgb kThumb = RgbOf(0xE0A030);    // sk_thumb: a mark's inside
constexpr Rgb kFocus = RgbOf(0x3C6496);    // sk_focus
constexpr Rgb kText = RgbOf(0xE8ECF0);     // sk_back's and st_text's text
constexpr Rgb kEdit = RgbOf(0xFFFFFF);     // sk_edit: the typed path's box
constexpr Rgb kBlack = RgbOf(0x000000);    // sk_video
// The host's boxes' caption (their face is kHostFace).
constexpr Rgb kHostHighlight = RgbOf(0x000080);
constexpr int kInkTolerance = 40;
// How long a finger holds a key, and lifts it before the next.
constexpr auto kKeyHeld = std::chrono::milliseconds(20);

// A colour as a screen that keeps bits of each of its bytes shows it (the top ones: the
// iPAQ's screen keeps four).
constexpr Rgb KeptIn(Rgb c, int bits) {
    const int mask = 0xFF << (8 - bits) & 0xFF;
    return {c.R & mask, c.G & mask, c.B & mask};
}

// What a check of a screen needs of the window besides the shot.
struct ScreenView {
    int Width, Height, Scale;
    int Bottom;      // the skin's bottom edge: the window's, or the top of the soft keys
    int BarLabels;   // the labels of the host's bar
    int Bits;        // the bits of each colour byte the screen keeps
    Rgb Kept(Rgb c) const { return KeptIn(c, Bits); }
};

struct DialogsShownTest : ShownPlayerProcess, ::testing::WithParamInterface<const char*> {
    void SetUp() override {
        SetUpShown(GetParam());
        if (IsSkipped())
            return;
        Scale = std::string(GetParam()) == "axim-x50v" ? 2 : 1;
        Bits = std::string(GetParam()) == "ipaq-h3600" ? 4 : 8;
        Shots = std::string(NUVO_SHOTS_DIR) + "/dialogs";
        fs::create_directories(Shots);
        DebugLog = Config + "/debug.log";
        Environment.push_back({"NUVO_DEBUG_LOG", DebugLog});
    }

    bool Desktop() const { return std::string(GetParam()) == "desktop"; }
    Rgb Kept(Rgb c) const { return KeptIn(c, Bits); }

    // Starts the program on the display; false when its window did not show.
    bool Start(const std::vector<std::string>& args) {
        Player = Spawn(args, Server->Name());
        return FindScreen();
    }
    // Ends it as the user's system does, cleanly.
    void End() { ExpectCleanEnd(Player); }

    void Keep(const Shot& s, const std::string& name) const {
        EXPECT_TRUE(xvfb_test::WritePng(Shots + "/" + GetParam() + "_" + name + ".png", s.P));
    }

    void DoubleClickAt(int x, int y) const {
        PointAt(x, y);
        Server->Click(1);
        Server->Click(1);
    }
    // A key pressed and released as fingers do, a moment apart: SDL takes the presses and
    // releases of one instant for the auto-repeat of a held key, and drops releases.
    void Press(unsigned long keysym) const {
        EXPECT_TRUE(Server->Key(keysym, true)) << XKeysymToString(keysym);
        std::this_thread::sleep_for(kKeyHeld);
        Server->Key(keysym, false);
        std::this_thread::sleep_for(kKeyHeld);
    }
    void Tap(unsigned long keysym) const {
        Server->SetFocus(Screen);
        Press(keysym);
    }
    // Types the text, a capital letter or ":" with Shift held.
    void Type(const std::string& text) const {
        Server->SetFocus(Screen);
        for (const char c : text) {
            unsigned long sym = c == '/' ? XK_slash : c == '.' ? XK_period : c == ':' ? XK_semicolon
                              : c == '-' ? XK_minus : (unsigned char)c;
            const bool shift = c == ':' || (c >= 'A' && c <= 'Z');
            if (c >= 'A' && c <= 'Z')
                sym = (unsigned char)(c - 'A' + 'a');
            if (shift)
                Server->Key(XK_Shift_L, true);
            Press(sym);
            if (shift)
                Server->Key(XK_Shift_L, false);
        }
    }
    // Opens the settings from the Tools menu (on the Pocket PC the soft keys' Menu); false when
    // their pages' pop-up, at the bottom between its arrows, did not show.
    bool OpenSettings() {
        if (!ClickBar(Desktop() ? 3 : -1))
            return false;
        Keys(Desktop() ? "Down Return" : "Up*4 Right Return");
        const auto pagesPopup = [&](const Shot& s) {
            for (int y = SkinBottom(s) - 36 * Scale; y < SkinBottom(s); ++y)
                if (!s.RowRuns(y, 0, Width, Kept(kEdit), 100 * Scale).empty())
                    return true;
            return false;
        };
        return pagesPopup(TakeWhen(pagesPopup));
    }
    // Hands the batch to the running program.
    void Batch(const std::string& name) {
        const pid_t handed = Spawn({"--batch", name}, Server->Name());
        EXPECT_EQ(WaitExit(handed, 30s), 0) << "the batch " << name << " was not handed over";
    }

    // The runs of the skin's buttons along the lowest row (from the bottom up) that has at
    // least parts of them, each at least run units long, with that row; empty when none.
    std::vector<std::pair<int, int>> ButtonRow(const Shot& s, int parts, int run, int* row) const {
        return LowestRuns(s, Kept(kButton), parts, run, row);
    }
    // Clicks the nth button (from 0; negative from the right) of the lowest row that has
    // parts buttons at least run units long, once it shows the same on two shots running.
    bool ClickButton(int n, int parts, int run = 30) {
        std::vector<std::pair<int, int>> runs, previous;
        int row = -1;
        TakeWhen([&](const Shot& s) {
            previous = std::exchange(runs, ButtonRow(s, parts, run, &row));
            return int(runs.size()) >= parts && runs == previous;
        });
        if (int(runs.size()) < parts) {
            ADD_FAILURE() << "no row of " << parts << " buttons";
            return false;
        }
        const auto& r = runs[size_t(n < 0 ? int(runs.size()) + n : n)];
        ClickAt((r.first + r.second) / 2, row - 6 * Scale);
        return true;
    }
    // The labels of the host's bar: the desktop's command bar at the top, the soft keys at the
    // bottom: clusters of dark text in the band of its face, split where more than 8 units lie
    // between them.
    std::vector<Box> BarLabels(const Shot& s) const {
        std::vector<Box> labels;
        int first = 0, last = 0;
        const bool found = Desktop() ? s.Band(0, 1, kHostFace, &first, &last, 4)
                                     : s.Band(Height - 1, -1, kHostFace, &first, &last, 4);
        if (!found)
            return labels;
        const int top = std::min(first, last), bottom = std::max(first, last) + 1;
        int gap = 1 << 20;
        for (int x = 0; x < Width; ++x) {
            if (s.Count(Box{x, top, x + 1, bottom}, kBlack, 60) == 0) {
                ++gap;
                continue;
            }
            if (gap > 8 * Scale)
                labels.push_back(Box{x, top, x + 1, bottom});
            labels.back().Right = x + 1;
            gap = 0;
        }
        return labels;
    }
    // Clicks the nth label (negative from the right) of the host's bar, once it shows the same
    // labels on two shots running.
    bool ClickBar(int n) {
        std::vector<Box> labels;
        std::vector<int> seen, previous;
        TakeWhen([&](const Shot& s) {
            labels = BarLabels(s);
            previous = std::exchange(seen, {});
            for (const Box& b : labels)
                seen.insert(seen.end(), {b.Left, b.Right});
            return int(labels.size()) > (n < 0 ? -n - 1 : n) && seen == previous;
        });
        if (int(labels.size()) <= (n < 0 ? -n - 1 : n)) {
            ADD_FAILURE() << "the bar shows " << labels.size() << " labels";
            return false;
        }
        const Box& b = labels[size_t(n < 0 ? int(labels.size()) + n : n)];
        ClickAt((b.Left + b.Right) / 2, (b.Top + b.Bottom) / 2);
        return true;
    }
    // One step towards a screen: "bar N", "keys NAMES", "button N PARTS RUN", "batch NAME".
    bool Reach(const std::string& step) {
        SCOPED_TRACE(step);
        const std::vector<std::string> words = Split(step, ' ');
        if (words.size() == 2 && words[0] == "bar")
            return ClickBar(std::stoi(words[1]));
        if (words.size() == 4 && words[0] == "button")
            return ClickButton(std::stoi(words[1]), std::stoi(words[2]), std::stoi(words[3]));
        // What a batch or keys open or switch to has shown, and holds still, before the next
        // step looks at the screen.
        const auto settle = [&](const Shot& before) {
            std::vector<uint8_t> previous;
            TakeWhen([&](const Shot& s) {
                const bool settled = s.P.Rgb != before.P.Rgb && s.P.Rgb == previous;
                previous = s.P.Rgb;
                return settled;
            });
        };
        if (words.size() == 2 && words[0] == "batch") {
            const Shot before = Take();
            Batch(words[1]);
            settle(before);
            return true;
        }
        if (words.size() >= 2 && words[0] == "keys") {
            const Shot before = Take();
            Keys(step.substr(5));
            settle(before);
            return true;
        }
        ADD_FAILURE() << "unknown step";
        return false;
    }
    ScreenView View(const Shot& s) const {
        return {Width, Height, Scale, SkinBottom(s), int(BarLabels(s).size()), Bits};
    }
    // Keys by their X names, separated by blanks; "Down*3" taps Down three times.
    void Keys(const std::string& names) {
        for (const std::string& name : Split(names, ' ')) {
            const size_t star = name.find('*');
            const int times = star == std::string::npos ? 1 : std::stoi(name.substr(star + 1));
            for (int i = 0; i < times; ++i)
                Tap(XStringToKeysym(name.substr(0, star).c_str()));
        }
    }

    // A dialog's text box at its top (the file dialog's typed path, the URL dialog's address):
    // a white run of at least 100 units in the upper quarter of the screen.
    bool ShowsTypedPath(const Shot& s) const {
        for (int y = 0; y < Height / 4; ++y)
            if (!s.RowRuns(y, 0, Width, Kept(kEdit), 100 * Scale).empty())
                return true;
        return false;
    }
    // The host's message box: its caption's band and face.
    static bool ShowsMessageBox(const Shot& s) {
        return s.Count(kHostHighlight) > 40 * 8 && s.Count(kHostFace) > 60 * 30;
    }

    // The lines of the program's debug log that start with the prefix, without it.
    std::vector<std::string> DebugLines(const std::string& prefix) const {
        std::vector<std::string> lines;
        std::ifstream in(DebugLog);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line.substr(prefix.size()));
        return lines;
    }

    pid_t Player = -1;
    int Bits = 8;
    std::string Shots, DebugLog;
};

// --- The file dialog ---

// The folders the dialog is opened on: the configuration folder (the player's first folder),
// holding "media" (rows: "..", "media", "NuvoPlayer"), which holds a playlist of the three
// songs and four sounds (rows: "..", "list.pls", "song1.wav" ... "song3.wav", "tone.wav").
struct FileDialogCase {
    const char* Name;
    // Steps, separated by ";": "click N" and "dclick N" click or double-click the body of row
    // N (0 the first row, ".."); "mark N" clicks its mark's column; "keys NAMES" taps keys;
    // "type TEXT" types into the typed path's box; "button N" clicks the dialog's Nth button
    // (All, None, OK, Cancel); "marks N" waits for N marks drawn in the list and keeps the shot.
    const char* Steps;
    std::vector<std::string> Opened;   // the player's list afterwards, within the configuration folder
};

const FileDialogCase kFileDialogCases[] = {
    // The path: the second click of the double click that entered "media" lands on
    // the row of "list.pls", which it must not mark.
    {"picked_after_entering", "dclick 1; click 5; button 2", {"media/tone.wav"}},
    {"marked_in_their_column", "dclick 1; mark 2; mark 4; marks 2; button 2", {"media/song1.wav", "media/song3.wav"}},
    {"unmarked_again", "dclick 1; mark 2; mark 3; mark 2; marks 1; button 2", {"media/song2.wav"}},
    // A double click on a file opens it alone, the marks elsewhere aside.
    {"double_click_opens_a_file", "dclick 1; mark 2; dclick 5", {"media/tone.wav"}},
    {"all_marked",
     "dclick 1; button 0; marks 5; button 2",
     {"media/song1.wav", "media/song2.wav", "media/song3.wav", "media/song1.wav", "media/song2.wav",
      "media/song3.wav", "media/tone.wav"}},
    // Tab to the list, Down to "media", Enter into it; Space marks a row and goes on to the
    // next.
    {"keys", "keys Tab Down Return; keys Down*2 space Down space; marks 2; button 2",
     {"media/song1.wav", "media/song3.wav"}},
    // A typed folder and Enter list it; a typed file and Enter open it.
    {"typed_folder", "type media; keys Return; click 5; button 2", {"media/tone.wav"}},
    {"typed_file", "type media/song2.wav; keys Return", {"media/song2.wav"}},
};

struct FileDialogShownTest : DialogsShownTest {
    void SetUp() override {
        DialogsShownTest::SetUp();
        if (IsSkipped())
            return;
        const std::string media = Config + "/media";
        fs::create_directories(media);
        const auto tone = [](double frequency) {
            return [frequency](size_t i) { return int16_t(6000 * std::sin(2 * M_PI * frequency * double(i) / 8000)); };
        };
        for (const char* name : {"song1.wav", "song2.wav", "song3.wav", "tone.wav"})
            test_support::WriteMonoWave(media + "/" + name, 8000, 8000, tone(300 + 100 * (name[4] - '0')));
        std::ofstream(media + "/list.pls") << "[playlist]\nFile1=song1.wav\nFile2=song2.wav\nFile3=song3.wav\n"
                                              "NumberOfEntries=3\n";
    }

    // The rows' place: the focused row's band as the dialog opens (row 0), the same on two
    // shots running.
    bool FindRows() {
        std::pair<int, int> seen{-1, -1}, previous;
        TakeWhen([&](const Shot& s) {
            previous = std::exchange(seen, {-1, -1});
            if (ShowsTypedPath(s))
                s.Band(0, 1, kFocus, &seen.first, &seen.second);
            return seen.first >= 0 && seen == previous;
        });
        RowTop = seen.first;
        Pitch = seen.second - seen.first + 1;
        return RowTop >= 0;
    }
    int RowY(int row) const { return RowTop + row * Pitch + Pitch / 2; }

    // The marks drawn in the list's mark column: blocks of the mark's colour, one per row.
    int MarksShown(const Shot& s) const {
        int marks = 0;
        bool inMark = false;
        for (int y = RowTop; y < Height; ++y) {
            const bool here = s.Count(Box{0, y, Pitch, y + 1}, kThumb) > 0;
            marks += here && !inMark;
            inMark = here;
        }
        return marks;
    }

    bool Step(const std::string& step) {
        SCOPED_TRACE(step);
        const size_t space = step.find(' ');
        const std::string verb = step.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : step.substr(space + 1);
        if (verb == "click") {
            ClickAt(Width / 2, RowY(std::stoi(arg)));
        } else if (verb == "dclick") {
            DoubleClickAt(Width / 2, RowY(std::stoi(arg)));
        } else if (verb == "mark") {
            ClickAt(Pitch / 2, RowY(std::stoi(arg)));
        } else if (verb == "keys") {
            Keys(arg);
        } else if (verb == "type") {
            // The typed path's box holds the focus first.
            Type(arg);
        } else if (verb == "button") {
            return ClickButton(std::stoi(arg), 4);
        } else if (verb == "marks") {
            const int wanted = std::stoi(arg);
            const Shot s = TakeWhen([&](const Shot& shot) { return MarksShown(shot) == wanted; });
            Keep(s, std::string("file_dialog_") + CaseName + "_marks");
            EXPECT_EQ(MarksShown(s), wanted) << "marks drawn";
            return MarksShown(s) == wanted;
        } else {
            ADD_FAILURE() << "unknown step";
            return false;
        }
        // The program takes the input in order: a step after a double click that entered a
        // folder reaches the new listing.
        return true;
    }

    const char* CaseName = "";
    int RowTop = -1, Pitch = 0;
};

TEST_P(FileDialogShownTest, OpensWhatWasPicked) {
    for (const FileDialogCase& c : kFileDialogCases) {
        SCOPED_TRACE(c.Name);
        CaseName = c.Name;
        std::error_code ignored;
        fs::remove_all(Config + "/NuvoPlayer", ignored);
        ASSERT_TRUE(Start({"--batch", "open_file"}));
        ASSERT_TRUE(FindRows()) << "the file dialog with its focused row";
        for (const std::string& step : Split(c.Steps, ';'))
            if (!Step(step))
                break;
        const Shot closed = TakeWhen([&](const Shot& s) { return !ShowsTypedPath(s); });
        Keep(closed, std::string("file_dialog_") + c.Name);
        EXPECT_FALSE(ShowsTypedPath(closed)) << "the dialog closed";
        End();
        std::vector<std::string> opened;
        for (const std::string& path : NowPlayingPaths(Config))
            opened.push_back(path.rfind(Config + "/", 0) == 0 ? path.substr(Config.size() + 1) : path);
        EXPECT_EQ(opened, c.Opened);
        // The folder the dialog showed last is the player's current folder, stored as the path
        // it is.
        const std::string saved = test_support::FileText(Config + "/NuvoPlayer/config.xml");
        EXPECT_NE(saved.find("CurrentDir=\"" + Config + "/media\""), std::string::npos) << saved;
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, FileDialogShownTest, ::testing::Values("desktop", "ppc420", "axim-x50v"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// --- What a failed open tells, and the windows after it ---

using OpenFailureShownTest = DialogsShownTest;

// An address nothing answers at, given in the URL dialog: the message box tells so, as for the
// command line; once it is closed, the main window's TV button shows the video and its Open
// button the file dialog.
TEST_P(OpenFailureShownTest, AFailedAddressIsToldAndTheButtonsWorkAfterwards) {
    ASSERT_TRUE(Start({"--batch", "open_url"}));
    // The address's box (which holds the focus), then the address and Enter.
    const Shot asked = TakeWhen([&](const Shot& s) { return ShowsTypedPath(s); });
    ASSERT_TRUE(ShowsTypedPath(asked)) << "the URL dialog";
    Type("http://127.0.0.1:9/none.mp3");
    Tap(XK_Return);
    const Shot told = TakeWhen(ShowsMessageBox);
    Keep(told, "url_failed");
    ASSERT_TRUE(ShowsMessageBox(told)) << "a message box";
    Tap(XK_Return);
    const Shot closed = TakeWhen([](const Shot& s) { return !ShowsMessageBox(s); });
    ASSERT_FALSE(ShowsMessageBox(closed)) << "the box closed";
    // TV, the rightmost of the five buttons: the video's black area.
    const int videoArea = 100 * 100 * Scale * Scale;
    ASSERT_TRUE(ClickButton(-1, 5, 20));
    const Shot video = TakeWhen([&](const Shot& s) { return s.Count(kBlack) > videoArea; });
    Keep(video, "url_failed_video");
    EXPECT_GT(video.Count(kBlack), videoArea) << "the video mode";
    // Back, and Open (left of TV): the file dialog.
    ASSERT_TRUE(ClickButton(-1, 5, 20));
    TakeWhen([&](const Shot& s) { return s.Count(kBlack) < videoArea; });
    ASSERT_TRUE(ClickButton(-2, 5, 20));
    const Shot dialog = TakeWhen([&](const Shot& s) { return ShowsTypedPath(s); });
    Keep(dialog, "url_failed_open");
    EXPECT_TRUE(ShowsTypedPath(dialog)) << "the file dialog";
    End();
}

// How the click on Scan Folders follows the Enter that closes the last Add Folder dialog.
struct EnterThenClick {
    const char* Name;
    // The press of Enter, the click and Enter's release reach the screen in one go, before
    // the program took the press (held: the click comes between press and release); else the
    // click comes once the scan folders' dialog shows again.
    bool Together;
    bool Held;
};

const EnterThenClick kEnterThenClick[] = {
    {"once_the_dialog_is_gone", false, false},
    {"while_enter_is_held", true, true},
    {"right_after_enter", true, false},
};

// The scan folders' dialog, its Add Folder dialog closed with Enter (which adds the folder
// shown) three times, then Scan Folders: the first click closes the scan folders' dialog, however
// soon after the Enter it comes.
TEST_P(OpenFailureShownTest, TheFirstClickAfterAFolderDialogClosedWithEnterCounts) {
    // The scan folders' dialog: its lowest buttons Scan Folders, across most of the width, and
    // Cancel; Add Folder and Remove above them.
    struct ScanButtons {
        std::vector<std::pair<int, int>> Bottom, Upper;
        int BottomRow = -1, UpperRow = -1;
    };
    const auto scanButtons = [&](const Shot& s) {
        ScanButtons b;
        b.Bottom = ButtonRow(s, 2, 30, &b.BottomRow);
        if (b.Bottom.size() != 2 || b.Bottom[0].second - b.Bottom[0].first < 150 * Scale)
            return ScanButtons{};
        // Up past Scan Folders' face, then the next row of two buttons.
        int y = b.BottomRow;
        while (y > 0 && s.Is(b.Bottom[0].first, y, kButton))
            --y;
        for (const int top = y; y > top - 40 * Scale && y > 0 && b.UpperRow < 0; --y)
            if ((b.Upper = s.RowRuns(y, 0, Width, kButton, 30 * Scale)).size() == 2)
                b.UpperRow = y;
        return b;
    };
    for (const EnterThenClick& c : kEnterThenClick) {
        SCOPED_TRACE(c.Name);
        std::error_code ignored;
        fs::remove_all(Config + "/NuvoPlayer", ignored);
        ASSERT_TRUE(Start({}));
        ASSERT_TRUE(ClickBar(Desktop() ? 2 : -1));
        Keys(Desktop() ? "Down*4 Return" : "Up*5 Right Down*3 Return");
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const Shot scan =
                TakeWhen([&](const Shot& s) { return scanButtons(s).UpperRow >= 0 && !ShowsTypedPath(s); });
            Keep(scan, "scan_list");
            const ScanButtons b = scanButtons(scan);
            ASSERT_GE(b.UpperRow, 0) << "the scan folders' dialog";
            ClickAt((b.Upper[0].first + b.Upper[0].second) / 2, b.UpperRow);
            const Shot folders = TakeWhen([&](const Shot& s) { return ShowsTypedPath(s); });
            ASSERT_TRUE(ShowsTypedPath(folders)) << "the folder dialog";
            const int scanX = (b.Bottom[0].first + b.Bottom[0].second) / 2, scanY = b.BottomRow - 6 * Scale;
            if (round < 2 || !c.Together) {
                Tap(XK_Return);
                if (round < 2)
                    continue;
                TakeWhen([&](const Shot& s) { return !ShowsTypedPath(s) && scanButtons(s).UpperRow >= 0; });
                ClickAt(scanX, scanY);
            } else {
                // The pointer is over Scan Folders (under the folder dialog) before the keys.
                PointAt(scanX, scanY);
                Server->SetFocus(Screen);
                Server->Together([&] {
                    Server->Key(XK_Return, true);
                    if (!c.Held)
                        Server->Key(XK_Return, false);
                    Server->Click(1);
                    if (c.Held)
                        Server->Key(XK_Return, false);
                });
            }
            // Neither dialog shows: the folder dialog covers the scan folders' buttons.
            const Shot after =
                TakeWhen([&](const Shot& s) { return scanButtons(s).BottomRow < 0 && !ShowsTypedPath(s); });
            Keep(after, std::string("scan_list_closed_") + c.Name);
            EXPECT_LT(scanButtons(after).BottomRow, 0) << "the scan folders' dialog closed";
            EXPECT_FALSE(ShowsTypedPath(after)) << "the folder dialog closed";
        }
        End();
    }
}


// --- Settings shown when the program ends ---

using SettingsEndShownTest = DialogsShownTest;

// The program ended (as the system ends it) while the settings show a page of number boxes:
// the values stored are those the boxes showed, not zeros. The player's page (the first) and
// the advanced one (the last, left of the first by the previous page's arrow).
TEST_P(SettingsEndShownTest, TheNumbersShownWhenTheProgramEndsAreKept) {
    struct Case {
        const char* Name;
        int PreviousPages;
        std::vector<std::pair<std::string, std::string>> Stored;   // attribute, value
    };
    const Case cases[] = {
        {"player", 0, {{"FwdStep", "10.000"}, {"BwdStep", "10.000"}}},
        {"advanced", 1, {{"DropTol", "0.055"}, {"SkipTol", "0.700"}, {"SkinZoom", "100.0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::error_code ignored;
        fs::remove_all(Config + "/NuvoPlayer", ignored);
        ASSERT_TRUE(Start({}));
        ASSERT_TRUE(OpenSettings()) << "the settings";
        for (int i = 0; i < c.PreviousPages; ++i) {
            const Shot before = Take();
            ASSERT_TRUE(ClickButton(0, 3, 18)) << "the previous page's arrow";
            TakeWhen([&](const Shot& s) { return s.P.Rgb != before.P.Rgb; });
        }
        Keep(Take(), std::string("settings_end_") + c.Name);
        End();
        const std::string saved = test_support::FileText(Config + "/NuvoPlayer/config.xml");
        for (const auto& [name, value] : c.Stored)
            EXPECT_NE(saved.find(" " + name + "=\"" + value + "\""), std::string::npos) << name << "\n" << saved;
    }
}

// The page chosen from the soft keys' Page menu (the last, by Up) is the one the pager's pop-up
// names: its bar shows as when the previous page's arrow reached that page from the first.
TEST_P(SettingsEndShownTest, ThePagerNamesThePageChosenFromThePageMenu) {
    if (Desktop())
        GTEST_SKIP() << "the Page menu is the soft keys'";
    const auto pagerBar = [&](const Shot& s) {
        const int bottom = SkinBottom(s);
        std::vector<uint8_t> rows(s.P.Rgb.begin() + ptrdiff_t(bottom - 36 * Scale) * Width * 3,
                                  s.P.Rgb.begin() + ptrdiff_t(bottom) * Width * 3);
        return rows;
    };
    std::vector<std::vector<uint8_t>> bars;
    for (const bool byMenu : {false, true}) {
        SCOPED_TRACE(byMenu ? "menu" : "arrow");
        ASSERT_TRUE(Start({}));
        ASSERT_TRUE(OpenSettings()) << "the settings";
        const Shot before = Take();
        if (byMenu) {
            ASSERT_TRUE(ClickBar(0));
            Keys("Up Return");
        } else {
            ASSERT_TRUE(ClickButton(0, 3, 18)) << "the previous page's arrow";
        }
        std::vector<uint8_t> previous;
        const Shot page = TakeWhen([&](const Shot& s) {
            const bool settled = s.P.Rgb != before.P.Rgb && s.P.Rgb == previous;
            previous = s.P.Rgb;
            return settled;
        });
        Keep(page, std::string("settings_last_page_by_") + (byMenu ? "menu" : "arrow"));
        bars.push_back(pagerBar(page));
        End();
    }
    EXPECT_TRUE(bars[0] == bars[1]) << "the pager's bars differ";
}

// --- The benchmark ---

// What ffprobe decodes of a file of the benchmark's media.
struct Probed {
    int64_t Samples = 0, AudioFrames = 0, VideoFrames = 0;
};
Probed ReadProbed(const std::string& file) {
    Probed p;
    std::ifstream in(file + ".ffprobe");
    for (std::string kind; in >> kind;) {
        if (kind == "audio")
            in >> p.Samples >> p.AudioFrames;
        else if (kind == "video")
            in >> p.VideoFrames;
    }
    return p;
}

// The number after "NAME : " among the benchmark's rows; -1 when there is no such row.
double RowValue(const std::vector<std::string>& rows, const std::string& name) {
    for (const std::string& row : rows)
        if (row.rfind(name + " : ", 0) == 0)
            return std::stod(row.substr(name.size() + 3));
    return -1;
}

using BenchmarkShownTest = DialogsShownTest;

// The benchmark of each file, from the Play menu (the soft keys' Menu): the samples and frames
// the outputs received, and the playing time they make, are ffprobe's. The player plays every
// frame of an MP3, where ffmpeg leaves out the encoder's delay and padding its header names,
// and every AAC frame but the decoder's first: within three frames.
TEST_P(BenchmarkShownTest, CountsWhatTheOutputsReceived) {
    for (const char* name : {"tone.mp3", "tone.m4a", "clip.mp4"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string(BENCH_MEDIA) + "/" + name;
        const Probed probed = ReadProbed(file);
        ASSERT_GT(probed.AudioFrames, 0);
        fs::remove(DebugLog);
        ASSERT_TRUE(Start({file}));
        ASSERT_TRUE(ClickBar(Desktop() ? 1 : -1));
        Keys(Desktop() ? "Up Return" : "Down*8 Return");
        // The last row written is the original data rate's; the file is read again after.
        WaitUntil([&] { return RowValue(DebugLines("benchmark: "), "Original Data Rate") >= 0; }, 30s);
        Keep(Take(), std::string("benchmark_") + name);
        const std::vector<std::string> rows = DebugLines("benchmark: ");
        ASSERT_FALSE(rows.empty()) << "no benchmark shown";
        const double frameSamples = std::ceil(double(probed.Samples) / double(probed.AudioFrames));
        const double samples = RowValue(rows, "Audio Samples");
        EXPECT_NEAR(samples, double(probed.Samples), 3 * frameSamples);
        if (probed.VideoFrames) {
            EXPECT_EQ(RowValue(rows, "Video Frames"), double(probed.VideoFrames));
            EXPECT_NEAR(RowValue(rows, "Original Time"), double(probed.VideoFrames) / 25, 0.001);
        } else {
            EXPECT_NEAR(RowValue(rows, "Original Time"), double(probed.Samples) / 44100, 3 * frameSamples / 44100);
            EXPECT_EQ(RowValue(rows, "Original Sample Rate"), 44100);
        }
        End();
    }
}

// --- The processor ---

using ProcessorShownTest = DialogsShownTest;

// The settings' second page: the rows Processor and Clock speed (the last two of text) show a
// value beside their label: the clock speed one at all, the processor a name longer than the
// three letters "ARM" (each letter no wider than the text's height).
TEST_P(ProcessorShownTest, TheSettingsShowThisProcessorAndItsClock) {
    ASSERT_TRUE(Start({}));
    ASSERT_TRUE(OpenSettings()) << "the settings";
    ASSERT_TRUE(ClickButton(1, 3, 18)) << "the next page's arrow";
    // The bands of rows that hold text, top to bottom, above the pages' bar.
    struct Band {
        int Top, Bottom;
    };
    const auto textBands = [&](const Shot& s) {
        std::vector<Band> bands;
        bool in = false;
        for (int y = 24 * Scale; y < SkinBottom(s) - 40 * Scale; ++y) {
            const bool ink = s.Count(Box{0, y, Width, y + 1}, kText, kInkTolerance) > 0;
            if (ink && !in)
                bands.push_back({y, y + 1});
            if (ink)
                bands.back().Bottom = y + 1;
            in = ink;
        }
        return bands;
    };
    // Where the values start: past the first gap of more than 8 units after a row's label.
    const auto valueLeft = [&](const Shot& s, const Band& b) {
        int gap = 0;
        bool label = false;
        for (int x = 0; x < Width; ++x) {
            const bool ink = s.Count(Box{x, b.Top, x + 1, b.Bottom}, kText, kInkTolerance) > 0;
            if (ink && label && gap > 8 * Scale)
                return x;
            label = label || ink;
            gap = ink ? 0 : gap + 1;
        }
        return Width;
    };
    // The page's seven rows of text: title, language, platform, OS version, OEM, processor,
    // clock speed (the first page has more).
    const Shot page = TakeWhen([&](const Shot& s) { return textBands(s).size() == 7; });
    Keep(page, "settings_processor");
    const std::vector<Band> bands = textBands(page);
    ASSERT_EQ(bands.size(), 7u);
    const Band platform = bands[bands.size() - 5], processor = bands[bands.size() - 2],
               clock = bands[bands.size() - 1];
    const int left = valueLeft(page, platform);
    ASSERT_LT(left, Width) << "the platform's value";
    EXPECT_GT(page.Count(Box{left - Scale, clock.Top, Width, clock.Bottom}, kText, kInkTolerance), 0)
        << "a clock speed";
    int right = left;
    for (int x = left; x < Width; ++x)
        if (page.Count(Box{x, processor.Top, x + 1, processor.Bottom}, kText, kInkTolerance) > 0)
            right = x + 1;
    EXPECT_GT(right - left, 3 * (processor.Bottom - processor.Top)) << "the processor's name";
    End();
}

// --- Menu letters ---

using MenuLettersShownTest = DialogsShownTest;

// With a skin whose menus underline letters: the desktop's File menu (the soft keys' Menu on a
// Pocket PC), then "O" for "&Open": the file dialog shows.
TEST_P(MenuLettersShownTest, AnUnderlinedLetterChoosesItsItem) {
    UseSettings("<DESK Skin=\"" NUVO_APP_LETTERS_SKIN "\"/>");
    ASSERT_TRUE(Start({}));
    ASSERT_TRUE(ClickBar(Desktop() ? 0 : -1));
    const Shot menu = TakeWhen([](const Shot& s) { return s.Count(RgbOf(0xFFFFFF)) > 40 * 40; });
    Keep(menu, "letters_menu");
    Keys("o");
    const Shot chosen = TakeWhen([&](const Shot& s) { return ShowsTypedPath(s); });
    Keep(chosen, "letters_chosen");
    EXPECT_TRUE(ShowsTypedPath(chosen)) << "the file dialog";
    End();
}

// --- Screens that read whole ---

// A screen reached from `player t.wav` (a 20-s tone in a folder of a long path) by steps
// separated by ";": "bar N" clicks the host bar's Nth label (negative from the right), "keys
// NAMES" taps keys, "button N PARTS RUN" clicks the Nth of the lowest row of at least PARTS
// buttons of RUN units, "batch NAME" hands a batch over; then its check.
struct ReadableScreen {
    const char* Name;
    const char* DesktopSteps;
    const char* PocketSteps;
    // Whether the shot shows the screen whole; the reason when not.
    ::testing::AssertionResult (*Check)(const ScreenView& t, const Shot& s);
};

// The runs of pixels unlike the background along a column or a row of a box: [first, last].
std::vector<std::pair<int, int>> InkRuns(const Shot& s, Box along, bool vertical, Rgb back, int tolerance) {
    std::vector<std::pair<int, int>> runs;
    const int from = vertical ? along.Top : along.Left, to = vertical ? along.Bottom : along.Right;
    for (int i = from; i < to; ++i) {
        const Box line = vertical ? Box{along.Left, i, along.Right, i + 1} : Box{i, along.Top, i + 1, along.Bottom};
        const int area = line.Width() * line.Height();
        const bool ink = s.Count(line, back, tolerance) < area;
        if (ink && (runs.empty() || runs.back().second != i - 1))
            runs.push_back({i, i});
        else if (ink)
            runs.back().second = i;
    }
    return runs;
}

// The runs of the colour down column x from row from to row to: [first, last].
std::vector<std::pair<int, int>> ColumnRuns(const Shot& s, int x, int from, int to, Rgb c, int tolerance) {
    std::vector<std::pair<int, int>> runs;
    for (int y = from; y < to; ++y) {
        if (!s.Is(x, y, c, tolerance))
            continue;
        if (runs.empty() || runs.back().second != y - 1)
            runs.push_back({y, y});
        else
            runs.back().second = y;
    }
    return runs;
}

::testing::AssertionResult KeysAndCommandsApart(const ScreenView& t, const Shot& s) {
    // The hot keys' rows from the focused one (the first): each holds its key's name, a gap of
    // at least 8 units, and its command, whole: no text runs up to the list's right edge, 2
    // units in from which a text too long for its cell is cut.
    int top = 0, bottom = 0;
    if (!s.Run(1, 0, 1, t.Kept(kFocus), &top, &bottom))   // its left margin holds no text
        return ::testing::AssertionFailure() << "no focused row";
    const int pitch = bottom - top + 1;
    const auto focus = s.RowRuns(top, 0, t.Width, t.Kept(kFocus), 40 * t.Scale);   // its top line: no text
    if (focus.empty())
        return ::testing::AssertionFailure() << "no list";
    const int right = focus.front().second;
    int rows = 0;
    for (int y = top; y + pitch <= t.Height; y += pitch) {
        const Rgb back = s.At(0, y + pitch / 2);
        const auto columns = InkRuns(s, Box{0, y + 1, right, y + pitch - 1}, false, back, 60);
        if (columns.empty())
            break;
        ++rows;
        int widest = 0;
        for (size_t i = 1; i < columns.size(); ++i)
            widest = std::max(widest, columns[i].first - columns[i - 1].second - 1);
        if (widest < 8 * t.Scale)
            return ::testing::AssertionFailure() << "row " << rows << ": key and command " << widest << " pixels apart";
        if (columns.back().second >= right - 2 * t.Scale)
            return ::testing::AssertionFailure() << "row " << rows << ": a text cut at the list's edge " << right;
    }
    if (rows < 4)
        return ::testing::AssertionFailure() << rows << " rows";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ThumbsApart(const ScreenView& t, const Shot& s) {
    // The bands' thumbs (above the position slider, left of a scroll bar): the column with the
    // most of their colour crosses at least three of them, each apart from the next; two where
    // the skin is under 300 units high (a landscape screen, a smartphone's), whose list shows
    // no more whole rows of bands.
    const int bottom = t.Bottom - 80 * t.Scale;
    int best = -1, most = 0;
    for (int x = 0; x < t.Width - 20 * t.Scale; ++x) {
        const int n = s.Count(Box{x, 0, x + 1, bottom}, t.Kept(kThumb));
        if (n > most) {
            most = n;
            best = x;
        }
    }
    if (best < 0)
        return ::testing::AssertionFailure() << "no thumb";
    std::vector<std::pair<int, int>> thumbs;
    for (int y = 0; y < bottom; ++y) {
        if (!s.Is(best, y, t.Kept(kThumb)))
            continue;
        if (thumbs.empty() || thumbs.back().second != y - 1)
            thumbs.push_back({y, y});
        else
            thumbs.back().second = y;
    }
    const size_t least = t.Bottom >= 300 * t.Scale ? 3 : 2;
    if (thumbs.size() < least)
        return ::testing::AssertionFailure() << thumbs.size() << " thumbs apart";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult TickBoxesApart(const ScreenView& t, const Shot& s) {
    // The first page's check boxes (white) in their column: at least four, at least 4 units
    // apart, and their labels' text at least 4 units right of them.
    const int column = 10 * t.Scale;
    // The boxes' white apart from the text's colour, which a screen of four bits a colour shows
    // 16 from it.
    const int white = t.Bits < 8 ? 8 : 16;
    // From the first row, the focused one (the page's title above it is white too).
    int first = 0, last = 0;
    if (!s.Run(1, 0, 1, t.Kept(kFocus), &first, &last))
        return ::testing::AssertionFailure() << "no focused row";
    const auto boxes = ColumnRuns(s, column, first, t.Bottom - 40 * t.Scale, t.Kept(kEdit), white);
    if (boxes.size() < 4)
        return ::testing::AssertionFailure() << boxes.size() << " boxes";
    for (size_t i = 1; i < boxes.size(); ++i)
        if (boxes[i].first - boxes[i - 1].second - 1 < 4 * t.Scale)
            return ::testing::AssertionFailure() << "boxes " << i - 1 << " and " << i << " touch";
    for (const auto& box : boxes) {
        const int middle = (box.first + box.second) / 2;
        int edge = column;
        while (edge < t.Width && s.Is(edge, middle, t.Kept(kEdit), white))
            ++edge;
        int text = edge;
        while (text < t.Width && s.Count(Box{text, box.first, text + 1, box.second + 1}, t.Kept(kText), kInkTolerance) == 0)
            ++text;
        if (text - edge < 4 * t.Scale)
            return ::testing::AssertionFailure() << "a label " << text - edge << " pixels from its box at " << edge
                                                 << "," << box.first << "-" << box.second;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ButtonsWithoutPatches(const ScreenView& t, const Shot& s) {
    // Select All and Select None: buttons across most of the width, their face's rows with rows
    // of their text between them, and nothing of the dialog's background inside them.
    int buttonRows = 0;
    Box button{};
    const auto check = [&]() {
        if (!button.Empty() && s.Count(button, t.Kept(kBack), 4) > 0)
            return false;
        button = Box{};
        return true;
    };
    for (int y = 0; y < t.Height; ++y) {
        const auto runs = s.RowRuns(y, 0, t.Width, t.Kept(kButton), t.Width / 2);
        const bool face = !runs.empty();
        const bool text = !button.Empty() && s.Count(Box{button.Left, y, button.Right, y + 1}, t.Kept(kButton)) >
                                                 button.Width() / 2;
        if (face && button.Empty())
            button = Box{runs.front().first, y, runs.front().second + 1, y + 1};
        if (face || text) {
            button.Bottom = y + 1;
            ++buttonRows;
        } else if (!check()) {
            return ::testing::AssertionFailure() << "background inside a button above row " << y;
        }
    }
    if (!check())
        return ::testing::AssertionFailure() << "background inside the last button";
    if (buttonRows < 30 * t.Scale)
        return ::testing::AssertionFailure() << buttonRows << " rows of buttons";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult LabelsInTheirRows(const ScreenView& t, const Shot& s) {
    // The check boxes' rows (a white box, 12 units high, in its column): a label that takes two
    // lines makes its row the taller, so that every line of text ends at least 2 units above
    // the top of the next row, 3 units above that row's box.
    const int column = 10 * t.Scale, white = t.Bits < 8 ? 8 : 16;
    auto boxes = ColumnRuns(s, column, 24 * t.Scale, t.Bottom - 40 * t.Scale, t.Kept(kEdit), white);
    std::erase_if(boxes, [&](const std::pair<int, int>& b) {
        const int height = b.second - b.first + 1;
        return height < 8 * t.Scale || height > 16 * t.Scale;
    });
    if (boxes.size() < 3)
        return ::testing::AssertionFailure() << boxes.size() << " boxes";
    // The lines of text right of the boxes, over any background (the focused row's too).
    std::vector<std::pair<int, int>> text;
    for (int y = boxes.front().first - 3 * t.Scale; y < t.Bottom - 40 * t.Scale; ++y) {
        if (s.Count(Box{20 * t.Scale, y, t.Width - 20 * t.Scale, y + 1}, t.Kept(kText), kInkTolerance) == 0)
            continue;
        if (text.empty() || text.back().second != y - 1)
            text.push_back({y, y});
        else
            text.back().second = y;
    }
    for (size_t i = 1; i < boxes.size(); ++i) {
        const int top = boxes[i].first - 3 * t.Scale;
        for (const auto& line : text)
            if (line.first < top && line.second >= top - 2 * t.Scale)
                return ::testing::AssertionFailure() << "a line of text at " << line.first << "-" << line.second
                                                     << " runs up to the row of the box at " << boxes[i].first;
    }
    return ::testing::AssertionSuccess();
}

// The pager's box, where the page's name shows: the white box in the bar of buttons at the
// bottom, found by its longest white run, over the rows whose white starts at its left side.
bool PagerBox(const ScreenView& t, const Shot& s, Box* box) {
    const int white = t.Bits < 8 ? 8 : 16;
    int left = 0, right = -1, top = t.Bottom, bottom = 0;
    for (int y = t.Bottom - 40 * t.Scale; y < t.Bottom; ++y)
        for (const auto& run : s.RowRuns(y, 0, t.Width, t.Kept(kEdit), 30 * t.Scale, white))
            if (run.second - run.first > right - left)
                std::tie(left, right) = run;
    if (right < 0)
        return false;
    for (int y = t.Bottom - 40 * t.Scale; y < t.Bottom; ++y)
        if (s.Is(left, y, t.Kept(kEdit), white) && !s.Is(left - 1, y, t.Kept(kEdit), white)) {
            top = std::min(top, y);
            bottom = y + 1;
        }
    *box = Box{left, top, right + 1, bottom};
    return !box->Empty();
}

// What the pager's box shows, pixel by pixel; empty without a pager.
std::vector<uint8_t> PagerPixels(const ScreenView& t, const Shot& s) {
    std::vector<uint8_t> pixels;
    Box box{};
    if (!PagerBox(t, s, &box))
        return pixels;
    for (int y = box.Top; y < box.Bottom; ++y)
        for (int x = box.Left; x < box.Right; ++x) {
            const Rgb c = s.At(x, y);
            pixels.insert(pixels.end(), {uint8_t(c.R), uint8_t(c.G), uint8_t(c.B)});
        }
    return pixels;
}

::testing::AssertionResult PageNameWhole(const ScreenView& t, const Shot& s) {
    // The page's name in the pager: its text at least 4 units in from the box's sides. A name
    // too long for the box is cut 2 units (its border) in from them, and its first letter
    // starts there: its ink comes within 3 units of a side.
    const int white = t.Bits < 8 ? 8 : 16;
    Box box{};
    if (!PagerBox(t, s, &box))
        return ::testing::AssertionFailure() << "no pager";
    const int left = box.Left, right = box.Right - 1;
    const auto ink = InkRuns(s, box, false, t.Kept(kEdit), white);
    if (ink.empty())
        return ::testing::AssertionFailure() << "no page name";
    const int leftMargin = ink.front().first - left, rightMargin = right - ink.back().second;
    if (leftMargin < 4 * t.Scale || rightMargin < 4 * t.Scale)
        return ::testing::AssertionFailure() << "the page's name " << leftMargin << " and " << rightMargin
                                             << " pixels from the sides of its box " << left << "-" << right;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult FileAssociationsReadWhole(const ScreenView& t, const Shot& s) {
    if (auto buttons = ButtonsWithoutPatches(t, s); !buttons)
        return buttons;
    if (auto rows = LabelsInTheirRows(t, s); !rows)
        return rows;
    return PageNameWhole(t, s);
}

::testing::AssertionResult BarReadsAsMenus(const ScreenView& t, const Shot& s) {
    // The item editor (its rating's white box in the upper half, at least 60 units or a
    // quarter of a narrower screen wide) under the host's bar (the desktop's command bar, a
    // Pocket PC's soft keys) showing menus, not one read as a caption.
    bool rating = false;
    for (int y = 0; y < t.Height / 2 && !rating; ++y)
        rating = !s.RowRuns(y, 0, t.Width, t.Kept(kEdit), std::min(60 * t.Scale, t.Width / 4)).empty();
    if (!rating)
        return ::testing::AssertionFailure() << "no item editor";
    // Three labels at least: two menus and the close button's cross or the input panel's key.
    const int labels = t.BarLabels;
    if (labels < 3)
        return ::testing::AssertionFailure() << labels << " labels";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ItemEditorReadsWhole(const ScreenView& t, const Shot& s) {
    if (auto bar = BarReadsAsMenus(t, s); !bar)
        return bar;
    // The item's path, in the row above its rating's box: shown, and ending at least 3 units
    // in from the screen's right edge, not run past it.
    int rating = 0;
    while (rating < t.Height / 2 &&
           s.RowRuns(rating, 0, t.Width, t.Kept(kEdit), std::min(60 * t.Scale, t.Width / 4)).empty())
        ++rating;
    const Box path{0, rating - 22 * t.Scale, t.Width, rating - 2 * t.Scale};
    if (s.Count(path, t.Kept(kText), kInkTolerance) == 0)
        return ::testing::AssertionFailure() << "no path above the rating at " << rating;
    const int edge = s.Count(Box{t.Width - 3 * t.Scale, path.Top, t.Width, path.Bottom}, t.Kept(kText), kInkTolerance);
    if (edge > 0)
        return ::testing::AssertionFailure() << "the path runs to the screen's edge (" << edge << " pixels)";
    // The path is longer than any screen's row: it shows its end, where the file's name is,
    // after an ellipsis: its first three marks are dots, low and short in the line of text,
    // where the start of the path would show a slash as tall as the line.
    const auto columns = InkRuns(s, path, false, t.Kept(kBack), 60);
    if (columns.size() < 3)
        return ::testing::AssertionFailure() << columns.size() << " marks in the path's row";
    const auto rows = InkRuns(s, path, true, t.Kept(kBack), 60);
    const int line = rows.back().second - rows.front().first + 1;
    for (size_t i = 0; i < 3; ++i) {
        const auto dot = InkRuns(s, Box{columns[i].first, path.Top, columns[i].second + 1, path.Bottom}, true,
                                 t.Kept(kBack), 60);
        const int height = dot.back().second - dot.front().first + 1;
        if (dot.size() != 1 || columns[i].second - columns[i].first > 2 * t.Scale || height > 2 * t.Scale ||
            dot.front().first < rows.front().first + line / 2)
            return ::testing::AssertionFailure() << "the path's mark " << i << " at " << columns[i].first << "-"
                                                 << columns[i].second << " is no dot of an ellipsis (" << height
                                                 << " of the line's " << line << " rows)";
    }
    return ::testing::AssertionSuccess();
}

const ReadableScreen kReadableScreens[] = {
    {"hotkeys", "bar 3; keys Down*2 Return", "bar -1; keys Up*4 Right Down Return", KeysAndCommandsApart},
    {"equalizer", "bar 3; keys Down*3 Return", "bar -1; keys Up*4 Right Down*2 Return", ThumbsApart},
    {"settings_page1", "bar 3; keys Down Return", "bar -1; keys Up*4 Right Return", TickBoxesApart},
    // The next page's arrow: the second button of the bar (with Close beside the arrows, or
    // without it on a smartphone).
    {"settings_page8", "bar 3; keys Down Return; button 1 2 18; button 1 2 18; button 1 2 18; button 1 2 18; "
                       "button 1 2 18; button 1 2 18; button 1 2 18",
     "bar -1; keys Up*4 Right Return; button 1 2 18; button 1 2 18; button 1 2 18; button 1 2 18; "
     "button 1 2 18; button 1 2 18; button 1 2 18",
     FileAssociationsReadWhole},
    {"contentedit", "batch view_library; bar 2; keys Down*3 Return; button -1 3 30",
     "batch view_library; keys Down Return; button -1 3 30", ItemEditorReadsWhole},
};

using ReadableScreensShownTest = DialogsShownTest;

TEST_P(ReadableScreensShownTest, EveryScreenReadsWhole) {
    // In a folder whose path is longer than any screen shows in a row.
    const std::string media = Config + "/media/songs kept in a folder whose name is longer than the widest "
                                       "screen shows in one row of its labels";
    fs::create_directories(media);
    test_support::WriteMonoWave(media + "/t.wav", 22050, 20 * 22050,
                                [](size_t i) { return int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 22050)); });
    for (const ReadableScreen& screen : kReadableScreens) {
        SCOPED_TRACE(screen.Name);
        ASSERT_TRUE(Start({media + "/t.wav"}));
        for (const std::string& step : Split(Desktop() ? screen.DesktopSteps : screen.PocketSteps, ';'))
            ASSERT_TRUE(Reach(step));
        const Shot shown = TakeWhen([&](const Shot& s) { return bool(screen.Check(View(s), s)); });
        Keep(shown, std::string("readable_") + screen.Name);
        EXPECT_TRUE(screen.Check(View(shown), shown));
        End();
    }
}

// The settings' pages one after the other by the next page's arrow, from the first shown
// round to it again: the name of each reads whole in the pager.
TEST_P(ReadableScreensShownTest, EveryPageNameReadsWhole) {
    ASSERT_TRUE(Start({}));
    for (const std::string& step : Split(Desktop() ? "bar 3; keys Down Return" : "bar -1; keys Up*4 Right Return", ';'))
        ASSERT_TRUE(Reach(step));
    std::vector<uint8_t> first, shown;
    int pages = 0;
    for (; pages < 40; ++pages) {
        SCOPED_TRACE(pages);
        const std::vector<uint8_t> before = shown;
        const Shot page = TakeWhen([&](const Shot& s) {
            const std::vector<uint8_t> name = PagerPixels(View(s), s);
            return !name.empty() && name != before && bool(PageNameWhole(View(s), s));
        });
        shown = PagerPixels(View(page), page);
        ASSERT_FALSE(shown.empty()) << "no pager";
        ASSERT_NE(shown, before) << "the page did not change";
        if (pages == 0)
            first = shown;
        else if (shown == first)
            break;
        const auto whole = PageNameWhole(View(page), page);
        if (!whole)
            Keep(page, "page_name_" + std::to_string(pages));
        EXPECT_TRUE(whole);
        ASSERT_TRUE(ClickButton(1, 2, 18)) << "the next page's arrow";
    }
    EXPECT_GE(pages, 5) << "pages";
    EXPECT_LT(pages, 40) << "the pages did not come round";
    End();
}

// A sound played from the command line: the library keeps its length (a WAV's 20 s).
TEST_P(ReadableScreensShownTest, TheLibraryKeepsTheLengthOfWhatPlayed) {
    const std::string media = Config + "/media";
    fs::create_directories(media);
    test_support::WriteMonoWave(media + "/t.wav", 22050, 20 * 22050,
                                [](size_t i) { return int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 22050)); });
    ASSERT_TRUE(Start({media + "/t.wav"}));
    // The now-playing page shows the item once the player has opened it.
    Batch("view_now");
    Keep(TakeWhen([](const Shot& s) { return s.Count(RgbOf(0xF0C040)) > 20; }), "library_length");
    End();
    int duration = -1;
    WithProgramLibrary(Config, [&](Context*, Node* view) {
        for (int row = 1; row < 16 && duration < 0; ++row) {
            WChar path[1024] = {};
            if (LibraryViewGetItemPath(view, row, path, 1024) == 0 && std::u16string(path).ends_with(u"t.wav"))
                LibraryViewGetItemInt(view, row, FCC("DURA"), &duration);
        }
    });
    EXPECT_NEAR(duration, 20 * 16384, 16384 / 10) << "ticks";
}

const char* const kProfiles[] = {"desktop", "ppc420", "axim-x50v"};

std::string ProfileName(const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Profiles, OpenFailureShownTest, ::testing::ValuesIn(kProfiles), ProfileName);
INSTANTIATE_TEST_SUITE_P(Profiles, BenchmarkShownTest, ::testing::ValuesIn(kProfiles), ProfileName);
INSTANTIATE_TEST_SUITE_P(Profiles, ProcessorShownTest, ::testing::ValuesIn(kProfiles), ProfileName);
INSTANTIATE_TEST_SUITE_P(Profiles, SettingsEndShownTest, ::testing::ValuesIn(kProfiles), ProfileName);
INSTANTIATE_TEST_SUITE_P(Profiles, MenuLettersShownTest, ::testing::ValuesIn(kProfiles), ProfileName);
// The screens that read whole also on the older Pocket PCs' screens (the iPAQ's of four bits a
// colour), the landscape one and the smartphone's.
const char* const kReadableProfiles[] = {"desktop", "ppc420", "axim-x50v", "axim-x5", "ppc421", "smartphone", "ipaq-h3600"};
INSTANTIATE_TEST_SUITE_P(Profiles, ReadableScreensShownTest, ::testing::ValuesIn(kReadableProfiles), ProfileName);

#else

TEST(DialogsShownTest, NeedsAnXDisplay) {
    GTEST_SKIP() << "this build has no X test display (native builds with SDL and XTest)";
}

#endif

}  // namespace dialogs_shown
