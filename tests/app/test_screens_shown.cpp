// Every screen of the built-in skin, shown by the program on the test binary's X display on the
// desktop (640x480, command bar), ppc420 (240x320, soft keys) and axim-x50v (480x640 at 192
// dpi) profiles: each row of the table below starts `player` as a user would, reaches its
// screen by "--batch" names and XTest input, keeps the screen as a PNG in the build folder
// (NUVO_SHOTS_DIR/screens/<profile>_<screen>.png) and checks its regions by their colours:
// title text present, controls whole inside the window, the focus colour where expected. The
// program then ends cleanly from that screen.
//
// resources/skin/README.md lists the same screens: a screen joins both with one row.
//
// Places are found by colour, never by comparing whole pictures: the skin's colours (the
// screen may keep fewer bits of each), and the host's for its bars, menus and message boxes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/shown_fixture.h"
#include "tests/support/test_files.h"

#if NUVO_HAVE_XVFB_SERVER
#include <X11/Xlib.h>

#include "tests/support/screen_shot.h"
#endif

namespace {

using namespace app_test;

#if NUVO_HAVE_XVFB_SERVER

using xvfb_test::Box;
using xvfb_test::Rgb;
using xvfb_test::RgbOf;
using xvfb_test::Shot;

// The skin's colours.
constexpr Rgb kBack = RgbOf(0x1C2430);      // sk_back, sk_title and sk_row
constexpr Rgb kBar = RgbOf(0x2E3B4A);       // sk_bar
constexpr Rgb kButton = RgbOf(0x46586C);    // sk_button
constexpr Rgb kTrack = RgbOf(0x10161E);     // sk_track: sliders' tracks, tick boxes' frames
constexpr Rgb kThumb = RgbOf(0xE0A030);     // sk_thumb, and the body of the slider's thumb (bm_thumb)
constexpr Rgb kThumbRim = RgbOf(0x8A5A14);  // bm_thumb's rim
constexpr Rgb kFocus = RgbOf(0x3C6496);     // sk_focus and sk_selected
constexpr Rgb kPlaying = RgbOf(0xF0C040);   // sk_playing's text
constexpr Rgb kText = RgbOf(0xE8ECF0);      // sk_back's and sk_bar's text
constexpr Rgb kWhite = RgbOf(0xFFFFFF);     // sk_title's and sk_button's text, sk_edit
constexpr Rgb kBlack = RgbOf(0x000000);     // sk_video, sk_edit's text
// The test video's colour bars.
constexpr Rgb kPictureRed = RgbOf(0xFF0000);
constexpr Rgb kPictureGreen = RgbOf(0x00FF00);
// The host's menus, their highlight and the boxes' caption (their face is kHostFace).
constexpr Rgb kMenuFace = RgbOf(0xFFFFFF);
constexpr Rgb kHostHighlight = RgbOf(0x000080);
// Smoothed text holds many shades: its pixels are counted with a wide tolerance.
constexpr int kInkTolerance = 40;

// One region checked on a screen. Lengths and pixel counts are at 96 dpi: a 192-dpi screen
// doubles lengths and counts text pixels twice over (its strokes are as wide, not thicker).
struct Check {
    enum Kind {
        kText,     // the first band of Fill rows from the top (Parts 1) or the bottom (-1) holds
                   // at least Pixels pixels of Ink
        kInside,   // at least Parts blocks of Fill (runs of Run or more along a row; blocks
                   // side by side or one above the other), the box around them whole inside the
                   // window; at least Pixels pixels of Ink in that box. With Over, only the
                   // lowest Over units of the skin are looked at
        kShows,    // at least Pixels pixels of Fill (with Over, in the lowest Over units of the skin)
        kLacks,    // no pixel of Fill
        kPlaced,   // the pixels of Fill lie in one box of Parts x Run units (to a unit), its top
                   // Over units above the skin's bottom edge (the window's, or the top of the
                   // soft keys); at least Pixels pixels of Ink in it
    } Kind;
    const char* What;
    Rgb Fill;
    int Parts = 0;
    int Run = 0;
    Rgb Ink{};
    int Pixels = 0;
    int Over = 0;
};

Check Title(const char* what, Rgb band, Rgb ink, int pixels, int from = 1) {
    return {Check::kText, what, band, from, 0, ink, pixels};
}
Check Inside(const char* what, Rgb fill, int parts, int run, Rgb ink = {}, int pixels = 0, int over = 0) {
    return {Check::kInside, what, fill, parts, run, ink, pixels, over};
}
Check Shows(const char* what, Rgb fill, int pixels, int over = 0) {
    return {Check::kShows, what, fill, 0, 0, {}, pixels, over};
}
Check Lacks(const char* what, Rgb fill) { return {Check::kLacks, what, fill}; }
Check Placed(const char* what, Rgb fill, int width, int height, int above, Rgb ink, int pixels) {
    return {Check::kPlaced, what, fill, width, height, ink, pixels, above};
}

// One screen: how it is reached and what is checked. Start is the command line (a word ending
// in ".wav" names a file of the test's media folder: t.wav a 20-s tone, b.wav a 1-s tone,
// missing.wav none; a word ending in ".mpg" a video of the player's tests); the steps follow,
// separated by ";":
//   button N   clicks the Nth of the skin's buttons in the lowest row of them (from 0; a
//              negative N counts from the right)
//   bar N      clicks the Nth label of the host's bar (the desktop's command bar at the top,
//              the Pocket PC's soft keys at the bottom; -1 the last)
//   title N    clicks the Nth label of the skin's bar at the top (the Pocket PC's menu bar in
//              the meta mode's title area)
//   key NAME   taps the key of that X keysym name
//   row N      clicks the Nth row below a list's focused row (the rows are as high as it)
//   batch NAME starts `player --batch NAME`, which hands the batch over to the running one
// and a step followed by " xN" is taken N times.
// A row without steps for a kind of profile (null) is not shown on it; "" reaches the screen
// by the start alone.
struct ScreenRow {
    const char* Name;
    const char* Start;
    const char* DesktopSteps;   // the desktop profile: a command bar
    const char* PocketSteps;    // ppc420 and axim-x50v: soft keys
    std::vector<Check> Checks;
    const char* Settings = nullptr;   // the settings' elements at the start, when not the first start's
    const char* Leave = nullptr;      // steps after the checks, before the program is ended
};

// The main window's regions in the "meta" mode.
const std::vector<Check> kMetaChecks = {
    Title("caption", kBar, kText, 40),
    // The title line under it (t.wav has no tags: its name).
    Title("title", kBack, kWhite, 10),
    Shows("playing row's text", kPlaying, 4),
    Shows("focused row", kFocus, 400),
    Inside("buttons", kButton, 5, 20, kWhite, 20),
    // The thumb (a bitmap of 10 x 18 units) on the position slider, which is as high.
    Placed("position thumb", kThumbRim, 10, 18, 62, kThumb, 80),
};
// A menu open: its box whole inside the window, its items' text.
const std::vector<Check> kMenuChecks = {
    Inside("menu", kMenuFace, 1, 40, kBlack, 60),
};
// A sub-menu open from its item: both boxes, the item that opened it and the sub-menu's first
// item highlighted.
const std::vector<Check> kSubMenuChecks = {
    Inside("menu and sub-menu", kMenuFace, 2, 30, kBlack, 60),
    Inside("highlighted items", kHostHighlight, 2, 20),
};

// The video mode's regions.
const std::vector<Check> kVideoChecks = {
    Shows("video area", kBlack, 100 * 100),
    Inside("buttons", kButton, 5, 20, kWhite, 20),
    Lacks("playing row's text", kPlaying),
};
// The library's sources page: its title, the current row, Back, Open and Add.
const std::vector<Check> kBrowserChecks = {
    Title("page title", kBack, kWhite, 40),
    Shows("focused row", kFocus, 400),
    Inside("buttons", kButton, 3, 30, kWhite, 20),
};
// The page of the kinds of media: its title, Music, Video and Photos with labels and their
// ticks (all three on), Back.
const std::vector<Check> kKindsChecks = {
    Title("page title", kBack, kWhite, 40),
    Inside("switches' boxes", kTrack, 3, 10),
    Shows("switches' labels", kText, 3 * 40),
    Shows("ticks", kThumb, 3 * 6 * 6),
    Inside("back button", kButton, 1, 40, kWhite, 20),
};
// The library's home page: its title, Music, Video, Photos and All Sources with labels.
const std::vector<Check> kHomeChecks = {
    Title("page title", kBack, kWhite, 40),
    Inside("buttons", kButton, 4, 100, kWhite, 20),
};
// The current selection's page and each field's page: the title, the current row, three
// buttons (Back, Add and Edit; Back, All and Show).
const std::vector<Check> kFieldPageChecks = kBrowserChecks;
// The now-playing page: its title, the playing row, Back, Up, Down and Delete.
const std::vector<Check> kNowChecks = {
    Title("page title", kBack, kWhite, 40),
    Shows("playing row's text", kPlaying, 4),
    Inside("buttons", kButton, 4, 30, kWhite, 20),
};
// The item editor: title, the rating's box with its arrows, the keyword buttons, OK and Cancel.
const std::vector<Check> kItemEditorChecks = {
    Title("title", kBack, kWhite, 40),
    Inside("rating", kWhite, 1, 60, kBlack, 10),
    Inside("buttons", kButton, 7, 20, kWhite, 20),
};
// The input dialog: the prompt, the typed text's box, OK and Cancel.
const std::vector<Check> kInputChecks = {
    Title("prompt", kBack, kText, 40),
    Inside("text box", kWhite, 1, 100),
    Inside("buttons", kButton, 2, 30, kWhite, 20),
};
// A settings page: its title, the pages' pop-up naming it between its arrows, and Close.
const std::vector<Check> kSettingsChecks = {
    Title("page title", kBack, kWhite, 40),
    Inside("pages' pop-up", kWhite, 1, 100, kBlack, 20, 36),
    Inside("arrows and close button", kButton, 3, 18, kWhite, 20, 36),
    Shows("pages' arrows", kThumb, 2 * 16, 36),
};
// The hot keys: title, the current row, the four side buttons and Close.
const std::vector<Check> kHotKeysChecks = {
    Title("title", kBack, kWhite, 40),
    Shows("focused row", kFocus, 400),
    Inside("buttons", kButton, 5, 30, kWhite, 20),
};
// A new key: title, the box that takes the key (naming the current one), Cancel.
const std::vector<Check> kHotKeyKeyChecks = {
    Title("title", kBack, kWhite, 40),
    Inside("key box", kWhite, 1, 100, kBlack, 20),
    Inside("cancel button", kButton, 1, 30, kWhite, 20),
};
// A command: title, the current command, OK and Cancel.
const std::vector<Check> kHotKeyCommandChecks = {
    Title("title", kBack, kWhite, 40),
    Shows("focused command", kFocus, 400),
    Inside("buttons", kButton, 2, 30, kWhite, 20),
};
// The equalizer: a strip of video, the rows with the current one, the bands' thumbs, the
// player's buttons.
const std::vector<Check> kEqualizerChecks = {
    Shows("video strip", kBlack, 100 * 40),
    Shows("focused row", kFocus, 400),
    Shows("thumbs", kThumb, 6 * 10 * 18),
    Inside("buttons", kButton, 5, 20, kWhite, 20),
};
// The colours: the video, the current row, three thumbs, the player's buttons.
const std::vector<Check> kColourChecks = {
    Shows("video", kBlack, 100 * 100),
    Shows("focused row", kFocus, 400),
    Shows("thumbs", kThumb, 3 * 10 * 18),
    Inside("buttons", kButton, 5, 20, kWhite, 20),
};
// The playlist screen: title, the playing row, its four buttons above Delete and OK.
const std::vector<Check> kPlaylistChecks = {
    Title("title", kBack, kWhite, 40),
    Shows("playing row's text", kPlaying, 4),
    Inside("buttons", kButton, 6, 30, kWhite, 20),
};
// The scan folders: title, the two clean-up switches ticked as they start, the four buttons.
const std::vector<Check> kScanListChecks = {
    Title("title", kBack, kWhite, 40),
    Shows("ticks", kThumb, 2 * 6 * 6),
    Inside("buttons", kButton, 4, 30, kWhite, 20),
};
// The media properties: title and the properties' text, OK.
const std::vector<Check> kMediaPropertiesChecks = {
    Title("title and properties", kBack, kText, 200),
    Inside("OK button", kButton, 1, 40, kWhite, 20),
};

const std::vector<ScreenRow> kScreens = {
    {"meta", "t.wav", "", "", kMetaChecks},
    {"video", "t.wav", "button -1", "button -1", kVideoChecks},
    // The picture of a test video (colour bars) over the screen, turned on a portrait screen,
    // and nothing else: neither the video mode's bar and buttons nor the host's bars, nor a
    // strip left unpainted.
    {"fullscreen", "mpeg1.mpg", "button -1; button -2", "button -1; button -2",
     {Shows("picture's red bar", kPictureRed, 40 * 40), Shows("picture's green bar", kPictureGreen, 40 * 40),
      Lacks("bar", kBar), Lacks("buttons", kButton), Lacks("host's bars", kHostFace),
      Lacks("unpainted strip", kWhite)},
     "<PLAY Repeat=\"1\"/>"},
    // A video playing, the video mode left for the meta mode: the meta screen's regions and
    // nothing of the picture over them.
    {"video_to_meta", "mpeg1.mpg", "button -1; button -1", "button -1; button -1",
     {Title("caption", kBar, kText, 40), Title("title", kBack, kWhite, 10), Shows("focused row", kFocus, 400),
      Inside("buttons", kButton, 5, 20, kWhite, 20), Lacks("picture's red bar", kPictureRed),
      Lacks("picture's green bar", kPictureGreen)},
     "<PLAY Repeat=\"1\"/>"},
    // Full screen left for the meta mode: the host's bar is back, the window's top below it,
    // and nothing of the playing video's picture.
    {"fullscreen_left", "mpeg1.mpg", "button -1; button -2; batch view_playing", "button -1; button -2; batch view_playing",
     {Shows("host's bar", kHostFace, 240 * 20), Title("caption", kBar, kText, 40),
      Inside("buttons", kButton, 5, 20, kWhite, 20), Lacks("picture's red bar", kPictureRed),
      Lacks("picture's green bar", kPictureGreen)},
     "<PLAY Repeat=\"1\"/>"},
    {"view_playing", "t.wav", "button -1; batch view_playing", "button -1; batch view_playing", kMetaChecks},
    {"menu_file", "t.wav", "bar 0", nullptr, kMenuChecks},
    {"menu_play", "t.wav", "bar 1", nullptr, kMenuChecks},
    {"menu_view", "t.wav", "bar 2", nullptr, kMenuChecks},
    {"menu_skin", "t.wav", "bar 2; key Up; key Up; key Right", nullptr, kSubMenuChecks},
    {"menu_language", "t.wav", "bar 2; key Up; key Right", nullptr, kSubMenuChecks},
    {"menu_tools", "t.wav", "bar 3", nullptr, kMenuChecks},
    {"menu_soft", "t.wav", nullptr, "bar -1", kMenuChecks},
    // The library browser's own menus: its command bar's three on the desktop, its soft keys'
    // Menu on a Pocket PC.
    {"menu_library", "--batch view_library", "bar 0", nullptr, kMenuChecks},
    {"menu_library_browse", "--batch view_library", "bar 1", nullptr, kMenuChecks},
    {"menu_library_view", "--batch view_library", "bar 2", nullptr, kMenuChecks},
    {"menu_soft_library", "--batch view_library", nullptr, "bar -1", kMenuChecks},
    // The title area's menu bar opens its menu at a tap, which stays open after the pen is up
    // (the key that follows moves its highlight).
    {"menu_title", "t.wav", nullptr, "title 0; key Down",
     {Inside("menu", kMenuFace, 1, 40, kBlack, 60), Inside("highlighted item", kHostHighlight, 1, 40)}},
    {"menu_soft_skin", "t.wav", nullptr, "bar -1; key Up x3; key Right", kSubMenuChecks},
    {"menu_soft_language", "t.wav", nullptr, "bar -1; key Up x2; key Right", kSubMenuChecks},
    {"file_dialog", "--batch open_file", "", "",
     {Title("folder's path", kBack, kWhite, 40), Inside("typed path", kWhite, 1, 100),
      Shows("focused entry", kFocus, 400), Inside("buttons", kButton, 4, 30, kWhite, 20)}},
    {"url_dialog", "--batch open_url", "", "",
     {Title("prompt", kBack, kText, 40), Inside("address", kWhite, 1, 100),
      Inside("podcast switch", kBar, 1, 100, kText, 40), Inside("podcast switch's box", kTrack, 1, 12),
      Inside("buttons", kButton, 2, 30, kWhite, 20)}},
    {"benchmark", "b.wav", "bar 1; key Up; key Return",
     "bar -1; key Down x8; key Return",
     // The results' rows painted whole: no strip of what lay beneath (the main window's bars).
     {Title("title", kBack, kWhite, 40), Shows("results' text", kText, 200), Lacks("strip beneath", kBar),
      Inside("close button", kButton, 1, 40, kWhite, 20)}},
    // The program then ends with the box open.
    {"message_box", "missing.wav", "", "",
     {Inside("caption", kHostHighlight, 1, 100, kWhite, 20), Inside("box", kHostFace, 1, 100, kBlack, 60)}},
    // The library's browser: the sources (page 5) and the now-playing list (page 1), from the
    // playing screen by the batches the command line and the shell run; add_now and replace_now
    // from the library's page with its current selection (the file played is in the library).
    {"browser_library", "--batch view_library", "", "", kBrowserChecks},
    {"browser_now", "t.wav", "batch view_now", "batch view_now", kNowChecks},
    // Every other page of the library from the sources page: a row clicked and Open on the
    // desktop, the row's keys on the Pocket PC (Down to it, Return); the home page by Back (a
    // page's Left), and the pages of the title and the kinds of media, which the sources list
    // leaves out, from the Browse menu (on the Pocket PC Menu, Browse).
    {"browser_home", "t.wav", "batch view_library; button 0", "batch view_library; key Left", kHomeChecks},
    {"browser_selection", "t.wav", "batch view_library; row 1; button 1",
     "batch view_library; key Down; key Return", kFieldPageChecks},
    {"browser_artist", "t.wav", "batch view_library; row 2; button 1",
     "batch view_library; key Down x2; key Return", kFieldPageChecks},
    {"browser_album", "t.wav", "batch view_library; row 3; button 1",
     "batch view_library; key Down x3; key Return", kFieldPageChecks},
    {"browser_year", "t.wav", "batch view_library; row 4; button 1",
     "batch view_library; key Down x4; key Return", kFieldPageChecks},
    {"browser_genre", "t.wav", "batch view_library; row 5; button 1",
     "batch view_library; key Down x5; key Return", kFieldPageChecks},
    {"browser_title", "t.wav", "batch view_library; bar 1; key Down x7; key Return",
     "batch view_library; bar -1; key Down x4; key Right; key Down x4; key Return", kFieldPageChecks},
    {"browser_kinds", "t.wav", "batch view_library; bar 1; key Down x4; key Return",
     "batch view_library; bar -1; key Down x4; key Right; key Down x3; key Return", kKindsChecks},
    {"browser_rating", "t.wav", "batch view_library; row 6; button 1",
     "batch view_library; key Down x6; key Return", kFieldPageChecks},
    {"browser_playcount", "t.wav", "batch view_library; row 7; button 1",
     "batch view_library; key Down x7; key Return", kFieldPageChecks},
    {"browser_network", "t.wav", "batch view_library; row 8; button 1",
     "batch view_library; key Down x8; key Return", kFieldPageChecks},
    {"browser_keyword", "t.wav", "batch view_library; row 9; button 1",
     "batch view_library; key Down x9; key Return", kFieldPageChecks},
    {"add_now", "t.wav", "batch view_library; batch add_now", "batch view_library; batch add_now", kNowChecks},
    {"replace_now", "t.wav", "batch view_library; batch replace_now",
     "batch view_library; batch replace_now", kNowChecks},
    {"now_to_video", "t.wav", "batch view_now; batch switch_nowtovideo",
     "batch view_now; batch switch_nowtovideo", kVideoChecks},
    {"now_to_meta", "t.wav", "batch view_now; batch switch_nowtometa",
     "batch view_now; batch switch_nowtometa", kMetaChecks},
    // The item editor of the current selection's row (View, the selection's page, its Edit;
    // on the Pocket PC the sources list's row by its keys), and the input
    // dialog of the library's Store Playlist.
    {"contentedit", "t.wav", "batch view_library; bar 2; key Down x3; key Return; button -1",
     "batch view_library; key Down; key Return; button -1", kItemEditorChecks},
    {"input_dialog", "t.wav", "batch view_library; bar 0; key Down x3; key Return",
     "batch view_library; bar -1; key Down x6; key Return", kInputChecks},
    // The settings dialog (Tools, its first item) and each of its pages, one after the other
    // by the arrow beside the pages' pop-up.
    {"settings_page1", "t.wav", "bar 3; key Down; key Return",
     "bar -1; key Up x4; key Right; key Return", kSettingsChecks},
    {"settings_page2", "t.wav", "bar 3; key Down; key Return; button 1",
     "bar -1; key Up x4; key Right; key Return; button 1", kSettingsChecks},
    {"settings_page3", "t.wav", "bar 3; key Down; key Return; button 1 x2",
     "bar -1; key Up x4; key Right; key Return; button 1 x2", kSettingsChecks},
    {"settings_page4", "t.wav", "bar 3; key Down; key Return; button 1 x3",
     "bar -1; key Up x4; key Right; key Return; button 1 x3", kSettingsChecks},
    {"settings_page5", "t.wav", "bar 3; key Down; key Return; button 1 x4",
     "bar -1; key Up x4; key Right; key Return; button 1 x4", kSettingsChecks},
    {"settings_page6", "t.wav", "bar 3; key Down; key Return; button 1 x5",
     "bar -1; key Up x4; key Right; key Return; button 1 x5", kSettingsChecks},
    {"settings_page7", "t.wav", "bar 3; key Down; key Return; button 1 x6",
     "bar -1; key Up x4; key Right; key Return; button 1 x6", kSettingsChecks},
    {"settings_page8", "t.wav", "bar 3; key Down; key Return; button 1 x7",
     "bar -1; key Up x4; key Right; key Return; button 1 x7", kSettingsChecks},
    {"settings_page9", "t.wav", "bar 3; key Down; key Return; button 1 x8",
     "bar -1; key Up x4; key Right; key Return; button 1 x8", kSettingsChecks},
    // The hot keys (Tools, the second item), and its Key and Action buttons by Tab (the list
    // holds the focus first) and Space.
    {"hotkeys", "t.wav", "bar 3; key Down x2; key Return",
     "bar -1; key Up x4; key Right; key Down; key Return", kHotKeysChecks},
    {"hotkeys_key", "t.wav", "bar 3; key Down x2; key Return; key Tab x2; key space",
     "bar -1; key Up x4; key Right; key Down; key Return; key Tab x2; key space", kHotKeyKeyChecks},
    {"hotkeys_cmd", "t.wav", "bar 3; key Down x2; key Return; key Tab x3; key space",
     "bar -1; key Up x4; key Right; key Down; key Return; key Tab x3; key space", kHotKeyCommandChecks},
    // The equalizer and the colours: the two modes at the end of Tools.
    {"equalizer", "t.wav", "bar 3; key Down x3; key Return",
     "bar -1; key Up x4; key Right; key Down x2; key Return", kEqualizerChecks},
    {"colours", "t.wav", "bar 3; key Down x4; key Return",
     "bar -1; key Up x4; key Right; key Down x3; key Return", kColourChecks},
    // The library's dialogs and the playlist screen, from View (the soft keys' Library).
    {"playlist", "t.wav", "bar 2; key Down x3; key Return",
     "bar -1; key Up x5; key Right; key Down x2; key Return", kPlaylistChecks},
    {"scanlist", "t.wav", "bar 2; key Down x4; key Return",
     "bar -1; key Up x5; key Right; key Down x3; key Return", kScanListChecks},
    {"media_properties", "t.wav", "bar 2; key Down x5; key Return",
     "bar -1; key Up x5; key Right; key Down x4; key Return", kMediaPropertiesChecks},
};

const char* const kProfiles[] = {"desktop", "ppc420", "axim-x50v"};

struct ScreenCase {
    const char* Profile;
    size_t Row;
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.Profile << " " << kScreens[c.Row].Name; }

std::vector<ScreenCase> ScreenCases() {
    std::vector<ScreenCase> cases;
    for (const char* profile : kProfiles)
        for (size_t row = 0; row < kScreens.size(); ++row) {
            const bool desktop = std::string(profile) == "desktop";
            if ((desktop ? kScreens[row].DesktopSteps : kScreens[row].PocketSteps) != nullptr)
                cases.push_back({profile, row});
        }
    return cases;
}

// The steps of a row: a step ending in " xN" is taken N times.
std::vector<std::string> Steps(const char* text) {
    std::vector<std::string> steps;
    for (const std::string& step : Split(text ? text : "", ';')) {
        const size_t at = step.rfind(" x");
        const bool repeated = at != std::string::npos && at + 2 < step.size() &&
                              step.find_first_not_of("0123456789", at + 2) == std::string::npos;
        const int times = repeated ? std::stoi(step.substr(at + 2)) : 1;
        for (int i = 0; i < times; ++i)
            steps.push_back(repeated ? step.substr(0, at) : step);
    }
    return steps;
}

struct ScreensShownTest : ShownPlayerProcess, ::testing::WithParamInterface<ScreenCase> {
    void SetUp() override {
        SetUpShown(GetParam().Profile);
        if (IsSkipped())
            return;
        Media = Config + "/media";
        fs::create_directories(Media);
        auto tone = [](double frequency) {
            return [frequency](size_t i) {
                return int16_t(8000 * std::sin(2 * M_PI * frequency * double(i) / 22050));
            };
        };
        test_support::WriteMonoWave(Media + "/t.wav", 22050, 20 * 22050, tone(440));
        test_support::WriteMonoWave(Media + "/b.wav", 22050, 22050, tone(660));
        Scale = std::string(GetParam().Profile) == "axim-x50v" ? 2 : 1;
        Shots = std::string(NUVO_SHOTS_DIR) + "/screens";
        fs::create_directories(Shots);
    }

