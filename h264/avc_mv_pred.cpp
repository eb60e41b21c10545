// Motion-vector prediction of the 16x8 and 8x16 partitions, P skip, and spatial and temporal
// direct prediction.
#include "h264/avc_mv_pred.h"

namespace {

// Cache index of the top-left 4x4 block; rows are 8 words apart, so its left neighbour is at 11
// and the one above at 4.
constexpr int kBlock0 = 12;

} // namespace

uint32_t AvcPredictMv16x8(const uint32_t* cache, int part, uint32_t r) {
    const int p = part ? kBlock0 + 16 : kBlock0;
    const uint32_t nb = part ? cache[p - 1] : cache[p - 8];
    // A matching neighbour's word already carries r, so it is returned whole. Otherwise the median
    // runs; for the lower partition its top-right word is cache[24], replaced by cache[19] when
    // unavailable.
    return AvcMotionRef(nb) == r ? nb : AvcPredictMv(cache, p, 4, r);
}

uint32_t AvcPredictMv8x16(const uint32_t* cache, int part, uint32_t r) {
    const int p = part ? kBlock0 + 2 : kBlock0;
    uint32_t nb;
    if (part) {
        nb = cache[p - 6];
        if (nb == REF_UNAVAILABLE)
            nb = cache[p - 9];
    } else {
        nb = cache[p - 1];
    }
    return AvcMotionRef(nb) == r ? nb : AvcPredictMv(cache, p, 2, r);
}

uint32_t AvcPredictPSkip(const uint32_t* cache, uint32_t ref0) {
    const uint32_t left = cache[kBlock0 - 1];
    const uint32_t top = cache[kBlock0 - 8];
    // Whole words are compared, so a neighbour using the same reference with a nonzero vector does
    // not force the zero vector.
    if (left == REF_UNAVAILABLE || left == ref0 || top == REF_UNAVAILABLE || top == ref0)
        return ref0;
    return AvcPredictMv(cache, kBlock0, 4, ref0);
}

uint32_t AvcPredictSpatialDirect(const uint32_t* cache, const uint8_t* refIdxOfId) {
    uint32_t c = cache[kBlock0 - 4];
    if (AvcMotionRef(c) == REF_UNAVAILABLE)
        c = cache[kBlock0 - 9];
    const uint32_t candidates[3] = {cache[kBlock0 - 1], cache[kBlock0 - 8], c};
    uint32_t best = REF_NONE;
    int bestIndex = 0;
    for (uint32_t word : candidates) {
        const uint32_t ref = AvcMotionRef(word);
        if (ref >= REF_NONE)
            continue;
        // Ids are ranked by list index, not by value; the strict comparison keeps the earlier
        // candidate on a tie, in the order left, top, top-right.
        if (best == REF_NONE || refIdxOfId[ref] < bestIndex) {
            best = ref;
            bestIndex = refIdxOfId[ref];
        }
    }
    return best == REF_NONE ? REF_NONE : AvcPredictMv(cache, kBlock0, 4, best);
}

void AvcTemporalDirect(uint8_t colFlags, uint32_t colL0, uint32_t colL1,
                       const int16_t* distScaleFactor, uint32_t ref0L0, uint32_t ref0L1,
                       uint32_t out[2]) {
    if (colFlags & MBF_INTRA) {
        out[0] = ref0L0;
        out[1] = ref0L1;
        return;
    }
    const uint32_t col = AvcMotionRef(colL0) >= REF_NONE ? colL1 : colL0;
    const uint32_t picture = AvcMotionRef(col) & 15;
    const int32_t f = distScaleFactor[picture];
    const int colX = AvcMotionX(col), colY = AvcMotionY(col);
    // Adding 128 before the arithmetic shift rounds to nearest: f = 128 and colX = 5 give (640 +
    // 128) >> 8 = 3, and list 1 gets 3 - 5 = -2.
    const int x0 = (f * colX + 128) >> 8, y0 = (f * colY + 128) >> 8;
    out[0] = AvcMotionPack(picture, x0, y0);
    out[1] = AvcMotionPack(ref0L1, x0 - colX, y0 - colY);
}
