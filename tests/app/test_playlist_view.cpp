// The playlist view over the program's own player, as the program runs it without a screen,
// with entries that are short WAV tones: rows, cells and marks read from the player's entries,
// the row flags following the entry being played, playing a row (and the window's mode that
// changes with it), and the edits Delete, Crop, MoveUp, MoveDown and Sort with their order,
// marks and current row, counted in swaps of the player's entries.
#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_window.h"
#include "app/playlist_view.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "host/audio/wave_out.h"
#include "nuvoui/desktop.h"
#include "nuvoui/window_base.h"
#include "runtime/str.h"
#include "nuvoui/control.h"
#include "nuvoui/scroll_area.h"
#include "nuvoui/style.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"
#include "tests/support/test_files.h"

namespace {

using player_test::HeadlessPlayer;

constexpr FourCC kPvTestWindow = FCC("TPVW");

int PvTestWindowClose(Node* window) {
    WindowOnClose(window);
    return 0;
}

const NodeMeta kPvTestClasses[] = {
    NM_CLASS(kPvTestWindow),
    NM_SLOT(WindowVtable, Close, PvTestWindowClose),
    NM_END(CLASS_UIWB),
};

// The player's entry swap, counted.
int gPvSwaps = 0;
void (*gPvRealSwap)(PlayerNode*, int, int) = nullptr;
void PvCountingSwap(PlayerNode* p, int a, int b) {
    ++gPvSwaps;
    gPvRealSwap(p, a, b);
}

// What the list holds, by entry name, with the marks and the view's current row.
struct PvState {
    std::vector<std::u16string> Names;
    std::vector<int> Marks;
    int Current = -1;
    bool operator==(const PvState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PvState& s) {
    out << "{";
    for (size_t i = 0; i < s.Names.size(); ++i)
        out << (i ? " " : "") << std::string(s.Names[i].begin(), s.Names[i].end())
            << (i < s.Marks.size() && s.Marks[i] ? "*" : "");
    return out << "} current " << s.Current;
}

// The edits as the view's documentation states them, one swap of neighbours at a time: the
// reference the view's result is held against. The walk moves entry numbers (their places
// before the edit); names and marks go with them.
struct PvReference {
    PvState S;
    std::vector<int> At;   // the entry number at each place

