// The transport stream filter and reader on hand-made streams: packet sizes, the PAT and PMT
// followed as they change, lost packets, oversized and lying PES packets and records, the
// filter's seek and its parameters.
#include "framework/node_lifecycle.h"
#include "runtime/errors.h"
#include "sources/mpeg_formats.h"
#include "tests/sources/mpeg_test_support.h"

namespace {

constexpr int kPmtPid = 0x100;
constexpr int kVideoPid = 0x101;
constexpr int kAudioPid = 0x102;

Tick TsTicks(int64_t t) { return Tick(t * TICKS_PER_SECOND / 90000); }

// PAT and PMT of program 1 with MPEG-2 video and MPEG audio.
void TsTables(TsWriter* w) {
    w->Pat({{1, kPmtPid}});
    w->Pmt(kPmtPid, 1, {{2, kVideoPid}, {3, kAudioPid}});
}

DumpOptions TsOptions() {
    DumpOptions options;
    options.Filter = CLASS_TSST;
    return options;
}

// Each 188-byte packet followed by `extra` bytes (192: a leading timestamp in real files;
// the filter reads from the sync byte on either way).
MpegBytes TsRepack(const MpegBytes& ts, size_t extra) {
    MpegBytes out;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        out.insert(out.end(), ts.begin() + long(at), ts.begin() + long(at + 188));
        out.insert(out.end(), extra, 0xA5);
    }
    return out;
}

TEST_F(MpegReaderTest, EveryPacketSizeGivesTheSameStreams) {
    TsWriter w;
    TsTables(&w);
    const MpegBytes video = MpegCounting(1000, 1);
    const MpegBytes audio = MpegCounting(300, 2);
    for (int i = 0; i < 6; ++i) {
        w.Unit(kVideoPid, MpegPes2(0x1E0, video, 90000 + 3600 * i, 90000 + 3600 * i - 1800));
        w.Unit(kAudioPid, MpegPes2(0x1C0, audio, 90000 + 2400 * i));
    }
    for (const size_t extra : {size_t(0), size_t(4), size_t(16)}) {
        SCOPED_TRACE(extra);
        const DumpResult r = Run(TsRepack(w.Out, extra), TsOptions());
        ASSERT_EQ(r.Error, 0);
        EXPECT_EQ(r.Filter, CLASS_TSST);
        EXPECT_EQ(r.Class, CLASS_TSFM);
        ASSERT_EQ(r.Formats.size(), 2u);
        EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, FCC("MPEG"));
        EXPECT_EQ(r.Formats[1].Audio.FormatTag, AUDIO_TAG_MPEG);
        ASSERT_EQ(r.Data.size(), 2u);
        EXPECT_EQ(r.Data[0].size(), 6 * video.size());
        EXPECT_EQ(r.Data[1], MpegText(MpegCat({audio, audio, audio, audio, audio, audio})));
        ASSERT_FALSE(r.Packets.empty());
        EXPECT_EQ(r.Packets[0].Time, TsTicks(90000 - 1800));
    }
}

TEST_F(MpegReaderTest, OnlyTheFirstProgramsListedStreamsComeThrough) {
    TsWriter w;
    w.Pat({{1, kPmtPid}, {2, 0x200}});
    w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}});
    w.Pmt(0x200, 2, {{0x0F, 0x201}});
    const MpegBytes video = MpegCounting(400, 3);
    w.Unit(kVideoPid, MpegPes2(0x1E0, video, 9000));
    w.Unit(0x201, MpegPes2(0x1C0, MpegCounting(100), 9000));    // the second program's
    w.Unit(kAudioPid, MpegPes2(0x1C0, MpegCounting(100), 9000)); // listed by no PMT
    w.Unit(kVideoPid, MpegPes2(0x1E0, video, 12600));
    const DumpResult r = Run(w.Out, TsOptions());
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Formats[0].Video.PixelFormat.FourCC, FCC("H264"));
    EXPECT_EQ(r.Data[0], MpegText(MpegCat({video, video})));
}

TEST_F(MpegReaderTest, APmtThatDropsAPidEndsItsRecords) {
    TsWriter w;
    TsTables(&w);
    const MpegBytes audio = MpegCounting(100, 4);
    w.Unit(kAudioPid, MpegPes2(0x1C0, audio, 9000));
    w.Unit(kAudioPid, MpegPes2(0x1C0, audio, 11000));
    w.Pmt(kPmtPid, 1, {{2, kVideoPid}});
    w.Unit(kAudioPid, MpegPes2(0x1C0, audio, 13000));
    w.Unit(kAudioPid, MpegPes2(0x1C0, audio, 15000));
    w.Unit(kVideoPid, MpegPes2(0x1E0, MpegCounting(10), 9000));
    const DumpResult r = Run(w.Out, TsOptions());
    ASSERT_EQ(r.Formats.size(), 2u);
    // The PES gathering when the PMT came is lost with its entry.
    EXPECT_EQ(r.Data[1], MpegText(audio));
}

