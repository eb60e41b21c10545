// MATR over hand-made Matroska files: the codec map and the format setters, the AAC config it
// builds, tags, attachments and chapters, packet times of laces, subtitles and early frames,
// block additions and compressed tracks, the Io after a refused seek and seeking by position.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/tags.h"
#include "framework/context_charsets.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "sources/matroska/matroska_reader.h"
#include "tests/framework/node_test_context.h"
#include "tests/sources/matroska/ebml_writer.h"
#include "tests/sources/wav_test_support.h"

// Inside the writer's namespace, so that its names win without leaking into the batch.
namespace mkvtest {
namespace {

// These IDs are spelled with their length marker bits, just as they stand in the file: 0xEC takes
// one byte and 0x536E two. MatrSixtySeconds counts on the one-byte form when it sizes its padding.
enum : uint32_t {
    MATR_ID_NAME = 0x536E,
    MATR_ID_DISPLAY_HEIGHT = 0x54BA,
    MATR_ID_BIT_DEPTH = 0x6264,
    MATR_ID_OUTPUT_FREQUENCY = 0x78B5,
    MATR_ID_FILE_UID = 0x46AE,
    MATR_ID_VOID = 0xEC,
};

// Goes into the flags byte of a block. The block's data must then start with the lace header that
// Xiph lacing calls for, or the frame sizes come out wrong.
constexpr uint8_t kMatrXiphLacing = 0x02;

// Takes the Segment's children as a braced list, so it suits files whose parts are all known at
// the call; MatrOneTrack builds its body in a loop instead.
Bytes MatrFile(std::initializer_list<Bytes> children) { return Cat({EbmlHeader(), Segment(children)}); }

// The scale of 1000000 ns makes one time unit a millisecond, so the duration, the cluster times
// and the block times in these tests can all be read as ms. Without a title no title element is
// written, and the tag lists then hold no file title.
Bytes MatrInfo(double durationMs, const char* title = nullptr) {
    Bytes body = Cat({UInt(ID_TIMECODE_SCALE, 1000000), Float(ID_DURATION, durationMs)});
    if (title)
        Append(&body, Text(ID_TITLE, title));
    return Element(ID_INFO, body);
}

// Whatever is passed in more becomes a child of the Audio element, not of the track entry. The bit
// depth has to go in this way, since it belongs to the audio settings.
Bytes MatrAudio(double rate, uint64_t channels, std::initializer_list<Bytes> more = {}) {
    Bytes body = Cat({Float(ID_SAMPLING_FREQUENCY, rate), UInt(ID_CHANNELS, channels)});
    for (const Bytes& b : more)
        Append(&body, b);
    return Element(ID_AUDIO, body);
}

// A display size of 0 leaves its element out rather than writing a zero, and the two are decided
// separately. A case of 160x120 with display 0x120 thus gives a file with a display height and no
// display width.
Bytes MatrVideo(uint64_t width, uint64_t height, uint64_t displayWidth = 0, uint64_t displayHeight = 0) {
    Bytes body = Cat({UInt(ID_PIXEL_WIDTH, width), UInt(ID_PIXEL_HEIGHT, height)});
    if (displayWidth)
        Append(&body, UInt(ID_DISPLAY_WIDTH, displayWidth));
    if (displayHeight)
        Append(&body, UInt(MATR_ID_DISPLAY_HEIGHT, displayHeight));
    return Element(ID_VIDEO, body);
}

// The smallest file the reader tests open: 1000 ms of info, one track, then the clusters in the
// order given. With no clusters it still opens, which is enough for tests that look at formats
// alone.
Bytes MatrOneTrack(const Bytes& track, std::initializer_list<Bytes> clusters = {}) {
    Bytes body = Cat({MatrInfo(1000), Master(ID_TRACKS, {track})});
    for (const Bytes& c : clusters)
        Append(&body, c);
    return Cat({EbmlHeader(), Element(ID_SEGMENT, body)});
}

// Adds the Matroska reader to the WAV reader fixture, whose dump helpers and byte storage it uses.
// Run goes through a whole dump; Open gives the bare node to tests that call the reader or its Io
// themselves.
struct MatroskaReaderTest : WavReaderTest {
    void SetUp() override {
        WavReaderTest::SetUp();
        node.Register(MatroskaReaderClassTable);
    }
    // Names the class outright, so these tests do not depend on the probe; ClassIsChosenByProbe
    // covers that. The options are a copy, so the caller's stay as they were.
    DumpResult Run(const Bytes& file, DumpOptions options = {}) {
        options.Class = CLASS_MATR;
        return WavReaderTest::Run(file, options);
    }
    // A MATR node opened over the bytes, for calls the dump does not make; null on failure.
    Node* Open(const Bytes& file, Node** input) {
        // The stream is attached by pointer and length, and the argument may be a temporary. The
        // fixture's copy therefore has to be the one attached, and it must stay as long as the
        // input is in use.
        files.push_back(file);
        *input = NodeCreate(CLASS_MEMS);
        NodeSet(*input, STREAM_ATTACH, files.back().data(), files.back().size());
        Node* node = NodeCreate(CLASS_MATR);
        // The limit is set before the input because setting the input is the step that opens the
        // file, and whose result decides between success and failure.
        const int32_t blocks = 64;
        NodeSet(node, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
        // On success both nodes belong to the caller, who detaches the input and deletes the two.
        // On failure both are deleted here, so the caller must neither use nor delete *input.
        if (NodeSet(node, READER_INPUT, input, sizeof(*input)) == 0)
            return node;
        NodeDelete(node);
        NodeDelete(*input);
        return nullptr;
    }
    // The result keeps the order of the dump, not that of kinds, and a tag that occurs twice is
    // returned twice. Tests that index the result rely on the reader's own order.
    std::vector<std::pair<FourCC, std::u16string>> TagsOf(const DumpResult& r, std::initializer_list<FourCC> kinds) {
        std::vector<std::pair<FourCC, std::u16string>> out;
        for (const auto& tag : r.Tags)
            for (FourCC k : kinds)
                if (tag.first == k)
                    out.push_back(tag);
        return out;
    }
};

TEST_F(MatroskaReaderTest, ClassIsChosenByProbe) {
    const Bytes file = MatrOneTrack(TrackEntry(1, 2, "A_VORBIS", {MatrAudio(44100, 2)}));
    files.push_back(file);
    Node* input = NodeCreate(CLASS_MEMS);
    NodeSet(input, STREAM_ATTACH, files.back().data(), files.back().size());
    // Run is bypassed on purpose: it would fill in the class, and the check below would then prove
    // nothing. Default options leave the choice to the probe.
    const DumpResult r = DumpReader(input, DumpOptions{});
    NodeDelete(input);
    EXPECT_EQ(r.Class, CLASS_MATR);
    EXPECT_EQ(r.Error, 0);
}

// One row of the codec map: the track as written and the format expected from it. When Type is
// PACKET_NONE the test stops at the type, so Code and Flags are not compared.
struct MatrCodecCase {
    const char* CodecId;
    // The track type number as written to the file; in these rows 1 is video, 2 audio and 17
    // subtitles.
    int TrackType;
    int32_t Type;
    uint32_t Code;   // FourCC of video and subtitles, format tag of audio
    uint32_t Flags;  // pixel format flags of video, audio flags
};

void PrintTo(const MatrCodecCase& c, std::ostream* out) { *out << c.CodecId; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// base beside the one the fixture already has.
struct MatroskaCodecMapTest : MatroskaReaderTest, ::testing::WithParamInterface<MatrCodecCase> {};

// The first row that matches wins: the AVC prefix comes before the shorter MPEG-4 one.
TEST_P(MatroskaCodecMapTest, CodecIdGivesTheFormat) {
    const MatrCodecCase& c = GetParam();
    // Subtitle tracks get the audio element too. It does no harm to the check, which compares
    // nothing but the subtitle code for them.
    const Bytes media = c.TrackType == 1 ? MatrVideo(160, 120) : MatrAudio(48000, 2, {UInt(MATR_ID_BIT_DEPTH, 16)});
    const DumpResult r = Run(MatrOneTrack(TrackEntry(1, uint64_t(c.TrackType), c.CodecId, {media})));
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.Formats.size(), 1u);
    const PacketFormat& f = r.Formats[0];
    ASSERT_EQ(f.Type, c.Type);
    if (c.Type == PACKET_VIDEO) {
        EXPECT_EQ(f.Video.PixelFormat.FourCC, c.Code);
        // An exact comparison: PF_FOURCC is expected for every video row, so the rows leave it
        // out, and a flag too many fails as well as one missing.
        EXPECT_EQ(f.Video.PixelFormat.Flags, PF_FOURCC | c.Flags);
        EXPECT_EQ(f.Video.Width, 160);
        EXPECT_EQ(f.Video.Height, 120);
        // No display size was written, so the aspect is 1.0 in 16.16 fixed point.
        EXPECT_EQ(f.Video.Aspect, 0x10000);
    } else if (c.Type == PACKET_AUDIO) {
        EXPECT_EQ(uint32_t(f.Audio.FormatTag), c.Code);
        // Masked to the two flags that depend on the codec row; other audio flags may be set
        // without failing the test.
        EXPECT_EQ(f.Audio.Flags & (AUDIO_WHOLE_FRAMES | AUDIO_BIG_ENDIAN), c.Flags);
        EXPECT_EQ(f.Audio.SampleRate, 48000);
        EXPECT_EQ(f.Audio.Channels, 2);
        EXPECT_EQ(f.Audio.Bits, 16);
    } else if (c.Type == PACKET_SUBTITLE) {
        EXPECT_EQ(f.Subtitle, c.Code);
    }
}

// The odd IDs pin down how rows match. V_MPEG4/ISO/AVCX still gives AVC1, so that row matches by
// prefix, while A_DTSX gives no format although A_DTS does, so that one needs the whole ID.
// a_vorbis gives none because case counts.
INSTANTIATE_TEST_SUITE_P(
    Rows, MatroskaCodecMapTest,
    ::testing::Values(
        MatrCodecCase{"V_MPEG4/ISO/AVC", 1, PACKET_VIDEO, FCC("AVC1"), PF_SECONDTIME},
        MatrCodecCase{"V_MPEG4/ISO/ASP", 1, PACKET_VIDEO, FCC("MP4V"), PF_SECONDTIME},
        MatrCodecCase{"V_MPEG4/ISO/AVCX", 1, PACKET_VIDEO, FCC("AVC1"), PF_SECONDTIME},
        MatrCodecCase{"V_REAL/RV40", 1, PACKET_VIDEO, FCC("RV40"), 0},
        MatrCodecCase{"V_MPEG4/MS/V3", 1, PACKET_VIDEO, FCC("MP43"), 0},
        MatrCodecCase{"V_MPEG2", 1, PACKET_VIDEO, FCC("MPEG"), PF_SECONDTIME},
        MatrCodecCase{"V_MJPEG", 1, PACKET_VIDEO, FCC("MJPG"), 0},
        MatrCodecCase{"A_MPEG/L3", 2, PACKET_AUDIO, 0x55, 0},
        MatrCodecCase{"A_MPEG/L1", 2, PACKET_AUDIO, 0x50, 0},
        MatrCodecCase{"A_PCM/INT/BIG", 2, PACKET_AUDIO, 1, AUDIO_BIG_ENDIAN},
        MatrCodecCase{"A_EAC3/A_AC3", 2, PACKET_AUDIO, 0x2000, 0},
        MatrCodecCase{"A_DTS", 2, PACKET_AUDIO, 0x2000, 0},
        MatrCodecCase{"A_VORBIS", 2, PACKET_AUDIO, 0x2674F, AUDIO_WHOLE_FRAMES},
        MatrCodecCase{"A_TTA1", 2, PACKET_AUDIO, 0x77A1, AUDIO_WHOLE_FRAMES},
        MatrCodecCase{"A_DTSX", 2, PACKET_NONE, 0, 0},
        MatrCodecCase{"a_vorbis", 2, PACKET_NONE, 0, 0},
        MatrCodecCase{"S_TEXT/SSA", 17, PACKET_SUBTITLE, FCC("SSA "), 0},
        MatrCodecCase{"S_TEXT/UTF8", 17, PACKET_SUBTITLE, FCC("UTF8"), 0}));

// Private data goes into the format except where a header was parsed from it; an unknown codec
// keeps it, and still gets its stream, name and language.
TEST_F(MatroskaReaderTest, UnknownCodecKeepsItsStreamTagsAndPrivateData) {
    const DumpResult r = Run(MatrOneTrack(TrackEntry(
        1, 2, "A_SOMETHING",
        {MatrAudio(8000, 1), Text(MATR_ID_NAME, "Commentary"), Text(ID_LANGUAGE, "ger"),
         Element(ID_CODEC_PRIVATE, Bytes{1, 2, 3})})));
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Type, PACKET_NONE);
    EXPECT_EQ(r.Extras[0], std::string("\x01\x02\x03", 3));
    // The indexes below rely on the track's name being reported before its language.
    const auto tags = TagsOf(r, {TAG_TITLE, TAG_LANGUAGE});
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].second, u"Commentary");
    EXPECT_EQ(tags[1].second, u"ger");
}

