// The CABAC macroblock-layer elements: skip flag, macroblock and sub-macroblock types, the
// 8x8 transform flag, intra modes, coded block pattern, reference indexes and motion-vector
// differences, each with its context increment from the neighbours.
#include "h264/avc_cabac_mb.h"

#include <algorithm>
#include <cstdlib>

#include "h264/avc_cabac_residual.h"

namespace {

// Turns CABAC bins into type indexes, modes, patterns, reference indexes and vector differences.
// The reading functions pick a state as a fixed base plus an increment from neighbour flags, cache
// words or earlier bins. Nothing is kept here between calls, but the engine and states move on
// with the bins, so callers must follow the stream's order. Some results feed later contexts:
// AvcCabacNeighbourWord prepares the word AvcCabacCbp reads, and AvcCabacMvdSum adds up words made
// by AvcCabacMvdWord to choose the context in AvcCabacMvd.
constexpr int kMvdSuffixOnes = 12;

// The Intra 16x16 and I_PCM tail of mb_type after its I_NxN bin was 1: I table index 2-26.
// ctx holds the contexts of the luma, first chroma, second chroma, first and second mode bins.
int IntraSuffix(AvcCabac* c, uint8_t* states, const int ctx[5]) {
    // A terminating bin of 1 means I_PCM, whose samples follow as plain bytes, so no more bins are
    // read here.
    if (AvcCabacTerminate(c))
        return 26;
    const int luma = AvcCabacDecision(c, states + ctx[0]);
    int chroma = AvcCabacDecision(c, states + ctx[1]);
    if (chroma)
        chroma += AvcCabacDecision(c, states + ctx[2]);
    int mode = AvcCabacDecision(c, states + ctx[3]) << 1;
    mode |= AvcCabacDecision(c, states + ctx[4]);
    // Chroma is 0-2 and mode 0-3, so the results fill 2-25: luma 1, chroma 2, mode 3 give 2 + 12 +
    // 8 + 3 = 25.
    return 2 + 12 * luma + 4 * chroma + mode;
}

} // namespace

int AvcCabacSkipFlag(AvcCabac* c, uint8_t* states, int base, uint8_t nbA, uint8_t nbB) {
    const int inc = !(nbA & MBF_SKIP) + !(nbB & MBF_SKIP);
    return AvcCabacDecision(c, states + base + inc);
}

int AvcCabacMbTypeI(AvcCabac* c, uint8_t* states, uint8_t nbA, uint8_t nbB) {
    // An I_NxN macroblock has MBF_INTRA alone in the low three bits, so an existing neighbour of
    // another type raises the increment.
    const auto counts = [](uint8_t nb) { return nb != MBF_UNAVAILABLE && (nb & 7) != MBF_INTRA; };
    if (!AvcCabacDecision(c, states + 3 + counts(nbA) + counts(nbB)))
        return 1;
    static constexpr int kCtx[5] = {6, 7, 8, 9, 10};
    return IntraSuffix(c, states, kCtx);
}

int AvcCabacMbTypeP(AvcCabac* c, uint8_t* states) {
    if (!AvcCabacDecision(c, states + 14)) {
        if (!AvcCabacDecision(c, states + 15))
            return AvcCabacDecision(c, states + 16) ? 4 : 1;
        return AvcCabacDecision(c, states + 17) ? 2 : 3;
    }
    if (!AvcCabacDecision(c, states + 17))
        return 1 + 5;
    static constexpr int kCtx[5] = {18, 19, 19, 20, 20};
    return IntraSuffix(c, states, kCtx) + 5;
}

int AvcCabacMbTypeB(AvcCabac* c, uint8_t* states, uint8_t nbA, uint8_t nbB) {
    // A missing neighbour needs no test of its own, since its flags carry the skip bit.
    const auto counts = [](uint8_t nb) { return !(nb & (MBF_SKIP | MBF_DIRECT16)); };
    if (!AvcCabacDecision(c, states + 27 + counts(nbA) + counts(nbB)))
        return 1;
    if (!AvcCabacDecision(c, states + 30))
        return 2 + AvcCabacDecision(c, states + 32);
    // Four bins make b 0-15. Values 0-7 give 4-11, 14 gives 12, 15 gives 23, 13 leads to the intra
    // types, and 8-12 take one more bin to reach 13-22: b 9 and a last bin of 1 give 18 + 1 - 3 =
    // 16.
    int b = AvcCabacDecision(c, states + 31) << 3;
    b |= AvcCabacDecision(c, states + 32) << 2;
    b |= AvcCabacDecision(c, states + 32) << 1;
    b |= AvcCabacDecision(c, states + 32);
    if (b < 8)
        return b + 4;
    if (b == 13) {
        if (!AvcCabacDecision(c, states + 32))
            return 1 + 23;
        static constexpr int kCtx[5] = {33, 34, 34, 35, 35};
        return IntraSuffix(c, states, kCtx) + 23;
    }
    if (b == 14)
        return 12;
    if (b == 15)
        return 23;
    return 2 * b + AvcCabacDecision(c, states + 32) - 3;
}