TEST_F(MpegReaderTest, ALostPacketDropsOnlyItsPes) {
    TsWriter w;
    TsTables(&w);
    MpegBytes pes[3];
    for (int i = 0; i < 3; ++i) {
        pes[i] = MpegPes2(0x1E0, MpegCounting(500, i), 9000 + 3600 * i);
        w.Unit(kVideoPid, pes[i]);
        w.Unit(kAudioPid, MpegPes2(0x1C0, MpegCounting(50, i), 9000 + 3600 * i));
    }
    // The second video PES's middle packet: PAT, PMT, then video 3 packets and audio 1 each.
    MpegBytes lost = w.Out;
    const size_t victim = (2 + 4 + 1) * 188;
    ASSERT_EQ(lost[victim + 1] & 0x1F, kVideoPid >> 8);
    ASSERT_EQ(lost[victim + 2], kVideoPid & 0xFF);
    lost.erase(lost.begin() + long(victim), lost.begin() + long(victim + 188));
    const DumpResult r = Run(lost, TsOptions());
    ASSERT_EQ(r.Formats.size(), 2u);
    EXPECT_EQ(r.Data[0], MpegText(MpegCat({MpegCounting(500, 0), MpegCounting(500, 2)})));
    EXPECT_EQ(r.Data[1], MpegText(MpegCat({MpegCounting(50, 0), MpegCounting(50, 1), MpegCounting(50, 2)})));
}

TEST_F(MpegReaderTest, AnUnboundedVideoPesRunsToItsRecordsEnd) {
    TsWriter w;
    TsTables(&w);
    const MpegBytes video = MpegCounting(3000, 5);
    MpegBytes pes = MpegPes2(0x1E0, video, 9000);
    pes[4] = pes[5] = 0;
    w.Unit(kVideoPid, pes);
    w.Unit(kVideoPid, pes);
    const DumpResult r = Run(w.Out, TsOptions());
    ASSERT_EQ(r.Formats.size(), 2u);
    EXPECT_EQ(r.Data[0], MpegText(MpegCat({video, video})));
}

// A PES that never ends would grow without limit: past 16 MiB it is dropped and its PID waits
// for the next start.
TEST_F(MpegReaderTest, AnOversizedPesIsDropped) {
    TsWriter w;
    TsTables(&w);
    MpegBytes huge = MpegPes2(0x1E0, {}, 9000);
    huge[4] = huge[5] = 0;
    huge.resize(TS_RECORD_LIMIT + 184, 0x11);
    w.Unit(kVideoPid, huge);
    const MpegBytes video = MpegCounting(700, 6);
    w.Unit(kVideoPid, MpegPes2(0x1E0, video, 12600));
    w.Unit(kVideoPid, MpegPes2(0x1E0, video, 16200));
    const DumpResult r = Run(w.Out, TsOptions());
    ASSERT_EQ(r.Formats.size(), 2u);
    EXPECT_EQ(r.Data[0], MpegText(MpegCat({video, video})));
}

// Records straight from a file: lengths that lie are bounded by the record, and bytes after
// a PES in its record are passed over.
TEST_F(MpegReaderTest, RecordsShorterThanTheirFieldsAreBounded) {
    MpegBytes pmtSection = {0, 2, 0xB0, 0x17, 0, 1, 0xC1, 0, 0, 0xE1, 0x01, 0xF0, 0x00,
                            3, 0xE1, 0x02, 0xF0, 0x00, 0x1B, 0xE1, 0x01, 0xF0, 0x00, 0, 0, 0, 0};
    const MpegBytes audio = MpegCounting(200, 7);
    MpegBytes tooLong = MpegPes2(0x1C0, audio, 9000);
    const uint32_t claimed = (uint32_t(tooLong[4]) << 8 | tooLong[5]) + 100;
    tooLong[4] = uint8_t(claimed >> 8);   // the PES claims 100 bytes beyond its record
    tooLong[5] = uint8_t(claimed);
    DumpOptions options;
    options.Class = CLASS_TSFM;
    const DumpResult r = Run(MpegCat({TsRecord(TS_KIND_PMT, pmtSection, 0),
                                      TsRecord(kAudioPid, {}, 200, 8),   // shorter than its header
                                      TsRecord(kAudioPid, tooLong, 400),
                                      TsRecord(kAudioPid, MpegCat({MpegPes2(0x1C0, audio, 12000), {9, 9}}), 600),
                                      TsRecord(kAudioPid, MpegPes2(0x1C0, audio, 15000), 800)}),
                             options);
    ASSERT_EQ(r.Formats.size(), 2u);
    EXPECT_EQ(r.Formats[0].Audio.FormatTag, AUDIO_TAG_MPEG);
    EXPECT_EQ(r.Formats[1].Video.PixelFormat.FourCC, FCC("H264"));
    ASSERT_EQ(r.Data.size(), 2u);
    EXPECT_EQ(r.Data[0], MpegText(MpegCat({audio, audio, audio})));
}

