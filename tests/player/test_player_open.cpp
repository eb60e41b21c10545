// Opening media: the reader candidates and what they are given, the probe and the rewind after
// it, playlists expanded in place, redirects, the messages of failed opens, titles and names.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/tags.h"
#include "runtime/errors.h"
#include "tests/player/player_fixture.h"

namespace {

using PlayerOpenTest = PlayerFixture;

// The single stream that the scripted readers below offer when they accept a file.
const TestStream kAudio{PACKET_AUDIO, TEST_AUDIO_TAG, u"", u""};

// The values are the streams, whether the reader accepts, the bytes it reads before answering, and
// the URL it redirects to, empty for none.
ReaderScript Playable() { return ReaderScript{{kAudio}, 1, 0, u""}; }

// The reader accepts the file and also names another URL. Where that URL is not followed, the open
// can therefore still succeed with the file itself.
ReaderScript RedirectTo(const std::u16string& url) { return ReaderScript{{kAudio}, 1, 0, url}; }

// The reader parameters that the player sets, in the order set, from the block limit (after the
// node's creation) up to the input.
std::vector<int> SetsUpToInput(const std::vector<int>& sets) {
    // Stays empty if the block limit was never set, so a missing start shows up as a mismatch in
    // the caller.
    std::vector<int> ids;
    auto id = std::find(sets.begin(), sets.end(), READER_BLOCKLIMIT);
    for (; id != sets.end(); ++id) {
        // The input is added before the loop ends, so it is the last id of the result. Later sets,
        // such as those of a second candidate, are left out.
        ids.push_back(*id);
        if (*id == READER_INPUT)
            break;
    }
    return ids;
}

// The input has to come last, since the other parameters must be in place when the reader gets it.
// The same order is expected for a local and for a network URL.
TEST_F(PlayerOpenTest, EveryReaderCandidateGetsItsParametersInOrderEndingWithTheInput) {
    const ReaderScript refusing{{}, 0, 0, u""};
    const std::u16string url = AddScripted(u"simu://media/a.ptr", refusing);
    // The same bytes under a network URL, so only the address differs between the two passes.
    world.Files[u"http://host/a.ptr"] = world.Files[url];
    for (const std::u16string& path : {url, std::u16string(u"http://host/a.ptr")}) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        // The sets of the previous pass would otherwise be found first and be checked again.
        world.ReaderSets.clear();
        OpenOnly(path);
        const std::vector<int> expected = {READER_BLOCKLIMIT,     READER_AUTOREADSIZE,
                                           READER_ALIGNMENT,      READER_PRELOAD,
                                           READER_FINDSUBTITLES,  READER_META,
                                           READER_STREAMREADY,    READER_RESET,
                                           READER_INPUT};
        EXPECT_EQ(SetsUpToInput(world.ReaderSets), expected);
    }
}

// Values that depend on the URL: remote entries read in smaller pieces and look for no
// subtitle files beside them.
TEST_F(PlayerOpenTest, ANetworkEntryReadsByteWiseAndFindsNoSubtitles) {
    struct Case {
        const char16_t* Url;
        int AutoReadSize;
        int32_t Alignment;
        int FindSubTitles;
    };
    // The local entry expects an alignment of 4096 and a subtitle search; the network entry
    // expects an alignment of 1, automatic read size on and no search.
    const Case cases[] = {
        {u"simu://media/a.ptr", 0, 4096, 1},
        {u"http://host/a.ptr", 1, 1, 0},
    };
    // Both files are made from script index 0, so the one reader script serves both URLs.
    world.Scripts.push_back(Playable());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Url, c.Url + 18));
        world.Files[c.Url] = ScriptedFile(0);
        ASSERT_EQ(OpenOnly(c.Url), 0);
        ReaderNode* reader = AsReader(player->Reader);
        EXPECT_EQ(reader->AutoReadSize, c.AutoReadSize);
        EXPECT_EQ(reader->Buffer.Alignment, c.Alignment);
        // The block limit comes from the player and does not depend on the kind of URL.
        EXPECT_EQ(reader->Buffer.BlockLimit, player->BlockTarget);
        // The expected AutoReadSize is 1 just for the network entry, so it serves as the expected
        // Network flag too.
        EXPECT_EQ(player->Network, c.AutoReadSize);
        EXPECT_EQ(player->MediaOpen, 1);
        EXPECT_EQ(player->Syncing, 1);
        EXPECT_EQ(player->MediaTime, 0);
    }
}