    explicit PvReference(PvState before) : S(std::move(before)), At(S.Names.size()) {
        std::iota(At.begin(), At.end(), 0);
    }
    std::vector<char> Targets() const {
        const bool anyMarked = std::any_of(S.Marks.begin(), S.Marks.end(), [](int m) { return m != 0; });
        std::vector<char> t(S.Names.size());
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = anyMarked ? S.Marks[i] != 0 : int(i) == S.Current;
        return t;
    }
    void Remove(bool keepTargets) {
        const std::vector<char> target = Targets();
        int n = int(At.size());
        int place = n - 1;
        for (int k = n - 1; k >= 0; --k) {
            if ((target[size_t(k)] != 0) == keepTargets)
                continue;
            // Swapped with its successor step by step up to the place.
            std::rotate(At.begin() + k, At.begin() + k + 1, At.begin() + place + 1);
            --place;
            --n;
            if (S.Current > 0 && (k < S.Current || S.Current >= n))
                --S.Current;
        }
        At.resize(size_t(n));
    }
    void Move(bool up) {
        std::vector<char> at = Targets();
        const int n = int(At.size());
        auto step = [&](int i, int to) {
            if (!at[size_t(i)])
                return;
            if (to < n) {
                std::swap(At[size_t(i)], At[size_t(to)]);
                std::swap(at[size_t(i)], at[size_t(to)]);
            }
            if (S.Current == i)
                S.Current = std::min(to, n - 1);
        };
        if (up)
            for (int i = 1; i < n; ++i)
                step(i, i - 1);
        else
            for (int i = n - 1; i >= 0; --i)
                step(i, i + 1);
    }
    // Bubble passes; the names are compared through their ranks among the distinct names
    // (equal names without regard to case share one), which keeps the passes cheap.
    void Sort() {
        auto less = [](const std::u16string& a, const std::u16string& b) {
            return StrCompareNoCase(a.c_str(), b.c_str()) < 0;
        };
        std::vector<std::u16string> sorted = S.Names;
        std::sort(sorted.begin(), sorted.end(), less);
        std::vector<size_t> rank;
        for (const std::u16string& name : S.Names)
            rank.push_back(size_t(std::lower_bound(sorted.begin(), sorted.end(), name, less) - sorted.begin()));
        // Plain pointers: the tests are built without optimisation. A pass ends where the last
        // one swapped, behind which everything is in place already: the swaps are the same.
        int* at = At.data();
        size_t* r = rank.data();
        for (size_t end = At.size(); end > 1;) {
            size_t lastSwap = 0;
            for (size_t i = 0; i + 1 < end; ++i)
                if (r[i] > r[i + 1]) {
                    std::swap(at[i], at[i + 1]);
                    std::swap(r[i], r[i + 1]);
                    if (S.Current == int(i))
                        S.Current = int(i + 1);
                    else if (S.Current == int(i + 1))
                        S.Current = int(i);
                    lastSwap = i + 1;
                }
            end = lastSwap;
        }
    }
    // The list after the edit.
    PvState Do(int edit) {
        switch (edit) {
        case UIPL_DELETE: Remove(false); break;
        case UIPL_CROP: Remove(true); break;
        case UIPL_MOVEUP: Move(true); break;
        case UIPL_MOVEDOWN: Move(false); break;
        default: Sort(); break;
        }
        PvState after;
        for (int entry : At) {
            after.Names.push_back(S.Names[size_t(entry)]);
            after.Marks.push_back(S.Marks[size_t(entry)]);
        }
        // The list keeps its current row among its rows.
        after.Current = std::min(S.Current, int(At.size()) - 1);
        return after;
    }
};

class PlaylistViewTest : public host::ConfigHome {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        host::WaveOutConfig config;
        config.Player = host::WaveOutPlayer::Null;
        config.Drain = host::WaveOutDrain::RealTime;
        host::SetWaveOutConfig(config);
        ASSERT_TRUE(player.Start(true, u"NuvoPlayer"));
        ClassRegisterTable(ContextNode(player.Ctx), kPvTestClasses);
        gPvSwaps = 0;
        gPvRealSwap = player.Player->SwapEntries;
        player.Player->SwapEntries = PvCountingSwap;
        Media = Root + "/media/";
        std::filesystem::create_directories(Media);
        // Windows need the desktop: the program's own class, registered (which makes it) here
        // when the context has none; a desktop made here goes before the context ends.
        desktop = NodeFind(CLASS_DESK);
        if (!desktop) {
            ClassRegisterTable(ContextNode(player.Ctx), DeskClassTable);
            desktop = ownDesktop = NodeFind(CLASS_DESK);
        }
        ASSERT_NE(desktop, nullptr);
        window = WidgetCreate(desktop, nullptr, kPvTestWindow, nullptr);
        ASSERT_NE(window, nullptr);
        view = WidgetCreate(window, nullptr, CLASS_UIPL, nullptr);
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        if (view && WidgetHas(view, WFLAG_STARTED))
            WidgetStop(view);
        if (window)
            NodeDelete(window);
        if (ownDesktop)
            NodeDelete(ownDesktop);
        if (player.Player)
            player.Player->SwapEntries = gPvRealSwap;
        player.End();
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }

    Node* Play() { return player.Play(); }

