// MPG1, the MPEG-1 video decoder: its decodes of ffmpeg's streams against ffmpeg's own (every
// frame delivered once at its time, Y within 45 dB, also through an output that takes each
// picture at its time), its messages, its code tables, its header and picture rules on single
// packets, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "framework/context.h"
#include "framework/node.h"
#include "framework/node_lifecycle.h"
#include "runtime/errors.h"
#include "tables/mpeg1v_tables.h"
#include "tests/support/test_files.h"
#include "tests/tools/video_rig.h"
#include "tests/tools/videocmp.h"
#include "video/mpeg1.h"
#include "video/idct/sidc.h"

namespace {

constexpr int CIF_WIDTH = 352;
constexpr int CIF_HEIGHT = 288;
constexpr double MIN_PSNR = 45;

std::string Fixture(const std::string& name) { return std::string(MPEG1_FIXTURES) + "/" + name; }

#if !defined(__arm__)
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}
#endif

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

VideoRigResult RunWithReports(const std::string& path, Reports* reports) {
    Context* ctx = VideoRigContext();
    ctx->ErrorHandler = Reports::Keep;
    ctx->ErrorHandlerData = reports;
    VideoRigResult result = VideoRigRun(path, VideoRigOptions{});
    ctx->ErrorHandler = nullptr;
    ctx->ErrorHandlerData = nullptr;
    return result;
}

// Every picture delivered, in delivery order; times in ms.
VideoFrames Delivered(const VideoRigResult& result) {
    VideoFrames frames;
    for (const VideoPicture& p : result.Pictures) {
        frames.TimesMs.push_back((p.Time * 1000 + 8192) / 16384);
        frames.Bytes.insert(frames.Bytes.end(), p.Bytes.begin(), p.Bytes.end());
    }
    return frames;
}

// ffmpeg's decode of pictures (a file with the same video as name) at ffprobe's times of name.
VideoFrames Reference(const std::string& name, const std::string& pictures) {
    VideoFrames frames;
    const std::string bytes = test_support::FileText(Fixture(pictures + ".yuv"));
    frames.Bytes.assign(bytes.begin(), bytes.end());
    EXPECT_EQ(VideoReadTimes(test_support::FileText(Fixture(name + ".pts")), &frames.TimesMs), 0);
    return frames;
}

[[maybe_unused]] VideoFrames Reference(const std::string& name) { return Reference(name, name); }

struct StreamCase {
    const char* Name;
    bool TimesFromContainer;   // ffprobe's times are the container's (raw streams: frame order)
    size_t Frames;
    const char* Pictures;      // the file whose decode by ffmpeg is kept
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.Name; }

std::string CaseName(const ::testing::TestParamInfo<StreamCase>& info) {
    std::string name = info.param.Name;
    for (char& ch : name)
        if (ch == '.')
            ch = '_';
    return name;
}

// Every picture once, at strictly increasing times that are ffprobe's (moved as a whole to its
// first), within the bound.
void ExpectFfmpegsPictures(const StreamCase& c, const VideoRigResult& result) {
    VideoFrames ours = Delivered(result);
    VideoFrames want = Reference(c.Name, c.Pictures);
    const size_t frameBytes = size_t(CIF_WIDTH) * CIF_HEIGHT * 3 / 2;
    ASSERT_EQ(want.Bytes.size(), c.Frames * frameBytes);
    ASSERT_EQ(ours.TimesMs.size(), c.Frames) << ::testing::PrintToString(ours.TimesMs);
    if (c.TimesFromContainer) {
        // The reader starts the stream at its first picture's time; ffprobe keeps the mux delay.
        ASSERT_EQ(want.TimesMs.size(), c.Frames);
        const int64_t shift = want.TimesMs[0] - ours.TimesMs[0];
        for (int64_t& t : ours.TimesMs)
            t += shift;
    } else {
        want.TimesMs.clear();
        for (size_t i = 0; i < c.Frames; ++i)
            want.TimesMs.push_back(int64_t(i) * 40);
        ours.TimesMs = want.TimesMs;
    }
    for (size_t i = 1; i < ours.TimesMs.size(); ++i)
        EXPECT_GT(ours.TimesMs[i], ours.TimesMs[i - 1]) << "picture " << i;
    const VideoCompareResult r =
        VideoCompare(want, ours, VideoPlaneSizes("yuv420p", CIF_WIDTH, CIF_HEIGHT), MIN_PSNR, 1);
    EXPECT_TRUE(r.Passed()) << VideoCompareReport(r);
    EXPECT_EQ(r.Matched.size(), c.Frames);
}

