// The library browser over a small library with a player stand-in: a query list follows the
// other listeners' filters and the view's events, an explicit list keeps its playing mark
// through deletes and moves, playing a row hands every row to the player with its start,
// export writes only through a playlist class that takes the name, and Edit opens the item
// editor on the current row.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "library_screen_fixture.h"
#include "nuvoui/library/library_browser.h"
#include "nuvoui/window_base.h"
#include "runtime/value_text.h"
#include "sources/playlists/line_playlists.h"
#include "sources/playlists/playlist.h"

namespace libscreen {
namespace {

// The item editor's stand-in: keeps its item and counts its pop-ups.
struct FakeEditor {
    WidgetNode Widget;
    int Item;
    int Popups;
};
int FakeEditorPopup(Node* node) {
    ++reinterpret_cast<FakeEditor*>(node)->Popups;
    return 0;
}
constexpr FourCC kFakeEditor = FCC("TEDT");
const NodeMeta kBrowserTestClasses[] = {
    NM_CLASS(kFakeEditor),
    NM_SIZE(sizeof(FakeEditor)),
    NM_PARAM(CONTENTEDIT_ITEM, TYPE_INT),
    NM_STORE(CONTENTEDIT_ITEM, TYPE_INT, FakeEditor, Item),
    NM_PARAM(UIWB_POPUP, TYPE_EVENT),
    NM_ACTION(UIWB_POPUP, FakeEditorPopup),
    NM_END(CLASS_UIGD),
};

struct LibraryBrowserTest : LibraryScreenTest {
    void RegisterMore() override {
        ui->t.Register(LibraryBrowserClassTable);
        ui->t.Register(PlaylistClassTable);
        ui->t.Register(M3uClassTable);
        ui->t.Register(kBrowserTestClasses);
    }
    // Five items "t0".."t4", each with a start and a duration.
    void AddFive() {
        for (int i = 0; i < 5; ++i) {
            const int row = AddItem(Root + "/m/f" + std::to_string(i) + ".mp3", u"t" + Wide(std::to_string(i)), 1024 * i);
            SetInt(row, "DURA", 1000 * (i + 1));
            items.push_back(uint32_t(row));
        }
    }
    // An explicit now-playing list of the five items, started.
    Node* NowList() {
        Node* list = Make(CLASS_UIDB);
        NodeSetInt(list, UIDB_NOQUERY, 1);
        WidgetStart(list);
        player->ListCount = int(items.size());
        SetRows(list, UIDB_SOURCENOW, items);
        return list;
    }
    static void SetRows(Node* list, int id, const std::vector<uint32_t>& rows) {
        Array a{};
        ArrayAppend(&a, rows.data(), rows.size() * sizeof(uint32_t), 0);
        EXPECT_EQ(NodeSet(list, id, &a, sizeof(a)), 0);
        ArrayFree(&a);
    }
    static std::vector<uint32_t> Rows(Node* list, int id = UIDB_SOURCE) {
        Array a{};
        EXPECT_EQ(NodeGet(list, id, &a, sizeof(a)), 0);
        std::vector<uint32_t> out(ArrayBegin<uint32_t>(&a), ArrayEnd<uint32_t>(&a));
        ArrayFree(&a);
        return out;
    }
    // The item's path as the library keeps it (separators its own).
    std::u16string Path(int i) {
        WChar text[UIDB_PATH_CHARS];
        LibraryViewGetItemPath(view, int(items[size_t(i)]), text, UIDB_PATH_CHARS);
        EXPECT_NE(std::u16string(text).find(Wide("f" + std::to_string(i) + ".mp3")), std::u16string::npos);
        return text;
    }
    static int Playing(Node* list) { return AsLibraryBrowser(list)->Playing; }