    // Entries named so, each a copy of one of the short tones, the view started over them.
    // A long list is written straight into the player's entries: setting each path looks it
    // up in the media library, which would cost the test seconds.
    void SetList(const std::vector<std::u16string>& names, bool longList = false) {
        ASSERT_EQ(player.SetInt(PLAY_LISTCOUNT, 0), 0);
        if (longList) {
            ASSERT_EQ(player.SetInt(PLAY_LISTCOUNT, int(names.size())), 0);
        }
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string name(names[i].begin(), names[i].end());
            const std::u16string path = std::u16string(Media.begin(), Media.end()) + names[i];
            if (longList) {
                StrCopy(PlayerEntry(player.Player, int(i))->Path, PLAY_PATH_CHARS, path.c_str());
                continue;
            }
            if (!std::filesystem::exists(Media + name))
                std::filesystem::copy_file(PLAYER_FIXTURES "/list" + std::to_string(i % 3 + 1) + ".wav", Media + name);
            ASSERT_EQ(NodeSet(Play(), PLAY_ENTRY_PATH + int(i), path.c_str(), (path.size() + 1) * sizeof(WChar)), 0);
        }
        if (!WidgetHas(view, WFLAG_STARTED)) {
            ASSERT_EQ(WidgetStart(view), 0);
        }
        player.Pump();
    }
    void Mark(const std::vector<int>& rows) {
        for (int row : rows)
            ListSetChecked(view, row, 1);
    }
    PvState State() {
        PvState s;
        const int count = player.GetInt(PLAY_LISTCOUNT);
        const std::u16string folder(Media.begin(), Media.end());
        for (int i = 0; i < count; ++i) {
            // Entries past the span of the per-entry parameters are read from the player's record.
            WChar path[PLAY_PATH_CHARS] = {};
            if (i < PLAY_ENTRY_SPAN)
                NodeGet(Play(), PLAY_ENTRY_PATH + i, path, sizeof(path));
            else
                StrCopy(path, PLAY_PATH_CHARS, PlayerEntry(player.Player, i)->Path);
            std::u16string name(path);
            if (name.compare(0, folder.size(), folder) == 0)
                name.erase(0, folder.size());
            s.Names.push_back(name);
            s.Marks.push_back(i < PLAY_ENTRY_SPAN ? NodeGetInt(Play(), PLAY_ENTRY_USER + i, -1)
                                                  : PlayerEntry(player.Player, i)->UserValue);
        }
        s.Current = AsList(view)->Current;
        return s;
    }
    std::u16string Cell(int row) {
        WChar text[LIST_CELL_CHARS] = {};
        EXPECT_EQ(ListGetCell(view, row, 0, text, LIST_CELL_CHARS), nullptr);
        return text;
    }

    HeadlessPlayer player;
    std::string Media;
    Node* desktop = nullptr;
    Node* ownDesktop = nullptr;
    Node* window = nullptr;
    Node* view = nullptr;
};

TEST_F(PlaylistViewTest, RowsCellsAndMarksComeFromThePlayersEntries) {
    SetList({u"one.wav", u"two.wav", u"three.wav"});
    EXPECT_EQ(AsList(view)->Rows, 3);
    // The display title: the entry's title when it has one, else a name made from the path.
    const std::u16string title = u"A Title";
    NodeSet(Play(), PLAY_ENTRY_TITLE + 2, title.c_str(), (title.size() + 1) * sizeof(WChar));
    WChar name[PLAY_PATH_CHARS] = {};
    NodeGet(Play(), PLAY_ENTRY_NAME + 1, name, sizeof(name));
    EXPECT_NE(std::u16string(name), u"");
    EXPECT_EQ(Cell(1), name);
    EXPECT_EQ(Cell(2), title);
    EXPECT_EQ(Cell(3), u"");
    EXPECT_EQ(Cell(-1), u"");
    // A cell cut to the list's buffer is still terminated.
    WChar small[4] = {u'x', u'x', u'x', u'x'};
    ListGetCell(view, 2, 0, small, 4);
    EXPECT_EQ(std::u16string(small), u"A T");

    ListSetChecked(view, 1, 1);
    EXPECT_EQ(NodeGetInt(Play(), PLAY_ENTRY_USER + 1, -1), 1);
    EXPECT_EQ(ListIsChecked(view, 1), 1);
    NodeSetInt(Play(), PLAY_ENTRY_USER + 1, 0);
    EXPECT_EQ(ListIsChecked(view, 1), 0);
    ListSetChecked(view, 5, 1);   // no such row: nothing written
    EXPECT_EQ(ListIsChecked(view, 5), 0);

    // The list follows the player's list while started, and no longer after the stop.
    const std::u16string more = std::u16string(Media.begin(), Media.end()) + u"four.wav";
    NodeSet(Play(), PLAY_ENTRY_PATH + 3, more.c_str(), (more.size() + 1) * sizeof(WChar));
    player.Pump();
    EXPECT_EQ(AsList(view)->Rows, 4);
    WidgetStop(view);
    player.SetInt(PLAY_LISTCOUNT, 1);
    player.Pump();
    EXPECT_EQ(AsList(view)->Rows, 4);
}