// A compressed track would hand the codec bytes it cannot read: no format, like an unknown codec.
TEST_F(MatroskaReaderTest, CompressedTrackIsReportedUnsupported) {
    const Bytes encodings = Master(
        ID_CONTENT_ENCODINGS,
        {Master(ID_CONTENT_ENCODING,
                {Master(ID_CONTENT_COMPRESSION, {UInt(ID_COMP_ALGO, 3), Element(ID_COMP_SETTINGS, Bytes{0xFF, 0xFB})})})});
    // A_MPEG/L3 without encodings gives an audio format, as the codec map rows show, so the
    // encodings alone must be what turns this track into PACKET_NONE.
    const DumpResult r = Run(MatrOneTrack(TrackEntry(1, 2, "A_MPEG/L3", {MatrAudio(44100, 2), encodings}),
                                          {Cluster(0, {SimpleBlock(1, 0, Filled(20))})}));
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Type, PACKET_NONE);
    // The track has no private data of its own, so anything here would have leaked from the
    // compression settings.
    EXPECT_TRUE(r.Extras[0].empty());
}

// Input and expected result of one config build. An OutputRate of 0 means that the file gives
// none; WantRate is the format's rate after the call, which differs from Rate when SBR doubles it.
struct MatrAacCase {
    const char* CodecId;
    int32_t Rate;
    int32_t Channels;
    int32_t OutputRate;
    int32_t WantRate;
    std::string Config;
};

