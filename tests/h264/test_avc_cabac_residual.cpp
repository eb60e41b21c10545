// CABAC residual blocks and mb_qp_delta: blocks written by the test encoder with the standard's
// binarisation and contexts decode to the same coefficients, scaled and placed, and leave every
// context state where the encoder left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "h264/avc_cabac_residual.h"
#include "h264/avc_mb_state.h"
#include "tests/h264/avc_cabac_syntax_writer.h"

namespace avc_cabac_residual_test {

struct BlockCase {
    int Category;
    int Block;     // block index for 4x4 and AC blocks, 8x8 block, or 1/2 for Cb/Cr DC
    int Left, Top; // neighbour entries: NnzCache values, or CbpWord neighbour bits for DC
    std::vector<int> Levels; // by index within the block's list
    std::vector<int32_t> Row;
};

int ListLength(int category) {
    return category == 5 ? 64 : category == 3 ? 4 : (category == 1 || category == 4) ? 15 : 16;
}
int FirstIndex(int category) {
    return category == 3 ? 12 : (category == 1 || category == 4) ? 1 : 0;
}

const uint8_t* ScanOf(int category) { return category == 5 ? AvcZigzag8x8 : AvcZigzag4x4; }

int16_t Sat(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

// Sets the neighbour state the case asks for and returns the coded_block_flag increment.
int PrepareNeighbours(AvcMbState* mb, const BlockCase& b) {
    if (b.Category == 0 || b.Category == 3) {
        const int bit = 6 + (b.Category == 0 ? 0 : b.Block);
        mb->CbpWord = uint32_t(b.Left) << (bit + 10) | uint32_t(b.Top) << (bit + 20);
        return b.Left + 2 * b.Top;
    }
    if (b.Category == 5)
        return 0;
    const int pos = kAvcBlockPos[b.Block];
    mb->NnzCache[pos - 1] = uint8_t(b.Left);
    mb->NnzCache[pos - 8] = uint8_t(b.Top);
    return (b.Left != 0) + 2 * (b.Top != 0);
}

void WriteBlock(AvcCabacSyntaxWriter* w, const BlockCase& b, int cbfInc) {
    w->Block(b.Category, cbfInc, b.Levels);
}

// Decodes one block and checks it against the levels.
void DecodeAndCheck(AvcCabac* c, uint8_t* states, AvcMbState* mb, const BlockCase& b) {
    PrepareNeighbours(mb, b);
    int16_t coeffs[64];
    std::fill(coeffs, coeffs + 64, int16_t(0x5555));
    const int n = ListLength(b.Category);
    const int first = FirstIndex(b.Category);
    const uint8_t* scan = ScanOf(b.Category);
    int last = -1;
    for (int i = 0; i < n; ++i)
        if (b.Levels[size_t(i)])
            last = first + i;
    const int32_t* row = b.Row.empty() ? nullptr : b.Row.data();
    int coded;
    if (b.Category == 5) {
        coded = 1;
        ASSERT_EQ(AvcCabacBlock8x8(c, states, mb, coeffs, b.Block, row), last);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(mb->NnzCache[kAvcBlockPos[b.Block + k]], 1);
    } else if (b.Category == 0 || b.Category == 3) {
        coded = AvcCabacBlockRaw(c, states, mb, coeffs, b.Category, b.Category == 0 ? 0 : b.Block, scan);
        const int bit = 6 + (b.Category == 0 ? 0 : b.Block);
        EXPECT_EQ((mb->CbpWord >> bit) & 1, uint32_t(coded));
    } else {
        coded = AvcCabacBlock(c, states, mb, coeffs, b.Block, b.Category, row, scan);
        EXPECT_EQ(mb->NnzCache[kAvcBlockPos[b.Block]], coded);
    }
    ASSERT_EQ(coded, last >= 0 ? 1 : 0);
    if (!coded)
        return;
    EXPECT_EQ(mb->LastScanIdx, last);
    const int size = b.Category == 5 ? 64 : 16;
    std::vector<int16_t> expected(size_t(size), 0);
    for (int i = 0; i < n; ++i) {
        const int pos = scan[first + i];
        const int64_t level = b.Levels[size_t(i)];
        expected[size_t(pos)] = row ? Sat((level * row[pos] + 32) >> 6) : Sat(level);
    }
    for (int p = 0; p < size; ++p)
        ASSERT_EQ(coeffs[p], expected[size_t(p)]) << "category " << b.Category << " position " << p;
}

std::unique_ptr<AvcMbState> NewMbState() {
    auto mb = std::make_unique<AvcMbState>();
    AvcMbStateInit(mb.get());
    return mb;
}

int RandomLevel(std::mt19937& rng) {
    const int kind = int(rng() % 100);
    int magnitude;
    if (kind < 55)
        magnitude = 1;
    else if (kind < 85)
        magnitude = 2 + int(rng() % 4);
    else if (kind < 95)
        magnitude = 6 + int(rng() % 40);       // around the prefix's end
    else
        magnitude = 15 + int(rng() % 32754);   // long suffixes, up to the largest legal level
    return rng() & 1 ? -magnitude : magnitude;
}

BlockCase RandomBlock(std::mt19937& rng) {
    BlockCase b;
    b.Category = int(rng() % 6);
    const int n = ListLength(b.Category);
    b.Levels.assign(size_t(n), 0);
    const int density = int(rng() % 100);
    for (int& v : b.Levels)
        if (int(rng() % 100) < density / 2)
            v = RandomLevel(rng);
    if (b.Category == 5 && std::all_of(b.Levels.begin(), b.Levels.end(), [](int v) { return v == 0; }))
        b.Levels[rng() % 64] = RandomLevel(rng); // an 8x8 block is always coded
    static constexpr uint8_t kNnz[4] = {0, 1, 0x80, 0x10};
    switch (b.Category) {
    case 0:
        b.Block = 0;
        break;
    case 3:
        b.Block = 1 + int(rng() % 2);
        break;
    case 4:
        b.Block = 16 + int(rng() % 8);
        break;
    case 5:
        b.Block = 4 * int(rng() % 4);
        break;
    default:
        b.Block = int(rng() % 16);
    }
    if (b.Category == 0 || b.Category == 3) {
        b.Left = int(rng() & 1);
        b.Top = int(rng() & 1);
    } else {
        b.Left = kNnz[rng() % 4];
        b.Top = kNnz[rng() % 4];
    }
    if (b.Category != 0 && b.Category != 3) {
        b.Row.resize(64);
        for (int32_t& f : b.Row)
            f = rng() % 16 == 0 ? int32_t(rng() % 2000000) : int32_t(16 + rng() % 2000);
    }
    return b;
}

void InitStates(uint8_t* states, std::mt19937& rng) {
    AvcCabacInitStates(states, int(rng() % 2), int(rng() % 3), int(rng() % 52));
}

TEST(AvcCabacResidual, RandomBlocksOfEveryCategoryDecodeToTheirScaledLevels) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        uint8_t states[AVC_CABAC_CONTEXTS];
        InitStates(states, rng);
        AvcCabacSyntaxWriter w(states);
        auto mb = NewMbState();
        std::vector<BlockCase> blocks;
        for (int i = 0; i < 60; ++i) {
            blocks.push_back(RandomBlock(rng));
            WriteBlock(&w, blocks.back(), PrepareNeighbours(mb.get(), blocks.back()));
        }
        const std::vector<uint8_t> stream = w.Finish();
        AvcCabac c{};
        AvcCabacStart(&c, stream.data(), 0, uint32_t(stream.size()));
        for (const BlockCase& b : blocks)
            ASSERT_NO_FATAL_FAILURE(DecodeAndCheck(&c, states, mb.get(), b));
        EXPECT_EQ(AvcCabacTerminate(&c), 1);
        EXPECT_TRUE(SameStates(w, states));
    }
}

