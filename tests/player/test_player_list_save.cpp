// Writing playlist files through a stand-in writer class, which logs each call and writes one
// line per entry: the paths relative to the file's folder, the titles and durations, and the
// old file left whole when a write fails.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "sources/playlists/playlist.h"
#include "tests/player/player_params_fixture.h"
#include "tests/support/two_writers.h"

namespace {

// SetUp registers both ids anew for each test. A save is handed one of them, and that choice alone
// decides whether SaveWriteEntry runs.
constexpr FourCC CLASS_LSTW = FCC("LSTW");   // writes "url|title|duration" lines
constexpr FourCC CLASS_LSTR = FCC("LSTR");   // a playlist class that cannot write

// One call of the writer as it was received. The defaulted comparison covers all four fields, so a
// whole vector of calls can be checked against an expected one at once.
struct SaveCall {
    std::u16string Url;
    std::u16string Title;
    Tick Duration;
    bool End;
    bool operator==(const SaveCall&) const = default;
};

// FailAt is compared with the zero-based index of a call: 0 fails the first entry, and -1 matches
// no call, so nothing fails.
struct SaveWriterLog {
    std::vector<SaveCall> Calls;
    int FailAt = -1;   // the call that answers ERR_WRITE
};

// SaveWriteEntry is a plain function that gets no pointer to the test, so it reaches the log
// through this global. It must point to a live log before a save uses CLASS_LSTW.
SaveWriterLog* gSaveWriter = nullptr;

// Called once per entry and once more with a null url to close the list. A call is logged before
// it may fail, so the failing call is in the log too.
int SaveWriteEntry(PlaylistNode* list, const WChar* url, const WChar* title, Tick duration) {
    // The size before the push is the index of this call.
    const int call = int(gSaveWriter->Calls.size());
    // A string cannot be built from a null pointer, so null becomes empty text. End then still
    // tells the closing call from an entry whose url is empty.
    gSaveWriter->Calls.push_back({url ? url : u"", title ? title : u"", duration, url == nullptr});
    // The failing call writes nothing itself, but the lines of the calls before it have already
    // been handed over, so a late failure tests a half-written list.
    if (call == gSaveWriter->FailAt)
        return ERR_WRITE;
    if (!url) {
        PlaylistWrite(list, u"#end\n");
        return 0;
    }
    PlaylistWritef(list, u"%s|%s|%d\n", url, title, duration);
    return 0;
}

// Both classes build on CLASS_FMTL. Only the first sets WriteEntry; the second leaves it out,
// which is what makes a save with it fail.
const NodeMeta SaveWriterTable[] = {
    NM_CLASS(CLASS_LSTW),
    NM_SIZE(sizeof(PlaylistNode)),
    NM_DEFAULT_FN(PlaylistNode, WriteEntry, SaveWriteEntry),
    NM_END_NEXT(CLASS_FMTL),

    NM_CLASS(CLASS_LSTR),
    NM_SIZE(sizeof(PlaylistNode)),
    NM_END(CLASS_FMTL),
};

// Widens byte by byte, which is right only for ASCII: a multi-byte UTF-8 character would become
// several wrong UTF-16 units.
std::u16string SaveU16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class PlayerListSaveTest : public PlayerParamsTest {
protected:
    // The log is hooked up before anything can save, and the folder is created here because a save
    // does not create a missing one.
    void SetUp() override {
        PlayerParamsTest::SetUp();
        gSaveWriter = &Log;
        Start();
        ClassRegisterTable(ContextNode(Ctx), SaveWriterTable);
        Music = Root + "/music";
        std::filesystem::create_directories(Music);
    }
    // The global is cleared last, so the log can still be reached while the base class takes the
    // player down.
    void TearDown() override {
        PlayerParamsTest::TearDown();
        gSaveWriter = nullptr;
    }
    // Binary mode keeps the line ends as they are on disk, which the expected texts spell out. A
    // missing file reads as empty text.
    std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // The property of entry i is the base id plus i. A failed ASSERT here leaves only this helper,
    // and the test goes on.
    void AddEntry(int i, const std::u16string& path, const std::u16string& title, Tick duration) {
        ASSERT_EQ(SetText(PLAY_ENTRY_PATH + i, path), 0);
        ASSERT_EQ(SetText(PLAY_ENTRY_TITLE + i, title), 0);
        ASSERT_EQ(NodeSet(Play, PLAY_ENTRY_DURATION + i, &duration, sizeof(duration)), 0);
    }
    // The order of a directory iterator is unspecified, so the names are sorted before they are
    // compared.
    std::vector<std::string> FolderFiles() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Music))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    SaveWriterLog Log;
    std::string Music;
};

