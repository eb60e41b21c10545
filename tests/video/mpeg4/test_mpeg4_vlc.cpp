// The macroblock-layer codes of MPEG-4 part 2 decode to the standard's values with the
// standard's lengths, whatever follows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/video/mpeg4/mpeg4_bits.h"
#include "video/mpeg4/mpeg4_vlc.h"

namespace {

// Each code is followed by these bits, which must stay unread.
const std::string kTail = "1010 0110 1100 1011 0111";

// One code written out as 0s and 1s with the value its reader must return. Where a reader packs
// two fields into one int, the cases spell out the packing: 3 << 2 | 1 is 13.
struct CodeCase {
    const char* Bits;
    int Value;
};

// Read is a template parameter so that both plain reader functions and the lambdas that fix
// Mpeg4ReadCbpy's flag fit. It must take a BitReader pointer and return something comparable with
// int.
template <typename Read>
void CheckCodes(const CodeCase* cases, size_t count, Read read) {
    for (size_t i = 0; i < count; i++) {
        DivxBits bits(std::string(cases[i].Bits) + kTail);
        // The code is parsed a second time without the tail, which gives the length that reading
        // must consume. A reader that returns the right value but takes a bit too many or too few
        // fails on Used() below.
        int length = DivxBits(cases[i].Bits).BitCount;
        EXPECT_EQ(read(&bits.Reader), cases[i].Value) << cases[i].Bits;
        EXPECT_EQ(bits.Used(), length) << cases[i].Bits;
    }
}

// The result is the macroblock type shifted left by two, with the two chroma coded-block bits
// below it: "000011" gives 4 << 2 | 3, which is 19. Stuffing comes back as a value of its own,
// since it carries no macroblock.
TEST(DivxVlc, McbpcIntra) {
    const CodeCase cases[] = {
        {"1", 3 << 2 | 0},      {"001", 3 << 2 | 1},    {"011", 3 << 2 | 3},
        {"0001", 4 << 2 | 0},   {"000011", 4 << 2 | 3}, {"000000001", MPEG4_STUFFING},
    };
    CheckCodes(cases, std::size(cases), Mpeg4ReadMcbpcIntra);
    // Sixteen zero bits match no code, so the reader has to report that instead of returning a
    // type.
    DivxBits corrupt("0000 0000 0000 0000");
    EXPECT_EQ(Mpeg4ReadMcbpcIntra(&corrupt.Reader), MPEG4_NO_CODE);
}

// Types 0 to 4 occur here, against 3 and 4 in the intra table, so the same bits differ in meaning:
// "011" is type 1 with no chroma bits here, but type 3 with both in an intra picture.
TEST(DivxVlc, McbpcInter) {
    const CodeCase cases[] = {
        {"1", 0},                {"0011", 1},           {"000101", 3},
        {"011", 1 << 2},         {"000000101", 1 << 2 | 3},
        {"010", 2 << 2},         {"00000101", 2 << 2 | 3},
        {"00011", 3 << 2},       {"0000011", 3 << 2 | 3},
        {"000100", 4 << 2},      {"000000010", 4 << 2 | 3},
        {"000000001", MPEG4_STUFFING},
    };
    CheckCodes(cases, std::size(cases), Mpeg4ReadMcbpcInter);
}

// Both flags read the same codes, but false returns 15 minus the intra value. "0011" is 0 for
// intra and 15 for inter; "000011" gives 6 when inverted, so its intra value is 9.
TEST(DivxVlc, CbpyIntraAndInverted) {
    const CodeCase intra[] = {{"0011", 0}, {"00101", 1}, {"000010", 6}, {"11", 15}, {"0110", 14}};
    CheckCodes(intra, std::size(intra), [](BitReader* br) { return Mpeg4ReadCbpy(br, true); });
    const CodeCase inter[] = {{"0011", 15}, {"000011", 6}, {"11", 0}};
    CheckCodes(inter, std::size(inter), [](BitReader* br) { return Mpeg4ReadCbpy(br, false); });
    DivxBits corrupt("000000 11");
    EXPECT_EQ(Mpeg4ReadCbpy(&corrupt.Reader, true), -1);
}

// The two bits select a change of -1, -2, +1 or +2, in the order 00, 01, 10, 11. The clamp shows
// at both ends: 2 - 2 gives 1, not 0, and 30 + 2 gives 31, not 32.
TEST(DivxVlc, DquantIsClampedTo1Through31) {
    struct {
        const char* Bits;
        int Quant, Expected;
    } const cases[] = {
        {"00", 5, 4}, {"01", 5, 3}, {"10", 5, 6}, {"11", 5, 7},
        {"01", 2, 1}, {"00", 1, 1}, {"11", 30, 31}, {"10", 31, 31},
    };
    for (const auto& c : cases) {
        DivxBits bits(c.Bits);
        EXPECT_EQ(Mpeg4ReadDquant(&bits.Reader, c.Quant), c.Expected) << c.Bits << " " << c.Quant;
    }
}

// The last bit of a nonzero code is its sign, 1 for negative: "010" is 1 and "011" is -1. Results
// run from -32 to 32, so the failure value has to lie outside that range.
TEST(DivxVlc, MotionCodesInEveryRange) {
    const CodeCase cases[] = {
        {"1", 0},
        {"010", 1},          {"011", -1},          {"00010", 3},
        {"0000110", 4},      {"00000111", -7},     {"0000010011", -10},
        {"00000100001", -12}, {"00000011111", -13}, {"00000001111", -21},
        {"000000001001", -28}, {"000000000100", 30}, {"0000000000101", -32},
        {"0000000000100", 32},
    };
    CheckCodes(cases, std::size(cases), Mpeg4ReadMotionCode);
    DivxBits unused("0000 0000 0000 1");
    EXPECT_EQ(Mpeg4ReadMotionCode(&unused.Reader), MPEG4_NO_CODE);
}

// A nonzero code is followed by f_code - 1 residual bits. For "0010 1" at f_code 2 the code is 2,
// giving ((2 - 1) << 1) + 1 + 1 = 4; added to a predictor of 62 that makes 66, which wraps by 128
// to -62.
TEST(DivxVlc, VectorComponentResidualAndWrap) {
    struct {
        const char* Bits;
        int FCode, Predictor, Expected;
    } const cases[] = {
        {"1", 1, 5, 5},
        {"010", 1, 5, 6},
        {"011", 1, 5, 4},
        // f_code 2: ((|code| - 1) << 1) + residual + 1.
        {"010 0", 2, 0, 1},
        {"010 1", 2, 0, 2},
        {"0010 1", 2, 0, 4},   // code 2, residual 1
        {"0011 0", 2, 0, -3},  // code -2, residual 0
        // The sum wraps into [-32, 31] at f_code 1 and [-64, 63] at f_code 2.
        {"010", 1, 31, -32},
        {"011", 1, -32, 31},
        {"0000110", 1, 30, -30},
        {"0010 1", 2, 62, -62},
        {"0011 0", 2, -63, 62},
    };
    for (const auto& c : cases) {
        DivxBits bits(c.Bits);
        int value = 0;
        EXPECT_TRUE(Mpeg4DecodeVectorComponent(&bits.Reader, c.FCode, c.Predictor, &value)) << c.Bits;
        EXPECT_EQ(value, c.Expected) << c.Bits << " f_code " << c.FCode;
        EXPECT_EQ(bits.Used(), DivxBits(c.Bits).BitCount) << c.Bits;
    }
}

// A size code is followed by that many bits of differential. A leading 0 bit marks a negative
// value, found by subtracting 2^size - 1: "10 00" in luma is size 2, and 0 - 3 is -3. Luma and
// chroma use different size codes, so "11" is size 1 in one and size 0 in the other.
TEST(DivxVlc, IntraDcSizesAndDifferentials) {
    struct {
        const char* Bits;
        bool Luma;
        int Expected;
    } const cases[] = {
        {"011", true, 0},
        {"11 1", true, 1},
        {"11 0", true, -1},
        {"10 11", true, 3},
        {"10 00", true, -3},
        {"010 100", true, 4},
        {"001 0000", true, -15},
        {"0000001 11111111", true, 255},
        // Sizes above 8 are followed by a marker bit.
        {"00000001 100000000 1", true, 256},
        {"00000001 011111111 1", true, -256},
        {"00000000001 111111111111 1", true, 4095},
        {"11", false, 0},
        {"10 1", false, 1},
        {"01 01", false, -2},
        {"000000000001 000000000000 1", false, -4095},
    };
    for (const auto& c : cases) {
        DivxBits bits(std::string(c.Bits) + kTail);
        // 99 is none of the expected values, so a size of 0 passes only if the reader really
        // stores 0.
        int value = 99;
        EXPECT_TRUE(Mpeg4ReadIntraDc(&bits.Reader, c.Luma, &value)) << c.Bits;
        EXPECT_EQ(value, c.Expected) << c.Bits;
        EXPECT_EQ(bits.Used(), DivxBits(c.Bits).BitCount) << c.Bits;
    }
}

// Level carries the sign, which is the separate last bit of the plain codes. Intra picks the
// table, and it matters: 000001011111 is run 20 in the intra table and run 40 in the inter table.
struct CoefCase {
    const char* Bits;
    bool Intra;
    int Run, Level;
    bool Last;
};

TEST(DivxVlc, CoefficientCodesInEveryPeekRange) {
    const CoefCase cases[] = {
        {"10 0", true, 0, 1, false},
        {"10 1", true, 0, -1, false},
        {"0010111 0", true, 0, 9, false},          // 7-bit peek
        {"000100101 1", true, 0, -13, false},      // 10-bit peek
        {"0000100001 0", true, 0, 17, false},
        {"000001010000 0", true, 0, 25, false},    // 12-bit peek
        {"000001011111 0", true, 20, 1, true},
        {"10 0", false, 0, 1, false},
        {"110 1", false, 1, -1, false},
        {"00000100000 0", false, 0, 12, false},
        {"000001011111 0", false, 40, 1, true},
    };
    for (const auto& c : cases) {
        DivxBits bits(std::string(c.Bits) + kTail);
        Mpeg4Coef coef{};
        // A failed read ends the test here, because the fields compared below would not hold a
        // decoded coefficient.
        ASSERT_TRUE(Mpeg4ReadCoef(&bits.Reader, c.Intra ? MPEG4_INTRA_COEFS : MPEG4_INTER_COEFS, &coef))
            << c.Bits;
        EXPECT_EQ(coef.Run, c.Run) << c.Bits;
        EXPECT_EQ(coef.Level, c.Level) << c.Bits;
        EXPECT_EQ(coef.Last, c.Last) << c.Bits;
        EXPECT_EQ(bits.Used(), DivxBits(c.Bits).BitCount) << c.Bits;
    }
}

// After the escape prefix 0000011, the bits 0, 10 or 11 choose the form. In the first two an
// ordinary code follows and its level or run is raised: "10 1" is level 1, 1 + 27 is 28, and the
// sign makes it -28. The run of 81 is past the end of a 64-coefficient block and is still
// returned, so this reader does not bound runs.
TEST(DivxVlc, CoefficientEscapes) {
    const CoefCase cases[] = {
        // 0: level + the largest level of its run (intra run 0: 27, inter run 1: 6).
        {"0000011 0 10 1", true, 0, -28, false},
        {"0000011 0 110 0", false, 1, 7, false},
        // Intra last run 0 has levels up to 8: the code of (1, 0, 1) plus 8.
        {"0000011 0 0111 0", true, 0, 9, true},
        // 10: run + the largest run of its level + 1 (intra level 1: 14; inter last level 1: 40).
        {"0000011 10 10 0", true, 15, 1, false},
        {"0000011 10 000001011111 1", false, 40 + 40 + 1, -1, true},
        // 11: last, run (6), marker, level (12, two's complement), marker.
        {"0000011 11 1 010101 1 000001100100 1", true, 21, 100, true},
        {"0000011 11 0 000000 1 111111111111 1", false, 0, -1, false},
        {"0000011 11 0 111111 1 100000000001 1", false, 63, -2047, false},
    };
    for (const auto& c : cases) {
        DivxBits bits(std::string(c.Bits) + kTail);
        Mpeg4Coef coef{};
        ASSERT_TRUE(Mpeg4ReadCoef(&bits.Reader, c.Intra ? MPEG4_INTRA_COEFS : MPEG4_INTER_COEFS, &coef))
            << c.Bits;
        EXPECT_EQ(coef.Run, c.Run) << c.Bits;
        EXPECT_EQ(coef.Level, c.Level) << c.Bits;
        EXPECT_EQ(coef.Last, c.Last) << c.Bits;
        EXPECT_EQ(bits.Used(), DivxBits(c.Bits).BitCount) << c.Bits;
    }
}

// Escapes do not nest: the code after a level or run offset must be an ordinary one. The
// fixed-length form can spell level 0, which is no coefficient, so that is refused too.
TEST(DivxVlc, CorruptCoefficientCodesAreRefused) {
    const char* cases[] = {
        "0000 0000 0000 0000",         // no code
        "0000011 0 0000011 0000",      // an escape after a level-offset escape
        "0000011 10 0000011 0000",     // and after a run-offset escape
        "0000011 11 0 000001 1 000000000000 1",  // a fixed-length level 0
    };
    for (const char* c : cases) {
        DivxBits bits(c);
        Mpeg4Coef coef{};
        EXPECT_FALSE(Mpeg4ReadCoef(&bits.Reader, MPEG4_INTER_COEFS, &coef)) << c;
    }
}

}  // namespace
