// The AVI reader on written files: counter times and the stream-header rules, chunks that lost
// their pad byte, empty chunks and dropped frames, DivX subtitles, stream names, the full index
// pass with the second ByteReader, seeking over idx1 and OpenDML indexes, and lying indexes.
#include <zlib.h>

#include <algorithm>
#include <map>

#include "engine/tags.h"
#include "framework/context.h"
#include "platform/advanced.h"
#include "tests/sources/avi_test_support.h"

namespace {

constexpr int kMs = 1;

// Milliseconds, rounded.
int64_t RoundedMs(Tick t) { return (int64_t(t) * 1000 + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND; }

uint32_t AviCrc(const Bytes& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }

std::vector<DumpPacket> OfStream(const DumpResult& r, int stream) {
    std::vector<DumpPacket> out;
    for (const DumpPacket& p : r.Packets)
        if (p.Stream == stream)
            out.push_back(p);
    return out;
}

AviTestStream PcmAudio() {
    AviTestStream a;
    a.Type = 'a';
    a.Handler = "\0\0\0\0";
    a.Scale = 1;
    a.Rate = 8000;
    a.SampleSize = 1;
    return a;
}

// 25 fps video and 8-bit PCM in chunks of 40 ms.
AviTestFile VideoAndPcm(int frames, int32_t chunkBytes = 320) {
    AviTestFile f;
    f.Streams = {AviTestStream{}, PcmAudio()};
    f.Streams[1].Rate = chunkBytes * 25;
    std::vector<AviTestChunk> audio;
    for (int i = 0; i < frames; ++i) {
        audio.push_back(AviTestChunk{1, Counting(size_t(chunkBytes) + 1)});
        audio.back().Data.erase(audio.back().Data.begin() + i % 3);
    }
    f.Chunks = AviTestInterleave(AviTestFrames(0, frames, 5), audio);
    return f;
}

TEST_F(AviReaderTest, InterleavedChunksComeWithCounterTimes) {
    const AviTestFile f = VideoAndPcm(20);
    const DumpResult r = Run(f.Build());
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Class, CLASS_RAVI);
    ASSERT_EQ(r.Formats.size(), 2u);
    EXPECT_EQ(r.Formats[0].Type, PACKET_VIDEO);
    EXPECT_EQ(r.Formats[1].Type, PACKET_AUDIO);
    const std::vector<DumpPacket> video = OfStream(r, 0);
    const std::vector<DumpPacket> audio = OfStream(r, 1);
    ASSERT_EQ(video.size(), 20u);
    ASSERT_EQ(audio.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(video[i].Crc, AviCrc(f.Chunks[2 * i].Data)) << i;
        EXPECT_NEAR(RoundedMs(video[i].Time), int64_t(i) * 40, kMs) << i;
        EXPECT_NEAR(RoundedMs(audio[i].Time), int64_t(i) * 40, kMs) << i;
    }
}

struct HeaderCase {
    const char* Name;
    AviTestStream Stream;
    size_t ChunkBytes;
    int Chunks;
    Tick LastTime;   // of the last chunk
};

AviTestStream Video(int32_t scale, int32_t rate) {
    AviTestStream v;
    v.Scale = scale;
    v.Rate = rate;
    return v;
}

AviTestStream Mp3(int32_t rate, int32_t sampleSize) {
    AviTestStream a = PcmAudio();
    a.FormatTag = 0x55;
    // Six-byte blocks: packets of whole chunks.
    a.Bits = 48;
    a.Rate = rate;
    a.SampleSize = sampleSize;
    return a;
}

AviTestStream VbrAudio(int32_t scale, int32_t rate, int sampleRate) {
    AviTestStream a = PcmAudio();
    a.FormatTag = 0x55;
    a.Scale = scale;
    a.Rate = rate;
    a.SampleSize = 0;
    a.SampleRate = sampleRate;
    return a;
}

class AviHeaderTest : public AviReaderTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(AviHeaderTest, LastChunkTime) {
    const HeaderCase& c = GetParam();
    AviTestFile f;
    f.Streams = {c.Stream};
    for (int i = 0; i < c.Chunks; ++i)
        f.Chunks.push_back(AviTestChunk{0, Counting(c.ChunkBytes)});
    const DumpResult r = Run(f.Build());
    ASSERT_EQ(r.Packets.size(), size_t(c.Chunks));
    EXPECT_EQ(r.Packets.back().Time, c.LastTime);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AviHeaderTest,
    ::testing::Values(
        // Rate 25000 over scale 1 means 25 fps, not 25000.
        HeaderCase{"Rate25000Scale1", Video(1, 25000), 100, 26, TICKS_PER_SECOND},
        HeaderCase{"RateZeroIs25", Video(0, 0), 100, 26, TICKS_PER_SECOND},
        HeaderCase{"Rate30000Scale1001", Video(1001, 30000), 100, 31, 16400},
        // MP3 at rate 4977 counts on 79625 / 16: 100000 bytes in 6-byte samples are 54870
        // ticks (at 4977 they would be 54865).
        HeaderCase{"Mp3Rate4977", Mp3(4977, 1), 1000, 101, 54870},
        // Without a sample size each chunk is a frame of `scale` samples; a chunk larger
        // than the scale counts as several.
        HeaderCase{"VbrChunkOverSpanCountsTwice", VbrAudio(1152, 44100, 44100), 1153, 3, 4 * 1152 * 16384 / 44100}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.Name); });

