// The player with a media library: a scripted stand-in library host and view (item rows with
// their resume cells, duration and start; the state row with its item array and now-playing
// values) registered before the player, so the player finds it at creation as it finds the
// real one. Resume positions, the list as library rows, the entry swap and the hand-over of
// the list when the threads stop.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/class_registry.h"
#include "framework/node_notify.h"
#include "library/library_view.h"
#include "runtime/errors.h"
#include "runtime/value_text.h"
#include "tests/player/player_params_fixture.h"

namespace {

constexpr int LIST_NO_CELL = -99999;   // a cell the stand-in cannot read

// Add fills a row from a braced list of path and start, so these two must stay the first members,
// in this order. The others keep their defaults, which means a new row has no readable duration.
struct ListRow {
    std::u16string Path;
    int Start = 0;
    std::u16string Title{};
    std::u16string Artist{};
    int ResumeNum = 0;
    int ResumeDen = 0;
    int Duration = LIST_NO_CELL;
    // False keeps the row and its cells readable while ListIsItemValid answers 0. Erasing the row
    // from the map is the stronger case, where every lookup fails.
    bool Valid = true;
};

// The members stand in the order of ListSetNowPlaying's arguments, because both that function and
// the tests fill the record by position.
struct ListNowPlaying {
    int Index, Audio, Video, Subtitle, Num, Den;
    bool operator==(const ListNowPlaying&) const = default;
};

// What the stand-in library holds and what the player asked of it.
struct ListLibraryState {
    // A std::map keeps references to its rows valid while others are added, which the tests rely
    // on when they hold a ListRow& across player commands.
    std::map<int, ListRow> Rows;
    // Ids start at 100 and rise by one with each Add, well away from the small entry indexes used
    // here, so a row id mistaken for an index shows up in a comparison.
    int NextRow = 100;
    // When false, both state setters answer ERR_DATANOTFOUND before they record anything.
    bool HasStateRow = true;
    std::vector<int> StateItems;
    // Tells an empty array that was handed over from no hand-over at all; StateItems is empty in
    // both cases.
    bool StateItemsSet = false;
    ListNowPlaying NowPlaying{};
    bool NowPlayingSet = false;
    int Listeners = 0;

