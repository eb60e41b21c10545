// WMA blocks from hand-built bit strings: the block header (lengths, flags, gain, noise bands,
// new-exponents flag), Huffman exponents of both versions, run-level coefficients with
// escapes and the end code, their scales, mid/side, noise, and the resumption of every step
// when the bits run out at any position and the next packet brings the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/wma/wma_internal.h"
#include "tables/wma_tables.h"
#include "tests/audio/table_file_rows.h"
#include "tests/audio/wma/wma_test_support.h"

namespace {

// The codes of a table file by symbol, and by (run, level) for the run-level codes.
struct WmaBlkCodes {
    std::map<int, std::string> Symbol;
    std::map<std::pair<int, int>, std::string> Pair;
    explicit WmaBlkCodes(const std::string& name) {
        for (const auto& row : TableFileRows(std::string(WMA_TABLE_FILES) + "/" + name + ".txt")) {
            const int symbol = std::stoi(row[2]);
            Symbol[symbol] = row[0];
            if (symbol >= 2 && row.size() == 5)
                Pair[{std::stoi(row[3]), std::stoi(row[4])}] = row[0];
        }
    }
};

const WmaBlkCodes& WmaBlkExponentCodes() {
    static const WmaBlkCodes codes("exponent_huffman");
    return codes;
}
const WmaBlkCodes& WmaBlkNoiseCodes() {
    static const WmaBlkCodes codes("noise_gain_huffman");
    return codes;
}
const WmaBlkCodes& WmaBlkCoefCodes(const char* name) {
    static std::map<std::string, WmaBlkCodes> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.emplace(name, WmaBlkCodes(name)).first;
    return it->second;
}

// A bit string written field by field, most significant bit first.
struct WmaBlkBits {
    std::string Bits;
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i)
            Bits += char('0' + ((value >> i) & 1));
    }
    void Code(const std::string& code) { Bits += code; }
    void Exponent(int delta) { Code(WmaBlkExponentCodes().Symbol.at(delta + 60)); }
    void NoiseDelta(int delta) { Code(WmaBlkNoiseCodes().Symbol.at(delta + 18)); }
    void Pair(const char* table, int run, int level) {
        Code(WmaBlkCoefCodes(table).Pair.at({run, level < 0 ? -level : level}));
        Put(level < 0 ? 0 : 1, 1);
    }
    void Escape(const char* table, int levelBits, int level, int runBits, int run) {
        Code(WmaBlkCoefCodes(table).Symbol.at(0));
        Put(uint32_t(level < 0 ? -level : level), levelBits);
        Put(uint32_t(run << 1 | (level < 0 ? 0 : 1)), runBits + 1);
    }
    void End(const char* table) { Code(WmaBlkCoefCodes(table).Symbol.at(1)); }
};

// `bits` as bytes, entered at bit `skip` of the first byte; the rest of the last byte is 0.
std::vector<uint8_t> WmaBlkBytes(const std::string& bits, int skip) {
    std::vector<uint8_t> bytes(size_t(skip + int(bits.size()) + 7) / 8 + 1, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        const size_t at = size_t(skip) + i;
        if (bits[i] == '1')
            bytes[at / 8] |= uint8_t(0x80 >> (at % 8));
    }
    return bytes;
}

struct WmaBlkDecoder {
    WmaDecoder* Dec = WmaDecoderNew();
    std::vector<uint8_t> First;
    std::vector<uint8_t> Second;
    WmaBlkDecoder(uint16_t tag, int channels, int rate, int byteRate, uint16_t options) {
        const WmaInputFormat f = WmaTestFormat(tag, channels, rate, byteRate, options);
        const WmaPcmFormat out{f.SampleRate, f.Channels, 0, 16, 2, 0};
        int state = 0;
        EXPECT_EQ(WmaDecoderInit(Dec, &f, &out, &state), WMA_S_OK);
    }
    ~WmaBlkDecoder() { WmaDecoderFree(Dec); }
    WmaBlkDecoder(const WmaBlkDecoder&) = delete;
    WmaBlkDecoder& operator=(const WmaBlkDecoder&) = delete;

    const WmaSetup& Setup() const { return Dec->Setup; }
    WmaChannel& Ch(int c) { return Dec->Channel[c]; }

    // Runs one block over the bits, whole, with nothing left of earlier bits.
    int32_t Run(const std::string& bits) {
        WmaBitsClear(&Dec->In.Bits);
        First = WmaBlkBytes(bits, 0);
        WmaBitsInput(&Dec->In.Bits, First.data(), int32_t(First.size()));
        return WmaBlockRun(Dec);
    }
    // Runs one block over the bits cut at `cut`: the first packet ends there, so the block
    // must stop for more input (unless it needs no more) and finish with the second packet.
    int32_t RunCut(const std::string& bits, size_t cut, bool* stopped) {
        const int skip = int((8 - cut % 8) % 8);
        First = WmaBlkBytes(bits.substr(0, cut), skip);
        First.resize(size_t(skip + int(cut)) / 8);
        Second = WmaBlkBytes(bits.substr(cut), 0);
        WmaBitsInputAt(&Dec->In.Bits, First.data(), int32_t(First.size()), skip);
        const int32_t r = WmaBlockRun(Dec);
        *stopped = r == WMA_E_NOMOREINPUT;
        if (!*stopped)
            return r;
        WmaBitsInput(&Dec->In.Bits, Second.data(), int32_t(Second.size()));
        return WmaBlockRun(Dec);
    }
    std::vector<int32_t> Coefs(int c) {
        const WmaChannel& ch = Dec->Channel[c];
        return std::vector<int32_t>(ch.Coefs, ch.Coefs + ch.BlockLength);
    }
};

// 44.1 kHz stereo at 128 kbit/s with Huffman exponents: one 2048 block per frame, code set
// 3, no noise coding, the combined decoder.
constexpr int kWmaBlkRate = 44100;
constexpr int kWmaBlkBytes128 = 16000;
const char* const kWmaBlkSet3A = "coef_huffman_set3A";
const char* const kWmaBlkSet3B = "coef_huffman_set3B";

double WmaBlkScale(int gain, int max, int e) {
    return std::pow(10.0, gain / 20.0) * std::pow(10.0, -std::min(max - e, 71) / 16.0) * 32.0;
}

// The exponent deltas of a v2 block: band b's exponent is 36 + the sum of the first b + 1.
std::vector<int> WmaBlkDeltas(int bands) {
    std::vector<int> d(size_t(bands), 0);
    for (int b = 0; b < bands; ++b)
        d[size_t(b)] = (b % 5) - 2 + (b == 3 ? 9 : 0);
    return d;
}