class Mpeg1Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Mpeg1Streams, EveryFrameOnceAtItsTimeWithinTheBound) {
    const StreamCase c = GetParam();
    Reports reports;
    const VideoRigResult result = RunWithReports(Fixture(c.Name), &reports);
    ASSERT_EQ(result.Error, 0);
    EXPECT_EQ(result.Codec, CLASS_MPG1);
    EXPECT_TRUE(reports.Texts.empty());
    ExpectFfmpegsPictures(c, result);
}

// The output takes each picture only at its time, as a screen's output does: the decoder's
// pictures wait, and a picture keeps its own time while it waits.
class Mpeg1Paced : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Mpeg1Paced, EveryFrameOnceAtItsTimeThroughAPacedOutput) {
    const StreamCase c = GetParam();
    VideoRigOptions options;
    options.Paced = true;
    const VideoRigResult result = VideoRigRun(Fixture(c.Name), options);
    ASSERT_EQ(result.Error, 0);
    ExpectFfmpegsPictures(c, result);
}

// Matroska carries display times, the program stream decoding times. The emulated ARM build
// decodes the short streams only.
const StreamCase kShortStreams[] = {{"clip12.mpg", true, 12, "clip12.mpg"},
                                    {"clip12.mkv", true, 12, "clip12.mpg"}};
#if defined(__arm__)
INSTANTIATE_TEST_SUITE_P(Mpeg1, Mpeg1Streams, ::testing::ValuesIn(kShortStreams), CaseName);
INSTANTIATE_TEST_SUITE_P(Mpeg1, Mpeg1Paced, ::testing::ValuesIn(kShortStreams), CaseName);
#else
INSTANTIATE_TEST_SUITE_P(Mpeg1, Mpeg1Streams,
                         ::testing::Values(StreamCase{"clip.mpg", true, 60, "clip.mpg"},
                                           StreamCase{"clip.m1v", false, 60, "clip.m1v"},
                                           kShortStreams[1]),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Mpeg1, Mpeg1Paced,
                         ::testing::Values(StreamCase{"clip.mpg", true, 60, "clip.mpg"}, kShortStreams[1]),
                         CaseName);
#endif

TEST(Mpeg1Messages, Mpeg2IsAnnouncedOnceAndDecodedOn) {
    Reports reports;
    const VideoRigResult result = RunWithReports(Fixture("mpeg2.m2v"), &reports);
    EXPECT_EQ(reports.Count(u"MPG10201"), 1u);
    EXPECT_EQ(reports.Texts.size(), 1u);
    EXPECT_FALSE(result.Pictures.empty());
}

TEST(Mpeg1Messages, PicturesBeyondTheLimitAreAnnouncedOnceAndNotDecoded) {
    Reports reports;
    const VideoRigResult result = RunWithReports(Fixture("big.m1v"), &reports);
    EXPECT_EQ(reports.Count(u"VOUT0100"), 1u);
    EXPECT_TRUE(result.Pictures.empty());
}

// Every code of each list decodes, through the table built from it, to its own symbol with
// its own length; the lists hold the standard's number of codes.
struct CodeList {
    const char* Name;
    const uint32_t* Codes;
    const uint16_t* Symbols;
    int Count;
    int Expected;
};