TEST_F(PlaylistViewTest, TheEntryBeingPlayedIsDrawnSelectedAndStartsCurrent) {
    SetList({u"a.wav", u"b.wav", u"c.wav"});
    WidgetStop(view);
    ASSERT_EQ(player.SetInt(PLAY_LISTCURR, 2), 0);
    ASSERT_EQ(WidgetStart(view), 0);
    EXPECT_EQ(AsList(view)->Current, 2);
    EXPECT_EQ(ListRowFlags(view, 2), UIPL_ROW_PLAYING);
    EXPECT_EQ(ListRowFlags(view, 0), UIPL_ROW_OTHER);
    EXPECT_EQ(UIPL_ROW_PLAYING, 77);
    EXPECT_EQ(UIPL_ROW_OTHER, 85);
    ASSERT_EQ(player.SetInt(PLAY_LISTCURR, 0), 0);
    player.Pump();
    EXPECT_EQ(ListRowFlags(view, 0), UIPL_ROW_PLAYING);
    EXPECT_EQ(ListRowFlags(view, 2), UIPL_ROW_OTHER);
    // A swap moves the played entry and its flag with it.
    ListSetCurrent(view, 0, 1);
    NodeSet(view, UIPL_MOVEDOWN, nullptr, 0);
    player.Pump();
    EXPECT_EQ(ListRowFlags(view, 1), UIPL_ROW_PLAYING);
}

// Playing a row: the entry plays, and the window takes OpenMode unless its mode must stay.
TEST_F(PlaylistViewTest, PlayingARowPlaysItsEntryAndSwitchesTheModeUnlessItMustStay) {
    Node* video = WidgetCreate(window, u"video", CLASS_UIMD, nullptr);
    Node* meta = WidgetCreate(window, u"meta", CLASS_UIMD, nullptr);
    Node* list = WidgetCreate(window, u"list", CLASS_UIMD, nullptr);
    NodeSetInt(meta, UIMD_NOREPLACE, 1);
    SetList({u"a.wav", u"b.wav", u"c.wav"});
    struct Case {
        Node* OpenMode;
        Node* Before;
        Node* After;
    };
    const Case cases[] = {
        {video, list, video},
        {video, meta, meta},
        {video, nullptr, video},
        {nullptr, list, list},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row);
        NodeSet(view, UIPL_OPENMODE, &c.OpenMode, sizeof(c.OpenMode));
        NodeSet(window, UIWB_MODE, &c.Before, sizeof(c.Before));
        ListActivate(view, row);
        Node* now = nullptr;
        NodeGet(window, UIWB_MODE, &now, sizeof(now));
        EXPECT_EQ(now, c.After);
        EXPECT_EQ(player.GetInt(PLAY_LISTCURR), row);
        EXPECT_EQ(player.GetInt(PLAY_PLAY), 1);
        row = (row + 1) % 3;
    }
    // The tone of the last row played opens: its duration becomes known.
    const auto end = player_test::Clock::now() + std::chrono::seconds(20);
    while (player.GetInt(PLAY_DURATION) <= 0 && player_test::Clock::now() < end) {
        player.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(player.GetInt(PLAY_DURATION), 0);
}

struct PvEditCase {
    const char* Name;
    int Edit;
    std::vector<std::u16string> Names;
    std::vector<int> Marks;   // marked rows
    int Current;
    std::vector<std::u16string> After;
    std::vector<int> MarksAfter;   // marked rows
    int CurrentAfter;
};

