// The playlist through the player's parameters: the entry ids, the list in the settings file,
// "Open", the play order under "Shuffle", selection, and stepping through the list under
// "Repeat" and "ExitAtEnd" with entries that open (small WAV files) and entries that do not.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/format_reader.h"
#include "engine/reader_buffer.h"
#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "library/library_view.h"
#include "runtime/errors.h"
#include "tests/player/player_params_fixture.h"

namespace {

std::u16string PlaylistU16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A mono 16-bit WAV of `ms` milliseconds of silence at 8000 Hz.
void PlaylistWriteWav(const std::string& path, int ms) {
    const uint32_t dataBytes = uint32_t(8000 * ms / 1000) * 2;
    auto le32 = [](std::ofstream& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.put(char(v >> (8 * i)));
    };
    auto le16 = [](std::ofstream& out, uint16_t v) {
        out.put(char(v));
        out.put(char(v >> 8));
    };
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    le32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    le32(out, 16);
    le16(out, 1);        // PCM
    le16(out, 1);        // mono
    le32(out, 8000);     // samples per second
    le32(out, 16000);    // bytes per second
    le16(out, 2);        // block align
    le16(out, 16);       // bits per sample
    out.write("data", 4);
    le32(out, dataBytes);
    out << std::string(dataBytes, '\0');
}

std::vector<int> PlaylistOrder(PlayerNode* p) {
    return std::vector<int>(PlayerOrder(p), PlayerOrder(p) + p->EntryCount);
}

bool PlaylistIsPermutation(std::vector<int> order) {
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] != int(i))
            return false;
    return true;
}

class PlayerPlaylistTest : public PlayerParamsTest {
protected:
    void SetEntries(const std::vector<std::u16string>& paths) {
        ASSERT_EQ(SetInt(PLAY_LISTCOUNT, 0), 0);
        for (size_t i = 0; i < paths.size(); ++i)
            ASSERT_EQ(SetText(PLAY_ENTRY_PATH + int(i), paths[i]), 0);
    }
    std::u16string Wav(const char* name, int ms = 500) {
        const std::string path = Root + "/" + name;
        PlaylistWriteWav(path, ms);
        return PlaylistU16(path);
    }
    std::u16string Missing(const char* name) { return PlaylistU16(Root + "/missing_" + name); }
    // Media plays without an audio output: the tests need no sound device.
    void StartSilent() {
        Start();
        ASSERT_EQ(SetInt(Page(CLASS_AUDI), PLAY_AOUT, 0), 0);
    }
    Node* Reader() {
        Node* reader = nullptr;
        EXPECT_EQ(NodeGet(Play, PLAY_FORMAT, &reader, sizeof(reader)), 0);
        return reader;
    }

    static void CountListChanges(void* user, int id, int value) {
        EXPECT_EQ(id, 0);
        EXPECT_EQ(value, 0);
        ++*static_cast<int*>(user);
    }
};