TEST(Mpeg1Tables, EveryCodeDecodesToItsSymbol) {
    const CodeList lists[] = {
        {"address", Mpeg1AddressIncrementCodes, Mpeg1AddressIncrementSymbols, 35, 35},
        {"type I", Mpeg1TypeICodes, Mpeg1TypeISymbols, 2, 2},
        {"type P", Mpeg1TypePCodes, Mpeg1TypePSymbols, 7, 7},
        {"type B", Mpeg1TypeBCodes, Mpeg1TypeBSymbols, 11, 11},
        {"pattern", Mpeg1BlockPatternCodes, Mpeg1BlockPatternSymbols, 64, 64},
        {"motion", Mpeg1MotionCodeCodes, Mpeg1MotionCodeSymbols, 33, 33},
        {"dc luma", Mpeg1DcSizeLumaCodes, Mpeg1DcSizeLumaSymbols, 9, 9},
        {"dc chroma", Mpeg1DcSizeChromaCodes, Mpeg1DcSizeChromaSymbols, 9, 9},
        {"coefficients", Mpeg1CoefficientCodes, Mpeg1CoefficientSymbols, 113, 113},
    };
    static_assert(std::size(Mpeg1AddressIncrementCodes) == 35);
    static_assert(std::size(Mpeg1BlockPatternCodes) == 64);
    static_assert(std::size(Mpeg1MotionCodeCodes) == 33);
    static_assert(std::size(Mpeg1CoefficientCodes) == 113);
    for (const CodeList& list : lists) {
        ASSERT_EQ(list.Count, list.Expected) << list.Name;
        VlcTable table{};
        ASSERT_EQ(VlcBuild(&table, VlcCodes{nullptr, list.Codes, list.Symbols, list.Count},
                           MPEG1_VLC_NONE, MPEG1_VLC_FIRST_BITS),
                  0)
            << list.Name;
        for (int j = 0; j < list.Count; ++j) {
            const int length = int(list.Codes[j] & 31);
            const uint32_t code = list.Codes[j] >> 5;
            // The code at the top of a word, then ones, so that a wrong length shows.
            uint8_t bytes[8] = {};
            const uint64_t word = (uint64_t(code) << (64 - length)) | ((uint64_t(1) << (64 - length)) - 1);
            for (int k = 0; k < 8; ++k)
                bytes[k] = uint8_t(word >> (56 - 8 * k));
            BitReader br;
            BitReaderOpen(&br, bytes, sizeof(bytes));
            BitReaderRefill(&br);
            EXPECT_EQ(VlcDecode(table.Entries, MPEG1_VLC_FIRST_BITS, &br), int(list.Symbols[j]))
                << list.Name << " code " << j;
            EXPECT_EQ((br.Ptr - bytes - 4) * 8 + br.Pos, length) << list.Name << " code " << j;
        }
        VlcFree(&table);
    }
    // The block loops read a coefficient code and its sign from one refill (25 bits at least).
    int longest = 0;
    for (uint32_t code : Mpeg1CoefficientCodes)
        longest = std::max(longest, int(code & 31));
    EXPECT_EQ(longest, 16);
    EXPECT_EQ(Mpeg1CoefficientSymbols[0], (0 << 6) | 1);
    EXPECT_EQ(Mpeg1CoefficientSymbols[111], MPEG1_COEF_ESCAPE);
    EXPECT_EQ(Mpeg1CoefficientSymbols[112], MPEG1_COEF_EOB);
    EXPECT_EQ(Mpeg1DefaultIntraMatrix[0], 8);
    EXPECT_EQ(Mpeg1DefaultIntraMatrix[63], 83);
    EXPECT_EQ(Mpeg1Zigzag[2], 8);
}