TEST_F(AviReaderTest, AnOddChunkWithoutPadByteDoesNotHideTheNext) {
    AviTestFile f;
    f.Streams = {AviTestStream{}};
    f.Chunks = AviTestFrames(0, 6, 1, 101);
    f.Chunks[2].Data.resize(333);
    f.Chunks[2].Pad = false;
    f.Chunks[4].Data.resize(77);
    const DumpResult r = Run(f.Build());
    ASSERT_EQ(r.Packets.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.Packets[i].Crc, AviCrc(f.Chunks[i].Data)) << i;
        EXPECT_EQ(RoundedMs(r.Packets[i].Time), int64_t(i) * 40) << i;
    }
}

// Foreign bytes, a chunk header with a negative size and an unknown chunk too large to be
// one are stepped over; the chunks after them are found.
TEST_F(AviReaderTest, GarbageBetweenChunksIsSteppedOver) {
    AviTestFile f;
    f.Streams = {AviTestStream{}};
    f.Chunks = AviTestFrames(0, 5, 1);
    f.Chunks[1].Before = {0xff, 0x00, 0x17, '0', '1', 0x00};
    f.Chunks[2].Before = {'J', 'U', 'N', 'Q', 0xff, 0xff, 0xff, 0xff};
    f.Chunks[3].Before = {'w', 'x', 'y', 'z', 0x00, 0x00, 0x10, 0x00};
    const DumpResult r = Run(f.Build());
    ASSERT_EQ(r.Packets.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(r.Packets[i].Crc, AviCrc(f.Chunks[i].Data)) << i;
}

TEST_F(AviReaderTest, EmptyChunksKeepTheirTimeSlots) {
    AviTestFile f;
    f.Streams = {AviTestStream{}};
    f.Chunks = AviTestFrames(0, 8, 4);
    f.Chunks[2].Data.clear();
    f.Chunks[3].Data.clear();
    const DumpResult r = Run(f.Build());
    ASSERT_EQ(r.Packets.size(), 8u);
    EXPECT_EQ(r.Packets[2].Size, 0);
    EXPECT_EQ(RoundedMs(r.Packets[4].Time), 160);
    EXPECT_EQ(r.Packets[4].Crc, AviCrc(f.Chunks[4].Data));
}

TEST_F(AviReaderTest, IndexEntriesWithoutChunksAreDroppedFrames) {
    // Frames 3 and 4 exist only in the index, at frame 2's chunk: the full index pass finds
    // them and frame 5 keeps its slot at 200 ms.
    AviTestFile f;
    f.Streams = {AviTestStream{}};
    f.Chunks = AviTestFrames(0, 8, 4);
    f.Chunks[3].IndexOnly = true;
    f.Chunks[3].Data.clear();
    f.Chunks[4].IndexOnly = true;
    f.Chunks[4].Data.clear();
    const DumpResult r = Run(f.Build());
    ASSERT_EQ(r.Packets.size(), 6u);
    EXPECT_EQ(RoundedMs(r.Packets[2].Time), 80);
    EXPECT_EQ(RoundedMs(r.Packets[3].Time), 200);
    EXPECT_EQ(r.Packets[3].Crc, AviCrc(f.Chunks[5].Data));
}

TEST_F(AviReaderTest, DivxSubtitlesTakeTheirTimesFromTheText) {
    AviTestFile f;
    AviTestStream subtitles;
    subtitles.Type = 's';
    subtitles.Compression = "DXSB";
    f.Streams = {AviTestStream{}, subtitles};
    const std::string text = "[00:00:01.500-00:00:03.000]bitmap";
    const std::string broken = "[00:00:0x.500-00:00:03.000]bitmap";
    f.Chunks = AviTestFrames(0, 2, 1);
    f.Chunks.push_back(AviTestChunk{1, Bytes(broken.begin(), broken.end())});
    f.Chunks.push_back(AviTestChunk{1, Bytes(text.begin(), text.end())});
    const DumpResult r = Run(f.Build());
    ASSERT_EQ(r.Formats.size(), 2u);
    EXPECT_EQ(r.Formats[1].Type, PACKET_SUBTITLE);
    EXPECT_EQ(r.Formats[1].Subtitle, FCC("DXSB"));
    const std::vector<DumpPacket> subs = OfStream(r, 1);
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].Time, 1500 * TICKS_PER_SECOND / 1000);
    EXPECT_EQ(subs[0].Crc, AviCrc(Bytes{'b', 'i', 't', 'm', 'a', 'p'}));
    // The end time clears the text.
    EXPECT_EQ(subs[1].Time, 3 * TICKS_PER_SECOND);
    EXPECT_EQ(subs[1].Size, 0);
}