TEST_F(PlayerPlaylistTest, EntryIdsReadWriteAndAppendAtTheEndOnly) {
    Start();
    int changes = 0;
    const PlayerCallback listChanged{CountListChanges, &changes};
    ASSERT_EQ(NodeSet(Play, PLAY_LISTCHANGED_CB, &listChanged, sizeof(listChanged)), 0);

    EXPECT_EQ(SetText(PLAY_ENTRY_PATH + 1, u"/music/b.wav"), ERR_INVALIDPARAM);
    EXPECT_EQ(SetText(PLAY_ENTRY_PATH + 0, u"/music/a_b%20c.wav"), 0);
    EXPECT_EQ(SetText(PLAY_ENTRY_TITLE + 1, u"Second"), 0);
    const Tick duration = 5 * TICKS_PER_SECOND;
    EXPECT_EQ(NodeSet(Play, PLAY_ENTRY_DURATION + 2, &duration, sizeof(duration)), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 3);
    EXPECT_EQ(changes, 6);   // each write grows the list: the growth and the write both tell

    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 0), u"/music/a_b%20c.wav");
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 1), u"");
    EXPECT_EQ(GetText(PLAY_ENTRY_TITLE + 1), u"Second");
    EXPECT_EQ(GetInt(PLAY_ENTRY_DURATION + 0), -1);
    EXPECT_EQ(GetInt(PLAY_ENTRY_DURATION + 2), duration);
    EXPECT_EQ(GetInt(PLAY_ENTRY_DURATION + 0), -1);
    // The display title: the title, else the name made from the path.
    WChar name[PLAY_PATH_CHARS];
    PlayerEntryDisplayName(name, PLAY_PATH_CHARS, u"/music/a_b%20c.wav");
    EXPECT_EQ(GetText(PLAY_ENTRY_NAME + 0), std::u16string(name));
    EXPECT_EQ(GetText(PLAY_ENTRY_NAME + 1), u"Second");
    EXPECT_TRUE(PlayerEntry(P, 0)->Fresh);

    // A null path is the empty path.
    EXPECT_EQ(NodeSet(Play, PLAY_ENTRY_PATH + 0, nullptr, 0), 0);
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 0), u"");

    // User values exist only for entries that exist, and tell nobody.
    changes = 0;
    EXPECT_EQ(SetInt(PLAY_ENTRY_USER + 3, 7), ERR_INVALIDPARAM);
    EXPECT_EQ(SetInt(PLAY_ENTRY_USER + 2, 7), 0);
    EXPECT_EQ(GetInt(PLAY_ENTRY_USER + 2), 7);
    EXPECT_EQ(changes, 0);

    int result = 0;
    GetText(PLAY_ENTRY_PATH + 3, &result);
    EXPECT_EQ(result, ERR_INVALIDPARAM);
    GetText(PLAY_ENTRY_NAME + 3, &result);
    EXPECT_EQ(result, ERR_INVALIDPARAM);
    // Between the entry families lies nothing.
    GetInt(0x3000, &result);
    EXPECT_EQ(result, ERR_INVALIDPARAM);
}

TEST_F(PlayerPlaylistTest, EntriesEnumerateAfterTheDeclaredIds) {
    Start();
    Array declared{};
    NodeEnum(Play, &declared);
    const std::vector<int> head(ArrayBegin<int>(&declared), ArrayEnd<int>(&declared));
    ArrayFree(&declared);
    SetEntries({u"/a.wav", u"/b.wav", u"/c.wav"});
    Array ids{};
    NodeEnum(Play, &ids);
    const std::vector<int> all(ArrayBegin<int>(&ids), ArrayEnd<int>(&ids));
    ArrayFree(&ids);
    std::vector<int> expected = head;
    for (int id : {0x1000, 0x2000, 0x4000, 0x1001, 0x2001, 0x4001, 0x1002, 0x2002, 0x4002})
        expected.push_back(id);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(uint32_t(NodeGetMeta(Play, 0x1002, META_PARAM)), 0x404u);
    EXPECT_EQ(uint32_t(NodeGetMeta(Play, 0x2fff, META_PARAM)), 0x404u);
    // Saved durations are times; an unknown one (-1) is not saved at all.
    const Tick duration = 5 * TICKS_PER_SECOND;
    ASSERT_EQ(NodeSet(Play, 0x4002, &duration, sizeof(duration)), 0);
    EXPECT_EQ(uint32_t(NodeGetMeta(Play, 0x4002, META_PARAM)), 0x40du);
    EXPECT_EQ(uint32_t(NodeGetMeta(Play, 0x4fff, META_PARAM)), 0x40du);
    EXPECT_EQ(uint32_t(NodeGetMeta(Play, 0x4001, META_PARAM)), 0x00du);
}

