// The library screens of the program on the test binary's X display, with a test skin
// (tests/app/skins/library_skin.xml) over a library of 200 generated items, on the desktop
// (640x480) and ppc420 (240x320) profiles: a click on an artist row narrows the library
// browser to that artist's items (its rows, counted on the screen, are as many as the library
// holds for the artist); Tab, Down twice and Enter play the marked row (the player's list, kept
// in the library file at the end, holds every row's path and start in order, the marked one
// current); a held press on Edit opens the item editor on that row, whose rating stepped to 3
// and confirmed with OK shows in the ratings' list once the view changes, and is kept.
// Each screen is kept as a PNG in the build folder (NUVO_SHOTS_DIR/library_*.png).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "app/context_startup.h"
#include "framework/node_params.h"
#include "library/db.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "tests/app/library_file.h"
#include "tests/app/shown_fixture.h"
#include "tests/support/test_files.h"

#if NUVO_HAVE_XVFB_SERVER
#include <X11/keysym.h>

#include "tests/support/screen_shot.h"
#endif

// Named apart: the test binary compiles its sources together.
namespace library_shown {

using namespace app_test;

#if NUVO_HAVE_XVFB_SERVER

using xvfb_test::Box;
using xvfb_test::Rgb;
using xvfb_test::RgbOf;
using xvfb_test::Shot;

// The skin's colours.
constexpr Rgb kArtistRow = RgbOf(0x402020);
constexpr Rgb kItemRow = RgbOf(0x204020);
constexpr Rgb kRatingRow = RgbOf(0x202060);
constexpr Rgb kTicked = RgbOf(0x806010);
constexpr Rgb kFocus = RgbOf(0x3C6496);
constexpr Rgb kText = RgbOf(0xF0F0F0);
constexpr Rgb kButton = RgbOf(0x46586C);
constexpr Rgb kEdit = RgbOf(0xFFFFFF);
constexpr Rgb kDialog = RgbOf(0x602060);
// Smoothed text holds many shades: its pixels are found with a wide tolerance.
constexpr int kInkTolerance = 40;

constexpr int kItems = 200;
constexpr int kArtists = 40;

std::string Artist(int item) {
    char name[16];
    std::snprintf(name, sizeof(name), "Artist %02d", item % kArtists);
    return name;
}

Box Union(const Box& a, const Box& b) {
    if (a.Empty())
        return b;
    if (b.Empty())
        return a;
    return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
            std::max(a.Bottom, b.Bottom)};
}

struct LibraryShownTest : ShownPlayerProcess, ::testing::WithParamInterface<const char*> {
    void SetUp() override {
        SetUpShown(GetParam());
        if (IsSkipped())
            return;
        WriteLibrary();
    }

    // The program's own context on the program's data folder (its library file there), made
    // and ended around what runs in between.
    void WithLibrary(const std::function<void(Context*, Node* view)>& use) { WithProgramLibrary(Config, use); }

