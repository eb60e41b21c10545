// The CABAC engine against an encoder written from the standard's encoding process, its tables
// at the values the standard prints, and the context initialisation against its formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "h264/avc_cabac.h"
#include "tests/h264/avc_cabac_encoder.h"

namespace {

enum class BinKind { Decision, Bypass, Terminate };

struct TestBin {
    BinKind Kind;
    int Context;
    int Value;
};

AvcCabac EngineOver(const std::vector<uint8_t>& bytes, uint32_t start = 0) {
    AvcCabac c{};
    AvcCabacStart(&c, bytes.data(), start, uint32_t(bytes.size()));
    return c;
}

// Random bins: decisions on a few contexts, each biased its own way so that both long MPS runs
// and LPS switches occur, runs of bypass bins as long as an Exp-Golomb suffix with its sign,
// and now and then a terminating 0.
std::vector<TestBin> RandomBins(std::mt19937& rng, int count) {
    std::uniform_int_distribution<int> contexts(0, AVC_CABAC_CONTEXTS - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<int> bias(AVC_CABAC_CONTEXTS);
    for (int& b : bias)
        b = percent(rng);
    std::vector<TestBin> bins;
    while (int(bins.size()) < count) {
        const int kind = percent(rng);
        if (kind < 80) {
            // A hot context now and then, as syntax elements reuse theirs.
            const int ctx = percent(rng) < 50 ? contexts(rng) % 8 : contexts(rng);
            bins.push_back({BinKind::Decision, ctx, percent(rng) < bias[ctx] ? 1 : 0});
        } else if (kind < 97) {
            const int run = 1 + percent(rng) % 17;
            for (int i = 0; i < run; ++i)
                bins.push_back({BinKind::Bypass, 0, percent(rng) & 1});
        } else {
            bins.push_back({BinKind::Terminate, 0, 0});
        }
    }
    bins.push_back({BinKind::Terminate, 0, 1});
    return bins;
}

std::vector<AvcCabacTestContext> ContextsOf(const uint8_t* states) {
    std::vector<AvcCabacTestContext> contexts;
    for (int i = 0; i < AVC_CABAC_CONTEXTS; ++i)
        contexts.push_back(AvcCabacContextOf(states[i]));
    return contexts;
}

void Encode(AvcCabacTestEncoder* e, std::vector<AvcCabacTestContext>* contexts, const std::vector<TestBin>& bins) {
    for (const TestBin& bin : bins) {
        if (bin.Kind == BinKind::Decision)
            e->Decision(&(*contexts)[bin.Context], bin.Value);
        else if (bin.Kind == BinKind::Bypass)
            e->Bypass(bin.Value);
        else
            e->Terminate(bin.Value);
    }
}

// Decodes the bins' kinds and contexts; the first differing bin's index, or -1.
int DecodeAndCompare(AvcCabac* c, uint8_t* states, const std::vector<TestBin>& bins) {
    for (size_t i = 0; i < bins.size(); ++i) {
        const TestBin& bin = bins[i];
        int value;
        if (bin.Kind == BinKind::Decision)
            value = AvcCabacDecision(c, &states[bin.Context]);
        else if (bin.Kind == BinKind::Bypass)
            value = AvcCabacBypass(c);
        else
            value = AvcCabacTerminate(c);
        if (value != bin.Value || AvcCabacHeldBits(c) < 1)
            return int(i);
    }
    return -1;
}

void ExpectSameContexts(const std::vector<AvcCabacTestContext>& encoder, const uint8_t* states) {
    for (int i = 0; i < AVC_CABAC_CONTEXTS; ++i) {
        const AvcCabacTestContext d = AvcCabacContextOf(states[i]);
        ASSERT_EQ(d.PStateIdx, encoder[i].PStateIdx) << "context " << i;
        ASSERT_EQ(d.ValMps, encoder[i].ValMps) << "context " << i;
    }
}

TEST(AvcCabac, RandomBinsFromTheStandardsEncoderDecodeBackWithTheSameStates) {
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        uint8_t states[AVC_CABAC_CONTEXTS];
        AvcCabacInitStates(states, seed % 4 == 3, int(seed % 3), int(rng() % 52));
        std::vector<AvcCabacTestContext> contexts = ContextsOf(states);
        const std::vector<TestBin> bins = RandomBins(rng, 4000);
        AvcCabacTestEncoder e;
        Encode(&e, &contexts, bins);
        // An exact-size heap copy: a load past its end would be an overread.
        const std::vector<uint8_t> stream = e.Out.Bytes;

        AvcCabac c = EngineOver(stream);
        ASSERT_EQ(DecodeAndCompare(&c, states, bins), -1);
        ExpectSameContexts(contexts, states);
        // The window ends on the stop bit, the last bit the flush wrote.
        EXPECT_EQ(AvcCabacBitPosition(&c), int64_t(e.BitCount()));
    }
}

TEST(AvcCabac, PcmSamplesStartAtTheNextByteAndTheEngineRestartsAfterThem) {
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 7919);
        uint8_t states[AVC_CABAC_CONTEXTS];
        AvcCabacInitStates(states, 1, 0, 26);
        std::vector<AvcCabacTestContext> contexts = ContextsOf(states);
        // Lengths vary so that the flush ends at every bit of a byte.
        const std::vector<TestBin> before = RandomBins(rng, 50 + int(seed) * 37);
        const std::vector<TestBin> after = RandomBins(rng, 300);
        AvcCabacTestEncoder first;
        Encode(&first, &contexts, before);
        std::vector<uint8_t> stream = first.Out.Bytes;   // the alignment zero bits are the tail
        const uint32_t pcmAt = uint32_t(stream.size());
        std::vector<uint8_t> samples(384);
        for (uint8_t& s : samples)
            s = uint8_t(rng());
        stream.insert(stream.end(), samples.begin(), samples.end());
        AvcCabacTestEncoder second;
        Encode(&second, &contexts, after);
        stream.insert(stream.end(), second.Out.Bytes.begin(), second.Out.Bytes.end());