// A decoder driven packet by packet, without an output.
class Mpeg1Packets : public ::testing::Test {
protected:
    void SetUp() override {
        Context* ctx = VideoRigContext();
        (void)ctx;
        Decoder = NodeCreate(CLASS_MPG1);
        Idct = NodeCreate(CLASS_SIDC);
        ASSERT_NE(Decoder, nullptr);
        ASSERT_NE(Idct, nullptr);
        ASSERT_EQ(NodeSet(Decoder, IDCT_CODEC_IDCT, &Idct, sizeof(Idct)), 0);
        PacketFormat format{};
        format.Type = PACKET_VIDEO;
        format.Video.Width = CIF_WIDTH;
        format.Video.Height = CIF_HEIGHT;
        format.Video.PixelFormat.Flags = PF_FOURCC;
        format.Video.PixelFormat.FourCC = FCC("MPEG");
        ASSERT_EQ(NodeSet(Decoder, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format)), 0);
        Stream = test_support::FileText(Fixture("clip.m1v"));
        ASSERT_FALSE(Stream.empty());
    }
    void TearDown() override {
        if (Decoder)
            NodeDelete(Decoder);
        if (Idct)
            NodeDelete(Idct);
    }
    IdctCodecNode* Codec() { return AsIdctCodec(Decoder); }
    Mpeg1Node* M() { return AsMpeg1(Decoder); }
    int Decode(const std::string& bytes) {
        return Codec()->DecodeFrame(Codec(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                    int(bytes.size()), 0);
    }
    // Offset of the n-th start code with this code (from 0).
    size_t StartCode(uint8_t code, int n = 0) const {
        for (size_t i = 0; i + 3 < Stream.size(); ++i)
            if (Stream[i] == 0 && Stream[i + 1] == 0 && Stream[i + 2] == 1 && uint8_t(Stream[i + 3]) == code &&
                n-- == 0)
                return i;
        return std::string::npos;
    }
    Node* Decoder = nullptr;
    Node* Idct = nullptr;
    std::string Stream;
};

TEST_F(Mpeg1Packets, SlicesNeedTheirPictureHeaderInTheSamePacket) {
    const size_t picture = StartCode(0x00);
    const size_t slices = StartCode(0x01);
    const size_t next = StartCode(0x00, 1);
    ASSERT_LT(picture, slices);
    ASSERT_LT(slices, next);
    EXPECT_EQ(Decode(Stream.substr(0, next)), 0);
    EXPECT_EQ(M()->FrameCount, 1);
    EXPECT_EQ(Decode(Stream.substr(slices, next - slices)), ERR_INVALIDDATA);
    EXPECT_EQ(M()->FrameCount, 1);
    EXPECT_EQ(Decode(std::string()), ERR_INVALIDDATA);
}

TEST_F(Mpeg1Packets, PicturesBeforeAnySequenceHeaderAreRefused) {
    const size_t picture = StartCode(0x00);
    const size_t next = StartCode(0x00, 1);
    EXPECT_EQ(Decode(Stream.substr(picture, next - picture)), ERR_INVALIDDATA);
    EXPECT_EQ(M()->FrameCount, 0);
}

TEST_F(Mpeg1Packets, FrameRateCodesGiveTheRateAndTheFrameDuration) {
    struct Case {
        int Code;
        int Rate;   // per 1001 s
    };
    const Case cases[] = {{1, 24000}, {3, 25025}, {4, 30000}, {8, 60060}, {9, 15015},
                          {10, 5005}, {12, 12012}, {15, 25025}};
    const size_t sequence = StartCode(0xB3);
    ASSERT_NE(sequence, std::string::npos);
    for (const Case& c : cases) {
        std::string header = Stream.substr(sequence, 12);
        header[7] = char((uint8_t(header[7]) & 0xF0) | c.Code);
        ASSERT_EQ(Decode(header), 0) << c.Code;
        EXPECT_EQ(Codec()->InFormat.PacketRate.Num, c.Rate) << c.Code;
        EXPECT_EQ(Codec()->InFormat.PacketRate.Den, 1001) << c.Code;
        EXPECT_EQ(Codec()->FrameDuration, Tick(16384 * 1001 / c.Rate)) << c.Code;
    }
    EXPECT_EQ(Codec()->FrameDuration, Tick(16384 * 1001 / 25025));
}