std::vector<PvEditCase> PvEditCases() {
    const std::vector<std::u16string> abcd = {u"a.wav", u"b.wav", u"c.wav", u"d.wav"};
    return {
        {"delete the current row: the next entry becomes current", UIPL_DELETE, abcd, {}, 1,
         {u"a.wav", u"c.wav", u"d.wav"}, {}, 1},
        {"delete the last row: the row above becomes current", UIPL_DELETE, abcd, {}, 3,
         {u"a.wav", u"b.wav", u"c.wav"}, {}, 2},
        {"delete marked rows above and at the current one", UIPL_DELETE, abcd, {0, 2}, 3,
         {u"b.wav", u"d.wav"}, {}, 1},
        {"delete every entry", UIPL_DELETE, abcd, {0, 1, 2, 3}, 2, {}, {}, -1},
        {"crop without marks keeps the current entry", UIPL_CROP, abcd, {}, 2, {u"c.wav"}, {}, 0},
        {"crop keeps the marked entries, marked", UIPL_CROP, abcd, {1, 3}, 0,
         {u"b.wav", u"d.wav"}, {0, 1}, 0},
        {"move up row 0 without marks changes nothing", UIPL_MOVEUP, abcd, {}, 0, abcd, {}, 0},
        {"move down the last row without marks changes nothing", UIPL_MOVEDOWN, abcd, {}, 3, abcd, {}, 3},
        {"move up the current row", UIPL_MOVEUP, abcd, {}, 2,
         {u"a.wav", u"c.wav", u"b.wav", u"d.wav"}, {}, 1},
        {"move up marked 0 and 1 exchanges them", UIPL_MOVEUP, abcd, {0, 1}, 3,
         {u"b.wav", u"a.wav", u"c.wav", u"d.wav"}, {0, 1}, 3},
        {"move up marked 2 and 3 moves the block", UIPL_MOVEUP, abcd, {2, 3}, 0,
         {u"a.wav", u"c.wav", u"d.wav", u"b.wav"}, {1, 2}, 0},
        {"move up marked 0, 1, 2: the first ends below the others", UIPL_MOVEUP, abcd, {0, 1, 2}, 3,
         {u"b.wav", u"c.wav", u"a.wav", u"d.wav"}, {0, 1, 2}, 3},
        {"move down a marked entry with the current row on it", UIPL_MOVEDOWN, abcd, {1}, 1,
         {u"a.wav", u"c.wav", u"b.wav", u"d.wav"}, {2}, 2},
        {"move down marked 2 and 3: the one above the last passes it", UIPL_MOVEDOWN, abcd, {2, 3}, 0,
         {u"a.wav", u"b.wav", u"d.wav", u"c.wav"}, {2, 3}, 0},
        {"sort: no regard to case, equal paths in their order, marks and current row follow",
         UIPL_SORT, {u"d.wav", u"B.wav", u"c.wav", u"b.wav", u"A.wav"}, {2}, 0,
         {u"A.wav", u"B.wav", u"b.wav", u"c.wav", u"d.wav"}, {3}, 4},
        {"sort of a sorted list", UIPL_SORT, abcd, {}, 1, abcd, {}, 1},
    };
}

TEST_F(PlaylistViewTest, EditsGiveTheDocumentedOrderMarksAndCurrentRow) {
    for (const PvEditCase& c : PvEditCases()) {
        SCOPED_TRACE(c.Name);
        SetList(c.Names);
        for (size_t i = 0; i < c.Names.size(); ++i)
            NodeSetInt(Play(), PLAY_ENTRY_USER + int(i), 0);
        Mark(c.Marks);
        ListSetCurrent(view, c.Current, 1);
        PvReference reference{State()};
        gPvSwaps = 0;
        ASSERT_EQ(NodeSet(view, c.Edit, nullptr, 0), 0);
        player.Pump();
        PvState expected{c.After, std::vector<int>(c.After.size(), 0), c.CurrentAfter};
        for (int row : c.MarksAfter)
            expected.Marks[size_t(row)] = 1;
        EXPECT_EQ(State(), expected);
        EXPECT_EQ(reference.Do(c.Edit), expected) << "the reference walk disagrees with the table";
        EXPECT_LE(gPvSwaps, std::max<int>(0, int(c.Names.size()) - 1));
        // An edit that leaves the order as it was swaps nothing (a sorted list, a move at the end).
        if (c.After == c.Names) {
            EXPECT_EQ(gPvSwaps, 0);
        }
        EXPECT_EQ(AsList(view)->Rows, int(c.After.size()));
    }
}

