// The MPEG program stream reader on hand-made streams: timestamps and the time base, private
// sub-streams and their formats, formats refined from the first payload, scrambled content,
// and PES packets whose fields lie.
#include "runtime/errors.h"
#include "sources/mpeg_formats.h"
#include "tests/sources/mpeg_test_support.h"

namespace {

// Builds small program streams in memory, runs them through the fixture's Run and checks the
// formats, packets and bytes that come out. The streams are laid end to end with MpegCat, mostly
// behind an MpegPack. MpegPes1 and MpegPes2 wrap a payload in a PES header, and SubStream first
// puts the private stream 1 header before the data. Timestamps go in as 90 kHz units and come out
// as ticks counted from the first timestamp, so expected times are differences of two Ticks90k
// results.
constexpr uint32_t kVideo = 0x1E0;
constexpr uint32_t kAudio = 0x1C0;
constexpr uint32_t kPrivate1 = 0x1BD;

// Multiplies before dividing so that the fraction survives until the final cut to a whole tick.
// Callers convert both stamps and then subtract, since converting the difference could round to
// another tick.
Tick Ticks90k(int64_t t) { return Tick(t * TICKS_PER_SECOND / 90000); }

// An MPEG-1 PES: stuffing, buffer size, then the PTS alone (0x2x) or PTS and DTS (0x3x).
MpegBytes MpegPes1(uint32_t code, const MpegBytes& payload, int64_t pts, int64_t dts = -1) {
    // Two stuffing bytes, then the two-byte buffer size: 0x40 is its marker, 0x20 the scale bit,
    // and the size itself is zero.
    MpegBytes header = {0xFF, 0xFF, 0x40 | 0x20, 0x00};
    // The first argument becomes the high nibble that announces what follows: 2 for a PTS alone, 3
    // for a PTS with a DTS behind it, 1 for that DTS.
    const MpegBytes p = MpegTimestamp(dts >= 0 ? 3 : 2, pts);
    header.insert(header.end(), p.begin(), p.end());
    if (dts >= 0) {
        const MpegBytes d = MpegTimestamp(1, dts);
        header.insert(header.end(), d.begin(), d.end());
    }
    MpegBytes out;
    MpegPutBe(&out, code, 4);
    // The PES length counts what follows the length field, so the stuffing and timestamps belong
    // to it and the six bytes before them do not.
    MpegPutBe(&out, header.size() + payload.size(), 2);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Private stream 1 payload: sub-stream id, frame count, access unit pointer, and for LPCM the
// three information bytes.
MpegBytes SubStream(int id, const MpegBytes& data, int lpcmInfo = -1) {
    MpegBytes out = {uint8_t(id), 1, 0, 1};
    // Ids B0 to BF have a header one byte longer, five bytes instead of four. Without this byte
    // the reader would take the first data byte for header.
    if (id >= 0xB0 && id <= 0xBF)
        out.push_back(0);
    // The second information byte describes the samples: the top two bits give the sample size,
    // the next two the rate, the low three the channels less one. A negative lpcmInfo leaves the
    // three bytes out.
    if (lpcmInfo >= 0)
        out.insert(out.end(), {0, uint8_t(lpcmInfo), 0x80});
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A sequence header whose size is two 12-bit numbers in three bytes: 16 01 20 splits into 0x160
// and 0x120, which is 352x288.
const MpegBytes kMpegVideoStart = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13};

// The second packet has a PTS 9000 units after the first and a DTS only 3600 after it. The
// expected time is therefore 40 ms; a reader that kept the PTS would give 100 ms. Both header
// syntaxes must agree.
TEST_F(MpegReaderTest, TheDecodingTimeReplacesThePresentationTime) {
    const MpegBytes video = MpegCounting(100);
    for (const bool mpeg2 : {false, true}) {
        SCOPED_TRACE(mpeg2);
        const auto pes = [&](int64_t pts, int64_t dts) {
            return mpeg2 ? MpegPes2(kVideo, MpegCat({kMpegVideoStart, video}), pts, dts)
                         : MpegPes1(kVideo, MpegCat({kMpegVideoStart, video}), pts, dts);
        };
        const DumpResult r = Run(MpegCat({MpegPack(), pes(90000, -1), pes(90000 + 9000, 90000 + 3600)}));
        ASSERT_EQ(r.Error, 0);
        EXPECT_EQ(r.Class, CLASS_MPEG);
        ASSERT_EQ(r.Packets.size(), 2u);
        EXPECT_EQ(r.Packets[0].Time, 0);
        EXPECT_EQ(r.Packets[1].Time, Ticks90k(90000 + 3600) - Ticks90k(90000));
    }
}

// Five packets go in and four come out. The leading audio packet has no timestamp and no stream to
// join, so it also does not claim index 0: video becomes stream 0 and audio stream 1.
TEST_F(MpegReaderTest, TimesCountFromTheFirstTimestampAndUntimedStreamsWaitForOne) {
    const MpegBytes audio = {0xFF, 0xFD, 0x90, 0x00};
    const MpegBytes file = MpegCat({
        MpegPack(),
        MpegPes2(kAudio, audio),                                   // no stream yet: dropped
        MpegPes2(kVideo, kMpegVideoStart, 45000),
        MpegPes2(kAudio, audio, 45000 + 1800),
        MpegPes2(kAudio, audio),                                   // untimed, stream known
        MpegPes2(kVideo, kMpegVideoStart, 45000 + 3600),
    });
    const DumpResult r = Run(file);
    ASSERT_EQ(r.Formats.size(), 2u);
    ASSERT_EQ(r.Packets.size(), 4u);
    EXPECT_EQ(r.Packets[0].Stream, 0);
    EXPECT_EQ(r.Packets[0].Time, 0);
    int audioTimed = 0;
    // The order of packets between the two streams is left open, so the loop looks for them by
    // stream. The untimed audio packet shows up with a negative time and is not counted.
    for (size_t i = 1; i < r.Packets.size(); ++i) {
        const DumpPacket& p = r.Packets[i];
        if (p.Stream == 1 && p.Time >= 0) {
            ++audioTimed;
            EXPECT_EQ(p.Time, Ticks90k(45000 + 1800) - Ticks90k(45000));
        }
        if (p.Stream == 0) {
            EXPECT_EQ(p.Time, Ticks90k(45000 + 3600) - Ticks90k(45000));
        }
    }
    EXPECT_EQ(audioTimed, 1);
    // Two audio payloads, not three: the dropped one must not turn up later.
    EXPECT_EQ(r.Data[1], MpegText(MpegCat({audio, audio})));
}

// One row per sub-stream id. An Info of -1 means no LPCM bytes, and Rate, Channels and ByteRate
// are compared only for PCM rows.
struct SubStreamCase {
    int Id;
    int Info;
    int32_t Type;
    int32_t Tag;
    int32_t Rate;
    int32_t Channels;
    int32_t ByteRate;
};

TEST_F(MpegReaderTest, PrivateSubStreamsGetTheirFormats) {
    // In the LPCM rows 0x15 is 00 01 0 101 in bits: 16-bit samples, rate code 1 for 96000, and 5 +
    // 1 = 6 channels. 0x41 and 0x81 differ in the top two bits, which select 20 and 24 bits.
    const SubStreamCase cases[] = {
        {0x80, -1, PACKET_AUDIO, AUDIO_TAG_AC3, 0, 0, 0},
        {0xC3, -1, PACKET_AUDIO, AUDIO_TAG_AC3, 0, 0, 0},
        {0x88, -1, PACKET_AUDIO, AUDIO_TAG_DTS, 0, 0, 0},
        {0x9F, -1, PACKET_AUDIO, AUDIO_TAG_DTS, 0, 0, 0},
        {0x91, -1, PACKET_AUDIO, AUDIO_TAG_DVD_90, 0, 0, 0},
        {0xB2, -1, PACKET_AUDIO, AUDIO_TAG_DVD_B0, 0, 0, 0},
        {0xA0, 0x01, PACKET_AUDIO, WAVE_FORMAT_PCM, 48000, 2, 192000},
        {0xA1, 0x15, PACKET_AUDIO, WAVE_FORMAT_PCM, 96000, 6, 96000 * 6 * 2},
        {0xA2, 0x30, PACKET_AUDIO, WAVE_FORMAT_PCM, 32000, 1, 64000},
        // 20- and 24-bit samples: no format, so the player calls the stream unsupported.
        {0xA3, 0x41, PACKET_NONE, 0, 0, 0, 0},
        {0xA4, 0x81, PACKET_NONE, 0, 0, 0, 0},
    };
    const MpegBytes data = MpegCounting(64);
    for (const SubStreamCase& c : cases) {
        SCOPED_TRACE(c.Id);
        // Two packets with the same id, so that the header must be stripped from the second as
        // well as from the first.
        const DumpResult r = Run(MpegCat({MpegPack(), MpegPes2(kPrivate1, SubStream(c.Id, data, c.Info), 9000),
                                          MpegPes2(kPrivate1, SubStream(c.Id, data, c.Info), 12000)}));
        ASSERT_EQ(r.Formats.size(), 1u);
        const PacketFormat& f = r.Formats[0];
        EXPECT_EQ(f.Type, c.Type);
        // Rows without a format end here; whether their data is delivered is not checked.
        if (c.Type != PACKET_AUDIO)
            continue;
        EXPECT_EQ(f.Audio.FormatTag, c.Tag);
        if (c.Tag == WAVE_FORMAT_PCM) {
            EXPECT_EQ(f.Audio.SampleRate, c.Rate);
            EXPECT_EQ(f.Audio.Channels, c.Channels);
            EXPECT_EQ(f.Audio.Bits, 16);
            EXPECT_EQ(f.ByteRate, c.ByteRate);
            EXPECT_EQ(f.Audio.Flags & AUDIO_BIG_ENDIAN, AUDIO_BIG_ENDIAN);
        }
        ASSERT_EQ(r.Data.size(), 1u);
        EXPECT_EQ(r.Data[0], MpegText(MpegCat({data, data})));
    }
}

// Sub-stream id 0x20 must not create a stream, not even an empty one: the AC-3 packet behind it
// has to be the sole format and stream 0.
TEST_F(MpegReaderTest, UnknownSubStreamsAreSkipped) {
    const MpegBytes data = MpegCounting(32);
    const DumpResult r = Run(MpegCat({MpegPack(), MpegPes2(kPrivate1, {0x20, 1, 2, 3}, 9000),
                                      MpegPes2(kPrivate1, SubStream(0x80, data), 9000)}));
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Audio.FormatTag, AUDIO_TAG_AC3);
    EXPECT_EQ(r.Data[0], MpegText(data));
}

struct RefineCase {
    uint32_t Code;
    MpegBytes Payload;
    int32_t Type;
    uint32_t Codec;    // FourCC for video, tag for audio
};

TEST_F(MpegReaderTest, TheFirstPayloadRefinesTheFormat) {
    // The 0x67 and 0x27 bytes are both H.264 parameter sets, as the low five bits are 7 in each;
    // the second row has a delimiter unit before it. The AAC row begins with a stray byte, so the
    // sync word must be searched for. FB and FD differ in the layer bits: layer III is MP3, layer
    // II stays MPEG.
    const RefineCase cases[] = {
        {kVideo, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68}, PACKET_VIDEO, FCC("H264")},
        {kVideo + 2, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x27, 0x64}, PACKET_VIDEO, FCC("H264")},
        {kVideo, {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 0, 0, 1, 0x20, 8}, PACKET_VIDEO, FCC("MP4V")},
        {kVideo, kMpegVideoStart, PACKET_VIDEO, FCC("MPEG")},
        {kAudio, {0x12, 0xFF, 0xF1, 0x50, 0x80}, PACKET_AUDIO, uint32_t(AUDIO_TAG_AAC)},
        {kAudio, {0xFF, 0xFB, 0x90, 0x00, 0}, PACKET_AUDIO, uint32_t(AUDIO_TAG_MP3)},
        {kAudio + 5, {0xFF, 0xFD, 0x90, 0x00, 0}, PACKET_AUDIO, uint32_t(AUDIO_TAG_MPEG)},
    };
    for (const RefineCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Code << " " << c.Codec);
        const DumpResult r = Run(MpegCat({MpegPack(), MpegPes2(c.Code, c.Payload, 3000)}));
        ASSERT_EQ(r.Formats.size(), 1u);
        EXPECT_EQ(r.Formats[0].Type, c.Type);
        if (c.Type == PACKET_VIDEO) {
            EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, c.Codec);
            // H.264 pictures keep their (presentation) times.
            EXPECT_EQ(r.Formats[0].Video.PixelFormat.Flags,
                      PF_FOURCC | PF_BYTESTREAM | (c.Codec == FCC("H264") ? PF_SECONDTIME : 0u));
        } else {
            EXPECT_EQ(uint32_t(r.Formats[0].Audio.FormatTag), c.Codec);
        }
        // Looking into the payload must not consume it: the packet arrives whole, including bytes
        // before the sync word or start code.
        ASSERT_EQ(r.Packets.size(), 1u);
        EXPECT_EQ(r.Data[0], MpegText(c.Payload));
    }
}

