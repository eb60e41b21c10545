// The CABAC macroblock-layer elements: random element sequences written by the test encoder
// with the standard's bin strings and contexts decode to the same values and leave the same
// context states; the context increments from the neighbour caches in a table of cases.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "h264/avc_cabac_mb.h"
#include "h264/avc_cabac_residual.h"
#include "h264/avc_mb_state.h"
#include "tests/h264/avc_cabac_syntax_writer.h"

namespace avc_cabac_mb_test {

// Checks the macroblock-layer decoders by round trip. RandomElement draws a value with its
// neighbour inputs, Write codes it with contexts it works out itself from those inputs, Decode
// gives the same raw inputs to the decoder, and Expected turns the drawn value into the decoder's
// return numbering. Writer and decoder must handle the elements in the same order and begin from
// equal context states, which are compared again at the end. These functions switch on the same
// kind, and one without its own case falls through to the terminating bin or to the plain value.
// The later tests replace the random inputs with chosen ones for context increments, I_PCM,
// reference limits and large differences.
enum Kind { Skip, TypeI, TypeP, TypeB, SubP, SubB, T8x8, IntraMode, Chroma, Cbp, Ref, Mvd, EndOfSlice, KindCount };

// One syntax element with what its context choice depends on. Value uses the writer's numbering,
// not the decoder's. A and B are mostly the left and top neighbours' data, but Cbp packs both
// sides into A and uses B for missing sides, Ref has the increment in A and the active count in C,
// and Mvd has the neighbour sum in A and its first context in B.
struct Element {
    Kind K;
    int Value;
    int A, B, C; // inputs: neighbour flags, increments, sums, predicted modes...
};

// Picks one of nine flag combinations, so that missing, intra, skipped, direct and inter
// neighbours all turn up beside each other. Both sides of an element draw independently.
uint8_t RandomFlags(std::mt19937& rng) {
    static constexpr uint8_t kFlags[] = {MBF_UNAVAILABLE, MBF_INTRA, MBF_INTRA | MBF_SHAPE_16X16,
                                         MBF_INTRA | MBF_T8X8, MBF_SKIP | MBF_SHAPE_16X16,
                                         MBF_DIRECT16 | MBF_SKIP, MBF_DIRECT16, MBF_SHAPE_16X8,
                                         MBF_SHAPE_8X8 | MBF_T8X8};
    return kFlags[rng() % std::size(kFlags)];
}

// Draws only values that have a code and leave the arithmetic code running, because 500 elements
// share one stream. The draws follow a fixed order, so a seed reproduces its sequence; adding or
// moving one changes every element after it.
Element RandomElement(std::mt19937& rng) {
    // KindCount is excluded by the modulo. The zeros stay in place for inputs that a kind does not
    // use.
    Element e{Kind(rng() % KindCount), 0, 0, 0, 0};
    switch (e.K) {
    case Skip:
        e.Value = int(rng() & 1);
        e.A = RandomFlags(rng);
        e.B = RandomFlags(rng);
        // C carries the first context of the P or B skip flag, to which the neighbour increments
        // are added.
        e.C = rng() & 1 ? AVC_CABAC_SKIP_P : AVC_CABAC_SKIP_B;
        break;
    case TypeI:
        e.Value = int(rng() % 25); // I_PCM ends the arithmetic code: tested on its own
        e.A = RandomFlags(rng);
        e.B = RandomFlags(rng);
        break;
    case TypeP:
        // Stops at 29, since 30 is I_PCM here (5 inter types, then intra type 25) and would flush
        // the code in mid-stream.
        e.Value = int(rng() % 30);
        if (e.Value == 4)
            e.Value = 0; // P_8x8ref0 has no CABAC code
        break;
    case TypeB:
        // Stops at 47 for the same reason: 23 inter types put I_PCM at 48.
        e.Value = int(rng() % 48);
        e.A = RandomFlags(rng);
        e.B = RandomFlags(rng);
        break;
    case SubP:
        e.Value = int(rng() % 4);
        break;
    case SubB:
        e.Value = int(rng() % 13);
        break;
    case T8x8:
        e.Value = int(rng() & 1);
        e.A = RandomFlags(rng);
        e.B = RandomFlags(rng);
        break;
    case IntraMode:
        // Mode and predicted mode come from the same 0 to 8, so they agree about one time in nine
        // and both forms of the code occur.
        e.Value = int(rng() % 9);
        e.A = int(rng() % 9);
        break;
    case Chroma:
        e.Value = int(rng() % 4);
        // Neighbour modes use the decoder's shifted numbering, where 1 is DC: 0 and 1 add nothing
        // to the increment, 2 to 4 add one.
        e.A = int(rng() % 5);
        e.B = int(rng() % 5);
        break;
    case Cbp:
        // 16 luma patterns times 3 chroma values, with chroma in the upper bits: 37 is luma 5 and
        // chroma 2.
        e.Value = int(rng() % 48);
        e.A = int(rng() & 0x3FF); // neighbour fields: bits 1-8 of each RowCbp, or missing
        e.B = int(rng() % 4);
        break;
    case Ref: {
        // The index stays below the active count, so the limit to the last active index does not
        // come into play here; it has its own test.
        const int active = 1 + int(rng() % 32);
        e.C = active;
        e.Value = int(rng() % unsigned(active));
        e.A = int(rng() % 4);
        break;
    }
    case Mvd:
        // One in four values is drawn from -10000 to 9999 to reach long suffixes; the rest lie in
        // -20 to 19, around the point where the suffix begins.
        e.Value = rng() % 4 == 0 ? int(rng() % 20000) - 10000 : int(rng() % 40) - 20;
        // Sums of 0 to 79 cover all three context classes: below 3, 3 to 32, and above 32.
        e.A = int(rng() % 80);
        e.B = rng() & 1 ? AVC_CABAC_MVD_X : AVC_CABAC_MVD_Y;
        break;
    default:
        e.Value = 0;
    }
    return e;
}

// The neighbour word of a cbp element: left and top fields from two random 8-bit stores, or
// the fields of missing neighbours (flag bits of B: 1 left missing, 2 top missing).
uint32_t CbpNeighbours(const Element& e) {
    // The left field starts at bit 10 and the top field at bit 20. A missing left neighbour has
    // bits 10 to 13 set and 14 and 15 clear, so its luma counts as coded and its chroma as not
    // coded. Bits 16 to 18 play no part in Write's contexts, but Expected needs them in the
    // returned word.
    const uint32_t left = (e.B & 1) ? 15u << 10 | 7u << 16 : uint32_t(e.A & 0xFF) << 11;
    // Shares six of A's ten bits with the left field. A missing top follows the same rule: luma
    // bits 22 and 23 set, chroma bits 24 and 25 clear.
    const uint32_t top = (e.B & 2) ? 15u << 20 : uint32_t((e.A >> 2) & 0xFF) << 21;
    return left | top;
}

// Derives each increment here instead of asking the decoder's helpers, so a wrong neighbour rule
// in the decoder shows up as a wrong value or as differing states.
void Write(AvcCabacSyntaxWriter* w, const Element& e) {
    // There is no separate test for a missing neighbour: its flag byte has to carry MBF_SKIP to
    // add nothing, as in the case table, where two missing neighbours give context 11.
    const auto notSkip = [](int nb) { return (nb & MBF_SKIP) == 0; };
    switch (e.K) {
    case Skip:
        w->Decision(e.C + notSkip(e.A) + notSkip(e.B), e.Value);
        break;
    case TypeI: {
        // An I_NxN neighbour has MBF_INTRA alone in its low three bits and does not count; a
        // missing one is excluded by its own test. Intra 16x16 on the left and I_NxN on top give 1
        // + 0, hence context 3 + 1 = 4.
        const auto counts = [](int nb) { return nb != MBF_UNAVAILABLE && (nb & 7) != MBF_INTRA; };
        w->MbTypeIntra(e.Value, 3, counts(e.A) + counts(e.B));
        break;
    }
    case TypeP:
        w->MbTypeP(e.Value);
        break;
    case TypeB: {
        // Skipped and direct neighbours add nothing; any other available type adds one.
        const auto counts = [](int nb) { return (nb & (MBF_SKIP | MBF_DIRECT16)) == 0; };
        w->MbTypeB(e.Value, counts(e.A) + counts(e.B));
        break;
    }
    case SubP:
        w->SubMbTypeP(e.Value);
        break;
    case SubB:
        w->SubMbTypeB(e.Value);
        break;
    case T8x8:
        w->Decision(399 + ((e.A & MBF_T8X8) != 0) + ((e.B & MBF_T8X8) != 0), e.Value);
        break;
    case IntraMode:
        w->IntraMode(e.Value, e.A);
        break;
    case Chroma:
        w->ChromaMode(e.Value, (e.A > 1) + (e.B > 1));
        break;
    case Cbp: {
        // condTermFlagN = 1 when N's 8x8 block has no coefficients (clause 9.3.3.1.1.4).
        const uint32_t nb = CbpNeighbours(e);
        const int luma = e.Value & 15, chroma = e.Value >> 4;
        // Reads bit b of a neighbour field: shift 10 selects the left one, shift 20 the top one.
        const auto bitOf = [&](uint32_t word, int shift, int b) { return int((word >> (shift + b)) & 1); };
        // Blocks 0 and 2 look into the left macroblock, at its blocks 1 and 3. Blocks 1 and 3 look
        // at blocks 0 and 2 of the current pattern, which are already coded by then.
        const int leftBits[4] = {bitOf(nb, 10, 1), luma & 1, bitOf(nb, 10, 3), (luma >> 2) & 1};
        // Likewise blocks 0 and 1 look up to blocks 2 and 3 of the top macroblock, and blocks 2
        // and 3 to the current blocks 0 and 1.
        const int topBits[4] = {bitOf(nb, 20, 2), bitOf(nb, 20, 3), luma & 1, (luma >> 1) & 1};
        // Left weighs 1 and top 2, each counted when the block is not coded. With both neighbours
        // missing and luma 5, only block 3 has an uncoded neighbour, block 1 above it, so the
        // increments are 0, 0, 0, 2.
        int inc[4];
        for (int b8 = 0; b8 < 4; ++b8)
            inc[b8] = !leftBits[b8] + 2 * !topBits[b8];
        // Chroma counts the other way round: a set bit adds to the increment. Bit 4 of each field
        // serves the first chroma bin and bit 5 the second.
        w->Cbp(luma, chroma, inc, bitOf(nb, 10, 4) + 2 * bitOf(nb, 20, 4), bitOf(nb, 10, 5) + 2 * bitOf(nb, 20, 5));
        break;
    }
    case Ref:
        w->RefIdx(e.Value, e.A);
        break;
    case Mvd:
        w->Mvd(e.Value, e.B, e.A < 3 ? 0 : e.A > 32 ? 2 : 1);
        break;
    default:
        w->Terminate(0);
    }
}

// Translates a drawn value into what the decoder returns. Types and chroma modes come back one
// higher; the remaining kinds except Cbp come back unchanged.
int Expected(const Element& e) {
    switch (e.K) {
    case TypeI:
    case TypeP:
    case TypeB:
    case SubP:
    case SubB:
        return e.Value + 1;
    case Chroma:
        return e.Value + 1;
    case Cbp: {
        // Chroma 1 becomes 0x10 and chroma 2 becomes 0x30, the same bits 4 and 5 that a neighbour
        // field is read by. Value 37 gives 0x35.
        const uint32_t cbp = uint32_t(e.Value & 15) | (e.Value >> 4 == 1 ? 0x10u : e.Value >> 4 == 2 ? 0x30u : 0u);
        // With nothing coded the result is 0 and the neighbour fields are dropped; otherwise they
        // are returned together with the pattern.
        return int(cbp ? cbp | CbpNeighbours(e) : 0);
    }
    default:
        return e.Value;
    }
}

// Passes on the raw neighbour inputs, not the writer's increments, except for Ref, whose A is the
// increment itself. Each call also adapts the states for the elements that follow.
int Decode(AvcCabac* c, uint8_t* states, const Element& e) {
    switch (e.K) {
    case Skip:
        return AvcCabacSkipFlag(c, states, e.C, uint8_t(e.A), uint8_t(e.B));
    case TypeI:
        return AvcCabacMbTypeI(c, states, uint8_t(e.A), uint8_t(e.B));
    case TypeP:
        return AvcCabacMbTypeP(c, states);
    case TypeB:
        return AvcCabacMbTypeB(c, states, uint8_t(e.A), uint8_t(e.B));
    case SubP:
        return AvcCabacSubMbTypeP(c, states);
    case SubB:
        return AvcCabacSubMbTypeB(c, states);
    case T8x8:
        return AvcCabacTransform8x8(c, states, uint8_t(e.A), uint8_t(e.B));
    case IntraMode:
        return AvcCabacIntraMode(c, states, e.A);
    case Chroma:
        return AvcCabacChromaMode(c, states, uint8_t(e.A), uint8_t(e.B));
    case Cbp:
        return int(AvcCabacCbp(c, states, CbpNeighbours(e)));
    case Ref:
        return AvcCabacRefIdx(c, states, e.A, e.C);
    case Mvd:
        return AvcCabacMvd(c, states, e.A, e.B);
    default:
        return AvcCabacTerminate(c);
    }
}

TEST(AvcCabacMb, RandomElementsRoundTripThroughTheStandardsBinarisations) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        uint8_t states[AVC_CABAC_CONTEXTS];
        AvcCabacInitStates(states, int(rng() % 2), int(rng() % 3), int(rng() % 52));
        // Built before any decoding alters the states, so both sides begin from equal contexts.
        AvcCabacSyntaxWriter w(states);
        std::vector<Element> elements;
        for (int i = 0; i < 500; ++i) {
            elements.push_back(RandomElement(rng));
            Write(&w, elements.back());
        }
        const std::vector<uint8_t> stream = w.Finish();
        AvcCabac c{};
        AvcCabacStart(&c, stream.data(), 0, uint32_t(stream.size()));
        // Stops at the first mismatch, because every later element would be read from the wrong
        // place in the code.
        for (size_t i = 0; i < elements.size(); ++i)
            ASSERT_EQ(Decode(&c, states, elements[i]), Expected(elements[i]))
                << "element " << i << " kind " << elements[i].K;
        // Reads the terminating 1 that Finish wrote, which shows that the decoder used up exactly
        // the bins written.
        EXPECT_EQ(AvcCabacTerminate(&c), 1);
        EXPECT_TRUE(SameStates(w, states));
    }
}

