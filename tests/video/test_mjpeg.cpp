// MJPG, the motion-JPEG decoder, and WJPG, the multipart stream reader: decodes of ffmpeg's
// and cjpeg's files against ffmpeg's own (every frame within 45 dB), picture finding in byte
// streams, the refusal messages, EXIF tags, hand-made scans that probe the entropy decoder's
// limits, and the multipart stream from a file and over HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/tags.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node.h"
#include "framework/node_lifecycle.h"
#include "runtime/errors.h"
#include "runtime/probe.h"
#include "platform/stream.h"
#include "runtime/value_text.h"
#include "sources/net/http_stream.h"
#include "sources/net/net_streams.h"
#include "sources/net/network.h"
#include "sources/raw_reader.h"
#include "tests/sources/net/http_test_server.h"
#include "tests/sources/reader_dump.h"
#include "tests/support/test_files.h"
#include "tests/tools/video_rig.h"
#include "tests/tools/videocmp.h"
#include "video/mjpeg.h"

namespace mjpeg_tests {
namespace {

constexpr double MIN_PSNR = 45;
constexpr int FRAME_MS = 40;

std::string Fixture(const std::string& name) { return std::string(MJPEG_FIXTURES) + "/" + name; }

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The reports made while one run lasts.
struct Reports {
    std::vector<std::u16string> Texts;
    static void Keep(void* data, FourCC, const WChar* text) {
        static_cast<Reports*>(data)->Texts.emplace_back(text);
    }
    size_t Count(const std::u16string& key) const {
        return size_t(std::count_if(Texts.begin(), Texts.end(), [&](const std::u16string& t) {
            return t.find(key) != std::u16string::npos;
        }));
    }
};

struct ReportScope {
    explicit ReportScope(Reports* reports) : Ctx(VideoRigContext()) {
        Ctx->ErrorHandler = Reports::Keep;
        Ctx->ErrorHandlerData = reports;
    }
    ~ReportScope() {
        Ctx->ErrorHandler = nullptr;
        Ctx->ErrorHandlerData = nullptr;
    }
    Context* Ctx;
};

// Every picture delivered, in order, at 40 ms steps (the order is what is compared; times are
// checked where the container gives them).
VideoFrames InOrder(const VideoRigResult& result) {
    VideoFrames frames;
    for (size_t i = 0; i < result.Pictures.size(); ++i) {
        frames.TimesMs.push_back(int64_t(i) * FRAME_MS);
        const auto& bytes = result.Pictures[i].Bytes;
        frames.Bytes.insert(frames.Bytes.end(), bytes.begin(), bytes.end());
    }
    return frames;
}

VideoFrames Reference(const std::string& name, size_t frameBytes) {
    VideoFrames frames;
    const std::string bytes = test_support::FileText(Fixture(name + ".yuv"));
    frames.Bytes.assign(bytes.begin(), bytes.end());
    for (size_t i = 0; frameBytes && i < bytes.size() / frameBytes; ++i)
        frames.TimesMs.push_back(int64_t(i) * FRAME_MS);
    return frames;
}

size_t FrameBytes(const std::vector<size_t>& planes) {
    size_t n = 0;
    for (size_t p : planes)
        n += p;
    return n;
}

void ExpectWithinBound(const VideoRigResult& result, const std::string& reference,
                       const std::string& pixelFormat, int width, int height, size_t frames) {
    const std::vector<size_t> planes = VideoPlaneSizes(pixelFormat, width, height);
    ASSERT_FALSE(planes.empty());
    const VideoFrames want = Reference(reference, FrameBytes(planes));
    ASSERT_EQ(want.TimesMs.size(), frames) << reference;
    const VideoFrames ours = InOrder(result);
    ASSERT_EQ(ours.TimesMs.size(), frames);
    const VideoCompareResult r = VideoCompare(want, ours, planes, MIN_PSNR, 1);
    EXPECT_TRUE(r.Passed()) << VideoCompareReport(r);
    EXPECT_EQ(r.Matched.size(), frames);
}

struct FileCase {
    const char* Name;
    const char* Reference;    // the decode it must match
    const char* PixelFormat;
    int Width;
    int Height;
    size_t Frames;
};

class MjpegFiles : public ::testing::TestWithParam<FileCase> {};

// AVI files, still pictures through the raw image reader and the multipart stream: every
// picture within the bound, nothing reported.
TEST_P(MjpegFiles, EveryPictureWithinTheBound) {
    const FileCase c = GetParam();
    Reports reports;
    VideoRigResult result;
    {
        ReportScope scope(&reports);
        result = VideoRigRun(Fixture(c.Name), VideoRigOptions{});
    }
    ASSERT_EQ(result.Error, 0);
    EXPECT_EQ(result.Codec, CLASS_MJPG);
    EXPECT_TRUE(reports.Texts.empty());
    EXPECT_EQ(result.Format.Width, c.Width);
    EXPECT_EQ(result.Format.Height, c.Height);
    ExpectWithinBound(result, c.Reference, c.PixelFormat, c.Width, c.Height, c.Frames);
}

const FileCase kFiles[] = {
    {"clip420.avi", "clip420.avi", "yuv420p", 176, 144, 10},
    {"clip422.avi", "clip422.avi", "yuv422p", 176, 144, 10},
    {"clip444.avi", "clip444.avi", "yuv444p", 176, 144, 10},
    // An interval of one MCU row, and one of three MCUs that ends inside rows.
    {"restart1.jpg", "restart1.jpg", "yuv420p", 100, 74, 1},
    {"restart3b.jpg", "restart3b.jpg", "yuv420p", 100, 74, 1},
    // Own tables with DC entries 7 and 9: the DC difference is scaled by the table's first entry.
    {"qtables.jpg", "qtables.jpg", "yuv420p", 100, 74, 1},
    // No DHT segment: the default tables.
    {"nodht.jpg", "nodht.jpg", "yuv420p", 176, 144, 1},
    // Two pictures in one packet: the first is shown.
    {"two.jpg", "restart3b.jpg", "yuv420p", 100, 74, 1},
    // An EXIF segment before the tables is passed over.
    {"exif.jpg", "restart3b.jpg", "yuv420p", 100, 74, 1},
    // The multipart stream: text before the first picture and between pictures.
    {"clip420.mpjpeg", "clip420.avi", "yuv420p", 176, 144, 10},
};

// The emulated ARM build decodes two small files.
#if defined(__arm__)
const FileCase kArmFiles[] = {kFiles[0], kFiles[4]};
INSTANTIATE_TEST_SUITE_P(Mjpeg, MjpegFiles, ::testing::ValuesIn(kArmFiles), [](const auto& info) {
#else
INSTANTIATE_TEST_SUITE_P(Mjpeg, MjpegFiles, ::testing::ValuesIn(kFiles), [](const auto& info) {
#endif
    std::string name = info.param.Name;
    std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(uint8_t(ch)); }, '_');
    return name;
});

TEST(MjpegTimes, AviFramesKeepTheirTimes) {
    const VideoRigResult result = VideoRigRun(Fixture("clip420.avi"), VideoRigOptions{});
    ASSERT_EQ(result.Error, 0);
    std::vector<int64_t> want;
    ASSERT_EQ(VideoReadTimes(test_support::FileText(Fixture("clip420.avi.pts")), &want), 0);
    ASSERT_EQ(result.Pictures.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ((result.Pictures[i].Time * 1000 + 8192) / 16384, want[i] - want[0]) << i;
}

// A greyscale picture: luma as ffmpeg decodes it, both chroma planes neutral.
TEST(MjpegGrey, LumaWithinTheBoundAndNeutralChroma) {
    const VideoRigResult result = VideoRigRun(Fixture("grey.jpg"), VideoRigOptions{});
    ASSERT_EQ(result.Error, 0);
    ASSERT_EQ(result.Pictures.size(), 1u);
    const int width = 100;
    const int height = 74;
    const size_t luma = size_t(width) * height;
    const std::vector<uint8_t>& ours = result.Pictures[0].Bytes;
    ASSERT_EQ(ours.size(), luma * 3);   // planar 4:4:4
    VideoFrames want;
    const std::string grey = test_support::FileText(Fixture("grey.jpg.yuv"));
    ASSERT_EQ(grey.size(), luma);
    want.Bytes.assign(grey.begin(), grey.end());
    want.TimesMs = {0};
    VideoFrames got;
    got.Bytes.assign(ours.begin(), ours.begin() + ptrdiff_t(luma));
    got.TimesMs = {0};
    const VideoCompareResult r = VideoCompare(want, got, {luma}, MIN_PSNR, 1);
    EXPECT_TRUE(r.Passed()) << VideoCompareReport(r);
    EXPECT_TRUE(std::all_of(ours.begin() + ptrdiff_t(luma), ours.end(), [](uint8_t v) { return v == 128; }));
}

PacketFormat JpegFormat(uint32_t extraFlags = 0) {
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.PixelFormat.Flags = PF_FOURCC | extraFlags;
    format.Video.PixelFormat.FourCC = FCC("MJPG");
    return format;
}

// Raw motion JPEG as a byte stream in blocks that cut pictures and markers anywhere.
struct RawCase {
    const char* Name;
    const char* PixelFormat;
};

class MjpegRawStreams : public ::testing::TestWithParam<RawCase> {};

TEST_P(MjpegRawStreams, PicturesAreFoundAcrossBlocks) {
    const RawCase c = GetParam();
    const std::vector<uint8_t> bytes = test_support::FileBytes(Fixture(c.Name));
    ASSERT_FALSE(bytes.empty());
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at < bytes.size(); at += 1500)
        packets.emplace_back(bytes.begin() + ptrdiff_t(at),
                             bytes.begin() + ptrdiff_t(std::min(bytes.size(), at + 1500)));
    const VideoRigResult result = VideoRigRunPackets(JpegFormat(PF_BYTESTREAM), packets, VideoRigOptions{});
    ASSERT_EQ(result.Error, 0);
    ExpectWithinBound(result, c.Name, c.PixelFormat, 176, 144, 10);
}

#if !defined(__arm__)
INSTANTIATE_TEST_SUITE_P(Mjpeg, MjpegRawStreams,
                         ::testing::Values(RawCase{"clip420.mjpeg", "yuv420p"}, RawCase{"clip422.mjpeg", "yuv422p"},
                                           RawCase{"clip444.mjpeg", "yuv444p"}),
                         [](const auto& info) { return std::string(info.param.PixelFormat); });
#else
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MjpegRawStreams);
#endif

// A node of the decoder on its own, for the hooks that need no IDCT node.
struct MjpegNodeTest : ::testing::Test {
    void SetUp() override {
        VideoRigContext();
        Node_ = NodeCreate(CLASS_MJPG);
        ASSERT_NE(Node_, nullptr);
    }
    void TearDown() override {
        if (Node_)
            NodeDelete(Node_);
    }
    MjpegNode* M() { return AsMjpeg(Node_); }
    IdctCodecNode* Codec() { return &M()->Codec; }
    Node* Node_ = nullptr;
};

// The frames FindFrame reports over the bytes, appended in blocks of `block` bytes, as the
// codec base takes them: [start, end) offsets; the rest stays for the end of data.
std::vector<std::pair<size_t, size_t>> FindFrames(IdctCodecNode* codec, const std::vector<uint8_t>& bytes,
                                                  size_t block, size_t* rest) {
    std::vector<std::pair<size_t, size_t>> frames;
    codec->FrameEnd = 0;
    for (size_t at = 0; at < bytes.size(); at += block) {
        ByteBufferWrite(&codec->Assembly, bytes.data() + at, std::min(block, bytes.size() - at), 65536);
        while (MjpegFindFrame(codec)) {
            const size_t start = size_t(codec->Assembly.Read - codec->Assembly.Begin);
            frames.emplace_back(start, codec->FrameEnd);
            codec->Assembly.Read = codec->Assembly.Begin + codec->FrameEnd;
        }
    }
    *rest = size_t(codec->Assembly.Read - codec->Assembly.Begin);
    ByteBufferFree(&codec->Assembly);
    codec->FrameEnd = 0;
    return frames;
}

// The text before the first picture is a frame of its own, which holds no picture; every
// later frame is one picture with the part text after it; blocks that split the start
// markers find the same frames.
TEST_F(MjpegNodeTest, MultipartTextFormsOneLeadingFrame) {
    const std::vector<uint8_t> bytes = test_support::FileBytes(Fixture("clip420.mpjpeg"));
    ASSERT_GT(bytes.size(), 1000u);
    size_t rest = 0;
    const auto whole = FindFrames(Codec(), bytes, bytes.size(), &rest);
    ASSERT_EQ(whole.size(), 10u);   // the text, then nine pictures; the tenth ends with the data
    EXPECT_EQ(whole[0].first, 0u);
    const std::string lead(bytes.begin(), bytes.begin() + ptrdiff_t(whole[0].second));
    EXPECT_EQ(lead.rfind("--ffmpeg\r\nContent-type: image/jpeg", 0), 0u) << lead;
    EXPECT_EQ(lead.find('\xFF'), std::string::npos);
    for (size_t i = 1; i < whole.size(); ++i) {
        EXPECT_EQ(bytes[whole[i].first], 0xFF);
        EXPECT_EQ(bytes[whole[i].first + 1], 0xD8);
    }
    EXPECT_EQ(bytes[rest], 0xFF);
    EXPECT_EQ(bytes[rest + 1], 0xD8);
    for (size_t block : {1u, 3u, 2048u}) {
        size_t blockRest = 0;
        EXPECT_EQ(FindFrames(Codec(), bytes, block, &blockRest), whole) << block;
        EXPECT_EQ(blockRest, rest) << block;
    }
}

// SOI followed by a byte that is no marker, or by nothing yet, starts no picture.
TEST_F(MjpegNodeTest, OnlyASoiBeforeAMarkerStartsAPicture) {
    struct Case {
        std::vector<uint8_t> Bytes;
        size_t Frames;
    };
    const Case cases[] = {
        {{'-', '-', 0xFF, 0xD8, 0xFF, 0xE0}, 1},
        {{'-', '-', 0xFF, 0xD8, 0xFF, 0xFF}, 0},
        {{'-', '-', 0xFF, 0xD8, 0xFF, 0x10}, 0},
        {{'-', '-', 0xFF, 0xD8, 0xFF}, 0},
        {{0xFF, 0xD8, 0xFF, 0xDB, 0, 0xFF, 0xD8, 0xFF, 0xC4}, 1},
    };
    for (const Case& c : cases) {
        size_t rest = 0;
        EXPECT_EQ(FindFrames(Codec(), c.Bytes, c.Bytes.size(), &rest).size(), c.Frames);
    }
}

// The tags a Meta callback received.
struct TagLog {
    std::vector<std::pair<FourCC, std::u16string>> Tags;
    static void Record(void* user, FourCC tag, int index, const WChar* text) {
        EXPECT_EQ(index, -1);
        static_cast<TagLog*>(user)->Tags.emplace_back(tag, text);
    }
};

std::vector<uint8_t> App1Segment(const std::vector<uint8_t>& file) {
    // SOI, then the APP1 marker and its segment.
    if (file.size() < 6 || file[2] != 0xFF || file[3] != 0xE1)
        return {};
    const size_t size = size_t(file[4]) << 8 | file[5];
    return std::vector<uint8_t>(file.begin() + 4, file.begin() + 4 + ptrdiff_t(std::min(size, file.size() - 4)));
}

TEST_F(MjpegNodeTest, ExifTextsReachTheRawImageReader) {
    Node* reader = NodeCreate(CLASS_RJPG);
    ASSERT_NE(reader, nullptr);
    TagLog log;
    AsReader(reader)->Meta = MetadataRecord{TagLog::Record, &log, 0};
    const std::vector<uint8_t> segment = App1Segment(test_support::FileBytes(Fixture("exif.jpg")));
    ASSERT_FALSE(segment.empty());

    // Fed by another node: nothing.
    Codec()->In.Target = Node_;
    MjpegReadExif(M(), segment.data(), segment.size());
    EXPECT_TRUE(log.Tags.empty());

    Codec()->In.Target = reader;
    MjpegReadExif(M(), segment.data(), segment.size());
    WChar date[16];
    IntToStr(date, 16, DateParseIso8601(u"2021-03-04T05:06:07"), 0);
    const std::vector<std::pair<FourCC, std::u16string>> want = {
        {TAG_TITLE, u"Harbour at dawn"}, {FCC("DTCR"), date},
        {TAG_YEAR, u"2021"},             {TAG_ARTIST, u"A. Painter"},
        {TAG_COPYRIGHT, u"(c) 2021 Painter"}, {TAG_ENCODED_BY, u"Nuvo - Cam 7 - Edit 2.1"},
    };
    EXPECT_EQ(log.Tags, want);

    // A segment cut short: entries whose data lies beyond it are left out, nothing is read
    // past it.
    for (size_t cut = 0; cut < segment.size(); ++cut) {
        log.Tags.clear();
        std::vector<uint8_t> shorter(segment.begin(), segment.begin() + ptrdiff_t(cut));
        MjpegReadExif(M(), shorter.data(), shorter.size());
        EXPECT_LE(log.Tags.size(), want.size());
    }
    Codec()->In.Target = nullptr;
    NodeDelete(reader);
}

// Progressive and other unsupported pictures: one message per input format, -5 for every
// packet, no picture; none when the input asks for quiet.
TEST(MjpegMessages, UnsupportedPicturesAreAnnouncedOnceAndRefused) {
    std::vector<uint8_t> progressive = test_support::FileBytes(Fixture("progressive.jpg"));
    std::vector<uint8_t> extended = test_support::FileBytes(Fixture("restart3b.jpg"));
    for (size_t i = 0; i + 1 < extended.size(); ++i)
        if (extended[i] == 0xFF && extended[i + 1] == 0xC0) {
            extended[i + 1] = 0xC1;   // SOF1: extended sequential
            break;
        }
    struct Case {
        const char* Name;
        std::vector<uint8_t>* Bytes;
        uint32_t Flags;
        const char16_t* Key;
        size_t Reports;
    };
    const Case cases[] = {
        {"progressive", &progressive, 0, u"MJPG0201", 1},
        {"extended", &extended, 0, u"MJPG0200", 1},
        {"progressive quiet", &progressive, MJPG_PF_QUIET, u"MJPG0201", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<uint8_t>> packets(3, *c.Bytes);
        Reports reports;
        VideoRigResult result;
        {
            ReportScope scope(&reports);
            result = VideoRigRunPackets(JpegFormat(c.Flags), packets, VideoRigOptions{});
        }
        EXPECT_EQ(reports.Count(c.Key), c.Reports) << c.Name;
        EXPECT_EQ(reports.Texts.size(), c.Reports) << c.Name;
        EXPECT_EQ(result.Answers, std::vector<int>(3, ERR_NOTSUPPORTED)) << c.Name;
        EXPECT_TRUE(result.Pictures.empty()) << c.Name;
    }
}

// A baseline JPEG writer for hand-made greyscale scans: quantisation table 0 (first entry
// `dc`, the rest 1), DC table 0 of 2-bit codes 00, 01, 10 for categories 0, 3 and 11 and the
// 3-bit code 110 for `oddCategory`; AC table 0 of codes 0 (end of block), 10 (sixteen zeros)
// and 110 (run 15, size 1).
struct JpegWriter {
    std::vector<uint8_t> Bytes;
    uint32_t Acc = 0;
    int Bits = 0;

    void Byte(int b) { Bytes.push_back(uint8_t(b)); }
    void Word(int w) {
        Byte(w >> 8);
        Byte(w & 0xFF);
    }
    void Header(int width, int height, int dc, int oddCategory) {
        Word(0xFFD8);
        Word(0xFFDB);
        Word(67);
        Byte(0);
        Byte(dc);
        for (int i = 1; i < 64; ++i)
            Byte(1);
        Word(0xFFC0);
        Word(11);
        Byte(8);
        Word(height);
        Word(width);
        Byte(1);
        Byte(1);
        Byte(0x11);
        Byte(0);
        Word(0xFFC4);
        Word(2 + 17 + 4 + 17 + 3);
        Byte(0x00);
        const uint8_t dcCounts[16] = {0, 3, 1};
        Bytes.insert(Bytes.end(), dcCounts, dcCounts + 16);
        Byte(0);
        Byte(3);
        Byte(11);
        Byte(oddCategory);
        Byte(0x10);
        const uint8_t acCounts[16] = {1, 1, 1};
        Bytes.insert(Bytes.end(), acCounts, acCounts + 16);
        Byte(0x00);
        Byte(0xF0);
        Byte(0xF1);
        Word(0xFFDA);
        Word(8);
        Byte(1);
        Byte(1);
        Byte(0x00);
        Byte(0);
        Byte(63);
        Byte(0);
    }
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            Acc = Acc << 1 | ((value >> i) & 1);
            if (++Bits == 8) {
                Byte(int(Acc & 0xFF));
                if ((Acc & 0xFF) == 0xFF)
                    Byte(0);
                Acc = 0;
                Bits = 0;
            }
        }
    }
    // DC of category 3 with value v (4..7 or -7..-4), then end of block.
    void Block3(int v) {
        Put(1, 2);
        Put(uint32_t(v > 0 ? v : v + 7), 3);
        Put(0, 1);
    }
    std::vector<uint8_t> Finish() {
        while (Bits)
            Put(1, 1);
        Word(0xFFD9);
        return Bytes;
    }
};

