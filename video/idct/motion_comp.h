// Motion-compensation routines of the software IDCT: the half-pel predictors of 8x8 blocks
// for both rounding types, the averages that add a backward prediction to a forward one, the
// quarter-pel bilinear predictors of 4x4 blocks at half size, and the block copies.
//
// Predictors take (source, destination, source stride, destination stride). The source may
// have any alignment; the destination is word aligned (frame-buffer blocks and the scratch
// block are). In their half-pel directions they read one more column and one more row than
// they write, and the 8x8 ones may read up to three bytes before and after each source row:
// the frame-buffer borders cover that. Averages take (source, scratch, source stride) and
// store (scratch + prediction + 1) >> 1 into the 8-stride scratch block, the prediction
// taken with the rounding of type 0.
//
// The motion-compensation routine set: half-pel and bilinear predictors, averages, block copies
// (four pixels per word on 32-bit targets, eight per 64-bit word loaded from any alignment on
// 64-bit ones).
#pragma once

#include <cstdint>

using McPredictFn = void (*)(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride);
using McAverageFn = void (*)(const uint8_t* src, uint8_t* scratch, int srcStride);
using McCopyFn = void (*)(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride);

inline constexpr int MC_SCRATCH_STRIDE = 8;
inline constexpr int MC_ROUNDINGS = 2;     // rounding type 0: (a + b + 1) >> 1, 1: (a + b) >> 1
inline constexpr int MC_HALF_PEL = 4;      // index = y half bit x 2 + x half bit
inline constexpr int MC_QUARTER_PEL = 16;  // index = (vy & 3) x 4 + (vx & 3)

// One routine set; the software IDCT takes its routines from the set it was given.
struct McRoutines {
    McPredictFn Predict8[MC_ROUNDINGS][MC_HALF_PEL];
    McAverageFn Average8[MC_HALF_PEL];
    McPredictFn Predict4[MC_ROUNDINGS][MC_QUARTER_PEL];
    McAverageFn Average4[MC_QUARTER_PEL];
    McCopyFn CopyAligned4;   // 4 rows of 4 bytes between word-aligned blocks
    McCopyFn CopyAligned8;   // 8 rows of 8 bytes between word-aligned blocks
    McCopyFn CopyAligned16;  // 16 rows of 16 bytes between word-aligned blocks
    McCopyFn Copy16;         // 16 rows of 16 bytes from any source alignment
};

// The portable set: four pixels per word, one loop per source alignment.
const McRoutines* McRoutinesPortable();
#if defined(__x86_64__)
// The SSE2 set (every x86-64 core runs it): every predictor, average and copy in vector
// registers.
const McRoutines* McRoutinesX86Sse2();
#endif
