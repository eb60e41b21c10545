// Transport streams seek by time: the file's time span found at its two ends without
// disturbing the records being gathered, time seeks on ffmpeg's files (188-, 192- and 204-byte
// packets) landing on whole PES packets near the target, record positions beyond 4 GiB, and
// the record reader's answers on input that is not records.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "engine/byte_reader.h"
#include "framework/node_lifecycle.h"
#include "runtime/errors.h"
#include "sources/mpeg_formats.h"
#include "tests/platform/stream_test_support.h"
#include "tests/sources/mpeg_test_support.h"
#include "tests/support/test_files.h"

namespace {

constexpr int kTsSeekPmt = 0x100;
constexpr int kTsSeekVideo = 0x101;
constexpr int kTsSeekAudio = 0x102;

// Tables, then `count` video PES (DTS before PTS) and audio PES from 10 s on, 40 ms apart.
MpegBytes TsSeekStream(int count) {
    TsWriter w;
    w.Pat({{1, kTsSeekPmt}});
    w.Pmt(kTsSeekPmt, 1, {{2, kTsSeekVideo}, {3, kTsSeekAudio}});
    for (int i = 0; i < count; ++i) {
        const int64_t t = 900000 + 3600 * int64_t(i);
        w.Unit(kTsSeekVideo, MpegPes2(0x1E0, MpegCounting(900, i), t + 1800, t));
        w.Unit(kTsSeekAudio, MpegPes2(0x1C0, MpegCounting(200, i + 1), t + 900));
    }
    return w.Out;
}

// Everything the filter gives, read in pieces of `step`; after `pause` bytes `between` runs.
std::string TsReadAll(Node* filter, size_t step, size_t pause, const std::function<void()>& between) {
    std::string out;
    std::vector<char> piece(step);
    bool paused = false;
    for (;;) {
        size_t got = 0;
        const int result = StreamRead(filter, piece.data(), step, &got);
        out.append(piece.data(), got);
        if (!paused && out.size() >= pause) {
            paused = true;
            between();
        }
        if (result != 0 || got == 0)
            return out;
    }
}

TEST_F(MpegReaderTest, TheTimeSpanLeavesTheFiltersRecordsWhole) {
    const MpegBytes ts = TsSeekStream(60);
    Node* input = Memory(ts);
    Node* filter = NodeCreate(CLASS_TSST);
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(NodeSet(filter, STREAM_INPUT, &input, sizeof(input)), 0);
    const std::string plain = TsReadAll(filter, 1000, SIZE_MAX, [] {});
    ASSERT_GT(plain.size(), ts.size() / 2);

    ASSERT_EQ(StreamSeek(filter, 0, SEEK_FROM_START), 0);
    int64_t first = -1, last = -1;
    // In the middle of a record, with input bytes buffered and PES partly gathered.
    const std::string interrupted = TsReadAll(filter, 1000, 5000, [&] {
        const FilePos before = StreamSeek(input, 0, SEEK_FROM_CURRENT);
        EXPECT_TRUE(TsFilterTimeSpan(filter, &first, &last));
        EXPECT_EQ(StreamSeek(input, 0, SEEK_FROM_CURRENT), before);
    });
    EXPECT_EQ(first, 900000);
    EXPECT_EQ(last, 900000 + 3600 * 59 + 900);
    EXPECT_TRUE(interrupted == plain);
    NodeDelete(filter);
}

// The span needs the packet size, hence packets read, and both ends timed.
TEST_F(MpegReaderTest, TheTimeSpanNeedsPacketsAndTimes) {
    TsWriter untimed;
    untimed.Pat({{1, kTsSeekPmt}});
    untimed.Pmt(kTsSeekPmt, 1, {{3, kTsSeekAudio}});
    for (int i = 0; i < 10; ++i)
        untimed.Unit(kTsSeekAudio, MpegPes2(0x1C0, MpegCounting(300, i)));
    struct Case {
        const char* Name;
        MpegBytes Bytes;
        bool ReadFirst;
    } cases[] = {
        {"nothing read yet", TsSeekStream(5), false},
        {"no timestamps", untimed.Out, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Node* input = Memory(c.Bytes);
        Node* filter = NodeCreate(CLASS_TSST);
        ASSERT_NE(filter, nullptr);
        ASSERT_EQ(NodeSet(filter, STREAM_INPUT, &input, sizeof(input)), 0);
        char record[64];
        size_t got = 0;
        if (c.ReadFirst)
            StreamRead(filter, record, sizeof(record), &got);
        int64_t first = -1, last = -1;
        EXPECT_FALSE(TsFilterTimeSpan(filter, &first, &last));
        NodeDelete(filter);
    }
}

TEST_F(MpegReaderTest, ATimeSeekLandsNearItsTargetOnWholePes) {
    const MpegBytes ts = TsSeekStream(100);
    const DumpResult whole = Run(ts, {});
    ASSERT_EQ(whole.Class, CLASS_TSFM);
    EXPECT_EQ(whole.Duration, MpegTicks(900000 + 3600 * 99 + 900));
    for (const int64_t ms : {int64_t(10500), int64_t(12000), int64_t(13500)}) {
        SCOPED_TRACE(ms);
        DumpOptions options;
        options.SeekMs = ms;
        const DumpResult r = Run(ts, options);
        ASSERT_GE(r.SeekTime, 0);
        EXPECT_NEAR(TickMs(r.SeekTime), double(ms), 200.0);
        ASSERT_EQ(r.Data.size(), 2u);
        ASSERT_FALSE(r.Data[1].empty());
        EXPECT_TRUE(whole.Data[1].ends_with(r.Data[1]));
        EXPECT_TRUE(whole.Data[0].ends_with(r.Data[0]));
        EXPECT_LT(r.Data[1].size(), whole.Data[1].size());
    }
}

// Records straight from a file carry no span: no Duration, and a time seek is refused.
TEST_F(MpegReaderTest, RecordsWithoutTheFilterDoNotSeekByTime) {
    MpegBytes records = TsRecord(TS_KIND_PMT, {0, 2, 0xB0, 0x12, 0, 1, 0xC1, 0, 0, 0xE1, 0x02, 0xF0, 0x00,
                                               3, 0xE1, 0x02, 0xF0, 0x00, 0, 0, 0, 0},
                                 0);
    for (int i = 0; i < 20; ++i)
        records = MpegCat({records, TsRecord(kTsSeekAudio, MpegPes2(0x1C0, MpegCounting(100), 9000 + 2400 * i),
                                             uint32_t(188 * (i + 1)))});
    DumpOptions options;
    options.Class = CLASS_TSFM;
    options.SeekMs = 200;
    const DumpResult r = Run(records, options);
    ASSERT_EQ(r.Formats.size(), 1u);
    EXPECT_EQ(r.Duration, -1);
    EXPECT_EQ(r.SeekTime, -1);
}

// A live stream, with no length and no seek: it plays through, has no Duration and refuses a
// time seek.
TEST_F(MpegReaderTest, ALiveStreamPlaysWithoutSeeking) {
    node.Register(RecordingStreamTable);
    const MpegBytes ts = TsSeekStream(30);
    const DumpResult whole = Run(ts, {});
    for (const int64_t seekMs : {int64_t(-1), int64_t(10500)}) {
        SCOPED_TRACE(seekMs);
        StreamRecord live;
        live.Data.assign(ts.begin(), ts.end());
        Node* input = NodeCreate(CLASS_TREC);
        ASSERT_NE(input, nullptr);
        reinterpret_cast<RecordingStream*>(input)->Record = &live;
        DumpOptions options;
        options.Filter = CLASS_TSST;
        options.Class = CLASS_TSFM;
        options.KeepData = true;
        options.SeekMs = seekMs;
        const DumpResult r = DumpReader(input, options);
        NodeDelete(input);
        EXPECT_EQ(r.Duration, -1);
        EXPECT_EQ(r.SeekTime, -1);
        if (seekMs < 0) {
            ASSERT_EQ(r.Data.size(), 2u);
            EXPECT_TRUE(r.Data[0] == whole.Data[0]);
            EXPECT_TRUE(r.Data[1] == whole.Data[1]);
        }
    }
}

// A reader on records in memory, read packet by packet.
struct TsRecordReader {
    explicit TsRecordReader(Node* input) {
        node = NodeCreate(CLASS_TSFM);
        EXPECT_NE(node, nullptr);
        const int32_t blocks = 16;
        NodeSet(node, READER_BLOCKLIMIT, &blocks, sizeof(blocks));
        EXPECT_EQ(NodeSet(node, READER_INPUT, &input, sizeof(input)), 0);
        EXPECT_EQ(ReaderInputSeek(AsReader(node), 0, SEEK_FROM_START), 0);
        ByteReaderFill(ReaderMain(AsReader(node)), 0);
    }
    ~TsRecordReader() {
        Node* none = nullptr;
        NodeSet(node, READER_INPUT, &none, sizeof(none));
        NodeDelete(node);
    }
    int Next() {
        ReaderNode* reader = AsReader(node);
        ReaderPacket* packet = ReaderPacketAlloc(reader);
        const int result = reader->ReadPacket(reader, ReaderMain(reader), packet);
        ReaderPacketFree(reader, packet);
        return result;
    }
    FilePos Position() {
        FilePos at = -1;
        return NodeGet(node, READER_FILEPOS, &at, sizeof(at)) == 0 ? at : -1;
    }
    Node* node;
};

// Records carry 32 bits of their position: the reader follows it across 4 GiB boundaries,
// forward and back.
TEST_F(MpegReaderTest, RecordPositionsGoPastFourGibibytes) {
    constexpr FilePos kGiB = FilePos(1) << 30;
    const FilePos positions[] = {kGiB,           3 * kGiB,     4 * kGiB + 188,  5 * kGiB,        6 * kGiB + 940,
                                 8 * kGiB + 376, 7 * kGiB,     8 * kGiB + 1880, 9 * kGiB + 1880};
    MpegBytes records;
    for (const FilePos at : positions)
        records = MpegCat({records, TsRecord(kTsSeekAudio, MpegPes2(0x1C0, MpegCounting(50), 9000), uint32_t(at))});
    TsRecordReader reader(Memory(records));
    for (const FilePos at : positions) {
        SCOPED_TRACE(at);
        ASSERT_EQ(reader.Next(), 0);
        EXPECT_EQ(reader.Position(), at);
    }
    EXPECT_EQ(reader.Next(), ERR_ENDOFFILE);
}

TEST_F(MpegReaderTest, InputThatIsNotRecordsIsInvalid) {
    const MpegBytes record = TsRecord(kTsSeekAudio, MpegPes2(0x1C0, MpegCounting(50), 9000), 0);
    const MpegBytes wrongMagic = MpegCat({{'{', 'T', 'X', '}'}, MpegBytes(record.begin() + 4, record.end())});
    struct Case {
        const char* Name;
        MpegBytes Bytes;
        int First, Second;
    } cases[] = {
        {"a record", record, 0, ERR_ENDOFFILE},
        {"transport packets", TsSeekStream(2), ERR_INVALIDDATA, ERR_INVALIDDATA},
        {"a wrong magic", wrongMagic, ERR_INVALIDDATA, ERR_INVALIDDATA},
        {"a record, then other bytes", MpegCat({record, MpegBytes(40, 0x33)}), 0, ERR_INVALIDDATA},
        {"a header cut short", MpegBytes(record.begin(), record.begin() + 10), ERR_ENDOFFILE, ERR_ENDOFFILE},
        {"nothing", {}, ERR_ENDOFFILE, ERR_ENDOFFILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TsRecordReader reader(Memory(c.Bytes));
        EXPECT_EQ(reader.Next(), c.First);
        EXPECT_EQ(reader.Next(), c.Second);
    }
}

DumpResult TsSeekDump(const std::string& path, int64_t seekMs) {
    const std::u16string url(path.begin(), path.end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
    EXPECT_NE(input, nullptr) << path;
    if (!input)
        return {};
    DumpOptions options;
    options.KeepData = true;
    options.SeekMs = seekMs;
    DumpResult result = DumpReader(input, options);
    StreamRelease(input);
    return result;
}

// A sparse file of 5 GiB: PES at its start, more than the reader buffers before its seek (so
// that it does not read on into the hole), and the stream going on near its end. A time seek
// into the end lands there, past 4 GiB, and reads the end's PES whole.
TEST_F(MpegReaderTest, ATimeSeekGoesPastFourGibibytes) {
    constexpr int64_t kTailAt = (int64_t(5) << 30) - 188 * 2000;
    const MpegBytes head = TsSeekStream(2000);
    TsWriter tail;
    tail.Pat({{1, kTsSeekPmt}});
    tail.Pmt(kTsSeekPmt, 1, {{2, kTsSeekVideo}, {3, kTsSeekAudio}});
    std::string tailAudio;
    for (int i = 0; i < 200; ++i) {
        const int64_t t = 90000 * 1000 + 3600 * int64_t(i);
        tail.Unit(kTsSeekVideo, MpegPes2(0x1E0, MpegCounting(900, i), t + 1800, t));
        tail.Unit(kTsSeekAudio, MpegPes2(0x1C0, MpegCounting(200, i + 1), t + 900));
        tailAudio += MpegText(MpegCounting(200, i + 1));
    }
    const std::string path = ::testing::TempDir() + "ts_seek_sparse_" + std::to_string(getpid()) + ".ts";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
        out.seekp(kTailAt);
        out.write(reinterpret_cast<const char*>(tail.Out.data()), std::streamsize(tail.Out.size()));
        ASSERT_TRUE(out.good());
    }
    const int64_t lastMs = (90000 * 1000 + 3600 * 199 + 900) / 90;
    const DumpResult r = TsSeekDump(path, lastMs - 2000);
    std::remove(path.c_str());
    EXPECT_NEAR(TickMs(r.Duration), double(lastMs), 1.0);
    ASSERT_GE(r.SeekTime, 0);
    EXPECT_GE(TickMs(r.SeekTime), 1000000.0);
    ASSERT_EQ(r.Data.size(), 2u);
    ASSERT_FALSE(r.Data[1].empty());
    EXPECT_TRUE(tailAudio.ends_with(r.Data[1]));
}

// ffmpeg's files: the Duration is the last packet time, and a seek to the middle lands within
// half a second of it; every packet after it is whole, at one of ffprobe's decoding times (its
// presentation times for H.264).
struct TsSeekCase {
    const char* File;
    const char* Reference;
};

void PrintTo(const TsSeekCase& c, std::ostream* out) { *out << c.File; }

struct TsSeekFileTest : MpegReaderTest, ::testing::WithParamInterface<TsSeekCase> {};

TEST_P(TsSeekFileTest, ASeekToTheMiddleLandsThere) {
    const TsSeekCase& c = GetParam();
    const std::string folder = std::string(MPEG_FIXTURES) + "/";
    const DumpResult whole = TsSeekDump(folder + c.File, -1);
    ASSERT_EQ(whole.Class, CLASS_TSFM);
    ASSERT_FALSE(whole.Packets.empty());
    Tick first = whole.Packets[0].Time, last = 0;
    for (const DumpPacket& p : whole.Packets) {
        if (p.Time >= 0) {
            first = std::min(first, p.Time);
            last = std::max(last, p.Time);
        }
    }
    EXPECT_EQ(whole.Duration, last);
    const auto target = int64_t(TickMs(first + (last - first) / 2));
    const DumpResult r = TsSeekDump(folder + c.File, target);
    ASSERT_GE(r.SeekTime, 0);
    EXPECT_NEAR(TickMs(r.SeekTime), double(target), 500.0);
    ASSERT_EQ(r.Data.size(), 2u);
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const std::string reference = folder + c.Reference + "." + std::to_string(n);
        const std::string data = test_support::FileText(reference + ".data");
        EXPECT_FALSE(r.Data[size_t(n)].empty());
        EXPECT_LT(r.Data[size_t(n)].size(), data.size());
        EXPECT_TRUE(data.ends_with(r.Data[size_t(n)]));
        std::vector<double> times;
        const PacketFormat& format = r.Formats[size_t(n)];
        const bool presentation =
            format.Type == PACKET_VIDEO && (format.Video.PixelFormat.Flags & PF_SECONDTIME) != 0;
        std::ifstream in(reference + (presentation ? ".pts" : ".dts"));
        for (double ms; in >> ms;)
            times.push_back(ms);
        for (const DumpPacket& p : r.Packets) {
            if (p.Stream != n || p.Time < 0)
                continue;
            const double ms = TickMs(p.Time);
            EXPECT_TRUE(std::any_of(times.begin(), times.end(), [ms](double t) { return std::fabs(t - ms) <= 1.0; }))
                << "packet time " << ms << " ms";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TsSeekFileTest,
                         ::testing::Values(TsSeekCase{"ts_m2.ts", "ts_m2"}, TsSeekCase{"ts_h264.ts", "ts_h264"},
                                           TsSeekCase{"ts_m2ts.ts", "ts_m2ts"},
                                           TsSeekCase{"ts_204.ts", "ts_m2"}));

}  // namespace
