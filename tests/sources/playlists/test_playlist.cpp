// The playlist base over a line format: reading entries with their titles, durations and tags,
// writing them (long paths whole), restarting on a new Stream, bytes fed through the node, and
// what a format that declares nothing answers.
#include <string>
#include <tuple>
#include <vector>

#include "framework/context_charsets.h"
#include "framework/node_lifecycle.h"
#include "runtime/charset.h"
#include "tests/platform/stream_test_support.h"
#include "tests/sources/playlists/playlist_test_support.h"

namespace {

// The defaulted comparison covers all three fields, so whole vectors can be compared in one
// expectation.
struct ReadEntry {
    std::u16string Url;
    std::u16string Title;
    Tick Duration;
    bool operator==(const ReadEntry&) const = default;
};

// Entry is the index of the entry the tag belongs to, counted from 0, or PLAYLIST_WHOLE for a tag
// of the list itself.
struct SeenTag {
    FourCC Tag;
    int Entry;
    std::u16string Text;
    bool operator==(const SeenTag&) const = default;
};

// The callback gets the test's vector through the user pointer. The text is copied into a string,
// so it need not outlive the call, but it has to be zero-terminated.
void KeepTag(void* user, FourCC tag, int entry, const WChar* text) {
    static_cast<std::vector<SeenTag>*>(user)->push_back({tag, entry, text});
}

// A recording stream's store holding the text.
StreamRecord Holding(const std::string& text) {
    StreamRecord record;
    record.Data.assign(text.begin(), text.end());
    return record;
}

// The fixture sets the tag callback before any stream or bytes arrive, so tags reported from the
// first line on are caught. It owns the playlist and each stream made by Over, and the tests
// delete neither.
struct PlaylistTest : StreamTest {
    void SetUp() override {
        StreamTest::SetUp();
        ContextInitCharsets(node.Ctx);
        // Classes are looked up by their code, so both tables have to be registered before
        // NodeCreate can make a CLASS_TPLS node.
        node.Register(PlaylistClassTable);
        node.Register(LinePlaylistTable);
        playlist = NodeCreate(CLASS_TPLS);
        ASSERT_NE(playlist, nullptr);
        const MetadataRecord meta{KeepTag, &tags, 0};
        ASSERT_EQ(NodeSet(playlist, PLAYLIST_META, &meta, sizeof(meta)), 0);
    }
    void TearDown() override {
        // The playlist goes first, while the streams it may still be set to exist, and the base
        // fixture's context goes last.
        NodeDelete(playlist);
        for (Node* stream : streams)
            NodeDelete(stream);
        StreamTest::TearDown();
    }
    // The value passed is the pointer itself, by its address and size, so a null stream is sent as
    // a valid property value that detaches the current one.
    int SetStream(Node* stream) { return NodeSet(playlist, PLAYLIST_STREAM, &stream, sizeof(stream)); }
    Node* Over(StreamRecord* record) {
        streams.push_back(Recording(record));
        return streams.back();
    }
    // Every entry until the end, read with room for `urlChars`.
    std::vector<ReadEntry> ReadAll(size_t urlChars = 512) {
        std::vector<ReadEntry> entries;
        std::vector<WChar> url(urlChars);
        WChar title[64];
        Tick duration = 0;
        // Any nonzero result ends the loop, an error as much as the end of the file, so a read
        // that fails early shows up as missing entries.
        while (PlaylistReadEntry(AsPlaylist(playlist), url.data(), url.size(), title, 64, &duration) == 0)
            entries.push_back({url.data(), title, duration});
        return entries;
    }
    // The tests call this after each SetStream, before anything is written or read, so that both
    // directions use the same charset.
    void UseUtf8() {
        TextReaderSetCharset(&AsPlaylist(playlist)->Text, CharsetParse(u"UTF-8", u"UTF-8"), 1);
    }

