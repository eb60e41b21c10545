// Cue sheets beside a 300 s WAV file: audio tracks in number order with their starts, stops
// and durations, the sheet and track texts as tags, the media file's duration from the
// metadata reader, and the sheets that give no entries.
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/audio_output.h"
#include "engine/codec.h"
#include "engine/flow.h"
#include "engine/format_manager.h"
#include "engine/format_reader.h"
#include "engine/null_outputs.h"
#include "engine/video_output.h"
#include "framework/context_charsets.h"
#include "framework/node_lifecycle.h"
#include "platform/file_stream.h"
#include "sources/playlists/cue_reader.h"
#include "sources/wav_reader.h"
#include "tests/platform/stream_test_support.h"

namespace {

struct CueEntry {
    std::u16string Url;
    std::u16string Title;
    Tick Duration;
    bool operator==(const CueEntry&) const = default;
};

struct CueTag {
    std::string Tag;
    int Entry;
    std::u16string Text;
    bool operator==(const CueTag&) const = default;
};

void PrintTo(const CueEntry& e, std::ostream* out) {
    *out << std::string(e.Url.begin(), e.Url.end()) << "|" << std::string(e.Title.begin(), e.Title.end())
         << "|" << e.Duration;
}

void PrintTo(const CueTag& t, std::ostream* out) {
    *out << t.Tag << "[" << t.Entry << "]=" << std::string(t.Text.begin(), t.Text.end());
}

void CueKeepTag(void* user, FourCC tag, int entry, const WChar* text) {
    const char name[4] = {char(tag), char(tag >> 8), char(tag >> 16), char(tag >> 24)};
    static_cast<std::vector<CueTag>*>(user)->push_back({std::string(name, 4), entry, text});
}

std::u16string CueNumber(int64_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// The WAV's 300 s in ticks; starts are in 1/1024 s, 16 ticks each.
constexpr Tick kCueTotal = 300 * TICKS_PER_SECOND;
constexpr int kCueTicksPerUnit = 16;
// INDEX 01 03:15:37.
constexpr int kCueSecondStart = 195 * 1024 + 37 * 1024 / 75;
constexpr int kCueThirdStart = 250 * 1024;
// The sheet's last write: 2020-01-01 00:00:00 UTC, in seconds since 2001.
constexpr int64_t kCueSheetTime = 599616000;
constexpr int64_t kCueUnixAt2001 = 978307200;

// Tracks out of order, a data track, a REM line after FILE, INDEX 00 before 01.
constexpr const char* kCueSheet = R"(REM GENRE Ambient
REM DATE 2026-01-02
PERFORMER "Band"
TITLE "Album"
FILE "album.wav" WAVE
REM COMMENT "between FILE and TRACK"
  TRACK 02 AUDIO
    TITLE "Second"
    PERFORMER "Guest"
    INDEX 01 03:15:37
  TRACK 01 AUDIO
    TITLE "First"
    SONGWRITER "Writer"
    INDEX 00 00:00:00
    INDEX 01 00:02:00
  TRACK 04 MODE1/2352
    TITLE "Data"
    INDEX 01 04:00:00
  TRACK 03 audio
    TITLE "Third"
    INDEX 01 04:10:00
)";

struct CueTest : StreamTest {
    void SetUp() override {
        StreamTest::SetUp();
        ContextInitCharsets(node.Ctx);
        for (const NodeMeta* table :
             {PlaylistClassTable, CuePlaylistClassTable, ReaderClassTable, WavReaderClassTable,
              FlowClassTable, CodecClassTable, VOUTClassTable, AOUTClassTable,
              NullOutputClassTable, FormatManagerTable})
            node.Register(table);
        std::filesystem::create_directory(Path("sub"));
        const std::string album = std::string(CUE_FIXTURES) + "/album.wav";
        std::filesystem::create_symlink(album, Path("album.wav"));
        std::filesystem::create_symlink(album, Path("sub/album.wav"));
    }
    void TearDown() override {
        if (playlist)
            NodeDelete(playlist);
        if (stream)
            NodeDelete(stream);
        StreamTest::TearDown();
    }
    // Opens the sheet written as album.cue; the tag callback only when asked.
    void Open(const std::string& sheet, bool withTags = true) {
        if (playlist)
            NodeDelete(playlist);
        if (stream)
            NodeDelete(stream);
        tags.clear();
        WriteFile("album.cue", sheet);
        const auto since2001 = std::chrono::seconds(kCueUnixAt2001 + kCueSheetTime);
        std::filesystem::last_write_time(
            Path("album.cue"),
            std::filesystem::file_time_type::clock::from_sys(
                std::chrono::sys_seconds(since2001)));
        playlist = NodeCreate(CLASS_CUES);
        ASSERT_NE(playlist, nullptr);
        if (withTags) {
            const MetadataRecord meta{CueKeepTag, &tags, 0};
            ASSERT_EQ(NodeSet(playlist, PLAYLIST_META, &meta, sizeof(meta)), 0);
        }
        stream = StreamOpenUrl(WPath("album.cue").c_str(), 0);
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(NodeSet(playlist, PLAYLIST_STREAM, &stream, sizeof(stream)), 0);
    }
    std::vector<CueEntry> ReadAll() {
        std::vector<CueEntry> entries;
        WChar url[1024];
        WChar title[64];
        Tick duration = 0;
        while (PlaylistReadEntry(AsPlaylist(playlist), url, 1024, title, 64, &duration) == 0)
            entries.push_back({url, title, duration});
        return entries;
    }
    // The url of a media file as the reader joins it: the sheet's folder, "/", the name.
    std::u16string MediaUrl(const std::u16string& name) const { return Wide(dir) + u"/" + name; }
    std::vector<std::u16string> Titles(const std::vector<CueEntry>& entries) const {
        std::vector<std::u16string> titles;
        for (const CueEntry& e : entries)
            titles.push_back(e.Title);
        return titles;
    }

