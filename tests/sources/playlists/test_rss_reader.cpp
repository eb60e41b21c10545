// Podcast feeds as playlists: entries from the items' enclosures, the channel and item facts
// as tags, the refresh interval with its default, upper-case element names, an item without
// an enclosure between good ones, and a feed handed over in memory.
#include <ostream>
#include <string>
#include <vector>

#include "framework/context_charsets.h"
#include "framework/node_lifecycle.h"
#include "sources/playlists/rss_reader.h"
#include "tests/platform/stream_test_support.h"

namespace {

struct RssEntry {
    std::u16string Url;
    std::u16string Title;
    Tick Duration;
    bool operator==(const RssEntry&) const = default;
};

// The tag is held as its four characters, which keeps the expected lists and the failure messages
// readable.
struct RssTag {
    std::string Tag;
    int Entry;
    std::u16string Text;
    bool operator==(const RssTag&) const = default;
};

// GoogleTest finds this by the argument type and uses it in failure messages. Each UTF-16 unit is
// narrowed to one char, which is enough for the ASCII texts of these tests.
void PrintTo(const RssEntry& e, std::ostream* out) {
    *out << std::string(e.Url.begin(), e.Url.end()) << "|" << std::string(e.Title.begin(), e.Title.end())
         << "|" << e.Duration;
}

void PrintTo(const RssTag& t, std::ostream* out) {
    *out << t.Tag << "[" << t.Entry << "]=" << std::string(t.Text.begin(), t.Text.end());
}

// A FourCC holds its first character in the lowest byte, so shifting by 0, 8, 16 and 24 spells the
// name in order. The array has no terminator, hence the explicit length of 4.
void RssKeepTag(void* user, FourCC tag, int entry, const WChar* text) {
    const char name[4] = {char(tag), char(tag >> 8), char(tag >> 16), char(tag >> 24)};
    static_cast<std::vector<RssTag>*>(user)->push_back({std::string(name, 4), entry, text});
}

// The feed's 1:02:03 is 3723 seconds.
constexpr Tick kRssHourMinuteSecond = (3600 + 2 * 60 + 3) * TICKS_PER_SECOND;
// Tue, 10 Jun 2003 04:00:00 +0000 in seconds since 2001-01-01.
constexpr const char16_t* kRssJune2003 = u"76910400";

// Three items; the middle one has no enclosure. Texts and urls hold entities.
constexpr const char* kRssFeed = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd">
<channel>
  <title>Show</title>
  <link>http://example.org/</link>
  <ttl>60</ttl>
  <item>
    <title>One &amp; &lt;two&gt;</title>
    <itunes:author>Ann</itunes:author>
    <pubDate>Tue, 10 Jun 2003 04:00:00 +0000</pubDate>
    <category>News</category>
    <itunes:duration>1:02:03</itunes:duration>
    <enclosure url="http://example.org/1.mp3?a=1&amp;b=2" length="1000" type="audio/mpeg"/>
  </item>
  <item>
    <title>No audio</title>
    <description>text only</description>
  </item>
  <item>
    <title>Three</title>
    <pubDate>2003-06-10T04:00:00Z</pubDate>
    <enclosure type="audio/mpeg" url="http://example.org/3.mp3"></enclosure>
  </item>
</channel>
</rss>
)";

// The item without an enclosure gives no entry, so the third item is the second one returned.
// Entities are decoded in titles and in urls.
const std::vector<RssEntry> kRssFeedEntries = {
    {u"http://example.org/1.mp3?a=1&b=2", u"One & <two>", kRssHourMinuteSecond},
    {u"http://example.org/3.mp3", u"Three", -1},
};

// Tags are listed in the order they are reported. The item without an enclosure still counts: it
// takes index 1 and track 2, so "Three" has index 2 and track 3. A ttl of 60 minutes becomes 3600
// seconds, and the total comes last. Both date forms name the same moment, 890 days and 4 hours
// after the start of 2001, which is 76910400 seconds.
const std::vector<RssTag> kRssFeedTags = {
    {"TIT2", -1, u"Show"},
    {"RFSH", -1, u"3600"},
    {"TRCK", 0, u"1"},
    {"TPE1", 0, u"Ann"},
    {"DTCR", 0, kRssJune2003},
    {"KEYW", 0, u"News"},
    {"TRCK", 1, u"2"},
    {"TRCK", 2, u"3"},
    {"DTCR", 2, kRssJune2003},
    {"TTRK", -1, u"3"},
};

