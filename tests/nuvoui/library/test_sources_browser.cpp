// The sources browser over an in-memory library: its rows (pages, live lists, playlists), the
// kind filter of the switches, live lists with their language-key titles and limits, the
// sorts and the Random shuffle, storing, renaming and removing lists, the player's list and
// the browser lists it hands rows to, and the page the page browser continues with.
#include <algorithm>
#include <numeric>

#include "sources_browser_fixture.h"

namespace sbtest {
namespace {

struct KindCase {
    const char* Name;
    int Audio, Video, Photo;
    std::vector<int> Expect;   // indexes into {audio, video, photo}
};

TEST_F(SourcesTest, TheSwitchesFilterTheSelectionByKindAndAllOffShowsNothing) {
    const int items[3] = {Item("song", 'a'), Item("film", 'v'), Item("picture", 'p')};
    Build();
    ASSERT_EQ(AsList(browser)->Rows, 3 + 4);   // three pages and the four default live lists
    ListSetCurrent(browser, 1, 1);            // Current Selection
    EXPECT_EQ(Int(UIDS_ISCURRENT), 1);
    const KindCase cases[] = {
        {"all", 1, 1, 1, {0, 1, 2}}, {"audio", 1, 0, 0, {0}},         {"video", 0, 1, 0, {1}},
        {"photo", 0, 0, 1, {2}},     {"video or photo", 0, 1, 1, {1, 2}}, {"none", 0, 0, 0, {}},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.Name);
        NodeSetInt(browser, UIDS_SWITCHAUDIO, c.Audio);
        NodeSetInt(browser, UIDS_SWITCHVIDEO, c.Video);
        NodeSetInt(browser, UIDS_SWITCHPHOTO, c.Photo);
        std::vector<int> expect;
        for (int i : c.Expect)
            expect.push_back(items[i]);
        std::vector<int> shown = Shown();
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, expect);
    }
    // The artist page goes with the audio switch.
    NodeSetInt(browser, UIDS_SWITCHAUDIO, 0);
    EXPECT_EQ(RowOf(u"Artist"), -1);
    Command(UIDS_BROWSEAUDIO);
    EXPECT_EQ(Text(browser, UIDS_TITLE), u"");   // no text for 0x317 in this table
    EXPECT_EQ(Int(UIDS_SWITCHAUDIO) * 4 + Int(UIDS_SWITCHVIDEO) * 2 + Int(UIDS_SWITCHPHOTO), 4);
    EXPECT_EQ(RowOf(u"Artist"), 2);
}

TEST_F(SourcesTest, ALiveListWithALanguageKeyShowsItsTextAndBringsItsLimit) {
    std::vector<int> played;
    for (int i = 0; i < 60; ++i) {
        played.push_back(Item("played" + std::to_string(i)));
        DbColumnSetInt(Column("DICT", FCC("PLYC")), uint32_t(played.back()), uint32_t(i + 1));
    }
    Item("never played");
    Build();
    const int top = RowOf(u"Top 50 Favorites");
    ASSERT_GE(top, 3);
    ListSetCurrent(browser, top, 1);
    EXPECT_EQ(Text(browser, UIDS_PAGETITLE), u"Top 50 Favorites");
    const std::vector<int> shown = Shown();
    ASSERT_EQ(shown.size(), 50u);
    // Most played first, as the list's stored keys say.
    EXPECT_EQ(shown.front(), played.back());
    EXPECT_EQ(shown.back(), played[10]);
    EXPECT_EQ(Int(UIDS_SORT), 9);   // Play Counter, taken from the list's keys
    // A page row drops the live list's filter and limit.
    ListSetCurrent(browser, 1, 1);
    EXPECT_EQ(Shown().size(), 61u);
}

TEST_F(SourcesTest, ArtistTwiceSortsByArtistAlbumTrackTitleAscendingThenDescending) {
    const int b2 = Item("b2", 'a', "Beta", "One", 2);
    const int a1 = Item("a1", 'a', "Alpha", "Two", 1);
    const int b1 = Item("b1", 'a', "Beta", "One", 1);
    const int a0 = Item("a0", 'a', "Alpha", "One", 5);
    Build();
    ListSetCurrent(browser, 1, 1);
    NodeSetInt(browser, UIDS_SORT, 6);   // by title first
    EXPECT_EQ(Shown(), (std::vector<int>{a0, a1, b1, b2}));
    NodeSetInt(browser, UIDS_SORT, SOURCES_SORT_ARTIST);
    EXPECT_EQ(Shown(), (std::vector<int>{a0, a1, b1, b2}));
    NodeSetInt(browser, UIDS_SORT, SOURCES_SORT_ARTIST);
    EXPECT_EQ(Shown(), (std::vector<int>{b2, b1, a1, a0}));
    EXPECT_EQ(Int(UIDS_SORT), SOURCES_SORT_ARTIST);
}