void PrintTo(const MatrAacCase& c, std::ostream* out) { *out << c.CodecId << " " << c.Rate; }

// Needs no node context: the builder is called on a bare stream, without a file or a reader.
struct MatroskaAacTest : ::testing::TestWithParam<MatrAacCase> {};

TEST_P(MatroskaAacTest, ConfigFollowsProfileRateAndChannels) {
    const MatrAacCase& c = GetParam();
    ReaderStream stream{};
    stream.Format.Type = PACKET_AUDIO;
    stream.Format.Audio.SampleRate = c.Rate;
    stream.Format.Audio.Channels = c.Channels;
    // The call both reads and writes the format: rate and channels go in, and the config comes out
    // as its extra data, with the sample rate raised for SBR.
    MatroskaMakeAacConfig(&stream, c.CodecId, c.OutputRate);
    EXPECT_EQ(stream.Format.Audio.SampleRate, c.WantRate);
    // This must stop the test on a mismatch, because the next line reads as many bytes from Extra
    // as the expected config has.
    ASSERT_EQ(size_t(stream.Format.ExtraLength), c.Config.size());
    EXPECT_EQ(std::string(static_cast<const char*>(stream.Format.Extra), c.Config.size()), c.Config);
    // No reader owns this stream, so the test itself has to clear the format that the builder gave
    // extra data.
    PacketFormatClear(&stream.Format);
}

