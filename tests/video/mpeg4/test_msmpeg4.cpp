// The MS-MPEG-4 v3 decoder: its code tables (counts, every code through the three-level
// reader, the escape maximum tables), the small rules of its macroblock layer, the picture
// header, and whole AVI files against ffmpeg's decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/vlc.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "runtime/errors.h"
#include "tables/msmpeg4v3_tables.h"
#include "tests/support/test_files.h"
#include "tests/tools/video_rig.h"
#include "tests/tools/videocmp.h"
#include "tests/video/mpeg4/mpeg4_stream_writer.h"
#include "video/mpeg4/msmpeg4.h"

namespace {

// Checks the decoder from its tables up to whole files. The table tests encode symbols by hand and
// read them back through VlcBuild and Msmpeg4ReadVlc, and the rule tests compare small functions
// with worked values. The header fixture writes bits with Mpeg4BitWriter, parses them on a bare
// node and inspects its fields; that state carries over from one Read to the next, so the order of
// reads within a test matters. The file test runs AVIs through the video rig and compares pictures
// and times with stored references.
struct TableCase {
    const char* Name;
    VlcCodes Codes;
    int Count;
};

// In this form the code's length sits in the high bits of its symbol, so symbols are required.
// Sharing N makes the compiler reject arrays of different sizes.
template <size_t N>
VlcCodes ShortCodes(const uint16_t (&codes)[N], const uint16_t (&symbols)[N]) {
    return {codes, nullptr, symbols, int(N)};
}

// Here the length is in the low five bits of the code word itself, so symbols may be left out; a
// code's index then serves as its symbol, as in the DC and macroblock tables.
template <size_t N>
VlcCodes LongCodes(const uint32_t (&codes)[N], const uint16_t* symbols = nullptr) {
    return {nullptr, codes, symbols, int(N)};
}

// The counts are written out instead of taken from the arrays, so an entry lost from or added to a
// table is noticed.
const TableCase kTables[] = {
    {"rl0", ShortCodes(Msmpeg4RlCodes0, Msmpeg4RlSymbols0), 133},
    {"rl1", ShortCodes(Msmpeg4RlCodes1, Msmpeg4RlSymbols1), 186},
    {"rl2", ShortCodes(Msmpeg4RlCodes2, Msmpeg4RlSymbols2), 103},
    {"rl3", ShortCodes(Msmpeg4RlCodes3, Msmpeg4RlSymbols3), 149},
    {"rl4", ShortCodes(Msmpeg4RlCodes4, Msmpeg4RlSymbols4), 169},
    {"rl5", ShortCodes(Msmpeg4RlCodes5, Msmpeg4RlSymbols5), 103},
    {"mv0", LongCodes(Msmpeg4MvCodes0, Msmpeg4MvSymbols0), 1100},
    {"mv1", LongCodes(Msmpeg4MvCodes1, Msmpeg4MvSymbols1), 1100},
    {"dc_luma0", LongCodes(Msmpeg4DcLuma0Codes), 120},
    {"dc_luma1", LongCodes(Msmpeg4DcLuma1Codes), 120},
    {"dc_chroma0", LongCodes(Msmpeg4DcChroma0Codes), 120},
    {"dc_chroma1", LongCodes(Msmpeg4DcChroma1Codes), 120},
    {"mb_inter", LongCodes(Msmpeg4MbInterCodes), 128},
    {"mb_intra", LongCodes(Msmpeg4MbIntraCodes), 64},
};

TEST(Msmpeg4Tables, CountsAndEveryCodeThroughTheDecodersReader) {
    // The fixed seed makes a failure repeat with the same bits.
    std::mt19937 random(43);
    for (const TableCase& c : kTables) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Codes.Count, c.Count);
        VlcTable table{};
        ASSERT_EQ(VlcBuild(&table, c.Codes, MSMPEG4_ESCAPE, MSMPEG4_VLC_BITS), ERR_NONE);
        int escapes = 0;
        for (int j = 0; j < c.Codes.Count; ++j) {
            int length;
            uint32_t value;
            if (c.Codes.Short) {
                length = c.Codes.Symbols[j] >> VLC_LENGTH_SHIFT;
                value = c.Codes.Short[j];
            } else {
                // Five bits of length allow codes of up to 31 bits; the code value lies above
                // them.
                length = int(c.Codes.Long[j] & 31);
                value = c.Codes.Long[j] >> VLC_LONG_LENGTH_BITS;
            }
            const int symbol = c.Codes.Symbols ? c.Codes.Symbols[j] & VLC_SYMBOL_MASK : j;
            escapes += symbol == MSMPEG4_ESCAPE;
            // The code after a few bits already read (the reader's position inside its cache
            // matters for the refills), random bits after it.
            const int lead = j % 8;
            // The shift clears the top lead + length bits to make room for the lead and the code.
            // With at most 7 + 31 bits taken, at least 26 random bits remain.
            const uint64_t tail = (uint64_t(random()) << 32 | random()) >> (lead + length);
            // From the top, the window holds lead zero bits, the code, then the random tail. With
            // a lead of 3 and a length of 5, the code is shifted left by 56 and the tail fills the
            // 56 bits below it.
            const uint64_t window = uint64_t(value) << (64 - lead - length) | tail;
            // The window goes into the first eight bytes, highest byte first; the four zero bytes
            // after it leave the reader room to fetch ahead.
            uint8_t bytes[12] = {};
            for (int i = 0; i < 8; ++i)
                bytes[i] = uint8_t(window >> (56 - 8 * i));
            BitReader br;
            BitReaderOpen(&br, bytes, sizeof bytes);
            BitReaderSkip(BitReaderRefill(&br), lead);
            ASSERT_EQ(Msmpeg4ReadVlc(&table, &br), symbol) << "code " << j;
            // The position in bits is the bytes fetched times 8, less 32, plus Pos: four bytes
            // fetched and Pos 10 means 10 bits read. A right symbol with a wrong length would pass
            // the check above and fail here.
            ASSERT_EQ(int(br.Ptr - bytes) * 8 - 32 + br.Pos, lead + length) << "code " << j;
        }
        // Run-level and vector tables end with their escape; the DC tables' escape is symbol
        // 119, a code like the others.
        EXPECT_EQ(escapes, c.Codes.Symbols ? 1 : 0);
        VlcFree(&table);
    }
}