    std::vector<uint32_t> items;
};

int Count(void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

TEST_F(LibraryBrowserTest, AQueryListWithNoOtherListenersShowsEveryItemAndFollowsTheOthers) {
    AddFive();
    Node* list = Make(CLASS_UIDB);
    WidgetStart(list);
    EXPECT_EQ(Cells(list), (std::vector<std::u16string>{u"t0", u"t1", u"t2", u"t3", u"t4"}));
    EXPECT_EQ(AsList(list)->Columns, 2);
    // Another listener's filter narrows it (event 16); a reset widens it again (17).
    int other = 0;
    ASSERT_EQ(LibraryViewAddListener(view, nullptr, nullptr, &other), 0);
    const WChar* title[] = {u"t3"};
    ASSERT_EQ(LibraryViewSetFilter(view, other, FCC("TIT2"), 0, title, 1), 0);
    EXPECT_EQ(Cells(list), (std::vector<std::u16string>{u"t3"}));
    ASSERT_EQ(NodeSet(list, UIDB_RESET, nullptr, 0), 0);
    EXPECT_EQ(AsList(list)->Rows, 5);
    // A new item reaches it through the view's content event (18).
    const int added = AddItem(Root + "/m/new.mp3", u"new");
    LibraryNotifyViews(host);
    EXPECT_EQ(AsList(list)->Rows, 6);
    EXPECT_EQ(Rows(list).back(), uint32_t(added));
    // Hidden it keeps its rows until it shows again.
    WidgetEvent(list, WEVENT_VISIBLE, 0, nullptr);
    ASSERT_EQ(LibraryViewSetFilter(view, other, FCC("TIT2"), 0, title, 1), 0);
    EXPECT_EQ(AsList(list)->Rows, 6);
    WidgetEvent(list, WEVENT_VISIBLE, 1, nullptr);
    EXPECT_EQ(AsList(list)->Rows, 1);
    WidgetStop(list);
}

TEST_F(LibraryBrowserTest, CellsShowTitleAndDurationAndTheViewIsTakenAtCreation) {
    AddFive();
    Node* list = Make(CLASS_UIDB);
    NodeSetInt(list, UIDB_DBNUM, 7);   // as a skin's attribute: after creation
    EXPECT_EQ(AsLibraryBrowser(list)->View, view);
    WidgetStart(list);
    EXPECT_EQ(Cell(list, 1, 0), u"t1");
    WChar expected[32];
    TimeToStr(expected, 32, 2000, 0, 0, 0);
    EXPECT_EQ(Cell(list, 1, 1), std::u16string(expected));
    EXPECT_EQ(Cell(list, 9, 0), u"");
    // The title column leaves the duration its measured width and five margins.
    EXPECT_EQ(ListColumnWidth(list, 0, 1, style), 200 - (int(StrLen(expected)) * 6 + 5 * AsList(list)->Margin));
    EXPECT_EQ(ListColumnWidth(list, 0, 1, nullptr), 200 - kRowHeight * 18 / 7);
    EXPECT_EQ(ListColumnWidth(list, 1, 1, style), 0);
    WidgetStop(list);
}

TEST_F(LibraryBrowserTest, DeletingThePlayingRowClearsItsMarkAndARowAboveMovesIt) {
    AddFive();
    player->ListCurr = 2;
    Node* list = NowList();
    EXPECT_EQ(NodeGetInt(list, UIDB_ISNOW, 0), 1);
    EXPECT_EQ(Playing(list), 2);
    EXPECT_EQ(ListRowFlags(list, 2), 12);
    EXPECT_EQ(ListRowFlags(list, 1), 4);
    int told = 0;
    NodeSubscribe(list, UIDB_SOURCENOW, Count, &told);
    ListSetCurrent(list, 0, 0);
    ASSERT_EQ(NodeSet(list, UIDB_DELETE, nullptr, 0), 0);
    EXPECT_EQ(Playing(list), 1);
    EXPECT_EQ(ListRowFlags(list, 1), 12);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(AsList(list)->Rows, 4);
    ListSetCurrent(list, 1, 0);
    ASSERT_EQ(NodeSet(list, UIDB_DELETE, nullptr, 0), 0);
    EXPECT_EQ(Playing(list), -1);
    EXPECT_EQ(Rows(list), (std::vector<uint32_t>{items[1], items[3], items[4]}));
    EXPECT_EQ(AsList(list)->Current, 1);
    // The last row deleted makes row 0 current; an empty list leaves Delete alone.
    ListSetCurrent(list, 2, 0);
    ASSERT_EQ(NodeSet(list, UIDB_DELETE, nullptr, 0), 0);
    EXPECT_EQ(AsList(list)->Current, 0);
    ASSERT_EQ(NodeSet(list, UIDB_RESET, nullptr, 0), 0);
    EXPECT_EQ(AsList(list)->Rows, 0);
    EXPECT_TRUE(Rows(list).empty());
    ASSERT_EQ(NodeSet(list, UIDB_DELETE, nullptr, 0), 0);
    NodeUnsubscribe(list, UIDB_SOURCENOW, Count, &told);
    WidgetStop(list);
}

TEST_F(LibraryBrowserTest, MovesTakeThePlayingMarkAndStopAtTheEnds) {
    AddFive();
    player->ListCurr = 0;
    Node* list = NowList();
    int told = 0;
    NodeSubscribe(list, UIDB_SOURCENOW, Count, &told);
    ListSetCurrent(list, 0, 0);
    ASSERT_EQ(NodeSet(list, UIDB_MOVEUP, nullptr, 0), 0);
    EXPECT_EQ(Rows(list), items);
    EXPECT_EQ(told, 0);
    ASSERT_EQ(NodeSet(list, UIDB_MOVEDOWN, nullptr, 0), 0);
    EXPECT_EQ(Rows(list), (std::vector<uint32_t>{items[1], items[0], items[2], items[3], items[4]}));
    EXPECT_EQ(Playing(list), 1);
    EXPECT_EQ(AsList(list)->Current, 1);
    EXPECT_EQ(told, 1);
    ListSetCurrent(list, 4, 0);
    ASSERT_EQ(NodeSet(list, UIDB_MOVEDOWN, nullptr, 0), 0);
    EXPECT_EQ(told, 1);
    ASSERT_EQ(NodeSet(list, UIDB_MOVEUP, nullptr, 0), 0);
    EXPECT_EQ(Rows(list), (std::vector<uint32_t>{items[1], items[0], items[2], items[4], items[3]}));
    EXPECT_EQ(AsList(list)->Current, 3);
    EXPECT_EQ(told, 2);
    NodeUnsubscribe(list, UIDB_SOURCENOW, Count, &told);
    WidgetStop(list);
}

TEST_F(LibraryBrowserTest, PlayingRowThreeOfFiveHandsEveryRowWithItsStart) {
    AddFive();
    Node* list = Make(CLASS_UIDB);
    WidgetStart(list);
    ListActivate(list, 3);
    ASSERT_EQ(Played().Paths.size(), 5u);
    EXPECT_EQ(Played().First, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Played().Paths[size_t(i)], Path(i));
    EXPECT_EQ(Played().Starts, (std::vector<int>{0, 1024, 2048, 3072, 4096}));
    EXPECT_EQ(player->ListCurr, 3);
    EXPECT_EQ(Played().Plays, (std::vector<int>{0, 1}));
    // The player's new title moves the mark; a now list of another length reads again.
    SetTitle(u"t3");
    EXPECT_EQ(Playing(list), 3);
    WidgetStop(list);
}

// The mode of the window follows the kind of the item played, unless the window's mode must stay.
TEST_F(LibraryBrowserTest, PlayingAVideoItemSwitchesToTheVideoModeUnlessTheModeMustStay) {
    AddFive();
    SetInt(int(items[1]), "SVID", 1);
    Node* window = WidgetCreate(nullptr, nullptr, uitest::kTestWnd, nullptr);
    ASSERT_NE(window, nullptr);
    Node* video = WidgetCreate(window, u"video", CLASS_UIMD, nullptr);
    Node* audio = WidgetCreate(window, u"audio", CLASS_UIMD, nullptr);
    Node* list = Make(CLASS_UIDB, window);
    NodeSet(list, UIDB_OPENMODEVIDEO, &video, sizeof(video));
    NodeSet(list, UIDB_OPENMODEAUDIO, &audio, sizeof(audio));
    WidgetStart(list);
    const auto mode = [&] {
        Node* m = nullptr;
        NodeGet(window, UIWB_MODE, &m, sizeof(m));
        return m;
    };
    ListActivate(list, 1);
    EXPECT_EQ(mode(), video);
    ListActivate(list, 2);
    EXPECT_EQ(mode(), audio);
    NodeSetInt(audio, UIMD_NOREPLACE, 1);
    ListActivate(list, 1);
    EXPECT_EQ(mode(), audio);
    WidgetStop(list);
    NodeDelete(window);
}

TEST_F(LibraryBrowserTest, ExportWritesOnlyThroughAPlaylistClassThatTakesTheName) {
    AddFive();
    Node* list = Make(CLASS_UIDB);
    WidgetStart(list);
    const std::string refused = Root + "/list.xyz";
    EXPECT_EQ(LibraryBrowserExportTo(list, Wide(refused).c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(refused));
    const std::string taken = Root + "/list.m3u";
    EXPECT_EQ(LibraryBrowserExportTo(list, Wide(taken).c_str()), 1);
    std::ifstream file(taken);
    std::stringstream text;
    text << file.rdbuf();
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(text.str().find("f" + std::to_string(i) + ".mp3"), std::string::npos) << text.str();
    // Without a file dialog in the skin the command does nothing.
    EXPECT_NE(NodeSet(list, UIDB_EXPORTLIST, nullptr, 0), 0);
    WidgetStop(list);
}

TEST_F(LibraryBrowserTest, EditOpensTheItemEditorOnTheCurrentRow) {
    AddFive();
    Node* editor = WidgetCreate(ui->desktop, CONTENTEDIT_NAME, kFakeEditor, nullptr);
    ASSERT_NE(editor, nullptr);
    Node* list = Make(CLASS_UIDB);
    WidgetStart(list);
    ListSetCurrent(list, 2, 0);
    ASSERT_EQ(NodeSet(list, UIDB_EDIT, nullptr, 0), 0);
    EXPECT_EQ(reinterpret_cast<FakeEditor*>(editor)->Item, int(items[2]));
    EXPECT_EQ(reinterpret_cast<FakeEditor*>(editor)->Popups, 1);
    ListSetCurrent(list, -1, 0);
    ASSERT_EQ(NodeSet(list, UIDB_EDIT, nullptr, 0), 0);
    EXPECT_EQ(reinterpret_cast<FakeEditor*>(editor)->Popups, 1);
    WidgetStop(list);
    NodeDelete(editor);
}

// Source and SourceNow: a copy each way; the kind decides IsNow, and an explicit list's
// notification is not answered by a query.
TEST_F(LibraryBrowserTest, SourceAndSourceNowSetTheKindAndCopyTheRows) {
    AddFive();
    Node* list = Make(CLASS_UIDB);
    NodeSetInt(list, UIDB_NOQUERY, 1);
    WidgetStart(list);
    int isNow = 0;
    NodeSubscribe(list, UIDB_ISNOW, Count, &isNow);
    player->ListCount = 2;
    SetRows(list, UIDB_SOURCENOW, {items[0], items[1]});
    EXPECT_EQ(NodeGetInt(list, UIDB_ISNOW, 0), 1);
    EXPECT_EQ(isNow, 1);
    EXPECT_EQ(AsList(list)->Rows, 2);
    SetRows(list, UIDB_SOURCE, {items[4]});
    EXPECT_EQ(NodeGetInt(list, UIDB_ISNOW, 1), 0);
    EXPECT_EQ(isNow, 2);
    EXPECT_EQ(NodeSetInt(list, UIDB_ISNOW, 1), NodeSetInt(list, UIDB_ISNOW, 1));
    EXPECT_EQ(NodeGetInt(list, UIDB_ISNOW, 1), 0) << "read-only";
    EXPECT_EQ(Rows(list, UIDB_SOURCENOW), (std::vector<uint32_t>{items[4]}));
    LibraryBrowserRefresh(list);
    EXPECT_EQ(AsList(list)->Rows, 1);
    NodeUnsubscribe(list, UIDB_ISNOW, Count, &isNow);
    WidgetStop(list);
}

}  // namespace
}  // namespace libscreen