// The next candidate always starts just after the probe, which it gets as its first bytes.
TEST_F(PlayerOpenTest, AReaderThatReadPastTheProbeAndRefusedLeavesTheInputAtTheProbesEnd) {
    struct Case {
        size_t ReadBytes;
        std::vector<FilePos> Seeks;
    };
    // The probe is 4096 bytes long. A reader that takes 100 stays inside it, so the input has not
    // moved and no seek is needed; one that takes 6000 has moved the input on, so it is sought
    // back to 4096.
    const Case cases[] = {{100, {}}, {6000, {4096}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ReadBytes);
        world.Seeks.clear();
        world.Starts.clear();
        const ReaderScript refusing{{}, 0, c.ReadBytes, u""};
        // The first candidate refuses, yet the open succeeds, because the next one, CLASS_PTR2,
        // accepts.
        ASSERT_EQ(OpenOnly(AddScripted(u"simu://media/a.ptr", refusing)), 0);
        EXPECT_EQ(ClassOf(player->Reader), CLASS_PTR2);
        EXPECT_EQ(world.Seeks, c.Seeks);
        ASSERT_EQ(world.Starts.size(), 2u);
        EXPECT_EQ(world.Starts[1].Class, CLASS_PTR2);
        // The input stands behind the probe while the first bytes handed over are still those of
        // the file's start: they come from the probe kept in memory, not from a second read.
        EXPECT_EQ(world.Starts[1].Position, 4096);
        EXPECT_EQ(world.Starts[1].First, "PTRD");
    }
}

TEST_F(PlayerOpenTest, FailedOpensEndWithTheirMessageAndNothingOpen) {
    world.Files[u"simu://media/empty.ptr"] = {};
    world.Files[u"simu://media/junk.ptr"] = {'j', 'u', 'n', 'k'};
    world.Files[u"simu://media/x.exe"] = {'M', 'Z', 0, 0};
    struct Case {
        const char16_t* Url;
        int Result;
        const char16_t* Message;   // null: none
    };
    // Result and message do not go together one to one. An empty file reports "File not found!"
    // but returns ERR_NOTSUPPORTED, a missing one returns ERR_FILENOTFOUND without a message from
    // the player, and an empty URL is no error at all.
    const Case cases[] = {
        {u"simu://media/empty.ptr", ERR_NOTSUPPORTED, u"File not found!\nsimu://media/empty.ptr"},
        {u"simu://media/junk.ptr", ERR_NOTSUPPORTED,
         u"simu://media/junk.ptr\nUnknown file format!"},
        {u"simu://media/x.exe", ERR_NOTSUPPORTED, nullptr},
        {u"simu://media/missing.ptr", ERR_FILENOTFOUND, nullptr},
        {u"", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Url, c.Url + StrLen(c.Url)));
        errors.clear();
        EXPECT_EQ(OpenOnly(c.Url), c.Result);
        if (c.Message) {
            ASSERT_EQ(errors.size(), 1u);
            // Only the end is compared, so text in front of the message does not matter.
            EXPECT_EQ(errors[0].substr(errors[0].size() - StrLen(c.Message)), c.Message);
        } else {
            EXPECT_TRUE(errors.empty());
        }
        // Checked for each case: whatever was opened on the way, input, reader and graph nodes
        // must be gone after the failure.
        EXPECT_EQ(player->Input, nullptr);
        EXPECT_EQ(player->Reader, nullptr);
        EXPECT_EQ(player->MediaOpen, 0);
        EXPECT_EQ(ArraySize(&player->GraphNodes), 0u);
    }
}

// The report of an open that a set made is made with the set's locks held, and the handler
// can tell (the user interface then leaves the box to its loop); a get, and the time after the
// set, hold none.
TEST_F(PlayerOpenTest, AReportMadeUnderTheSetsLocksKnowsThemHeld) {
    world.Files[u"simu://media/empty.ptr"] = {};
    SetEntries({u"simu://media/empty.ptr"});
    // The handler is a lambda without captures, so it can reach only static data. Being static,
    // the vector outlives the test and is cleared in case the test is repeated.
    static std::vector<int> held;
    held.clear();
    node.Ctx->ErrorHandler = [](void*, FourCC, const WChar*) {
        held.push_back(PlayerLocksHeldHere());
    };
    EXPECT_EQ(PlayerLocksHeldHere(), 0);
    // A selection opens once a window runs the player (no thread is started here).
    player->Running = this;
    // Selecting entry 0 through a set opens the empty file, whose failure calls the handler while
    // the set is still running.
    NodeSetInt(&player->Base, PLAY_LISTCURR, 0);
    player->Running = nullptr;
    // One element means exactly one report, and its value 1 means that the locks were held at that
    // moment.
    EXPECT_EQ(held, std::vector<int>{1});
    EXPECT_EQ(PlayerLocksHeldHere(), 0);
    NodeGetInt(&player->Base, PLAY_LISTCURR, 0);
    EXPECT_EQ(PlayerLocksHeldHere(), 0);
}