// The two SBR rows get five bytes and twice the rate, 22050 to 44100 and 24000 to 48000; one is
// marked by its codec ID, the other by its output rate. The rest get two bytes and keep their
// rate, even the unusual 7000.
INSTANTIATE_TEST_SUITE_P(
    Profiles, MatroskaAacTest,
    ::testing::Values(MatrAacCase{"A_AAC/MPEG4/LC/SBR", 22050, 1, 0, 44100, "\x13\x88\x56\xE5\xA0"},
                      MatrAacCase{"A_AAC/MPEG2/LC", 48000, 2, 0, 48000, "\x11\x90"},
                      MatrAacCase{"A_AAC/MPEG4/MAIN", 44100, 2, 0, 44100, "\x0A\x10"},
                      MatrAacCase{"A_AAC/MPEG4/LTP", 8000, 1, 0, 8000, std::string("\x25\x88", 2)},
                      // An output rate above the rate implies SBR: 48000 halved is the core rate.
                      MatrAacCase{"A_AAC/MPEG4/LC", 24000, 2, 48000, 48000, "\x13\x10\x56\xE5\x98"},
                      MatrAacCase{"A_AAC", 7000, 1, 0, 7000, std::string("\x15\x88", 2)}));

TEST_F(MatroskaReaderTest, AacWithoutPrivateDataGetsABuiltConfig) {
    const DumpResult r = Run(MatrOneTrack(TrackEntry(1, 2, "A_AAC/MPEG2/LC", {MatrAudio(48000, 2)})));
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Audio.FormatTag, 0xAAC0);
    // The same bytes as the A_AAC/MPEG2/LC row above, here reached through the whole reader: with
    // no private data in the track it has to call the builder itself.
    EXPECT_EQ(r.Extras[0], "\x11\x90");
}