    const ScreenRow& Row() const { return kScreens[GetParam().Row]; }
    bool Desktop() const { return std::string(GetParam().Profile) == "desktop"; }
    // The labels of the host's bar: clusters of dark text columns in the first band of its
    // face from the top, split where more than 8 skin units lie between them. With the skin's
    // bar and text, the labels of the title area's menu bar (and its time at the right).
    // (The screen may keep fewer bits of the skin's colours than of the host's.)
    std::vector<Box> BarLabels(const Shot& s, Rgb face = kHostFace, Rgb text = kBlack, int tolerance = 4) const {
        int first = 0, last = 0;
        std::vector<Box> labels;
        if (!s.Band(0, 1, face, &first, &last, tolerance) || last - first + 1 < 16 * Scale)
            return labels;
        int gap = 1 << 20;
        for (int x = 0; x < Width; ++x) {
            const bool ink = s.Count(Box{x, first, x + 1, last + 1}, text, 60) > 0;
            if (!ink) {
                ++gap;
                continue;
            }
            if (gap > 8 * Scale)
                labels.push_back(Box{x, first, x + 1, last + 1});
            labels.back().Right = x + 1;
            gap = 0;
        }
        return labels;
    }

    // Runs one step; false (with a failure) when it could not be done.
    bool Step(const std::string& step) {
        SCOPED_TRACE(step);
        const size_t space = step.find(' ');
        const std::string verb = step.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : step.substr(space + 1);
        if (verb == "button") {
            const int n = std::stoi(arg);
            // The same buttons on two shots running: the screen is drawn whole.
            struct Seen {
                std::vector<std::pair<int, int>> Runs;
                int Row = -1;
                bool operator==(const Seen&) const = default;
            } seen, previous;
            TakeWhen([&](const Shot& s) {
                previous = std::exchange(seen, Seen{});
                seen.Runs = LowestRuns(s, kButton, n < 0 ? -n : n + 1, 20, &seen.Row);
                return !seen.Runs.empty() && seen == previous;
            });
            const auto& runs = seen.Runs;
            const int row = seen.Row;
            if (runs.empty()) {
                ADD_FAILURE() << "no row of buttons";
                return false;
            }
            const auto& r = runs[size_t(n < 0 ? int(runs.size()) + n : n)];
            ClickAt((r.first + r.second) / 2, row - 6 * Scale);
        } else if (verb == "bar" || verb == "title") {
            const int n = std::stoi(arg);
            const bool title = verb == "title";
            // The same labels on two shots running.
            std::vector<Box> labels;
            std::vector<int> seen, previous;
            TakeWhen([&](const Shot& s) {
                labels = title ? BarLabels(s, kBar, kText, 10) : BarLabels(s);
                previous = std::exchange(seen, {});
                for (const Box& b : labels)
                    seen.insert(seen.end(), {b.Left, b.Right});
                return int(labels.size()) >= (n < 0 ? -n : n + 1) && seen == previous;
            });
            if (int(labels.size()) < (n < 0 ? -n : n + 1)) {
                ADD_FAILURE() << "the bar shows " << labels.size() << " labels";
                return false;
            }
            const Box& b = labels[size_t(n < 0 ? int(labels.size()) + n : n)];
            ClickAt((b.Left + b.Right) / 2, (b.Top + b.Bottom) / 2);
        } else if (verb == "row") {
            const int n = std::stoi(arg);
            // The focused row's band, the same on two shots running.
            std::pair<int, int> seen{-1, -1}, previous;
            TakeWhen([&](const Shot& s) {
                previous = std::exchange(seen, {-1, -1});
                s.Band(0, 1, kFocus, &seen.first, &seen.second);
                return seen.first >= 0 && seen == previous;
            });
            if (seen.first < 0) {
                ADD_FAILURE() << "no focused row";
                return false;
            }
            const int pitch = seen.second - seen.first + 1;
            ClickAt(Width / 2, seen.first + n * pitch + pitch / 2);
        } else if (verb == "key") {
            Server->SetFocus(Screen);
            const unsigned long sym = XStringToKeysym(arg.c_str());
            if (sym == NoSymbol || !Server->Tap(sym)) {
                ADD_FAILURE() << "no key " << arg;
                return false;
            }
        } else if (verb == "batch") {
            const pid_t handed = Spawn({"--batch", arg}, Server->Name());
            if (WaitExit(handed, 30s) != 0) {
                ADD_FAILURE() << "the batch was not handed over";
                return false;
            }
        } else {
            ADD_FAILURE() << "unknown step";
            return false;
        }
        // The screen follows (what it shows next is waited for by the checks).
        std::this_thread::sleep_for(150ms);
        return true;
    }