int AvcCabacSubMbTypeP(AvcCabac* c, uint8_t* states) {
    if (AvcCabacDecision(c, states + 21))
        return 1;
    if (!AvcCabacDecision(c, states + 22))
        return 2;
    return AvcCabacDecision(c, states + 23) ? 3 : 4;
}

int AvcCabacSubMbTypeB(AvcCabac* c, uint8_t* states) {
    if (!AvcCabacDecision(c, states + 36))
        return 1;
    if (!AvcCabacDecision(c, states + 37))
        return 2 + AvcCabacDecision(c, states + 39);
    int type;
    if (!AvcCabacDecision(c, states + 38)) {
        type = 3;
    } else {
        if (AvcCabacDecision(c, states + 39))
            return 12 + AvcCabacDecision(c, states + 39);
        type = 7;
    }
    // Two bins, high bit first, on the bases 3 and 7 give 4-7 and 8-11; 12 and 13 have returned
    // above.
    type += AvcCabacDecision(c, states + 39) << 1;
    type += AvcCabacDecision(c, states + 39);
    return type + 1;
}

int AvcCabacTransform8x8(AvcCabac* c, uint8_t* states, uint8_t nbA, uint8_t nbB) {
    const int inc = ((nbA & MBF_T8X8) != 0) + ((nbB & MBF_T8X8) != 0);
    return AvcCabacDecision(c, states + 399 + inc);
}

int AvcCabacIntraMode(AvcCabac* c, uint8_t* states, int predicted) {
    if (AvcCabacDecision(c, states + 68))
        return predicted;
    int r = AvcCabacDecision(c, states + 69);
    r |= AvcCabacDecision(c, states + 69) << 1;
    r |= AvcCabacDecision(c, states + 69) << 2;
    // The remainder skips the predicted mode: with predicted 2, r 1 stays 1 and r 2 becomes 3.
    return r < predicted ? r : r + 1;
}

int AvcCabacChromaMode(AvcCabac* c, uint8_t* states, uint8_t left, uint8_t top) {
    if (!AvcCabacDecision(c, states + 64 + (left > 1) + (top > 1)))
        return 1;
    if (!AvcCabacDecision(c, states + 67))
        return 2;
    return AvcCabacDecision(c, states + 67) ? 4 : 3;
}

uint32_t AvcCabacNeighbourWord(const AvcMbState* mb, uint32_t flags) {
    const int column = mb->MbAddr & 63;
    // A missing neighbour: luma coded; the DC blocks coded when the current macroblock is intra.
    const uint32_t missing = 15 | ((flags & MBF_INTRA) ? 7u << AVC_CBP_DC_SHIFT : 0u);
    uint32_t word;
    // RowCbp holds CbpWord >> 1, so the extra 1 in the shift puts the bits back in place. The lost
    // bit 0 is not needed: the top field is tested at luma bits 2 and 3, the left one at 1 and 3.
    if (mb->NbFlagsB == MBF_UNAVAILABLE)
        word = missing << AVC_CBP_TOP_SHIFT;
    else
        word = uint32_t(mb->RowCbp[column]) << (AVC_CBP_TOP_SHIFT + 1);
    if (mb->NbFlagsA == MBF_UNAVAILABLE)
        word |= missing << AVC_CBP_LEFT_SHIFT;
    else
        word |= uint32_t(mb->RowCbp[column - 1]) << (AVC_CBP_LEFT_SHIFT + 1);
    return word;
}

uint32_t AvcCabacCbp(AvcCabac* c, uint8_t* states, uint32_t neighbours) {
    const uint32_t left = neighbours >> AVC_CBP_LEFT_SHIFT;
    const uint32_t top = neighbours >> AVC_CBP_TOP_SHIFT;
    uint32_t cbp = 0;
    // Left and top 8x8 blocks of each block: bits of the neighbour fields or of this pattern.
    const uint32_t a0 = (left >> 1) & 1, b0 = (top >> 2) & 1;
    // Luma increments count neighbours without coefficients, 1 for left and 2 for top. Later
    // blocks test bits decoded just before, so the order is fixed: block 0 coded and top bit 3
    // clear give block 1 the state 73 + 0 + 2 = 75.
    cbp |= uint32_t(AvcCabacDecision(c, states + 73 + !a0 + 2 * !b0));
    const uint32_t a1 = cbp & 1, b1 = (top >> 3) & 1;
    cbp |= uint32_t(AvcCabacDecision(c, states + 73 + !a1 + 2 * !b1)) << 1;
    const uint32_t a2 = (left >> 3) & 1, b2 = cbp & 1;
    cbp |= uint32_t(AvcCabacDecision(c, states + 73 + !a2 + 2 * !b2)) << 2;
    const uint32_t a3 = (cbp >> 2) & 1, b3 = (cbp >> 1) & 1;
    cbp |= uint32_t(AvcCabacDecision(c, states + 73 + !a3 + 2 * !b3)) << 3;
    const int chromaInc = int((left >> 4) & 1) + 2 * int((top >> 4) & 1);
    if (AvcCabacDecision(c, states + 77 + chromaInc)) {
        cbp |= 0x10;
        const int twoInc = int((left >> 5) & 1) + 2 * int((top >> 5) & 1);
        if (AvcCabacDecision(c, states + 81 + twoInc))
            cbp |= 0x20;
    }
    // An empty pattern must return 0 without the neighbour bits, because AvcCabacResidual takes a
    // nonzero word to mean that mb_qp_delta follows.
    return cbp ? cbp | neighbours : 0;
}