TEST_F(PlayerPlaylistTest, ThePlaylistSurvivesTheSettingsFile) {
    Start();
    // The longest path an entry holds, escaped by XML and several bytes a character in
    // UTF-8: more than any old limit of the settings file.
    std::u16string longPath = u"/media/";
    while (longPath.size() < PLAY_PATH_CHARS - 1 - 4)
        longPath += longPath.size() % 2 ? u'&' : u'\u00e9';
    longPath += u".wav";
    const std::vector<std::u16string> paths = {u"/music/Tom & Jerry <live>.wav", longPath,
                                               u"/music/\"quoted\" 'song'.wav"};
    SetEntries(paths);
    EXPECT_EQ(SetText(PLAY_ENTRY_TITLE + 0, u"Cat & Mouse"), 0);
    const Tick duration = 90 * TICKS_PER_SECOND;
    EXPECT_EQ(NodeSet(Play, PLAY_ENTRY_DURATION + 2, &duration, sizeof(duration)), 0);
    EXPECT_EQ(SetInt(PLAY_LISTCURR, 2), 0);
    EXPECT_EQ(SetInt(PLAY_REPEAT, PLAY_REPEAT_TRACK), 0);
    Stop();

    const std::string command = "xmllint --noout '" + ConfigFile() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    Start();
    ASSERT_EQ(GetInt(PLAY_LISTCOUNT), 3);
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(GetText(PLAY_ENTRY_PATH + int(i)), paths[i]) << i;
    EXPECT_EQ(GetText(PLAY_ENTRY_TITLE + 0), u"Cat & Mouse");
    EXPECT_EQ(GetText(PLAY_ENTRY_TITLE + 1), u"");
    EXPECT_EQ(GetInt(PLAY_ENTRY_DURATION + 2), duration);
    EXPECT_EQ(GetInt(PLAY_ENTRY_DURATION + 0), -1);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 2);
    EXPECT_EQ(GetInt(PLAY_REPEAT), PLAY_REPEAT_TRACK);
}

TEST_F(PlayerPlaylistTest, OpenReplacesThePlaylistByThePath) {
    Start();
    ListenToHost();
    SetEntries({u"/a.wav", u"/b.wav"});
    ASSERT_EQ(SetInt(PLAY_LISTCURR, 1), 0);
    // The threads do not run: the entry is selected but nothing opens or plays.
    EXPECT_EQ(SetText(PLAY_OPEN, u"/music/new.wav"), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 1);
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 0), u"/music/new.wav");
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 0);
    EXPECT_EQ(GetText(FMNG_URL), u"/music/new.wav");
    EXPECT_EQ(GetInt(PLAY_PLAY), 0);
    // An empty path leaves an empty list.
    EXPECT_EQ(SetText(PLAY_OPEN, u""), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 0);
    EXPECT_EQ(GetText(FMNG_URL), u"");
}

// A path longer than an entry holds is never cut to another file's name: set as an entry's
// path it is refused; opened, it is told as too long and the list stays empty.
TEST_F(PlayerPlaylistTest, APathTooLongForAnEntryIsRefusedNotCut) {
    Start();
    static std::u16string told;
    told.clear();
    Ctx->ErrorHandler = [](void*, FourCC, const WChar* text) { told = text; };
    const std::u16string tooLong = u"/" + std::u16string(PLAY_PATH_CHARS, u'x') + u".wav";
    SetEntries({u"/a.wav"});
    EXPECT_EQ(SetText(PLAY_ENTRY_PATH + 0, tooLong), ERR_INVALIDPARAM);
    EXPECT_EQ(SetText(PLAY_ENTRY_PATH + 1, tooLong), ERR_INVALIDPARAM);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 1);
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 0), u"/a.wav");
    SetText(PLAY_OPEN, tooLong);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 0);
    EXPECT_NE(told.find(u"Path too long"), std::u16string::npos);
    Ctx->ErrorHandler = nullptr;
}

TEST_F(PlayerPlaylistTest, ShrinkingBelowTheCurrentEntryMakesTheFirstCurrent) {
    Start();
    SetEntries({u"/a", u"/b", u"/c", u"/d"});
    ASSERT_EQ(SetInt(PLAY_LISTCURR, 3), 0);
    ListenToHost();
    EXPECT_EQ(SetInt(PLAY_LISTCOUNT, 2), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 0);
    EXPECT_EQ(HostCallsOf(PLAY_DURATIONSET), 1);
    EXPECT_EQ(HostCalls.front(), (HostCall{PLAY_DURATIONSET, 0}));
    EXPECT_EQ(GetText(PLAY_LISTPOS), u"1 / 2");
    // New entries are empty, of unknown duration and fresh.
    EXPECT_EQ(SetInt(PLAY_LISTCOUNT, 3), 0);
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 2), u"");
    EXPECT_EQ(GetInt(PLAY_ENTRY_DURATION + 2), -1);
    EXPECT_TRUE(PlayerEntry(P, 2)->Fresh);
    EXPECT_EQ(SetInt(PLAY_LISTCOUNT, -1), ERR_INVALIDPARAM);
    EXPECT_EQ(SetInt(PLAY_LISTCOUNT, PLAY_MAX_ENTRIES + 1), ERR_INVALIDPARAM);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 3);
}