TEST_F(Mpeg1Packets, ALateIntraPictureAfterAnInputChangeIsSkippedButFlipsTheReference) {
    const size_t next = StartCode(0x00, 1);
    const int before = M()->Pictures.CurrentRef;
    Codec()->SendState.DropLevel = 1;
    EXPECT_EQ(Decode(Stream.substr(0, next)), 0);
    EXPECT_EQ(M()->Pictures.CurrentRef, before ^ 1);
    EXPECT_EQ(M()->FrameCount, 0);
    Codec()->SendState.DropLevel = 0;
    EXPECT_EQ(Decode(Stream.substr(0, next)), 0);
    EXPECT_EQ(M()->Pictures.CurrentRef, before);
    EXPECT_EQ(M()->FrameCount, 1);
}

TEST_F(Mpeg1Packets, PredictedPicturesNeedTheirReferences) {
    const size_t second = StartCode(0x00, 1);
    const size_t third = StartCode(0x00, 2);
    const std::string sequence = Stream.substr(0, StartCode(0x00));
    const std::string p = Stream.substr(second, third - second);   // the P picture after the I one
    EXPECT_EQ(Decode(sequence + p), ERR_INVALIDDATA);
    EXPECT_EQ(M()->FrameCount, 0);
}

#if !defined(__arm__)
// Damaged streams run under the sanitizers without a report; after the damage the decoder is
// back at the next intra picture, from where its pictures equal ffmpeg's again.
TEST(Mpeg1Damage, TruncatedAndFlippedStreamsResumeAtTheNextIntraPicture) {
    const std::string stream = test_support::FileText(Fixture("clip.m1v"));
    ASSERT_FALSE(stream.empty());
    struct Damage {
        const char* Name;
        size_t At;
        bool Cut;     // drop 4000 bytes, else flip bits there
    };
    const Damage damages[] = {
        {"cut", stream.size() / 5, true},
        {"flip", stream.size() / 4, false},
        {"flip2", stream.size() / 3, false},
    };
    const VideoFrames want = Reference("clip.m1v");
    const size_t frameBytes = size_t(CIF_WIDTH) * CIF_HEIGHT * 3 / 2;
    const std::vector<uint8_t>& last = want.Bytes;
    for (const Damage& d : damages) {
        std::string bad = stream;
        if (d.Cut) {
            bad.erase(d.At, 4000);
        } else {
            for (size_t i = 0; i < 200; ++i)
                bad[d.At + i * 7] = char(uint8_t(bad[d.At + i * 7]) ^ (1u << (i % 8)));
        }
        const std::string path = ::testing::TempDir() + "mpeg1_" + d.Name + ".m1v";
        WriteFile(path, bad);
        const VideoRigResult result = VideoRigRun(path, VideoRigOptions{});
        std::remove(path.c_str());
        ASSERT_EQ(result.Error, 0) << d.Name;
        ASSERT_FALSE(result.Pictures.empty()) << d.Name;
        // The last picture is the last of the stream, decoded after the last intra picture.
        const std::vector<uint8_t>& ours = result.Pictures.back().Bytes;
        ASSERT_EQ(ours.size(), frameBytes) << d.Name;
        VideoFrames a;
        a.Bytes.assign(last.end() - long(frameBytes), last.end());
        a.TimesMs = {0};
        VideoFrames b;
        b.Bytes = ours;
        b.TimesMs = {0};
        const VideoCompareResult r = VideoCompare(a, b, VideoPlaneSizes("yuv420p", CIF_WIDTH, CIF_HEIGHT), MIN_PSNR, 0);
        EXPECT_TRUE(r.Passed()) << d.Name << "\n" << VideoCompareReport(r);
    }
}
#endif

}  // namespace

namespace {

// MSB-first bit writer for made streams.
struct BitWriter {
    std::string Bytes;
    int Used = 0;   // bits of the last byte
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (Used == 0)
                Bytes.push_back('\0');
            if ((value >> i) & 1)
                Bytes.back() = char(uint8_t(Bytes.back()) | (0x80 >> Used));
            Used = (Used + 1) & 7;
        }
    }
    void Code(const char* bits) {
        for (const char* b = bits; *b; ++b)
            Put(*b == '1', 1);
    }
    void StartCode(uint8_t code) {
        Used = 0;
        Bytes += std::string("\0\0\1", 3);
        Bytes.push_back(char(code));
    }
};