TEST_F(PlaylistViewTest, EditsOfAnEmptyListDoNothing) {
    SetList({});
    for (int edit : {UIPL_DELETE, UIPL_CROP, UIPL_MOVEUP, UIPL_MOVEDOWN, UIPL_SORT}) {
        EXPECT_EQ(NodeSet(view, edit, nullptr, 0), 0);
        EXPECT_EQ(player.GetInt(PLAY_LISTCOUNT), 0);
    }
    EXPECT_EQ(gPvSwaps, 0);
}

// Without a mark and without a current row nothing is a target: Delete and Crop keep all.
TEST_F(PlaylistViewTest, WithoutMarksOrCurrentRowNothingIsRemoved) {
    SetList({u"a.wav", u"b.wav", u"c.wav"});
    ListSetCurrent(view, -1, 0);
    for (int edit : {UIPL_DELETE, UIPL_CROP}) {
        EXPECT_EQ(NodeSet(view, edit, nullptr, 0), 0);
        EXPECT_EQ(player.GetInt(PLAY_LISTCOUNT), 3);
    }
}

// The player's current entry, the one playing, stays on its entry through the swaps.
TEST_F(PlaylistViewTest, ThePlayersCurrentEntryFollowsItsEntry) {
    SetList({u"d.wav", u"c.wav", u"b.wav", u"a.wav"});
    ASSERT_EQ(player.SetInt(PLAY_LISTCURR, 1), 0);   // c.wav
    NodeSet(view, UIPL_SORT, nullptr, 0);
    player.Pump();
    EXPECT_EQ(player.GetInt(PLAY_LISTCURR), 2);
    EXPECT_EQ(ListRowFlags(view, 2), UIPL_ROW_PLAYING);
    ListSetCurrent(view, 0, 1);
    NodeSet(view, UIPL_DELETE, nullptr, 0);   // a.wav
    player.Pump();
    EXPECT_EQ(player.GetInt(PLAY_LISTCURR), 1);
}

// 4,096 entries in a shuffled order, half of them marked: each edit takes at most one swap
// per entry but the last and ends as the one-neighbour-at-a-time walk ends.
TEST_F(PlaylistViewTest, EditsOfFourThousandEntriesTakeAtMostOneSwapPerEntry) {
    constexpr int kCount = 4096;
    std::vector<std::u16string> names;
    for (int i = 0; i < kCount; ++i) {
        std::u16string name = u"t";
        for (char ch : std::to_string(i * 7919 % 10007))
            name.push_back(char16_t(ch));
        name += (i % 3 == 0) ? u".WAV" : u".wav";
        names.push_back(name);
    }
    std::mt19937 random(59);
    std::shuffle(names.begin(), names.end(), random);
    for (int edit : {UIPL_SORT, UIPL_DELETE, UIPL_CROP}) {
        SCOPED_TRACE(edit);
        SetList(names, true);
        for (int i = 0; i < kCount; ++i)
            NodeSetInt(Play(), PLAY_ENTRY_USER + i, int(random() % 2));
        ListSetCurrent(view, kCount / 3, 1);
        PvReference reference{State()};
        gPvSwaps = 0;
        ASSERT_EQ(NodeSet(view, edit, nullptr, 0), 0);
        player.Pump();
        EXPECT_LE(gPvSwaps, kCount - 1);
        const PvState expected = reference.Do(edit);
        EXPECT_TRUE(State() == expected) << "differs from the reference walk";
    }
}

