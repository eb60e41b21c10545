// The player with the program's own media library: an M3U opened by the player is stored as a
// playlist of items and plays, a pause keeps its position in the item, and the next start with
// KeepList takes the now-playing list back from the library's file; songs the library scanned
// keep their lengths when played, and a list made from the library shows its items.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/node_lifecycle.h"
#include "host/audio/wave_out.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "platform/platform_init.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

std::u16string RealLibWide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::vector<uint32_t> RealLibRows(HeadlessPlayer& player) {
    Array rows{};
    NodeGet(player.Play(), PLAY_LIBRARY_ROWS, &rows, sizeof(rows));
    std::vector<uint32_t> out(ArrayBegin<uint32_t>(&rows), ArrayEnd<uint32_t>(&rows));
    ArrayFree(&rows);
    return out;
}

class PlayerRealLibrary : public host::ConfigHome {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        // The library's file lives in the user's data folder, as in the program.
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        host::WaveOutConfig config;
        config.Player = host::WaveOutPlayer::Null;
        config.Drain = host::WaveOutDrain::RealTime;
        host::SetWaveOutConfig(config);
    }
    void TearDown() override {
        host::ResetWaveOutConfig();
        g_Platform.SHGetSpecialFolderPath = nullptr;
        host::ConfigHome::TearDown();
    }
    // Pumps until the condition holds; a bound against a hang, not a speed check.
    static bool Until(HeadlessPlayer& player, const std::function<bool()>& condition) {
        const auto end = player_test::Clock::now() + 20s;
        while (!condition()) {
            if (player_test::Clock::now() >= end)
                return false;
            player.Pump();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

TEST_F(PlayerRealLibrary, AnM3uIsStoredPlaysKeepsItsPositionAndComesBackAfterARestart) {
    const std::string list = Root + "/music/three.m3u";
    std::filesystem::create_directories(Root + "/music");
    std::ofstream(list) << "#EXTM3U\n" PLAYER_FIXTURES "/list1.wav\n" PLAYER_FIXTURES "/list2.wav\n" PLAYER_FIXTURES
                           "/list3.wav\n";
    std::vector<uint32_t> rows;
    int current = -1;
    {
        HeadlessPlayer player;
        ASSERT_TRUE(player.Start(true, u"NuvoPlayer"));
        ASSERT_EQ(player.SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF), 0);
        ASSERT_EQ(player.SetInt(PLAY_KEEPLIST, 1), 0);
        ASSERT_EQ(player.Open(RealLibWide(list)), 0);
        ASSERT_TRUE(Until(player, [&] { return player.GetInt(PLAY_LISTCOUNT) == 3; }));
        Node* view = LibraryGetView(ContextFindNode(player.Ctx, CLASS_DBHS), 0);
        ASSERT_NE(view, nullptr);
        // One stored playlist holding the three items the player plays.
        Array lists{};
        ASSERT_EQ(LibraryViewQueryLists(view, nullptr, nullptr, &lists), 0);
        ASSERT_EQ(ArrayCount<uint32_t>(&lists), 1u);
        const int stored = int(ArrayBegin<uint32_t>(&lists)[0]);
        ArrayFree(&lists);
        WChar title[64];
        EXPECT_EQ(LibraryViewGetListText(view, stored, FCC("TIT2"), title, 64), 0);
        EXPECT_EQ(std::u16string(title), u"three");
        Array held{};
        LibraryViewGetListArray(view, stored, LIBRARY_COL_ITEM, &held);
        rows = RealLibRows(player);
        EXPECT_EQ(rows, std::vector<uint32_t>(ArrayBegin<uint32_t>(&held), ArrayEnd<uint32_t>(&held)));
        ArrayFree(&held);
        ASSERT_EQ(rows.size(), 3u);
        for (size_t i = 0; i < rows.size(); ++i) {
            WChar path[1024];
            LibraryViewGetItemPath(view, int(rows[i]), path, 1024);
            // Held as the file's own path.
            EXPECT_EQ(std::u16string(path), RealLibWide(PLAYER_FIXTURES "/list" + std::to_string(i + 1) + ".wav"));
        }
        // It plays; a pause keeps the position in the item.
        ASSERT_TRUE(player.WaitFor(PLAY_DURATIONSET, 1, 20s));
        ASSERT_TRUE(Until(player, [&] { return player.GetInt(PLAY_PLAY) == 1; }));
        ASSERT_EQ(player.SetInt(PLAY_NEXTFILE, 1), 0);
        ASSERT_TRUE(Until(player, [&] { return player.GetInt(PLAY_LISTCURR) == 1 && player.GetInt(PLAY_PLAY) == 1; }));
        // Played into: the position has left the start (on a loaded machine that can take
        // longer than any fixed wait).
        ASSERT_TRUE(Until(player, [&] {
            Fraction at{0, 0};
            return NodeGet(player.Play(), PLAY_PERCENT, &at, sizeof(at)) == 0 && at.Num > 0 &&
                   at.Den > 0;
        }));
        ASSERT_EQ(player.SetInt(PLAY_PLAY, 0), 0);
        current = player.GetInt(PLAY_CURRENT_ROW);
        EXPECT_EQ(current, int(rows[1]));
        int num = 0, den = 0;
        EXPECT_EQ(LibraryViewGetItemInt(view, current, LIBRARY_COL_RESUME_NUM, &num), 0);
        EXPECT_EQ(LibraryViewGetItemInt(view, current, LIBRARY_COL_RESUME_DEN, &den), 0);
        EXPECT_GT(num, 0);
        EXPECT_GT(den, num);
    }
    ASSERT_TRUE(std::filesystem::exists(DataFolder() + "/library.db"));
    // The next start finds the now-playing list in the library and hands it to the player, as
    // the application window does at its start with KeepList set.
    HeadlessPlayer again;
    ASSERT_TRUE(again.Start(true, u"NuvoPlayer"));
    EXPECT_EQ(again.GetInt(PLAY_KEEPLIST), 1);
    Node* view = LibraryGetView(ContextFindNode(again.Ctx, CLASS_DBHS), LIBRARY_VIEW_PLAYER);
    Array kept{};
    ASSERT_EQ(LibraryViewGetStateArray(view, LIBRARY_COL_ITEM, &kept), 0);
    EXPECT_EQ(std::vector<uint32_t>(ArrayBegin<uint32_t>(&kept), ArrayEnd<uint32_t>(&kept)), rows);
    int index = -1, audio = 0, video = 0, subtitle = 0, num = 0, den = 0;
    ASSERT_EQ(LibraryViewGetNowPlaying(view, &index, &audio, &video, &subtitle, &num, &den), 0);
    EXPECT_EQ(index, 1);
    NodeSet(again.Play(), PLAY_LIBRARY_ROWS, &kept, sizeof(kept));
    ArrayFree(&kept);
    EXPECT_EQ(again.GetInt(PLAY_LISTCOUNT), 3);
    EXPECT_EQ(RealLibRows(again), rows);
    ASSERT_EQ(NodeSet(again.Play(), PLAY_LISTCURR, &index, sizeof(index)), 0);
    EXPECT_EQ(again.GetInt(PLAY_CURRENT_ROW), current);
}

// Two tagged songs and a tone without tags in a folder the library scans with its own reader.
class PlayerScannedLibrary : public PlayerRealLibrary {
protected:
    void SetUp() override {
        PlayerRealLibrary::SetUp();
        Music = Root + "/music";
        Files = {Music + "/song1.ogg", Music + "/song2.ogg", Music + "/tone.wav"};
        std::filesystem::create_directories(Music);
        for (const char* name : {"song1.ogg", "song2.ogg"})
            std::filesystem::copy_file(std::string(PLAYER_FIXTURES "/") + name, Music + "/" + name);
        std::filesystem::copy_file(PLAYER_FIXTURES "/list1.wav", Music + "/tone.wav");
    }
    void TearDown() override {
        Player.End();
        PlayerRealLibrary::TearDown();
    }
    // Starts the player and scans the folder; each file's row and the length the scan read.
    void StartAndScan() {
        ASSERT_TRUE(Player.Start(true, u"NuvoPlayer"));
        ASSERT_EQ(Player.SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF), 0);
        Node* host = ContextFindNode(Player.Ctx, CLASS_DBHS);
        View = LibraryGetView(host, 0);
        ASSERT_NE(View, nullptr);
        const int source = LibraryViewAddSource(View, RealLibWide(Music).c_str(), 1, 1, 1, 1);
        ASSERT_GT(source, 0);
        ASSERT_EQ(LibraryScanSource(source, 1), 0);
        ASSERT_TRUE(Until(Player, [&] { return LibraryScanStep(host) == 0; }));
        for (const std::string& file : Files) {
            Rows.push_back(LibraryViewAddItem(View, RealLibWide(file).c_str(), 0, -1, 1));
            ASSERT_GT(Rows.back(), 0) << file;
            Lengths.push_back(Length(Rows.back()));
            EXPECT_GT(Lengths.back(), TICKS_PER_SECOND / 2) << file << ": the scan read its length";
        }
    }
    int Length(int row) {
        int length = 0;
        EXPECT_EQ(LibraryViewGetItemInt(View, row, FACT_DURATION, &length), 0);
        return length;
    }

    std::string Music;
    std::vector<std::string> Files;
    HeadlessPlayer Player;
    Node* View = nullptr;
    std::vector<int> Rows, Lengths;
};

