// Matroska track entries (limits, dropped tracks, zlib codec private data, video and audio
// settings) and the attachments, chapters and tags read at open.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "sources/matroska/matroska_internal.h"
#include "tests/sources/matroska/matroska_test_support.h"

namespace mkvtest {
namespace {

// Wraps Info, the given Tracks element, the extra elements in their given order and one closing
// cluster into a Segment behind an EBML header. The cluster holds a single 4-byte block for track
// 1 at timecode 0, whatever tracks the caller passes, so a test varies just the elements it is
// about.
Bytes TrackTestFile(const Bytes& tracks, std::initializer_list<Bytes> more = {}) {
    Bytes segment = Cat({Info(), tracks});
    for (const Bytes& b : more)
        Append(&segment, b);
    Append(&segment, Cluster(0, {SimpleBlock(1, 0, Filled(4))}));
    return Cat({EbmlHeader(), Element(ID_SEGMENT, segment)});
}

// Packs the bytes as a complete zlib stream, header and checksum included, which is what
// compress() produces.
Bytes TrackTestZlib(const Bytes& raw) {
    // compressBound gives the worst-case size, which can exceed the input. compress() needs that
    // capacity on entry and overwrites size with the length really written.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    // Without this trim the unused tail of the worst-case buffer would become part of the
    // element's payload.
    out.resize(size);
    return out;
}

// A ContentEncodings element with one encoding of the given children.
Bytes TrackTestEncoding(std::initializer_list<Bytes> children) {
    return Master(ID_CONTENT_ENCODINGS, {Master(ID_CONTENT_ENCODING, children)});
}

// Each case breaks one rule and must make the whole open fail with exactly its message, in
// contrast to the next test, where a bad track is left out and the file still opens.
TEST(MatroskaTracks, RefusesInvalidTrackEntries) {
    // The 33 entries have distinct numbers from 1 to 33 and an accepted type, so their count is
    // what gets the file refused.
    Bytes many;
    for (int i = 0; i < 33; ++i)
        Append(&many, TrackEntry(static_cast<uint64_t>(i + 1), 1, "V_TEST"));
    // Several values sit just past their limit: track number 256 against 255, CodecPrivate of
    // 262145 bytes where FillsVideoAndAudioDefaults loads 262144, and 1ull << 32, the first value
    // that no longer fits in 32 bits. For the duplicate CodecID, TrackEntry has already written
    // "V" and the extra child adds "W". The entry without a codec ID is built by hand because
    // TrackEntry takes one as an argument.
    struct Case {
        Bytes tracks;
        const char* error;
    } cases[] = {
        {Element(ID_TRACKS, many), "Too many tracks."},
        {Master(ID_TRACKS, {TrackEntry(1, 0, "V_TEST")}), "Invalid track type: 0"},
        {Master(ID_TRACKS, {TrackEntry(1, 255, "V_TEST")}), "Invalid track type: 255"},
        {Master(ID_TRACKS, {TrackEntry(256, 1, "V_TEST")}), "Track number is >255 (256)"},
        {Master(ID_TRACKS, {TrackEntry(1, 1, "V", {UInt(0x6FAB, 300)})}), "Track number in TrackOverlay is too large: 300"},
        {Master(ID_TRACKS, {TrackEntry(1, 1, "V", {UInt(0x6DE7, 1ull << 32)})}), "MinCache is too large"},
        {Master(ID_TRACKS, {TrackEntry(1, 1, "V", {Text(ID_CODEC_ID, "W")})}), "Duplicate CodecID"},
        {Master(ID_TRACKS, {TrackEntry(1, 1, "V", {Text(0x536E, "a"), Text(0x536E, "b")})}), "Duplicate Track Name"},
        {Master(ID_TRACKS, {TrackEntry(1, 1, "V", {Element(ID_CODEC_PRIVATE, Filled(262145))})}),
         "CodecPrivate is too large: 262145"},
        {Master(ID_TRACKS, {TrackEntry(1, 1, "V", {Element(ID_CODEC_PRIVATE, {1}), Element(ID_CODEC_PRIVATE, {2})})}),
         "Duplicate CodecPrivate"},
        {Master(ID_TRACKS, {Master(ID_TRACK_ENTRY, {UInt(ID_TRACK_NUMBER, 1), UInt(ID_TRACK_TYPE, 1)})}),
         "Track has no Codec ID"},
        {Master(ID_TRACKS, {TrackEntry(1, 2, "A", {Master(ID_AUDIO, {UInt(ID_CHANNELS, 0)})})}), "Invalid Channels value"},
        {Master(ID_TRACKS, {TrackEntry(1, 1, "V", {Master(ID_VIDEO, {UInt(0x53B8, 4)})})}), "Invalid stereo mode"},
        {Master(ID_TRACKS, {TrackEntry(1, 1, "V", {Master(ID_VIDEO, {UInt(0x54B2, 3)})})}), "Invalid DisplayUnit: 3"},
        {Master(ID_TRACKS, {TrackEntry(1, 1, "V", {Master(ID_VIDEO, {UInt(ID_PIXEL_WIDTH, 1ull << 32)})})}),
         "PixelWidth is too large"},
        {Master(ID_TRACKS, {TrackEntry(1, 1, "V", {Master(ID_VIDEO, {UInt(0x54AA, 1ull << 32)})})}),
         "PixelCropBottom is too large"},
    };
    for (const Case& c : cases) {
        OpenedFile f(TrackTestFile(c.tracks));
        // The message is streamed so that a failure names its case, as the loop gives no other
        // hint of which entry was being tried.
        EXPECT_EQ(f.parser, nullptr) << c.error;
        EXPECT_STREQ(f.error, c.error);
    }
}

// Tracks left out silently keep the others in order.
TEST(MatroskaTracks, LeavesOutDuplicateEncryptedAndUnknownlyEncodedTracks) {
    // Eight entries go in and three come out. The second repeats UID 7 of the first and goes; the
    // next four fall to their encodings: an encoding type of 1, two encodings at once, compression
    // algorithm 2, and settings of 257 bytes. KEPT1 and KEPT2 share UID 0, which shows that zero
    // is not treated as a duplicate.
    Bytes tracks = Master(ID_TRACKS, {
        TrackEntry(0, 1, "KEPT0", {UInt(ID_TRACK_UID, 7)}),
        TrackEntry(2, 1, "DUPLICATE_UID", {UInt(ID_TRACK_UID, 7)}),
        TrackEntry(3, 1, "ENCRYPTED", {TrackTestEncoding({UInt(ID_ENCODING_TYPE, 1)})}),
        TrackEntry(4, 1, "TWO_ENCODINGS", {Master(ID_CONTENT_ENCODINGS, {Master(ID_CONTENT_ENCODING, {}),
                                                                          Master(ID_CONTENT_ENCODING, {})})}),
        TrackEntry(5, 1, "ALGO_2", {TrackTestEncoding({Master(ID_CONTENT_COMPRESSION, {UInt(ID_COMP_ALGO, 2)})})}),
        TrackEntry(6, 1, "SETTINGS_257",
                   {TrackTestEncoding({Master(ID_CONTENT_COMPRESSION, {UInt(ID_COMP_ALGO, 3), Element(ID_COMP_SETTINGS, Filled(257))})})}),
        TrackEntry(8, 2, "KEPT1", {UInt(ID_TRACK_UID, 0)}),
        TrackEntry(9, 2, "KEPT2", {UInt(ID_TRACK_UID, 0)}),
    });
    OpenedFile f(TrackTestFile(tracks));
    ASSERT_NE(f.parser, nullptr) << f.error;
    // This has to stop the test on a mismatch, because the lines below dereference the infos at
    // indexes 0 to 2 without a null check.
    ASSERT_EQ(MatroskaGetTrackCount(f.parser), 3u);
    EXPECT_STREQ(MatroskaGetTrackInfo(f.parser, 0)->CodecID, "KEPT0");
    // Track number 0 is accepted. The index passed to MatroskaGetTrackInfo is a position among the
    // kept tracks, not a track number: index 1 is the track numbered 8.
    EXPECT_EQ(MatroskaGetTrackInfo(f.parser, 0)->Number, 0);
    EXPECT_STREQ(MatroskaGetTrackInfo(f.parser, 1)->CodecID, "KEPT1");
    EXPECT_STREQ(MatroskaGetTrackInfo(f.parser, 2)->CodecID, "KEPT2");
    // An index equal to the count gives null, so callers can probe past the end.
    EXPECT_EQ(MatroskaGetTrackInfo(f.parser, 3), nullptr);
}

TEST(MatroskaTracks, InflatesZlibCodecPrivateData) {
    Bytes raw = Filled(1000, 3);
    // Scope 2 applies the encoding to the codec private data alone, and algorithm 0 is zlib. The
    // encoding stands before the CodecPrivate element in the entry.
    Bytes zlibScope2 = TrackTestEncoding({UInt(ID_ENCODING_SCOPE, 2), Master(ID_CONTENT_COMPRESSION, {UInt(ID_COMP_ALGO, 0)})});
    OpenedFile f(TrackTestFile(Master(ID_TRACKS, {TrackEntry(1, 2, "A_VORBIS", {zlibScope2, Element(ID_CODEC_PRIVATE, TrackTestZlib(raw))})})));
    ASSERT_NE(f.parser, nullptr) << f.error;
    const MatroskaTrackInfo* t = MatroskaGetTrackInfo(f.parser, 0);
    // The length is that of the inflated data, not of the stored element. It is asserted first
    // since the next line reads 1000 bytes through the pointer.
    ASSERT_EQ(t->CodecPrivateLength, 1000u);
    EXPECT_EQ(Bytes(t->CodecPrivate, t->CodecPrivate + 1000), raw);
    EXPECT_EQ(t->TrackFlags & MATROSKA_TRACK_COMPRESSED, 0u);  // the frames are not compressed

    // Dropping 6 bytes removes the 4-byte Adler-32 checksum and the last 2 bytes of the deflate
    // data, so the stream begins correctly but never reaches its end.
    Bytes cut = TrackTestZlib(raw);
    cut.resize(cut.size() - 6);
    // The first case has a valid zlib header, 78 9C, but the low bits of the following FF select
    // the reserved deflate block type, so it fails in the data and not in the header. Corrupt,
    // truncated and oversized streams all report the same message.
    struct Case {
        Bytes data;
        const char* error;
    } cases[] = {
        {Bytes{0x78, 0x9C, 0xFF, 0xFF, 0xFF}, "invalid compressed data in CodecPrivate"},
        {cut, "invalid compressed data in CodecPrivate"},
        // 17 MiB of zeros fit in a few KiB: inflation beyond 16 MiB is refused.
        {TrackTestZlib(Bytes(17u << 20, 0)), "invalid compressed data in CodecPrivate"},
    };
    for (const Case& c : cases) {
        // Codec private data that cannot be inflated refuses the whole file; the track is not just
        // left out.
        OpenedFile bad(TrackTestFile(Master(ID_TRACKS, {TrackEntry(1, 2, "A", {zlibScope2, Element(ID_CODEC_PRIVATE, c.data)})})));
        EXPECT_EQ(bad.parser, nullptr);
        EXPECT_STREQ(bad.error, c.error);
    }
}

TEST(MatroskaTracks, KeepsHeaderStrippingSettingsOnlyForFrames) {
    // The scope is a set of bits: 1 covers the frames and 2 the codec private data. Scope 3 has
    // both, so it counts as compressed like scope 1, while 2 alone does not.
    struct Case {
        uint64_t scope;
        bool compressed;
    } cases[] = {{1, true}, {2, false}, {3, true}};
    for (const Case& c : cases) {
        // The two settings bytes are zeros, so their presence is judged by length and pointer and
        // not by their content.
        Bytes enc = TrackTestEncoding({UInt(ID_ENCODING_SCOPE, c.scope),
                                       Master(ID_CONTENT_COMPRESSION, {UInt(ID_COMP_ALGO, 3), Element(ID_COMP_SETTINGS, {0, 0})})});
        OpenedFile f(TrackTestFile(Master(ID_TRACKS, {TrackEntry(1, 2, "A", {enc})})));
        ASSERT_NE(f.parser, nullptr) << f.error;
        const MatroskaTrackInfo* t = MatroskaGetTrackInfo(f.parser, 0);
        EXPECT_EQ((t->TrackFlags & MATROSKA_TRACK_COMPRESSED) != 0, c.compressed) << c.scope;
        // The algorithm is reported even for scope 2, where the frames are untouched.
        // MATROSKA_TRACK_COMPRESSED is therefore what tells whether frames need restoring, not
        // this field.
        EXPECT_EQ(t->CompressionAlgo, MATROSKA_COMP_HEADER_STRIP);
        EXPECT_EQ(t->CompressionSettingsLength, c.compressed ? 2u : 0u);
        EXPECT_EQ(t->CompressionSettings != nullptr, c.compressed);
    }
}

TEST(MatroskaTracks, FillsVideoAndAudioDefaults) {
    // V1 gives no display size, so it must take over 720x576 from the pixel size. V2 writes its
    // display width before its pixel width, to check that the later 720 does not replace the
    // explicit 1024. A1 has an empty Audio element and shows the pure defaults.
    Bytes tracks = Master(ID_TRACKS, {
        TrackEntry(1, 1, "V1", {Master(ID_VIDEO, {UInt(ID_PIXEL_WIDTH, 720), UInt(ID_PIXEL_HEIGHT, 576)}),
                                Element(ID_CODEC_PRIVATE, Filled(262144)), Text(ID_LANGUAGE, "fre")}),
        TrackEntry(2, 1, "V2", {Master(ID_VIDEO, {UInt(ID_DISPLAY_WIDTH, 1024), UInt(ID_PIXEL_WIDTH, 720),
                                                  UInt(0x2EB524, 0x12345678, 4), UInt(0x9A, 1)}),
                                Text(ID_LANGUAGE, "")}),
        TrackEntry(3, 2, "A1", {Master(ID_AUDIO, {})}),
        TrackEntry(4, 2, "A2", {Master(ID_AUDIO, {Float(ID_SAMPLING_FREQUENCY, 44100.0), UInt(ID_CHANNELS, 2),
                                                  UInt(0x6264, 0x118)}),
                                UInt(0xB9, 0), Float(0x23314F, 0.5)}),
    });
    OpenedFile f(TrackTestFile(tracks));
    ASSERT_NE(f.parser, nullptr) << f.error;
    const MatroskaTrackInfo* v1 = MatroskaGetTrackInfo(f.parser, 0);
    EXPECT_EQ(v1->Video.DisplayWidth, 720u);
    EXPECT_EQ(v1->Video.DisplayHeight, 576u);
    EXPECT_EQ(v1->CodecPrivateLength, 262144u);
    EXPECT_STREQ(v1->Language, "fre");
    const MatroskaTrackInfo* v2 = MatroskaGetTrackInfo(f.parser, 1);
    EXPECT_EQ(v2->Video.DisplayWidth, 1024u);
    EXPECT_EQ(v2->Video.PixelWidth, 720u);
    EXPECT_EQ(v2->Video.ColourSpace, 0x12345678u);
    EXPECT_EQ(v2->Video.VideoFlags, MATROSKA_VIDEO_INTERLACED);
    EXPECT_STREQ(v2->Language, "eng");
    const MatroskaTrackInfo* a1 = MatroskaGetTrackInfo(f.parser, 2);
    // Frequencies are fixed point with 32 fraction bits, so 8000 Hz is 8000 << 32. The output
    // frequency follows the sampling frequency when the file gives none, here and for A2's 44100.
    EXPECT_EQ(a1->Audio.SamplingFrequency, int64_t{8000} << 32);
    EXPECT_EQ(a1->Audio.OutputSamplingFrequency, int64_t{8000} << 32);
    EXPECT_EQ(a1->Audio.Channels, 1);
    // No flag elements were written for this track, so 0xF is the default set.
    EXPECT_EQ(a1->TrackFlags, 0xFu);
    EXPECT_EQ(a1->TimecodeScale, int64_t{1} << 32);
    const MatroskaTrackInfo* a2 = MatroskaGetTrackInfo(f.parser, 3);
    EXPECT_EQ(a2->Audio.SamplingFrequency, int64_t{44100} << 32);
    EXPECT_EQ(a2->Audio.OutputSamplingFrequency, int64_t{44100} << 32);
    EXPECT_EQ(a2->Audio.Channels, 2);
    // Only the low byte of the bit depth remains: 0x118 (280) reads back as 0x18 (24).
    EXPECT_EQ(a2->Audio.BitDepth, 0x18);
    // Writing 0 in element 0xB9 clears the enabled bit and leaves the other default flags set.
    EXPECT_EQ(a2->TrackFlags, 0xFu & ~MATROSKA_TRACK_ENABLED);
    // The track's time scale uses the same fixed point: the default 1.0 is 1 << 32, and 0.5 is 1
    // << 31.
    EXPECT_EQ(a2->TimecodeScale, int64_t{1} << 31);
}

TEST(MatroskaMeta, ListsAttachmentsWithTheirDataPosition) {
    Bytes data = Filled(5000);
    Bytes files = Master(ID_ATTACHMENTS, {
        Master(ID_ATTACHED_FILE, {Text(ID_FILE_NAME, "cover.jpg"), Text(ID_FILE_MIME_TYPE, "image/jpeg"),
                                  Element(ID_FILE_DATA, data), UInt(0x46AE, 99)}),
        Master(ID_ATTACHED_FILE, {Text(ID_FILE_NAME, "nodata.bin")}),
    });
    // The file bytes are kept in a variable because the reported data position is checked against
    // them at the end.
    Bytes file = TrackTestFile(Master(ID_TRACKS, {TrackEntry(1, 1, "V")}), {files});
    OpenedFile f(file);
    ASSERT_NE(f.parser, nullptr) << f.error;
    const MatroskaAttachment* a;
    uint32_t count;
    MatroskaGetAttachments(f.parser, &a, &count);
    // The second attached file has a name but no data element, so it is not listed.
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(a[0].FileName, "cover.jpg");
    EXPECT_STREQ(a[0].MimeType, "image/jpeg");
    // A description that is absent from the file stays null instead of becoming an empty string,
    // so users must check it.
    EXPECT_EQ(a[0].FileDescription, nullptr);
    EXPECT_EQ(a[0].DataLength, 5000u);
    EXPECT_EQ(a[0].UID, 99u);
    // DataPosition counts from the start of the whole file, not of the segment, and points past
    // the element's header to the first payload byte.
    EXPECT_EQ(Bytes(file.begin() + static_cast<long>(a[0].DataPosition),
                    file.begin() + static_cast<long>(a[0].DataPosition + 5000)), data);
}

TEST(MatroskaMeta, ReadsEditionsChaptersAndShiftsThemToTheFirstFrame) {
    // The children cover what is kept and what is dropped. The display with a language but no
    // string goes, as does the second process, which has no command. In the last display the first
    // of two strings wins.
    Bytes atom = Master(ID_CHAPTER_ATOM, {
        UInt(0x73C4, 5), UInt(ID_CHAPTER_START, 10000000), UInt(0x92, 20000000),
        Master(ID_CHAPTER_DISPLAY, {Text(ID_CHAP_STRING, "One"), Text(ID_CHAP_LANGUAGE, "eng")}),
        Master(ID_CHAPTER_DISPLAY, {Text(ID_CHAP_LANGUAGE, "ger")}),
        Master(ID_CHAPTER_DISPLAY, {Text(ID_CHAP_STRING, "Eins"), Text(ID_CHAP_STRING, "Zwei"), Text(0x437E, "de")}),
        Master(0x8F, {UInt(0x89, 1), UInt(0x89, 2)}),
        Master(ID_CHAP_PROCESS, {UInt(0x6955, 1), Master(ID_CHAP_PROCESS_COMMAND, {UInt(0x6922, 2), Element(ID_CHAP_PROCESS_DATA, Bytes(2000, 'c'))})}),
        Master(ID_CHAP_PROCESS, {UInt(0x6955, 1)}),
    });
    // A start of 0 lies before the first frame, so shifting it must stop at zero and not wrap
    // round. Element 0x4598 set to 0 turns off the enabled flag that the other atom gets by
    // default.
    Bytes zeroAtom = Master(ID_CHAPTER_ATOM, {UInt(ID_CHAPTER_START, 0), UInt(0x4598, 0)});
    Bytes chapters = Master(ID_CHAPTERS, {Master(ID_EDITION_ENTRY, {UInt(ID_EDITION_DEFAULT, 1), UInt(ID_EDITION_HIDDEN, 1), atom, zeroAtom})});
    // The first block sits at timecode 10 (cluster 4 + block 6).
    Bytes file = Cat({EbmlHeader(), Segment({Info(), Master(ID_TRACKS, {TrackEntry(1, 1, "V")}), chapters,
                                             Cluster(4, {SimpleBlock(1, 6, Filled(4))})})});
    OpenedFile f(file);
    ASSERT_NE(f.parser, nullptr) << f.error;
    const MatroskaChapter* editions;
    uint32_t count;
    MatroskaGetChapters(f.parser, &editions, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(editions[0].ChapterFlags, MATROSKA_CHAPTER_HIDDEN | MATROSKA_CHAPTER_DEFAULT);
    ASSERT_EQ(editions[0].Children.Count, 2u);
    const MatroskaChapter& c = editions[0].Children.Items[0];
    EXPECT_EQ(c.UID, 5u);
    // Chapter times are in nanoseconds and the first frame at timecode 10 is 10000000 of them. The
    // start becomes 10000000 - 10000000 = 0 and the end 20000000 - 10000000 = 10000000.
    EXPECT_EQ(c.Start, 0u);
    EXPECT_EQ(c.End, 10000000u);
    EXPECT_EQ(c.ChapterFlags, MATROSKA_CHAPTER_ENABLED);
    ASSERT_EQ(c.Displays.Count, 2u);
    EXPECT_STREQ(c.Displays.Items[0].String, "One");
    EXPECT_STREQ(c.Displays.Items[0].Language, "eng");
    EXPECT_STREQ(c.Displays.Items[1].String, "Eins");
    EXPECT_STREQ(c.Displays.Items[1].Country, "de");
    ASSERT_EQ(c.Tracks.Count, 2u);
    EXPECT_EQ(c.Tracks.Items[1], 2u);
    ASSERT_EQ(c.Processes.Count, 1u);
    ASSERT_EQ(c.Processes.Items[0].Commands.Count, 1u);
    const MatroskaChapterCommand& command = c.Processes.Items[0].Commands.Items[0];
    EXPECT_EQ(command.Time, 2u);
    EXPECT_EQ(command.DataLength, 2000u);
    // Data reads as a terminated string of 1023 characters although DataLength reports the
    // element's full 2000 bytes, so the two must not be taken as the same extent.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(command.Data)), std::string(1023, 'c'));
    const MatroskaChapter& zero = editions[0].Children.Items[1];
    EXPECT_EQ(zero.Start, 0u);
    EXPECT_EQ(zero.ChapterFlags, 0u);
}

// ChapterAtoms nested 100 deep: the first 64 levels are kept, the rest skipped whole.
TEST(MatroskaMeta, BoundsTheDepthOfNestedChapters) {
    // The nest is built from the inside out: this is the innermost atom, and the loop wraps it 99
    // times to reach 100 levels.
    Bytes atom = Master(ID_CHAPTER_ATOM, {UInt(ID_CHAPTER_START, 1)});
    for (int depth = 1; depth < 100; ++depth)
        atom = Master(ID_CHAPTER_ATOM, {UInt(ID_CHAPTER_START, 1), atom});
    Bytes chapters = Master(ID_CHAPTERS, {Master(ID_EDITION_ENTRY, {atom})});
    OpenedFile f(TrackTestFile(Master(ID_TRACKS, {TrackEntry(1, 1, "V")}), {chapters}));
    ASSERT_NE(f.parser, nullptr) << f.error;
    const MatroskaChapter* editions;
    uint32_t count;
    MatroskaGetChapters(f.parser, &editions, &count);
    ASSERT_EQ(count, 1u);
    int depth = 0;
    // Follows the first child down from the edition. The edition itself is not counted, so depth
    // ends as the number of atom levels that were kept.
    for (const MatroskaChapter* c = &editions[0]; c->Children.Count > 0; c = &c->Children.Items[0])
        ++depth;
    EXPECT_EQ(depth, MATROSKA_MAX_CHAPTER_DEPTH);
}

TEST(MatroskaMeta, ReadsTagsWithTargetsAndDropsIncompleteSimpleTags) {
    // Of the three Targets children, 0x68CA adds no target of its own; the two UIDs become targets
    // in file order. The TITLE tag has a name without a value and is dropped, and for ARTIST the
    // first of the two strings is kept.
    Bytes tags = Master(ID_TAGS, {Master(ID_TAG, {
        Master(ID_TARGETS, {UInt(0x68CA, 50), UInt(ID_TAG_TRACK_UID, 7), UInt(0x63C9, 8)}),
        Master(ID_SIMPLE_TAG, {Text(ID_TAG_NAME, "TITLE")}),
        Master(ID_SIMPLE_TAG, {Text(ID_TAG_NAME, "ARTIST"), Text(ID_TAG_STRING, "Someone"), Text(ID_TAG_STRING, "Other"),
                               Text(0x447A, "eng"), UInt(0x4484, 1)}),
    })});
    OpenedFile f(TrackTestFile(Master(ID_TRACKS, {TrackEntry(1, 1, "V")}), {tags}));
    ASSERT_NE(f.parser, nullptr) << f.error;
    const MatroskaTag* t;
    uint32_t count;
    MatroskaGetTags(f.parser, &t, &count);
    ASSERT_EQ(count, 1u);
    // The entries are read by index below, so a wrong count has to end the test here.
    ASSERT_EQ(t[0].Targets.Count, 2u);
    EXPECT_EQ(t[0].Targets.Items[0].Kind, MATROSKA_TARGET_TRACK);
    EXPECT_EQ(t[0].Targets.Items[0].UID, 7u);
    EXPECT_EQ(t[0].Targets.Items[1].Kind, MATROSKA_TARGET_EDITION);
    ASSERT_EQ(t[0].SimpleTags.Count, 1u);
    EXPECT_STREQ(t[0].SimpleTags.Items[0].Name, "ARTIST");
    EXPECT_STREQ(t[0].SimpleTags.Items[0].Value, "Someone");
    EXPECT_STREQ(t[0].SimpleTags.Items[0].Language, "eng");
    EXPECT_EQ(t[0].SimpleTags.Items[0].TagFlags, MATROSKA_TAG_DEFAULT);
}

}  // namespace
}  // namespace mkvtest