    // 200 items of 40 artists ("Artist 00" to "Artist 39", item i by artist i % 40, starting
    // i % 3 seconds into its file), each a file of its own with its title and artist in its
    // tags, written as the program's library file.
    void WriteLibrary() {
        const std::string media = Config + "/media";
        fs::create_directories(media);
        WithLibrary([&](Context* ctx, Node* view) {
            DbTable* items = AsTable(DatabaseFindTable(ContextFindNode(ctx, CLASS_QYDB), FCC("DICT")));
            ASSERT_NE(items, nullptr);
            for (int i = 0; i < kItems; ++i) {
                char name[32], title[32];
                std::snprintf(name, sizeof(name), "track_%03d.mp3", i);
                std::snprintf(title, sizeof(title), "Track %03d", i);
                const std::string path = media + "/" + name;
                WriteTaggedMp3(path, title, Artist(i));
                const int row = LibraryViewAddItem(view, Wide(path).c_str(), 1, Start(i), 1);
                ASSERT_GT(row, 0);
                DbColumnSetText(DbTableFindColumn(items, FCC("TIT2")), uint32_t(row), Wide(title).c_str());
                DbColumnSetText(DbTableFindColumn(items, FCC("TPE1")), uint32_t(row), Wide(Artist(i)).c_str());
                // Looked at already: the program keeps these cells until it plays the file.
                DbColumnSetInt(DbTableFindColumn(items, FCC("SCUT")), uint32_t(row), 0);
                Paths.push_back(path);
            }
        });
        ASSERT_TRUE(fs::exists(Config + "/NuvoPlayer/library.db"));
    }
    static int Start(int item) { return item % 3 * 1024; }
    static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    // What the library file keeps of the player's list, after the program ended.
    struct Entry {
        std::string Path;   // with '/'
        int Start = 0;
        int Rating = 0;
        bool operator==(const Entry&) const = default;
        friend void PrintTo(const Entry& e, std::ostream* os) {
            *os << e.Path << " from " << e.Start << " rated " << e.Rating;
        }
    };
    void ReadNowPlaying(std::vector<Entry>* entries, int* current) {
        WithLibrary([&](Context*, Node* view) {
            Node* state = LibraryGetView(ContextFindNode(NodeGetContext(view), CLASS_DBHS), LIBRARY_VIEW_PLAYER);
            ASSERT_NE(state, nullptr);
            for (const int row : NowPlayingRows(view)) {
                Entry e;
                e.Path = LibraryItemPath(view, row);
                LibraryViewGetItemInt(view, row, FCC("STRT"), &e.Start);
                LibraryViewGetItemInt(view, row, FCC("POPM"), &e.Rating);
                entries->push_back(e);
            }
            int audio = 0, video = 0, subtitle = 0, num = 0, den = 0;
            EXPECT_EQ(LibraryViewGetNowPlaying(state, current, &audio, &video, &subtitle, &num, &den), 0);
        });
    }

    // 30 s of silent MPEG-2 layer III (16 kHz mono, 8 kbit/s: 36-byte frames of 576 samples)
    // after an ID3v2.3 tag with the title and the artist: what the program reads back when it
    // plays the file is what the library holds.
    static void WriteTaggedMp3(const std::string& path, const std::string& title, const std::string& artist) {
        std::string frames;
        for (const auto& [id, text] : {std::pair<const char*, std::string>{"TIT2", title}, {"TPE1", artist}}) {
            const uint32_t size = uint32_t(text.size() + 1);
            frames += id;
            frames += {char(size >> 24), char(size >> 16), char(size >> 8), char(size), 0, 0, 0};   // flags, Latin-1
            frames += text;
        }
        const uint32_t n = uint32_t(frames.size());
        std::string file = "ID3";
        file += {3, 0, 0, char(n >> 21 & 0x7F), char(n >> 14 & 0x7F), char(n >> 7 & 0x7F), char(n & 0x7F)};
        file += frames;
        const char header[4] = {char(0xFF), char(0xF3), char(0x18), char(0xC0)};
        for (int i = 0; i < 30 * 16000 / 576; ++i) {
            file.append(header, 4);
            file.append(32, '\0');
        }
        std::ofstream(path, std::ios::binary) << file;
    }

    Shot Take(const char* step) const {
        Shot s = xvfb_test::Grab(*Server, Screen, Width, Height);
        EXPECT_TRUE(xvfb_test::WritePng(std::string(NUVO_SHOTS_DIR) + "/library_" + GetParam() + "_" + step + ".png",
                                        s.P));
        return s;
    }
    // Shots until the condition holds; then one kept as the step's picture.
    template <typename Done>
    Shot TakeWhen(const char* step, Done done) const {
        xvfb_test::GrabWhen(*Server, Screen, Width, Height, done);
        return Take(step);
    }
    void PointAt(const Box& b) const { Server->MovePointer(Left + (b.Left + b.Right) / 2, Top + (b.Top + b.Bottom) / 2); }
    void ClickAt(const Box& b) const {
        PointAt(b);
        Server->Click(1);
    }