    int Add(const std::u16string& path, int start = 0) {
        Rows[NextRow] = ListRow{path, start};
        return NextRow++;
    }
};

// Shared by all slot functions, which use it without a null check. The fixture sets it before the
// program starts and clears it after the program has ended.
ListLibraryState* gListLibrary = nullptr;

// Base must stay the first member, since the host's Node pointer is cast to this type and back.
struct ListHostNode {
    Node Base;
    Node* View;
};

// Makes the view on first use and gives the same node on later calls. The host owns it and deletes
// it in ListHostDelete, so callers must not. A view other than the player's is answered with null.
Node* ListGetView(Node* host, int viewId) {
    auto* h = reinterpret_cast<ListHostNode*>(host);
    if (viewId != LIBRARY_VIEW_PLAYER)
        return nullptr;
    if (!h->View)
        h->View = NodeCreate(CLASS_DBHB);
    return h->View;
}

void ListHostDelete(Node* host) {
    auto* h = reinterpret_cast<ListHostNode*>(host);
    if (h->View)
        NodeDelete(h->View);
    h->View = nullptr;
}

int ListImport(Node*, const FourCC*, size_t, Node*, const WChar*, const uint8_t*, size_t, int) {
    return LIBRARY_NO_ROW;
}

// Hands out ids 1, 2 and so on but drops the callback, so cells changed by a test are never
// announced to the player.
int ListAddListener(Node*, void*, LibraryListenerFn, int* id) {
    *id = ++gListLibrary->Listeners;
    return 0;
}

ListRow* ListFind(int row) {
    // Looks up with find because the map's [] would quietly create an empty row for an unknown id.
    auto it = gListLibrary->Rows.find(row);
    return it == gListLibrary->Rows.end() ? nullptr : &it->second;
}

// The text is written in every case, empty for an unknown row, so the caller never reads an unset
// buffer.
int ListGetItemPath(Node*, int row, WChar* out, size_t capacity) {
    const ListRow* r = ListFind(row);
    StrCopy(out, capacity, r ? r->Path.c_str() : u"");
    return r ? 0 : ERR_INVALIDPARAM;
}

// A row is matched by path and start together, so two tracks of one audio file are two rows. If
// nothing matches, a nonzero create adds a row, and zero answers LIBRARY_NO_ROW.
int ListAddItem(Node*, const WChar* path, int create, int start, int) {
    for (const auto& [id, row] : gListLibrary->Rows)
        if (row.Path == path && row.Start == start)
            return id;
    return create ? gListLibrary->Add(path, start) : LIBRARY_NO_ROW;
}

int ListIsItemValid(Node*, int row) {
    const ListRow* r = ListFind(row);
    return r && r->Valid;
}

// Gives the address of the cell so that the getter and the setter share one mapping from column to
// member. Null means the column is not held as a number here.
int* ListCell(ListRow* row, FourCC column) {
    if (column == LIBRARY_COL_RESUME_NUM)
        return &row->ResumeNum;
    if (column == LIBRARY_COL_RESUME_DEN)
        return &row->ResumeDen;
    if (column == FACT_DURATION)
        return &row->Duration;
    if (column == TAG_TRACK_START)
        return &row->Start;
    return nullptr;
}

int ListGetItemInt(Node*, int row, FourCC column, int* value) {
    *value = 0;
    ListRow* r = ListFind(row);
    int* cell = r ? ListCell(r, column) : nullptr;
    // An unknown row, an unknown column and a cell marked LIST_NO_CELL all give the same error,
    // with the value already set to 0.
    if (!cell || *cell == LIST_NO_CELL)
        return ERR_INVALIDPARAM;
    *value = *cell;
    return 0;
}

int ListGetItemText(Node*, int row, FourCC column, WChar* out, size_t capacity) {
    const ListRow* r = ListFind(row);
    // Null stands for an unknown row or a column other than title and artist, and becomes an error
    // below. An empty title is still a cell: it gives empty text and success.
    const std::u16string* cell = !r ? nullptr : column == TAG_TITLE ? &r->Title : column == TAG_ARTIST ? &r->Artist : nullptr;
    StrCopy(out, capacity, cell ? cell->c_str() : u"");
    return cell ? 0 : ERR_INVALIDPARAM;
}

// Unlike the getter, this does not look for LIST_NO_CELL, so writing to such a cell makes it
// readable.
int ListSetItemInt(Node*, int row, FourCC column, int value) {
    ListRow* r = ListFind(row);
    int* cell = r ? ListCell(r, column) : nullptr;
    if (!cell)
        return ERR_INVALIDPARAM;
    *cell = value;
    return 0;
}

// Answers success with an empty array, so a starting player gets no saved items and no error from
// the library.
int ListGetListArray(Node*, int, FourCC, Array* out) {
    ArrayClear(out);
    return 0;
}

// The values are copied, so the recorded items outlast the caller's array. A column other than
// LIBRARY_COL_ITEM is refused like a missing state row.
int ListSetStateArray(Node*, FourCC column, const Array* values) {
    if (!gListLibrary->HasStateRow || column != LIBRARY_COL_ITEM)
        return ERR_DATANOTFOUND;
    gListLibrary->StateItems.assign(ArrayBegin<int>(values), ArrayEnd<int>(values));
    gListLibrary->StateItemsSet = true;
    return 0;
}

int ListSetNowPlaying(Node*, int index, int audio, int video, int subtitle, int num, int den) {
    if (!gListLibrary->HasStateRow)
        return ERR_DATANOTFOUND;
    gListLibrary->NowPlaying = {index, audio, video, subtitle, num, den};
    gListLibrary->NowPlayingSet = true;
    return 0;
}

// One table registers two classes: NM_END_NEXT closes the host and lets the view follow, and
// NM_END closes the table. The view needs no more than a plain Node, since its data lives behind
// gListLibrary.
const NodeMeta ListLibraryTable[] = {
    NM_CLASS(CLASS_DBHS),
    NM_SIZE(sizeof(ListHostNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_VTABLESIZE(sizeof(LibraryHostVtable)),
    NM_DELETE(ListHostDelete),
    NM_SLOT(LibraryHostVtable, GetView, ListGetView),
    NM_SLOT(LibraryHostVtable, ImportPlaylist, ListImport),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_DBHB),
    NM_SIZE(sizeof(Node)),
    NM_VTABLESIZE(sizeof(LibraryViewVtable)),
    NM_SLOT(LibraryViewVtable, AddListener, ListAddListener),
    NM_SLOT(LibraryViewVtable, GetItemPath, ListGetItemPath),
    NM_SLOT(LibraryViewVtable, AddItem, ListAddItem),
    NM_SLOT(LibraryViewVtable, IsItemValid, ListIsItemValid),
    NM_SLOT(LibraryViewVtable, GetItemInt, ListGetItemInt),
    NM_SLOT(LibraryViewVtable, SetItemInt, ListSetItemInt),
    NM_SLOT(LibraryViewVtable, GetListArray, ListGetListArray),
    NM_SLOT(LibraryViewVtable, SetStateArray, ListSetStateArray),
    NM_SLOT(LibraryViewVtable, SetNowPlaying, ListSetNowPlaying),
    NM_SLOT(LibraryViewVtable, GetItemText, ListGetItemText),
    NM_END(CLASS_NODE),
};

int ListRegisterLibrary(Context* ctx) {
    // The stand-in takes the place of the program's own library host and views.
    // Its records are ended and emptied, so the stand-in's table fills them.
    for (const FourCC id : {CLASS_DBHS, CLASS_DBHB})
        if (NodeClass* own = ClassFind(ctx, id)) {
            ClassUnregister(ctx, own);
            own->Meta = nullptr;
        }
    ClassRegisterTable(ContextNode(ctx), ListLibraryTable);
    return 0;
}

std::u16string ListU16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string ListFixture(int n) {
    return ListU16(std::string(PLAYER_FIXTURES) + "/list" + std::to_string(n) + ".wav");
}

class PlayerListLibraryTest : public PlayerParamsTest {
protected:
    void SetUp() override {
        PlayerParamsTest::SetUp();
        gListLibrary = &Library;
    }
    void TearDown() override {
        // The base goes first, so the library pointer is still good for any call the player makes
        // while the base winds down.
        PlayerParamsTest::TearDown();
        gListLibrary = nullptr;
    }
    // The program with the stand-in library; media plays without a sound device.
    void StartWithLibrary() {
        Start("desktop", ListRegisterLibrary);
        ASSERT_NE(P->LibraryView, nullptr) << "the player finds the library at creation";
        ASSERT_EQ(SetInt(Page(CLASS_AUDI), PLAY_AOUT, 0), 0);
    }
    void SetEntries(const std::vector<std::u16string>& paths) {
        ASSERT_EQ(SetInt(PLAY_LISTCOUNT, 0), 0);
        for (size_t i = 0; i < paths.size(); ++i)
            ASSERT_EQ(SetText(PLAY_ENTRY_PATH + int(i), paths[i]), 0);
    }
    // Reads the player's own array, one id per entry in list order. RowsGet asks through the node
    // instead and gets no rows the library calls invalid, so the two can differ.
    std::vector<int> Rows() {
        return std::vector<int>(ArrayBegin<int>(&P->LibraryRows), ArrayEnd<int>(&P->LibraryRows));
    }
    // The 0x0fff get.
    std::vector<int> RowsGet() {
        Array rows{};
        EXPECT_EQ(NodeGet(Play, PLAY_LIBRARY_ROWS, &rows, sizeof(rows)), 0);
        std::vector<int> ids(ArrayBegin<int>(&rows), ArrayEnd<int>(&rows));
        ArrayFree(&rows);
        return ids;
    }
    // Passes back the command's answer, which is ERR_INVALIDPARAM even when the rows were taken;
    // callers have to look at the list to see what happened. The array is freed right after the
    // set.
    int RowsSet(const std::vector<int>& ids) {
        Array rows{};
        ArrayAppend(&rows, ids.data(), ids.size() * sizeof(int), 0);
        const int result = NodeSet(Play, PLAY_LIBRARY_ROWS, &rows, sizeof(rows));
        ArrayFree(&rows);
        return result;
    }
    // Counts the notifications of an id as subscribers see them.
    int* Count(int id) {
        // The counter lives in a std::map, so its address stays good for the subscription when
        // other ids are added later. It starts at zero, so what happened before the call is not
        // counted.
        int* counter = &Notes[id];
        *counter = 0;
        NodeSubscribe(Play, id, [](void* user) { return ++*static_cast<int*>(user), 0; }, counter);
        return counter;
    }
    std::u16string TimeText(Tick time) {
        // Uses the program's own formatter for the expected text, so the tests check which time is
        // shown and not how it is written.
        WChar text[64];
        TimeToStr(text, 64, time, 0, 0, 1);
        return text;
    }

    ListLibraryState Library;
    std::map<int, int> Notes;
};

TEST_F(PlayerListLibraryTest, EntriesFindTheirRowsByPathAndStart) {
    StartWithLibrary();
    const int known = Library.Add(u"/music/b.wav");
    SetEntries({u"/music/a.wav", u"/music/b.wav"});
    // b.wav has row 100 already; a.wav is unknown, so it is added as 101 and the rows read 101,
    // 100.
    EXPECT_EQ(Rows(), (std::vector<int>{known + 1, known}));
    EXPECT_EQ(Library.Rows[known + 1].Path, u"/music/a.wav") << "a missing item is added";
    EXPECT_EQ(GetInt(PLAY_CURRENT_ROW), known + 1);

    // Entries from path and start arrays find the rows of those starts.
    const int track = Library.Add(u"/music/album.flac", 2048);
    const WChar* paths[] = {u"/music/album.flac", u"/music/c.wav"};
    const int starts[] = {2048, 0};
    // Two entries are written from index 1 on, so album.flac takes the place of b.wav and the
    // count becomes 3. The start of 2048 matches the row added above (102), while c.wav is new and
    // gets 103.
    const PlayerEntriesRecord record{1, 2, paths, starts, {}};
    int* canResume = Count(PLAY_CANRESUME);
    P->ReopenNeeded = 0;
    ASSERT_EQ(NodeSet(Play, PLAY_ADDENTRIES, &record, sizeof(record)), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 3);
    EXPECT_EQ(P->ReopenNeeded, 0) << "the entries lie after the current one";
    EXPECT_EQ(*canResume, 0);
    EXPECT_EQ(Rows(), (std::vector<int>{known + 1, track, track + 1}));
    EXPECT_EQ(PlayerEntry(P, 1)->Start, 2048);
    // The record's size has to match exactly; one byte less is refused.
    EXPECT_EQ(NodeSet(Play, PLAY_ADDENTRIES, &record, sizeof(record) - 1), ERR_INVALIDPARAM);
}

TEST_F(PlayerListLibraryTest, TheListIsSetFromRowsAndTheCurrentRowStaysCurrent) {
    StartWithLibrary();
    const int a = Library.Add(u"/music/a.wav");
    const int b = Library.Add(u"/music/album.flac", 2048);
    const int c = Library.Add(u"/music/c.wav");
    ASSERT_EQ(RowsSet({c, b}), ERR_INVALIDPARAM);
    ASSERT_EQ(Rows(), (std::vector<int>{c, b}));
    // Makes album.flac current. Its row is again the second of the three set below, so the current
    // index must still be 1 afterwards.
    ASSERT_EQ(SetInt(PLAY_LISTCURR, 1), 0);
    int changes = 0;
    const PlayerCallback listChanged{[](void* user, int, int) { ++*static_cast<int*>(user); },
                                     &changes};
    ASSERT_EQ(NodeSet(Play, PLAY_LISTCHANGED_CB, &listChanged, sizeof(listChanged)), 0);
    int* canResume = Count(PLAY_CANRESUME);
    int* resumeTime = Count(PLAY_RESUMETIME);

    EXPECT_EQ(RowsSet({a, b, c}), ERR_INVALIDPARAM) << "a command answers -4 after its work";
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 3);
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 0), u"/music/a.wav");
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 2), u"/music/c.wav");
    EXPECT_EQ(PlayerEntry(P, 1)->Start, 2048) << "the track keeps its start inside the file";
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 1);
    EXPECT_EQ(Rows(), (std::vector<int>{a, b, c}));
    // At least one notification is asked for, not an exact number, so setting several entries may
    // announce the same change more than once.
    EXPECT_GE(*canResume, 1);
    EXPECT_GE(*resumeTime, 1);
    EXPECT_GE(changes, 1);

    // The get leaves out the rows the library no longer holds.
    Library.Rows[b].Valid = false;
    EXPECT_EQ(RowsGet(), (std::vector<int>{a, c}));

    // At most 4096 rows make entries.
    EXPECT_EQ(RowsSet(std::vector<int>(PLAY_MAX_ENTRIES_FROM_ROWS + 5, a)), ERR_INVALIDPARAM);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), PLAY_MAX_ENTRIES_FROM_ROWS);

    // Null empties the list.
    EXPECT_EQ(NodeSet(Play, PLAY_LIBRARY_ROWS, nullptr, 0), ERR_INVALIDPARAM);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 0);
    EXPECT_EQ(RowsGet(), std::vector<int>{});
    EXPECT_EQ(NodeSet(Play, PLAY_LIBRARY_ROWS, &a, sizeof(a)), ERR_INVALIDPARAM);
}