    Node* playlist = nullptr;
    Node* stream = nullptr;
    std::vector<CueTag> tags;
};

TEST_F(CueTest, AudioTracksInNumberOrderWithTheirTimesAndTexts) {
    Open(kCueSheet);
    const std::u16string url = MediaUrl(u"album.wav");
    const std::vector<CueEntry> expected = {
        {url, u"First", kCueSecondStart * kCueTicksPerUnit},
        {url, u"Second", (kCueThirdStart - kCueSecondStart) * kCueTicksPerUnit},
        {url, u"Third", kCueTotal - kCueThirdStart * kCueTicksPerUnit},
    };
    EXPECT_EQ(ReadAll(), expected);

    const std::u16string media = CueNumber(FileGetTime(url.c_str()));
    ASSERT_NE(media, u"0");
    const std::vector<CueTag> expectedTags = {
        {"TIT2", -1, u"Album"},
        {"TPE1", -1, u"Band"},
        {"DTAD", -1, CueNumber(kCueSheetTime)},
        {"TRCK", 0, u"1"},
        {"TCOM", 0, u"Writer"},
        {"TALB", 0, u"Album"},
        {"TYER", 0, u"2026"},
        {"TCON", 0, u"Ambient"},
        {"DTCR", 0, media},
        {"STRT", 0, u"0"},
        {"STPT", 0, CueNumber(kCueSecondStart)},
        {"TRCK", 1, u"2"},
        {"TPE1", 1, u"Guest"},
        {"TALB", 1, u"Album"},
        {"TYER", 1, u"2026"},
        {"TCON", 1, u"Ambient"},
        {"DTCR", 1, media},
        {"STRT", 1, u"200185"},
        {"STPT", 1, CueNumber(kCueThirdStart)},
        {"TRCK", 2, u"3"},
        {"TALB", 2, u"Album"},
        {"TYER", 2, u"2026"},
        {"TCON", 2, u"Ambient"},
        {"DTCR", 2, media},
        {"STRT", 2, CueNumber(kCueThirdStart)},
        {"TTRK", -1, u"3"},
    };
    EXPECT_EQ(tags, expectedTags);
}

TEST_F(CueTest, WithoutATagCallbackOnlyUrlsAndTitlesAreGiven) {
    Open(kCueSheet, false);
    const std::vector<CueEntry> entries = ReadAll();
    ASSERT_EQ(entries.size(), 3u);
    for (const CueEntry& e : entries)
        EXPECT_EQ(e.Duration, -1);
    EXPECT_EQ(Titles(entries), (std::vector<std::u16string>{u"First", u"Second", u"Third"}));
}

TEST_F(CueTest, FileLinesAndTheEntriesTheyGive) {
    struct Case {
        const char* Name;
        std::string File;
        std::vector<std::u16string> Urls;   // one per entry
    };
    const std::string tracks = "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 01:00:00\n";
    const Case cases[] = {
        {"no type", "FILE \"album.wav\"\n", {MediaUrl(u"album.wav"), MediaUrl(u"album.wav")}},
        {"MP3 in any case", "FILE \"album.wav\" mp3\n",
         {MediaUrl(u"album.wav"), MediaUrl(u"album.wav")}},
        {"a name with backslash separators", "FILE \"sub\\album.wav\" WAVE\n",
         {MediaUrl(u"sub/album.wav"), MediaUrl(u"sub/album.wav")}},
        {"FLAC", "FILE \"album.wav\" FLAC\n", {}},
        {"BINARY", "FILE \"album.wav\" BINARY\n", {}},
        {"a missing media file", "FILE \"gone.wav\" WAVE\n", {}},
        {"no FILE line", "TITLE \"x\"\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Open(c.File + tracks);
        std::vector<std::u16string> urls;
        for (const CueEntry& e : ReadAll())
            urls.push_back(e.Url);
        EXPECT_EQ(urls, c.Urls);
        if (c.Urls.empty()) {
            EXPECT_TRUE(tags.empty());
        }
    }
}

TEST_F(CueTest, TracksOfOddSheets) {
    struct Case {
        const char* Name;
        const char* Tracks;
        std::vector<std::u16string> Titles;
        std::vector<Tick> Durations;
    };
    const Case cases[] = {
        {"the same number twice leaves one",
         "TRACK 01 AUDIO\nTITLE \"A\"\nINDEX 01 00:00:00\nTRACK 01 AUDIO\nTITLE \"A\"\n"
         "INDEX 01 00:00:00\nTRACK 02 AUDIO\nTITLE \"B\"\nINDEX 01 04:00:00\n",
         {u"A", u"B"}, {240 * TICKS_PER_SECOND, 60 * TICKS_PER_SECOND}},
        {"a track without INDEX has no times and ends none",
         "TRACK 01 AUDIO\nTITLE \"A\"\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nTITLE \"B\"\n",
         {u"A", u"B"}, {kCueTotal, -1}},
        {"lines before the first TRACK and other types are skipped",
         "TITLE \"stray\"\nINDEX 01 01:00:00\nTRACK 01 MODE2/2352\nTITLE \"D\"\n"
         "TRACK 02 AUDIO\nTITLE \"B\"\nINDEX 01 01:00:00\n",
         {u"B"}, {240 * TICKS_PER_SECOND}},
        {"INDEX times out of range are not starts",
         "TRACK 01 AUDIO\nINDEX 01 -1:00:00\nINDEX 01 99999999:00:00\nINDEX 02 00:30:00\n",
         {u""}, {270 * TICKS_PER_SECOND}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Open(std::string("FILE \"album.wav\" WAVE\n") + c.Tracks);
        const std::vector<CueEntry> entries = ReadAll();
        EXPECT_EQ(Titles(entries), c.Titles);
        std::vector<Tick> durations;
        for (const CueEntry& e : entries)
            durations.push_back(e.Duration);
        EXPECT_EQ(durations, c.Durations);
    }
}

// A media file the metadata reader cannot read leaves the total unknown: the last track's
// duration too.
TEST_F(CueTest, AnUnreadableMediaFileLeavesTheLastDurationUnknown) {
    WriteFile("noise.wav", "not a wave file at all");
    Open("FILE \"noise.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    const std::vector<CueEntry> entries = ReadAll();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Duration, -1);
}

TEST_F(CueTest, SheetEntriesAreMarkedAndNotKeptAsAList) {
    Open(kCueSheet);
    EXPECT_EQ(NodeGetInt(playlist, PLAYLIST_ENTRY_SOURCE, 0), 1);
    EXPECT_EQ(NodeGetInt(playlist, PLAYLIST_NO_STORED_LIST, 0), 1);
}

}  // namespace