TEST_F(PlayerListSaveTest, EntriesAreWrittenRelativeToTheFilesFolder) {
    // Written as 81920 below, which makes 16384 ticks a second.
    AddEntry(0, SaveU16(Music + "/a.wav"), u"Song A", 5 * TICKS_PER_SECOND);
    AddEntry(1, SaveU16(Music + "/sub/b.wav"), u"", -1);
    AddEntry(2, u"http://example.com/c.mp3", u"Stream", -1);
    const std::string target = Music + "/list.lst";
    PlayerSavePlaylist(P, SaveU16(target).c_str(), CLASS_LSTW);

    // Three entries give four calls: the closing one has a null url and title, logged as empty,
    // and a duration of 0.
    const std::vector<SaveCall> calls = {
        {u"a.wav", u"Song A", 5 * TICKS_PER_SECOND, false},
        {u"sub/b.wav", u"", -1, false},
        {u"http://example.com/c.mp3", u"Stream", -1, false},
        {u"", u"", 0, true},
    };
    EXPECT_EQ(Log.Calls, calls);
    // The writer ends its lines with a bare line feed; the file holds a carriage return before
    // each one.
    EXPECT_EQ(Read(target), "a.wav|Song A|81920\r\nsub/b.wav||-1\r\n"
                            "http://example.com/c.mp3|Stream|-1\r\n#end\r\n");
    EXPECT_EQ(FolderFiles(), std::vector<std::string>{"list.lst"}) << "no temporary file stays";
}

// A save that fails anywhere leaves the file that was there before, and nothing beside it.
TEST_F(PlayerListSaveTest, AFailedSaveLeavesTheOldFile) {
    // Two entries make calls 0 and 1, and the closing call is 2, so the three FailAt values cover
    // every call of the save.
    const struct {
        const char* Name;
        FourCC Class;
        int FailAt;
    } cases[] = {
        {"first entry fails", CLASS_LSTW, 0},
        {"second entry fails", CLASS_LSTW, 1},
        {"the end fails", CLASS_LSTW, 2},
        {"the class cannot write", CLASS_LSTR, -1},
    };
    AddEntry(0, SaveU16(Music + "/a.wav"), u"", -1);
    AddEntry(1, SaveU16(Music + "/b.wav"), u"", -1);
    const std::string target = Music + "/list.lst";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The temporary stream is closed at the end of this statement, so the old text is on disk
        // before the save starts.
        std::ofstream(target, std::ios::binary) << "old list\n";
        // Without a fresh log the indexes would run on from the last case and FailAt would match
        // the wrong call or none.
        Log = SaveWriterLog{};
        Log.FailAt = c.FailAt;
        PlayerSavePlaylist(P, SaveU16(target).c_str(), c.Class);
        EXPECT_EQ(Read(target), "old list\n");
        EXPECT_EQ(FolderFiles(), std::vector<std::string>{"list.lst"});
    }
}