// MPEG-1/2 video carries its size only in the sequence header: the format takes it from the
// first payload (the decoder's output is connected before the first picture is decoded). A
// header cut short or of zero size leaves the size unknown.
TEST_F(MpegReaderTest, TheSequenceHeaderGivesTheVideoSize) {
    // 0B 00 90 gives 0x0B0 by 0x090, or 176x144, and the 720x576 row hides its start code behind a
    // stray byte. The fourth row has two of the three size bytes. The last has width 0 but height
    // 144, and both must then read as zero.
    const struct {
        MpegBytes Payload;
        int Width;
        int Height;
    } cases[] = {
        {kMpegVideoStart, 352, 288},
        {{0, 0, 1, 0xB3, 0x0B, 0x00, 0x90, 0x13}, 176, 144},
        {{0x55, 0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33}, 720, 576},
        {{0, 0, 1, 0xB3, 0x16, 0x01}, 0, 0},
        {{0, 0, 1, 0xB3, 0x00, 0x00, 0x90, 0x13}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
        const DumpResult r = Run(MpegCat({MpegPack(), MpegPes2(kVideo, c.Payload, 3000)}));
        ASSERT_EQ(r.Formats.size(), 1u);
        EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, FCC("MPEG"));
        EXPECT_EQ(r.Formats[0].Video.Width, c.Width);
        EXPECT_EQ(r.Formats[0].Video.Height, c.Height);
    }
}

