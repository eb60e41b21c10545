// MPEG-4 part 2 blocks: dequantisation of both types with saturation and mismatch control,
// coefficient positions that stay inside the block, intra DC and AC prediction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "tests/video/mpeg4/mpeg4_bits.h"
#include "video/mpeg4/mpeg4_blocks.h"
#include "video/mpeg4/mpeg4_macroblock.h"

namespace {

TEST(DivxBlocks, H263Dequantisation) {
    struct {
        int Level, Quant, Expected;
    } const cases[] = {
        {1, 1, 3},     {-1, 1, -3},   {1, 2, 5},      {2, 2, 9},     {3, 7, 49},
        {-3, 8, -55},  {10, 31, 651}, {-10, 31, -651},
        // Beyond 12 bits the value saturates instead of wrapping at the IDCT's input.
        {40, 31, 2047}, {-40, 31, -2048}, {2047, 31, 2047}, {-2048, 1, -2048},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Mpeg4DequantH263(c.Level, c.Quant), c.Expected) << c.Level << " Q" << c.Quant;
}

// The whole-block form gives every level of the 12-bit range, at every quantiser, what the
// per-coefficient form gives, and keeps zeros.
TEST(DivxBlocks, BlockH263DequantisationIsTheCoefficientsOne) {
    for (int quant = 1; quant <= 31; quant++)
        for (int first = MPEG4_COEF_MIN; first <= MPEG4_COEF_MAX; first += 64) {
            int16_t block[64];
            for (int i = 0; i < 64; i++)
                block[i] = int16_t(first + i);
            Mpeg4DequantiseH263(block, quant);
            for (int i = 0; i < 64; i++) {
                const int level = first + i;
                ASSERT_EQ(block[i], level == 0 ? 0 : Mpeg4DequantH263(level, quant)) << level << " Q" << quant;
            }
        }
}

TEST(DivxBlocks, MpegDequantisation) {
    struct {
        int Level, Quant, Weight;
        bool Intra;
        int Expected;
    } const cases[] = {
        {1, 2, 16, false, 6},      // (2 + 1) x 2 x 16 >> 4
        {-1, 2, 16, false, -6},
        {1, 2, 16, true, 4},       // (2 + 0) x 2 x 16 >> 4
        {3, 5, 17, true, 31},      // 6 x 5 x 17 = 510 >> 4
        {-3, 5, 17, false, -37},   // 7 x 5 x 17 = 595 >> 4
        {100, 31, 45, true, 2047},
        {-100, 31, 45, false, -2048},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Mpeg4DequantMpeg(c.Level, c.Quant, c.Weight, c.Intra), c.Expected)
            << c.Level << " Q" << c.Quant << " W" << c.Weight;
}

TEST(DivxBlocks, MismatchControlTogglesCoefficient63OnEvenSums) {
    struct {
        int Sum0, C63, Expected63;
    } const cases[] = {
        {4, 0, 1}, {4, 2, 3}, {4, 3, 3}, {5, 0, 0}, {3, 1, 0}, {4, -4, -3}, {3, -3, -4}, {6, -3, -3},
    };
    for (const auto& c : cases) {
        int16_t block[64] = {};
        block[0] = int16_t(c.Sum0);
        block[63] = int16_t(c.C63);
        Mpeg4MismatchControl(block);
        EXPECT_EQ(block[63], c.Expected63) << c.Sum0 << " " << c.C63;
        EXPECT_EQ((block[0] + block[63]) & 1, 1);
    }
}

TEST(DivxBlocks, DcScalerTable) {
    struct {
        int Quant, Luma, Chroma;
    } const cases[] = {
        {1, 8, 8}, {4, 8, 8}, {5, 10, 9}, {8, 16, 10}, {9, 17, 11}, {24, 32, 18}, {25, 34, 19}, {31, 46, 25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Mpeg4DcScaler(c.Quant, true), c.Luma) << c.Quant;
        EXPECT_EQ(Mpeg4DcScaler(c.Quant, false), c.Chroma) << c.Quant;
    }
}

TEST(DivxBlocks, DivisionRoundsHalfAwayFromZero) {
    struct {
        int Value, Divisor, Expected;
    } const cases[] = {
        {1024, 8, 128}, {12, 8, 2}, {11, 8, 1}, {4, 8, 1}, {3, 8, 0}, {-4, 8, -1}, {-3, 8, 0}, {-12, 8, -2}, {17, 34, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Mpeg4DivRound(c.Value, c.Divisor), c.Expected) << c.Value << "/" << c.Divisor;
}

TEST(DivxBlocks, BlockPositionsStayInsideTheBlock) {
    // Inter codes, H.263 quantiser 1: mode-3 escapes whose runs carry the position past the
    // block's end; positions wrap instead of leaving it.
    std::string bits = "0000011 11 0 111111 1 000000000001 1";  // run 63, level 1: position 63
    bits += "0000011 11 0 111111 1 000000000010 1";             // position 127 -> 63
    bits += "0000011 11 1 000001 1 000000000011 1";             // last, position 129 -> 1
    DivxBits in(bits);
    int16_t block[64] = {};
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    int used = Mpeg4DecodeBlock(&in.Reader, MPEG4_INTER_COEFS, zigzag, 0, 1, nullptr, false, block);
    EXPECT_EQ(used, 64);
    EXPECT_EQ(block[63], 5);        // level 2 overwrote level 1
    EXPECT_EQ(block[zigzag[1]], 7);  // level 3 wrapped to scan index 1
}

TEST(DivxBlocks, BlockReturnsPositionsAndMismatchCount) {
    // "10 0" (0, 0, 1), "110 1" (0, 1, -1), last "0111 0" (inter: last 1 run 0 level 1).
    const std::string codes = "10 0 110 1 0111 0";
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    {
        DivxBits in(codes);
        int16_t block[64] = {};
        EXPECT_EQ(Mpeg4DecodeBlock(&in.Reader, MPEG4_INTER_COEFS, zigzag, 0, 2, nullptr, false, block), 4);
        EXPECT_EQ(block[0], 5);
        EXPECT_EQ(block[zigzag[2]], -5);
        EXPECT_EQ(block[zigzag[3]], 5);
        EXPECT_EQ(block[63], 0);
    }
    {
        // MPEG type inter with the flat matrix 16 at Q 2: 6, -6, 6; the sum 6 is even.
        uint8_t flat[64];
        memset(flat, 16, sizeof flat);
        DivxBits in(codes);
        int16_t block[64] = {};
        EXPECT_EQ(Mpeg4DecodeBlock(&in.Reader, MPEG4_INTER_COEFS, zigzag, 0, 2, flat, false, block), 64);
        EXPECT_EQ(block[0], 6);
        EXPECT_EQ(block[63], 1);
    }
    {
        DivxBits in("0000 0000 0000 0000 0000");
        int16_t block[64] = {};
        EXPECT_EQ(Mpeg4DecodeBlock(&in.Reader, MPEG4_INTER_COEFS, zigzag, 0, 2, nullptr, false, block), -1);
    }
}

// A block's loop gives what reading its codes one at a time gives: plain codes and escapes of
// every mode mixed over several refills, the last code ending the data, at a quantiser where
// only an escaped level saturates.
TEST(DivxBlocks, BlockLoopMatchesCodesReadOneByOne) {
    std::string group = "10 0" "110 1" "0000011 0 110 0" "0000011 10 10 1"
                        "0000011 11 0 000010 1 000001100100 1" "00000100000 1";
    std::string bits;
    for (int i = 0; i < 3; i++)
        bits += group;
    bits += "0111 0";
    const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
    for (int quant : {3, 31}) {
        int16_t expected[64] = {};
        DivxBits one(bits);
        int index = 0;
        for (;;) {
            Mpeg4Coef coef{};
            ASSERT_TRUE(Mpeg4ReadCoef(&one.Reader, MPEG4_INTER_COEFS, &coef));
            index += coef.Run;
            expected[zigzag[index & 63]] = int16_t(Mpeg4DequantH263(coef.Level, quant));
            index++;
            if (coef.Last)
                break;
        }
        DivxBits in(bits);
        int16_t block[64] = {};
        EXPECT_EQ(Mpeg4DecodeBlock(&in.Reader, MPEG4_INTER_COEFS, zigzag, 0, quant, nullptr, false, block),
                  std::min(index, 64));
        EXPECT_EQ(in.Used(), in.BitCount);
        EXPECT_EQ(in.Used(), one.Used());
        for (int i = 0; i < 64; i++)
            EXPECT_EQ(block[i], expected[i]) << "Q" << quant << " position " << i;
    }
}

struct DivxIntra : ::testing::Test {
    Mpeg4IntraPredictors Predictors;
    void SetUp() override { Mpeg4ResetIntraPredictors(&Predictors); }

    // Decodes one uncoded block with a DC differential of 0 ("011" luma, "11" chroma): the DC
    // is the prediction alone.
    int DcOnly(int mbIndex, int block, int quant, bool acPred, int16_t* out, const uint8_t** scan) {
        DivxBits in(block < 4 ? "011" : "11");
        Mpeg4IntraBlock params{quant, nullptr, true, acPred, false};
        memset(out, 0, 64 * sizeof(int16_t));
        return Mpeg4DecodeIntraBlock(&in.Reader, &Predictors, mbIndex, block, params, out, scan);
    }
};

TEST_F(DivxIntra, DcPredictionFollowsTheGradient) {
    int16_t block[64];
    const uint8_t* scan = nullptr;
    // Macroblock 65 (row 1, column 1), block 0: left = 64 block 1, above-left = 0 block 3,
    // above = 1 block 2.
    struct {
        int Left, AboveLeft, Above, Expected;
        bool FromAbove;
    } const cases[] = {
        {800, 800, 400, 400, true},    // |A - B| = 0 < |B - C|: from above
        {600, 800, 800, 600, false},   // |B - C| = 0: from the left
        {500, 700, 900, 504, false},   // equal gradients: from the left; 62.5 rounds up
        {1020, 1000, 620, 624, true},
    };
    for (const auto& c : cases) {
        Mpeg4ResetIntraPredictors(&Predictors);
        Predictors.Dc[(64 * 8 + 1) & 1023] = int16_t(c.Left);
        Predictors.Dc[(0 * 8 + 3) & 1023] = int16_t(c.AboveLeft);
        Predictors.Dc[(1 * 8 + 2) & 1023] = int16_t(c.Above);
        EXPECT_EQ(DcOnly(65, 0, 1, true, block, &scan), 14);
        EXPECT_EQ(block[0], c.Expected) << c.Left << " " << c.AboveLeft << " " << c.Above;
        EXPECT_EQ(scan, Mpeg4ScanOrder(c.FromAbove ? MPEG4_SCAN_HORIZONTAL : MPEG4_SCAN_VERTICAL));
        EXPECT_EQ(Predictors.Dc[(65 * 8) & 1023], c.Expected);
    }
}

TEST_F(DivxIntra, PredictorRoundsToTheScalerAndAddsTheDifferential) {
    // Q 10: luma scaler 18. Left 1000 -> 1000 / 18 = 55.6 -> 56; differential 3 ("10 11").
    Predictors.Dc[(64 * 8 + 1) & 1023] = 1000;
    Predictors.Dc[(0 * 8 + 3) & 1023] = 0;
    Predictors.Dc[(1 * 8 + 2) & 1023] = 0;
    DivxBits in("10 11");
    int16_t block[64] = {};
    const uint8_t* scan;
    Mpeg4IntraBlock params{10, nullptr, true, false, false};
    EXPECT_EQ(Mpeg4DecodeIntraBlock(&in.Reader, &Predictors, 65, 0, params, block, &scan), 14);
    EXPECT_EQ(block[0], 18 * (56 + 3));
    EXPECT_EQ(scan, Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG));
}

TEST_F(DivxIntra, PictureEdgesPredictFrom1024AndNoAc) {
    // Stale values in the slots of the row above and the column left of the picture must not
    // be read: macroblock 0 of a picture predicts 1024 whatever they hold.
    for (int16_t& dc : Predictors.Dc)
        dc = 300;
    for (auto& row : Predictors.Row)
        row[0] = 77;
    for (auto& column : Predictors.Column)
        column[0] = 77;
    int16_t block[64];
    const uint8_t* scan;
    DcOnly(0, 0, 1, true, block, &scan);
    EXPECT_EQ(block[0], 1024);
    EXPECT_EQ(block[1], 0);
    EXPECT_EQ(block[8], 0);
    // Block 3 has all its neighbours in its own macroblock: the block 0, 1 and 2 just stored.
    DcOnly(0, 1, 1, true, block, &scan);
    DcOnly(0, 2, 1, true, block, &scan);
    DcOnly(0, 3, 1, true, block, &scan);
    EXPECT_EQ(block[0], 1024);
    // Chroma of macroblock 64 (column 0, row 1): the left neighbour is outside.
    // With A = B = 1024 it predicts from above: 500 / 8 rounds to 63. Reading the stale 300
    // on the left would have predicted from there.
    Predictors.Dc[(0 * 8 + 4) & 1023] = 500;
    DcOnly(64, 4, 1, true, block, &scan);
    EXPECT_EQ(block[0], 8 * 63);
}

TEST_F(DivxIntra, AcPredictionAddsTheNeighboursFirstRowOrColumn) {
    // Macroblock 65 block 0 predicts from above (macroblock 1 block 2): its stored first row
    // of levels is added; from the left (macroblock 64 block 1): its first column. The sums
    // are dequantised (H.263 type, Q 1: 2 |level| + 1).
    for (bool fromAbove : {true, false}) {
        Mpeg4ResetIntraPredictors(&Predictors);
        int above = (1 * 8 + 2) & 1023, left = (64 * 8 + 1) & 1023, aboveLeft = 3;
        Predictors.Dc[left] = int16_t(fromAbove ? 800 : 600);
        Predictors.Dc[aboveLeft] = 800;
        Predictors.Dc[above] = int16_t(fromAbove ? 400 : 800);
        for (int i = 0; i < 7; i++) {
            Predictors.Row[above][i] = int16_t(10 * (i + 1));
            Predictors.Column[left][i] = int16_t(-10 * (i + 1));
        }
        int16_t block[64];
        const uint8_t* scan;
        DcOnly(65, 0, 1, true, block, &scan);
        for (int i = 1; i < 8; i++) {
            EXPECT_EQ(block[i], fromAbove ? 20 * i + 1 : 0);
            EXPECT_EQ(block[8 * i], fromAbove ? 0 : -(20 * i + 1));
        }
        // The predicted levels are what block 0 hands to its own neighbours.
        int slot = (65 * 8) & 1023;
        EXPECT_EQ(Predictors.Row[slot][0], fromAbove ? 10 : 0);
        EXPECT_EQ(Predictors.Column[slot][6], fromAbove ? 0 : -70);
        EXPECT_EQ(Predictors.Quant[slot], 1);
        // Without ac_pred_flag nothing is added.
        DcOnly(65, 0, 1, false, block, &scan);
        EXPECT_EQ(block[1], 0);
        EXPECT_EQ(block[8], 0);
    }
}

TEST_F(DivxIntra, AcPredictionScalesLevelsToTheQuantiser) {
    // The neighbour's levels count in its own quantiser: level x its Q / this Q, rounded half
    // away from zero, then the sum is dequantised with this Q. Adding dequantised values
    // instead would give 2 x 4 x 3 + 3 = 27 for the first case, not 39.
    struct {
        int Level, SourceQuant, Quant, Expected;
    } const cases[] = {
        {3, 4, 8, 2 * 8 * 2 + 7},      // 1.5 -> 2
        {-5, 8, 3, -(2 * 3 * 13 + 3)},  // -13.3 -> -13
        {-3, 4, 8, -(2 * 8 * 2 + 7)},  // -1.5 -> -2
        {1, 2, 5, 0},                   // 0.4 -> 0: no coefficient
        {7, 6, 6, 2 * 6 * 7 + 5},
    };
    for (const auto& c : cases) {
        Mpeg4ResetIntraPredictors(&Predictors);
        int above = (1 * 8 + 2) & 1023;
        Predictors.Dc[(64 * 8 + 1) & 1023] = 800;
        Predictors.Dc[3] = 800;
        Predictors.Dc[above] = 400;
        Predictors.Row[above][2] = int16_t(c.Level);
        Predictors.Quant[above] = int8_t(c.SourceQuant);
        int16_t block[64];
        const uint8_t* scan;
        DcOnly(65, 0, c.Quant, true, block, &scan);
        EXPECT_EQ(block[3], c.Expected) << c.Level << " Q" << c.SourceQuant << " -> Q" << c.Quant;
    }
}

TEST_F(DivxIntra, AcPredictionSumsSaturate) {
    int above = (1 * 8 + 2) & 1023;
    Predictors.Dc[(64 * 8 + 1) & 1023] = 800;
    Predictors.Dc[3] = 800;
    Predictors.Dc[above] = 400;
    Predictors.Row[above][0] = 2047;
    // Coded block, DC separate, H.263 Q 31: "10 0" (0, 0, 1) at scan index 1 is raster 1 of
    // the horizontal scan: 2 x 31 + 31 = 93, plus 2047.
    DivxBits in("011 0111 0");
    int16_t block[64] = {};
    const uint8_t* scan;
    Mpeg4IntraBlock params{31, nullptr, true, true, true};
    // Intra table: "0111" is last 1 run 0 level 1.
    EXPECT_EQ(Mpeg4DecodeIntraBlock(&in.Reader, &Predictors, 65, 0, params, block, &scan), 14);
    EXPECT_EQ(block[1], 2047);
}

TEST_F(DivxIntra, DcCodedWithTheAcCoefficientsReturnsToQuantiserUnits) {
    // DC threshold reached: the intra table's first code is the DC. H.263 Q 4: level 3 gives
    // 2 x 4 x 3 + 3 = 27, back to 27 / 8 = 3; scaler 8 and prediction 1024 / 8 = 128.
    struct {
        const uint8_t* Matrix;
        int Quant, Expected;
    } const cases[] = {
        {nullptr, 4, 8 * (128 + 3)},
        // MPEG type, W0 8, Q 4: (6 x 4 x 8) >> 4 = 12, back to 12 x 8 / 32 = 3.
        {Mpeg4DefaultMatrix(true), 4, 8 * (128 + 3)},
    };
    for (const auto& c : cases) {
        Mpeg4ResetIntraPredictors(&Predictors);
        DivxBits level3("1111 0 0111 0");  // (0, 0, 3), then last (1, 0, 1)
        int16_t block[64] = {};
        const uint8_t* scan;
        Mpeg4IntraBlock params{c.Quant, c.Matrix, false, false, true};
        int used = Mpeg4DecodeIntraBlock(&level3.Reader, &Predictors, 0, 0, params, block, &scan);
        EXPECT_EQ(used, c.Matrix ? 64 : 14);
        EXPECT_EQ(block[0], c.Expected);
    }
}

}  // namespace