// The callback is set before any data, so channel facts read on the way to the first item are
// caught. The record is a member and therefore still exists when TearDown deletes the stream that
// uses it.
struct RssTest : StreamTest {
    void SetUp() override {
        StreamTest::SetUp();
        ContextInitCharsets(node.Ctx);
        node.Register(PlaylistClassTable);
        node.Register(RssPlaylistClassTable);
        playlist = NodeCreate(CLASS_RSS_);
        ASSERT_NE(playlist, nullptr);
        const MetadataRecord meta{RssKeepTag, &tags, 0};
        ASSERT_EQ(NodeSet(playlist, PLAYLIST_META, &meta, sizeof(meta)), 0);
    }
    void TearDown() override {
        NodeDelete(playlist);
        // Tests that only feed bytes never make a stream.
        if (stream)
            NodeDelete(stream);
        StreamTest::TearDown();
    }
    // This replaces the stream pointer without deleting the old node, so a test that opens a
    // second text has to delete the first stream itself.
    void OpenText(const std::string& text) {
        record.Data.assign(text.begin(), text.end());
        record.Position = 0;
        stream = Recording(&record);
        ASSERT_EQ(NodeSet(playlist, PLAYLIST_STREAM, &stream, sizeof(stream)), 0);
    }
    std::vector<RssEntry> ReadAll() {
        std::vector<RssEntry> entries;
        WChar url[256];
        WChar title[64];
        Tick duration = 0;
        while (PlaylistReadEntry(AsPlaylist(playlist), url, 256, title, 64, &duration) == 0)
            entries.push_back({url, title, duration});
        return entries;
    }

    Node* playlist = nullptr;
    Node* stream = nullptr;
    StreamRecord record;
    std::vector<RssTag> tags;
};

TEST_F(RssTest, ItemsWithEnclosuresBecomeEntriesAndTheFactsTags) {
    OpenText(kRssFeed);
    EXPECT_EQ(ReadAll(), kRssFeedEntries);
    EXPECT_EQ(tags, kRssFeedTags);
    // Past the end nothing is reported again.
    WChar url[16];
    EXPECT_EQ(PlaylistReadEntry(AsPlaylist(playlist), url, 16, nullptr, 0, nullptr), ERR_ENDOFFILE);
    // The extra read must not report the closing facts, such as the total, a second time.
    EXPECT_EQ(tags.size(), kRssFeedTags.size());
}