// A list replaced from library rows shows what the new items are: the rows of a list that was
// played keep no title or duration of the entries they held before.
TEST_F(PlayerListLibraryTest, ReplacedFromRowsEachEntryShowsItsItemsTitleAndDuration) {
    StartWithLibrary();
    SetEntries({u"/old/1.wav", u"/old/2.wav", u"/old/3.wav", u"/old/4.wav"});
    // The old lengths of 100 to 103 seconds and the "Old - Song" titles match none of the new
    // items, so anything left over from an old entry shows in the checks below.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(SetText(PLAY_ENTRY_TITLE + i, u"Old - Song " + ListU16(std::to_string(i))), 0);
        const Tick length = (100 + i) * TICKS_PER_SECOND;
        ASSERT_EQ(NodeSet(Play, PLAY_ENTRY_DURATION + i, &length, sizeof(length)), 0);
    }
    const struct {
        const char16_t *Path, *Title, *Artist;
        int Duration;
        const char16_t *Shown;
        Tick Length;
    } kItems[] = {
        {u"/new/a.mp3", u"Alpha", u"Band", 3 * TICKS_PER_SECOND, u"Band - Alpha", 3 * TICKS_PER_SECOND},
        {u"/new/b.mp3", u"Beta", u"", 0, u"Beta", -1},            // no artist, no length known
        {u"/new/c.mp3", u"", u"", LIST_NO_CELL, u"c", -1},        // nothing known: the file's name
    };
    std::vector<int> rows;
    for (const auto& item : kItems) {
        const int row = Library.Add(item.Path);
        // The cells are filled in before RowsSet hands the rows to the player.
        Library.Rows[row].Title = item.Title;
        Library.Rows[row].Artist = item.Artist;
        Library.Rows[row].Duration = item.Duration;
        rows.push_back(row);
    }
    ASSERT_EQ(RowsSet(rows), ERR_INVALIDPARAM);
    ASSERT_EQ(GetInt(PLAY_LISTCOUNT), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetText(PLAY_ENTRY_PATH + i), kItems[i].Path);
        EXPECT_EQ(GetText(PLAY_ENTRY_NAME + i), kItems[i].Shown);
        Tick length = 0;
        ASSERT_EQ(NodeGet(Play, PLAY_ENTRY_DURATION + i, &length, sizeof(length)), 0);
        EXPECT_EQ(length, kItems[i].Length);
    }
}

