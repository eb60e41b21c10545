// ID3v1 and ID3v2 tags: hand-made tags for each rule and each way a tag can lie, and the tags
// ffmpeg writes, read as ffprobe reads them.
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/id3.h"
#include "engine/tags.h"
#include "framework/context_charsets.h"
#include "host/os/text.h"
#include "tests/engine/engine_test_context.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Tags = std::vector<std::pair<std::string, std::string>>;

Bytes Str(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void PutBigEndian(Bytes* out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out->push_back(uint8_t(value >> (8 * i)));
}

// Seven bits go into each of four bytes and the top bit stays clear, so 257 becomes 00 00 02 01.
// Bits above the 28th are lost.
void PutSynchsafe(Bytes* out, uint32_t value) {
    for (int shift = 21; shift >= 0; shift -= 7)
        out->push_back(uint8_t(value >> shift & 0x7F));
}

// A frame of the version: sizes 24-bit (2.2), 32-bit (2.3) or synchsafe (2.4).
Bytes Frame(int version, const std::string& id, const Bytes& data, uint8_t formatFlags = 0) {
    // The size counts the data without the header, which has 6 bytes in 2.2 and 10 later, where
    // two flag bytes follow. The caller passes an id of fitting length: three letters for 2.2,
    // four otherwise.
    Bytes out = Str(id);
    if (version == 2)
        PutBigEndian(&out, uint32_t(data.size()), 3);
    else if (version == 3)
        PutBigEndian(&out, uint32_t(data.size()), 4);
    else
        PutSynchsafe(&out, uint32_t(data.size()));
    if (version > 2) {
        out.push_back(0);
        out.push_back(formatFlags);
    }
    return out + data;
}

Bytes TextFrame(int version, const std::string& id, const std::string& text) {
    return Frame(version, id, Bytes{0} + Str(text));
}

Bytes Tag(int version, uint8_t flags, const Bytes& body) {
    Bytes out = Str("ID3");
    out.push_back(uint8_t(version));
    out.push_back(0);
    out.push_back(flags);
    PutSynchsafe(&out, uint32_t(body.size()));
    return out + body;
}

Bytes Compress(const Bytes& data) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    compress(out.data(), &size, data.data(), uLong(data.size()));
    out.resize(size);
    return out;
}

std::string FrameIdText(FourCC tag) {
    return std::string{char(tag), char(tag >> 8), char(tag >> 16), char(tag >> 24)};
}

struct Id3Test : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        ContextInitCharsets(node.Ctx);
    }
    // value carries the address of the Tags vector that the read method put into its TagReport.
    // That vector is a local there, so the callback has to run during the parse.
    static void Record(Node*, FourCC tag, intptr_t value, const WChar* text) {
        reinterpret_cast<Tags*>(value)->push_back({FrameIdText(tag), host::Utf16ToUtf8(text)});
    }
    // Each parse reads from a buffer of exactly the tag's size, so that ASan sees an overread.
    Tags ReadV2(const Bytes& tag, int64_t fileOffset = 0) {
        Tags tags;
        const TagReport report{Record, node.Self(), reinterpret_cast<intptr_t>(&tags)};
        auto copy = std::make_unique<uint8_t[]>(tag.size());
        std::copy(tag.begin(), tag.end(), copy.get());
        Id3ReadV2(copy.get(), tag.size(), &report, fileOffset);
        return tags;
    }
    Tags ReadV1(const Bytes& tag) {
        Tags tags;
        const TagReport report{Record, node.Self(), reinterpret_cast<intptr_t>(&tags)};
        Id3ReadV1(tag.data(), &report);
        return tags;
    }
};

// The comment fills bytes 97 to 126, and byte125 and byte126 then overwrite its last two. Those
// decide how the tag is read: 0 and 7 make a track number, while 'c' and 'c' belong to the
// comment. The title is padded with blanks, which the reader has to trim.
Bytes V1Tag(uint8_t byte125, uint8_t byte126, uint8_t genre) {
    Bytes tag(ID3V1_BYTES, 0);
    auto put = [&](size_t at, const std::string& text) { std::copy(text.begin(), text.end(), tag.begin() + long(at)); };
    put(0, "TAG");
    put(3, "A Title   ");
    put(33, "An Artist");
    put(63, "An Album");
    put(93, "1999");
    put(97, std::string(30, 'c'));
    tag[125] = byte125;
    tag[126] = byte126;
    tag[127] = genre;
    return tag;
}