TEST_F(RssTest, FeedsOfOtherShapes) {
    struct Case {
        const char* Name;
        const char* Feed;
        std::vector<RssEntry> Entries;
        std::vector<RssTag> Tags;
    };
    // Without a ttl the default of 10800 seconds is reported only after the items, while a ttl of
    // 2 gives 120 where it stands, before them. Inside CDATA "&amp;" stays as written, and blanks
    // around a section are kept. The huge ttl stops at 2147483640, the largest multiple of 60 that
    // fits a signed 32-bit number.
    const Case cases[] = {
        {"no ttl: three hours at the end",
         "<rss><channel><item><enclosure url='a.mp3'/></item></channel></rss>",
         {{u"a.mp3", u"", -1}},
         {{"TRCK", 0, u"1"}, {"RFSH", -1, u"10800"}, {"TTRK", -1, u"1"}}},
        {"upper-case names",
         "<RSS version='2.0'><CHANNEL><TITLE>Loud</TITLE><TTL>2</TTL><ITEM><TITLE>X</TITLE>"
         "<ENCLOSURE URL=\"x.mp3\"/><ITUNES:DURATION>90</ITUNES:DURATION></ITEM></CHANNEL></RSS>",
         {{u"x.mp3", u"X", 90 * TICKS_PER_SECOND}},
         {{"TIT2", -1, u"Loud"}, {"RFSH", -1, u"120"}, {"TRCK", 0, u"1"}, {"TTRK", -1, u"1"}}},
        {"elements other than channel before it are skipped",
         "<rss><head><channel>inner</channel></head><channel><item><enclosure url='b'/>"
         "</item></channel></rss>",
         {{u"b", u"", -1}},
         {{"TRCK", 0, u"1"}, {"RFSH", -1, u"10800"}, {"TTRK", -1, u"1"}}},
        {"a channel without items reports no end facts",
         "<rss><channel><title>Empty</title></channel></rss>", {}, {{"TIT2", -1, u"Empty"}}},
        {"an Atom feed is not read", "<feed><entry><link href='a.mp3'/></entry></feed>", {}, {}},
        {"no channel", "<rss><item><enclosure url='a.mp3'/></item></rss>", {}, {}},
        {"texts in CDATA sections",
         "<rss><channel><title><![CDATA[Show & Tell]]></title><item>"
         "<title><![CDATA[<b>One</b> &amp; two]]></title>"
         "<itunes:author>\n  <![CDATA[Ann & Bob]]>\n</itunes:author>"
         "<category>News <![CDATA[& more]]></category><enclosure url='a.mp3'/></item></channel></rss>",
         {{u"a.mp3", u"<b>One</b> &amp; two", -1}},
         {{"TIT2", -1, u"Show & Tell"}, {"TRCK", 0, u"1"}, {"TPE1", 0, u"\n  Ann & Bob\n"},
          {"KEYW", 0, u"News & more"}, {"RFSH", -1, u"10800"}, {"TTRK", -1, u"1"}}},
        {"a ttl too large to count in seconds stays bounded",
         "<rss><channel><ttl>99999999999</ttl></channel></rss>", {},
         {{"RFSH", -1, u"2147483640"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // One playlist node serves all cases, so the tags of the previous case have to go before
        // the next text is opened.
        tags.clear();
        OpenText(c.Feed);
        EXPECT_EQ(ReadAll(), c.Entries);
        EXPECT_EQ(tags, c.Tags);
        NodeDelete(stream);
        // The pointer is cleared because TearDown deletes any stream still held here.
        stream = nullptr;
    }
}

// The library reads a feed without asking titles or durations: the facts that belong to them
// are not reported.
TEST_F(RssTest, OnlyTheFactsOfWhatIsAskedAreReported) {
    // The read loop passes null for title and duration, so the reader has no need to gather the
    // item facts.
    OpenText(kRssFeed);
    WChar url[256];
    int entries = 0;
    while (PlaylistReadEntry(AsPlaylist(playlist), url, 256, nullptr, 0, nullptr) == 0)
        ++entries;
    EXPECT_EQ(entries, 2);
    // The channel title, the refresh interval, the track number and the track total may appear.
    // Author, date and category, which the full read reports as TPE1, DTCR and KEYW, must not.
    for (const RssTag& tag : tags)
        EXPECT_TRUE(tag.Tag == "TIT2" || tag.Tag == "RFSH" || tag.Tag == "TRCK" || tag.Tag == "TTRK")
            << tag.Tag;
}

TEST_F(RssTest, AFeedHandedOverInMemoryReadsLikeAFile) {
    const std::string text = kRssFeed;
    // Pieces of five bytes cut through element names, attributes and entities, so the parser has
    // to wait for the rest of each.
    for (const size_t piece : {text.size(), size_t(5)}) {
        SCOPED_TRACE(piece);
        NodeDelete(playlist);
        // A new node for each round starts without leftover bytes. The callback belongs to the
        // node, so it has to be set again, before the feed.
        playlist = NodeCreate(CLASS_RSS_);
        ASSERT_NE(playlist, nullptr);
        tags.clear();
        const MetadataRecord meta{RssKeepTag, &tags, 0};
        ASSERT_EQ(NodeSet(playlist, PLAYLIST_META, &meta, sizeof(meta)), 0);
        for (size_t at = 0; at < text.size(); at += piece)
            ASSERT_EQ(NodeSet(playlist, PLAYLIST_FEED, text.data() + at,
                              std::min(piece, text.size() - at)), 0);
        EXPECT_EQ(ReadAll(), kRssFeedEntries);
        EXPECT_EQ(tags, kRssFeedTags);
    }
}

// A player hands over the probe it read, then the stream that goes on after it.
TEST_F(RssTest, AProbeFedBeforeTheStreamIsReadFirst) {
    const std::string text = kRssFeed;
    // The first 64 bytes end inside the rss start tag, right after "xmlns:", so the tag can be
    // parsed only from both sources together.
    const size_t probe = 64;
    ASSERT_EQ(NodeSet(playlist, PLAYLIST_FEED, text.data(), probe), 0);
    record.Data.assign(text.begin(), text.end());
    // The stream begins where the probe stopped. OpenText would start it at 0, and the first 64
    // bytes would then be read twice.
    record.Position = probe;
    stream = Recording(&record);
    ASSERT_EQ(NodeSet(playlist, PLAYLIST_STREAM, &stream, sizeof(stream)), 0);
    EXPECT_EQ(ReadAll(), kRssFeedEntries);
}

TEST_F(RssTest, FeedEntriesNameTheFeedAsTheirSource) {
    // The default passed is 0, so the 1 has to come from the node itself.
    EXPECT_EQ(NodeGetInt(playlist, PLAYLIST_ENTRY_SOURCE, 0), 1);
    EXPECT_EQ(NodeGetInt(playlist, PLAYLIST_NO_STORED_LIST, 0), 0);
}

}  // namespace