// Coded size, display size and the expected pixel aspect in 16.16 fixed point, where 0x10000 is
// square. A display size of 0 is left out of the file.
struct MatrAspectCase {
    uint64_t Width, Height, DisplayWidth, DisplayHeight;
    int Aspect;
};

struct MatroskaAspectTest : MatroskaReaderTest, ::testing::WithParamInterface<MatrAspectCase> {};

// A zero or oversized ratio keeps square pixels.
TEST_P(MatroskaAspectTest, DisplaySizeGivesPixelAspect) {
    const MatrAspectCase& c = GetParam();
    const DumpResult r = Run(MatrOneTrack(TrackEntry(
        1, 1, "V_MJPEG", {MatrVideo(c.Width, c.Height, c.DisplayWidth, c.DisplayHeight), UInt(ID_DEFAULT_DURATION, 40000000)})));
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Video.Aspect, c.Aspect);
    // The default duration is in nanoseconds per frame, so the rate is 1000000000 over it, kept
    // unreduced: 1000000000/40000000 is 25 frames a second.
    EXPECT_EQ(r.Formats[0].PacketRate.Num, 1000000000);
    EXPECT_EQ(r.Formats[0].PacketRate.Den, 40000000);
}

// The aspect is (display width * height) / (display height * width). The first row gives 1024 *
// 576 / (576 * 720) = 1.4222, times 65536 is 93206.7, cut to 93206. The last would give 1.6e19,
// far beyond what the field can hold.
INSTANTIATE_TEST_SUITE_P(Sizes, MatroskaAspectTest,
                         ::testing::Values(MatrAspectCase{720, 576, 1024, 576, 93206},
                                           MatrAspectCase{160, 120, 160, 120, 0x10000},
                                           MatrAspectCase{160, 120, 0, 120, 0x10000},
                                           MatrAspectCase{1, 4000000000u, 4000000000u, 1, 0x10000}));