// Playing a song and going on to the next while it plays leaves both lengths as the scan found
// them: the player may not know a length yet when it reports what it has of a file.
TEST_F(PlayerScannedLibrary, PlayingKeepsTheLengthsTheScanFound) {
    StartAndScan();
    // Played as a list of the two songs (as the file dialog or the settings give it): the
    // first until its position moves, then Next.
    for (int i = 0; i < 2; ++i) {
        const std::u16string path = RealLibWide(Files[size_t(i)]);
        ASSERT_EQ(NodeSet(Player.Play(), PLAY_ENTRY_PATH + i, path.c_str(), (path.size() + 1) * sizeof(WChar)), 0);
    }
    ASSERT_EQ(Player.SetInt(PLAY_LISTCURR, 0), 0);
    ASSERT_EQ(Player.SetInt(PLAY_PLAY, 1), 0);
    ASSERT_TRUE(Until(Player, [&] { return Player.GetInt(PLAY_LISTCOUNT) == 2 && Player.GetInt(PLAY_PLAY) == 1; }));
    const auto playedInto = [&] {
        Fraction at{0, 0};
        return NodeGet(Player.Play(), PLAY_PERCENT, &at, sizeof(at)) == 0 && at.Num > 0 && at.Den > 0;
    };
    ASSERT_TRUE(Until(Player, playedInto));
    ASSERT_EQ(Player.SetInt(PLAY_NEXTFILE, 1), 0);
    ASSERT_TRUE(Until(Player, [&] { return Player.GetInt(PLAY_LISTCURR) == 1 && Player.GetInt(PLAY_PLAY) == 1; }));
    ASSERT_TRUE(Until(Player, playedInto));
    ASSERT_EQ(Player.SetInt(PLAY_PLAY, 0), 0);
    for (int i = 0; i < 20; ++i)
        Player.Pump();
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(Length(Rows[i]), Lengths[i]) << Files[i] << " keeps its length";
}