        AvcCabac c = EngineOver(stream);
        ASSERT_EQ(DecodeAndCompare(&c, states, before), -1);
        ASSERT_EQ(AvcCabacPcmStart(&c), pcmAt);
        ASSERT_EQ(std::memcmp(stream.data() + pcmAt, samples.data(), samples.size()), 0);
        AvcCabacStart(&c, stream.data(), pcmAt + uint32_t(samples.size()), uint32_t(stream.size()));
        ASSERT_EQ(DecodeAndCompare(&c, states, after), -1);
        ExpectSameContexts(contexts, states);
    }
}

TEST(AvcCabac, TablesHoldTheStandardsValues) {
    const struct {
        int PStateIdx;
        uint8_t Lps[4];
    } rows[] = {{0, {128, 176, 208, 240}}, {1, {128, 167, 197, 227}}, {32, {27, 33, 39, 45}},
                {61, {6, 7, 9, 10}},       {62, {6, 7, 8, 9}},        {63, {2, 2, 2, 2}}};
    for (const auto& row : rows)
        for (int q = 0; q < 4; ++q)
            EXPECT_EQ(AvcCabacRangeLps[row.PStateIdx][q], row.Lps[q]) << row.PStateIdx << "," << q;
    // The decoder's layout: every state byte of a pStateIdx, at every range of its quarter.
    for (int s = 0; s < 256; ++s)
        for (uint32_t range = 256; range < 512; ++range)
            ASSERT_EQ((&AvcCabacLpsByState[0][0])[(range & 0xC0) << 2 | uint32_t(s)], AvcCabacRangeLps[s >> 2][(range >> 6) & 3])
                << s << "," << range;

    for (int r = 0; r < 512; ++r) {
        int shift = 0;
        while (r != 0 && (r << shift) < 256)
            ++shift;
        EXPECT_EQ(AvcCabacRenorm[r], shift) << r;
    }

    // Every state byte, with either last bin, against the standard's transition rules.
    for (int s = 0; s < 256; ++s) {
        const AvcCabacTestContext ctx = AvcCabacContextOf(uint8_t(s));
        const int mps = AvcCabacNextState[0][s];
        EXPECT_EQ(mps >> 2, AvcTransIdxMps(ctx.PStateIdx)) << s;
        EXPECT_EQ((mps >> 1) & 1, ctx.ValMps) << s;
        EXPECT_EQ(mps & 1, ctx.ValMps) << s;
        const int lps = AvcCabacNextState[1][s];
        EXPECT_EQ(lps >> 2, kAvcTransIdxLps[ctx.PStateIdx]) << s;
        EXPECT_EQ((lps >> 1) & 1, ctx.PStateIdx == 0 ? 1 - ctx.ValMps : ctx.ValMps) << s;
        EXPECT_EQ(lps & 1, 1 - ctx.ValMps) << s;
    }
}