TEST_F(AviReaderTest, StreamNamesAreLanguageTags) {
    AviTestFile f;
    f.Streams = {AviTestStream{}, PcmAudio()};
    f.Streams[1].Name = "English";
    f.Chunks = AviTestFrames(0, 1, 1);
    const DumpResult r = Run(f.Build());
    ASSERT_EQ(r.Tags.size(), 1u);
    EXPECT_EQ(r.Tags[0].first, TAG_LANGUAGE);
    EXPECT_EQ(r.Tags[0].second, u"English");
}

// Audio chunks moved behind the video: the index's tail is one run of audio, so the full
// index pass puts the audio on the second ByteReader. After a seek the audio then resumes at
// the video's time, not where the index has it beside the video (its start).
TEST_F(AviReaderTest, FarAudioIsReadThroughTheSecondByteReader) {
    const AviTestFile interleaved = VideoAndPcm(300, 7056);
    AviTestFile moved = interleaved;
    std::stable_partition(moved.Chunks.begin(), moved.Chunks.end(),
                          [](const AviTestChunk& c) { return c.Stream == 0; });
    for (const int64_t seekMs : {int64_t(-1), int64_t(5000)}) {
        DumpOptions options;
        options.SeekMs = seekMs;
        options.SeekPrecise = false;
        const DumpResult a = RunFile(interleaved.Build(), options);
        const DumpResult b = RunFile(moved.Build(), options);
        for (int s = 0; s < 2; ++s) {
            const std::vector<DumpPacket> want = OfStream(a, s);
            const std::vector<DumpPacket> got = OfStream(b, s);
            ASSERT_EQ(got.size(), want.size()) << seekMs << " " << s;
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(RoundedMs(got[0].Time), std::max<int64_t>(seekMs, 0)) << s;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i].Crc, want[i].Crc) << seekMs << " " << s << " " << i;
                EXPECT_EQ(got[i].Time, want[i].Time) << seekMs << " " << s << " " << i;
            }
        }
    }
}