    Node* playlist = nullptr;
    std::vector<Node*> streams;
    std::vector<SeenTag> tags;
};

// Each line is url|title|duration, with the duration in plain ticks. The sample mixes CR LF and
// LF, has a blank line, an entry with no fields after the url and one with an empty title and -1;
// the last two must read alike apart from their urls.
const char kSample[] = "#list Evening\r\nhttp://host/1.mp3|One|1234\n\nb.ogg\nc.wav||-1\n";
const std::vector<ReadEntry> kSampleEntries = {
    {u"http://host/1.mp3", u"One", 1234}, {u"b.ogg", u"", -1}, {u"c.wav", u"", -1}};

// Only "Evening" and "One" give title tags: the two entries without a title report none.
TEST_F(PlaylistTest, ReadsEntriesAndReportsTheirTags) {
    StreamRecord record = Holding(kSample);
    ASSERT_EQ(SetStream(Over(&record)), 0);
    EXPECT_EQ(ReadAll(), kSampleEntries);
    // Entry is the index of the last entry read. The read that found the end did not move it on to
    // 3.
    EXPECT_EQ(AsPlaylist(playlist)->Entry, 2);
    const std::vector<SeenTag> expected = {{TAG_TITLE, PLAYLIST_WHOLE, u"Evening"}, {TAG_TITLE, 0, u"One"}};
    EXPECT_EQ(tags, expected);
    WChar url[16] = u"x";
    EXPECT_EQ(PlaylistReadEntry(AsPlaylist(playlist), url, 16, nullptr, 0, nullptr), ERR_ENDOFFILE);
}

TEST_F(PlaylistTest, WrittenEntriesReadBack) {
    StreamRecord record;
    ASSERT_EQ(SetStream(Over(&record)), 0);
    const std::vector<ReadEntry> entries = {{u"a.mp3", u"Song", 163840}, {u"dir/b.mp3", u"", -1}};
    for (const ReadEntry& e : entries)
        ASSERT_EQ(PlaylistWriteEntry(AsPlaylist(playlist), e.Url.c_str(), e.Title.c_str(), e.Duration), 0);
    // A null url ends the list, which lets the format write its closing line, here "#end".
    ASSERT_EQ(PlaylistWriteEntry(AsPlaylist(playlist), nullptr, nullptr, -1), 0);
    const std::string written(record.Data.begin(), record.Data.end());
    EXPECT_EQ(written, "a.mp3|Song|163840\r\ndir/b.mp3||-1\r\n#end\r\n");
    EXPECT_EQ(PlaylistWriteFailed(AsPlaylist(playlist)), 0);

    // A second stream over the same record reads back what the first one stored. The "#end" line
    // must not become an entry.
    ASSERT_EQ(SetStream(Over(&record)), 0);
    EXPECT_EQ(ReadAll(), entries);
}

// A path far beyond one formatted line, with two- and four-byte characters, is saved whole.
TEST_F(PlaylistTest, ALongPathIsWrittenWhole) {
    std::u16string path = u"/media/";
    // Each pass adds 8 UTF-16 units, as the clef takes two. From 7 units, 250 passes reach 2007,
    // and "end.mp3" makes 2014. In UTF-8 a pass is 11 bytes, so the path takes 2764 bytes.
    while (path.size() < 2000)
        path += u"Caf\u00e9 \U0001D11E/";
    path += u"end.mp3";
    StreamRecord record;
    ASSERT_EQ(SetStream(Over(&record)), 0);
    UseUtf8();
    ASSERT_EQ(PlaylistWriteEntry(AsPlaylist(playlist), path.c_str(), u"Long", 5), 0);

    ASSERT_EQ(SetStream(Over(&record)), 0);
    UseUtf8();
    const std::vector<ReadEntry> expected = {{path, u"Long", 5}};
    // The default room of 512 characters could not hold the 2014 units of this path.
    EXPECT_EQ(ReadAll(4096), expected);
}

TEST_F(PlaylistTest, ANewStreamRestartsAtTheFirstEntry) {
    StreamRecord record = Holding(kSample);
    Node* stream = Over(&record);
    ASSERT_EQ(SetStream(stream), 0);
    ASSERT_EQ(ReadAll().size(), 3u);

    // Detaching the stream drops the text buffer and sets the entry index back to -1, the state
    // before the first read.
    ASSERT_EQ(SetStream(nullptr), 0);
    EXPECT_EQ(AsPlaylist(playlist)->Text.Buffer.Begin, nullptr);
    EXPECT_EQ(AsPlaylist(playlist)->Entry, -1);

    // The first pass left the stream at its end, so the test moves it back itself before the same
    // stream is set again.
    record.Position = 0;
    ASSERT_EQ(SetStream(stream), 0);
    EXPECT_EQ(AsPlaylist(playlist)->Entry, -1);
    EXPECT_EQ(ReadAll(), kSampleEntries);
}

TEST_F(PlaylistTest, FedBytesReadLikeStreamData) {
    const std::string text = kSample;
    // The text goes in whole, byte by byte and in sevens. Single bytes split every "\r\n" and
    // every field, so the reader has to carry partial lines from one feed to the next.
    for (const size_t piece : {text.size(), size_t(1), size_t(7)}) {
        Node* fresh = NodeCreate(CLASS_TPLS);
        ASSERT_NE(fresh, nullptr);
        // ReadAll works on the member, so the fresh node takes its place for one round and is
        // swapped out again before it is deleted.
        std::swap(fresh, playlist);
        for (size_t at = 0; at < text.size(); at += piece) {
            const size_t n = std::min(piece, text.size() - at);
            ASSERT_EQ(NodeSet(playlist, PLAYLIST_FEED, text.data() + at, n), 0);
        }
        EXPECT_EQ(ReadAll(), kSampleEntries) << piece;
        std::swap(fresh, playlist);
        NodeDelete(fresh);
    }
}

// A player feeds the probe it already read from the stream, then sets the stream, which goes on
// after the probe; a stream set anew later starts without them.
TEST_F(PlaylistTest, BytesFedBeforeTheStreamAreReadBeforeIt) {
    const std::string text = kSample;
    // Twenty bytes end just after "http:" in the second line, so the first url is whole only if
    // the fed bytes and the stream are joined without a gap.
    const size_t probe = 20;
    StreamRecord record = Holding(text);
    record.Position = probe;
    Node* stream = Over(&record);
    ASSERT_EQ(NodeSet(playlist, PLAYLIST_FEED, text.data(), probe), 0);
    ASSERT_EQ(SetStream(stream), 0);
    EXPECT_EQ(ReadAll(), kSampleEntries);

    // The stream starts at the same place but nothing is fed this time, so the first line read is
    // the rest of the cut url.
    record.Position = probe;
    ASSERT_EQ(SetStream(stream), 0);
    const std::vector<ReadEntry> rest = ReadAll();
    // Calling front on an empty vector is undefined, so the test stops here if nothing was read.
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.front().Url, u"//host/1.mp3");
}