TEST(AvcCabacResidual, QpDeltaRoundTripsWithItsFirstContextFollowingThePreviousDelta) {
    std::mt19937 rng(7);
    uint8_t states[AVC_CABAC_CONTEXTS];
    InitStates(states, rng);
    AvcCabacSyntaxWriter w(states);
    std::vector<int> deltas;
    int prev = 0;
    for (int i = 0; i < 400; ++i) {
        const int d = rng() % 3 == 0 ? 0 : int(rng() % 52) - 26;
        deltas.push_back(d);
        w.QpDelta(d, prev);
        prev = d != 0;
    }
    const std::vector<uint8_t> stream = w.Finish();
    AvcCabac c{};
    AvcCabacStart(&c, stream.data(), 0, uint32_t(stream.size()));
    uint8_t nonZero = 0;
    for (int d : deltas) {
        ASSERT_EQ(AvcCabacQpDelta(&c, states, &nonZero), d);
        EXPECT_EQ(nonZero, d != 0);
    }
    EXPECT_EQ(AvcCabacTerminate(&c), 1);
    EXPECT_TRUE(SameStates(w, states));
}

// The contexts of small cases, decision by decision (context index, bin).
TEST(AvcCabacResidual, ContextsOfTheMapAndLevelsFollowTheRules) {
    using Trace = std::vector<std::pair<int, int>>;
    const auto sigRun = [](int base, int count) {
        Trace t;
        for (int i = 0; i < count; ++i)
            t.push_back({base + i, 0});
        return t;
    };
    const auto join = [](std::initializer_list<Trace> parts) {
        Trace t;
        for (const Trace& p : parts)
            t.insert(t.end(), p.begin(), p.end());
        return t;
    };
    std::vector<int> map14(16, 0);
    map14[14] = 1;
    map14[15] = -2;
    const struct {
        const char* Name;
        BlockCase Block;
        Trace Expected;
    } cases[] = {
        // The map runs to index 14 without a last flag: 15 is significant and its level
        // (2, first bin context +1) comes before index 14's (1, context +0 after a 2).
        {"map to 14", {2, 0, 0, 0, map14, {}},
         join({{{93, 1}}, sigRun(134, 14), {{148, 1}, {209, 0}, {248, 1}, {252, 0}, {247, 0}}})},
        // Chroma DC: significance flags of indices 12-14 only, 15 inferred.
        {"chroma DC", {3, 1, 0, 0, {0, 0, 0, 3}, {}},
         {{97, 1}, {149, 0}, {150, 0}, {151, 0}, {258, 1}, {262, 1}, {262, 0}}},
        // Levels 1, 1, 2, 1 in decoding order: first bins +1, +2, +3, then +0 after the 2;
        // the 2's second bin +5.
        {"levels 1 1 2 1", {2, 0, 1, 1, {1, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
         {{96, 1}, {134, 1}, {195, 0}, {135, 1}, {196, 0}, {136, 1}, {197, 0}, {137, 1}, {198, 1},
          {248, 0}, {249, 0}, {250, 1}, {252, 0}, {247, 0}}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Name);
        uint8_t states[AVC_CABAC_CONTEXTS];
        AvcCabacInitStates(states, 1, 0, 30);
        AvcCabacSyntaxWriter w(states);
        auto mb = NewMbState();
        WriteBlock(&w, t.Block, PrepareNeighbours(mb.get(), t.Block));
        EXPECT_EQ(w.Trace, t.Expected);
        const std::vector<uint8_t> stream = w.Finish();
        AvcCabac c{};
        AvcCabacStart(&c, stream.data(), 0, uint32_t(stream.size()));
        ASSERT_NO_FATAL_FAILURE(DecodeAndCheck(&c, states, mb.get(), t.Block));
        EXPECT_EQ(AvcCabacTerminate(&c), 1);
        EXPECT_TRUE(SameStates(w, states));
    }

    const struct {
        int Delta;
        Trace Expected;
    } deltas[] = {{2, {{60, 1}, {62, 1}, {63, 1}, {63, 0}}}, {-1, {{60, 1}, {62, 1}, {63, 0}}}};
    for (const auto& t : deltas) {
        uint8_t states[AVC_CABAC_CONTEXTS];
        AvcCabacInitStates(states, 1, 0, 30);
        AvcCabacSyntaxWriter w(states);
        w.QpDelta(t.Delta, 0);
        EXPECT_EQ(w.Trace, t.Expected) << t.Delta;
        const std::vector<uint8_t> stream = w.Finish();
        AvcCabac c{};
        AvcCabacStart(&c, stream.data(), 0, uint32_t(stream.size()));
        uint8_t nonZero = 0;
        EXPECT_EQ(AvcCabacQpDelta(&c, states, &nonZero), t.Delta);
    }
}

// Missing neighbours count as coded for an intra macroblock and as not coded for an inter
// one, in the 4x4 flags (NnzCache edges) and the DC flags (cbp word neighbour fields).
TEST(AvcCabacResidual, MissingNeighboursCountAsCodedOnlyForIntraMacroblocks) {
    const struct {
        uint32_t Flags;
        int Inc4x4;  // block 0 with a missing left and a coded top neighbour
        int IncDc;   // the Intra 16x16 DC flag with both neighbours missing
    } cases[] = {{MBF_INTRA | MBF_SHAPE_16X16, 3, 3}, {MBF_SHAPE_16X16 | MBF_L0_P0, 2, 0}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Flags);
        auto mb = NewMbState();
        AvcMbStatePictureStart(mb.get());
        mb->MbAddr = 64 + 1;
        mb->FirstMb = 0;
        mb->WidthMbs = 4;
        mb->NbFlagsA = MBF_UNAVAILABLE;
        mb->NbFlagsB = MBF_SHAPE_16X16;
        std::fill(mb->RowNnz[1], mb->RowNnz[1] + 8, uint8_t(1));
        AvcCabacNnzEdges(mb.get(), t.Flags);
        const int pos = kAvcBlockPos[0];
        EXPECT_EQ((mb->NnzCache[pos - 1] != 0) + 2 * (mb->NnzCache[pos - 8] != 0), t.Inc4x4);

        mb->NbFlagsB = MBF_UNAVAILABLE;
        mb->CbpWord = AvcCabacNeighbourWord(mb.get(), t.Flags);
        const int incDc = int((mb->CbpWord >> 16) & 1) + 2 * int((mb->CbpWord >> 26) & 1);
        EXPECT_EQ(incDc, t.IncDc);
        // And the decoder takes that context: a DC block written with it decodes back.
        uint8_t states[AVC_CABAC_CONTEXTS];
        AvcCabacInitStates(states, 1, 0, 20);
        AvcCabacSyntaxWriter w(states);
        std::vector<int> levels(16, 0);
        levels[0] = 5;
        w.Block(0, t.IncDc, levels);
        const std::vector<uint8_t> stream = w.Finish();
        AvcCabac c{};
        AvcCabacStart(&c, stream.data(), 0, uint32_t(stream.size()));
        int16_t coeffs[16];
        ASSERT_EQ(AvcCabacBlockRaw(&c, states, mb.get(), coeffs, 0, 0, AvcZigzag4x4), 1);
        EXPECT_EQ(coeffs[0], 5);
        EXPECT_TRUE(SameStates(w, states));
    }
}

// Levels whose product with the factor leaves 32 bits saturate instead of wrapping, and an
// Exp-Golomb suffix of more than sixteen ones stops at sixteen: malformed data stays bounded.
TEST(AvcCabacResidual, HugeLevelsSaturateAndLongSuffixesAreCapped) {
    uint8_t states[AVC_CABAC_CONTEXTS];
    AvcCabacInitStates(states, 1, 0, 26);
    AvcCabacSyntaxWriter w(states);
    std::vector<int> levels(16, 0);
    levels[0] = 32768;
    levels[1] = -32768;
    w.Block(2, 0, levels);
    std::vector<uint8_t> stream = w.Finish();
    auto mb = NewMbState();
    std::vector<int32_t> row(16, 1 << 20); // 32768 x 2^20 is far beyond 32 bits
    AvcCabac c{};
    AvcCabacStart(&c, stream.data(), 0, uint32_t(stream.size()));
    int16_t coeffs[16];
    ASSERT_EQ(AvcCabacBlock(&c, states, mb.get(), coeffs, 0, 2, row.data(), AvcZigzag4x4), 1);
    EXPECT_EQ(coeffs[AvcZigzag4x4[0]], 32767);
    EXPECT_EQ(coeffs[AvcZigzag4x4[1]], -32768);

    // All ones: every prefix and suffix bin is 1; the decoder stops each suffix at sixteen
    // ones and never holds fewer bits than a bin needs.
    const std::vector<uint8_t> ones(4096, 0xFF);
    for (uint32_t start = 0; start < 8; ++start) {
        AvcCabacInitStates(states, 1, 0, 26);
        AvcCabacStart(&c, ones.data(), start, uint32_t(ones.size()));
        std::vector<int32_t> unit(16, 64);
        AvcCabacBlock(&c, states, mb.get(), coeffs, 0, 2, unit.data(), AvcZigzag4x4);
        EXPECT_GE(AvcCabacHeldBits(&c), 1);
        EXPECT_LT(AvcCabacBitPosition(&c), int64_t(ones.size()) * 8);
    }
}

// I_PCM samples are taken only when all 384 lie inside the data; the engine then restarts
// after them, and bytes past the end read as zeros.
TEST(AvcCabacResidual, PcmSamplesMustLieInsideTheData) {
    const struct {
        int Tail; // bytes after the samples: negative cuts the samples short
        bool Taken;
    } cases[] = {{-1, false}, {-384, false}, {0, true}, {1, true}, {40, true}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Tail);
        uint8_t states[AVC_CABAC_CONTEXTS];
        AvcCabacInitStates(states, 1, 0, 26);
        AvcCabacSyntaxWriter w(states);
        w.Decision(3, 1);
        w.Terminate(1); // I_PCM: the code ends here
        std::vector<uint8_t> stream = w.Enc.Out.Bytes;
        const size_t pcmAt = stream.size();
        AvcCabacSyntaxWriter after(states);
        after.Decision(5, 1);
        const std::vector<uint8_t> tail = after.Finish();
        const int size = int(pcmAt) + 384 + t.Tail;
        for (int i = 0; int(stream.size()) < size; ++i)
            stream.push_back(int(stream.size()) < int(pcmAt) + 384 ? uint8_t(i) : tail[size_t(i - 384) % tail.size()]);
        stream.resize(size_t(size));
        std::vector<uint8_t> exact(stream); // exactly sized: a read past it is an overread
        AvcCabac c{};
        AvcCabacStart(&c, exact.data(), 0, uint32_t(exact.size()));
        ASSERT_EQ(AvcCabacDecision(&c, &states[3]), 1);
        ASSERT_EQ(AvcCabacTerminate(&c), 1);
        const AvcCabac before = c;
        const uint8_t* samples = nullptr;
        ASSERT_EQ(AvcCabacPcmSamples(&c, &samples), t.Taken);
        if (!t.Taken) {
            EXPECT_EQ(c.Next, before.Next);
            EXPECT_EQ(c.Low, before.Low);
            continue;
        }
        EXPECT_EQ(samples, exact.data() + pcmAt);
        EXPECT_EQ(samples[0], 0);
        EXPECT_EQ(samples[383], uint8_t(383));
        if (t.Tail == 40) {
            EXPECT_EQ(AvcCabacDecision(&c, &states[5]), 1);
        }
        for (int i = 0; i < 200; ++i)
            AvcCabacBypass(&c); // past the end: zeros, no overread
    }
}

} // namespace
