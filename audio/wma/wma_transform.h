// The WMA synthesis: an inverse MDCT per channel and block, computed as a DCT-IV of N points
// through an N/2-point complex FFT, then the sine window and the overlap-add, all in place in
// the channel's output buffer and in 32-bit fixed point.
//
// The WMA inverse MDCT (a DCT-IV through an FFT), sine window and overlap, in fixed point; blocks
// whose rotated values stay within 2^29 take a self-sorting FFT on separate real and imaginary
// parts without the 32-bit checks (the same bits as the checked stages, which take all other
// blocks).
#pragma once

#include <cstdint>

inline constexpr int WMA_TRANSFORM_MIN = 128;
inline constexpr int WMA_TRANSFORM_MAX = 2048;
inline constexpr int WMA_OVERLAP_MIN = 64;
// The coefficients carry this many fraction bits more than the output samples.
inline constexpr int WMA_COEF_FRACTION_BITS = 5;

// Turns n coefficients c (a power of two from 128 to 2048) into the block's n time values in
// place, before the window: value i is -scale x sum over k of c[k] cos(pi / n (i + 1/2 + n)
// (k + 1/2)), the sample i after the block start of the block's inverse MDCT (whose 2n values
// start n / 2 before it), in the sign the encoders' forward transform pairs with. The
// coefficients' fraction bits stay. WMA_E_FAIL for any other n.
int32_t WmaInverseTransform(int32_t* values, int n, float scale);
// The same transform with every stage checking its values for 32 bits, whatever the block's
// range. WmaInverseTransform takes blocks whose values stay well inside 32 bits through
// stages without the checks, which must give these bits.
int32_t WmaInverseTransformChecked(int32_t* values, int n, float scale);

// Windows the block that starts at `block` (n values from WmaInverseTransform) against the
// un-windowed half the previous block left in block[-left / 2 .. 0), and makes the samples up
// to right / 2 before the block end final (fraction bits removed). The last right / 2 values
// stay for the next block. Overlaps are powers of two from 64 to 2048, at most n: WMA_E_FAIL
// for others.
int32_t WmaOverlapBlock(int32_t* block, int n, int left, int right);