    // A list's place: the pixels of its row colour within the part of the window, and of its
    // ticked and marked rows beside them.
    static Box ListBox(const Shot& s, const Box& part, Rgb row) {
        const Box rows = s.Bounds(part, row);
        if (rows.Empty())
            return rows;
        const Box beside{part.Left, part.Top, part.Right, rows.Bottom};
        return Union(Union(rows, s.Bounds(beside, kTicked)), s.Bounds(beside, kFocus));
    }
    Box Artists(const Shot& s) const { return ListBox(s, {0, 0, Width / 2, Height}, kArtistRow); }
    Box Items(const Shot& s) const { return ListBox(s, {Width / 2, 0, Width, Height}, kItemRow); }
    // Below the other two.
    Box Ratings(const Shot& s) const {
        return ListBox(s, {0, s.Bounds(kArtistRow).Bottom, Width, Height}, kRatingRow);
    }
    // The index of the marked row among the rows of text in the box; -1 when none is marked.
    static int MarkedRow(const Shot& s, const Box& in) {
        const Box mark = s.Bounds(in, kFocus);
        if (mark.Empty())
            return -1;
        int index = 0;
        for (const Box& row : TextRows(s, in))
            index += row.Bottom <= mark.Top;
        return index;
    }

    // The rows of text in the box, top down: bands of pixel rows that hold text.
    static std::vector<Box> TextRows(const Shot& s, const Box& in) {
        std::vector<Box> rows;
        bool inside = false;
        for (int y = in.Top; y < in.Bottom; ++y) {
            const bool ink = s.Count(Box{in.Left, y, in.Right, y + 1}, kText, kInkTolerance) > 0;
            if (ink && !inside)
                rows.push_back(Box{in.Left, y, in.Right, y + 1});
            if (ink)
                rows.back().Bottom = y + 1;
            inside = ink;
        }
        return rows;
    }
    static int RowCount(const Shot& s, const Box& in) { return in.Empty() ? 0 : int(TextRows(s, in).size()); }

    std::vector<std::string> Paths;   // the items' files, by item
};