TEST_F(PlayerPlaylistTest, ShuffleKeepsThePlayOrderAPermutationWithTheCurrentFirst) {
    Start();
    SetEntries(std::vector<std::u16string>(10, u"/x.wav"));
    ASSERT_EQ(SetInt(PLAY_LISTCURR, 4), 0);
    EXPECT_EQ(PlaylistOrder(P), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(GetInt(PLAY_LISTIDX), 4);
    EXPECT_EQ(SetInt(PLAY_SHUFFLE, 1), 0);
    EXPECT_TRUE(PlaylistIsPermutation(PlaylistOrder(P)));
    EXPECT_EQ(PlayerOrder(P)[0], 4);
    EXPECT_EQ(GetInt(PLAY_LISTIDX), 0);
    // Entries added while shuffling take random places; shrinking keeps the order of the rest.
    EXPECT_EQ(SetInt(PLAY_LISTCOUNT, 16), 0);
    EXPECT_TRUE(PlaylistIsPermutation(PlaylistOrder(P)));
    std::vector<int> kept;
    for (int index : PlaylistOrder(P))
        if (index < 6)
            kept.push_back(index);
    EXPECT_EQ(SetInt(PLAY_LISTCOUNT, 6), 0);
    EXPECT_EQ(PlaylistOrder(P), kept);
    // "ListIdx" selects by play order; outside the list it closes the media.
    EXPECT_EQ(SetInt(PLAY_LISTIDX, 3), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), kept[3]);
    EXPECT_EQ(SetInt(PLAY_LISTIDX, 6), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), kept[3]);
    // Off again: the identity.
    EXPECT_EQ(SetInt(PLAY_SHUFFLE, 0), 0);
    EXPECT_EQ(PlaylistOrder(P), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(PlayerPlaylistTest, ShuffleSwapFollowsItsGenerator) {
    Start();
    SetEntries(std::vector<std::u16string>(10, u"/x.wav"));
    P->ShuffleSeed = 1;
    // 1 x 134775813 + 2428929 = 137204742, and 137204742 mod 10 = 2.
    PlayerShuffleSwap(P, 0, 10);
    EXPECT_EQ(P->ShuffleSeed, 137204742u);
    EXPECT_EQ(PlaylistOrder(P), (std::vector<int>{2, 1, 0, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(PlayerPlaylistTest, SelectionTellsTheHostAndKeepsTheReopenMark) {
    Start();
    SetEntries({u"/a", u"/b", u"/c"});
    ListenToHost();
    P->ReopenNeeded = 0;
    EXPECT_EQ(SetInt(PLAY_LISTCURR, 1), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 1);
    EXPECT_EQ(P->ReopenNeeded, 1);
    EXPECT_EQ(HostCalls, (std::vector<HostCall>{{PLAY_DURATIONSET, 0}}));
    // Outside the list nothing is selected.
    EXPECT_EQ(SetInt(PLAY_LISTCURR, 3), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 1);
    EXPECT_EQ(SetInt(PLAY_SELECT_SILENT, 2), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 2);
}

TEST_F(PlayerPlaylistTest, NextFileWrapsAndPassesOverEntriesThatDoNotOpen) {
    StartSilent();
    SetEntries({Wav("a.wav"), Missing("b.wav"), Wav("c.wav")});
    ASSERT_EQ(SetInt(PLAY_LISTCURR, 2), 0);
    EXPECT_EQ(SetInt(PLAY_NEXTFILE, 1), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 0);
    EXPECT_NE(Reader(), nullptr);
    EXPECT_EQ(SetInt(PLAY_NEXTFILE, 1), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 2) << "the missing entry is passed over";
    EXPECT_EQ(SetInt(PLAY_PREVFILE, 1), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 0);
    EXPECT_EQ(SetInt(PLAY_PREVFILE, 1), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 2) << "backwards it wraps to the last entry";
}

TEST_F(PlayerPlaylistTest, NextStopsWhenNoEntryOpens) {
    StartSilent();
    SetEntries({Missing("a.wav"), Missing("b.wav"), Missing("c.wav")});
    ListenToHost();
    EXPECT_EQ(SetInt(PLAY_NEXTFILE, 1), ERR_NEEDMOREDATA);
    EXPECT_EQ(Reader(), nullptr);
    // The stop: paused, then the position and the view told.
    ASSERT_GE(HostCalls.size(), 3u);
    const std::vector<HostCall> tail(HostCalls.end() - 3, HostCalls.end());
    EXPECT_EQ(tail, (std::vector<HostCall>{{PLAY_PLAY, 0}, {PLAY_PERCENT, 0}, {PLAY_ISVIEWPORT, 1}}));
    EXPECT_EQ(GetInt(PLAY_PLAY), 0);
    EXPECT_EQ(SetInt(PLAY_LISTCOUNT, 0), 0);
    EXPECT_EQ(SetInt(PLAY_NEXTFILE, 1), ERR_NEEDMOREDATA);
}

// "Next" at the last entry: what "Repeat" and "ExitAtEnd" make of the end of the list.
TEST_F(PlayerPlaylistTest, NextAtTheEndFollowsRepeatAndExitAtEnd) {
    const struct {
        int Repeat;
        int ExitAtEnd;
        int Current;   // after "Next" on the last of three entries
        int Exits;     // host calls of "ExitAtEnd"
    } cases[] = {
        {PLAY_REPEAT_OFF, 0, 2, 0},
        {PLAY_REPEAT_OFF, 1, 2, 1},
        {PLAY_REPEAT_ALL, 0, 0, 0},
        {PLAY_REPEAT_ALL, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Repeat " << c.Repeat << " ExitAtEnd " << c.ExitAtEnd);
        StartSilent();
        SetEntries({Wav("a.wav"), Wav("b.wav"), Wav("c.wav")});
        ASSERT_EQ(SetInt(PLAY_LISTCURR, 2), 0);
        ASSERT_EQ(SetInt(PLAY_REPEAT, c.Repeat), 0);
        ASSERT_EQ(SetInt(PLAY_EXITATEND, c.ExitAtEnd), 0);
        HostCalls.clear();
        ListenToHost();
        EXPECT_EQ(SetInt(PLAY_NEXT, 1), 0);
        EXPECT_EQ(GetInt(PLAY_LISTCURR), c.Current);
        EXPECT_EQ(HostCallsOf(PLAY_EXITATEND), c.Exits);
        Stop();
    }
}

TEST_F(PlayerPlaylistTest, RepeatTrackReopensTheSameEntryAtTheEnd) {
    StartSilent();
    SetEntries({Wav("a.wav"), Wav("b.wav")});
    ASSERT_EQ(SetInt(PLAY_REPEAT, PLAY_REPEAT_TRACK), 0);
    EXPECT_EQ(SetInt(PLAY_NEXT_AT_END, 1), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 0);
    EXPECT_NE(Reader(), nullptr);
    // Stepping by hand is not the end of the media.
    EXPECT_EQ(SetInt(PLAY_NEXTFILE, 1), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 1);
}

TEST_F(PlayerPlaylistTest, PrevRestartsAnEntryPlayedForMoreThanTwoSeconds) {
    StartSilent();
    SetEntries({Wav("a.wav", 8000), Wav("b.wav", 8000)});
    ASSERT_EQ(SetInt(PLAY_LISTCURR, 1), 0);
    ASSERT_EQ(SetInt(PLAY_NEXTFILE, 1), 0);
    ASSERT_EQ(SetInt(PLAY_NEXTFILE, 1), 0);
    ASSERT_EQ(GetInt(PLAY_LISTCURR), 1);
    Synchronise();
    // Where the processing thread would have brought it.
    P->MediaTime = 5 * TICKS_PER_SECOND;
    EXPECT_EQ(SetInt(PLAY_PREV, 1), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 1);
    EXPECT_EQ(P->MediaTime, 0);
    P->MediaTime = 1 * TICKS_PER_SECOND;
    EXPECT_EQ(SetInt(PLAY_PREV, 1), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCURR), 0);
}

TEST_F(PlayerPlaylistTest, StopKeepsTheEntryOpenAtItsStartAndCloseMediaCloses) {
    StartSilent();
    SetEntries({Wav("a.wav", 2000)});
    ASSERT_EQ(SetInt(PLAY_NEXTFILE, 1), 0);
    Synchronise();
    P->MediaTime = TICKS_PER_SECOND;
    EXPECT_EQ(NodeSet(Play, PLAY_STOP, nullptr, 0), ERR_INVALIDPARAM);
    EXPECT_NE(Reader(), nullptr);
    EXPECT_EQ(P->MediaTime, 0);
    EXPECT_EQ(GetInt(PLAY_PLAY), 0);
    EXPECT_EQ(NodeSet(Play, PLAY_CLOSEMEDIA, nullptr, 0), ERR_INVALIDPARAM);
    EXPECT_EQ(Reader(), nullptr);
    EXPECT_EQ(GetInt(PLAY_MEDIAOPEN), 0);
}

TEST_F(PlayerPlaylistTest, AKeptStartIsSoughtOnceAndASeekOfItsOwnDropsIt) {
    StartSilent();
    SetEntries({Wav("a.wav", 4000)});
    ASSERT_EQ(SetInt(PLAY_NEXTFILE, 1), 0);
    Synchronise();
    P->PendingStart = 2 * TICKS_PER_SECOND;
    EXPECT_EQ(PlayerSeekPendingStart(P), 0);
    EXPECT_EQ(P->MediaTime, 2 * TICKS_PER_SECOND);
    EXPECT_EQ(P->PendingStart, -1);
    EXPECT_EQ(P->Syncing, 1);
    // Nothing kept: nothing sought.
    P->MediaTime = 3 * TICKS_PER_SECOND;
    EXPECT_EQ(PlayerSeekPendingStart(P), 0);
    EXPECT_EQ(P->MediaTime, 3 * TICKS_PER_SECOND);
    // The user's seek comes first; the start is not sought after it.
    P->PendingStart = 2 * TICKS_PER_SECOND;
    const Tick target = TICKS_PER_SECOND;
    EXPECT_EQ(NodeSet(Play, PLAY_POSITION, &target, sizeof(target)), 0);
    EXPECT_EQ(P->PendingStart, -1);
    EXPECT_EQ(PlayerSeekPendingStart(P), 0);
    EXPECT_EQ(P->MediaTime, target);
}

TEST_F(PlayerPlaylistTest, AddedEntriesCarryTheirStarts) {
    Start();
    SetEntries({u"/a", u"/b"});
    ASSERT_EQ(SetInt(PLAY_LISTCURR, 1), 0);
    const WChar* paths[] = {u"/cue/track2.wav", nullptr};
    const int starts[] = {1024 * 60, 0};
    const PlayerEntriesRecord record{1, 2, paths, starts, {0, 0}};
    P->ReopenNeeded = 0;
    EXPECT_EQ(NodeSet(Play, PLAY_ADDENTRIES, &record, sizeof(record)), 0);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 3);
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 0), u"/a");
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 1), u"/cue/track2.wav");
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 2), u"");
    EXPECT_EQ(PlayerEntryStartTime(P, 1), 60 * TICKS_PER_SECOND);
    EXPECT_EQ(P->ReopenNeeded, 1) << "the current entry was among the written ones";
    EXPECT_EQ(NodeSet(Play, PLAY_ADDENTRIES, &record, sizeof(record) - 1), ERR_INVALIDPARAM);
}