struct WmaBlkStereo {
    std::string Bits;
    std::vector<int> Exponents;
    int Max;
    int Gain;
};

// Mid/side off, both channels coded, gain 81 (7-bit pieces 80), exponents, then channel 0:
// (run 0, +1), (run 2, -3), an escape (level 400, run 5), the end code; channel 1 with the same
// code (no mid/side): (run 1, +2) then the end code.
WmaBlkStereo WmaBlkStereoBlock(const WmaSetup& s) {
    WmaBlkBits w;
    WmaBlkStereo out;
    out.Gain = 81;
    w.Put(0, 1);
    w.Put(1, 1);
    w.Put(1, 1);
    w.Put(80, 7);
    const std::vector<int> deltas = WmaBlkDeltas(s.BandCount[0]);
    for (int c = 0; c < 2; ++c) {
        int e = 36;
        for (const int d : deltas) {
            w.Exponent(d);
            e += d;
            if (c == 0)
                out.Exponents.push_back(e);
        }
    }
    out.Max = *std::max_element(out.Exponents.begin(), out.Exponents.end());
    w.Pair(kWmaBlkSet3A, 0, 1);
    w.Pair(kWmaBlkSet3A, 2, -3);
    w.Escape(kWmaBlkSet3A, 9, 400, s.FrameLengthBits, 5);
    w.End(kWmaBlkSet3A);
    w.Pair(kWmaBlkSet3A, 1, 2);
    w.End(kWmaBlkSet3A);
    out.Bits = w.Bits;
    return out;
}

int WmaBlkBandOf(const WmaSetup& s, int row, int p) {
    int b = 0;
    while (s.BandEdges[row][b + 1] <= p)
        ++b;
    return b;
}

TEST(WmaBlock, HuffmanExponentsAndCoefficientsOfAStereoBlock) {
    WmaBlkDecoder d(WMA_TAG_V2, 2, kWmaBlkRate, kWmaBlkBytes128, WMA_OPT_EXP_HUFFMAN);
    const WmaSetup& s = d.Setup();
    ASSERT_EQ(s.BlockDecoder, WMA_DECODE_COMBINED);
    const WmaBlkStereo block = WmaBlkStereoBlock(s);
    ASSERT_EQ(d.Run(block.Bits), WMA_S_OK);
    EXPECT_EQ(d.Dec->FrameComplete, 1);
    EXPECT_EQ(d.Dec->Block.Gain, block.Gain);
    EXPECT_EQ(d.Dec->Block.LevelBits, 9);
    for (int c = 0; c < 2; ++c) {
        const WmaChannel& ch = d.Ch(c);
        EXPECT_EQ(ch.BlockLength, 2048);
        EXPECT_EQ(ch.ExponentMax, block.Max);
        EXPECT_EQ(ch.ExponentLength, 2048);
        for (int b = 0; b < s.BandCount[0]; ++b)
            EXPECT_EQ(ch.Exponents[b], block.Exponents[size_t(b)]) << "channel " << c << " band " << b;
    }
    // Expected positions and levels: channel 0 at 0, 3 and 9; channel 1 at 1.
    const std::vector<std::vector<std::pair<int, int>>> want = {{{0, 1}, {3, -3}, {9, 400}}, {{1, 2}}};
    for (int c = 0; c < 2; ++c) {
        const std::vector<int32_t> coefs = d.Coefs(c);
        std::vector<double> expected(coefs.size(), 0.0);
        for (const auto& [p, level] : want[size_t(c)])
            expected[size_t(p)] = level * WmaBlkScale(block.Gain, block.Max, block.Exponents[size_t(WmaBlkBandOf(s, 0, p))]);
        for (size_t p = 0; p < coefs.size(); ++p)
            EXPECT_NEAR(coefs[p], expected[p], std::fabs(expected[p]) * std::ldexp(1.0, -16) + 1.0)
                << "channel " << c << " position " << p;
    }
}

TEST(WmaBlock, EveryCutResumesToTheSameBlock) {
    WmaBlkDecoder whole(WMA_TAG_V2, 2, kWmaBlkRate, kWmaBlkBytes128, WMA_OPT_EXP_HUFFMAN);
    const WmaBlkStereo block = WmaBlkStereoBlock(whole.Setup());
    ASSERT_EQ(whole.Run(block.Bits), WMA_S_OK);
    const std::vector<int32_t> want0 = whole.Coefs(0);
    const std::vector<int32_t> want1 = whole.Coefs(1);
    for (size_t cut = 0; cut < block.Bits.size(); ++cut) {
        WmaBlkDecoder d(WMA_TAG_V2, 2, kWmaBlkRate, kWmaBlkBytes128, WMA_OPT_EXP_HUFFMAN);
        bool stopped = false;
        ASSERT_EQ(d.RunCut(block.Bits, cut, &stopped), WMA_S_OK) << "cut " << cut;
        EXPECT_TRUE(stopped) << "cut " << cut;
        ASSERT_EQ(d.Coefs(0), want0) << "cut " << cut;
        ASSERT_EQ(d.Coefs(1), want1) << "cut " << cut;
        ASSERT_EQ(d.Dec->Block.Gain, whole.Dec->Block.Gain) << "cut " << cut;
    }
}

TEST(WmaBlock, GainPiecesAndLevelBits) {
    struct Case {
        std::vector<uint32_t> Pieces;
        int Gain;
        int LevelBits;
    };
    const Case cases[] = {
        {{0}, 1, 13},       {{13}, 14, 13},        {{14}, 15, 12},  {{30}, 31, 12},     {{31}, 32, 11},
        {{39}, 40, 10},     {{43}, 44, 10},        {{44}, 45, 9},   {{127, 0}, 128, 9}, {{127, 127, 3}, 258, 9},
        {{126}, 127, 9},
    };
    for (const Case& c : cases) {
        WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, kWmaBlkBytes128, WMA_OPT_EXP_HUFFMAN);
        WmaBlkBits w;
        w.Put(1, 1);
        for (const uint32_t piece : c.Pieces)
            w.Put(piece, 7);
        for (int b = 0; b < d.Setup().BandCount[0]; ++b)
            w.Exponent(0);
        w.End(kWmaBlkSet3A);
        ASSERT_EQ(d.Run(w.Bits), WMA_S_OK) << c.Gain;
        EXPECT_EQ(d.Dec->Block.Gain, c.Gain);
        EXPECT_EQ(d.Dec->Block.LevelBits, c.LevelBits);
    }
    // An endless run of 127s breaks the frame instead of wrapping the gain.
    WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, kWmaBlkBytes128, WMA_OPT_EXP_HUFFMAN);
    WmaBlkBits w;
    w.Put(1, 1);
    for (int i = 0; i < 20; ++i)
        w.Put(127, 7);
    EXPECT_EQ(d.Run(w.Bits), WMA_E_BROKENFRAME);
}

