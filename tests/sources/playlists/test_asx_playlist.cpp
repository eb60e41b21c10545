// ASX metafiles and "[Reference]" files: golden documents read into entries and tags, ASF
// media named like a metafile refused, the exact bytes of a written file, and written files
// that xmllint accepts and that read back to the same entries.
#include "tests/sources/playlists/playlist_format_support.h"

namespace {

constexpr Tick kAsxSecond = TICKS_PER_SECOND;

struct AsxCase {
    const char* Name;
    const char* Text;
    std::vector<FormatEntry> Entries;
};

const AsxCase kAsxCases[] = {
    {"an entry with only a title is skipped, the next keeps its own data",
     "<ASX version=\"3.0\"><ENTRY><TITLE>First</TITLE></ENTRY>\n"
     "<ENTRY><REF HREF=\"second.wma\"/></ENTRY></ASX>",
     {{u"second.wma", u"", -1}}},
    {"a title before the first entry titles it; names in any case",
     "<asx version=\"3.0\">\n <title>Evening</title>\n <entry><ref href=\"a.wma\" /></entry>\n"
     " <Entry><Title>B</Title><Ref Href='b.wma'/></Entry>\n</asx>\n",
     {{u"a.wma", u"Evening", -1}, {u"b.wma", u"B", -1}}},
    {"the first REF of an entry counts, other attributes skipped",
     "<ASX><ENTRY><REF CLIENTSKIP=\"no\" HREF=\"mms://host/a\"/><REF HREF=\"http://host/b\"/>"
     "</ENTRY></ASX>",
     {{u"mms://host/a", u"", -1}}},
    {"entities in texts and urls are decoded",
     "<ASX><ENTRY><TITLE>Tom &amp; &quot;Jerry&quot; &lt;live&gt;</TITLE>"
     "<REF HREF=\"http://host/a?x=1&amp;y=2\"/></ENTRY></ASX>",
     {{u"http://host/a?x=1&y=2", u"Tom & \"Jerry\" <live>", -1}}},
    {"comments are no elements",
     "<ASX><!-- <ENTRY><REF HREF=\"no\"/></ENTRY> --><ENTRY><REF HREF=\"yes\"/></ENTRY></ASX>",
     {{u"yes", u"", -1}}},
    {"a document without entries", "<ASX version=\"3.0\"><TITLE>Empty</TITLE></ASX>", {}},
    {"reference lines: RefN= and blanks around the number and the sign",
     "[Reference]\r\nRef1=http://host/one.asf\r\nRef 2 = http://host/two.asf?MSWMExt=.asf\r\n"
     "BBB=no\r\n",
     {{u"http://host/one.asf", u"", -1}, {u"http://host/two.asf?MSWMExt=.asf", u"", -1}}},
    {"a reference file after blanks", "\r\n  [Reference]\nREF3=x.asf\n", {{u"x.asf", u"", -1}}},
};

using AsxPlaylistTest = PlaylistFormatTest;

TEST_F(AsxPlaylistTest, GoldenDocumentsGiveTheirEntries) {
    for (const AsxCase& c : kAsxCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Read(CLASS_RASX, c.Text), c.Entries);
    }
}

const char kAsxTagged[] =
    "<ASX version=\"3.0\"><AUTHOR>Station</AUTHOR>\n"
    "<ENTRY><AUTHOR>Someone</AUTHOR><COPYRIGHT>(c) 2003</COPYRIGHT><DURATION VALUE=\"00:01:05.500\"/>"
    "<REF HREF=\"a.wma\"/></ENTRY>\n"
    "<ENTRY><TITLE>No ref</TITLE><AUTHOR>Skipped</AUTHOR></ENTRY>"
    "<ENTRY><REF HREF=\"b.wma\"/><DURATION VALUE=\"5\"/></ENTRY></ASX>";

// Authors go out as "TEXT", copyrights as "TCOP", with the entry number counted within the
// read; durations are read only for a user that takes tags.
TEST_F(AsxPlaylistTest, TagsAndDurationsNeedATagCallback) {
    const std::vector<FormatEntry> tagged = {{u"a.wma", u"", 65 * kAsxSecond + kAsxSecond / 2},
                                             {u"b.wma", u"", 5 * kAsxSecond}};
    EXPECT_EQ(Read(CLASS_RASX, kAsxTagged, true), tagged);
    const std::vector<FormatTag> tags = {{FCC("TEXT"), 0, u"Station"},
                                         {FCC("TEXT"), 0, u"Someone"},
                                         {FCC("TCOP"), 0, u"(c) 2003"},
                                         {FCC("TEXT"), 0, u"Skipped"}};
    EXPECT_EQ(Tags, tags);
    const std::vector<FormatEntry> plain = {{u"a.wma", u"", -1}, {u"b.wma", u"", -1}};
    EXPECT_EQ(Read(CLASS_RASX, kAsxTagged, false), plain);
}

// The entry counter follows the entry being read: entries without REF raise it.
TEST_F(AsxPlaylistTest, TheEntryCounterCountsSkippedEntries) {
    ASSERT_EQ(Open(CLASS_RASX, "<ASX><ENTRY></ENTRY><ENTRY><REF HREF=\"a\"/></ENTRY></ASX>"), 0);
    ASSERT_EQ(ReadAll().size(), 1u);
    EXPECT_EQ(AsPlaylist(list)->Entry, 1);
}