TEST(AvcCabac, AnLpsAtStateZeroFlipsTheMostProbableSymbol) {
    const struct {
        uint8_t State;
        uint8_t After;
        int Bin;
    } cases[] = {{0, 3, 1}, {2, 0, 0}, {1, 3, 1}, {3, 0, 0}};
    for (const auto& c : cases) {
        // All ones in the stream: the offset lies in the LPS interval.
        const std::vector<uint8_t> ones(8, 0xFF);
        AvcCabac engine = EngineOver(ones);
        uint8_t state = c.State;
        EXPECT_EQ(AvcCabacDecision(&engine, &state), c.Bin) << int(c.State);
        EXPECT_EQ(state, c.After) << int(c.State);
    }
}

TEST(AvcCabac, AnLpsAtState62RenormalisesByTheRangeItLeaves) {
    const std::vector<uint8_t> ones(8, 0xFF);
    const struct {
        uint32_t Range;
        uint32_t RangeAfter;
        int Shift;
    } cases[] = {
        {510, 9 << 5, 5},   // right after the start: rLPS 9
        {300, 6 << 6, 6},   // below 320: rLPS 6
        {256, 6 << 6, 6},
        {320, 7 << 6, 6},
        {384, 8 << 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Range);
        AvcCabac engine = EngineOver(ones);
        engine.Range = c.Range;
        // The top of the interval, an LPS: the offset Range - 1 with every bit held below it
        // a one, the marker under them left where it is.
        const uint32_t marker = engine.Low & (0u - engine.Low);
        engine.Low = (c.Range << AVC_CABAC_LOW_SHIFT) - marker;
        const int64_t position = AvcCabacBitPosition(&engine);
        uint8_t state = 4 * 62;
        EXPECT_EQ(AvcCabacDecision(&engine, &state), 1);
        EXPECT_EQ(engine.Range, c.RangeAfter);
        EXPECT_EQ(AvcCabacBitPosition(&engine), position + c.Shift);
        EXPECT_EQ(state, 4 * 38 + 1);
    }
}

TEST(AvcCabac, TerminateRenormalisesOnlyAfterAZeroBin) {
    const std::vector<uint8_t> ones(8, 0xFF);
    AvcCabac engine = EngineOver(ones);
    const int64_t position = AvcCabacBitPosition(&engine);
    EXPECT_EQ(AvcCabacTerminate(&engine), 1);
    EXPECT_EQ(AvcCabacBitPosition(&engine), position);
    EXPECT_EQ(engine.Range, 508u);

    const std::vector<uint8_t> zeros(8, 0);
    AvcCabac low = EngineOver(zeros);
    low.Range = 257;
    EXPECT_EQ(AvcCabacTerminate(&low), 0);
    EXPECT_EQ(low.Range, 255u * 2);
    EXPECT_EQ(AvcCabacBitPosition(&low), position + 1);
}