// Records larger than the reader's blocks, in a stream many times its buffer: every byte comes
// through in order.
TEST_F(MpegReaderTest, AStreamLargerThanTheBufferReadsToItsEnd) {
    TsWriter w;
    TsTables(&w);
    std::string video, audio;
    for (int i = 0; i < 40; ++i) {
        const MpegBytes picture = MpegCounting(100000 + size_t(i) * 37, i);
        const MpegBytes sound = MpegCounting(400, i + 1);
        MpegBytes pes = MpegPes2(0x1E0, picture, 90000 + 3600 * i);
        pes[4] = pes[5] = 0;   // too long for the length field: unbounded
        w.Unit(kVideoPid, pes);
        w.Unit(kAudioPid, MpegPes2(0x1C0, sound, 90000 + 3600 * i));
        video += MpegText(picture);
        audio += MpegText(sound);
    }
    const DumpResult r = Run(w.Out, TsOptions());
    ASSERT_EQ(r.Data.size(), 2u);
    EXPECT_EQ(r.Data[0].size(), video.size());
    EXPECT_TRUE(r.Data[0] == video);
    EXPECT_TRUE(r.Data[1] == audio);
}

TEST_F(MpegReaderTest, TheFilterSeeksToWholePackets) {
    TsWriter w;
    TsTables(&w);
    for (int i = 0; i < 20; ++i)
        w.Unit(kAudioPid, MpegPes2(0x1C0, MpegCounting(300, i), 9000 + 2400 * i));
    Node* input = Memory(w.Out);
    Node* filter = NodeCreate(CLASS_TSST);
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(NodeSet(filter, STREAM_INPUT, &input, sizeof(input)), 0);
    uint8_t record[64];
    size_t got = 0;
    ASSERT_EQ(StreamRead(filter, record, sizeof(record), &got), 0);
    EXPECT_EQ(got, sizeof(record));
    EXPECT_EQ(memcmp(record, "{TS}", 4), 0);
    EXPECT_EQ(StreamSeek(filter, 1000, SEEK_FROM_START), 940);
    EXPECT_EQ(StreamSeek(input, 0, SEEK_FROM_CURRENT), 940);
    EXPECT_EQ(StreamSeek(filter, 0, SEEK_FROM_CURRENT), 940);
    FilePos length = 0;
    EXPECT_EQ(NodeGet(filter, STREAM_LENGTH, &length, sizeof(length)), 0);
    EXPECT_EQ(length, FilePos(w.Out.size()));
    NodeDelete(filter);
}

TEST_F(MpegReaderTest, BytesGivenToTheFilterComeBeforeItsInput) {
    TsWriter w;
    TsTables(&w);
    const MpegBytes audio = MpegCounting(300, 8);
    for (int i = 0; i < 3; ++i)
        w.Unit(kAudioPid, MpegPes2(0x1C0, audio, 9000 + 2400 * i));
    const size_t given = 3 * 188;
    Node* input = Memory(MpegBytes(w.Out.begin() + long(given), w.Out.end()));
    Node* filter = NodeCreate(CLASS_TSST);
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(NodeSet(filter, STREAM_PROBE, w.Out.data(), given), 0);
    ASSERT_EQ(NodeSet(filter, STREAM_INPUT, &input, sizeof(input)), 0);
    MpegBytes out(1 << 16);
    size_t got = 0;
    StreamRead(filter, out.data(), out.size(), &got);
    out.resize(got);
    // PMT record, then the three audio PES.
    size_t at = 0;
    int pes = 0;
    while (at + TS_RECORD_HEADER <= out.size()) {
        ASSERT_EQ(memcmp(out.data() + at, "{TS}", 4), 0);
        const uint32_t length = uint32_t(out[at + 8]) | uint32_t(out[at + 9]) << 8 | uint32_t(out[at + 10]) << 16;
        pes += out[at + 4] == (kAudioPid & 0xFF);
        at += length;
    }
    EXPECT_EQ(at, out.size());
    EXPECT_EQ(pes, 3);
    NodeDelete(filter);
}

}  // namespace