TEST_F(Id3Test, V11ReportsTheTrackAndA28ByteComment) {
    EXPECT_EQ(ReadV1(V1Tag(0, 7, 13)),
              (Tags{{"TIT2", "A Title"}, {"TPE1", "An Artist"}, {"TALB", "An Album"},
                    {"TYER", "1999"}, {"TCON", "Pop"}, {"COMM", std::string(28, 'c')},
                    {"TRCK", "7"}}));
}

TEST_F(Id3Test, V10HasA30ByteCommentAndNoTrack) {
    const Tags tags = ReadV1(V1Tag('c', 'c', 255));
    EXPECT_EQ(tags.back(), (std::pair<std::string, std::string>{"COMM", std::string(30, 'c')}));
    for (const auto& tag : tags)
        EXPECT_TRUE(tag.first != "TRCK" && tag.first != "TCON") << tag.first;
}

TEST_F(Id3Test, V1NeedsItsMark) {
    Bytes tag = V1Tag(0, 7, 13);
    tag[0] = 'X';
    EXPECT_TRUE(ReadV1(tag).empty());
}

TEST(Id3V2Size, ChecksTheHeader) {
    // The result is the synchsafe size plus 10 header bytes, and 10 more for a footer: 2 * 128 + 1
    // = 257 gives 267. A version or revision of 0xFF, a size byte with its top bit set, a wrong
    // mark or a short header gives 0. The last row is the largest size that four 7-bit bytes can
    // hold, and it still fits an int32_t.
    const struct {
        Bytes Header;
        int32_t Size;
    } cases[] = {
        {Str("ID3") + Bytes{3, 0, 0, 0, 0, 2, 1}, 257 + 10},
        {Str("ID3") + Bytes{4, 0, 0x10, 0, 0, 0, 5}, 5 + 20},  // with a footer
        {Str("ID3") + Bytes{3, 0, 0x10, 0, 0, 0, 5}, 5 + 10},  // no footer before 2.4
        {Str("ID3") + Bytes{0xFF, 0, 0, 0, 0, 0, 5}, 0},
        {Str("ID3") + Bytes{3, 0xFF, 0, 0, 0, 0, 5}, 0},
        {Str("ID3") + Bytes{3, 0, 0, 0, 0x80, 0, 5}, 0},
        {Str("ID3") + Bytes{3, 0, 0, 0, 0, 0}, 0},  // 9 bytes
        {Str("ID4") + Bytes{3, 0, 0, 0, 0, 0, 5}, 0},
        {Str("ID3") + Bytes{3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, (1 << 28) - 1 + 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Id3V2Size(c.Header.data(), c.Header.size()), c.Size);
}

TEST_F(Id3Test, GenreNumbersBecomeNames) {
    // A number in brackets is replaced by its name unless text follows, which is then taken alone:
    // "(17)Rock" does not become "RockRock". 147 has a name and 148 has none; such numbers and
    // broken brackets are passed on as they stand.
    const struct {
        const char* Text;
        const char* Genre;
    } cases[] = {{"(13)", "Pop"}, {"(17)Rock", "Rock"}, {"Rock", "Rock"}, {"(147)", "Synthpop"},
                 {"(148)", "(148)"}, {"(13", "(13"}, {"()", "()"}, {"(0)", "Blues"}};
    for (const auto& c : cases)
        EXPECT_EQ(ReadV2(Tag(3, 0, TextFrame(3, "TCON", c.Text))), (Tags{{"TCON", c.Genre}}))
            << c.Text;
}

TEST_F(Id3Test, TrackNumbersSplitOnlyFromTheNumberFrame) {
    EXPECT_EQ(ReadV2(Tag(3, 0, TextFrame(3, "TRCK", "3/12"))),
              (Tags{{"TRCK", "3"}, {"TTRK", "12"}}));
    EXPECT_EQ(ReadV2(Tag(4, 0, TextFrame(4, "TRCK", "5"))), (Tags{{"TRCK", "5"}}));
    // The 2.2 frame TRK is renamed to TRCK, but its text is passed on whole, total included.
    EXPECT_EQ(ReadV2(Tag(2, 0, TextFrame(2, "TRK", "3/12"))), (Tags{{"TRCK", "3/12"}}));
}

TEST_F(Id3Test, V22FramesAndTheirPictureFormat) {
    const Bytes picture(300, 0xAB);
    const Bytes pic = Frame(2, "PIC", Bytes{0} + Str("jpg") + Bytes{3} + Str("desc") + Bytes{0} + picture);
    const Bytes tag = Tag(2, 0, TextFrame(2, "TT2", "Two Two") + pic + TextFrame(2, "XYZ", "skip"));
    // Tag header, the TT2 frame, the PIC header, then encoding, format, type and "desc".
    const int64_t pictureAt = 1000 + 10 + 14 + 6 + 10;
    // The TT2 frame takes 6 + 1 + 7 = 14 bytes and the fields before the picture 1 + 3 + 1 + 4 + 1
    // = 10, so the picture is at 1040. The APIC text has the form :offset:length:type, with the
    // offset counted from the start of the file. XYZ has no counterpart and is dropped.
    EXPECT_EQ(ReadV2(tag, 1000),
              (Tags{{"TIT2", "Two Two"}, {"APIC", ":" + std::to_string(pictureAt) + ":300:image/jpeg"}}));
    const Bytes png = Frame(2, "PIC", Bytes{0} + Str("PNG") + Bytes{0, 0} + picture);
    // With an empty description the picture is at 10 + 6 + 6 = 22. "jpg" turns into "jpeg", but
    // this format is appended to "image/" as written, capitals included.
    EXPECT_EQ(ReadV2(Tag(2, 0, png)), (Tags{{"APIC", ":22:300:image/PNG"}}));
}

TEST_F(Id3Test, V24PicturesOf128BytesOrMoreHaveSynchsafeSizes) {
    // The frame holds 13 + 1077 = 1090 bytes, written synchsafe as 00 00 08 42. Read as a plain
    // number that would be 2114, and the title behind the picture would be missed. Below 128 both
    // forms are the same, so a small picture would not show the difference.
    const Bytes picture(1077, 0x55);
    const Bytes apic = Frame(4, "APIC", Bytes{3} + Str("image/png") + Bytes{0, 3, 0} + picture);
    const Bytes tag = Tag(4, 0, apic + TextFrame(4, "TIT2", "After"));
    EXPECT_EQ(ReadV2(tag), (Tags{{"APIC", ":" + std::to_string(10 + 10 + 13) + ":1077:image/png"},
                                 {"TIT2", "After"}}));
}

TEST_F(Id3Test, UnsynchronisedV23TagIsCleanedAndGivesNoCoverOffset) {
    // Frame sizes count the cleaned bytes: the 0x00 after each 0xFF is not part of them.
    Bytes title = TextFrame(3, "TIT2", "A\xFF" "B");
    Bytes raw;
    // The zero is stuffed in after TextFrame has written the size. A walk over the raw bytes by
    // that size would land one byte early on the next frame.
    for (uint8_t b : title) {
        raw.push_back(b);
        if (b == 0xFF)
            raw.push_back(0);
    }
    const Bytes apic = Frame(3, "APIC", Bytes{0} + Str("image/jpeg") + Bytes{0, 3, 0} + Bytes(50, 1));
    // 0x80 marks the whole tag as unsynchronised. The picture is left out because its place in the
    // cleaned bytes no longer tells where it is in the file. The literals are split because B is a
    // hex digit and would join the escape.
    EXPECT_EQ(ReadV2(Tag(3, 0x80, raw + TextFrame(3, "TPE1", "Artist") + apic)),
              (Tags{{"TIT2", "A\xC3\xBF" "B"}, {"TPE1", "Artist"}}));
}

TEST_F(Id3Test, CompressedV23FrameIsInflated) {
    const Bytes text = Bytes{0} + Str("Compressed Title");
    Bytes data;
    // A compressed 2.3 frame starts with the inflated size as a plain 32-bit number, here 1 + 16 =
    // 17, and the zlib data follows.
    PutBigEndian(&data, uint32_t(text.size()), 4);
    data = data + Compress(text);
    EXPECT_EQ(ReadV2(Tag(3, 0, Frame(3, "TIT2", data, 0x80))), (Tags{{"TIT2", "Compressed Title"}}));
}

TEST_F(Id3Test, CompressedPicturesAndOversizedFramesAreLeftOut) {
    // A picture is reported by its place in the file, and inflated bytes have no such place.
    const Bytes picture = Bytes{0} + Str("image/jpeg") + Bytes{0, 3, 0} + Bytes(100, 7);
    Bytes apic;
    PutBigEndian(&apic, uint32_t(picture.size()), 4);
    apic = apic + Compress(picture);
    // Announces 16 MiB + 1 bytes: skipped without inflating.
    Bytes huge;
    PutBigEndian(&huge, uint32_t(TAG_MAX_PICTURE_BYTES) + 1, 4);
    huge = huge + Compress(Bytes{0} + Str("Huge"));
    Bytes broken;
    PutBigEndian(&broken, 10, 4);
    broken = broken + Bytes{1, 2, 3};
    // Frames are stepped over by their stored size, so the title after three unusable ones is
    // still found. The 3 bytes in broken are no zlib stream.
    EXPECT_EQ(ReadV2(Tag(3, 0, Frame(3, "APIC", apic, 0x80) + Frame(3, "TALB", huge, 0x80) +
                                   Frame(3, "TPE1", broken, 0x80) + TextFrame(3, "TIT2", "Last"))),
              (Tags{{"TIT2", "Last"}}));
}

TEST_F(Id3Test, V24FrameFlags) {
    const Bytes text = Bytes{0} + Str("Packed");
    Bytes packed;
    PutSynchsafe(&packed, uint32_t(text.size()));
    packed = packed + Compress(text);
    const Bytes unsync = Bytes{0} + Str("X\xFF") + Bytes{0} + Str("Y");
    const Bytes encrypted = Frame(4, "TALB", Bytes{0} + Str("Secret"), 0x04);
    const Bytes grouped = Frame(4, "TPE1", Bytes{1, 0} + Str("Group"), 0x40);
    // 0x09 joins compression (0x08) with a data length (0x01), which is synchsafe in 2.4. 0x02
    // unsynchronises one frame, whose size here counts the stuffed zero, unlike in the 2.3 tag
    // above. Encrypted (0x04) and grouped (0x40) frames are left out.
    EXPECT_EQ(ReadV2(Tag(4, 0, Frame(4, "TIT2", packed, 0x09) + Frame(4, "TCOM", unsync, 0x02) +
                                   encrypted + grouped)),
              (Tags{{"TIT2", "Packed"}, {"TCOM", "X\xC3\xBFY"}}));
}

TEST_F(Id3Test, ExtendedHeadersAreSkipped) {
    Bytes v3;
    // In 2.3 the extended header's size leaves out its own four bytes, so 6 means 10 bytes to
    // skip.
    PutBigEndian(&v3, 6, 4);
    v3 = v3 + Bytes(6, 0);
    EXPECT_EQ(ReadV2(Tag(3, 0x40, v3 + TextFrame(3, "TIT2", "Three"))), (Tags{{"TIT2", "Three"}}));
    Bytes v4;
    // In 2.4 the size is synchsafe and includes itself, so the same 6 means four bytes of size and
    // two more.
    PutSynchsafe(&v4, 6);
    v4 = v4 + Bytes{1, 0};
    EXPECT_EQ(ReadV2(Tag(4, 0x40, v4 + TextFrame(4, "TIT2", "Four"))), (Tags{{"TIT2", "Four"}}));
    Bytes lying;
    PutBigEndian(&lying, 1000, 4);
    EXPECT_TRUE(ReadV2(Tag(3, 0x40, lying + TextFrame(3, "TIT2", "Three"))).empty());
}

TEST_F(Id3Test, TextEncodingsAndByteOrderMarks) {
    // The first byte names the encoding: 0 for one byte per character, 1 for UTF-16 with a mark, 2
    // for big-endian UTF-16, 3 for UTF-8. The text ends at the first terminator even if more bytes
    // follow, and a newline in a title becomes a blank.
    const struct {
        Bytes Data;
        const char* Text;
    } cases[] = {
        {Bytes{1, 0xFE, 0xFF, 0, 'H', 0, 'i'}, "Hi"},     // the mark wins over the encoding byte
        {Bytes{2, 0xFF, 0xFE, 'H', 0, 'i', 0}, "Hi"},
        {Bytes{1, 'H', 0, 'i', 0, 0, 0, 'x', 0}, "Hi"},   // little-endian without a mark
        {Bytes{2, 0, 'H', 0, 'i'}, "Hi"},
        {Bytes{3, 0xC3, 0xA9, ' ', ' ', 0}, "\xC3\xA9"},  // trailing blanks removed
        {Bytes{0, 'a', 0, 'b'}, "a"},
        {Bytes{0, 'L', 'i', 'n', 'e', '\n', 'X'}, "Line X"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadV2(Tag(3, 0, Frame(3, "TIT2", c.Data))), (Tags{{"TIT2", c.Text}}));
    EXPECT_TRUE(ReadV2(Tag(3, 0, Frame(3, "TIT2", Bytes{4, 'a', 'b'}))).empty());
}

TEST_F(Id3Test, DecodeTextCountsTheTerminator) {
    const Bytes utf16 = {0xFF, 0xFE, 'a', 0, ' ', 0, 0, 0, 'z', 0};
    WChar out[8];
    // The result counts bytes consumed, not characters written: mark, 'a', blank and terminator
    // take 2 bytes each, making 8. The blank is trimmed from the output but still counts, so a
    // caller can step to the field behind, here the 'z'.
    EXPECT_EQ(Id3DecodeText(utf16.data(), utf16.size(), ID3_TEXT_LOCAL, out, 8, node.Self()), 8u);
    EXPECT_EQ(std::u16string(out), u"a");
    EXPECT_EQ(Id3DecodeText(utf16.data() + 6, 2, ID3_TEXT_UTF16, nullptr, 0, nullptr), 2u);
    const Bytes latin = {'a', 'b', 'c'};
    EXPECT_EQ(Id3DecodeText(latin.data(), latin.size(), ID3_TEXT_LOCAL, out, 3, node.Self()), 3u);
    EXPECT_EQ(std::u16string(out), u"ab");
    EXPECT_EQ(Id3DecodeText(latin.data(), latin.size(), 7, out, 8, node.Self()), 0u);
}

TEST_F(Id3Test, CommentsSkipTheirDescription) {
    // "A", then U+4200: its zero byte and the next character's make a false terminator at an
    // odd distance.
    const Bytes utf16 = Bytes{1} + Str("eng") + Bytes{'A', 0, 0, 0x42, 0, 0} + Bytes{'O', 0, 'K', 0};
    const Bytes latin = Bytes{0} + Str("eng") + Str("desc") + Bytes{0} + Str("Two\nlines");
    EXPECT_EQ(ReadV2(Tag(3, 0, Frame(3, "COMM", utf16) + Frame(3, "COMM", latin))),
              (Tags{{"COMM", "OK"}, {"COMM", "Two\nlines"}}));
}

TEST_F(Id3Test, FieldWalksStayInsideTheirFrame) {
    // Each frame lacks a terminator its walk needs and is skipped; the frame after it is read.
    const Bytes noMime = Frame(3, "APIC", Bytes{0} + Str("image/jpeg_without_end"));
    const Bytes noDescription = Frame(3, "APIC", Bytes{0} + Str("image/png") + Bytes{0, 3} + Str("desc"));
    // The pair of zeros at the end starts at an odd distance, so it does not end the UTF-16
    // description.
    const Bytes noCommentEnd = Frame(3, "COMM", Bytes{1} + Str("eng") + Bytes{'d', 0, 'e', 0, 0});
    const Bytes tooShort = Frame(3, "COMM", Bytes{0} + Str("en"));
    const Bytes emptyText = Frame(3, "TALB", Bytes{});
    EXPECT_EQ(ReadV2(Tag(3, 0, noMime + noDescription + noCommentEnd + tooShort + emptyText +
                                   TextFrame(3, "TIT2", "Kept"))),
              (Tags{{"TIT2", "Kept"}}));
    // A text that runs to the frame's end without a terminator is taken whole.
    EXPECT_EQ(ReadV2(Tag(3, 0, Frame(3, "TIT2", Bytes{1, 'a', 0, 'b', 0}))), (Tags{{"TIT2", "ab"}}));
    EXPECT_EQ(ReadV2(Tag(3, 0, Frame(3, "TIT2", Bytes{1, 'a', 0, 'b'}))), (Tags{{"TIT2", "a"}}));
}

TEST_F(Id3Test, DamagedTagsStopQuietly) {
    const Bytes good = TextFrame(3, "TIT2", "Good");
    Bytes lying = Str("TPE1");
    // 500 bytes are announced, far more than the rest of the tag holds.
    PutBigEndian(&lying, 500, 4);
    lying = lying + Bytes{0, 0, 0, 'x'};
    // The frame after padding, after a lying frame and after a cut header are never reached.
    EXPECT_EQ(ReadV2(Tag(3, 0, good + Bytes(4, 0) + TextFrame(3, "TALB", "Hidden"))), (Tags{{"TIT2", "Good"}}));
    EXPECT_EQ(ReadV2(Tag(3, 0, good + lying + TextFrame(3, "TALB", "Hidden"))), (Tags{{"TIT2", "Good"}}));
    EXPECT_EQ(ReadV2(Tag(3, 0, good + Str("TAL"))), (Tags{{"TIT2", "Good"}}));
    // A tag larger than the data, and unknown versions, report nothing.
    Bytes cut = Tag(3, 0, good);
    cut.pop_back();
    EXPECT_TRUE(ReadV2(cut).empty());
    EXPECT_TRUE(ReadV2(Tag(5, 0, good)).empty());
}

// What ffmpeg's tag names are in our vocabulary.
const std::map<std::string, std::string> kFfprobeTags = {
    {"title", "TIT2"}, {"artist", "TPE1"}, {"album", "TALB"}, {"genre", "TCON"},
    {"date", "TYER"},  {"comment", "COMM"}, {"track", "TRCK"}};

std::string Fixture(const std::string& name) { return std::string(READER_FIXTURES) + "/" + name; }

// A file that can't be opened gives an empty vector, so the tests check the size before they take
// bytes from the end.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ffprobe's format tags as our tags: the track "n/total" as the two tags it splits into.
std::map<std::string, std::string> FfprobeTags(const std::string& name) {
    std::map<std::string, std::string> tags;
    std::ifstream in(Fixture(name + ".format"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // For a line such as TAG:track=3/12 the key lies between the prefix and the first '=', so
        // a value may contain another one. Names without an entry in kFfprobeTags are skipped.
        if (line.rfind("TAG:", 0) != 0 || eq == std::string::npos)
            continue;
        const auto known = kFfprobeTags.find(line.substr(4, eq - 4));
        if (known == kFfprobeTags.end())
            continue;
        std::string value = line.substr(eq + 1);
        if (const size_t slash = value.find('/'); known->second == "TRCK" && slash != std::string::npos) {
            tags["TTRK"] = value.substr(slash + 1);
            value.resize(slash);
        }
        tags[known->second] = value;
    }
    return tags;
}

// A tag that occurs twice keeps its last text, and the order of the reports is lost.
std::map<std::string, std::string> AsMap(const Tags& tags) {
    std::map<std::string, std::string> map;
    for (const auto& [tag, text] : tags)
        map[tag] = text;
    return map;
}

TEST_F(Id3Test, FfmpegTagsReadAsFfprobeReadsThem) {
    for (const char* name : {"id3v23", "id3v24"}) {
        const Bytes file = ReadFile(Fixture(std::string(name) + ".mp3"));
        ASSERT_GT(Id3V2Size(file.data(), file.size()), 0) << name;
        std::map<std::string, std::string> tags = AsMap(ReadV2(file));
        std::ifstream apic(Fixture(std::string(name) + ".apic"));
        int64_t offset = 0, length = 0;
        apic >> offset >> length;
        ASSERT_GT(length, 0) << name;
        EXPECT_EQ(tags["APIC"], ":" + std::to_string(offset) + ":" + std::to_string(length) + ":image/jpeg")
            << name;
        // The picture is compared on its own, against the offset and length in the .apic file, and
        // taken out because FfprobeTags has no entry for it.
        tags.erase("APIC");
        EXPECT_EQ(tags, FfprobeTags(name)) << name;

        const Bytes v1(file.end() - ID3V1_BYTES, file.end());
        const auto v1Tags = AsMap(ReadV1(v1));
        EXPECT_EQ(v1Tags.at("TIT2"), "Tone Title") << name;
        EXPECT_EQ(v1Tags.at("TRCK"), "3") << name;
    }
}

TEST_F(Id3Test, FfmpegV1TagReadsAsFfprobeReadsIt) {
    const Bytes file = ReadFile(Fixture("id3v1.mp3"));
    // Without this check the iterator below could step in front of the first byte of a short file.
    ASSERT_GE(file.size(), size_t(ID3V1_BYTES));
    EXPECT_EQ(Id3V2Size(file.data(), file.size()), 0);
    EXPECT_EQ(AsMap(ReadV1(Bytes(file.end() - ID3V1_BYTES, file.end()))), FfprobeTags("id3v1"));
}

}  // namespace
