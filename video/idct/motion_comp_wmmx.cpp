// The Wireless MMX motion-compensation routines (motion_comp_wmmx.h).
//
// Every source row is fetched as aligned 64-bit words from its address rounded down to a
// multiple of 8 and put together by byte-wise register alignment: pixels 0..7 by the source's
// offset a within its word, pixels 1..8 by a + 1. An offset of 0 (or 8 for pixels 1..8) takes
// the loaded word itself, so the alignment register never holds 0. Byte averages are WAVG2BR
// (rounded) and WAVG2B; the four-tap average sums the high six and the low two bits of each
// byte apart, so no lane carries into the next.
//
// Everything here is static apart from the routines themselves, and vectors pass through
// memory by memcpy: nothing compiled for Wireless MMX can be shared with code for other cores.
// A test build may supply a model of the intrinsics in place of <mmintrin.h>.
#include "video/idct/motion_comp_wmmx.h"

#include <cstring>

#ifndef NUVO_IWMMXT_MODEL
#include <mmintrin.h>
#endif

static constexpr int WMMX_ROWS = 8;

// The block loops are expanded into each routine, so its rounding and averaging are constants.
#define WMMX_EXPANDED static inline __attribute__((always_inline))

static __m64 WmmxLoad(const uint8_t* p) {
    __m64 v;
    std::memcpy(&v, __builtin_assume_aligned(p, 8), sizeof v);
    return v;
}

static void WmmxStore(uint8_t* p, __m64 v) {
    std::memcpy(__builtin_assume_aligned(p, 8), &v, sizeof v);
}

static __m64 WmmxBytes(int value) {
    return _mm_set1_pi8(static_cast<char>(value));
}

// The source's offset in its 64-bit word and the word-aligned row start.
struct WmmxSource {
    const uint8_t* Row;
    int Offset;
};

static WmmxSource WmmxSplit(const uint8_t* src) {
    const int offset = static_cast<int>(reinterpret_cast<uintptr_t>(src) & 7);
    return {src - offset, offset};
}

// Bytes offset..offset + 7 of the word pair (low, high); offset 0..8.
static __m64 WmmxAlign(__m64 low, __m64 high, int offset) {
    if (offset == 0)
        return low;
    if (offset == 8)
        return high;
    return _mm_align_si64(low, high, offset);
}

// A row's pixels 0..7, and 1..8 for the horizontal half-pel positions.
struct WmmxRow {
    __m64 Left;
    __m64 Right;
};

static __m64 WmmxFetch(const uint8_t* row, int offset) {
    return WmmxAlign(WmmxLoad(row), WmmxLoad(row + 8), offset);
}

static WmmxRow WmmxFetchPair(const uint8_t* row, int offset) {
    const __m64 low = WmmxLoad(row);
    const __m64 high = WmmxLoad(row + 8);
    return {WmmxAlign(low, high, offset), WmmxAlign(low, high, offset + 1)};
}

static void WmmxPreload(const uint8_t* row, int srcStride) {
    __builtin_prefetch(row);
    __builtin_prefetch(row + srcStride);
}

// The two-tap byte average of the rounding type: 0 rounds up, 1 down.
static __m64 WmmxAverage(__m64 a, __m64 b, int rounding) {
    return rounding ? _mm_avg2_pu8(a, b) : _mm_avg_pu8(a, b);
}

// A row pair's contribution to the four-tap average: the high six bits of each byte shifted
// down and summed, and the low two bits summed.
struct WmmxSplitSum {
    __m64 High;
    __m64 Low;
};

static WmmxSplitSum WmmxSplitAdd(WmmxRow r, __m64 lowMask, __m64 highMask) {
    const __m64 high = _mm_add_pi8(_mm_srli_si64(_mm_and_si64(r.Left, highMask), 2),
                                   _mm_srli_si64(_mm_and_si64(r.Right, highMask), 2));
    const __m64 low = _mm_add_pi8(_mm_and_si64(r.Left, lowMask), _mm_and_si64(r.Right, lowMask));
    return {high, low};
}

// (a + b + c + d + bias) >> 2 per byte from two rows' split sums; bias holds 2 or 1.
static __m64 WmmxFourTap(WmmxSplitSum top, WmmxSplitSum bottom, __m64 bias, __m64 highMask) {
    const __m64 low = _mm_add_pi8(_mm_add_pi8(top.Low, bottom.Low), bias);
    const __m64 carried = _mm_srli_si64(_mm_and_si64(low, highMask), 2);
    return _mm_add_pi8(_mm_add_pi8(top.High, bottom.High), carried);
}

// The predictors write rows of dst with dstStride; with average set each row is averaged,
// rounded, into what the 8-stride scratch block already holds.
static void WmmxPut(uint8_t* dst, __m64 v, bool average) {
    WmmxStore(dst, average ? _mm_avg_pu8(WmmxLoad(dst), v) : v);
}

WMMX_EXPANDED void WmmxFull(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride, bool average) {
    const WmmxSource s = WmmxSplit(src);
    const uint8_t* row = s.Row;
    WmmxPreload(row, srcStride);
    for (int r = 0; r < WMMX_ROWS; ++r) {
        __builtin_prefetch(row + 2 * srcStride);
        WmmxPut(dst, WmmxFetch(row, s.Offset), average);
        row += srcStride;
        dst += dstStride;
    }
}

WMMX_EXPANDED void WmmxHalfX(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride,
                      int rounding, bool average) {
    const WmmxSource s = WmmxSplit(src);
    const uint8_t* row = s.Row;
    WmmxPreload(row, srcStride);
    for (int r = 0; r < WMMX_ROWS; ++r) {
        __builtin_prefetch(row + 2 * srcStride);
        const WmmxRow pixels = WmmxFetchPair(row, s.Offset);
        WmmxPut(dst, WmmxAverage(pixels.Left, pixels.Right, rounding), average);
        row += srcStride;
        dst += dstStride;
    }
}