// Entries past the per-entry parameters' span have no row: none is read or written through a
// row, yet Delete keeps them and Crop, which keeps only targets, drops them.
TEST_F(PlaylistViewTest, EntriesBeyondTheRowsAreKeptByDeleteAndDroppedByCrop) {
    constexpr int kCount = PLAY_ENTRY_SPAN + 4;
    std::vector<std::u16string> names;
    for (int i = 0; i < kCount; ++i)
        names.push_back(u"e" + std::u16string(1, char16_t(u'a' + i % 26)) + u"." + std::u16string(1, char16_t(u'0' + i % 10)));
    SetList(names, true);
    EXPECT_EQ(AsList(view)->Rows, PLAY_ENTRY_SPAN);
    ListSetChecked(view, PLAY_ENTRY_SPAN, 1);
    EXPECT_EQ(PlayerEntry(player.Player, PLAY_ENTRY_SPAN)->UserValue, 0);
    WChar cell[8] = {u'x', 0};
    ListGetCell(view, PLAY_ENTRY_SPAN, 0, cell, 8);
    EXPECT_EQ(cell[0], 0);

    Mark({1});
    ASSERT_EQ(NodeSet(view, UIPL_DELETE, nullptr, 0), 0);
    player.Pump();
    std::vector<std::u16string> kept = names;
    kept.erase(kept.begin() + 1);
    EXPECT_EQ(State().Names, kept);

    NodeSetInt(Play(), PLAY_ENTRY_USER + 2, 1);
    ASSERT_EQ(NodeSet(view, UIPL_CROP, nullptr, 0), 0);
    player.Pump();
    EXPECT_EQ(State().Names, std::vector<std::u16string>{kept[2]});
}

// Without the player the element cannot be made; with one it is a multiple-selection list
// whose Left key is its own.
TEST(PlaylistViewCreateTest, TheViewNeedsThePlayer) {
    static const NodeMeta kPlayerStandIn[] = {
        NM_CLASS(CLASS_PLAY),
        NM_SIZE(sizeof(PlayerNode)),
        NM_FLAGS(CFLAG_SINGLETON),
        NM_END(CLASS_NODE),
    };
    NodeTestContext t;
    for (const NodeMeta* table : {TreeClassTable, WidgetClassTable, StyleClassTable, ControlClassTable,
                                  ScrollAreaClassTable, ListViewClassTable, PlaylistViewClassTable})
        t.Register(table);
    EXPECT_EQ(NodeCreate(CLASS_UIPL), nullptr);
    t.Register(kPlayerStandIn);
    Node* player = NodeCreate(CLASS_PLAY);
    ASSERT_NE(player, nullptr);
    Node* view = NodeCreate(CLASS_UIPL);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(AsPlaylistView(view)->Player, reinterpret_cast<PlayerNode*>(player));
    EXPECT_EQ(NodeGetInt(view, UILV_MULTIPLE, 0), 1);
    EXPECT_EQ(AsList(view)->NoLeftToggle, 1);
    EXPECT_EQ(NodeGetMeta(view, UIPL_MOVEUP, META_REPEAT), uintptr_t(UIPL_MOVE_REPEAT_TICKS));
    EXPECT_EQ(NodeGetMeta(view, UIPL_MOVEDOWN, META_REPEAT), uintptr_t(UIPL_MOVE_REPEAT_TICKS));
    NodeDelete(view);
    NodeDelete(player);
}

// The file dialog's result in saving mode writes the player's list as the playlist kind its
// name asks for; a name no playlist class accepts writes nothing.
TEST_F(PlaylistViewTest, SavingWritesThePlayersListAsThePlaylistItsNameAsksFor) {
    SetList({u"one.wav", u"two.wav"});
    if (!NodeFind(CLASS_UIAP))
        ClassRegisterTable(ContextNode(player.Ctx), AppWindowClassTable);
    Node* app = WidgetCreate(desktop, nullptr, CLASS_UIAP, nullptr);
    ASSERT_NE(app, nullptr);
    for (const char* name : {"saved.m3u", "saved.xyz"}) {
        SCOPED_TRACE(name);
        const std::string path = Root + "/" + name;
        Array results{};
        const uint16_t file = 0;
        const std::u16string wide(path.begin(), path.end());
        ArrayAppend(&results, &file, sizeof(file), 0);
        ArrayAppend(&results, wide.c_str(), (wide.size() + 1) * sizeof(WChar), 0);
        AppSaveResult(app, nullptr, &results);
        ArrayFree(&results);
        if (std::string(name) == "saved.xyz") {
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        const std::string text = test_support::FileText(path);
        // Relative to the playlist's folder.
        const size_t one = text.find("\nmedia/one.wav");
        const size_t two = text.find("\nmedia/two.wav");
        EXPECT_NE(one, std::string::npos) << text;
        EXPECT_NE(two, std::string::npos) << text;
        EXPECT_LT(one, two) << "in the list's order";
    }
    NodeDelete(app);
}

}  // namespace