TEST_F(MatroskaReaderTest, TagsAttachmentsAndChaptersOfTheFirstEdition) {
    const Bytes jpeg = Filled(50, 9);
    // Chapter times are stored in nanoseconds whatever the file's time scale, hence the factor of
    // 1000000. Inner atoms are nested in the chapter's own element, which is how "Two.a" comes to
    // lie inside "Two".
    const auto chapter = [](uint64_t startMs, const char* name, std::initializer_list<Bytes> inner) {
        Bytes body = Cat({UInt(ID_CHAPTER_START, startMs * 1000000),
                          Master(ID_CHAPTER_DISPLAY, {Text(ID_CHAP_STRING, name)})});
        for (const Bytes& b : inner)
            Append(&body, b);
        return Element(ID_CHAPTER_ATOM, body);
    };
    const Bytes file = MatrFile(
        {MatrInfo(60000, "The Title"), Master(ID_TRACKS, {TrackEntry(1, 2, "A_VORBIS", {MatrAudio(44100, 2)})}),
         Master(ID_TAGS, {Master(ID_TAG, {Master(ID_TARGETS, {}),
                                          Master(ID_SIMPLE_TAG, {Text(ID_TAG_NAME, "ARTIST"), Text(ID_TAG_STRING, "Someone")}),
                                          Master(ID_SIMPLE_TAG, {Text(ID_TAG_NAME, "NOT_A_KEY"), Text(ID_TAG_STRING, "x")})})}),
         Master(ID_ATTACHMENTS,
                {Master(ID_ATTACHED_FILE, {Text(ID_FILE_NAME, "f.ttf"), Text(ID_FILE_MIME_TYPE, "font/ttf"),
                                           UInt(MATR_ID_FILE_UID, 1), Element(ID_FILE_DATA, Filled(10))}),
                 Master(ID_ATTACHED_FILE, {Text(ID_FILE_NAME, "c.jpg"), Text(ID_FILE_MIME_TYPE, "Image/JPEG"),
                                           UInt(MATR_ID_FILE_UID, 2), Element(ID_FILE_DATA, jpeg)})}),
         Master(ID_CHAPTERS,
                {Master(ID_EDITION_ENTRY, {chapter(0, "One", {}), chapter(1500, "Two", {chapter(2000, "Two.a", {})})}),
                 Master(ID_EDITION_ENTRY, {chapter(0, "Other edition", {})})})});
    const DumpResult r = Run(file);
    ASSERT_EQ(r.Error, 0);
    // The position is searched for rather than worked out, so the expected tag stays right when
    // elements before the picture change size.
    const auto it = std::search(file.begin(), file.end(), jpeg.begin(), jpeg.end());
    const std::string position = std::to_string(it - file.begin());
    // The cover tag holds no picture bytes but says where they lie: file position, length and MIME
    // type. The type is reported as written, although its mixed case must still be recognised as
    // an image.
    const std::u16string apic = u":" + std::u16string(position.begin(), position.end()) + u":50:Image/JPEG";
    // The whole list is compared, so what is absent counts too: the unknown tag name, the font
    // attachment and the second edition. The language "eng" is Matroska's default, since the track
    // names none. The nested chapter is numbered on in file order, as the third.
    const std::vector<std::pair<FourCC, std::u16string>> want = {
        {TAG_TITLE, u"The Title"},       {TAG_LANGUAGE, u"eng"},         {TAG_ARTIST, u"Someone"},       {TAG_COVER, apic},
        {FCC("CN01"), u"One"},           {FCC("CT01"), u"00:00:00.000"}, {FCC("CN02"), u"Two"},
        {FCC("CT02"), u"00:00:01.500"},  {FCC("CN03"), u"Two.a"},        {FCC("CT03"), u"00:00:02.000"},
    };
    EXPECT_EQ(r.Tags, want);
    EXPECT_EQ(r.Duration, 60 * TICKS_PER_SECOND);
}

// Later laces have no time of their own; times count from the earliest block of the first
// cluster, here the one behind the first block; a subtitle ends at its block's end.
TEST_F(MatroskaReaderTest, PacketTimesOfLacesEarlyFramesAndSubtitles) {
    // The lace header is the number of frames less one, here 1, then the size of each frame but
    // the last, here 10. The second frame takes what is left, 12 bytes.
    const Bytes laced = Element(ID_SIMPLE_BLOCK, BlockBody(1, 100, 0x80 | kMatrXiphLacing,
                                                           Cat({Bytes{1, 10}, Filled(10, 1), Filled(12, 2)})));
    // The cue starts at 1000 + 500 = 1500 ms and ends 250 ms later. Counted from the origin at 960
    // ms that is 540 and 790 ms, or 8847 and 12943 ticks at 16384 a second.
    const Bytes subtitle = Master(ID_BLOCK_GROUP, {Element(ID_BLOCK, BlockBody(2, 500, 0, Filled(5, 3))),
                                                   UInt(ID_BLOCK_DURATION, 250)});
    const Bytes file = MatrFile({MatrInfo(2000), Master(ID_TRACKS, {TrackEntry(1, 2, "A_VORBIS", {MatrAudio(44100, 2)}),
                                                                    TrackEntry(2, 17, "S_TEXT/UTF8")}),
                                 Cluster(1000, {SimpleBlock(1, 0, Filled(8, 4)), SimpleBlock(1, -40, Filled(9, 5)),
                                                laced, subtitle})});
    const DumpResult r = Run(file);
    ASSERT_EQ(r.Error, 0);
    std::vector<std::pair<int32_t, Tick>> audio, text;
    // Streams are numbered from 0 in track order, so track 1 is stream 0 and everything else is
    // the subtitle track.
    for (const DumpPacket& p : r.Packets)
        (p.Stream == 0 ? audio : text).push_back({p.Size, p.Time});
    const Tick unknown = TIME_UNKNOWN;
    // The second block, at 1000 - 40 = 960 ms, is the origin and gets 0. The first then lies at 40
    // ms, 655 ticks, and the laced block at 1100 - 960 = 140 ms, 2293 ticks, with fractions cut
    // off. The 12-byte lace carries no time.
    const std::vector<std::pair<int32_t, Tick>> wantAudio = {{8, 655}, {9, 0}, {10, 2293}, {12, unknown}};
    EXPECT_EQ(audio, wantAudio);
    // The cue, then the empty packet that clears it at its end.
    const std::vector<std::pair<int32_t, Tick>> wantText = {{5, 8847}, {0, 12943}};
    EXPECT_EQ(text, wantText);
}