int AvcCabacRefIdxInc(const AvcMbState* mb, int list, int b8, uint32_t headId, int bSlice) {
    // The 8x8 block beside each block's left and top edges, as a DirectMask bit.
    static constexpr int kLeftDirect[4] = {9, 0, 11, 2};
    static constexpr int kTopDirect[4] = {18, 19, 0, 1};
    const uint32_t* cache = mb->MotionCache[list];
    const int pos = kAvcBlockPos[4 * b8];
    const auto counts = [&](uint32_t word, int directBit) {
        const uint32_t ref = AvcMotionRef(word);
        // The cache holds picture ids, not indexes, so index 0 is recognised by comparing with
        // headId.
        if (ref >= REF_NONE || ref == headId)
            return 0;
        return bSlice && ((mb->DirectMask >> directBit) & 1) ? 0 : 1;
    };
    return counts(cache[pos - 1], kLeftDirect[b8]) + 2 * counts(cache[pos - 8], kTopDirect[b8]);
}

int AvcCabacRefIdx(AvcCabac* c, uint8_t* states, int inc, int activeCount) {
    int index = 0;
    if (AvcCabacDecision(c, states + 54 + inc)) {
        index = 1;
        uint8_t* ctx = states + 58;
        while (AvcCabacDecision(c, ctx)) {
            ctx = states + 59;
            if (++index == AVC_CABAC_REF_IDX_BINS - 1) {
                AvcCabacDecision(c, ctx); // the 33rd bin ends the code whatever it is
                break;
            }
        }
    }
    // Bins 1, 1, 1, 0 give index 3, which becomes 2 when three references are active. activeCount
    // must be at least 1.
    return index < activeCount ? index : activeCount - 1;
}

uint32_t AvcCabacMvdWord(int mvdx, int mvdy) {
    return AvcMotionPack(0, std::clamp(mvdx, -64, 64), std::clamp(mvdy, -64, 64));
}

int AvcCabacMvdSum(const AvcMbState* mb, int list, int pos, int component) {
    const uint32_t* cache = mb->MotionCache[AVC_CACHE_MVD0 + list];
    const uint32_t a = cache[pos - 1], b = cache[pos - 8];
    if (component == 0)
        return std::abs(AvcMotionX(a)) + std::abs(AvcMotionX(b));
    return std::abs(AvcMotionY(a)) + std::abs(AvcMotionY(b));
}

int AvcCabacMvd(AvcCabac* c, uint8_t* states, int sum, int base) {
    const int inc = sum < 3 ? 0 : sum > 32 ? 2 : 1;
    if (!AvcCabacDecision(c, states + base + inc))
        return 0;
    // Indexed by the ones read so far; entry 0 is unused because value starts at 1.
    static constexpr uint8_t kPrefixCtx[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    int value = 1;
    while (value < 9 && AvcCabacDecision(c, states + base + kPrefixCtx[value]))
        ++value;
    if (value == 9) {
        int k = 3;
        int32_t suffix = 0;
        // Suffix bins 1, 0 add 8 and leave k at 4; four bits 0101 then add 5, so the value is 9 +
        // 8 + 5 = 22. The cap on ones keeps the total at 65536 or less, well inside 32 bits.
        while (k < 3 + kMvdSuffixOnes && AvcCabacBypass(c)) {
            suffix += int32_t(1) << k;
            ++k;
        }
        int32_t bits = 0;
        while (k-- > 0)
            bits = bits << 1 | AvcCabacBypass(c);
        const int32_t total = value + suffix + bits;
        // A magnitude of 32768 is kept until the sign is known, since it is valid only as a
        // negative value.
        value = total > 32768 ? 32768 : int(total);
    }
    const int32_t signedValue = AvcCabacBypassSign(c, value);
    return signedValue > 32767 ? 32767 : int(signedValue);
}