TEST(WmaBlock, GainScalesAroundTheTable) {
    for (int gain = 1; gain < 300; ++gain) {
        const WmaScale q = WmaGainScale(gain);
        const double got = std::ldexp(double(q.Mantissa), -q.Exponent);
        // Below 18 the scale is the constant 1.739 x 2^(gain >> 3) on purpose.
        const double want = gain < 18 ? 1.7390 * std::ldexp(1.0, gain >> 3) : std::pow(10.0, gain / 20.0);
        EXPECT_NEAR(got / want, 1.0, gain < 18 ? 1e-4 : 1e-8) << gain;
    }
    const auto value = [](int g) {
        const WmaScale q = WmaGainScale(g);
        return std::ldexp(double(q.Mantissa), -q.Exponent);
    };
    EXPECT_GT(value(18) / value(17), 1.14);
}

// A mono block with no coded channel ends after the flags; its coefficients are zero.
TEST(WmaBlock, UncodedBlockEndsAfterItsFlags) {
    WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, kWmaBlkBytes128, WMA_OPT_EXP_HUFFMAN);
    d.Ch(0).Overlap[1024 + 5] = 77;
    WmaBlkBits w;
    w.Put(0, 1);
    w.Put(1, 1);
    ASSERT_EQ(d.Run(w.Bits), WMA_S_OK);
    for (const int32_t v : d.Coefs(0))
        ASSERT_EQ(v, 0);
}

// Version 1 reads the first exponent as 5 bits + 10 and Huffman deltas for the others.
TEST(WmaBlock, Version1FirstExponentIsFiveBits) {
    WmaBlkDecoder d(WMA_TAG_V1, 1, kWmaBlkRate, kWmaBlkBytes128, WMA_OPT_EXP_HUFFMAN);
    const WmaSetup& s = d.Setup();
    ASSERT_EQ(s.CoefStart, 3);
    WmaBlkBits w;
    w.Put(1, 1);
    w.Put(40, 7);
    w.Put(21, 5);
    std::vector<int> want = {31};
    for (int b = 1; b < s.BandCount[0]; ++b) {
        w.Exponent(b % 2 ? 2 : -1);
        want.push_back(want.back() + (b % 2 ? 2 : -1));
    }
    w.Pair(kWmaBlkSet3A, 0, 1);
    w.End(kWmaBlkSet3A);
    ASSERT_EQ(d.Run(w.Bits), WMA_S_OK);
    for (int b = 0; b < s.BandCount[0]; ++b)
        EXPECT_EQ(d.Ch(0).Exponents[b], want[size_t(b)]) << b;
    const std::vector<int32_t> coefs = d.Coefs(0);
    const int max = *std::max_element(want.begin(), want.end());
    EXPECT_EQ(coefs[2], 0);
    EXPECT_NEAR(coefs[3], WmaBlkScale(41, max, want[0]), 1.0);
}

// Version 1 stereo starts each channel's coefficients on a byte boundary of the packet. A
// block whose first channel ends part-way into a byte (the rest of it ones) decodes the same
// when the packet ends at any byte boundary of it, among them the one that ends the first
// channel's padding: the drop of the padding and the reads around it resume with the next
// packet.
TEST(WmaBlock, Version1StereoAlignmentResumesAtEveryByte) {
    const auto decoder = [] {
        return std::make_unique<WmaBlkDecoder>(WMA_TAG_V1, 2, kWmaBlkRate, kWmaBlkBytes128, WMA_OPT_EXP_HUFFMAN);
    };
    const auto whole = decoder();
    const WmaSetup& s = whole->Setup();
    WmaBlkBits w;
    w.Put(0, 1);
    w.Put(1, 1);
    w.Put(1, 1);
    w.Put(40, 7);
    for (int c = 0; c < 2; ++c) {
        w.Put(20 + c, 5);
        for (int b = 1; b < s.BandCount[0]; ++b)
            w.Exponent(b % 3 ? -1 : 2);
    }
    w.Pair(kWmaBlkSet3A, 0, 1);
    w.Pair(kWmaBlkSet3A, 2, -3);
    while (w.Bits.size() % 8 == 0 || w.Bits.size() % 8 > 5)
        w.Pair(kWmaBlkSet3A, 0, 1);
    w.End(kWmaBlkSet3A);
    const size_t padding = (8 - w.Bits.size() % 8) % 8;
    ASSERT_GT(padding, 0u);
    w.Bits.append(padding, '1');
    const size_t aligned = w.Bits.size();
    w.Pair(kWmaBlkSet3A, 1, 2);
    w.End(kWmaBlkSet3A);
    w.Bits.append((8 - w.Bits.size() % 8) % 8, '1');
    ASSERT_EQ(whole->Run(w.Bits), WMA_S_OK);
    const std::vector<int32_t> want0 = whole->Coefs(0);
    const std::vector<int32_t> want1 = whole->Coefs(1);
    EXPECT_NE(want1[size_t(s.CoefStart) + 1], 0);
    bool atAlignment = false;
    for (size_t cut = 8; cut < w.Bits.size(); cut += 8) {
        const auto d = decoder();
        bool stopped = false;
        ASSERT_EQ(d->RunCut(w.Bits, cut, &stopped), WMA_S_OK) << "cut " << cut;
        EXPECT_TRUE(stopped) << "cut " << cut;
        ASSERT_EQ(d->Coefs(0), want0) << "cut " << cut;
        ASSERT_EQ(d->Coefs(1), want1) << "cut " << cut;
        atAlignment |= cut == aligned;
    }
    EXPECT_TRUE(atAlignment);
}

// Mid/side with channel 1 uncoded still writes c0 + 0 and c0 - 0, and both count as coded.
TEST(WmaBlock, MidSideWithTheSecondChannelUncoded) {
    WmaBlkDecoder d(WMA_TAG_V2, 2, kWmaBlkRate, kWmaBlkBytes128, WMA_OPT_EXP_HUFFMAN);
    WmaBlkBits w;
    w.Put(1, 1);
    w.Put(1, 1);
    w.Put(0, 1);
    w.Put(60, 7);
    for (int b = 0; b < d.Setup().BandCount[0]; ++b)
        w.Exponent(0);
    w.Pair(kWmaBlkSet3A, 4, -2);
    w.End(kWmaBlkSet3A);
    ASSERT_EQ(d.Run(w.Bits), WMA_S_OK);
    EXPECT_EQ(d.Ch(1).Coded, 1);
    EXPECT_EQ(d.Ch(1).Code, WmaCoefCodeFor(3, 1));
    const std::vector<int32_t> c0 = d.Coefs(0);
    EXPECT_LT(c0[4], 0);
    EXPECT_EQ(c0, d.Coefs(1));
}