// The last argument of MpegPes2 marks the middle packet as scrambled. The clear packet after it
// must not arrive either, hence at most one payload of data.
TEST_F(MpegReaderTest, ScrambledContentEndsTheStream) {
    const MpegBytes data = MpegCounting(40);
    const DumpResult r = Run(MpegCat({MpegPack(), MpegPes2(kPrivate1, SubStream(0x80, data), 9000),
                                      MpegPes2(kPrivate1, SubStream(0x80, data), 12000, -1, 1),
                                      MpegPes2(kPrivate1, SubStream(0x80, data), 15000)}));
    ASSERT_EQ(r.Formats.size(), 1u);
    // Nothing from the scrambled packet on; what was queued before may go with the end.
    ASSERT_EQ(r.Data.size(), 1u);
    EXPECT_LE(r.Data[0].size(), data.size());
    // Only the packet stamped 9000 may appear, and it sets the time base. Anything stamped 12000
    // or 15000 would have a time above zero.
    for (const DumpPacket& p : r.Packets)
        EXPECT_EQ(p.Time, 0);
}

TEST_F(MpegReaderTest, PaddingAndGarbageArePassedOver) {
    const MpegBytes data = MpegCounting(50);
    // The padding body imitates an audio packet start, so the reader has to jump by the length of
    // 6 instead of searching inside it.
    MpegBytes padding = {0, 0, 1, 0xBE, 0, 6, 0, 0, 1, 0xC0, 0, 0};
    // Longer than MPEG_SEARCH_BYTES, so finding the next packet takes more than one search of that
    // length. The fill byte cannot form a start code.
    MpegBytes garbage(MPEG_SEARCH_BYTES + 100, 0x55);
    const DumpResult r = Run(MpegCat({MpegPack(), padding, MpegPes2(kAudio, data, 9000), garbage,
                                      MpegPes2(kAudio, data, 12000)}));
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Data[0], MpegText(MpegCat({data, data})));
}