uint8_t Pixel(const VideoPicture& picture, int width, int x, int y) {
    return picture.Bytes[size_t(y) * size_t(width) + size_t(x)];
}

// A DC category beyond 11 (a DHT may set up to 255) ends the scan as corrupt: the blocks
// after it keep the previous picture.
TEST(MjpegScan, DcCategoryBeyondElevenEndsTheScan) {
    for (int category : {12, 16, 200, 255}) {
        JpegWriter a;
        a.Header(16, 8, 8, category);
        a.Block3(5);
        a.Block3(-6);
        JpegWriter b;
        b.Header(16, 8, 8, category);
        b.Block3(7);
        b.Put(6, 3);            // the odd category
        b.Put(0x5A5A5A, 24);    // bits a reader of that many would take
        b.Put(0, 1);
        std::vector<std::vector<uint8_t>> packets = {a.Finish(), b.Finish()};
        const VideoRigResult result = VideoRigRunPackets(JpegFormat(), packets, VideoRigOptions{});
        ASSERT_EQ(result.Pictures.size(), 2u) << category;
        const VideoPicture& first = result.Pictures[0];
        const VideoPicture& second = result.Pictures[1];
        EXPECT_NE(Pixel(first, 16, 3, 3), Pixel(second, 16, 3, 3)) << category;
        for (int y = 0; y < 8; ++y)
            for (int x = 8; x < 16; ++x)
                ASSERT_EQ(Pixel(second, 16, x, y), Pixel(first, 16, x, y)) << category << " " << x << "," << y;
    }
}