// "CanResume" and "ResumeTime" from the current row's cells.
TEST_F(PlayerListLibraryTest, ResumeValuesComeFromTheCurrentRow) {
    constexpr Tick minute = 60 * TICKS_PER_SECOND;
    // Half of a minute gives 30 seconds and three quarters give 45. A denominator of zero or less
    // means nothing to resume. In the last case the fraction is good but the length is unknown:
    // resuming is possible, yet no time can be shown.
    const struct {
        int Num, Den, Duration;
        int CanResume;
        int TimeResult;
        Tick Time;
    } cases[] = {
        {1, 2, minute, 1, 0, minute / 2},
        {3, 4, minute, 1, 0, 3 * minute / 4},
        {0, 0, minute, 0, ERR_INVALIDPARAM, 0},   // a pause whose position was not known
        {5, 0, minute, 0, ERR_INVALIDPARAM, 0},
        {1, -2, minute, 0, ERR_INVALIDPARAM, 0},
        {1, 2, LIST_NO_CELL, 1, ERR_INVALIDPARAM, 0},
    };
    StartWithLibrary();
    SetEntries({u"/music/a.wav", u"/music/b.wav"});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Num << "/" << c.Den << " of " << c.Duration);
        // The cells are changed directly, without telling the player, so the right answers below
        // depend on both values being read from the row at each get.
        ListRow& row = Library.Rows[Rows()[0]];
        row.ResumeNum = c.Num;
        row.ResumeDen = c.Den;
        row.Duration = c.Duration;
        EXPECT_EQ(GetInt(PLAY_CANRESUME), c.CanResume);
        int result = 0;
        const std::u16string text = GetText(PLAY_RESUMETIME, &result);
        EXPECT_EQ(result, c.TimeResult);
        if (c.TimeResult == 0) {
            EXPECT_EQ(text, TimeText(c.Time));
        }
    }
    // An entry whose row the library lost has nothing to resume.
    Library.Rows.erase(Rows()[1]);
    ASSERT_EQ(SetInt(PLAY_LISTCURR, 1), 0);
    EXPECT_EQ(GetInt(PLAY_CANRESUME), 0);
    int result = 0;
    GetText(PLAY_RESUMETIME, &result);
    EXPECT_EQ(result, ERR_INVALIDPARAM);
}