TEST_F(SourcesTest, RandomOnTheNowPlayingRowShufflesThePlayersListOnceAndResetsSort) {
    std::vector<int> items;
    for (int i = 0; i < 30; ++i)
        items.push_back(Item("t" + std::to_string(i)));
    SetPlayer(items);
    Build();
    ListSetCurrent(browser, 0, 1);
    EXPECT_EQ(Int(UIDS_ISNOW), 1);
    // The choices of the now-playing list start with Random.
    ChoiceList choices{};
    ASSERT_EQ(NodeGet(browser, UIDS_SORT | PARAM_CHOICES, &choices, sizeof(choices)), 0);
    EXPECT_EQ(ArrayBegin<int>(&choices.Values)[0], SOURCES_SORT_RANDOM);
    EXPECT_EQ(ArrayCount<int>(&choices.Values), 11u);
    ArrayFree(&choices.Names);
    ArrayFree(&choices.Values);
    SetPlayer(items);   // the player's own change: the list is no longer sorted
    const int writes = player->Writes;
    NodeSetInt(browser, UIDS_SORT, SOURCES_SORT_RANDOM);
    EXPECT_EQ(player->Writes, writes + 1);
    const std::vector<int> shuffled = Rows(&player->Rows);
    EXPECT_NE(shuffled, items);
    std::vector<int> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, items);
    EXPECT_EQ(Int(UIDS_SORT), SOURCES_SORT_NONE);
    EXPECT_EQ(NowRows(), shuffled);
    // Coming back to the row shuffles nothing again.
    ListSetCurrent(browser, 1, 1);
    ListSetCurrent(browser, 0, 1);
    EXPECT_EQ(Rows(&player->Rows), shuffled);
    EXPECT_EQ(NowRows(), shuffled);
}

TEST_F(SourcesTest, ThePlayersListAndTheNowPlayingBrowserListFollowEachOther) {
    const int a = Item("a"), b = Item("b"), c = Item("c");
    Build();
    ListSetCurrent(browser, 0, 1);
    SetPlayer({a, b, c});
    EXPECT_EQ(NowRows(), (std::vector<int>{a, b, c}));
    // An edit in the browser list (a row moved) goes to the player.
    Array edited = ToArray({c, a, b});
    NodeSet(nowList, kSourceNow, &edited, sizeof(edited));
    ArrayFree(&edited);
    EXPECT_EQ(Rows(&player->Rows), (std::vector<int>{c, a, b}));
    // AddToNow from the selection appends every item, ReplaceNow puts them alone.
    ListSetCurrent(browser, 1, 1);
    NodeSetInt(browser, UIDS_SORT, 6);
    Command(UIDS_ADDTONOW);
    EXPECT_EQ(Rows(&player->Rows), (std::vector<int>{c, a, b, a, b, c}));
    Command(UIDS_REPLACENOW);
    EXPECT_EQ(Rows(&player->Rows), (std::vector<int>{a, b, c}));
    EXPECT_EQ(NowRows(), (std::vector<int>{a, b, c}));
}

TEST_F(SourcesTest, StoringUnderAnExistingNameReplacesThatPlaylist) {
    const int a = Item("a", 'a'), v = Item("v", 'v');
    Node* dialog = WidgetCreate(desktop, u"DialogInput", kInputDialog, nullptr);
    ASSERT_NE(dialog, nullptr);
    Build();
    ListSetCurrent(browser, 1, 1);
    Command(UIDS_STORELIST);
    const auto* asked = reinterpret_cast<FakeInputDialog*>(dialog);
    EXPECT_EQ(asked->Input.Target, browser);
    EXPECT_EQ(asked->Input.Id, UIDS_LISTNAME);
    EXPECT_EQ(Text(dialog, UIWB_TITLE), u"Store Playlist");
    EXPECT_EQ(Text(dialog, UIID_QUERY), u"Name of the playlist");
    EXPECT_EQ(NodeSet(browser, UIDS_LISTNAME, u"", sizeof(u"")), -4);
    // The dialog's OK writes the name.
    ASSERT_EQ(NodeSet(browser, UIDS_LISTNAME, u"Mix", sizeof(u"Mix")), 0);
    const int first = RowOf(u"Mix");
    ASSERT_GE(first, 0);
    NodeSetInt(browser, UIDS_SWITCHAUDIO, 0);
    ASSERT_EQ(NodeSet(browser, UIDS_LISTNAME, u"Mix", sizeof(u"Mix")), 0);
    Array named{};
    Array program{};
    QueryAppendField(&program, FCC("TIT2"));
    QueryAppendToken(&program, FCC("IS__"));
    QueryAppendText(&program, u"Mix");
    LibraryViewQueryLists(lists, &program, nullptr, &named);
    ASSERT_EQ(ArrayCount<int>(&named), 1u);
    std::vector<int> stored = ListItems(ArrayBegin<int>(&named)[0]);
    EXPECT_EQ(stored, (std::vector<int>{v}));
    ArrayFree(&named);
    ArrayFree(&program);
    (void)a;
    // Renaming through the same dialog.
    ListSetCurrent(browser, RowOf(u"Mix"), 1);
    Command(UIDS_RENAMELIST);
    EXPECT_EQ(asked->Input.Id, UIDS_RENAME_NAME);
    EXPECT_EQ(Text(browser, UIDS_RENAME_NAME), u"Mix");
    ASSERT_EQ(NodeSet(browser, UIDS_RENAME_NAME, u"Night", sizeof(u"Night")), 0);
    EXPECT_EQ(Cell(AsList(browser)->Current), u"Night");
    // Rename asks only for lists.
    ListSetCurrent(browser, 1, 1);
    EXPECT_EQ(NodeSet(browser, UIDS_RENAMELIST, nullptr, 0), -3);
}