// Broken values, each in the step that meets it.
TEST(WmaBlock, BrokenValuesBreakTheFrame) {
    constexpr uint16_t kVariable = WMA_OPT_EXP_HUFFMAN | WMA_OPT_BIT_RESERVOIR | WMA_OPT_VARIABLE_BLOCKS;
    // Options bits 3-4 = 1: 16 subdivisions, 3-bit length codes, smallest block 128.
    constexpr uint16_t kFine = kVariable | (1 << WMA_OPT_SUBDIVISION_SHIFT);
    struct Case {
        const char* What;
        uint16_t Options;
        int Current;   // the frame header's current length, 0 for none
        std::vector<std::pair<uint32_t, int>> Fields;
        int Escapes;   // a whole-frame block with exponents and escapes that reach position 2048
    };
    const Case cases[] = {
        {"next length below the smallest block", kFine, 2048, {{5, 3}}, 0},
        {"next block past the frame end", kVariable, 1024, {{0, 2}}, 0},
        {"first block without exponents", kVariable, 1024, {{1, 2}, {0, 1}, {1, 1}, {0, 1}, {50, 7}, {0, 1}, {0, 16}}, 0},
        {"a position at or past the block end", WMA_OPT_EXP_HUFFMAN, 0, {{0, 1}, {1, 1}, {0, 1}, {50, 7}}, 2},
    };
    for (const Case& c : cases) {
        WmaBlkDecoder d(WMA_TAG_V2, 2, kWmaBlkRate, kWmaBlkBytes128, c.Options);
        if (c.Current) {
            for (int ch = 0; ch < 2; ++ch) {
                d.Ch(ch).History[1] = uint16_t(c.Current);
                d.Ch(ch).HistoryCount = 1;
            }
        }
        WmaBlkBits w;
        for (const auto& [value, n] : c.Fields)
            w.Put(value, n);
        if (c.Escapes) {
            for (int b = 0; b < d.Setup().BandCount[0]; ++b)
                w.Exponent(0);
            w.Escape(kWmaBlkSet3A, 9, 1, 11, 100);
            w.Escape(kWmaBlkSet3A, 9, 1, 11, 2048 - 101);
        }
        EXPECT_EQ(d.Run(w.Bits), WMA_E_BROKENFRAME) << c.What;
        EXPECT_EQ(d.Dec->Block.Step, WMA_BLOCK_NONE) << c.What;
    }
}

// The general decoder counts positions in the coded values: an escape whose run bits are all
// ones at the first position passes their count.
TEST(WmaBlock, GeneralDecoderRunPastTheCodedCount) {
    WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, 3000, WMA_OPT_EXP_HUFFMAN);
    const WmaSetup& s = d.Setup();
    ASSERT_EQ(s.BlockDecoder, WMA_DECODE_GENERAL);
    for (const int run : {2047, 1}) {
        WmaBlkBits w;
        w.Put(1, 1);
        w.Put(20, 7);
        const int noiseStart = int(2048.0f * s.NoiseFrequency * 2.0f / 44100.0f + 0.5f);
        for (int band = s.NoiseStartBand[0]; std::max(s.BandEdges[0][band], noiseStart) < s.CoefEnd; ++band)
            w.Put(0, 1);
        for (int b = 0; b < s.BandCount[0]; ++b)
            w.Exponent(0);
        w.Escape("coef_huffman_set1A", 12, 3, s.FrameLengthBits, run);
        w.End("coef_huffman_set1A");
        w.Put(0, 32);
        EXPECT_EQ(d.Run(w.Bits), run == 1 ? WMA_S_OK : WMA_E_BROKENFRAME) << run;
    }
}

// An end code as a block's first symbol leaves every coded value 0, in either decoder, even
// right after a block whose values were not: the combined decoder's coefficients, the general
// decoder's levels.
TEST(WmaBlock, AnEndCodeFirstLeavesEveryValueZero) {
    for (const int byteRate : {kWmaBlkBytes128, 3000}) {
        WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, byteRate, WMA_OPT_EXP_HUFFMAN);
        const WmaSetup& s = d.Setup();
        const char* table = s.CoefTableSet == 3 ? kWmaBlkSet3A : "coef_huffman_set1A";
        const auto block = [&](bool values) {
            WmaBlkBits w;
            w.Put(1, 1);
            w.Put(20, 7);
            if (s.UseNoiseCoding) {
                const int noiseStart = int(2048.0f * s.NoiseFrequency * 2.0f / 44100.0f + 0.5f);
                for (int band = s.NoiseStartBand[0]; std::max(s.BandEdges[0][band], noiseStart) < s.CoefEnd; ++band)
                    w.Put(0, 1);
            }
            for (int b = 0; b < s.BandCount[0]; ++b)
                w.Exponent(0);
            if (values) {
                w.Pair(table, 0, 1);
                w.Pair(table, 3, -2);
            }
            w.End(table);
            w.Put(0, 32);
            return w.Bits;
        };
        ASSERT_EQ(d.Run(block(true)), WMA_S_OK) << byteRate;
        ASSERT_EQ(d.Run(block(false)), WMA_S_OK) << byteRate;
        if (s.BlockDecoder == WMA_DECODE_COMBINED) {
            const std::vector<int32_t> c = d.Coefs(0);
            EXPECT_EQ(std::count(c.begin(), c.end(), 0), 2048) << byteRate;
            continue;
        }
        const int coded = d.Ch(0).CodedCount;
        ASSERT_GT(coded, 4);
        EXPECT_EQ(std::count(d.Dec->Levels, d.Dec->Levels + coded, 0), coded) << byteRate;
    }
}