// Block additions are side data: only the block's own frame reaches the stream.
TEST_F(MatroskaReaderTest, BlockAdditionsAreNotMedia) {
    const Bytes group = Master(
        ID_BLOCK_GROUP,
        {Element(ID_BLOCK, BlockBody(1, 0, 0, Filled(30, 1))),
         Master(ID_BLOCK_ADDITIONS, {Master(ID_BLOCK_MORE, {UInt(ID_BLOCK_ADD_ID, 1), Element(ID_BLOCK_ADDITIONAL, Filled(7, 2))})})});
    const DumpResult r = Run(MatrOneTrack(TrackEntry(1, 2, "A_VORBIS", {MatrAudio(44100, 2)}),
                                          {Cluster(0, {group, SimpleBlock(1, 20, Filled(11, 3))})}));
    ASSERT_EQ(r.Error, 0);
    std::vector<int32_t> sizes;
    for (const DumpPacket& p : r.Packets)
        sizes.push_back(p.Size);
    // Had the 7 additional bytes been taken for media, they would show up as a packet of their own
    // or as a 37-byte one.
    EXPECT_EQ(sizes, (std::vector<int32_t>{30, 11}));
}

// One cluster a second, each padded so that the file is 1,000,000 bytes: byte 500000 of a
// 60 s file is 30 s.
Bytes MatrSixtySeconds() {
    constexpr size_t kFileBytes = 1000000;
    std::vector<Bytes> clusters;
    for (uint64_t s = 0; s < 60; ++s)
        clusters.push_back(Cluster(s * 1000, {SimpleBlock(1, 0, Filled(100, uint8_t(s)))}));
    Bytes body = Cat({MatrInfo(60000), Master(ID_TRACKS, {TrackEntry(1, 2, "A_VORBIS", {MatrAudio(44100, 2)})})});
    // Counted by hand because the Segment's size is not known yet; it holds only while the return
    // below writes that size in 8 bytes.
    const size_t header = EbmlHeader().size() + 4 + 8;  // Segment ID and an 8-byte size
    size_t used = header + body.size();
    for (const Bytes& c : clusters)
        used += c.size();
    // The division rounds down, so 60 equal pads could fall short of the file size. The last
    // cluster's padding takes the remainder.
    const size_t pad = (kFileBytes - used) / 60;
    for (size_t i = 0; i < clusters.size(); ++i) {
        Append(&body, clusters[i]);
        const size_t voidBytes = i + 1 < clusters.size() ? pad : kFileBytes - used - pad * 59;
        // A Void element costs 9 bytes before its content, one for the ID and eight for the
        // fixed-width size, so voidBytes must be at least 9 for the subtraction to hold.
        Append(&body, Cat({Id(MATR_ID_VOID), VInt(voidBytes - 9, 8), Bytes(voidBytes - 9, 0)}));
    }
    // The Segment header is put together here rather than by a helper so that its size field is 8
    // bytes wide, as counted in header.
    return Cat({EbmlHeader(), Id(ID_SEGMENT), VInt(body.size(), 8), body});
}