TEST_F(SourcesTest, AStoredLiveListKeepsTheSelectionsFilterAndKeys) {
    const int a = Item("a", 'a'), v = Item("v", 'v');
    Build();
    ListSetCurrent(browser, 1, 1);
    NodeSetInt(browser, UIDS_SWITCHAUDIO, 0);
    Command(UIDS_STORELIVE);   // no dialog in this skin: nothing asked
    ASSERT_EQ(NodeSet(browser, UIDS_LISTNAME, u"Films", sizeof(u"Films")), 0);
    NodeSetInt(browser, UIDS_SWITCHAUDIO, 1);
    EXPECT_EQ(Shown().size(), 2u);
    const int films = RowOf(u"Films");
    ASSERT_GE(films, 0);
    ListSetCurrent(browser, films, 1);
    EXPECT_EQ(Shown(), (std::vector<int>{v}));
    // A live list stored without any filter shows every item.
    ListSetCurrent(browser, 1, 1);
    ASSERT_EQ(NodeSet(browser, UIDS_LISTNAME, u"Everything", sizeof(u"Everything")), 0);
    ListSetCurrent(browser, RowOf(u"Everything"), 1);
    std::vector<int> shown = Shown();
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<int>{a, v}));
}

TEST_F(SourcesTest, RemovingTheLastPlaylistWhileCurrentLeavesTheNewLastRowCurrent) {
    const int a = Item("a"), b = Item("b");
    Playlist("One", {a});
    Playlist("Two", {b, a});
    Build();
    const int two = RowOf(u"Two");
    ASSERT_EQ(two, AsList(browser)->Rows - 1);
    ListSetCurrent(browser, two, 1);
    EXPECT_EQ(ListRows(), (std::vector<int>{b, a}));
    EXPECT_EQ(Int(UIDS_CANRELOAD), 0);
    Command(UIDS_REMOVELIST);
    EXPECT_EQ(RowOf(u"Two"), -1);
    EXPECT_EQ(AsList(browser)->Current, AsList(browser)->Rows - 1);
    EXPECT_EQ(Cell(AsList(browser)->Current), u"One");
    EXPECT_EQ(ListRows(), (std::vector<int>{a}));
    // The items stay: the list was no podcast.
    EXPECT_EQ(LibraryViewIsItemValid(view, b), 1);
    // A page row is no list to remove.
    ListSetCurrent(browser, 0, 1);
    EXPECT_EQ(NodeSet(browser, UIDS_REMOVELIST, nullptr, 0), -3);
}

TEST_F(SourcesTest, AnEditedPlaylistIsStoredAndASortIsKeptInIt) {
    const int a = Item("a"), b = Item("b"), c = Item("c");
    const int list = Playlist("List", {c, a, b});
    Build();
    ListSetCurrent(browser, RowOf(u"List"), 1);
    EXPECT_EQ(ListRows(), (std::vector<int>{c, a, b}));
    Array edited = ToArray({a, c});
    NodeSet(playList, kSource, &edited, sizeof(edited));
    ArrayFree(&edited);
    EXPECT_EQ(ListItems(list), (std::vector<int>{a, c}));
    NodeSetInt(browser, UIDS_SORT, 6);
    NodeSetInt(browser, UIDS_SORT, 6);   // descending
    EXPECT_EQ(ListItems(list), (std::vector<int>{c, a}));
    EXPECT_EQ(ListRows(), (std::vector<int>{c, a}));
}