TEST_P(LibraryShownTest, AnArtistNarrowsTheBrowserWhoseRowPlaysAndWhoseEditorWritesTheRating) {
    // The arrows as they are, whatever turn the video takes on the screen.
    UseSettings("<DESK Skin=\"" NUVO_APP_LIBRARY_SKIN "\"/><ADVP KeyDir=\"0\"/>");
    const pid_t player = Spawn({}, Server->Name());
    ASSERT_TRUE(FindScreen());

    // At the start the browser shows the whole library: as many rows as it has room for.
    const Shot start = TakeWhen("start", [&](const Shot& s) {
        return RowCount(s, Artists(s)) >= 4 && RowCount(s, Items(s)) >= 6 && RowCount(s, Ratings(s)) == 2;
    });
    const std::vector<Box> artistRows = TextRows(start, Artists(start));
    const int fullRows = RowCount(start, Items(start));
    ASSERT_GE(artistRows.size(), 4u) << "All and the first artists";
    ASSERT_GE(fullRows, 6);
    EXPECT_EQ(RowCount(start, Ratings(start)), 2) << "All and 0";

    // A click on the third row (the second artist, "Artist 01") ticks it: the browser keeps
    // that artist's items alone.
    int expected = 0;
    for (int i = 0; i < kItems; ++i)
        expected += Artist(i) == "Artist 01";
    ASSERT_LT(expected, fullRows);
    ClickAt(artistRows[2]);
    const Shot narrowed = TakeWhen("narrowed", [&](const Shot& s) {
        return RowCount(s, Items(s)) == expected;
    });
    EXPECT_EQ(RowCount(narrowed, Items(narrowed)), expected);
    EXPECT_EQ(RowCount(narrowed, Artists(narrowed)), int(artistRows.size())) << "the artists stay";

    // Tab takes the focus to the browser, where Down twice moves the mark two rows on, one row
    // a key; Enter plays the marked row.
    const int first = MarkedRow(narrowed, Items(narrowed));
    Server->SetFocus(Screen);
    ASSERT_TRUE(Server->Tap(XK_Tab));
    ASSERT_TRUE(Server->Tap(XK_Down));
    const Shot down = TakeWhen("down", [&](const Shot& s) { return MarkedRow(s, Items(s)) == first + 1; });
    ASSERT_EQ(MarkedRow(down, Items(down)), first + 1) << "the first Down reached the browser";
    ASSERT_TRUE(Server->Tap(XK_Down));
    const Shot marked = TakeWhen("marked", [&](const Shot& s) { return MarkedRow(s, Items(s)) == first + 2; });
    const int chosen = MarkedRow(marked, Items(marked));
    EXPECT_EQ(chosen, first + 2);
    ASSERT_GE(chosen, 0);
    ASSERT_LT(chosen, expected);
    ASSERT_TRUE(Server->Tap(XK_Return));

    // A held press on Edit opens the item editor at its release. The press lasts a second:
    // the gesture itself, held past the program's half-second hold.
    const Box edit = start.Bounds(Box{0, Height * 3 / 4, Width, Height}, kButton);
    ASSERT_FALSE(edit.Empty()) << "the Edit button";
    PointAt(edit);
    Server->Button(1, true);
    std::this_thread::sleep_for(1000ms);
    Server->Button(1, false);
    const int dialogArea = 40 * 40;
    const Shot opened = TakeWhen("editor", [&](const Shot& s) {
        return s.Count(kDialog) > dialogArea && !s.Bounds(kEdit).Empty();
    });
    ASSERT_GT(opened.Count(kDialog), dialogArea) << "the item editor shows";
    const Box dialog = opened.Bounds(kDialog);
    const Box rating = opened.Bounds(dialog, kEdit);
    ASSERT_FALSE(rating.Empty()) << "its rating";
    EXPECT_GT(opened.Count(dialog, kText, kInkTolerance), 0) << "its item's path";
    const Box next = opened.Bounds(Box{dialog.Left, rating.Top, dialog.Right, rating.Bottom}, kButton);
    const Box ok = opened.Bounds(Box{dialog.Left, rating.Bottom, dialog.Right, dialog.Bottom}, kButton);
    ASSERT_FALSE(next.Empty()) << "the rating's step";
    ASSERT_FALSE(ok.Empty()) << "OK";

    // The rating stepped from 0 to 3 (the box shows another value), then OK. The ratings'
    // list reads the values again at the next change of the view: the artist's row clicked
    // once more (All again), it shows 3 beside 0.
    auto valueInk = [&](const Shot& s) {
        std::vector<bool> ink;
        for (int y = rating.Top; y < rating.Bottom; ++y)
            for (int x = rating.Left; x < rating.Right; ++x)
                ink.push_back(s.Is(x, y, kEdit, kInkTolerance));
        return ink;
    };
    // Each click waits for the box to show the value it stepped to.
    Shot stepped = opened;
    for (int i = 0; i < 3; ++i) {
        const std::vector<bool> before = valueInk(stepped);
        ClickAt(next);
        stepped = TakeWhen("stepped", [&](const Shot& s) { return valueInk(s) != before; });
        ASSERT_NE(valueInk(stepped), before) << "step " << i + 1 << " shows";
    }
    EXPECT_NE(valueInk(stepped), valueInk(opened)) << "the rating box shows the new value";
    ClickAt(ok);
    const Shot closed = TakeWhen("closed", [&](const Shot& s) { return s.Count(kDialog) == 0; });
    ASSERT_EQ(closed.Count(kDialog), 0) << "the editor closed";
    ClickAt(artistRows[2]);
    const Shot written = TakeWhen("written", [&](const Shot& s) {
        return RowCount(s, Ratings(s)) == 3 && RowCount(s, Items(s)) == fullRows;
    });
    EXPECT_EQ(RowCount(written, Items(written)), fullRows) << "every artist again";
    EXPECT_EQ(RowCount(written, Ratings(written)), 3) << "All, 3 and 0";

    // The player's list, kept in the library at the end: the browser's rows in order, each
    // with its start, the chosen one current and rated 3.
    ExpectCleanEnd(player);
    std::vector<Entry> entries;
    int current = -1;
    ReadNowPlaying(&entries, &current);
    std::vector<Entry> wanted;
    for (int i = 0; i < kItems; ++i)
        if (Artist(i) == "Artist 01")
            wanted.push_back({Paths[size_t(i)], Start(i), wanted.size() == size_t(chosen) ? 3 : 0});
    EXPECT_EQ(entries, wanted);
    EXPECT_EQ(current, chosen);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LibraryShownTest, ::testing::Values("desktop", "ppc420"));

#else

TEST(LibraryShownTest, NeedsAnXDisplay) {
    GTEST_SKIP() << "this build has no X test display (native builds with SDL and XTest)";
}

#endif

}  // namespace library_shown