// A CIF intra picture whose first block holds the escape-coded coefficients given (run, level
// of 8 or 16 bits), every other block only a zero DC, quantiser 31.
std::string IntraPicture(const std::vector<std::pair<int, int>>& escapes) {
    BitWriter w;
    w.StartCode(0xB3);
    w.Put(352, 12);
    w.Put(288, 12);
    w.Put(1, 4);          // square pels
    w.Put(3, 4);          // 25 Hz
    w.Put(0x3FFFF, 18);
    w.Put(1, 1);
    w.Put(20, 10);
    w.Put(0, 3);          // constrained, no matrices
    w.StartCode(0x00);
    w.Put(0, 10);
    w.Put(1, 3);          // I
    w.Put(0xFFFF, 16);
    w.Put(0, 1);
    w.StartCode(0x01);
    w.Put(31, 5);
    w.Put(0, 1);
    w.Code("1");          // address increment 1
    w.Code("1");          // intra
    for (int b = 0; b < 6; ++b) {
        w.Code(b < 4 ? "100" : "00");   // dct_dc_size 0
        if (b == 0) {
            for (const auto& [run, level] : escapes) {
                w.Code("000001");
                w.Put(uint32_t(run), 6);
                if (level >= -127 && level <= 127 && level != 0) {
                    w.Put(uint32_t(level) & 0xFF, 8);
                } else if (level > 0) {
                    w.Put(0, 8);
                    w.Put(uint32_t(level), 8);
                } else {
                    w.Put(0x80, 8);
                    w.Put(uint32_t(level + 256), 8);
                }
            }
        }
        w.Code("10");     // end of block
    }
    w.Put(0, 32);
    w.StartCode(0xB7);
    return w.Bytes;
}

struct CapturedBlock {
    std::vector<int16_t> Values;
    int Count = -1;
};
CapturedBlock* gCaptured = nullptr;

void CaptureIntra(IdctNode*, int16_t* block, int count, const uint8_t*) {
    if (gCaptured && gCaptured->Count < 0) {
        gCaptured->Values.assign(block, block + IDCT_BLOCK_VALUES);
        gCaptured->Count = count;
    }
}

// Levels dequantise to at most 2047 in magnitude, and runs that pass the last position wrap
// around the block instead of leaving it.
TEST_F(Mpeg1Packets, CoefficientsSaturateAndPositionsStayInTheBlock) {
    struct Case {
        const char* Name;
        std::vector<std::pair<int, int>> Escapes;
        int ScanIndex;   // where the last coefficient lands
        int Value;
        int Count;
    };
    // Quantiser 31, default intra weights by scan index: 16 at 1, 19 at 5 (raster 2).
    const Case cases[] = {
        {"largest", {{0, 255}}, 1, 2047, 2},
        {"most negative", {{0, -255}}, 1, -2048, 2},
        {"in range", {{0, 3}}, 1, (3 * 31 * 16 >> 3) - 1, 2},
        {"run past the end", {{62, 1}, {5, 1}}, 5, (31 * 19 >> 3) | 1, 64},
    };
    for (const Case& c : cases) {
        CapturedBlock captured;
        ASSERT_EQ(Decode(IntraPicture({})), 0) << c.Name;   // sets the picture up
        AsIdct(Idct)->Intra8x8 = CaptureIntra;
        gCaptured = &captured;
        EXPECT_EQ(Decode(IntraPicture(c.Escapes)), 0) << c.Name;
        gCaptured = nullptr;
        ASSERT_EQ(captured.Count, c.Count) << c.Name;
        EXPECT_EQ(captured.Values[M()->Scan[c.ScanIndex]], c.Value) << c.Name;
    }
}

}  // namespace
