// CAVLC residual blocks: random blocks written by the test writer decode to their values and
// consume exactly their bits; hand-made bit strings for the level escapes, trailing ones and a
// full block; the nC rule; scaling; malformed positions; the two DC transforms.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "h264/avc_cavlc.h"
#include "tables/h264_tables.h"
#include "tests/h264/avc_cavlc_writer.h"

namespace {

// Encodes coefficient lists into CAVLC bits, decodes them and compares the result with values
// worked out separately in the test. The lists go through AvcWriteCavlcBlock with code tables
// loaded once from AVC_TABLE_DIR, or are spelled out as bit strings, and Reader then holds the
// bytes for the decoder. The neighbour counts in AvcMbState tie both sides together: they must be
// set before a block is decoded and must yield the nC its bits were written with, or the decoder
// picks another code table. Many tests put a marker after the blocks, so a decoder that takes a
// bit too many or too few fails on the marker.
const AvcCavlcCodes& Codes() {
    static const AvcCavlcCodes codes(AVC_TABLE_DIR);
    return codes;
}

std::unique_ptr<AvcMbState> NewState() {
    auto mb = std::make_unique<AvcMbState>();
    AvcMbStateInit(mb.get());
    return mb;
}

// Gives block 0 (or chroma AC block 16) the neighbour counts that make nC.
void SetNc(AvcMbState* mb, int block, int nC) {
    // The left neighbour is one entry back and the top one eight back. Equal counts average to
    // themselves: nC 5 gives (5 + 5 + 1) / 2 = 5.
    const int pos = kAvcBlockPos[block];
    mb->NnzCache[pos - 1] = uint8_t(nC);
    mb->NnzCache[pos - 8] = uint8_t(nC);
}

// The argument is 64 bits wide so that a product of level and factor arrives whole and is clamped,
// not wrapped.
int16_t Sat(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Owns the bytes that Br reads. Eight zero bytes are added before the reader is opened, because
// growing the vector later could move the buffer; the length passed on leaves them out, so they
// are padding and not data.
struct Reader {
    std::vector<uint8_t> Bytes;
    BitReader Br;
    explicit Reader(const AvcBitWriter& w) : Bytes(w.Bytes) {
        Bytes.resize(Bytes.size() + 8, 0);
        BitReaderOpen(&Br, Bytes.data(), w.Bytes.size());
        BitReaderRefill(&Br);
    }
    // A copied Br would still refer to the bytes of the object it was copied from.
    Reader(const Reader&) = delete;
};

// Turns a string of 0 and 1 characters into an open reader. The object belongs to keep, so the
// returned pointer is good until keep is reset or destroyed.
Reader* ReaderOf(const std::string& bits, std::unique_ptr<Reader>* keep) {
    AvcBitWriter w;
    w.Code(bits);
    keep->reset(new Reader(w));
    return keep->get();
}

// Favours small levels: three draws in eight are 1 or -1, which can become trailing ones. Several
// ranges include 0, so callers count the non-zero entries afterwards instead of counting calls.
int32_t RandomLevel(std::mt19937& rng) {
    switch (rng() % 8) {
    case 0:
    case 1:
    case 2:
        return rng() % 2 ? 1 : -1;
    case 3:
    case 4:
        return int32_t(rng() % 7) - 3;
    case 5:
        return int32_t(rng() % 61) - 30;
    case 6:
        return int32_t(rng() % 4001) - 2000;
    default: {
        // Large levels, some past 16 bits, reach the long prefixes (prefix 21 reaches
        // magnitudes a little below 2^18).
        const int32_t magnitude = int32_t(rng() % (1 << (10 + rng() % 8)));
        return rng() % 2 ? magnitude : -magnitude;
    }
    }
}

TEST(AvcCavlc, RandomBlocksDecodeToTheirValues) {
    std::mt19937 rng(123);
    struct Kind {
        // A limit of 15 leaves out scan index 0, as in AC blocks whose DC is coded elsewhere;
        // chroma DC has four levels.
        int Block, MaxNumCoeff;
    } kinds[] = {{0, 16}, {0, 15}, {16, 15}, {AVC_BLOCK_CHROMA_DC, 4}};
    // Values on both sides of the limits where coeff_token changes its code table: 0 to 1, 2 to 3,
    // 4 to 7, and 8 upwards.
    const int ncs[] = {0, 1, 2, 3, 4, 7, 8, 16};
    for (int round = 0; round < 400; round++) {
        const Kind kind = kinds[rng() % 4];
        // Chroma DC takes no nC from its neighbours; -1 selects its own coeff_token table.
        const int nC = kind.Block == AVC_BLOCK_CHROMA_DC ? -1 : ncs[rng() % 8];
        // Scan index of the block's first coefficient. Chroma DC occupies indices 12 to 15, so its
        // four values are compared through the same sixteen-entry scan as the others.
        const int first = kind.MaxNumCoeff == 15 ? 1 : kind.MaxNumCoeff == 4 ? 12 : 0;
        // A few blocks in a row, then a marker, all read back in order.
        const int count = 1 + int(rng() % 4);
        std::vector<std::vector<int32_t>> blocks;
        AvcBitWriter w;
        for (int b = 0; b < count; b++) {
            std::vector<int32_t> c(16, 0);
            // 0 gives an empty block and 4 tries to fill every position, so both ends of the
            // coefficient count turn up among the rounds.
            const int density = int(rng() % 5);
            for (int i = first; i < first + kind.MaxNumCoeff; i++) {
                if (density == 4 || int(rng() % 4) < density)
                    c[size_t(i)] = RandomLevel(rng);
            }
            AvcWriteCavlcBlock(w, Codes(), c.data(), nC, kind.MaxNumCoeff);
            blocks.push_back(c);
        }
        w.U(24, 0xA5C35A);
        Reader r(w);
        auto mb = NewState();
        for (int b = 0; b < count; b++) {
            if (kind.Block < AVC_BLOCK_CHROMA_DC)
                SetNc(mb.get(), kind.Block, nC);
            // Confirms that the decoder derives the nC the writer used; otherwise a mismatch below
            // would say nothing about the block decoding.
            ASSERT_EQ(kind.Block < AVC_BLOCK_CHROMA_DC ? AvcCavlcNc(mb.get(), kind.Block) : -1, nC);
            alignas(16) int16_t coeffs[16];
            // A null row means no scaling: levels are stored as they are, saturated to 16 bits.
            const int got = AvcCavlcBlock(&r.Br, mb.get(), coeffs, kind.Block, nullptr,
                                          AvcZigzag4x4, kind.MaxNumCoeff);
            int total = 0, lastIndex = -1;
            for (int i = 0; i < 16; i++) {
                const int32_t want = blocks[size_t(b)][size_t(i)];
                // All sixteen positions are compared and coeffs starts uninitialised, so the
                // decoder has to clear the places it does not fill, index 0 of a 15-coefficient
                // block included.
                EXPECT_EQ(coeffs[AvcZigzag4x4[i]], Sat(want))
                    << "round " << round << " block " << b << " scan index " << i;
                if (want) {
                    total++;
                    lastIndex = i;
                }
            }
            EXPECT_EQ(got, total) << "round " << round;
            // LastScanIdx is checked for blocks with coefficients; nothing is asked of it after an
            // empty one.
            if (total) {
                EXPECT_EQ(mb->LastScanIdx, lastIndex) << "round " << round;
            }
        }
        BitReaderRefill(&r.Br);
        EXPECT_EQ(BitReaderRead(&r.Br, 24), 0xA5C35Au) << "round " << round;
    }
}

TEST(AvcCavlc, ScalesWhilePlacingAndStoresTheCount) {
    std::mt19937 rng(5);
    int32_t row[16];
    for (int i = 0; i < 16; i++)
        row[i] = int32_t(rng() % 5000) + 16;
    row[AvcZigzag4x4[0]] = 1 << 22; // saturates any level above 0
    for (int round = 0; round < 100; round++) {
        int32_t c[16] = {};
        for (int32_t& v : c) {
            if (rng() % 3 == 0)
                v = RandomLevel(rng);
        }
        AvcBitWriter w;
        AvcWriteCavlcBlock(w, Codes(), c, 5, 16);
        Reader r(w);
        auto mb = NewState();
        SetNc(mb.get(), 6, 5);
        // A value no block can count to, so an entry left unwritten shows up, also when the block
        // is empty and 0 must be stored.
        mb->NnzCache[kAvcBlockPos[6]] = 0xEE;
        alignas(16) int16_t coeffs[16];
        const int got = AvcCavlcBlock(&r.Br, mb.get(), coeffs, 6, row, AvcZigzag4x4, 16);
        int total = 0;
        for (int i = 0; i < 16; i++) {
            const int pos = AvcZigzag4x4[i];
            // Factors are looked up by raster position, not by scan index. The 32 rounds before
            // the shift: level 3 with factor 100 gives 332 >> 6 = 5, and level -3 gives -268 >> 6
            // = -5.
            EXPECT_EQ(coeffs[pos], Sat((int64_t(c[i]) * row[pos] + 32) >> 6)) << "round " << round << " scan index " << i << " level " << c[i];
            total += c[i] != 0;
        }
        EXPECT_EQ(got, total);
        EXPECT_EQ(mb->NnzCache[kAvcBlockPos[6]], total);
    }
}

// A sum outside 0 to 51 moves by 52 once and is then clamped: 10 - 26 = -16 becomes 36, while 51 +
// 60 = 111 becomes 59 and ends at 51. 45 + INT32_MAX does not fit in 32 bits, so the sum must not
// be formed in that width.
TEST(AvcCavlc, QpDeltaWrapsOnceThenClamps) {
    struct Case {
        int Qp;
        int32_t Delta;
        int Want;
    } cases[] = {
        {26, 0, 26},   {10, -26, 36}, {40, 25, 13},  {51, 1, 0},    {0, -1, 51},
        {30, 21, 51},  {51, 60, 51},  {0, -60, 0},   {20, -30, 42}, {5, INT32_MIN, 0},
        {45, INT32_MAX, 51},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AvcApplyQpDelta(c.Qp, c.Delta), c.Want) << c.Qp << " + " << c.Delta;
}

// Two present neighbours give their average rounded up, a single one gives its own count, and none
// gives 0. The marks an 8x8 block leaves in its entries must not reach the result.
TEST(AvcCavlc, NcFromTheNeighbourCounts) {
    struct Case {
        int Block;
        uint8_t Left, Top;
        int Nc;
    } cases[] = {
        {0, 3, 5, 4},
        {0, 3, 4, 4},    // (3 + 4 + 1) / 2
        {0, 0, 0, 0},
        {0, 16, 16, 16},
        {0, NNZ_MISSING, NNZ_MISSING, 0},
        {0, NNZ_MISSING, 7, 7},
        {0, 6, NNZ_MISSING, 6},
        {0, NNZ_MISSING, 16, 16},
        {5, NNZ_8X8_MARK | 5, 3, 4}, // a counted 8x8 block at the left
        {5, NNZ_8X8_MARK, 9, 5},     // the top-left entry of an 8x8 block reads as 0
        {5, NNZ_8X8_MARK | 3, NNZ_MISSING, 3},
        {10, 2, NNZ_8X8_MARK | 6, 4}, // the mark is removed from the top count
        {10, NNZ_MISSING, NNZ_8X8_MARK | 11, 11},
        {16, 4, 8, 6},
        {21, NNZ_MISSING, 2, 2},
    };
    for (const Case& c : cases) {
        auto mb = NewState();
        const int pos = kAvcBlockPos[c.Block];
        mb->NnzCache[pos - 1] = c.Left;
        mb->NnzCache[pos - 8] = c.Top;
        EXPECT_EQ(AvcCavlcNc(mb.get(), c.Block), c.Nc)
            << "block " << c.Block << " left " << int(c.Left) << " top " << int(c.Top);
    }
}

// The strings follow the order of the syntax: coeff_token, signs of the trailing ones, remaining
// levels, total_zeros, runs. Levels come from the highest frequency down, so in the chroma DC case
// the first sign bit, 0, belongs to index 13 and the second, 1, makes index 12 negative.
TEST(AvcCavlc, HandMadeBitStrings) {
    // Values by scan index (maxNumCoeff 16, nC 0 unless given).
    struct Case {
        const char* Name;
        const char* Bits;
        int Nc, MaxNumCoeff;
        std::vector<std::pair<int, int>> Levels; // (scan index, value)
        int LastScanIdx;
    } cases[] = {
        {"one trailing one", "01" "0" "1", 0, 16, {{0, 1}}, 0},
        {"negative trailing one after 2 zeros", "01" "1" "010", 0, 16, {{2, -1}}, 2},
        // Prefix 15 with suffixLength 0: a 12-bit suffix plus 15, plus 2 for the first level
        // after fewer than three trailing ones: levelCode 32, level 17.
        {"prefix 15", "000101" "0000000000000001" "000000000000" "1", 0, 16, {{0, 17}}, 0},
        // Prefix 21: an 18-bit suffix; levelCode 30 + 2^18 - 4096 + 2, level 129041, which
        // saturates.
        {"prefix 21", "000101" "0000000000000000000001" "000000000000000000" "1", 0, 16, {{0, 32767}}, 0},
        // Prefix 14 with suffixLength 0: a 4-bit suffix; levelCode 14 + 5 + 2 = 21, level -11.
        {"prefix 14", "000101" "000000000000001" "0101" "1", 0, 16, {{0, -11}}, 0},
        // Three trailing ones, then a level of prefix 0: no +2, so level 1.
        {"three trailing ones", "000011" "000" "1" "00011", 0, 16, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, 3},
        // Two trailing ones, then a level of prefix 0: +2, so level 2.
        {"two trailing ones", "0000101" "00" "1" "0101", 0, 16, {{0, 2}, {1, 1}, {2, 1}}, 2},
        // Chroma DC fills scan indices 12-15: two trailing ones with total_zeros 0.
        {"chroma DC two levels", "001" "0" "1" "1", -1, 4, {{13, 1}, {12, -1}}, 13},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Reader> keep;
        // The appended 1010 is the marker read back as 0xA below.
        Reader* r = ReaderOf(std::string(c.Bits) + "1010", &keep);
        auto mb = NewState();
        // A negative Nc stands for chroma DC, which has no neighbour counts to set.
        const int block = c.Nc < 0 ? AVC_BLOCK_CHROMA_DC : 0;
        if (c.Nc >= 0)
            SetNc(mb.get(), block, c.Nc);
        alignas(16) int16_t coeffs[16];
        const int got = AvcCavlcBlock(&r->Br, mb.get(), coeffs, block, nullptr, AvcZigzag4x4,
                                      c.MaxNumCoeff);
        int16_t want[16] = {};
        for (auto [index, value] : c.Levels)
            want[AvcZigzag4x4[index]] = int16_t(value);
        EXPECT_EQ(got, int(c.Levels.size())) << c.Name;
        EXPECT_EQ(memcmp(coeffs, want, sizeof(want)), 0) << c.Name;
        EXPECT_EQ(mb->LastScanIdx, c.LastScanIdx) << c.Name;
        BitReaderRefill(&r->Br);
        EXPECT_EQ(BitReaderRead(&r->Br, 4), 0xAu) << c.Name;
    }
}

TEST(AvcCavlc, FullBlockReadsNoTotalZeros) {
    // Sixteen coefficients at maxNumCoeff 16 and fifteen at 15: the block ends after the
    // levels, so the marker follows at once.
    for (int maxNumCoeff : {16, 15}) {
        int32_t c[16] = {};
        // With a limit of 15 the list starts at index 1 and index 0 stays zero. No value is 1 or
        // -1, so there are no trailing ones and each level is coded in full.
        for (int i = 16 - maxNumCoeff; i < 16; i++)
            c[i] = (i % 3) ? 2 : -5;
        AvcBitWriter w;
        AvcWriteCavlcBlock(w, Codes(), c, 8, maxNumCoeff);
        w.U(8, 0x3C);
        Reader r(w);
        auto mb = NewState();
        SetNc(mb.get(), 0, 8);
        alignas(16) int16_t coeffs[16];
        EXPECT_EQ(AvcCavlcBlock(&r.Br, mb.get(), coeffs, 0, nullptr, AvcZigzag4x4, maxNumCoeff),
                  maxNumCoeff);
        BitReaderRefill(&r.Br);
        EXPECT_EQ(BitReaderRead(&r.Br, 8), 0x3Cu) << maxNumCoeff;
        EXPECT_EQ(mb->LastScanIdx, 15);
    }
}

TEST(AvcCavlc, PositionsOutsideTheBlockAreDropped) {
    struct Case {
        const char* Name;
        const char* Bits;
        int MaxNumCoeff;
        std::vector<std::pair<int, int>> Levels;
    } cases[] = {
        // One coefficient with total_zeros 15 at maxNumCoeff 15 would land at scan index 16.
        {"past the end", "01" "0" "000000001", 15, {}},
        // Two trailing ones, total_zeros 7, then a run of 14 with 7 zeros left: the second
        // coefficient would land at scan index -7.
        {"before the start", "001" "00" "0011" "00000000001", 16, {{8, 1}}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Reader> keep;
        Reader* r = ReaderOf(c.Bits, &keep);
        auto mb = NewState();
        // The guards lie directly against Coeffs: 32 bytes in front already satisfy its alignment,
        // so no padding could hide a stray write.
        struct {
            int16_t Guard[16];
            alignas(16) int16_t Coeffs[16];
            int16_t After[16];
        } block;
        // The fill also covers Coeffs, so the comparison with want shows that the decoder cleared
        // the block even though a coefficient was dropped.
        memset(&block, 0x55, sizeof(block));
        AvcCavlcBlock(&r->Br, mb.get(), block.Coeffs, 0, nullptr, AvcZigzag4x4, c.MaxNumCoeff);
        int16_t want[16] = {};
        for (auto [index, value] : c.Levels)
            want[AvcZigzag4x4[index]] = int16_t(value);
        EXPECT_EQ(memcmp(block.Coeffs, want, sizeof(want)), 0) << c.Name;
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(uint16_t(block.Guard[i]), 0x5555) << c.Name;
            EXPECT_EQ(uint16_t(block.After[i]), 0x5555) << c.Name;
        }
        // Just the upper bound is required here: a dropped position must not leave an index beyond
        // the sixteen-entry scan.
        EXPECT_LE(mb->LastScanIdx, 15) << c.Name;
    }
}

TEST(AvcCavlc, LumaDcHadamardAndChromaDc) {
    std::mt19937 rng(9);
    // Raster position of each 4x4 block in decoding order, which goes through one 8x8 quarter
    // after another: block 2 is at raster 4, the start of the second row.
    static constexpr int kRasterOfBlock[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
    const int h[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    for (int round = 0; round < 60; round++) {
        int32_t byScan[16] = {};
        // Round 0 keeps both DC blocks empty, and the outputs must then be zero.
        if (round > 0) {
            for (int32_t& v : byScan) {
                if (rng() % 2)
                    v = int32_t(rng() % 401) - 200;
            }
        }
        int32_t dc[16] = {}; // raster
        for (int i = 0; i < 16; i++)
            dc[AvcZigzag4x4[i]] = byScan[i];
        const int32_t scale = int32_t(rng() % 20000) + 640;
        AvcBitWriter w;
        AvcWriteCavlcBlock(w, Codes(), byScan, 3, 16);
        int32_t chroma[16] = {};
        for (int i = 12; i < 16; i++)
            chroma[i] = round > 0 ? int32_t(rng() % 41) - 20 : 0;
        // Written right behind the luma block and read by the same reader, so the chroma values
        // come out right just when the luma block consumed its exact bits.
        AvcWriteCavlcBlock(w, Codes(), chroma, -1, 4);
        Reader r(w);
        auto mb = NewState();
        SetNc(mb.get(), 0, 3);
        alignas(16) int16_t coeffs[16];
        int32_t out[16];
        AvcCavlcLumaDc(&r.Br, mb.get(), coeffs, AvcZigzag4x4, scale, out);
        for (int b = 0; b < 16; b++) {
            const int y = kRasterOfBlock[b] / 4, x = kRasterOfBlock[b] % 4;
            int64_t f = 0;
            for (int i = 0; i < 4; i++)
                for (int j = 0; j < 4; j++)
                    f += int64_t(h[y][i]) * dc[4 * i + j] * h[j][x];
            // The transform is summed directly as h * dc * h, h being symmetric. With a lone DC of
            // 10 and scale 640, f is 10 for each block and the result is (6400 + 128) >> 8 = 25.
            EXPECT_EQ(out[b], Sat((f * scale + 128) >> 8)) << "round " << round << " block " << b;
        }
        int32_t cout[4];
        AvcCavlcChromaDc(&r.Br, mb.get(), coeffs, AvcZigzag4x4, scale, cout);
        const int32_t c0 = chroma[12], c1 = chroma[13], c2 = chroma[14], c3 = chroma[15];
        const int64_t f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3,
                              c0 - c1 - c2 + c3};
        // The 2x2 transform is scaled without a rounding term: c0 = 4 and c1 = 1 with scale 640
        // give f[0] = 5 and 3200 >> 7 = 25, then f[1] = 3 and 1920 >> 7 = 15.
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(cout[i], Sat((f[i] * scale) >> 7)) << "round " << round << " " << i;
    }
}

} // namespace

namespace {

// The nC rule restated for the writer's side. A sum of 128 or more is not halved, which lets the
// count beside a missing neighbour through unchanged. The mark is removed from the top entry; one
// in the left entry stays in the sum and is left to the final & 31.
int NcRule(int left, int top) {
    const int sum = left + (top & ~NNZ_8X8_MARK);
    return (sum < 128 ? (sum + 1) >> 1 : sum) & 31;
}

TEST(AvcCavlc, EightByEightAsFourInterleavedBlocks) {
    std::mt19937 rng(88);
    const uint8_t neighbours[] = {NNZ_MISSING, 0, 2, 5, 16, NNZ_8X8_MARK, NNZ_8X8_MARK | 3};
    int32_t row[64];
    for (int32_t& f : row)
        f = int32_t(rng() % 3000) + 16;
    for (int round = 0; round < 150; round++) {
        int32_t c[64] = {}; // by 8x8 scan index
        const int density = int(rng() % 4);
        for (int32_t& v : c) {
            if (density && int(rng() % 8) < density)
                v = RandomLevel(rng);
        }
        auto mb = NewState();
        // 8x8 block 0: sub-blocks at positions 12, 13, 20, 21; left 11, 19; top 4, 5.
        for (int pos : {11, 19, 4, 5})
            mb->NnzCache[pos] = neighbours[rng() % 7];
        // A private copy of the counts, updated as the sub-blocks are written, since later ones
        // have earlier ones as neighbours: sub-block 1 has 0 at its left, and 3 has 2 at its left
        // and 1 above.
        uint8_t counts[48];
        memcpy(counts, mb->NnzCache, sizeof(counts));
        AvcBitWriter w;
        for (int k = 0; k < 4; k++) {
            int32_t sub[16];
            int total = 0;
            for (int i = 0; i < 16; i++) {
                // Coefficient j of the 8x8 scan goes to sub-block j % 4 at index j / 4: j = 37 is
                // index 9 of sub-block 1.
                sub[i] = c[4 * i + k];
                total += sub[i] != 0;
            }
            const int pos = kAvcBlockPos[k];
            AvcWriteCavlcBlock(w, Codes(), sub, NcRule(counts[pos - 1], counts[pos - 8]), 16);
            counts[pos] = uint8_t(total);
        }
        w.U(16, 0xBEEF);
        Reader r(w);
        alignas(16) int16_t coeffs[80];
        memset(coeffs, 0x77, sizeof(coeffs));
        const int last = AvcCavlc8x8(&r.Br, mb.get(), coeffs, 0, row);
        int wantLast = -1;
        for (int j = 0; j < 64; j++) {
            const int pos = AvcZigzag8x8[j];
            // The 64 coefficients of block 0 are expected from entry 16 on; the sixteen entries
            // before them are not compared.
            EXPECT_EQ(coeffs[16 + pos], Sat((int64_t(c[j]) * row[pos] + 32) >> 6))
                << "round " << round << " scan index " << j;
            if (c[j])
                wantLast = j;
        }
        EXPECT_EQ(last, wantLast) << "round " << round;
        for (int k = 0; k < 4; k++) {
            const int pos = kAvcBlockPos[k];
            // An empty 8x8 block stores plain zeros. Otherwise all four entries carry the mark,
            // and the first holds the mark alone, so later blocks see a count of 0 there whatever
            // sub-block 0 contained.
            const int want = wantLast < 0 ? 0 : k == 0 ? NNZ_8X8_MARK : counts[pos] + NNZ_8X8_MARK;
            EXPECT_EQ(mb->NnzCache[pos], want) << "round " << round << " sub-block " << k;
        }
        BitReaderRefill(&r.Br);
        EXPECT_EQ(BitReaderRead(&r.Br, 16), 0xBEEFu) << "round " << round;
    }
}

} // namespace