TEST_F(MatroskaReaderTest, SeekByPositionBecomesATime) {
    const Bytes file = MatrSixtySeconds();
    // Checked first because the expected time rests on it: 500000 of 1000000 bytes is half of 60
    // s.
    ASSERT_EQ(file.size(), 1000000u);
    DumpOptions options;
    options.SeekBytes = 500000;
    const DumpResult r = Run(file, options);
    ASSERT_EQ(r.Error, 0);
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(r.Packets[0].Time, 30 * TICKS_PER_SECOND);
}

// A seek with neither a time nor the file's size and duration is refused.
TEST_F(MatroskaReaderTest, SeekWithoutUsableTimeIsRefused) {
    const Bytes file = MatrOneTrack(TrackEntry(1, 2, "A_VORBIS", {MatrAudio(44100, 2)}),
                                    {Cluster(0, {SimpleBlock(1, 0, Filled(10))})});
    Node* input = nullptr;
    Node* node = Open(file, &input);
    ASSERT_NE(node, nullptr);
    ReaderNode* reader = AsReader(node);
    // Neither a time nor a position is given, -1 standing for both.
    EXPECT_EQ(reader->SeekPos(reader, -1, -1, 0), ERR_NOTSUPPORTED);
    // A position is turned into a time by its share of the file size times the duration, so
    // without a duration position 5 leads nowhere.
    reader->Duration = 0;
    EXPECT_EQ(reader->SeekPos(reader, -1, 5, 0), ERR_NOTSUPPORTED);
    // The input is taken out of the node before either is deleted, since this test owns both.
    Node* none = nullptr;
    NodeSet(node, READER_INPUT, &none, sizeof(none));
    NodeDelete(node);
    NodeDelete(input);
}

// Stands in for the byte reader's seek function: it fails and leaves the position untouched.
int MatrRefuseSeek(ByteReader*, FilePos, int) { return ERR_NOTSUPPORTED; }

// After a refused seek the parser must not go on with bytes from elsewhere: every Io read
// answers the end of data until a seek succeeds.
TEST_F(MatroskaReaderTest, IoAnswersEndOfDataAfterARefusedSeek) {
    const Bytes file = MatrOneTrack(TrackEntry(1, 2, "A_VORBIS", {MatrAudio(44100, 2)}),
                                    {Cluster(0, {SimpleBlock(1, 0, Filled(10))})});
    Node* input = nullptr;
    Node* node = Open(file, &input);
    ASSERT_NE(node, nullptr);
    ReaderNode* reader = AsReader(node);
    MatroskaIo* io = MatroskaReaderIo(reader);
    ByteReader* br = ReaderMain(reader);
    // Kept so that the real seek can be put back for the second half of the test.
    const ByteReaderSeekFn seek = br->Seek;
    br->Seek = MatrRefuseSeek;
    // The refusal is not checked here; it has to show in the answers of the calls that follow.
    io->Seek(io, 4, MATROSKA_SEEK_SET);
    uint8_t buffer[4];
    // Every Io call has its own way to report the end of data: -1 for a byte or a scan, 0 for a
    // length and null for references.
    EXPECT_EQ(io->ReadByte(io), -1);
    EXPECT_EQ(io->ReadBuffer(io, buffer, 4), 0);
    EXPECT_EQ(io->ReadRefs(io, 4), nullptr);
    // Scanning from where the byte reader already stands needs no move, so this shows that the
    // refused seek itself blocks the scan, not a further failing seek.
    EXPECT_EQ(io->Scan(io, uint64_t(br->Position), ID_CLUSTER), -1);
    EXPECT_EQ(io->CacheSize(io), 0u);
    br->Seek = seek;
    // The first seek to succeed lifts the block; the next read gives the file's first byte, the
    // start of the EBML header.
    io->Seek(io, 0, MATROSKA_SEEK_SET);
    EXPECT_EQ(io->ReadByte(io), 0x1A);
    const Bytes clusterId = Id(ID_CLUSTER);
    const auto cluster = std::search(file.begin(), file.end(), clusterId.begin(), clusterId.end());
    // Scan reports the absolute file position of the ID's first byte, which is what the search
    // over the raw bytes finds.
    EXPECT_EQ(io->Scan(io, 0, ID_CLUSTER), cluster - file.begin());
    Node* none = nullptr;
    NodeSet(node, READER_INPUT, &none, sizeof(none));
    NodeDelete(node);
    NodeDelete(input);
}

}  // namespace
}  // namespace mkvtest