// Variable blocks: a 512 block in a 2048 frame uses band row 2 and its own coefficient range,
// and the look-ahead enters the history.
TEST(WmaBlock, VariableBlockRowsAndHistory) {
    constexpr uint16_t kVariable = WMA_OPT_EXP_HUFFMAN | WMA_OPT_BIT_RESERVOIR | WMA_OPT_VARIABLE_BLOCKS;
    WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, kWmaBlkBytes128, kVariable);
    const WmaSetup& s = d.Setup();
    ASSERT_EQ(WmaBlockLengthBits(s), 2);
    d.Ch(0).History[1] = 512;
    WmaBlkBits w;
    w.Put(2, 2);   // next: 512
    w.Put(1, 1);
    w.Put(30, 7);
    w.Put(1, 1);   // new exponents
    for (int b = 0; b < s.BandCount[2]; ++b)
        w.Exponent(1);
    w.End(kWmaBlkSet3A);
    ASSERT_EQ(d.Run(w.Bits), WMA_S_OK);
    const WmaChannel& ch = d.Ch(0);
    EXPECT_EQ(ch.BandRow, 2);
    EXPECT_EQ(ch.BlockLength, 512);
    EXPECT_EQ(ch.NextBlockLength, 512);
    EXPECT_EQ(ch.PrevBlockLength, 2048);
    EXPECT_EQ(ch.CoefEnd, s.CoefEnd * 512 / 2048);
    EXPECT_EQ(ch.HistoryCount, 2);
    EXPECT_EQ(ch.HistorySum, 512);
    EXPECT_EQ(ch.ExponentLength, 512);
    EXPECT_EQ(ch.Coefs, ch.Overlap + 1024);
    EXPECT_EQ(d.Dec->FrameComplete, 0);
    EXPECT_EQ(ch.NewExponents[1], 1);
}

// 44.1 kHz mono at 24 kbit/s: noise coding with the general decoder. The flags stop at the
// first band that starts at or past the coefficient end, and flagged bands leave the coded
// count.
TEST(WmaBlock, NoiseFlagsValuesAndCodedCount) {
    WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, 3000, WMA_OPT_EXP_HUFFMAN);
    const WmaSetup& s = d.Setup();
    ASSERT_TRUE(s.UseNoiseCoding);
    ASSERT_EQ(s.BlockDecoder, WMA_DECODE_GENERAL);
    const int* edges = s.BandEdges[0];
    const int first = s.NoiseStartBand[0];
    const int noiseStart = int(2048.0f * s.NoiseFrequency * 2.0f / 44100.0f + 0.5f);
    std::vector<int> flagged;
    int width = 0;
    WmaBlkBits w;
    w.Put(1, 1);
    w.Put(20, 7);
    int band = first;
    for (; std::max(edges[band], noiseStart) < s.CoefEnd; ++band) {
        const bool flag = (band - first) % 3 != 1;
        w.Put(flag, 1);
        if (flag) {
            flagged.push_back(band);
            width += std::min(edges[band + 1], s.CoefEnd) - std::max(edges[band], noiseStart);
        }
    }
    ASSERT_GE(flagged.size(), 2u);
    const std::vector<int> noiseDeltas = {0, 5, -7, 3, 1, -2, 4, 0, 0, 0, 0, 0};
    w.Put(40, 7);
    std::vector<int> values = {40 - 19};
    for (size_t j = 1; j < flagged.size(); ++j) {
        w.NoiseDelta(noiseDeltas[j]);
        values.push_back(values.back() + noiseDeltas[j]);
    }
    for (int b = 0; b < s.BandCount[0]; ++b)
        w.Exponent(0);
    w.Pair("coef_huffman_set1A", 0, 1);
    w.End("coef_huffman_set1A");
    ASSERT_EQ(d.Run(w.Bits), WMA_S_OK);
    const WmaChannel& ch = d.Ch(0);
    EXPECT_EQ(ch.NoiseStart, noiseStart);
    EXPECT_EQ(ch.NoiseBands, int(flagged.size()));
    EXPECT_EQ(ch.CodedCount, s.CoefEnd - width);
    for (size_t j = 0; j < flagged.size(); ++j)
        EXPECT_EQ(ch.NoiseValues[j], values[j]) << j;
    EXPECT_EQ(ch.NoiseFlags[band], 0);
    // Noise reaches every position: below the coded start nothing, but the flagged bands and
    // the positions past the coefficient end are filled.
    const std::vector<int32_t> coefs = d.Coefs(0);
    int filled = 0;
    for (int p = edges[flagged[0]]; p < std::min(edges[flagged[0] + 1], s.CoefEnd); ++p)
        filled += coefs[size_t(p)] != 0;
    EXPECT_GT(filled, 0);
    int high = 0;
    for (int p = s.CoefEnd; p < 2048; ++p)
        high += coefs[size_t(p)] != 0;
    EXPECT_GT(high, 0);
    // The noise generator runs on: the same block again gives other values.
    ASSERT_EQ(d.Run(w.Bits), WMA_S_OK);
    EXPECT_NE(d.Coefs(0), coefs);
}

}  // namespace

namespace {

const int32_t kWmaBlkLspCodes[WMA_LSP_CODES] = {2, 5, 7, 4, 9, 3, 12, 6, 1, 5};
constexpr int kWmaBlkLspWidths[WMA_LSP_CODES] = {3, 4, 4, 4, 4, 4, 4, 4, 3, 3};

void WmaBlkLsp(WmaBlkBits* w) {
    for (int j = 0; j < WMA_LSP_CODES; ++j)
        w->Put(uint32_t(kWmaBlkLspCodes[j]), kWmaBlkLspWidths[j]);
}

// LSP mode without noise: coefficients are level x Q x env[p] / EnvelopeMax, the envelope
// evaluated at the frame length.
TEST(WmaBlock, LspEnvelopeScalesTheCoefficients) {
    WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, kWmaBlkBytes128, 0);
    ASSERT_FALSE(d.Setup().UseNoiseCoding);
    ASSERT_EQ(d.Setup().BlockDecoder, WMA_DECODE_GENERAL);
    WmaBlkBits w;
    w.Put(1, 1);
    w.Put(70, 7);
    WmaBlkLsp(&w);
    w.Pair(kWmaBlkSet3A, 3, 2);
    w.Pair(kWmaBlkSet3A, 100, -1);
    w.End(kWmaBlkSet3A);
    ASSERT_EQ(d.Run(w.Bits), WMA_S_OK);
    std::vector<int32_t> env(2048);
    int32_t max = 0;
    ASSERT_EQ(WmaLspEnvelope(kWmaBlkLspCodes, 2048, 2048, env.data(), &max), WMA_S_OK);
    const WmaChannel& ch = d.Ch(0);
    EXPECT_EQ(ch.EnvelopeMax, max);
    EXPECT_EQ(ch.EnvelopeLength, 2048);
    EXPECT_TRUE(std::equal(env.begin(), env.end(), ch.Envelope));
    const std::vector<int32_t> coefs = d.Coefs(0);
    const double q = std::pow(10.0, 71 / 20.0) * 32.0;
    for (int p = 0; p < 2048; ++p) {
        const double level = p == 3 ? 2.0 : p == 104 ? -1.0 : 0.0;
        const double want = level * q * env[size_t(p)] / max;
        ASSERT_NEAR(coefs[size_t(p)], want, std::fabs(want) * std::ldexp(1.0, -16) + 1.0) << p;
    }
}