// With "AviFps" on the video spans the audio's duration: 20 frames over 1 s of audio are
// 50 ms apart, not the header's 40 ms.
TEST_F(AviReaderTest, AviFpsStretchesVideoOverTheAudio) {
    node.Register(ADVPClassTable);
    ASSERT_NE(node.Ctx->Advanced, nullptr);
    AviTestFile f = VideoAndPcm(20);
    f.Streams[0].Length = 20;
    f.Streams[1].Length = 8000;
    for (const int on : {0, 1}) {
        ASSERT_EQ(NodeSet(node.Ctx->Advanced, ADVP_AVIFPS, &on, sizeof(on)), 0);
        const std::vector<DumpPacket> video = OfStream(Run(f.Build()), 0);
        ASSERT_EQ(video.size(), 20u);
        EXPECT_EQ(RoundedMs(video[10].Time), on ? 500 : 400);
    }
}

// Turning "AviFps" on while a file plays stretches the frames parsed from then on.
TEST_F(AviReaderTest, AviFpsChangedWhilePlayingAppliesToLaterFrames) {
    node.Register(ADVPClassTable);
    ASSERT_NE(node.Ctx->Advanced, nullptr);
    AviTestFile f = VideoAndPcm(20);
    f.Streams[0].Length = 20;
    f.Streams[1].Length = 8000;
    const int off = 0;
    ASSERT_EQ(NodeSet(node.Ctx->Advanced, ADVP_AVIFPS, &off, sizeof(off)), 0);
    DumpOptions options;
    options.OnSettled = [&](ReaderNode* reader) {
        const int on = 1;
        ASSERT_EQ(NodeSet(node.Ctx->Advanced, ADVP_AVIFPS, &on, sizeof(on)), 0);
        NodeSet(&reader->Base, NODE_SETTINGS_CHANGED, nullptr, 0);
    };
    const std::vector<DumpPacket> video = OfStream(Run(f.Build(), options), 0);
    ASSERT_EQ(video.size(), 20u);
    EXPECT_EQ(RoundedMs(video[19].Time), 950);
}

struct SeekCase {
    int64_t Ms;
    bool Precise;
    int64_t LandsMs;
};

class AviSeekTest : public AviReaderTest, public ::testing::WithParamInterface<SeekCase> {};

// Key frames every 5 frames (200 ms).
TEST_P(AviSeekTest, Idx1LandsOnKeyFrames) {
    const SeekCase& c = GetParam();
    DumpOptions options;
    options.SeekMs = c.Ms;
    options.SeekPrecise = c.Precise;
    const DumpResult r = Run(VideoAndPcm(100).Build(), options);
    const std::vector<DumpPacket> video = OfStream(r, 0);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(RoundedMs(video[0].Time), c.LandsMs);
    const std::vector<DumpPacket> audio = OfStream(r, 1);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(RoundedMs(audio[0].Time), c.LandsMs);
}

TEST_P(AviSeekTest, OpenDmlLandsOnKeyFrames) {
    const SeekCase& c = GetParam();
    DumpOptions options;
    options.SeekMs = c.Ms;
    options.SeekPrecise = c.Precise;
    AviTestOdml odml;
    odml.Frames = 100;
    const DumpResult r = Run(odml.Build(), options);
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(RoundedMs(r.Packets[0].Time), c.LandsMs);
}

INSTANTIATE_TEST_SUITE_P(Targets, AviSeekTest,
                         ::testing::Values(SeekCase{1000, false, 1000}, SeekCase{1000, true, 1000},
                                           SeekCase{1100, false, 1200}, SeekCase{1100, true, 1000},
                                           SeekCase{2190, false, 2200}, SeekCase{2190, true, 2000},
                                           // Inside the second RIFF of the OpenDML file.
                                           SeekCase{3050, false, 3200}, SeekCase{3050, true, 3000}));