// Runs beyond position 63 wrap inside the block: three runs of sixteen zeros reach 49, a run
// of 15 lands on position 0 and replaces the DC (value 1 x table entry 64: pixels of 8).
TEST(MjpegScan, AcRunsBeyondTheBlockWrapInsideIt) {
    JpegWriter w;
    w.Header(8, 8, 64, 12);
    w.Put(0, 2);       // DC category 0: 1024, grey 128
    w.Put(2, 2);
    w.Put(2, 2);
    w.Put(2, 2);
    w.Put(6, 3);       // run 15, size 1
    w.Put(1, 1);       // + 1
    w.Put(0, 1);
    std::vector<std::vector<uint8_t>> packets = {w.Finish()};
    const VideoRigResult result = VideoRigRunPackets(JpegFormat(), packets, VideoRigOptions{});
    ASSERT_EQ(result.Pictures.size(), 1u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_NEAR(Pixel(result.Pictures[0], 8, x, y), 8, 1) << x << "," << y;
}

// The DC predictor is a 16-bit value: 4,608 differences of +2047 x 255 wrap it many times
// over (an int would overflow after about 4,114, which the sanitizer build reports), and the
// blocks show the wrapped value.
TEST(MjpegScan, DcPredictorWrapsAsSixteenBits) {
    constexpr int WIDTH = 4096;
    constexpr int HEIGHT = 72;
    constexpr int BLOCKS = WIDTH / 8 * HEIGHT / 8;
    JpegWriter w;
    w.Header(WIDTH, HEIGHT, 255, 12);
    for (int i = 0; i < BLOCKS; ++i) {
        w.Put(2, 2);      // category 11
        w.Put(2047, 11);
        w.Put(0, 1);
    }
    std::vector<std::vector<uint8_t>> packets = {w.Finish()};
    const VideoRigResult result = VideoRigRunPackets(JpegFormat(), packets, VideoRigOptions{});
    ASSERT_EQ(result.Pictures.size(), 1u);
    // Blocks whose wrapped DC lies in the range of real pictures show it as their level
    // (the transform of larger values is not defined); each step lowers the DC by 2,303.
    int16_t pred = MJPG_DC_START;
    int checked = 0;
    int checkedLate = 0;
    for (int i = 0; i < BLOCKS; ++i) {
        pred = int16_t(uint16_t(pred + 2047 * 255));
        if (pred < 0 || pred > 2040)
            continue;
        const int want = (pred + 4) >> 3;
        const int x = i % (WIDTH / 8) * 8 + 3;
        const int y = i / (WIDTH / 8) * 8 + 3;
        EXPECT_NEAR(Pixel(result.Pictures[0], WIDTH, x, y), want, 1) << "block " << i;
        ++checked;
        checkedLate += i > 4200;
    }
    EXPECT_GT(checked, 100);
    EXPECT_GT(checkedLate, 5);
}

// An AC table whose codes take every way through the entropy decoder: codes whose value fits
// the first-level look (length plus size up to 9 bits, 9 exactly), values that reach past it,
// codes longer than the first level (12 and 16 bits, with values of 10 and 11 bits), runs of
// sixteen zeros and the end of block, with values of all ones that leave stuffed FF bytes in
// the data. Each block must show the kernel's transform of the coefficients written.
TEST(MjpegScan, EveryKindOfAcCodeGivesItsCoefficient) {
    // Canonical codes: 00 run 0 size 1, 01 end of block, 100 size 4, 1010 run 1 size 6,
    // 10110 run 3 size 4, 10111 run 2 size 5, 110000 sixteen zeros, 110001000000 size 10,
    // 1100010000010000 run 1 size 11.
    const uint8_t counts[16] = {0, 2, 1, 1, 2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<uint8_t> symbols = {0x01, 0x00, 0x04, 0x16, 0x34, 0x25, 0xF0, 0x0A, 0x1B};
    struct AcCode {
        int Symbol;
        int Value;   // 0 for the two codes without one
    };
    const std::vector<std::vector<AcCode>> blocks = {
        {{0x04, 9}, {0x34, -12}, {0x16, 40}, {0x25, -20}, {0xF0, 0}, {0x0A, 700}, {0x1B, -1500},
         {0x01, 1}, {0x00, 0}},
        {{0x01, -1}, {0x04, -15}, {0x34, 8}, {0x01, 1}, {0x04, 12}, {0x00, 0}},
        {{0x0A, 1023}, {0x0A, 1023}, {0x16, 63}, {0x25, 31}, {0x1B, 2047}, {0x00, 0}},
        {{0x16, -33}, {0xF0, 0}, {0xF0, 0}, {0x34, 15}, {0x01, 1}, {0x01, -1}, {0x00, 0}},
    };
    const int width = 8 * int(blocks.size());
    JpegWriter w;
    w.Word(0xFFD8);
    w.Word(0xFFDB);
    w.Word(67);
    w.Byte(0);
    for (int i = 0; i < 64; ++i)
        w.Byte(1);
    w.Word(0xFFC0);
    w.Word(11);
    w.Byte(8);
    w.Word(8);
    w.Word(width);
    w.Byte(1);
    w.Byte(1);
    w.Byte(0x11);
    w.Byte(0);
    w.Word(0xFFC4);
    w.Word(2 + 17 + 1 + 17 + int(symbols.size()));
    w.Byte(0x00);
    const uint8_t dcCounts[16] = {1};   // the code 0: category 0
    w.Bytes.insert(w.Bytes.end(), dcCounts, dcCounts + 16);
    w.Byte(0);
    w.Byte(0x10);
    w.Bytes.insert(w.Bytes.end(), counts, counts + 16);
    w.Bytes.insert(w.Bytes.end(), symbols.begin(), symbols.end());
    w.Word(0xFFDA);
    w.Word(8);
    w.Byte(1);
    w.Byte(1);
    w.Byte(0x00);
    w.Byte(0);
    w.Byte(63);
    w.Byte(0);
    // The code of each symbol from the counts.
    uint32_t codes[9];
    int lengths[9];
    {
        uint32_t code = 0;
        int n = 0;
        for (int length = 1; length <= 16; ++length) {
            for (int i = 0; i < counts[length - 1]; ++i, ++n) {
                codes[n] = code++;
                lengths[n] = length;
            }
            code <<= 1;
        }
    }
    uint8_t want[8 * 32];
    for (size_t b = 0; b < blocks.size(); ++b) {
        int16_t coefficients[IDCT_BLOCK_ROOM] = {MJPG_DC_START};
        int used = 1;
        int k = 1;
        w.Put(0, 1);   // DC category 0: the predictor's 1024
        for (const AcCode& c : blocks[b]) {
            const size_t n = size_t(std::find(symbols.begin(), symbols.end(), c.Symbol) - symbols.begin());
            w.Put(codes[n], lengths[n]);
            const int size = c.Symbol & 15;
            if (size == 0) {
                k += c.Symbol == 0xF0 ? 16 : 0;
                continue;
            }
            w.Put(uint32_t(c.Value > 0 ? c.Value : c.Value + (1 << size) - 1), size);
            k += c.Symbol >> 4;
            coefficients[MjpegZigzag[k]] = int16_t(c.Value);
            used = k + 1;
            ++k;
        }
        IdctIntraKernel(IdctKernelsPortable(), used, IDCT_SCAN_ZIGZAG)(coefficients, want + 8 * b, width, nullptr);
    }
    const std::vector<uint8_t> bytes = w.Finish();
    const uint8_t stuffed[2] = {0xFF, 0x00};
    ASSERT_NE(std::search(bytes.begin(), bytes.end(), stuffed, stuffed + 2), bytes.end())
        << "the data has no stuffed byte";
    std::vector<std::vector<uint8_t>> packets = {bytes};
    const VideoRigResult result = VideoRigRunPackets(JpegFormat(), packets, VideoRigOptions{});
    ASSERT_EQ(result.Pictures.size(), 1u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(Pixel(result.Pictures[0], width, x, y), want[y * width + x]) << x << "," << y;
}

// WJPG: one byte stream of JPEG video in packets of up to 2048 bytes, only the first with a
// time; a seek to the start reads everything again, any other leaves the stream where it is.
TEST(WebMjpegReader, PacketsTimesAndSeeks) {
    VideoRigContext();
    const std::string file = test_support::FileText(Fixture("clip420.mpjpeg"));
    Node* input = StreamOpenUrl(Wide(Fixture("clip420.mpjpeg")).c_str(), STREAM_READ | STREAM_SILENT);
    ASSERT_NE(input, nullptr);
    DumpOptions options;
    options.KeepData = true;
    options.NoMeta = true;
    DumpResult dump = DumpReader(input, options);
    StreamRelease(input);
    ASSERT_EQ(dump.Error, 0);
    EXPECT_EQ(dump.Class, CLASS_WJPG);
    ASSERT_EQ(dump.Formats.size(), 1u);
    EXPECT_EQ(dump.Formats[0].Type, PACKET_VIDEO);
    EXPECT_EQ(dump.Formats[0].Video.PixelFormat.Flags, PF_BYTESTREAM | PF_FOURCC);
    EXPECT_EQ(dump.Formats[0].Video.PixelFormat.FourCC, FCC("JPEG"));
    ASSERT_EQ(dump.Data.size(), 1u);
    EXPECT_EQ(dump.Data[0], file);
    ASSERT_GT(dump.Packets.size(), 2u);
    for (size_t i = 0; i < dump.Packets.size(); ++i) {
        EXPECT_LE(dump.Packets[i].Size, WJPG_PACKET_BYTES) << i;
        EXPECT_EQ(dump.Packets[i].Time, i == 0 ? 0 : TIME_UNKNOWN) << i;
    }
}

struct SeekCase {
    int64_t SeekMs;
    int64_t SeekBytes;
    bool Rewinds;
};

TEST(WebMjpegReader, OnlyASeekToTheStartRewinds) {
    VideoRigContext();
    const std::string file = test_support::FileText(Fixture("clip420.mpjpeg"));
    const SeekCase cases[] = {{0, -1, true}, {-1, 0, true}, {2000, -1, false}, {-1, 10000, false}};
    for (const SeekCase& c : cases) {
        Node* input = StreamOpenUrl(Wide(Fixture("clip420.mpjpeg")).c_str(), STREAM_READ | STREAM_SILENT);
        ASSERT_NE(input, nullptr);
        DumpOptions options;
        options.KeepData = true;
        options.NoMeta = true;
        options.SeekMs = c.SeekMs;
        options.SeekBytes = c.SeekBytes;
        options.MaxPackets = 4;
        DumpResult dump = DumpReader(input, options);
        StreamRelease(input);
        ASSERT_EQ(dump.Error, 0);
        ASSERT_EQ(dump.Data.size(), 1u);
        const std::string& data = dump.Data[0];
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(file.compare(0, data.size(), data) == 0, c.Rewinds) << c.SeekMs << " " << c.SeekBytes;
    }
}

// The multipart stream as a network camera serves it, over HTTP from 127.0.0.1: every picture
// within the bound.
TEST(WebMjpegReader, CameraStreamOverHttp) {
    Context* ctx = VideoRigContext();
    for (const NodeMeta* table : {NETWClassTable, NetStreamClassTable, HttpStreamClassTable})
        if (!ClassFind(ctx, FourCC(table[0].Data)))
            ClassRegisterTable(ContextNode(ctx), table);
    Node* settings = NodeCreate(CLASS_NETW);
    ASSERT_NE(settings, nullptr);
    ASSERT_EQ(NetworkStartup(), 1);
    const std::string body = test_support::FileText(Fixture("clip420.mpjpeg"));
    // The test's reader probes the first bytes and goes back to the start, which the HTTP
    // stream does by asking again: the server answers every request alike.
    const std::string answer =
        "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n\r\n" + body;
    HttpTestServer server(std::vector<HttpStep>(8, HttpStep{answer}));
    Reports reports;
    VideoRigResult result;
    {
        ReportScope scope(&reports);
        result = VideoRigRun(server.Url("/video.mjpg"), VideoRigOptions{});
    }
    server.Stop();
    NodeDelete(settings);
    NetworkCleanup();
    ASSERT_EQ(result.Error, 0);
    EXPECT_EQ(result.Codec, CLASS_MJPG);
    EXPECT_TRUE(reports.Texts.empty());
    ExpectWithinBound(result, "clip420.avi", "yuv420p", 176, 144, 10);
}

// The probe: "--" first, then image/jpeg in any case within the first 64 bytes.
TEST(WebMjpegReader, ProbeWantsImageJpegWithinSixtyFourBytes) {
    Context* ctx = VideoRigContext();
    const NodeClass* cls = ClassFind(ctx, CLASS_WJPG);
    ASSERT_NE(cls, nullptr);
    const WChar* probe = ClassGetString(cls, CLASS_STRING_PROBE);
    ASSERT_NE(probe, nullptr);
    const std::string jpeg = test_support::FileText(Fixture("restart3b.jpg"));
    struct Case {
        std::string Head;
        int Match;
    };
    const Case cases[] = {
        {"--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: 3101\r\n\r\n", 1},
        {"--b\r\nCONTENT-TYPE: IMAGE/JPEG\r\n\r\n", 1},
        {"--b\r\nX-Padding: " + std::string(40, 'x') + "\r\nContent-Type: image/jpeg\r\n\r\n", 0},
        {"--b\r\nX-Pad: " + std::string(20, 'x') + "\r\nContent-Type: image/jpeg\r\n\r\n", 1},
        {"-b\r\nContent-Type: image/jpeg\r\n\r\n", 0},
        {"--b\r\nContent-Type: image/png\r\n\r\n", 0},
    };
    for (const Case& c : cases) {
        const std::string data = c.Head + jpeg;
        EXPECT_EQ(ProbeMatch(reinterpret_cast<const uint8_t*>(data.data()), data.size(), probe), c.Match) << c.Head;
    }
}

}  // namespace
}  // namespace mjpeg_tests