// The first context an element's decoder takes in neighbour situations; each case is written
// with that context and must decode back with equal states.
TEST(AvcCabacMb, ContextIncrementsFromTheNeighbours) {
    auto mb = std::make_unique<AvcMbState>();
    AvcMbStateInit(mb.get());
    const uint8_t kI16 = MBF_INTRA | MBF_SHAPE_16X16;
    const uint8_t kBSkip = MBF_DIRECT16 | MBF_SKIP | MBF_SHAPE_16X16;

    // WriteIt states its contexts by hand, DecodeIt passes the neighbour situation they should
    // follow from, and Value is in the decoder's numbering.
    struct Case {
        const char* Name;
        int FirstContext;
        std::function<void(AvcCabacSyntaxWriter*)> WriteIt;
        std::function<int(AvcCabac*, uint8_t*)> DecodeIt;
        int Value;
    };
    // The mvd sums sit on both sides of each threshold: 2 and 3 give contexts 40 and 41 from the
    // first context 40, while 32 and 33 give 48 and 49 from 47.
    const Case cases[] = {
        {"B mb_type, left B_Skip, top missing", 27,
         [&](AvcCabacSyntaxWriter* w) { w->MbTypeB(3, 0); },
         [&](AvcCabac* c, uint8_t* s) { return AvcCabacMbTypeB(c, s, kBSkip, MBF_UNAVAILABLE); }, 4},
        {"I mb_type, left Intra 16x16, top I_NxN", 4,
         [&](AvcCabacSyntaxWriter* w) { w->MbTypeIntra(0, 3, 1); },
         [&](AvcCabac* c, uint8_t* s) { return AvcCabacMbTypeI(c, s, kI16, MBF_INTRA); }, 1},
        {"I mb_type, both Intra 16x16", 5,
         [&](AvcCabacSyntaxWriter* w) { w->MbTypeIntra(5, 3, 2); },
         [&](AvcCabac* c, uint8_t* s) { return AvcCabacMbTypeI(c, s, kI16, kI16); }, 6},
        {"skip, both neighbours missing", 11,
         [&](AvcCabacSyntaxWriter* w) { w->Decision(11, 1); },
         [&](AvcCabac* c, uint8_t* s) { return AvcCabacSkipFlag(c, s, AVC_CABAC_SKIP_P, MBF_UNAVAILABLE, MBF_UNAVAILABLE); }, 1},
        // Top missing: its blocks count as coded for luma (blocks 0, 1 take increment 0 from
        // the top, here the left is coded too) and as not coded for chroma.
        {"cbp, top missing", 73,
         [&](AvcCabacSyntaxWriter* w) { const int inc[4] = {0, 1, 2, 3}; w->Cbp(0, 1, inc, 1, 1); },
         [&](AvcCabac* c, uint8_t* s) {
             // 0x1F from bit 11 sets bits 1 to 5 of the left field, so its luma and chroma are all
             // coded. As no current luma block is coded, block 1 gets 1, block 2 gets 2 and block
             // 3 gets 3.
             return int(AvcCabacCbp(c, s, 15u << 20 | (0x1Fu << 11)));
         },
         int(0x10 | 15u << 20 | 0x1Fu << 11)},
        {"mvd sum 3", 41, [&](AvcCabacSyntaxWriter* w) { w->Mvd(-2, 40, 1); },
         [&](AvcCabac* c, uint8_t* s) { return AvcCabacMvd(c, s, 3, AVC_CABAC_MVD_X); }, -2},
        {"mvd sum 32", 48, [&](AvcCabacSyntaxWriter* w) { w->Mvd(40, 47, 1); },
         [&](AvcCabac* c, uint8_t* s) { return AvcCabacMvd(c, s, 32, AVC_CABAC_MVD_Y); }, 40},
        {"mvd sum 33", 49, [&](AvcCabacSyntaxWriter* w) { w->Mvd(0, 47, 2); },
         [&](AvcCabac* c, uint8_t* s) { return AvcCabacMvd(c, s, 33, AVC_CABAC_MVD_Y); }, 0},
        {"mvd sum 2", 40, [&](AvcCabacSyntaxWriter* w) { w->Mvd(9, 40, 0); },
         [&](AvcCabac* c, uint8_t* s) { return AvcCabacMvd(c, s, 2, AVC_CABAC_MVD_X); }, 9},
        {"chroma mode, left DC (1), top horizontal (2)", 65,
         [&](AvcCabacSyntaxWriter* w) { w->ChromaMode(3, 1); },
         [&](AvcCabac* c, uint8_t* s) { return AvcCabacChromaMode(c, s, 1, 2); }, 4},
        {"transform size, both 8x8", 401,
         [&](AvcCabacSyntaxWriter* w) { w->Decision(401, 1); },
         [&](AvcCabac* c, uint8_t* s) { return AvcCabacTransform8x8(c, s, MBF_T8X8, MBF_T8X8 | MBF_INTRA); }, 1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.Name);
        uint8_t states[AVC_CABAC_CONTEXTS];
        AvcCabacInitStates(states, 0, 1, 28);
        AvcCabacSyntaxWriter w(states);
        t.WriteIt(&w);
        ASSERT_FALSE(w.Trace.empty());
        // Checks the context the writer used. The decoder's choice is tested by the value and the
        // final states, since adapting another context would leave them unequal.
        EXPECT_EQ(w.Trace[0].first, t.FirstContext);
        const std::vector<uint8_t> stream = w.Finish();
        AvcCabac c{};
        AvcCabacStart(&c, stream.data(), 0, uint32_t(stream.size()));
        EXPECT_EQ(t.DecodeIt(&c, states), t.Value);
        EXPECT_EQ(AvcCabacTerminate(&c), 1);
        EXPECT_TRUE(SameStates(w, states));
    }
}