namespace {

// An intra macroblock of a predicted picture sees its inter neighbours (stamp with the lowest
// bit set) as absent: their DC predictors return to 1024 and their AC predictors to 0, while
// intra neighbours keep theirs.
TEST(DivxIntraNeighbours, InterNeighboursAreResetBeforePredicting) {
    auto node = std::make_unique<Mpeg4Node>();
    Mpeg4Node* m = node.get();
    Mpeg4ResetPredictors(m);
    const int index = 2 * 64 + 5;
    const int left = index - 1, above = index - 64, aboveLeft = index - 65;
    m->Stamps[left] = 2 * 3 + 1;   // inter
    m->Stamps[above] = 2 * 3;      // intra
    m->Stamps[aboveLeft] = 1;      // skipped
    for (int mb : {left, above, aboveLeft}) {
        for (int b = 0; b < 6; b++) {
            int slot = (mb * 8 + b) & 1023;
            m->Intra.Dc[slot] = 500;
            m->Intra.Row[slot][0] = 9;
            m->Intra.Column[slot][3] = -9;
        }
    }
    Mpeg4ResetNeighbourPredictors(m, index);
    for (int b = 0; b < 6; b++) {
        EXPECT_EQ(m->Intra.Dc[(left * 8 + b) & 1023], 1024);
        EXPECT_EQ(m->Intra.Row[(left * 8 + b) & 1023][0], 0);
        EXPECT_EQ(m->Intra.Column[(aboveLeft * 8 + b) & 1023][3], 0);
        EXPECT_EQ(m->Intra.Dc[(aboveLeft * 8 + b) & 1023], 1024);
        EXPECT_EQ(m->Intra.Dc[(above * 8 + b) & 1023], 500);
        EXPECT_EQ(m->Intra.Row[(above * 8 + b) & 1023][0], 9);
    }
}

}  // namespace
