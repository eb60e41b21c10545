// The constant tables of the filter bank, filled once by AacFilterbankInitTables and read by
// the portable and the ARM routines alike. Values with 31 fraction bits; twiddle pairs are
// (cos t, sin t), kept within +-(2^31 - 1) so that either may be negated.
#pragma once

#include <cstdint>

enum : int {
    AAC_FB_LONG_POINTS = 512,   // complex FFT points of the long transform
    AAC_FB_SHORT_POINTS = 64,
    AAC_FB_SEGMENTS_MAX = 40,
};

// A run of output samples: Dst[i] = Add[i] +- Window[i] x H[i]. Dst and Add are word offsets
// from the overlap (the overlap is 0..1023, the output 1024..2047; Add -1: nothing to add), H
// an offset into the scratch with its step (+1, -1), Window a kind below with its position
// and step; Neg subtracts the product. A Count of 0 ends the list.
struct AacFbSegment {
    int32_t Count;
    int32_t Dst;
    int32_t Add;
    int32_t H;
    int32_t HStep;
    int32_t Window;
    int32_t WinPos;
    int32_t WinStep;
    int32_t Neg;
};

enum : int32_t {
    AAC_FB_WIN_LONG_PREV = 0,
    AAC_FB_WIN_LONG_CUR = 1,
    AAC_FB_WIN_SHORT_PREV = 2,
    AAC_FB_WIN_SHORT_CUR = 3,
    AAC_FB_WIN_ONE = 4,    // H itself
    AAC_FB_WIN_ZERO = 5,   // nothing but Add
};

extern "C" {
extern int32_t AacFbSineLong[1024];
extern int32_t AacFbKbdLong[1024];
extern int32_t AacFbSineShort[128];
extern int32_t AacFbKbdShort[128];
// Pre- and post-rotation: t = 2 pi (k + 1/8) / N.
extern int32_t AacFbRotLong[2 * AAC_FB_LONG_POINTS];
extern int32_t AacFbRotShort[2 * AAC_FB_SHORT_POINTS];
// The radix-2 stage of 512 points: W^n for n = 0..255.
extern int32_t AacFbRadix2[AAC_FB_LONG_POINTS];
// Radix-4 stages of 256, 64 and 16 points: W^n, W^2n, W^3n for n = 0..size/4 - 1.
extern int32_t AacFbRadix4Of256[64 * 6];
extern int32_t AacFbRadix4Of64[16 * 6];
extern int32_t AacFbRadix4Of16[4 * 6];
// Byte offsets of the natural-order output of each final 4-point butterfly.
extern int32_t AacFbRevLong[AAC_FB_LONG_POINTS / 4];
extern int32_t AacFbRevShort[AAC_FB_SHORT_POINTS / 4];
extern AacFbSegment AacFbSegLong[AAC_FB_SEGMENTS_MAX];
extern AacFbSegment AacFbSegStart[AAC_FB_SEGMENTS_MAX];
extern AacFbSegment AacFbSegShort[AAC_FB_SEGMENTS_MAX];
extern AacFbSegment AacFbSegStop[AAC_FB_SEGMENTS_MAX];
}

// The portable transform's last butterflies into natural order, for the sets that do only
// part of the work themselves.
void AacFbFinalStagePortable(int32_t* out, const int32_t* x, int points, const int32_t* reverse);

// The rising half of a window: the 1024 or 128 values of the shape.
const int32_t* AacFbWindow(int shape, bool shortWindow);