// The first 128 bytes hold the largest level, at last * 64 + run; after them comes the largest
// run, at 128 + last * 32 + level. The escape entry must not count towards either.
TEST(Msmpeg4Tables, MaximumTablesHoldTheLargestLevelAndRun) {
    // Packs a symbol the way the tables do: level in bits 0 to 4, run in bits 5 to 10, last in bit
    // 11.
    const auto sym = [](int last, int run, int level) { return uint16_t(last << 11 | run << 5 | level); };
    const uint16_t symbols[] = {sym(0, 0, 1), sym(0, 0, 12), sym(0, 3, 2), sym(1, 0, 3),
                                sym(1, 40, 1), sym(0, 9, 1), uint16_t(MSMPEG4_ESCAPE | 7 << 12)};
    uint8_t max[MSMPEG4_MAX_TABLE_BYTES];
    Msmpeg4BuildMaxTables(symbols, int(std::size(symbols)), max);
    struct Probe {
        int Offset;
        int Value;
    };
    // Level 1 without last occurs at runs 0 and 9, so byte 129 is 9. Combinations that do not
    // occur give 0, and so does level 12, whose only run is 0; a 0 among the runs therefore does
    // not tell the two apart.
    const Probe probes[] = {
        {0, 12}, {3, 2}, {9, 1}, {1, 0}, {64 + 0, 3}, {64 + 40, 1}, {64 + 63, 0},
        {128 + 1, 9}, {128 + 2, 3}, {128 + 12, 0}, {128 + 32 + 1, 40}, {128 + 32 + 3, 0},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(max[p.Offset], p.Value) << "byte " << p.Offset;
    // The real tables: every non-escape symbol within its maxima.
    uint8_t real[MSMPEG4_MAX_TABLE_BYTES];
    Msmpeg4BuildMaxTables(Msmpeg4RlSymbols5, int(std::size(Msmpeg4RlSymbols5)), real);
    EXPECT_EQ(real[0], 12);        // last 0, run 0 of the H.263 table
    EXPECT_EQ(real[128 + 1], 26);  // last 0, level 1
    // Last 1, level 1: the same maximum that the run-offset escape adds for the H.263 inter table.
    EXPECT_EQ(real[128 + 32 + 1], 40);
}

TEST(Msmpeg4Rules, DcScalersCodedPredictionAndVectorWrap) {
    // From 5 on, the luma values fit 2Q up to 8 and Q + 8 above: 8 gives 16, 9 gives 17. At 31
    // luma is still Q + 8 = 39, where MPEG-4 part 2 itself would use 2Q - 16 = 46, so the two
    // scalers cannot be shared.
    struct Scaler {
        int Quant, Luma, Chroma;
    };
    // Below 5 both are 8 (the chroma rule (Q + 13) >> 1 alone gives 7 for 1 and 2).
    for (const Scaler& s : {Scaler{1, 8, 8}, Scaler{2, 8, 8}, Scaler{4, 8, 8}, Scaler{5, 10, 9},
                            Scaler{8, 16, 10}, Scaler{9, 17, 11}, Scaler{31, 39, 22}}) {
        EXPECT_EQ(Msmpeg4DcScaler(s.Quant, true), s.Luma) << s.Quant;
        EXPECT_EQ(Msmpeg4DcScaler(s.Quant, false), s.Chroma) << s.Quant;
    }
    // All eight neighbour combinations are listed. If above-left equals above, the prediction is
    // left, otherwise it is above: 1, 0, 0 predicts 1, and 1, 1, 0 predicts 0.
    struct Coded {
        int Left, AboveLeft, Above, Predicted;
    };
    for (const Coded& c : {Coded{0, 0, 0, 0}, Coded{1, 0, 0, 1}, Coded{1, 1, 1, 1}, Coded{0, 1, 1, 0},
                           Coded{0, 1, 0, 0}, Coded{1, 0, 1, 1}, Coded{0, 0, 1, 1}, Coded{1, 1, 0, 0}}) {
        EXPECT_EQ(Msmpeg4PredictCoded(c.Left, c.AboveLeft, c.Above), c.Predicted)
            << c.Left << c.AboveLeft << c.Above;
    }
    // Vectors stay within -64 to 63 by adding or subtracting 128: 63 + 31 is 94, which becomes
    // -34.
    struct Wrap {
        int In, Out;
    };
    for (const Wrap& w : {Wrap{63, 63}, Wrap{64, -64}, Wrap{65, -63}, Wrap{-64, -64}, Wrap{-65, 63},
                          Wrap{0, 0}, Wrap{-1, -1}, Wrap{63 + 31, -34}, Wrap{-64 - 32, 32}}) {
        EXPECT_EQ(Msmpeg4WrapVector(w.In), w.Out) << w.In;
    }
}

// Parses headers on a decoder node that has no input connected. What a connection would supply,
// here the size in macroblocks, is set by hand; tests may change it before calling Read.
class Msmpeg4Header : public ::testing::Test {
protected:
    void SetUp() override {
        VideoRigContext();
        node_ = NodeCreate(CLASS_MP43);
        ASSERT_NE(node_, nullptr);
        m_ = AsMpeg4(node_);
        s_ = AsMsmpeg4(m_);
        // 18 rows of 22 macroblocks is a 352 x 288 picture. The slice heights expected below are
        // fractions of these 18 rows.
        m_->MbRows = 18;
        m_->MbColumns = 22;
    }
    void TearDown() override { NodeDelete(node_); }
    // Returns 1 when the header gives a picture and 0 when it gives none. The bytes are copied
    // into the fixture because Msmpeg4DecodeI goes on reading from them after this returns.
    int Read(const Mpeg4BitWriter& w) {
        bytes_ = w.Bytes;
        Mpeg4OpenBits(m_, bytes_.data(), bytes_.size());
        return Msmpeg4ReadPicture(m_);
    }
    // An I picture header: type 0, quantiser, slice code, chroma 0, luma 10 (1), DC 1.
    static Mpeg4BitWriter Intra(int quant, int sliceCode) {
        Mpeg4BitWriter w;
        w.Put(0, 2);
        w.Put(quant, 5);
        w.Put(sliceCode, 5);
        w.Put(0, 1);
        w.Put(2, 2);
        w.Put(1, 1);
        return w;
    }
    // A P picture header with quantiser 6, DC table 0 and vector table 1. The header takes 12
    // bits; the eight zero bits at the end only follow it.
    static Mpeg4BitWriter Predicted() {
        Mpeg4BitWriter w;
        w.Put(1, 2);
        w.Put(6, 5);
        w.Put(1, 1);  // use skip
        w.Put(3, 2);  // table 2
        w.Put(0, 1);
        w.Put(1, 1);
        w.Put(0, 8);
        return w;
    }
    // m_ and s_ are obtained from node_ in SetUp, and TearDown deletes node_ alone.
    Node* node_ = nullptr;
    Mpeg4Node* m_ = nullptr;
    Msmpeg4Node* s_ = nullptr;
    std::vector<uint8_t> bytes_;
};

TEST_F(Msmpeg4Header, TheDecoderShowsItsDisplayName) {
    EXPECT_EQ(std::u16string(NodeGetClassString(node_, CLASS_STRING_NAME)), u"MS-MPEG4 v3");
}

TEST_F(Msmpeg4Header, PictureTypesSlicesAndTables) {
    struct Slice {
        int Code, Height;
    };
    // Above 22 the code minus 22 is the number of slices: 25 gives 18 / 3 = 6 rows and 31 gives 18
    // / 9 = 2. Codes 0 and 22 leave the whole picture as one slice.
    for (const Slice& c : {Slice{0, 18}, Slice{22, 18}, Slice{23, 18}, Slice{24, 9}, Slice{25, 6},
                           Slice{31, 2}}) {
        ASSERT_EQ(Read(Intra(7, c.Code)), 1);
        EXPECT_EQ(s_->SliceHeight, c.Height) << c.Code;
    }
    EXPECT_EQ(m_->PictureType, MPEG4_PICTURE_I);
    EXPECT_EQ(m_->Quantiser, 7);
    // The chroma choice is offset by 3, so a coded 0 means run-level table 3. In the P picture
    // below, the one choice of 2 sets luma to 2 and both inter and chroma to 5.
    EXPECT_EQ(s_->RlChroma, 3);
    EXPECT_EQ(s_->RlLuma, 1);
    EXPECT_EQ(s_->DcIndex, 1);
    EXPECT_EQ(m_->Rounding, 1);

    ASSERT_EQ(Read(Predicted()), 1);
    EXPECT_EQ(m_->PictureType, MPEG4_PICTURE_P);
    EXPECT_EQ(s_->UseSkip, 1);
    EXPECT_EQ(s_->RlLuma, 2);
    EXPECT_EQ(s_->RlInter, 5);
    EXPECT_EQ(s_->RlChroma, 5);
    EXPECT_EQ(s_->DcIndex, 0);
    EXPECT_EQ(s_->MvIndex, 1);

    for (int type : {2, 3}) {
        Mpeg4BitWriter w;
        w.Put(type, 2);
        // Enough bits follow for a full header, so the refusal comes from the type and not from
        // running out of data.
        w.Put(0xFFFF, 16);
        EXPECT_EQ(Read(w), 0) << type;
    }
    // Quantiser 0 gives no picture either (found by fuzzing: the AC prediction divided by it).
    EXPECT_EQ(Read(Intra(0, 0)), 0);
    // The header just refused was of type I, yet the type of the last accepted picture is still in
    // place: a refused header must not change it.
    EXPECT_EQ(m_->PictureType, MPEG4_PICTURE_P);
}

// An I picture with no macroblocks (none fit) leaves only its extension to read.
TEST_F(Msmpeg4Header, IntraExtensionSetsByteRateAndFlipFlopRounding) {
    m_->MbRows = m_->MbColumns = 0;
    Mpeg4BitWriter w = Intra(4, 0);
    w.Put(25, 5);
    w.Put(600, 11);
    w.Put(1, 1);
    ASSERT_EQ(Read(w), 1);
    ASSERT_EQ(Msmpeg4DecodeI(m_), 0);
    // The 11-bit field counts units of 1024 bits per second, which is 128 bytes, so 600 becomes
    // 76800.
    EXPECT_EQ(m_->Codec.InFormat.ByteRate, 600 * 128);
    EXPECT_EQ(s_->FlipFlop, 1);
    std::vector<int> rounding;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Read(Predicted()), 1);
        rounding.push_back(m_->Rounding);
    }
    EXPECT_EQ(rounding, (std::vector<int>{0, 1, 0, 1}));

    // 16 bits after the picture are not an extension: rounding stays 0.
    Mpeg4BitWriter shortTail = Intra(4, 0);
    shortTail.Put(0xFFFF, 16);
    ASSERT_EQ(Read(shortTail), 1);
    // These two checks pin the tail at exactly 16 bits, one fewer than the 5 + 11 + 1 of an
    // extension.
    ASSERT_EQ(shortTail.Bytes.size(), 4u);  // a 16-bit header, 16 bits after it
    ASSERT_EQ(shortTail.Used, 0);
    ASSERT_EQ(Msmpeg4DecodeI(m_), 0);
    // The first half of the test left this at 1 on the same node, so a picture without the
    // extension has to clear it.
    EXPECT_EQ(s_->FlipFlop, 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Read(Predicted()), 1);
        EXPECT_EQ(m_->Rounding, 0);
    }
}

