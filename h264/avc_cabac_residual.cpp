// CABAC residual blocks (significance map, levels, the 8x8 and raw forms), mb_qp_delta and
// the I_PCM samples.
#include "h264/avc_cabac_residual.h"

#include <cstring>

#include "h264/avc_cavlc.h"
#include "tables/h264_tables.h"

namespace {

constexpr int kLevelPrefixBins = 14;
constexpr int kLevelSuffixOnes = 16;

// coeff_abs_level_minus1 + 1 of a level whose first bin was 1: the rest of the truncated
// unary prefix, then the Exp-Golomb suffix of order 0 in bypass bins.
inline int32_t LevelAboveOne(AvcCabac* c, uint8_t* restCtx) {
    int prefix = 1;
    while (prefix < kLevelPrefixBins && AvcCabacDecision(c, restCtx))
        ++prefix;
    int32_t magnitude = 1 + prefix;
    if (prefix == kLevelPrefixBins) {
        int k = 0;
        int32_t suffix = 0;
        while (k < kLevelSuffixOnes && AvcCabacBypass(c)) {
            suffix += int32_t(1) << k;
            ++k;
        }
        int32_t bits = 0;
        while (k-- > 0)
            bits = bits << 1 | AvcCabacBypass(c);
        magnitude += suffix + bits;
    }
    return magnitude;
}

// The level contexts as a walk over eight steps: 0-3 while no level above 1 has come (with
// 0, 1, 2, 3 or more levels of 1 behind), 4-7 after 1, 2, 3, 4 or more above 1. Each step
// gives the increments of the first bin and of the other prefix bins and the step after a
// level of 1 or a larger one.
constexpr uint8_t kLevelFirstInc[8] = {1, 2, 3, 4, 0, 0, 0, 0};
constexpr uint8_t kLevelRestInc[8] = {5, 5, 5, 5, 6, 7, 8, 9};
constexpr uint8_t kLevelAfterOne[8] = {1, 2, 3, 3, 4, 5, 6, 7};
constexpr uint8_t kLevelAfterAbove[8] = {4, 4, 4, 4, 5, 6, 7, 7};

// The significance map and levels with the engine held in a local: the context bytes the
// decisions write cannot alias it, so its words stay in registers for the whole block.
template <bool Is8x8>
int Coefficients(AvcCabac* engine, uint8_t* states, int category, int start, int16_t* coeffs,
                 const uint8_t* scan, const int32_t* row, int rowBias) {
    AvcCabac local = *engine;
    AvcCabac* c = &local;
    const AvcCabacCategory& cat = kAvcCabacCategories[category];
    constexpr int lastIndex = Is8x8 ? 63 : 15;
    uint8_t* sig = states + cat.Significant;
    uint8_t* last = states + cat.Last;
    if constexpr (!Is8x8) {
        // Contexts count from the block's first index.
        sig -= start;
        last -= start;
    }
    uint8_t index[64];
    int count = 0;
    int i = start;
    for (; i < lastIndex; ++i) {
        if (!AvcCabacDecision(c, sig + (Is8x8 ? AvcCabacSigLast8x8[i][0] : i)))
            continue;
        index[count++] = uint8_t(i);
        if (AvcCabacDecision(c, last + (Is8x8 ? AvcCabacSigLast8x8[i][1] : i)))
            break;
    }
    if (i == lastIndex)
        index[count++] = uint8_t(lastIndex);

    // Levels from the last coefficient back; most are 1.
    uint8_t* levelCtx = states + cat.Level;
    unsigned step = 0;
    for (int k = count - 1; k >= 0; --k) {
        int32_t magnitude = 1;
        if (!AvcCabacDecision(c, levelCtx + kLevelFirstInc[step])) {
            step = kLevelAfterOne[step];
        } else {
            magnitude = LevelAboveOne(c, levelCtx + kLevelRestInc[step]);
            step = kLevelAfterAbove[step];
        }
        const int32_t level = AvcCabacBypassSign(c, magnitude);
        AvcPlaceLevel(coeffs, scan[index[k]], level, row, rowBias);
    }
    *engine = local;
    return index[count - 1];
}

} // namespace