// Variable blocks in LSP mode: a 1024 block brings an envelope (evaluated at 2048 points, or
// at 1024 with the envelope-at-block-size option); the 512 block after it has no new
// exponents and takes every second value.
TEST(WmaBlock, LspEnvelopeIsKeptAndConvertedAcrossBlockLengths) {
    for (const uint16_t extra : {uint16_t(0), uint16_t(WMA_OPT_ENVELOPE_AT_BLOCK)}) {
        WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, kWmaBlkBytes128,
                        WMA_OPT_BIT_RESERVOIR | WMA_OPT_VARIABLE_BLOCKS | extra);
        WmaChannel& ch = d.Ch(0);
        ch.History[1] = 1024;
        WmaBlkBits first;
        first.Put(2, 2);   // next: 512
        first.Put(1, 1);
        first.Put(30, 7);
        first.Put(1, 1);   // new exponents
        WmaBlkLsp(&first);
        first.End(kWmaBlkSet3A);
        ASSERT_EQ(d.Run(first.Bits), WMA_S_OK);
        const int size = extra ? 1024 : 2048;
        std::vector<int32_t> env(static_cast<size_t>(size));
        int32_t max = 0;
        ASSERT_EQ(WmaLspEnvelope(kWmaBlkLspCodes, size, 1024, env.data(), &max), WMA_S_OK);
        ASSERT_TRUE(std::equal(env.begin(), env.end(), ch.Envelope)) << extra;
        EXPECT_EQ(ch.EnvelopeMax, max);
        ch.BlockIndex = 1;
        WmaBlkBits second;
        second.Put(2, 2);
        second.Put(1, 1);
        second.Put(30, 7);
        second.Put(0, 1);   // keep the exponents
        second.End(kWmaBlkSet3A);
        ASSERT_EQ(d.Run(second.Bits), WMA_S_OK);
        EXPECT_EQ(ch.BlockLength, 512);
        EXPECT_EQ(ch.EnvelopeLength, 512);
        EXPECT_EQ(ch.NewExponents[2], 0);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(ch.Envelope[i], env[size_t(2 * i)]) << extra << " " << i;
    }
}

// An uncoded LSP block at the start of a frame leaves a flat envelope, which the next block
// repeats to its longer length.
TEST(WmaBlock, UncodedLspBlockLeavesAFlatEnvelope) {
    WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, kWmaBlkBytes128, WMA_OPT_BIT_RESERVOIR | WMA_OPT_VARIABLE_BLOCKS);
    WmaChannel& ch = d.Ch(0);
    ch.History[1] = 512;
    WmaBlkBits first;
    first.Put(1, 2);   // next: 1024
    first.Put(0, 1);
    ASSERT_EQ(d.Run(first.Bits), WMA_S_OK);
    EXPECT_EQ(ch.EnvelopeMax, WMA_FLAT_ENVELOPE);
    EXPECT_EQ(ch.EnvelopeLength, 512);
    ch.BlockIndex = 1;
    WmaBlkBits second;
    second.Put(2, 2);
    second.Put(0, 1);
    ASSERT_EQ(d.Run(second.Bits), WMA_S_OK);
    EXPECT_EQ(ch.EnvelopeLength, 1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(ch.Envelope[i], WMA_FLAT_ENVELOPE) << i;
}

}  // namespace

namespace {

// The noise generator as the format defines it, in double precision.
struct WmaBlkNoiseModel {
    uint32_t X;
    int32_t W;
    double Next() {
        X = X * 1664525u + 1013904223u;
        const int32_t x = int32_t(X);
        const int32_t w = (x >> 2) + (x >> 4);
        const double n = double(int64_t(w) - W) / double(1 << 29);
        W = w;
        return n;
    }
};

// A noise-coded mono block (44.1 kHz at 24 kbit/s) against a double model of the whole
// spectrum: coded values with their small noise, noise bands at their power ratio and value,
// and noise past the coefficient end; with Huffman exponents and with an LSP envelope.
TEST(WmaBlock, NoiseCodedSpectrumMatchesTheModel) {
    for (const bool huffman : {true, false}) {
        WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, 3000, huffman ? WMA_OPT_EXP_HUFFMAN : 0);
        const WmaSetup& s = d.Setup();
        ASSERT_TRUE(s.UseNoiseCoding);
        const int* edges = s.BandEdges[0];
        const int noiseStart = int(2048.0f * s.NoiseFrequency * 2.0f / 44100.0f + 0.5f);
        constexpr int kGain = 30;
        WmaBlkBits w;
        w.Put(1, 1);
        w.Put(kGain - 1, 7);
        struct Band {
            int Start;
            int Stop;
            int Value;
        };
        std::vector<Band> noise;
        for (int band = s.NoiseStartBand[0]; std::max(edges[band], noiseStart) < s.CoefEnd; ++band) {
            const bool flag = (band - s.NoiseStartBand[0]) % 2 == 0;
            w.Put(flag, 1);
            if (flag)
                noise.push_back({std::max(edges[band], noiseStart), std::min(edges[band + 1], s.CoefEnd), 0});
        }
        ASSERT_GE(noise.size(), 2u);
        w.Put(30, 7);
        noise[0].Value = 30 - 19;
        for (size_t j = 1; j < noise.size(); ++j) {
            const int delta = int(j % 3) - 1;
            w.NoiseDelta(delta);
            noise[j].Value = noise[j - 1].Value + delta;
        }
        std::vector<int> exponents;
        if (huffman) {
            int e = 36;
            for (int b = 0; b < s.BandCount[0]; ++b) {
                const int delta = b % 4 == 0 ? 3 : -1;
                w.Exponent(delta);
                exponents.push_back(e += delta);
            }
        } else {
            WmaBlkLsp(&w);
        }
        w.Pair("coef_huffman_set1A", 2, 3);
        w.Pair("coef_huffman_set1A", 0, -1);
        w.End("coef_huffman_set1A");
        WmaBlkNoiseModel gen{d.Dec->NoiseSeed, d.Dec->NoiseLast};
        ASSERT_EQ(d.Run(w.Bits), WMA_S_OK) << huffman;
        const WmaChannel& ch = d.Ch(0);

        const int max = huffman ? *std::max_element(exponents.begin(), exponents.end()) : 0;
        const auto bandOf = [&](int p) { return WmaBlkBandOf(s, 0, p); };
        const auto shape = [&](int p) {
            return huffman ? std::pow(10.0, -(max - exponents[size_t(bandOf(p))]) / 16.0)
                           : double(ch.Envelope[p]) / ch.EnvelopeMax;
        };
        const auto power = [&](const Band& b) {
            if (huffman)
                return double(exponents[size_t(bandOf(b.Start))]);
            double sum = 0.0;
            for (int p = b.Start; p < b.Stop; ++p)
                sum += double(ch.Envelope[p]) * ch.Envelope[p];
            return sum / (b.Stop - b.Start);
        };
        const auto ratio = [&](const Band& b) {
            return huffman ? std::pow(10.0, (power(b) - power(noise.back())) / 16.0)
                           : std::sqrt(power(b) / power(noise.back()));
        };
        const double q = std::pow(10.0, kGain / 20.0);
        const double nm = s.NoiseMultiplier;
        std::vector<double> want(2048, 0.0);
        int coded = 0;
        size_t j = 0;
        for (int p = 0; p < 2048; ++p) {
            if (p >= s.CoefEnd) {
                want[size_t(p)] = gen.Next() * nm * q * shape(s.CoefEnd - 1);
            } else if (j < noise.size() && p >= noise[j].Start) {
                want[size_t(p)] = gen.Next() * ratio(noise[j]) * std::pow(10.0, noise[j].Value / 20.0) * shape(p);
                if (p + 1 == noise[j].Stop)
                    ++j;
            } else {
                const double level = coded == 2 ? 3.0 : coded == 3 ? -1.0 : 0.0;
                ++coded;
                want[size_t(p)] = (level + gen.Next() * nm) * q * shape(p);
            }
        }
        EXPECT_EQ(coded, ch.CodedCount);
        const std::vector<int32_t> got = d.Coefs(0);
        for (int p = 0; p < 2048; ++p) {
            const double v = want[size_t(p)] * 32.0;
            ASSERT_NEAR(got[size_t(p)], v, std::fabs(v) * std::ldexp(1.0, -14) + 2.0) << huffman << " " << p;
        }
    }
}

}  // namespace