// Name is the common stem of three files: the .avi to decode, the .yuv with the expected pictures
// and the .pts with their times.
struct MsFileCase {
    const char* Name;
    int Width, Height;
    size_t Frames;
};

// The emulated ARM build decodes the twelve QCIF frames of fine quantisation only.
#if defined(__arm__)
const MsFileCase kMsFileCases[] = {{"highq", 176, 144, 12}};
#else
// slices: several slices per picture (made by tests/media/msmpeg4_slices.py), where the
// DC, AC and vector predictions of a slice's first row lose their upper neighbours (the
// coded-block prediction keeps them).
const MsFileCase kMsFileCases[] = {{"cif", 352, 288, 60}, {"lowq", 176, 144, 12}, {"highq", 176, 144, 12},
                                   {"slices", 176, 144, 8}};
#endif

TEST(Msmpeg4Files, EveryFrameWithin45DbOfFfmpeg) {
    const std::string folder = MSMPEG4_FIXTURES;
    for (const MsFileCase& c : kMsFileCases) {
        SCOPED_TRACE(c.Name);
        const VideoRigResult result = VideoRigRun(folder + "/" + c.Name + ".avi", {});
        ASSERT_EQ(result.Error, 0);
        EXPECT_EQ(result.Codec, CLASS_MP43);
        VideoFrames reference, test;
        const std::string bytes = test_support::FileText(folder + "/" + c.Name + ".yuv");
        reference.Bytes.assign(bytes.begin(), bytes.end());
        ASSERT_EQ(VideoReadTimes(test_support::FileText(folder + "/" + c.Name + ".pts"), &reference.TimesMs), 0);
        // Checked before comparing, so that a shortened time list cannot reduce what is compared.
        ASSERT_EQ(reference.TimesMs.size(), c.Frames);
        // The planes are 4:2:0, so each chroma plane is a quarter of luma: 101376 and 25344 bytes
        // at 352 x 288.
        const size_t luma = size_t(c.Width * c.Height);
        for (const VideoPicture& p : result.Pictures) {
            test.Bytes.insert(test.Bytes.end(), p.Bytes.begin(), p.Bytes.end());
            // Ticks become milliseconds rounded to the nearest, by adding half a second's ticks
            // before dividing. The product is taken in 64 bits so that it does not overflow.
            test.TimesMs.push_back((int64_t(p.Time) * 1000 + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND);
        }
        const VideoCompareResult r = VideoCompare(reference, test, {luma, luma / 4, luma / 4}, 45.0, 1);
        EXPECT_TRUE(r.Passed()) << VideoCompareReport(r);
        EXPECT_EQ(r.Matched.size(), c.Frames);
    }
}

}  // namespace