// Each source row is fetched once: the previous row's pixels stay in a register.
WMMX_EXPANDED void WmmxHalfY(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride,
                      int rounding, bool average) {
    const WmmxSource s = WmmxSplit(src);
    const uint8_t* row = s.Row;
    WmmxPreload(row, srcStride);
    __m64 above = WmmxFetch(row, s.Offset);
    for (int r = 0; r < WMMX_ROWS; r += 2) {
        __builtin_prefetch(row + 3 * srcStride);
        __builtin_prefetch(row + 4 * srcStride);
        const __m64 middle = WmmxFetch(row + srcStride, s.Offset);
        const __m64 below = WmmxFetch(row + 2 * srcStride, s.Offset);
        WmmxPut(dst, WmmxAverage(above, middle, rounding), average);
        WmmxPut(dst + dstStride, WmmxAverage(middle, below, rounding), average);
        above = below;
        row += 2 * srcStride;
        dst += 2 * dstStride;
    }
}

WMMX_EXPANDED void WmmxHalfXY(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride,
                       int rounding, bool average) {
    const __m64 lowMask = WmmxBytes(0x03);
    const __m64 highMask = WmmxBytes(0xfc);
    const __m64 bias = WmmxBytes(2 - rounding);
    const WmmxSource s = WmmxSplit(src);
    const uint8_t* row = s.Row;
    WmmxPreload(row, srcStride);
    WmmxSplitSum above = WmmxSplitAdd(WmmxFetchPair(row, s.Offset), lowMask, highMask);
    for (int r = 0; r < WMMX_ROWS; r += 2) {
        __builtin_prefetch(row + 3 * srcStride);
        __builtin_prefetch(row + 4 * srcStride);
        const WmmxSplitSum middle =
            WmmxSplitAdd(WmmxFetchPair(row + srcStride, s.Offset), lowMask, highMask);
        const WmmxSplitSum below =
            WmmxSplitAdd(WmmxFetchPair(row + 2 * srcStride, s.Offset), lowMask, highMask);
        WmmxPut(dst, WmmxFourTap(above, middle, bias, highMask), average);
        WmmxPut(dst + dstStride, WmmxFourTap(middle, below, bias, highMask), average);
        above = below;
        row += 2 * srcStride;
        dst += 2 * dstStride;
    }
}

void WmmxCopy8(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    WmmxFull(src, dst, srcStride, dstStride, false);
}

void WmmxHalfH8(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    WmmxHalfX(src, dst, srcStride, dstStride, 0, false);
}

void WmmxHalfV8(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    WmmxHalfY(src, dst, srcStride, dstStride, 0, false);
}

void WmmxHalfHV8(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    WmmxHalfXY(src, dst, srcStride, dstStride, 0, false);
}

void WmmxHalfH8Down(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    WmmxHalfX(src, dst, srcStride, dstStride, 1, false);
}

void WmmxHalfV8Down(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    WmmxHalfY(src, dst, srcStride, dstStride, 1, false);
}

void WmmxHalfHV8Down(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    WmmxHalfXY(src, dst, srcStride, dstStride, 1, false);
}

void WmmxAvgCopy8(const uint8_t* src, uint8_t* scratch, int srcStride) {
    WmmxFull(src, scratch, srcStride, 8, true);
}

void WmmxAvgHalfH8(const uint8_t* src, uint8_t* scratch, int srcStride) {
    WmmxHalfX(src, scratch, srcStride, 8, 0, true);
}

void WmmxAvgHalfV8(const uint8_t* src, uint8_t* scratch, int srcStride) {
    WmmxHalfY(src, scratch, srcStride, 8, 0, true);
}

void WmmxAvgHalfHV8(const uint8_t* src, uint8_t* scratch, int srcStride) {
    WmmxHalfXY(src, scratch, srcStride, 8, 0, true);
}

void WmmxCopy16(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    const WmmxSource s = WmmxSplit(src);
    const uint8_t* row = s.Row;
    WmmxPreload(row, srcStride);
    for (int r = 0; r < 2 * WMMX_ROWS; ++r) {
        __builtin_prefetch(row + 2 * srcStride);
        const __m64 low = WmmxLoad(row);
        const __m64 middle = WmmxLoad(row + 8);
        const __m64 high = WmmxLoad(row + 16);
        WmmxStore(dst, WmmxAlign(low, middle, s.Offset));
        WmmxStore(dst + 8, WmmxAlign(middle, high, s.Offset));
        row += srcStride;
        dst += dstStride;
    }
}

// A dc beyond 255 either way saturates every pixel, as 255 does, so the broadcast byte is
// limited to 255 (a dc of 256 would otherwise broadcast as 0).
void IdctAddDcWmmx(int dc, uint8_t* dst, int stride, const uint8_t* prediction) {
    if (dc == 0) {
        if (dst == prediction)
            return;
        for (int r = 0; r < WMMX_ROWS; ++r)
            WmmxStore(dst + r * stride, WmmxLoad(prediction + 8 * r));
        return;
    }
    const unsigned magnitude = dc > 0 ? unsigned(dc) : 0u - unsigned(dc);
    const __m64 add = WmmxBytes(magnitude > 255 ? 255 : int(magnitude));
    for (int r = 0; r < WMMX_ROWS; ++r) {
        const __m64 p = WmmxLoad(prediction + 8 * r);
        WmmxStore(dst + r * stride, dc > 0 ? _mm_adds_pu8(p, add) : _mm_subs_pu8(p, add));
    }
}