TEST_F(PlayerPlaylistTest, WithoutTheLibraryTheListHasNoRows) {
    // A program without its library host.
    Start("desktop", [](Context* ctx) {
        if (NodeClass* host = ClassFind(ctx, CLASS_DBHS))
            ClassUnregister(ctx, host);
        return 0;
    });
    ASSERT_EQ(ContextFindNode(Ctx, CLASS_DBHS), nullptr);
    SetEntries({u"/a", u"/b"});
    Array rows{};
    EXPECT_EQ(NodeGet(Play, PLAY_LIBRARY_ROWS, &rows, sizeof(rows)), 0);
    EXPECT_EQ(ArraySize(&rows), 0u);
    EXPECT_EQ(GetInt(PLAY_CURRENT_ROW), -1);
    EXPECT_EQ(GetInt(PLAY_CANRESUME), 0);
    int result = 0;
    GetText(PLAY_RESUMETIME, &result);
    EXPECT_EQ(result, ERR_INVALIDPARAM);
    // Emptying the list needs no library.
    EXPECT_EQ(NodeSet(Play, PLAY_LIBRARY_ROWS, nullptr, 0), ERR_INVALIDPARAM);
    EXPECT_EQ(GetInt(PLAY_LISTCOUNT), 0);
}

}  // namespace