// A pause keeps the position in the row; the commands that leave the entry clear it.
TEST_F(PlayerListLibraryTest, APauseStoresTheResumePositionUntilAClearingCommand) {
    // The test pauses on the middle of three entries, so next and previous both have somewhere to
    // go. Stop and PLAY_CLEARRESUME have to clear the position as well.
    const int clearing[] = {PLAY_STOP, PLAY_NEXTFILE, PLAY_PREVFILE, PLAY_CLEARRESUME,
                            PLAY_NEXT_AT_END, PLAY_NEXT};
    for (const int command : clearing) {
        SCOPED_TRACE(testing::Message() << std::hex << "command 0x" << command);
        // Empties the library in place, so gListLibrary still points to it and the row ids start
        // at 100 again for each command.
        Library = ListLibraryState{};
        StartWithLibrary();
        SetEntries({ListFixture(1), ListFixture(2), ListFixture(3)});
        ASSERT_EQ(SetInt(PLAY_NEXTFILE, 1), 0);
        ASSERT_EQ(GetInt(PLAY_LISTCURR), 1);
        Synchronise();
        // Sets the position by hand to half a second. It has to be above zero, because a stored 0
        // would look just like the row's starting value.
        P->MediaTime = TICKS_PER_SECOND / 2;
        const Fraction position = GetFraction(PLAY_PERCENT);
        ASSERT_GT(position.Num, 0);
        int* resumeTime = Count(PLAY_RESUMETIME);
        ASSERT_EQ(SetInt(PLAY_PLAY, 0), 0);
        // Refers to the row of entry 1 itself, so it still shows the paused entry's cells after
        // the command has moved the list to another entry.
        const ListRow& row = Library.Rows[Rows()[1]];
        EXPECT_EQ(row.ResumeNum, position.Num);
        EXPECT_EQ(row.ResumeDen, position.Den);
        EXPECT_EQ(*resumeTime, 1);
        EXPECT_EQ(GetInt(PLAY_CANRESUME), 1);

        NodeSet(Play, command, nullptr, 0);
        EXPECT_EQ(row.ResumeNum, 0);
        EXPECT_EQ(row.ResumeDen, 0);
        EXPECT_EQ(GetInt(PLAY_CANRESUME), 0);
        Stop();
    }
}

