// PLS and M3U playlists: golden texts read into entries, the exact bytes the writers make,
// titles with line breaks, and write -> read round trips.
#include "tests/sources/playlists/playlist_format_support.h"

namespace {

constexpr Tick kLinesSecond = TICKS_PER_SECOND;

// One playlist text and what reading it must give. Class picks the format that reads Text, and a
// duration of -1 in Entries stands for an unknown length.
struct LinesCase {
    const char* Name;
    FourCC Class;
    const char* Text;
    std::vector<FormatEntry> Entries;
};

// Lengths in the texts are seconds, durations in the entries are ticks, so Length3=7 must read as
// 7 * kLinesSecond. NumberOfEntries is not relied on: the second case says 1 and numbers its only
// entry 3. In the overlong case 2000000000 seconds is held at 131071 seconds, while -2000000000
// reads as unknown, like -1.
const LinesCase kLinesCases[] = {
    {"pls: a length of -1, and an entry without length", CLASS_PLS_,
     "[playlist]\nFile1=a.mp3\nTitle1=A\nLength1=-1\nFile2=b.mp3\nNumberOfEntries=2\nVersion=2\n",
     {{u"a.mp3", u"A", -1}, {u"b.mp3", u"", -1}}},
    {"pls: keys of one number in any order", CLASS_PLS_,
     "[playlist]\r\nTitle3=C\r\nLength3=7\r\nFile3=c.mp3\r\nNumberOfEntries=1\r\n",
     {{u"c.mp3", u"C", 7 * kLinesSecond}}},
    {"pls: file order whatever the numbers; a number again starts a new entry", CLASS_PLS_,
     "File2=b.mp3\nFile1=a.mp3\nTitle1=A\nFile2=c.mp3\n",
     {{u"b.mp3", u"", -1}, {u"a.mp3", u"A", -1}, {u"c.mp3", u"", -1}}},
    {"pls: keys in any case, blanks around the sign", CLASS_PLS_,
     "  FILE1=http://host/x.mp3?a=1&b=2\nlength1 =  42\nTITLE1=Say = that\n",
     {{u"http://host/x.mp3?a=1&b=2", u"Say = that", 42 * kLinesSecond}}},
    {"pls: a length beyond what a duration holds stays the longest", CLASS_PLS_,
     "File1=a.mp3\nLength1=2000000000\nFile2=b.mp3\nLength2=-2000000000\n",
     {{u"a.mp3", u"", 131071 * kLinesSecond}, {u"b.mp3", u"", -1}}},
    {"pls: a title without a file is no entry", CLASS_PLS_, "[playlist]\nTitle1=Lost\n", {}},
    {"m3u: #EXTINF describes the next url", CLASS_M3U_, "#EXTINF:123,Song\nsong.mp3\n",
     {{u"song.mp3", u"Song", 123 * kLinesSecond}}},
    {"m3u: CR LF line ends and blank lines", CLASS_M3U_,
     "#EXTM3U\r\n\r\n#EXTINF:5,A\r\na.mp3\r\n   \r\n\r\nb.mp3\r\n\r\n",
     {{u"a.mp3", u"A", 5 * kLinesSecond}, {u"b.mp3", u"", -1}}},
    {"m3u: a negative length is unknown, other # lines are comments", CLASS_M3U_,
     "#EXTM3U\n#EXTINF:-1,Live radio\nhttp://radio/live\n#EXTINF no colon\n# note\nlast.ogg",
     {{u"http://radio/live", u"Live radio", -1}, {u"last.ogg", u"", -1}}},
    {"m3u: blanks around the number and the comma", CLASS_M3U_,
     "#EXTINF: 9 ,  Spaced\nx.wav\n", {{u"x.wav", u"Spaced", 9 * kLinesSecond}}},
};

using LinePlaylistTest = PlaylistFormatTest;

// Reading stops at the end and stays there: once the entries are out, a further read on the same
// list must still answer ERR_ENDOFFILE. The null title and duration in that call mean the caller
// asks only for the url.
TEST_F(LinePlaylistTest, GoldenTextsGiveTheirEntries) {
    for (const LinesCase& c : kLinesCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Read(c.Class, c.Text), c.Entries);
        WChar url[8] = u"x";
        EXPECT_EQ(PlaylistReadEntry(AsPlaylist(list), url, 8, nullptr, 0, nullptr), ERR_ENDOFFILE);
    }
}