// Setting a stream runs the format's init on its first bytes, and the result of init is the result
// of the set. A refused stream does not keep the playlist from taking the next one.
TEST_F(PlaylistTest, TheFormatsInitDecidesTheStreamSet) {
    StreamRecord refused = Holding("!not a playlist\n");
    EXPECT_EQ(SetStream(Over(&refused)), ERR_INVALIDDATA);
    StreamRecord taken = Holding("a.mp3\n");
    EXPECT_EQ(SetStream(Over(&taken)), 0);
}

TEST_F(PlaylistTest, AFailedWriteIsKeptUntilTheNextStream) {
    StreamRecord failing;
    failing.FailWrites = 1;
    ASSERT_EQ(SetStream(Over(&failing)), 0);
    // The results of the single writes are ignored on purpose: the failure has to be found
    // afterwards through PlaylistWriteFailed, even after the closing call.
    PlaylistWriteEntry(AsPlaylist(playlist), u"a.mp3", u"", -1);
    PlaylistWriteEntry(AsPlaylist(playlist), nullptr, nullptr, -1);
    EXPECT_EQ(PlaylistWriteFailed(AsPlaylist(playlist)), ERR_WRITE);

    StreamRecord good;
    ASSERT_EQ(SetStream(Over(&good)), 0);
    PlaylistWriteEntry(AsPlaylist(playlist), u"a.mp3", u"", -1);
    EXPECT_EQ(PlaylistWriteFailed(AsPlaylist(playlist)), 0);
}

// The library's flags are answered only by the formats that declare them; a format without
// functions of its own reads nothing and writes nothing.
TEST_F(PlaylistTest, WhatAFormatDeclaresIsWhatItAnswers) {
    // NodeGet returns 0 only for a flag the format declares. An undeclared flag is an error
    // result, not a value of 0.
    int flag = 0;
    EXPECT_EQ(NodeGet(playlist, PLAYLIST_ENTRY_SOURCE, &flag, sizeof(flag)), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_NE(NodeGet(playlist, PLAYLIST_NO_STORED_LIST, &flag, sizeof(flag)), 0);

    Node* bare = NodeCreate(CLASS_TPLN);
    ASSERT_NE(bare, nullptr);
    EXPECT_NE(NodeGet(bare, PLAYLIST_ENTRY_SOURCE, &flag, sizeof(flag)), 0);
    EXPECT_NE(NodeGet(bare, PLAYLIST_NO_STORED_LIST, &flag, sizeof(flag)), 0);
    StreamRecord record = Holding(kSample);
    Node* stream = Over(&record);
    ASSERT_EQ(NodeSet(bare, PLAYLIST_STREAM, &stream, sizeof(stream)), 0);
    // The buffer starts as "x" so that the check of url[0] proves the failed read emptied it.
    WChar url[16] = u"x";
    EXPECT_EQ(PlaylistReadEntry(AsPlaylist(bare), url, 16, nullptr, 0, nullptr), ERR_ENDOFFILE);
    EXPECT_EQ(url[0], 0);
    EXPECT_EQ(PlaylistWriteEntry(AsPlaylist(bare), u"a.mp3", u"", -1), ERR_NOTSUPPORTED);
    // CLASS_FMTL cannot be made into a node, though its table is registered or not: creation
    // answers null.
    EXPECT_EQ(NodeCreate(CLASS_FMTL), nullptr);
    NodeDelete(bare);
}

}  // namespace