TEST_F(PlayerListLibraryTest, TheEntrySwapMovesWholeEntriesWithTheirRows) {
    StartWithLibrary();
    SetEntries({u"/music/a.wav", u"/music/album.flac", u"/music/c.wav"});
    const std::vector<int> rows = Rows();
    // A cue-sheet track starts inside its file; the entries were opened since they were written.
    PlayerEntry(P, 1)->Start = 2048;
    ASSERT_EQ(SetText(PLAY_ENTRY_TITLE + 1, u"Track 2"), 0);
    // Cleared so that a Fresh of 1 after the swap can come from the swap alone; entry 2 is not
    // part of it and must stay 0.
    for (int i = 0; i < 3; ++i)
        PlayerEntry(P, i)->Fresh = 0;
    ListenToHost();
    int* listPos = Count(PLAY_LISTPOS);
    int* canResume = Count(PLAY_CANRESUME);
    int* resumeTime = Count(PLAY_RESUMETIME);

    // Entry 0 is current, so after the swap the current index has to be 1. Listeners were attached
    // just before, so exactly one of each notification and a single host call are expected.
    P->SwapEntries(P, 0, 1);
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 0), u"/music/album.flac");
    EXPECT_EQ(GetText(PLAY_ENTRY_TITLE + 0), u"Track 2");
    EXPECT_EQ(PlayerEntry(P, 0)->Start, 2048) << "a moved track still starts at its track";
    EXPECT_EQ(PlayerEntry(P, 1)->Start, 0);
    EXPECT_EQ(Rows(), (std::vector<int>{rows[1], rows[0], rows[2]}));
    EXPECT_EQ(PlayerEntry(P, 0)->Fresh, 1);
    EXPECT_EQ(PlayerEntry(P, 1)->Fresh, 1);
    EXPECT_EQ(PlayerEntry(P, 2)->Fresh, 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 1) << "the current entry is followed";
    EXPECT_EQ(HostCalls, (std::vector<HostCall>{{PLAY_DURATIONSET, 0}}));
    EXPECT_EQ(*listPos, 1);
    EXPECT_EQ(*canResume, 1);
    EXPECT_EQ(*resumeTime, 1);

    // Entries that do not both exist, or one entry with itself: nothing.
    for (const auto& [a, b] : {std::pair{1, 1}, std::pair{-1, 0}, std::pair{2, 3}}) {
        P->SwapEntries(P, a, b);
        EXPECT_EQ(*listPos, 1);
    }
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 2), u"/music/c.wav");
}