    // The check's result on the shot.
    ::testing::AssertionResult Holds(const Shot& s, const Check& c) const {
        const int area = Scale * Scale;
        switch (c.Kind) {
        case Check::kText: {
            int first = 0, last = 0;
            if (!s.Band(c.Parts > 0 ? 0 : Height - 1, c.Parts > 0 ? 1 : -1, c.Fill, &first, &last))
                return ::testing::AssertionFailure() << "no band of its colour";
            const int ink = s.Count(Box{0, std::min(first, last), Width, std::max(first, last) + 1}, c.Ink,
                                    kInkTolerance);
            if (ink < c.Pixels * Scale)
                return ::testing::AssertionFailure() << ink << " pixels of text";
            return ::testing::AssertionSuccess();
        }
        case Check::kInside: {
            // Rows holding runs of the colour, grouped into bands of neighbouring rows: each
            // band counts as many blocks as its row with the most runs. A run from edge to edge
            // is a bar, no control, and so are bands of the colour along the top and the bottom
            // edge (the host's command bar and soft keys).
            int top = 0, bottom = Height, first = 0, last = 0;
            if (s.Band(0, 1, c.Fill, &first, &last, 4) && first == 0)
                top = last + 1;
            if (s.Band(Height - 1, -1, c.Fill, &first, &last, 4) && first == Height - 1)
                bottom = last;
            if (c.Over)
                top = std::max(top, SkinBottom(s) - c.Over * Scale);
            Box box{Width, Height, -1, -1};
            int blocks = 0, band = 0;
            for (int y = top; y < bottom; ++y) {
                auto runs = s.RowRuns(y, 0, Width, c.Fill, c.Run * Scale);
                std::erase_if(runs, [&](const auto& r) { return r.first == 0 && r.second == Width - 1; });
                if (runs.empty()) {
                    blocks += band;
                    band = 0;
                    continue;
                }
                band = std::max(band, int(runs.size()));
                box.Left = std::min(box.Left, runs.front().first);
                box.Right = std::max(box.Right, runs.back().second + 1);
                box.Top = std::min(box.Top, y);
                box.Bottom = std::max(box.Bottom, y + 1);
            }
            blocks += band;
            if (blocks < c.Parts)
                return ::testing::AssertionFailure() << blocks << " found";
            if (box.Left < 1 || box.Top < 1 || box.Right > Width - 1 || box.Bottom > Height - 1)
                return ::testing::AssertionFailure()
                       << "touches the window's edge: " << box.Left << "," << box.Top << " to " << box.Right
                       << "," << box.Bottom;
            const int ink = c.Pixels ? s.Count(box, c.Ink, kInkTolerance) : 0;
            if (ink < c.Pixels * Scale)
                return ::testing::AssertionFailure() << ink << " pixels of text";
            return ::testing::AssertionSuccess();
        }
        case Check::kShows: {
            const int bottom = SkinBottom(s);
            const int n =
                c.Over ? s.Count(Box{0, bottom - c.Over * Scale, Width, bottom}, c.Fill) : s.Count(c.Fill);
            if (n < c.Pixels * area)
                return ::testing::AssertionFailure() << n << " pixels";
            return ::testing::AssertionSuccess();
        }
        case Check::kLacks: {
            const int n = s.Count(c.Fill);
            if (n > 0)
                return ::testing::AssertionFailure() << n << " pixels";
            return ::testing::AssertionSuccess();
        }
        case Check::kPlaced: {
            const Box b = s.Bounds(c.Fill);
            if (b.Empty())
                return ::testing::AssertionFailure() << "no pixel of its colour";
            const int top = SkinBottom(s) - c.Over * Scale;
            if (std::abs(b.Width() - c.Parts * Scale) > Scale || std::abs(b.Height() - c.Run * Scale) > Scale ||
                std::abs(b.Top - top) > Scale)
                return ::testing::AssertionFailure() << "a box of " << b.Width() << "x" << b.Height() << " at "
                                                     << b.Left << "," << b.Top << ", its top wanted at " << top;
            const int ink = s.Count(b, c.Ink);
            if (ink < c.Pixels * area)
                return ::testing::AssertionFailure() << ink << " pixels inside";
            return ::testing::AssertionSuccess();
        }
        }
        return ::testing::AssertionFailure();
    }