TEST_F(SourcesTest, ActivationTellsThePageBrowserWhereToContinue) {
    Item("a");
    const int x = Item("x");
    Playlist("List", {x});
    Build({1, 2, 5, 10});
    Node* sources = nullptr;
    for (Node* c = WidgetFirstChild(pages); c; c = WidgetNext(c))
        if (NodeGetInt(c, UIPA_PAGETYPE, -1) == PAGE_GENERAL)
            sources = c;
    ASSERT_NE(sources, nullptr);
    NodeSet(sources, UIPA_NAVIGATION, &browser, sizeof(browser));
    struct Case {
        std::u16string Row;
        int Page;
    };
    for (const Case& c : {Case{u"Artist", 10}, Case{u"Now Playing", 1}, Case{u"Top 50 Favorites", 2}, Case{u"List", 1}}) {
        SCOPED_TRACE(std::string(c.Row.begin(), c.Row.end()));
        NodeSetInt(pages, UIPB_CURRENTPAGE, PAGE_GENERAL);
        const int row = RowOf(c.Row);
        ASSERT_GE(row, 0);
        ListSetCurrent(browser, row, 1);
        ListActivate(browser, row);
        EXPECT_EQ(NodeGetInt(pages, UIPB_CURRENTPAGE, -1), c.Page);
        EXPECT_EQ(Int(SOURCES_NEXTPAGE), 0) << "answered only while activating";
    }
    // The page browser's own change of page makes that page's row current.
    NodeSetInt(pages, UIPB_CURRENTPAGE, 10);
    EXPECT_EQ(Cell(AsList(browser)->Current), u"Artist");
    // The key Right activates the current row on its way down; its way up does nothing.
    NodeSetInt(pages, UIPB_CURRENTPAGE, PAGE_GENERAL);
    ListSetCurrent(browser, RowOf(u"Now Playing"), 1);
    const KeyEvent right{KEY_RIGHT, 0};
    EXPECT_EQ(WidgetGetVtable(browser)->Event(browser, WEVENT_KEYUP, reinterpret_cast<intptr_t>(&right), nullptr), 0);
    EXPECT_EQ(NodeGetInt(pages, UIPB_CURRENTPAGE, -1), PAGE_GENERAL);
    EXPECT_EQ(WidgetGetVtable(browser)->Event(browser, WEVENT_KEYDOWN, reinterpret_cast<intptr_t>(&right), nullptr), 0);
    EXPECT_EQ(NodeGetInt(pages, UIPB_CURRENTPAGE, -1), PAGE_NOWPLAYING);
}

TEST_F(SourcesTest, CellsShowThePageAndListImagesAndRowFlags) {
    const int a = Item("a");
    Playlist("Cast", {a}, 3600, "http://127.0.0.1:9/feed.rss");
    Playlist("Plain", {a});
    Build({1, 2, 10}, false);
    Node* icons[7];
    const int ids[7] = {UIDS_ICON_NOW, UIDS_ICON_SELECTED, UIDS_ICON_SELECTION, UIDS_ICON_SELECTING,
                        UIDS_ICON_PLAYLIST, UIDS_ICON_LIVELIST, UIDS_ICON_PODCAST};
    for (int i = 0; i < 7; ++i) {
        icons[i] = WidgetCreate(window, nullptr, kTestLeaf, nullptr);
        NodeSet(browser, ids[i], &icons[i], sizeof(icons[i]));
    }
    WidgetStart(window);
    WChar text[LIST_CELL_CHARS];
    EXPECT_EQ(ListGetCell(browser, 0, 0, text, LIST_CELL_CHARS), icons[0]);
    EXPECT_EQ(ListGetCell(browser, 1, 0, text, LIST_CELL_CHARS), icons[1]);
    EXPECT_EQ(ListGetCell(browser, 2, 0, text, LIST_CELL_CHARS), icons[2]);
    EXPECT_EQ(ListGetCell(browser, 3, 0, text, LIST_CELL_CHARS), icons[5]);
    EXPECT_EQ(ListGetCell(browser, RowOf(u"Cast"), 0, text, LIST_CELL_CHARS), icons[6]);
    EXPECT_EQ(ListGetCell(browser, RowOf(u"Plain"), 0, text, LIST_CELL_CHARS), icons[4]);
    EXPECT_EQ(ListRowFlags(browser, 0), 0x41);
    EXPECT_EQ(ListRowFlags(browser, RowOf(u"Plain")), 0x61);
    EXPECT_EQ(Cell(0), u"Now Playing");
    EXPECT_EQ(Cell(3), u"") << "a language key without a text";
    EXPECT_EQ(ListIsChecked(browser, AsList(browser)->Current), 1);
}

}  // namespace
}  // namespace sbtest