class PlayerListHandOverTest : public PlayerListLibraryTest {
protected:
    // The threads run as while the main window exists, then stop as when it goes.
    void RunAndStopThreads() {
        // The address of a local stands for the window. That works because the threads are stopped
        // again before this function returns.
        int window = 0;
        ASSERT_EQ(PlayerRunThreads(P, &window), 0);
        ASSERT_EQ(PlayerRunThreads(P, nullptr), 0);
    }
};

TEST_F(PlayerListHandOverTest, TheLibraryTakesTheListWhenTheThreadsStop) {
    StartWithLibrary();
    SetEntries({u"/music/missing_a.wav", u"/music/missing_b.wav"});
    ASSERT_EQ(SetInt(PLAY_LISTCURR, 1), 0);
    // Copied before the hand-over, because the player's own list is empty afterwards.
    const std::vector<int> rows = Rows();
    ListRow& current = Library.Rows[rows[1]];
    // Set to 1/3 beforehand, so the 0/0 found later proves that the hand-over wrote to the row.
    current.ResumeNum = 1;
    current.ResumeDen = 3;
    RunAndStopThreads();
    // The position is stored whether or not playing: nothing could be read, so 0/0.
    EXPECT_EQ(current.ResumeNum, 0);
    EXPECT_EQ(current.ResumeDen, 0);
    EXPECT_TRUE(Library.StateItemsSet);
    EXPECT_EQ(Library.StateItems, rows);
    ASSERT_TRUE(Library.NowPlayingSet);
    // Index 1 is the current entry; the three track numbers and both parts of the position are -1,
    // as no media was open.
    EXPECT_EQ(Library.NowPlaying, (ListNowPlaying{1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 0) << "the library holds the list now";
}

TEST_F(PlayerListHandOverTest, WithoutAStateRowThePlayerKeepsItsList) {
    StartWithLibrary();
    // From here on ListSetStateArray and ListSetNowPlaying both answer ERR_DATANOTFOUND. The
    // library has not taken the list, so the player must not empty its own: both entries have to
    // be there after the threads stop.
    Library.HasStateRow = false;
    SetEntries({u"/music/missing_a.wav", u"/music/missing_b.wav"});
    RunAndStopThreads();
    EXPECT_FALSE(Library.NowPlayingSet);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 2);
}

}  // namespace