    std::string Media, Shots;
};

TEST_P(ScreensShownTest, ReachesTheScreenAndShowsItsRegions) {
    const ScreenRow& row = Row();
    if (row.Settings)
        UseSettings(row.Settings);
    std::vector<std::string> args;
    for (const std::string& word : Split(row.Start, ' '))
        args.push_back(word.ends_with(".wav")   ? Media + "/" + word
                       : word.ends_with(".mpg") ? std::string(IDCT_PLAYER_MEDIA) + "/" + word
                                                : word);
    const pid_t player = Spawn(args, Server->Name());
    ASSERT_TRUE(FindScreen());

    for (const std::string& step : Steps(Desktop() ? row.DesktopSteps : row.PocketSteps))
        ASSERT_TRUE(Step(step));

    auto all = [&](const Shot& s) {
        return std::all_of(row.Checks.begin(), row.Checks.end(),
                           [&](const Check& c) { return bool(Holds(s, c)); });
    };
    const Shot shown = TakeWhen(all);
    EXPECT_TRUE(xvfb_test::WritePng(Shots + "/" + GetParam().Profile + "_" + row.Name + ".png", shown.P));
    for (const Check& c : row.Checks)
        EXPECT_TRUE(Holds(shown, c)) << c.What;
    for (const std::string& step : Steps(row.Leave))
        ASSERT_TRUE(Step(step));
    ExpectCleanEnd(player);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreensShownTest, ::testing::ValuesIn(ScreenCases()),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                             std::string name =
                                 std::string(info.param.Profile) + "_" + kScreens[info.param.Row].Name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

#else

TEST(ScreensShownTest, NeedsAnXDisplay) {
    GTEST_SKIP() << "this build has no X test display (native builds with SDL and XTest)";
}

#endif

}  // namespace