// I_PCM's terminating bin flushes the arithmetic code: the samples start at the byte after
// it, in every slice type.
TEST(AvcCabacMb, PcmTypesEndTheArithmeticCodeWhereTheSamplesBegin) {
    for (int slice = 0; slice < 3; ++slice) {
        SCOPED_TRACE(slice);
        uint8_t states[AVC_CABAC_CONTEXTS];
        AvcCabacInitStates(states, slice == 0, 0, 33);
        AvcCabacSyntaxWriter w(states);
        w.Decision(200, 1); // something before it
        if (slice == 0)
            w.MbTypeIntra(25, 3, 1);
        else if (slice == 1)
            w.MbTypeP(30);
        else
            w.MbTypeB(48, 2);
        // Takes the bytes without Finish, because the I_PCM terminating bin has already flushed
        // the code and a further terminating bin would move the sample start.
        std::vector<uint8_t> stream = w.Enc.Out.Bytes;
        const uint32_t pcmAt = uint32_t(stream.size());
        stream.resize(stream.size() + 384, 0xA5);
        AvcCabac c{};
        AvcCabacStart(&c, stream.data(), 0, uint32_t(stream.size()));
        EXPECT_EQ(AvcCabacDecision(&c, &states[200]), 1);
        const int index = slice == 0 ? AvcCabacMbTypeI(&c, states, MBF_INTRA | MBF_SHAPE_16X16, MBF_INTRA)
                          : slice == 1 ? AvcCabacMbTypeP(&c, states)
                                       : AvcCabacMbTypeB(&c, states, MBF_SHAPE_16X16, MBF_SHAPE_16X8);
        EXPECT_EQ(index, slice == 0 ? 26 : slice == 1 ? 31 : 49);
        EXPECT_EQ(AvcCabacPcmStart(&c), pcmAt);
        EXPECT_TRUE(SameStates(w, states));
    }
}