TEST_F(AviReaderTest, OpenDmlPlaysBothRiffs) {
    AviTestOdml odml;
    const DumpResult r = Run(odml.Build());
    ASSERT_EQ(r.Packets.size(), size_t(odml.Frames));
    for (size_t i = 0; i < r.Packets.size(); ++i) {
        EXPECT_EQ(RoundedMs(r.Packets[i].Time), int64_t(i) * 40) << i;
        EXPECT_EQ(r.Packets[i].Size, int32_t(100 + (i % 7) * 10)) << i;
    }
}

// A stream without a super index beside an OpenDML one: after the seek its counter comes
// from the time of the video frame reached.
TEST_F(AviReaderTest, AfterAnOpenDmlSeekUnindexedAudioFollowsTheVideo) {
    AviTestOdml odml;
    odml.Frames = 100;
    odml.Audio = true;
    DumpOptions options;
    options.SeekMs = 3050;
    options.SeekPrecise = false;
    const DumpResult r = Run(odml.Build(), options);
    const std::vector<DumpPacket> video = OfStream(r, 0);
    const std::vector<DumpPacket> audio = OfStream(r, 1);
    ASSERT_EQ(video.size(), 20u);
    ASSERT_EQ(audio.size(), 20u);
    EXPECT_EQ(RoundedMs(video[0].Time), 3200);
    EXPECT_EQ(RoundedMs(audio[0].Time), 3200);
}

// Entries-in-use counts of a million over indexes that hold a few entries: the entries are
// bounded by the chunks, and seeking still works.
TEST_F(AviReaderTest, LyingIndexCountsAreBoundedByTheirChunks) {
    AviTestOdml odml;
    odml.ClaimedEntries = 1000000;
    DumpOptions options;
    options.SeekMs = 1100;
    options.SeekPrecise = false;
    const DumpResult r = Run(odml.Build(), options);
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(RoundedMs(r.Packets[0].Time), 1200);
    EXPECT_EQ(r.Packets.size(), size_t(odml.Frames - 30));
}

void CountReport(void* data, FourCC, const WChar*) { ++*static_cast<int*>(data); }

// A file cut inside its idx1 header: it plays, seeking fails with one message per file.
TEST_F(AviReaderTest, ATruncatedIndexStopsSeekingNotPlaying) {
    int reports = 0;
    node.Ctx->ErrorHandler = CountReport;
    node.Ctx->ErrorHandlerData = &reports;
    const AviTestFile f = VideoAndPcm(40);
    Bytes file = f.Build();
    const size_t idx1 = file.size() - 40 * 2 * 16 - 8;
    ASSERT_EQ(memcmp(file.data() + idx1, "idx1", 4), 0);
    file.resize(idx1 + 6);
    EXPECT_EQ(Run(file).Packets.size(), 80u);
    DumpOptions options;
    options.SeekMs = 500;
    const DumpResult seeking = Run(file, options);
    EXPECT_EQ(seeking.SeekTime, -1);
    EXPECT_EQ(reports, 1);
    node.Ctx->ErrorHandler = nullptr;
}

// An idx1 whose size claims more entries than the file holds: the windows stop at the end
// of the file.
TEST_F(AviReaderTest, AnIdx1LongerThanTheFileIsCutAtItsEnd) {
    const AviTestFile f = VideoAndPcm(100);
    Bytes file = f.Build();
    const size_t idx1 = file.size() - 100 * 2 * 16 - 8;
    const uint32_t claimed = 0x7ffffff0;
    memcpy(file.data() + idx1 + 4, &claimed, 4);
    DumpOptions options;
    options.SeekMs = 3000;
    options.SeekPrecise = false;
    const DumpResult r = Run(file, options);
    ASSERT_FALSE(r.Packets.empty());
    EXPECT_EQ(RoundedMs(r.Packets[0].Time), 3000);
}

}  // namespace