// A document that names its encoding is read in it; else the system code page reads it.
TEST_F(AsxPlaylistTest, DeclaredEncodingsAreRead) {
    const std::string cafe = FormatUtf8(u"Caf\u00e9 \u266B");
    const std::vector<FormatEntry> expected = {{u"x.wma", u"Caf\u00e9 \u266B", -1}};
    EXPECT_EQ(Read(CLASS_RASX, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ASX><ENTRY><TITLE>" + cafe +
                                   "</TITLE><REF HREF=\"x.wma\"/></ENTRY></ASX>"),
              expected);
    EXPECT_EQ(Read(CLASS_RASX, "<ASX><PARAM NAME=\"Encoding\" VALUE=\"UTF-8\"/><ENTRY><TITLE>" + cafe +
                                   "</TITLE><REF HREF=\"x.wma\"/></ENTRY></ASX>"),
              expected);
}

// ASF media named .asx start with the ASF header object: the media readers must get it.
TEST_F(AsxPlaylistTest, AsfMediaIsRefused) {
    const std::string asf("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"
                          "\x10\x00\x00\x00\x00\x00\x00\x00", 24);
    EXPECT_EQ(Open(CLASS_RASX, asf), ERR_INVALIDDATA);
    EXPECT_EQ(AsPlaylist(list)->Text.Buffer.Begin, nullptr) << "the reader was closed";
    // One byte off is a text like any other.
    std::string near = asf;
    near[15] = 0x6D;
    EXPECT_EQ(Open(CLASS_RASX, near), 0);
}

const std::vector<FormatEntry> kAsxTwo = {{u"a.wma", u"One", 5 * kAsxSecond}, {u"dir/b.wma", u"", -1}};

TEST_F(AsxPlaylistTest, TwoEntriesAreWrittenAsTheseBytes) {
    EXPECT_EQ(Write(CLASS_RASX, kAsxTwo),
              "<ASX version = \"3.0\">\r\n"
              "  <PARAM NAME = \"Encoding\" VALUE = \"UTF-8\" />\r\n"
              "  <ENTRY>\r\n"
              "    <TITLE>One</TITLE>\r\n"
              "    <REF HREF = \"a.wma\" />\r\n"
              "  </ENTRY>\r\n"
              "  <ENTRY>\r\n"
              "    <TITLE></TITLE>\r\n"
              "    <REF HREF = \"dir/b.wma\" />\r\n"
              "  </ENTRY>\r\n"
              "</ASX>\r\n");
}

// A first call that only ends the file still writes the header; a null title writes no TITLE.
TEST_F(AsxPlaylistTest, TheHeaderComesWithTheFirstCall) {
    const std::string header = "<ASX version = \"3.0\">\r\n  <PARAM NAME = \"Encoding\" VALUE = \"UTF-8\" />\r\n";
    EXPECT_EQ(Write(CLASS_RASX, {}), header + "</ASX>\r\n");

    StreamRecord output;
    list = NodeCreate(CLASS_RASX);
    stream = Recording(&output);
    ASSERT_EQ(NodeSet(list, PLAYLIST_STREAM, &stream, sizeof(stream)), 0);
    ASSERT_EQ(PlaylistWriteEntry(AsPlaylist(list), u"a.wma", nullptr, -1), 0);
    EXPECT_EQ(std::string(output.Data.begin(), output.Data.end()),
              header + "  <ENTRY>\r\n    <REF HREF = \"a.wma\" />\r\n  </ENTRY>\r\n");
}

// "&" in a query string, "<" and quotes in titles and paths make a well-formed document that
// reads back to the same entries; texts outside ASCII go out in UTF-8 and come back.
TEST_F(AsxPlaylistTest, WrittenFilesAreWellFormedAndReadBack) {
    const std::vector<FormatEntry> entries = {
        {u"http://host/play?id=1&format=wma", u"Tom & Jerry <live>", -1},
        {u"music/say \"hi\".wma", u"\"Quoted\" & 'single'", -1},
        {u"caf\u00e9/\u266B.wma", u"Caf\u00e9 \U0001D11E", -1},
        {u"plain.wma", u"", -1},
    };
    const std::string written = Write(CLASS_RASX, entries);
    EXPECT_TRUE(WellFormed(written)) << written;
    EXPECT_EQ(written.find("id=1&format"), std::string::npos);
    EXPECT_EQ(Read(CLASS_RASX, written), entries);
}

// A path far longer than one formatted line goes out whole in every format and reads back.
TEST_F(AsxPlaylistTest, LongPathsAreWrittenWhole) {
    std::u16string path = u"/media/";
    while (path.size() < 1000)
        path += u"folder/";
    path += u"end.mp3";
    const std::vector<FormatEntry> entries = {{path, u"Long", -1}};
    const struct {
        const char* Name;
        FourCC Class;
    } formats[] = {{"pls", CLASS_PLS_}, {"m3u", CLASS_M3U_}, {"asx", CLASS_RASX}};
    for (const auto& format : formats) {
        SCOPED_TRACE(format.Name);
        EXPECT_EQ(Read(format.Class, Write(format.Class, entries)), entries);
    }
}

}  // namespace