// Run once with a filter that refuses and once with one that accepts. The counter shows that a
// filter is tried a single time per open, so an accepted one is not wrapped in another.
TEST_F(PlayerOpenTest, AStreamFilterIsPlacedOnceAndNeverStacked) {
    for (const int accepts : {0, 1}) {
        SCOPED_TRACE(accepts);
        world.FilterAccepts = accepts;
        world.FiltersMade = 0;
        ASSERT_EQ(OpenOnly(AddScripted(u"simu://media/a.ptr", Playable())), 0);
        EXPECT_EQ(world.FiltersMade, 1);
        EXPECT_EQ(ClassOf(player->Input), accepts ? CLASS_PFLT : CLASS_PTST);
        // An accepted filter becomes the Input and the original input moves to InputBase. After a
        // refusal the original stays the Input and InputBase has class 0.
        EXPECT_EQ(ClassOf(player->InputBase), accepts ? CLASS_PTST : 0u);
        EXPECT_EQ(ClassOf(player->Reader), CLASS_PTRD);
    }
}

TEST_F(PlayerOpenTest, APlaylistIsReplacedByItsEntriesAndTheFirstEntryOpens) {
    world.Files[u"simu://media/list.ppl"] = PlaylistFile();
    world.Playlist = {u"one.ptr", u"sub/two.ptr"};
    AddScripted(u"simu://media/one.ptr", Playable());
    AddScripted(u"simu://media/two.ptr", Playable());
    // The script is added under the plain folder and its bytes are then copied to the subfolder
    // path, which is the one the playlist leads to.
    world.Files[u"simu://media/sub/two.ptr"] = world.Files[u"simu://media/two.ptr"];
    AddScripted(u"simu://media/first.ptr", Playable());
    AddScripted(u"simu://media/last.ptr", Playable());
    struct Case {
        std::vector<std::u16string> Before;
        int Current;
        std::vector<std::u16string> After;
    };
    // In the second case the list at index 1 is taken out and its two entries come after last.ptr,
    // so three entries become four. Entry 0 is then current, which is first.ptr and not a track of
    // the list.
    const Case cases[] = {
        {{u"simu://media/list.ppl"}, 0, {u"simu://media/one.ptr", u"simu://media/sub/two.ptr"}},
        {{u"simu://media/first.ptr", u"simu://media/list.ppl", u"simu://media/last.ptr"},
         1,
         {u"simu://media/first.ptr", u"simu://media/last.ptr", u"simu://media/one.ptr",
          u"simu://media/sub/two.ptr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Before.size());
        world.Opens.clear();
        SetEntries(c.Before);
        ASSERT_EQ(OpenEntry(c.Current), 0);
        EXPECT_EQ(Entries(), c.After);
        EXPECT_EQ(player->Current, 0);
        // The counts are cleared for each case, so 1 means that the first entry was opened once
        // and not again after the expansion.
        EXPECT_EQ(world.Opens[c.After[0]], 1);
        EXPECT_EQ(ClassOf(player->Reader), CLASS_PTRD);
    }
}

TEST_F(PlayerOpenTest, TheOpenEntryIsSoughtNotReopenedUnlessItIsANetworkEntry) {
    AddScripted(u"simu://media/a.ptr", Playable());
    world.Files[u"http://host/a.ptr"] = world.Files[u"simu://media/a.ptr"];
    for (const std::u16string url : {u"simu://media/a.ptr", u"http://host/a.ptr"}) {
        world.Opens.clear();
        ASSERT_EQ(OpenOnly(url), 0);
        // Only the starts are cleared, not the opens: below, the opens count both calls while the
        // starts count the second one alone.
        world.Starts.clear();
        // The reader has read nothing yet, so the seek to the start may have to wait.
        PlayerOpen(player, 0, 0, 0);
        const bool network = url[0] == u'h';
        // A local entry keeps its single open and starts no reader again; a network entry is
        // opened twice and its reader started anew.
        EXPECT_EQ(world.Opens[url], network ? 2 : 1);
        EXPECT_EQ(world.Starts.size(), network ? 1u : 0u);
    }
}

TEST_F(PlayerOpenTest, RedirectsAreFollowedUpToEightTimesAndTheSameUrlIsIgnored) {
    // c0 -> c1 -> ... -> c9 plays.
    for (int i = 0; i < 10; ++i) {
        // For i = 9 this makes a name past the digits, but it goes unused because c9 plays instead
        // of redirecting.
        const std::u16string next = u"c" + std::u16string(1, char16_t(u'1' + i)) + u".ptr";
        AddScripted(u"simu://media/c" + std::u16string(1, char16_t(u'0' + i)) + u".ptr",
                    i < 9 ? RedirectTo(next) : Playable());
    }
    // The target differs from the file's own URL only in case, so it must be recognised as the
    // same.
    AddScripted(u"simu://media/self.ptr", RedirectTo(u"SIMU://MEDIA/SELF.PTR"));
    AddScripted(u"simu://media/loop.ptr", RedirectTo(u"back.ptr"));
    AddScripted(u"simu://media/back.ptr", RedirectTo(u"loop.ptr"));
    struct Case {
        const char16_t* Url;
        int Result;
        const char16_t* Path;   // the entry's path afterwards
        int Opens;              // opens of every file together
    };
    // From c1 to c9 takes eight redirects, so nine opens, and it plays. From c0 the eighth
    // redirect reaches c8, whose own redirect would be the ninth, so the open fails there. The
    // loop swaps between two files, and after eight swaps it is back at loop.ptr.
    const Case cases[] = {
        {u"simu://media/c1.ptr", 0, u"simu://media/c9.ptr", 9},
        {u"simu://media/c0.ptr", ERR_NOTSUPPORTED, u"simu://media/c8.ptr", 9},
        {u"simu://media/self.ptr", 0, u"simu://media/self.ptr", 1},
        {u"simu://media/loop.ptr", ERR_NOTSUPPORTED, u"simu://media/loop.ptr", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Url, c.Url + StrLen(c.Url)));
        world.Opens.clear();
        errors.clear();
        EXPECT_EQ(OpenOnly(c.Url), c.Result);
        // Each followed redirect replaces the path of the entry instead of adding an entry.
        EXPECT_EQ(Entries(), std::vector<std::u16string>{c.Path});
        int opens = 0;
        for (const auto& [url, n] : world.Opens)
            opens += n;
        EXPECT_EQ(opens, c.Opens);
        EXPECT_EQ(errors.size(), c.Result ? 1u : 0u);
        // The counter must be back at 0 after success and failure alike, or the next open would
        // start with part of its eight redirects used up.
        EXPECT_EQ(player->Redirects, 0);
    }
}

// A network source may lead only to other network URLs: never to a listening socket or a file.
TEST_F(PlayerOpenTest, ANetworkSourceLeadsOnlyToNetworkUrls) {
    AddScripted(u"http://host/b.ptr", Playable());
    AddScripted(u"simu://media/local.ptr", Playable());
    AddScripted(u"tcpserver://host:80/x.ptr", Playable());
    struct Case {
        const char16_t* Target;
        int Followed;
    };
    // The middle target is local and the last is a listening address, so neither is followed
    // although both files exist and could play.
    const Case cases[] = {
        {u"http://host/b.ptr", 1},
        {u"simu://media/local.ptr", 0},
        {u"tcpserver://host:80/x.ptr", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Target, c.Target + StrLen(c.Target)));
        world.Opens.clear();
        AddScripted(u"http://host/r.ptr", RedirectTo(c.Target));
        // The result is 0 even when the target is refused: the redirecting file is playable itself
        // and stays the entry.
        ASSERT_EQ(OpenOnly(u"http://host/r.ptr"), 0);
        EXPECT_EQ(world.Opens[c.Target], c.Followed);
        EXPECT_EQ(Entries()[0], c.Followed ? c.Target : u"http://host/r.ptr");
    }
    world.Files[u"http://host/list.ppl"] = PlaylistFile();
    // The same rule applies to the entries of a playlist. b.ptr becomes a URL on the same host and
    // stays, while the other two are dropped.
    world.Playlist = {u"b.ptr", u"tcpserver://host:80/x.ptr", u"simu://media/local.ptr"};
    ASSERT_EQ(OpenOnly(u"http://host/list.ppl"), 0);
    EXPECT_EQ(Entries(), std::vector<std::u16string>{u"http://host/b.ptr"});
}