// ref_idx increments from the motion cache: neighbours with a picture other than the list's
// index 0 count, direct 8x8 neighbours of B slices do not, nor intra and missing ones.
TEST(AvcCabacMb, RefIdxIncrementCountsOnlyCodedReferencesBeyondTheFirst) {
    constexpr uint32_t kHead = 5;
    // Left adds 1 and top adds 2. In DirectMask, bits 1 and 2 stand for the current blocks 1 and
    // 2, bit 9 for the block left of block 0, and bits 18 and 19 for those above blocks 0 and 1.
    // The mask matters only when BSlice is set.
    const struct {
        const char* Name;
        int B8;
        uint32_t Left, Top;
        uint32_t DirectMask;
        int BSlice;
        int Inc;
    } cases[] = {
        {"both other pictures", 0, 7, 9, 0, 0, 3},
        {"left is index 0's picture", 0, kHead, 9, 0, 0, 2},
        {"left intra, top missing", 0, REF_NONE, REF_UNAVAILABLE, 0, 0, 0},
        {"left direct 8x8 in a B slice", 0, 7, 9, 1u << 9, 1, 2},
        {"top direct 8x8 in a B slice", 1, 7, 9, 1u << 19, 1, 1},
        {"direct bits ignored in P slices", 0, 7, 9, 1u << 9 | 1u << 18, 0, 3},
        {"block 3 beside current direct blocks", 3, 7, 9, 1u << 2 | 1u << 1, 1, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Name);
        auto mb = std::make_unique<AvcMbState>();
        AvcMbStateInit(mb.get());
        // Position of the first 4x4 block of the 8x8 block. The cache has rows of eight, so its
        // left neighbour is at pos - 1 and its top one at pos - 8.
        const int pos = kAvcBlockPos[4 * t.B8];
        mb->MotionCache[1][pos - 1] = AvcMotionPack(t.Left, 4, -4);
        mb->MotionCache[1][pos - 8] = AvcMotionPack(t.Top, 0, 8);
        mb->DirectMask = t.DirectMask;
        EXPECT_EQ(AvcCabacRefIdxInc(mb.get(), 1, t.B8, kHead, t.BSlice), t.Inc);
    }
}

