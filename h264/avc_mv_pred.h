// Motion-vector prediction from the neighbour words of a list's motion cache: the median
// prediction with its single-match and left-only rules, the directional rules of 16x8 and
// 8x16 partitions, P_Skip, and the reference choice of spatial direct. Missing neighbours
// hold 63 and unused lists 62, both with zero vectors, so no availability is tested here.
//
// Motion-vector prediction on a list's motion cache: the median with the single-match and
// left-only rules, 16x8 and 8x16 directional rules, P_Skip, the reference choice of spatial
// direct, the temporal-direct words of a co-located block.
#pragma once

#include <cstdint>

#include "h264/avc_mb_state.h"

inline int AvcMedian(int a, int b, int c) {
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    return c < lo ? lo : c > hi ? hi : c;
}

// The prediction for the partition whose top-left 4x4 block is at cache position p, w its
// width in 4x4 blocks (-1: its top-right neighbour is missing), r its reference id; the word
// carries r. Inline: every partition of every inter macroblock runs it.
inline uint32_t AvcPredictMv(const uint32_t* cache, int p, int w, uint32_t r) {
    const uint32_t a = cache[p - 1];
    const uint32_t b = cache[p - 8];
    uint32_t c = w < 0 ? REF_UNAVAILABLE : cache[p - 8 + w];
    if (c == REF_UNAVAILABLE)
        c = cache[p - 9];
    const bool matchA = AvcMotionRef(a) == r;
    const bool matchB = AvcMotionRef(b) == r;
    const bool matchC = AvcMotionRef(c) == r;
    const int matches = int(matchA) + int(matchB) + int(matchC);
    if (matches == 1)
        return matchA ? a : matchB ? b : c;
    // Only the left neighbour present: its vector.
    if (matches == 0 && a != REF_UNAVAILABLE && b == REF_UNAVAILABLE && c == REF_UNAVAILABLE)
        return (a & ~uint32_t(63)) | r;
    return AvcMotionPack(r, AvcMedian(AvcMotionX(a), AvcMotionX(b), AvcMotionX(c)),
                         AvcMedian(AvcMotionY(a), AvcMotionY(b), AvcMotionY(c)));
}
// 16x8 partition 0 (upper) or 1 (lower), and 8x16 partition 0 (left) or 1 (right).
uint32_t AvcPredictMv16x8(const uint32_t* cache, int part, uint32_t r);
uint32_t AvcPredictMv8x16(const uint32_t* cache, int part, uint32_t r);
// P_Skip with ref0 of list 0: a zero vector when the left or top word is missing or is ref0
// with a zero vector, else the 16x16 prediction.
uint32_t AvcPredictPSkip(const uint32_t* cache, uint32_t ref0);
// Spatial direct for one list: the neighbour reference with the smallest list index
// (refIdxOfId by reference id) and the 16x16 prediction for it, or exactly REF_NONE.
uint32_t AvcPredictSpatialDirect(const uint32_t* cache, const uint8_t* refIdxOfId);

// Temporal direct for one co-located block: with colFlags the co-located macroblock's flags
// byte and colL0/colL1 its motion words of the block, out gets the list-0 and list-1 words.
// An intra co-located macroblock gives ref0 of both lists with zero vectors; otherwise the
// co-located word is its list-0 word, or its list-1 word when the list-0 one uses no
// reference; its picture id c (id & 15) is the list-0 reference, mvL0 = (f x mvCol + 128) >> 8
// with f = distScaleFactor[c], and list 1 uses ref0L1 with mvL0 - mvCol.
void AvcTemporalDirect(uint8_t colFlags, uint32_t colL0, uint32_t colL1,
                       const int16_t* distScaleFactor, uint32_t ref0L0, uint32_t ref0L1,
                       uint32_t out[2]);