// The same texts fed through the node read alike, without any Stream.
TEST_F(LinePlaylistTest, FedTextsReadLikeStreams) {
    for (const LinesCase& c : kLinesCases) {
        SCOPED_TRACE(c.Name);
        // The list of the previous case is closed before the pointer to it is replaced by a new
        // node.
        Close();
        list = NodeCreate(c.Class);
        ASSERT_NE(list, nullptr);
        const std::string text = c.Text;
        // Pieces of five bytes cut through keys, numbers and line ends: "[playlist]\nFile1"
        // arrives as "[play", "list]", "\nFile" and so on. The last piece is whatever remains,
        // which the min keeps inside the text.
        for (size_t at = 0; at < text.size(); at += 5)
            ASSERT_EQ(NodeSet(list, PLAYLIST_FEED, text.data() + at, std::min<size_t>(5, text.size() - at)), 0);
        // No call marks the end of the fed bytes, so a last line without a line break, such as
        // "last.ogg", must still come out as an entry.
        EXPECT_EQ(ReadAll(), c.Entries);
    }
}

TEST_F(LinePlaylistTest, WritersMakeTheseBytes) {
    // The four entries pair a title or none with a known or unknown duration. A duration of 0 is
    // known and is written, unlike -1, and 100000 ticks come out as 6 whole seconds.
    const std::vector<FormatEntry> entries = {
        {u"a.mp3", u"A", 100000}, {u"dir/b.mp3", u"", -1}, {u"c.mp3", u"C", -1}, {u"d.mp3", u"", 0}};
    // PLS leaves out the Title line of an empty title and the Length line of an unknown duration,
    // but the numbers go on counting entries, so the third file is File3 even though entry 2 has
    // one line.
    EXPECT_EQ(Write(CLASS_PLS_, entries),
              "[playlist]\r\nFile1=a.mp3\r\nTitle1=A\r\nLength1=6\r\nFile2=dir/b.mp3\r\n"
              "File3=c.mp3\r\nTitle3=C\r\nFile4=d.mp3\r\nLength4=0\r\nNumberOfEntries=4\r\nVersion=2\r\n");
    // M3U leaves out #EXTINF only when title and duration are both missing. A title alone needs a
    // length of -1 before it, and a duration alone keeps the comma with nothing after it.
    EXPECT_EQ(Write(CLASS_M3U_, entries),
              "#EXTM3U\r\n#EXTINF:6,A\r\na.mp3\r\ndir/b.mp3\r\n#EXTINF:-1,C\r\nc.mp3\r\n"
              "#EXTINF:0,\r\nd.mp3\r\n");
    // A file of no entries still holds what the format needs around them.
    EXPECT_EQ(Write(CLASS_PLS_, {}), "[playlist]\r\nNumberOfEntries=0\r\nVersion=2\r\n");
    // Unlike PLS, an M3U list without entries is an empty file, without even the #EXTM3U line.
    EXPECT_EQ(Write(CLASS_M3U_, {}), "");
}

// A title holding line breaks (as an ASX title may) stays on its line: no bogus entry reads back.
TEST_F(LinePlaylistTest, ControlCharactersInTitlesBecomeBlanks) {
    // If the breaks were kept, "File9=evil.mp3" would start a line and read as a PLS key, and
    // "evil.mp3" would read as an M3U url. Each control character becomes one blank, so "\r\n"
    // leaves two and the tab one.
    const std::vector<FormatEntry> entries = {{u"a.mp3", u"One\r\nFile9=evil.mp3\tX", 5 * kLinesSecond},
                                              {u"b.mp3", u"Two\n#EXTINF:1,no\nevil.mp3", -1}};
    const std::vector<FormatEntry> expected = {{u"a.mp3", u"One  File9=evil.mp3 X", 5 * kLinesSecond},
                                               {u"b.mp3", u"Two #EXTINF:1,no evil.mp3", -1}};
    for (const FourCC format : {CLASS_PLS_, CLASS_M3U_}) {
        SCOPED_TRACE(format == CLASS_PLS_ ? "pls" : "m3u");
        EXPECT_EQ(Read(format, Write(format, entries)), expected);
    }
}

TEST_F(LinePlaylistTest, WrittenEntriesReadBack) {
    // Markup characters, a query string, a zero duration without a title and a title without a
    // duration must all survive both formats unchanged.
    const std::vector<FormatEntry> entries = {
        {u"music/a b.mp3", u"Tom & \"Jerry\" <live>", 61 * kLinesSecond},
        {u"http://host/list?x=1&y=2", u"Stream", -1},
        {u"c.mp3", u"", 0},
        {u"d.mp3", u"", 7 * kLinesSecond + 100},
        {u"e.mp3", u"Untimed", -1},
    };
    for (const FourCC format : {CLASS_PLS_, CLASS_M3U_}) {
        SCOPED_TRACE(format == CLASS_PLS_ ? "pls" : "m3u");
        std::vector<FormatEntry> expected = entries;
        // Only this entry loses something: its 100 ticks beyond 7 seconds have no place in either
        // format.
        expected[3].Duration = 7 * kLinesSecond;   // whole seconds
        EXPECT_EQ(Read(format, Write(format, entries)), expected);
    }
}

}  // namespace