// Two processes saving one playlist file at once (two instances of the program): every file
// left is one save's whole, and no temporary file stays.
TEST_F(PlayerListSaveTest, TwoWritersAtOnceNeverMixTheirBytes) {
    const std::string target = Music + "/shared.lst";
    // Builds the paths as one text with a null after each. Letter and count both differ between
    // the lists, so the files differ in content and in length.
    auto list = [&](char letter, int count) {
        std::u16string joined;
        for (int i = 0; i < count; ++i)
            joined += SaveU16(Music + "/" + std::string(40, letter) + std::to_string(i) + ".wav") + u'\0';
        return joined;
    };
    const std::u16string a = list('a', 3000), b = list('b', 2000);
    auto save = [&](const std::u16string& joined) {
        Array paths{};
        ArrayAppend(&paths, joined.data(), joined.size() * sizeof(WChar), 0);
        PlaylistWriteFiles(nullptr, SaveU16(target).c_str(), CLASS_LSTW, &paths, nullptr);
        ArrayFree(&paths);
    };
    // Each list is first saved alone, to learn the exact bytes that a whole file must have.
    save(a);
    const std::string wholeA = Read(target);
    save(b);
    const std::string wholeB = Read(target);
    // If both were equal, the check below could not tell a mixed file from a whole one.
    ASSERT_NE(wholeA, wholeB);
    test_support::ExpectTwoWritersNeverMix(
        [&](int k) {
            Log = SaveWriterLog{};
            save(k ? b : a);
        },
        [&] { return Read(target); }, wholeA, wholeB);
    EXPECT_EQ(FolderFiles(), std::vector<std::string>{"shared.lst"});
}

TEST_F(PlayerListSaveTest, NothingIsWrittenWhereNoFileCanBe) {
    AddEntry(0, SaveU16(Music + "/a.wav"), u"", -1);
    // A folder that does not exist, and a class that is no playlist (the player itself).
    PlayerSavePlaylist(P, SaveU16(Root + "/none/list.lst").c_str(), CLASS_LSTW);
    EXPECT_FALSE(std::filesystem::exists(Root + "/none"));
    PlayerSavePlaylist(P, SaveU16(Music + "/list.lst").c_str(), CLASS_PLAY);
    PlayerSavePlaylist(P, SaveU16(Music + "/list.lst").c_str(), FCC("NONE"));
    PlayerSavePlaylist(P, u"", CLASS_LSTW);
    EXPECT_TRUE(FolderFiles().empty());
    // Naming the player's own class must not replace or delete the running player: the lookup has
    // to give the same node, with its entry unchanged.
    EXPECT_EQ(ContextFindNode(Ctx, CLASS_PLAY), Play) << "the player lives on";
    EXPECT_EQ(GetText(PLAY_ENTRY_PATH + 0), SaveU16(Music + "/a.wav"));
}

// Two durations for three paths: the third entry gets -1. The path that is already relative is
// written as it is.
TEST_F(PlayerListSaveTest, PathListsAreWrittenWithTheirDurations) {
    const std::u16string joined = SaveU16(Music + "/a.wav") + u'\0' + u"sub/b.wav" + u'\0' +
                                  SaveU16(Music + "/c.wav");   // the last one unterminated
    Array paths{};
    ArrayAppend(&paths, joined.data(), joined.size() * sizeof(WChar), 0);
    Array durations{};
    const int known[] = {7, 9};
    ArrayAppend(&durations, known, sizeof(known), 0);
    const std::string target = Music + "/export.lst";
    PlaylistWriteFiles(nullptr, SaveU16(target).c_str(), CLASS_LSTW, &paths, &durations);
    EXPECT_EQ(Read(target), "a.wav||7\r\nsub/b.wav||9\r\nc.wav||-1\r\n#end\r\n");

    // No paths: no file.
    Array none{};
    // The export above has filled the log, so it is emptied to show that this call never reaches
    // the writer. The durations are not empty here, so the missing paths alone decide.
    Log = SaveWriterLog{};
    PlaylistWriteFiles(nullptr, SaveU16(Music + "/empty.lst").c_str(), CLASS_LSTW, &none,
                       &durations);
    EXPECT_TRUE(Log.Calls.empty());
    EXPECT_FALSE(std::filesystem::exists(Music + "/empty.lst"));
    ArrayFree(&paths);
    ArrayFree(&durations);
}

}  // namespace