namespace {

// Noise flags of a coded mono block over band row k: every band from the first, or every
// other one.
std::vector<std::pair<int, int>> WmaBlkNoiseFlags(const WmaSetup& s, int k, int length, int every, WmaBlkBits* w) {
    const int noiseStart = int(float(length) * s.NoiseFrequency * 2.0f / 44100.0f + 0.5f);
    const int end = s.CoefEnd * length / 2048;
    std::vector<std::pair<int, int>> bands;
    for (int band = s.NoiseStartBand[k]; std::max(s.BandEdges[k][band], noiseStart) < end; ++band) {
        const bool flag = (band - s.NoiseStartBand[k]) % every == 0;
        w->Put(flag, 1);
        if (flag)
            bands.emplace_back(std::max(s.BandEdges[k][band], noiseStart), std::min(s.BandEdges[k][band + 1], end));
    }
    w->Put(25, 7);
    for (size_t j = 1; j < bands.size(); ++j)
        w->NoiseDelta(0);
    return bands;
}

// A 512 block that keeps the exponents of a 1024 block before it: its noise bands take their
// power from the exponent bands they cover, split at the band boundary they straddle.
TEST(WmaBlock, NoisePowerFromExponentsOfAnotherLength) {
    constexpr uint16_t kOptions = WMA_OPT_EXP_HUFFMAN | WMA_OPT_BIT_RESERVOIR | WMA_OPT_VARIABLE_BLOCKS |
                                  (1 << WMA_OPT_SUBDIVISION_SHIFT);
    WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, 3000, kOptions);
    const WmaSetup& s = d.Setup();
    ASSERT_TRUE(s.UseNoiseCoding);
    ASSERT_EQ(s.MaxSubdivisions, 4);
    WmaChannel& ch = d.Ch(0);
    ch.History[1] = 1024;
    constexpr int kGain = 40;
    WmaBlkBits first;
    first.Put(2, 2);   // next: 512
    first.Put(1, 1);
    first.Put(kGain - 1, 7);
    WmaBlkNoiseFlags(s, 1, 1024, 2, &first);
    first.Put(1, 1);
    std::vector<int> exponents;
    int e = 36;
    for (int b = 0; b < s.BandCount[1]; ++b) {
        const int delta = b % 3 == 0 ? 4 : -2;
        first.Exponent(delta);
        exponents.push_back(e += delta);
    }
    first.End("coef_huffman_set1A");
    ASSERT_EQ(d.Run(first.Bits), WMA_S_OK);
    ch.BlockIndex = 1;
    WmaBlkBits second;
    second.Put(2, 2);
    second.Put(1, 1);
    second.Put(kGain - 1, 7);
    const std::vector<std::pair<int, int>> noise = WmaBlkNoiseFlags(s, 2, 512, 1, &second);
    second.Put(0, 1);   // keep the exponents
    second.End("coef_huffman_set1A");
    WmaBlkNoiseModel gen{d.Dec->NoiseSeed, d.Dec->NoiseLast};
    ASSERT_EQ(d.Run(second.Bits), WMA_S_OK);
    ASSERT_EQ(ch.ExponentLength, 1024);
    ASSERT_EQ(ch.BlockLength, 512);
    ASSERT_GE(noise.size(), 2u);

    const int max = *std::max_element(exponents.begin(), exponents.end());
    const auto bandOf = [&](int p) { return WmaBlkBandOf(s, 1, 2 * p); };
    const auto shape = [&](int p) { return std::pow(10.0, -(max - exponents[size_t(bandOf(p))]) / 16.0); };
    const auto power = [&](const std::pair<int, int>& nb) {
        const auto level = [&](int band) { return std::pow(10.0, 2.0 * (exponents[size_t(band)] - max) / 16.0); };
        const int a = bandOf(nb.first);
        const int z = bandOf(nb.second - 1);
        if (a == z)
            return level(a);
        const double before = (s.BandEdges[1][a + 1] / 2.0 - nb.first) / (nb.second - nb.first);
        return before * level(a) + (1.0 - before) * level(z);
    };
    int straddling = 0;
    for (const auto& nb : noise)
        straddling += bandOf(nb.first) != bandOf(nb.second - 1);
    EXPECT_GT(straddling, 0) << "the case needs a noise band across an exponent band boundary";
    const double q = std::pow(10.0, kGain / 20.0);
    const double nm = s.NoiseMultiplier;
    const int end = s.CoefEnd * 512 / 2048;
    const std::vector<int32_t> got = d.Coefs(0);
    size_t j = 0;
    for (int p = 0; p < 512; ++p) {
        double want = 0.0;
        if (p >= end) {
            want = gen.Next() * nm * q * shape(end - 1);
        } else if (j < noise.size() && p >= noise[j].first) {
            const double ratio = std::sqrt(power(noise[j]) / power(noise.back()));
            want = gen.Next() * ratio * std::pow(10.0, 6 / 20.0) * shape(p);
            if (p + 1 == noise[j].second)
                ++j;
        } else {
            want = gen.Next() * nm * q * shape(p);
        }
        want *= 32.0;
        ASSERT_NEAR(got[size_t(p)], want, std::fabs(want) * std::ldexp(1.0, -14) + 2.0) << p;
    }
}

}  // namespace