// A malformed ref_idx of 32 or more ones reads exactly 33 bins; every index at or above the
// active count becomes the last active one.
TEST(AvcCabacMb, RefIdxReadsAtMost33BinsAndKeepsToTheActiveList) {
    const struct {
        int Index;
        int Active;
        int Expected;
    } cases[] = {{0, 1, 0}, {3, 4, 3}, {4, 4, 3}, {31, 32, 31}, {32, 32, 31}, {40, 32, 31}, {40, 2, 1}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Index);
        uint8_t states[AVC_CABAC_CONTEXTS];
        AvcCabacInitStates(states, 0, 0, 30);
        AvcCabacSyntaxWriter w(states);
        // At 32 ones the 33rd bin ends the code; write the bins the decoder reads.
        const int ones = t.Index < 32 ? t.Index : 33;
        // With increment 0 the first bin uses context 54, the second 58 and all later ones 59.
        for (int b = 0; b < ones; ++b)
            w.Decision(b == 0 ? 54 : b == 1 ? 58 : 59, 1);
        // Only an index below 32 has a closing zero. Indices 32 and 40 therefore produce the same
        // 33 ones.
        if (t.Index < 32)
            w.Decision(t.Index == 0 ? 54 : t.Index == 1 ? 58 : 59, 0);
        w.Decision(70, 1); // a marker after the code
        const std::vector<uint8_t> stream = w.Finish();
        AvcCabac c{};
        AvcCabacStart(&c, stream.data(), 0, uint32_t(stream.size()));
        EXPECT_EQ(AvcCabacRefIdx(&c, states, 0, t.Active), t.Expected);
        // Fails if the decoder read too few or too many bins, as the marker would then be decoded
        // out of step.
        EXPECT_EQ(AvcCabacDecision(&c, &states[70]), 1);
        EXPECT_EQ(AvcCabacTerminate(&c), 1);
        EXPECT_TRUE(SameStates(w, states));
    }
}