// A track of a cue sheet starts inside its file: the start is kept as a time for the first
// synchronisation (a fraction of the duration would land anywhere), and the picture waits for it.
TEST_F(PlayerOpenTest, AnEntrysStartFromTheLibraryIsKeptAsATime) {
    const std::u16string url = AddScripted(u"simu://media/a.ptr", Playable());
    // The open only asks whether a library host exists: any node stands in for it.
    for (Node* host : {static_cast<Node*>(nullptr), equalizer}) {
        SCOPED_TRACE(host ? "library" : "no library");
        player->LibraryHost = host;
        // The entry is made anew for each pass, and its start has to be set before the open reads
        // it.
        SetEntries({url});
        PlayerEntry(player, 0)->Start = 2048;
        player->VideoHeld = 0;
        ASSERT_EQ(OpenEntry(0), 0);
        // The start counts in 1024ths of a second: 2048 / 1024 = 2 seconds, converted to ticks.
        // Without a library it is ignored and -1 means that no start is pending.
        EXPECT_EQ(player->PendingStart, host ? 2 * TICKS_PER_SECOND : -1);
        EXPECT_EQ(player->VideoHeld, host ? 1 : 0);
        // The seek given as a fraction stays unset in both passes; the start travels only as a
        // time.
        EXPECT_EQ(player->PendingSeek.Num, -1);
    }
    // The equalizer must not remain as the library host when the fixture takes the player down.
    player->LibraryHost = nullptr;
}