namespace {

// The steps the stereo block above does not reach: noise flags and values, LSP codes and the
// general decoder's escapes, cut at every bit.
TEST(WmaBlock, EveryCutResumesANoiseCodedLspBlock) {
    const auto bits = [](const WmaSetup& s) {
        WmaBlkBits w;
        w.Put(1, 1);
        w.Put(20, 7);
        WmaBlkNoiseFlags(s, 0, 2048, 2, &w);
        WmaBlkLsp(&w);
        w.Pair("coef_huffman_set1A", 1, -2);
        w.Escape("coef_huffman_set1A", 12, 1000, s.FrameLengthBits, 30);
        w.End("coef_huffman_set1A");
        return w.Bits;
    };
    WmaBlkDecoder whole(WMA_TAG_V2, 1, kWmaBlkRate, 3000, 0);
    ASSERT_TRUE(whole.Setup().UseNoiseCoding);
    const std::string block = bits(whole.Setup());
    ASSERT_EQ(whole.Run(block), WMA_S_OK);
    const std::vector<int32_t> want = whole.Coefs(0);
    for (size_t cut = 0; cut < block.size(); ++cut) {
        WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, 3000, 0);
        bool stopped = false;
        ASSERT_EQ(d.RunCut(block, cut, &stopped), WMA_S_OK) << "cut " << cut;
        EXPECT_TRUE(stopped) << "cut " << cut;
        ASSERT_EQ(d.Coefs(0), want) << "cut " << cut;
    }
}

}  // namespace

namespace {

// Whole-decoder runs over superframes: 44.1 kHz mono at 128 kbit/s with variable blocks, in
// packets of kWmaBlkSuperPacket bytes.
constexpr int kWmaBlkSuperPacket = 128;
constexpr uint16_t kWmaBlkSuperOptions = WMA_OPT_EXP_HUFFMAN | WMA_OPT_BIT_RESERVOIR | WMA_OPT_VARIABLE_BLOCKS;

// One frame of one 2048 block (look-ahead code 0): coded, gain 128 (pieces 127 and 0, so 9
// level bits), exponents, (run 0, +5), (run 3, -1), an escape (level 400, run 7), the end.
std::string WmaBlkFullFrame(const WmaSetup& s, bool lengths, int seed) {
    WmaBlkBits w;
    const int codeBits = WmaBlockLengthBits(s);
    if (lengths) {
        w.Put(0, codeBits);
        w.Put(0, codeBits);
    }
    w.Put(0, codeBits);
    w.Put(1, 1);
    w.Put(127, 7);
    w.Put(0, 7);
    for (const int d : WmaBlkDeltas(s.BandCount[0]))
        w.Exponent(seed == 0 ? d : -d / 2);
    w.Pair(kWmaBlkSet3A, 0, 5 + seed);
    w.Pair(kWmaBlkSet3A, 3, -1);
    w.Escape(kWmaBlkSet3A, 9, 400 - seed, s.FrameLengthBits, 7);
    w.End(kWmaBlkSet3A);
    return w.Bits;
}

// A packet: the superframe header (sequence, frames starting in it, bit offset), then `bits`,
// zero-filled to the packet size.
std::vector<uint8_t> WmaBlkSuperframe(const WmaSetup& s, int sequence, int frames, int offset,
                                      const std::string& bits) {
    WmaBlkBits w;
    w.Put(uint32_t(sequence), 4);
    w.Put(uint32_t(frames), 4);
    w.Put(uint32_t(offset), s.ByteOffsetBits + 3);
    std::vector<uint8_t> packet = WmaBlkBytes(w.Bits + bits, 0);
    EXPECT_LE(packet.size(), size_t(kWmaBlkSuperPacket) + 1);
    packet.resize(kWmaBlkSuperPacket);
    return packet;
}

// Decodes the packets and then the end of the input; every sample made ready.
std::vector<int16_t> WmaBlkDecodePackets(const std::vector<std::vector<uint8_t>>& packets) {
    WmaInputFormat f{};
    f.FormatTag = WMA_TAG_V2;
    f.Channels = 1;
    f.SampleRate = kWmaBlkRate;
    f.AvgBytesPerSec = kWmaBlkBytes128;
    f.BlockAlign = kWmaBlkSuperPacket;
    f.BitsPerSample = 16;
    f.EncodeOptions = kWmaBlkSuperOptions;
    return WmaTestDecode(f, packets);
}

// Frames A, B and C; B crosses from the first packet into the second at every bit offset. The
// first packet's bit offset pads before A (a stream's first packet skips to its first frame),
// the second's is the rest of B. Every cut decodes to the same samples.
TEST(WmaBlock, AFrameAcrossPacketsDecodesTheSameAtEveryBitOffset) {
    WmaBlkDecoder d(WMA_TAG_V2, 1, kWmaBlkRate, kWmaBlkBytes128, kWmaBlkSuperOptions);
    const WmaSetup& s = d.Setup();
    ASSERT_TRUE(s.UseBitReservoir);
    ASSERT_TRUE(s.UseVariableBlocks);
    const std::string a = WmaBlkFullFrame(s, true, 0);
    const std::string b = WmaBlkFullFrame(s, false, 1);
    const std::string c = WmaBlkFullFrame(s, false, 2);
    const int header = s.ByteOffsetBits + 11;
    const int packetBits = kWmaBlkSuperPacket * 8;
    ASSERT_LT(header + int(a.size() + b.size()), packetBits);
    ASSERT_LT(header + int(b.size() + c.size()), packetBits);
    std::vector<int16_t> first;
    for (size_t cut = 1; cut < b.size(); ++cut) {
        SCOPED_TRACE(cut);
        const int pad = packetBits - header - int(a.size() + cut);
        ASSERT_LT(pad, 1 << (s.ByteOffsetBits + 3));
        const std::vector<std::vector<uint8_t>> packets = {
            WmaBlkSuperframe(s, 0, 2, pad, std::string(size_t(pad), '0') + a + b.substr(0, cut)),
            WmaBlkSuperframe(s, 1, 1, int(b.size() - cut), b.substr(cut) + c),
        };
        const std::vector<int16_t> samples = WmaBlkDecodePackets(packets);
        if (first.empty()) {
            first = samples;
            ASSERT_FALSE(first.empty());
            ASSERT_TRUE(std::any_of(first.begin(), first.end(), [](int16_t v) { return v != 0; }));
            continue;
        }
        ASSERT_EQ(samples, first);
    }
}

}  // namespace
