// The player's list saved as PLS, M3U and ASX files through the program's own format classes,
// and read back with them: urls relative to the file's folder, titles as they were (control
// characters as blanks in the line formats), durations in whole seconds where the format
// keeps them.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/stream.h"
#include "sources/playlists/asx_playlist.h"
#include "sources/playlists/line_playlists.h"
#include "tests/player/player_params_fixture.h"

namespace {

struct FormatSaved {
    std::u16string Url;
    std::u16string Title;
    Tick Duration;
    bool operator==(const FormatSaved&) const = default;
};

std::u16string FormatSaveU16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class PlayerListFormatsTest : public PlayerParamsTest {
protected:
    void SetUp() override {
        PlayerParamsTest::SetUp();
        Start();
        Music = Root + "/music";
        std::filesystem::create_directories(Music + "/sub");
    }
    void AddEntry(int i, const std::u16string& path, const std::u16string& title, Tick duration) {
        ASSERT_EQ(SetText(PLAY_ENTRY_PATH + i, path), 0);
        ASSERT_EQ(SetText(PLAY_ENTRY_TITLE + i, title), 0);
        ASSERT_EQ(NodeSet(Play, PLAY_ENTRY_DURATION + i, &duration, sizeof(duration)), 0);
    }
    // The entries a node of the class reads from the file.
    std::vector<FormatSaved> ReadBack(FourCC classId, const std::string& path) {
        std::vector<FormatSaved> entries;
        Node* list = NodeCreate(classId);
        Node* stream = StreamOpenUrl(FormatSaveU16(path).c_str(), STREAM_READ);
        EXPECT_NE(list, nullptr);
        EXPECT_NE(stream, nullptr);
        if (list && stream && NodeSet(list, PLAYLIST_STREAM, &stream, sizeof(stream)) == 0) {
            WChar url[PLAY_PATH_CHARS];
            WChar title[PLAY_TITLE_CHARS];
            Tick duration = 0;
            while (entries.size() < 16 && PlaylistReadEntry(AsPlaylist(list), url, PLAY_PATH_CHARS,
                                                            title, PLAY_TITLE_CHARS, &duration) == 0)
                entries.push_back({url, title, duration});
            Node* none = nullptr;
            NodeSet(list, PLAYLIST_STREAM, &none, sizeof(none));
        }
        StreamRelease(stream);
        NodeDelete(list);
        return entries;
    }

    std::string Music;
};

TEST_F(PlayerListFormatsTest, SavedListsReadBack) {
    AddEntry(0, FormatSaveU16(Music + "/a.wav"), u"Tom & \"Jerry\" <live>", 61 * TICKS_PER_SECOND + 5);
    AddEntry(1, FormatSaveU16(Music + "/sub/b.wav"), u"", -1);
    AddEntry(2, u"http://example.com/c.mp3?id=1&x=2", u"Two\r\nlines", 3 * TICKS_PER_SECOND);
    const struct {
        const char* Name;
        FourCC Class;
        std::vector<FormatSaved> Expected;
    } cases[] = {
        {"list.pls", CLASS_PLS_,
         {{u"a.wav", u"Tom & \"Jerry\" <live>", 61 * TICKS_PER_SECOND},
          {u"sub/b.wav", u"", -1},
          {u"http://example.com/c.mp3?id=1&x=2", u"Two  lines", 3 * TICKS_PER_SECOND}}},
        {"list.m3u", CLASS_M3U_,
         {{u"a.wav", u"Tom & \"Jerry\" <live>", 61 * TICKS_PER_SECOND},
          {u"sub/b.wav", u"", -1},
          {u"http://example.com/c.mp3?id=1&x=2", u"Two  lines", 3 * TICKS_PER_SECOND}}},
        // ASX keeps no durations; its titles may hold line breaks (CR is dropped on reading).
        {"list.asx", CLASS_RASX,
         {{u"a.wav", u"Tom & \"Jerry\" <live>", -1},
          {u"sub/b.wav", u"", -1},
          {u"http://example.com/c.mp3?id=1&x=2", u"Two\nlines", -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string target = Music + "/" + c.Name;
        PlayerSavePlaylist(P, FormatSaveU16(target).c_str(), c.Class);
        ASSERT_TRUE(std::filesystem::exists(target));
        EXPECT_EQ(ReadBack(c.Class, target), c.Expected);
    }
    std::ifstream asx(Music + "/list.asx", std::ios::binary);
    std::ostringstream text;
    text << asx.rdbuf();
    EXPECT_NE(text.str().find("c.mp3?id=1&amp;x=2"), std::string::npos) << text.str();
}

}  // namespace