TEST_F(PlayerOpenTest, TheTitleComesFromTheTagsElseFromTheProgram) {
    const WChar* program = u"NuvoPlayer";
    // The size is in bytes and includes the terminating null, hence the + 1 before the
    // multiplication.
    NodeSet(node.Self(), PLAT_PROJNAME, program, (StrLen(program) + 1) * sizeof(WChar));
    struct Case {
        const char16_t* Title;
        const char16_t* Artist;
        const char16_t* AutoTitle;
    };
    const Case cases[] = {
        {u"Song", u"Band", u"Band - Song"},
        {u"Song", nullptr, u"Song"},
        {nullptr, u"Band", u"Band"},
        {nullptr, nullptr, u"NuvoPlayer"},
    };
    for (const Case& c : cases) {
        // Tags left from the previous case would otherwise show up in the next: the artist of the
        // first case would join the title of the second.
        TextTableClear(&player->Tags);
        if (c.Title)
            PlayerTagReport(player, TAG_TITLE, 0, c.Title);
        if (c.Artist)
            PlayerTagReport(player, TAG_ARTIST, 0, c.Artist);
        PlayerUpdateTitle(player);
        // Artist and title are joined by " - " only when both exist; one alone stands by itself,
        // and the program name is used when there is neither.
        EXPECT_EQ(std::u16string(player->AutoTitleText), c.AutoTitle);
    }
}

TEST_F(PlayerOpenTest, AnEntryWithoutTitleIsNamedByItsPath) {
    struct Case {
        const char16_t* Path;
        const char16_t* Name;
    };
    // A URL without a path has no file name to take, so it is shown whole. Otherwise the last part
    // is used, without its extension, with underscores and %20 turned into spaces; the third and
    // fourth cases cover both kinds of slash.
    const Case cases[] = {
        {u"http://radio.example:8000", u"http://radio.example:8000"},
        {u"http://host/dir/My_Song%20One.mp3", u"My Song One"},
        {u"/music/Some_Band/best_of.ptr", u"best of"},
        {u"\\\\share\\music\\Track%2001.wav", u"Track 01"},
    };
    for (const Case& c : cases) {
        WChar name[PLAY_TITLE_CHARS];
        PlayerEntryDisplayName(name, PLAY_TITLE_CHARS, c.Path);
        EXPECT_EQ(std::u16string(name), c.Name);
    }
}

TEST_F(PlayerOpenTest, TheUrlIsTheCurrentEntrysPathElseTheInputs) {
    WChar url[PLAY_PATH_CHARS];
    // With no entry and no input the call still returns 0 and gives an empty text.
    ASSERT_EQ(PlayerGetUrl(player, url, PLAY_PATH_CHARS), 0);
    EXPECT_EQ(std::u16string(url), u"");
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://media/a.ptr", Playable())), 0);
    ASSERT_EQ(PlayerGetUrl(player, url, PLAY_PATH_CHARS), 0);
    EXPECT_EQ(std::u16string(url), u"simu://media/a.ptr");
    // The list has a single entry, so index 5 names none and the path has to come from the input
    // that is still open.
    player->Current = 5;
    ASSERT_EQ(PlayerGetUrl(player, url, PLAY_PATH_CHARS), 0);
    EXPECT_EQ(std::u16string(url), u"simu://media/a.ptr");
}

}  // namespace