// A list replaced from the library shows each new item's title and length, where its rows
// showed the entries played before.
TEST_F(PlayerScannedLibrary, AListFromTheLibraryShowsItsItemsTitlesAndLengths) {
    StartAndScan();
    for (int i = 0; i < 4; ++i) {
        const std::u16string path = RealLibWide(Root + "/played" + std::to_string(i) + ".ogg");
        const Tick stale = 99 * TICKS_PER_SECOND;
        ASSERT_EQ(NodeSet(Player.Play(), PLAY_ENTRY_PATH + i, path.c_str(), (path.size() + 1) * sizeof(WChar)), 0);
        ASSERT_EQ(NodeSet(Player.Play(), PLAY_ENTRY_TITLE + i, u"Old - Played", sizeof(u"Old - Played")), 0);
        ASSERT_EQ(NodeSet(Player.Play(), PLAY_ENTRY_DURATION + i, &stale, sizeof(stale)), 0);
    }
    Array replaced{};
    for (const int row : {Rows[1], Rows[2]})
        ArrayAppend(&replaced, &row, sizeof(row), 0);
    NodeSet(Player.Play(), PLAY_LIBRARY_ROWS, &replaced, sizeof(replaced));
    ArrayFree(&replaced);
    ASSERT_EQ(Player.GetInt(PLAY_LISTCOUNT), 2);
    // An item without tags is titled by its file's name.
    const struct {
        std::u16string Name;
        Tick Length;
    } expected[] = {{u"Band - Song 2", Lengths[1]}, {u"tone.wav", Lengths[2]}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        WChar name[PLAY_TITLE_CHARS] = {};
        ASSERT_EQ(NodeGet(Player.Play(), PLAY_ENTRY_NAME + i, name, sizeof(name)), 0);
        EXPECT_EQ(std::u16string(name), expected[i].Name);
        Tick length = 0;
        ASSERT_EQ(NodeGet(Player.Play(), PLAY_ENTRY_DURATION + i, &length, sizeof(length)), 0);
        EXPECT_EQ(length, expected[i].Length);
    }
}

}  // namespace