TEST(AvcCabac, BytesPastTheDataAreZerosAndThePositionKeepsCounting) {
    // Exactly three bytes on the heap: any load past them is an overread.
    const std::vector<uint8_t> data = {0xFF, 0xFF, 0xFF};
    AvcCabac c = EngineOver(data);
    uint8_t states[AVC_CABAC_CONTEXTS];
    AvcCabacInitStates(states, 1, 0, 30);
    const int64_t stopBit = 23;
    int64_t last = AvcCabacBitPosition(&c);
    int pastEndAt = -1;
    for (int i = 0; i < 20000; ++i) {
        if (i % 3 == 0)
            AvcCabacBypass(&c);
        else
            AvcCabacDecision(&c, &states[i % 40]);
        ASSERT_GE(AvcCabacHeldBits(&c), 1);
        ASSERT_GE(AvcCabacBitPosition(&c), last);
        last = AvcCabacBitPosition(&c);
        if (pastEndAt < 0 && AvcCabacPastEnd(&c, stopBit))
            pastEndAt = i;
    }
    EXPECT_GE(pastEndAt, 0);
    EXPECT_GT(last, stopBit + AVC_CABAC_END_SLACK);
    // Zeros keep the offset at the bottom: every bypass bin past the data decodes as 0.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(AvcCabacBypass(&c), 0);
}

TEST(AvcCabac, InitialStatesFollowTheFormulaForEveryContext) {
    // Spot values of Tables 9-12 to 9-33 as (ctxIdx, table, m, n).
    const struct {
        int Ctx, Table, M, N;
    } known[] = {{0, 3, 20, -15}, {6, 0, -28, 127}, {11, 0, 23, 33}, {11, 1, 22, 25}, {11, 2, 29, 16},
                 {60, 3, 0, 41}, {276, 3, 0, 0}, {399, 3, 31, 21}, {64, 3, -9, 83}, {69, 3, 3, 62}, {401, 3, 25, 50}, {13, 0, 21, 0}};
    for (const auto& k : known) {
        EXPECT_EQ(AvcCabacInitMn[k.Table][k.Ctx][0], k.M) << k.Ctx << "/" << k.Table;
        EXPECT_EQ(AvcCabacInitMn[k.Table][k.Ctx][1], k.N) << k.Ctx << "/" << k.Table;
    }

    const struct {
        int Intra, Idc, Qp, Table, ClippedQp;
    } slices[] = {{1, 0, 0, 3, 0},   {1, 2, 51, 3, 51}, {0, 0, 26, 0, 26}, {0, 1, 12, 1, 12},
                  {0, 2, 40, 2, 40}, {0, 3, 30, 2, 30}, {0, 0, -6, 0, 0},  {0, 1, 60, 1, 51}};
    for (const auto& s : slices) {
        SCOPED_TRACE(testing::Message() << "intra " << s.Intra << " idc " << s.Idc << " qp " << s.Qp);
        uint8_t states[AVC_CABAC_CONTEXTS];
        AvcCabacInitStates(states, s.Intra, s.Idc, s.Qp);
        for (int ctx = 0; ctx < AVC_CABAC_CONTEXTS; ++ctx) {
            const int m = AvcCabacInitMn[s.Table][ctx][0];
            const int n = AvcCabacInitMn[s.Table][ctx][1];
            const int pre = std::clamp(((m * s.ClippedQp) >> 4) + n, 1, 126);
            const int pStateIdx = pre <= 63 ? 63 - pre : pre - 64;
            const int valMps = pre <= 63 ? 0 : 1;
            const AvcCabacTestContext got = AvcCabacContextOf(states[ctx]);
            ASSERT_EQ(got.PStateIdx, pStateIdx) << ctx;
            ASSERT_EQ(got.ValMps, valMps) << ctx;
            ASSERT_EQ(states[ctx] & 1, 0) << ctx;
        }
    }

    // The most probable state: ctxIdx 6 (m -28, n 127) at QP 0 clips to 126.
    uint8_t states[AVC_CABAC_CONTEXTS];
    AvcCabacInitStates(states, 1, 0, 0);
    EXPECT_EQ(states[6], 250);
}

}  // namespace
