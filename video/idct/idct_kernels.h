// The integer inverse DCT kernels of the software IDCT: an 8x8 transform with the cosines
// scaled by 2048 in a full and a narrow form (coefficients only in the first four columns),
// each also turned by 90 degrees; DC-only additions; and the 4x4 and 2x2 transforms of half-
// and quarter-size decoding, taken from the low-frequency corner of the same coefficients.
//
// A coefficient block is 64 signed 16-bit values in raster order; the kernels overwrite it,
// and the turned kernels use the 64 values after it as their work area (IDCT_BLOCK_ROOM).
// A prediction is rows of 8 bytes (IDCT_PREDICTION_STRIDE) or null for an intra block; the
// result, plus the prediction, is clipped to 0..255 and stored with the caller's stride.
// Every kernel computes in wrapping 32-bit arithmetic with arithmetic shifts, so hostile
// coefficients give the same pixels on every build.
//
// The integer 8x8 IDCT (full, narrow, turned), DC additions, the 4x4 and 2x2 kernels and the
// kernel choice rules; each pass of the 8x8 kernels runs on all eight columns (rows) side by side
// on 16-bit inputs, one arithmetic with the per-column case chosen per lane, so that the compiler
// vectorises it (16-bit multiplications, the block clipped as 16-bit values); ARM builds without
// NEON keep the branching passes (one column and row at a time, each on its own case), which cost
// fewer instructions there on real streams; both run the one eight-point butterfly.
#pragma once

#include <cstdint>

inline constexpr int IDCT_BLOCK_VALUES = 64;
inline constexpr int IDCT_BLOCK_ROOM = 128;  // values the caller's block array holds
inline constexpr int IDCT_PREDICTION_STRIDE = 8;

// The scan a decoder read an intra block's coefficients in.
enum : int {
    IDCT_SCAN_ZIGZAG = 0,
    IDCT_SCAN_ALTERNATE_HORIZONTAL = 1,
    IDCT_SCAN_ALTERNATE_VERTICAL = 2,
};

// Which scan the decoder's scan table is, told by its first positions (zigzag 0 1 8,
// alternate horizontal 0 1 2, alternate vertical 0 8 16); no table is the zigzag scan.
inline int ScanKind(const uint8_t* scan) {
    if (scan && scan[1] == 1 && scan[2] == 2)
        return IDCT_SCAN_ALTERNATE_HORIZONTAL;
    if (scan && scan[1] == 8 && scan[2] == 16)
        return IDCT_SCAN_ALTERNATE_VERTICAL;
    return IDCT_SCAN_ZIGZAG;
}

using IdctKernelFn = void (*)(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);
using IdctAddDcFn = void (*)(int dc, uint8_t* dst, int stride, const uint8_t* prediction);

// Full transform.
void Idct8x8(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);
// Transform of a block whose columns 4-7 are zero (they are not read).
void Idct8x8Narrow(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);
// Full transform, turned: picture row r, column k is stored at destination row k, column r.
void Idct8x8T(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);
// Turned transform of a block whose rows 4-7 are zero (they are not read).
void Idct8x8NarrowT(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);
// Every pixel of the 8x8 block = clip(prediction + dc); dc 0 copies the prediction.
void IdctAddDc(int dc, uint8_t* dst, int stride, const uint8_t* prediction);

// 4x4 pixels from c[0..3], c[8..11], c[16..19], c[24..27].
void Idct4x4(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);
// The 4x4 form of IdctAddDc.
void IdctAddDc4x4(int dc, uint8_t* dst, int stride, const uint8_t* prediction);
// 2x2 pixels from c[0], c[1], c[8], c[9]; prediction bytes 0, 1, 8, 9 are added.
void Idct2x2(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);

// The dc an inter block with only its first coefficient coded adds to its prediction.
inline int IdctInterDc(const int16_t* block) {
    return (block[0] + 4) >> 3;
}

// One set of the kernels: the portable one, and on x86-64 one of vector intrinsics that gives the
// same pixels. The software IDCT takes its kernels from the set it was given.
struct IdctKernels {
    IdctKernelFn Full;       // Idct8x8
    IdctKernelFn Narrow;     // Idct8x8Narrow
    IdctKernelFn FullT;      // Idct8x8T
    IdctKernelFn NarrowT;    // Idct8x8NarrowT
    IdctAddDcFn AddDc;       // IdctAddDc
    IdctKernelFn Half;       // Idct4x4
    IdctAddDcFn AddDcHalf;   // IdctAddDc4x4
    IdctKernelFn Quarter;    // Idct2x2
};

// The portable set: the functions above.
const IdctKernels* IdctKernelsPortable();
#if defined(__x86_64__)
// The SSE2 set (every x86-64 core runs it): the 8x8 kernels and the DC addition in vector
// registers, the reduced sizes portable.
const IdctKernels* IdctKernelsX86Sse2();
// The AVX2 set, for a core that has AVX2 only: the SSE2 set's kernels with eight lanes of 32
// bits a pass.
const IdctKernels* IdctKernelsX86Avx2();
bool IdctX86HasAvx2();
// The x86-64 set for this core, chosen once by its CPU flags: AVX2 where it has it, else SSE2.
const IdctKernels* IdctKernelsX86();
#endif

// Kernel choice for blocks of count >= 2 (count = scan positions up to and including the last
// non-zero coefficient; inter counts are zigzag counts). The narrow kernels are taken while
// the scan cannot yet have reached columns (rows) 4-7, or the few coefficients it can have
// reached there are zero.
// The kernel is taken from set.
IdctKernelFn IdctIntraKernel(const IdctKernels* set, int count, int scan);
IdctKernelFn IdctIntraKernelT(const IdctKernels* set, const int16_t* block, int count, int scan);
IdctKernelFn IdctInterKernel(const IdctKernels* set, const int16_t* block, int count);
IdctKernelFn IdctInterKernelB(const IdctKernels* set, int count);  // blocks of bidirectional pictures
IdctKernelFn IdctInterKernelT(const IdctKernels* set, const int16_t* block, int count);  // P and B alike

// Test entries: the signed results of Idct8x8 and Idct8x8T before the pixel clip, in the
// order they are stored (out[8 * destination row + destination column]).
void Idct8x8Values(int16_t* block, int32_t out[IDCT_BLOCK_VALUES]);
void Idct8x8TValues(int16_t* block, int32_t out[IDCT_BLOCK_VALUES]);