// The differences kept for the neighbours give the contexts their true magnitudes give, also
// for vertical differences beyond the 12-bit field of a motion word.
TEST(AvcCabacMb, KeptDifferencesGiveTheContextsOfTheirMagnitudes) {
    // The small cases straddle the thresholds: 2 gives 0, 3 and 32 give 1, 33 gives 2. The large
    // ones would go wrong if cut to 12 signed bits: 4094 would turn into -2 and 4096 into 0, both
    // landing in class 0 instead of 2.
    const struct {
        int Left, Top; // vertical differences of the left and top neighbours
        int Inc;
    } cases[] = {{0, 2, 0},     {1, 2, 1},       {16, 16, 1},     {-20, 13, 2},
                 {2048, 0, 2},  {4094, 0, 2},    {-4095, 0, 2},   {0, 4096, 2},
                 {-2049, 0, 2}, {30000, -30000, 2}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Left);
        auto mb = std::make_unique<AvcMbState>();
        AvcMbStateInit(mb.get());
        const int pos = kAvcBlockPos[0];
        // The same difference goes into both components, so one expected increment serves both
        // passes of the loop below.
        mb->MotionCache[AVC_CACHE_MVD0][pos - 1] = AvcCabacMvdWord(t.Left, t.Left);
        mb->MotionCache[AVC_CACHE_MVD0][pos - 8] = AvcCabacMvdWord(t.Top, t.Top);
        for (int component = 0; component < 2; ++component) {
            const int sum = AvcCabacMvdSum(mb.get(), 0, pos, component);
            EXPECT_EQ(sum < 3 ? 0 : sum > 32 ? 2 : 1, t.Inc) << component;
        }
    }
}