int AvcCabacCoefficients(AvcCabac* c, uint8_t* states, int category, int start, int16_t* coeffs,
                         const uint8_t* scan, const int32_t* row, int rowBias) {
    if (category == AVC_CABAC_CAT_LUMA_8X8)
        return Coefficients<true>(c, states, category, start, coeffs, scan, row, rowBias);
    return Coefficients<false>(c, states, category, start, coeffs, scan, row, rowBias);
}

int AvcCabacBlock(AvcCabac* c, uint8_t* states, AvcMbState* mb, int16_t* coeffs, int block,
                  int category, const int32_t* row, const uint8_t* scan) {
    const int pos = kAvcBlockPos[block];
    const int inc = (mb->NnzCache[pos - 1] != 0) + 2 * (mb->NnzCache[pos - 8] != 0);
    const int coded = AvcCabacDecision(c, states + kAvcCabacCategories[category].Coded + inc);
    mb->NnzCache[pos] = uint8_t(coded);
    if (!coded)
        return 0;
    memset(coeffs, 0, 16 * sizeof(int16_t));
    const int start = category == AVC_CABAC_CAT_LUMA_4X4 ? 0 : 1;
    mb->LastScanIdx = Coefficients<false>(c, states, category, start, coeffs, scan, row, 0);
    return 1;
}

int AvcCabacBlockRaw(AvcCabac* c, uint8_t* states, AvcMbState* mb, int16_t* coeffs, int category,
                     int dc, const uint8_t* scan) {
    const uint32_t word = mb->CbpWord;
    const int bit = AVC_CBP_DC_SHIFT + dc;
    const int inc = int((word >> (bit + AVC_CBP_LEFT_SHIFT)) & 1) + 2 * int((word >> (bit + AVC_CBP_TOP_SHIFT)) & 1);
    if (!AvcCabacDecision(c, states + kAvcCabacCategories[category].Coded + inc))
        return 0;
    mb->CbpWord = word | 1u << bit;
    memset(coeffs, 0, 16 * sizeof(int16_t));
    const int start = category == AVC_CABAC_CAT_CHROMA_DC ? 12 : 0;
    mb->LastScanIdx = Coefficients<false>(c, states, category, start, coeffs, scan, nullptr, 0);
    return 1;
}

int AvcCabacBlock8x8(AvcCabac* c, uint8_t* states, AvcMbState* mb, int16_t* coeffs, int block,
                     const int32_t* row) {
    memset(coeffs, 0, 64 * sizeof(int16_t));
    const int last = Coefficients<true>(c, states, AVC_CABAC_CAT_LUMA_8X8, 0, coeffs, AvcZigzag8x8, row, 0);
    for (int k = 0; k < 4; ++k)
        mb->NnzCache[kAvcBlockPos[block + k]] = 1;
    mb->LastScanIdx = last;
    return last;
}

int AvcCabacQpDelta(AvcCabac* c, uint8_t* states, uint8_t* nonZero) {
    const int first = AvcCabacDecision(c, states + 60 + (*nonZero ? 1 : 0));
    *nonZero = uint8_t(first);
    if (!first)
        return 0;
    if (!AvcCabacDecision(c, states + 62))
        return 1;
    for (int m = 1;; ++m) {
        if (!AvcCabacDecision(c, states + 63))
            return -m;
        if (!AvcCabacDecision(c, states + 63))
            return m + 1;
        if (m == 51)
            return 52;
    }
}

bool AvcCabacPcmSamples(AvcCabac* c, const uint8_t** samples) {
    constexpr uint32_t kPcmBytes = 384;
    const uint32_t start = AvcCabacPcmStart(c);
    if (start > c->End || c->End - start < kPcmBytes)
        return false;
    *samples = c->Data + start;
    AvcCabacStart(c, c->Data, start + kPcmBytes, c->End);
    return true;
}