// Lengths from the file that would reach before the payload or past the packet: the packet is
// skipped and the next one read.
TEST_F(MpegReaderTest, APacketWhoseHeadersOverrunItIsSkipped) {
    const MpegBytes data = MpegCounting(30);
    MpegBytes headerPastEnd = MpegPes2(kAudio, {}, 9000);
    headerPastEnd[5] = 4;          // PES length: the 5-byte PTS no longer fits
    // Six bytes up to and including the length field plus the 4 it now claims; the next packet
    // starts right there.
    headerPastEnd.resize(10);
    // Two payload bytes where an LPCM header takes seven: four of sub-stream header and three of
    // information.
    MpegBytes lpcmPastEnd = MpegPes2(kPrivate1, {0xA0, 1}, 9000);
    MpegBytes stuffingToEnd = {0, 0, 1, 0xC0, 0, 3, 0xFF, 0xFF, 0xFF};
    const DumpResult r = Run(MpegCat({MpegPack(), headerPastEnd, lpcmPastEnd, stuffingToEnd,
                                      MpegPes2(kAudio, data, 9000)}));
    // A single format shows that neither the broken LPCM packet nor the broken audio ones left a
    // stream behind.
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Type, PACKET_AUDIO);
    EXPECT_EQ(r.Formats[0].Audio.FormatTag, AUDIO_TAG_MPEG);
    EXPECT_EQ(r.Data[0], MpegText(data));
}

// Run is given no class, so the class in the result tells whether the probe accepted the file. Two
// stray bytes before the first packet are tolerated, 24 are not, yet a CDXA header allows 40 more.
// A leading video sequence header is refused even with a PES packet behind it.
TEST_F(MpegReaderTest, TheProbeTakesProgramStreamsAndCdxa) {
    const MpegBytes pes = MpegPes2(kAudio, MpegCounting(10), 9000);
    MpegBytes cdxa = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'C', 'D', 'X', 'A'};
    const struct {
        MpegBytes File;
        bool Taken;
    } cases[] = {
        {MpegCat({MpegPack(), pes}), true},
        {MpegCat({{0x11, 0x22}, pes}), true},
        {MpegCat({cdxa, MpegCounting(40), pes}), true},
        {MpegCat({{0, 0, 1, 0xB3}, pes}), false},
        {MpegCat({MpegCounting(24), pes}), false},
    };
    for (const auto& c : cases) {
        const DumpResult r = Run(c.File);
        EXPECT_EQ(r.Class == CLASS_MPEG, c.Taken) << r.Class;
    }
}

}  // namespace