// Large differences: the Exp-Golomb suffix, and an all-ones stream whose suffix stops at
// twelve ones with the value clamped to 16 bits.
TEST(AvcCabacMb, MvdSuffixesRoundTripAndMalformedOnesAreBounded) {
    uint8_t states[AVC_CABAC_CONTEXTS];
    AvcCabacInitStates(states, 0, 2, 40);
    AvcCabacSyntaxWriter w(states);
    // 8 is the largest magnitude without a suffix. The first suffix group covers 9 to 16 and the
    // next begins at 17; the last two values are the ends of the 16-bit range.
    const int values[] = {8, 9, -9, 10, 16, 17, 100, -1000, 8200, -16383, 32767, -32768};
    for (int v : values)
        w.Mvd(v, AVC_CABAC_MVD_X, 1);
    const std::vector<uint8_t> stream = w.Finish();
    AvcCabac c{};
    AvcCabacStart(&c, stream.data(), 0, uint32_t(stream.size()));
    // A sum of 10 falls in the middle class, matching the increment 1 given to the writer.
    for (int v : values)
        EXPECT_EQ(AvcCabacMvd(&c, states, 10, AVC_CABAC_MVD_X), v);
    EXPECT_EQ(AvcCabacTerminate(&c), 1);
    EXPECT_TRUE(SameStates(w, states));

    const std::vector<uint8_t> ones(64, 0xFF);
    for (uint32_t start = 0; start < 4; ++start) {
        // Decoding adapts the states, so each start offset begins again from fresh ones.
        AvcCabacInitStates(states, 0, 0, 20);
        for (int s = 40; s < 54; ++s)
            states[s] = 4 * 62 + 2; // MPS 1, most probable: every decision a 1
        AvcCabacStart(&c, ones.data(), start, uint32_t(ones.size()));
        const int v = AvcCabacMvd(&c, states, 0, AVC_CABAC_MVD_X);
        EXPECT_GE(v, -32768);
        EXPECT_LE(v, 32767);
        EXPECT_GE(AvcCabacHeldBits(&c), 1);
    }
}

} // namespace
