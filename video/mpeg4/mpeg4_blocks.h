// MPEG-4 part 2 blocks: coefficient decoding with H.263-type or MPEG-type dequantisation,
// intra DC and AC prediction. Dequantised coefficients are saturated to -2048..2047, so that
// no value leaves the IDCT's input range, and MPEG-type blocks get the standard's mismatch
// control (the lowest bit of coefficient 63 toggled when the sum is even).
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"
#include "video/mpeg4/mpeg4_vlc.h"

inline constexpr int MPEG4_COEF_MIN = -2048;
inline constexpr int MPEG4_COEF_MAX = 2047;
inline constexpr int MPEG4_PREDICTOR_RESET = 1024;
inline constexpr int MPEG4_PREDICTOR_SLOTS = 1024;  // eight per macroblock, two rows of 64
inline constexpr int MPEG4_MB_ROW = 64;             // macroblock index = row x 64 + column

enum Mpeg4Scan { MPEG4_SCAN_ZIGZAG, MPEG4_SCAN_HORIZONTAL, MPEG4_SCAN_VERTICAL };

// The raster position of each scan index of a scan.
const uint8_t* Mpeg4ScanOrder(Mpeg4Scan scan);

// The default matrices in raster order: intra, inter.
const uint8_t* Mpeg4DefaultMatrix(bool intra);

inline int Mpeg4Saturate(int value) {
    return value < MPEG4_COEF_MIN ? MPEG4_COEF_MIN : value > MPEG4_COEF_MAX ? MPEG4_COEF_MAX : value;
}

// H.263 type: |c| = 2Q |level| + (Q odd ? Q : Q - 1), saturated.
inline int Mpeg4DequantH263(int level, int quant) {
    int magnitude = 2 * quant * (level < 0 ? -level : level) + ((quant & 1) ? quant : quant - 1);
    return Mpeg4Saturate(level < 0 ? -magnitude : magnitude);
}

// MPEG type: |c| = ((2 |level| + k) x Q x W) >> 4, k = 1 for inter and 0 for intra, saturated.
inline int Mpeg4DequantMpeg(int level, int quant, int weight, bool intra) {
    int magnitude = ((2 * (level < 0 ? -level : level) + (intra ? 0 : 1)) * quant * weight) >> 4;
    return Mpeg4Saturate(level < 0 ? -magnitude : magnitude);
}

// Every level of a block dequantised in place, H.263 type; a level 0 stays 0. Branch-free over
// the whole block, so that the compiler vectorises it: an intra block's DC goes through too and
// is set afterwards.
void Mpeg4DequantiseH263(int16_t* block, int quant);
#if defined(__x86_64__)
// The same in SSE2 (every x86-64 core runs it) and in AVX2, giving the same values.
void Mpeg4DequantiseH263X86Sse2(int16_t* block, int quant);
void Mpeg4DequantiseH263X86Avx2(int16_t* block, int quant);
#endif

// The form the decoders take: on x86-64 the AVX2 one where the core has AVX2, else the SSE2
// one; elsewhere the portable one.
void Mpeg4DequantiseH263Block(int16_t* block, int quant);

// Toggles the lowest bit of coefficient 63 when the coefficients' sum is even.
void Mpeg4MismatchControl(int16_t* block);

// Decodes the coefficients of one block from scan index first on into block (raster order,
// cleared by the caller) and dequantises them. matrix null: H.263 type; else MPEG type with
// that matrix (raster order) and its mismatch control, which intra blocks leave to the caller
// (their DC and predictions come later). Positions past the block wrap (index & 63).
// Returns the scan positions used (last position + 1, at most 64; 64 after a mismatch
// correction), or -1 for a corrupt code.
int Mpeg4DecodeBlock(BitReader* br, const Mpeg4CoefSet& set, const uint8_t* scan, int first,
                     int quant, const uint8_t* matrix, bool intra, int16_t* block);

// The DC scaler of the standard for a quantiser 1..31.
int Mpeg4DcScaler(int quant, bool luma);

// Division rounding half away from zero.
inline int Mpeg4DivRound(int value, int divisor) {
    return value >= 0 ? (value + divisor / 2) / divisor : -((-value + divisor / 2) / divisor);
}

// Intra predictors: DC (dequantised) at (macroblock index x 8 + block) & 1023, and in the
// same slots the first row (raster 1-7) and first column (raster 8-56) of each block's levels
// with the quantiser they were coded with.
struct Mpeg4IntraPredictors {
    int16_t Dc[MPEG4_PREDICTOR_SLOTS];
    int16_t Row[MPEG4_PREDICTOR_SLOTS][7];
    int16_t Column[MPEG4_PREDICTOR_SLOTS][7];
    int8_t Quant[MPEG4_PREDICTOR_SLOTS];
};

// All DC predictors 1024, all AC predictors 0 (quantiser 1), in both rows of the store for
// the first columns macroblocks of a row (1..MPEG4_MB_ROW, all of them by default). Prediction
// reads only macroblocks of the picture's own columns (none left of the first, none above the
// first row), so a picture needs only its columns reset; the others may hold anything.
void Mpeg4ResetIntraPredictors(Mpeg4IntraPredictors* p, int columns = MPEG4_MB_ROW);

// The six blocks of one macroblock as absent for intra prediction.
void Mpeg4ResetMacroblockPredictors(Mpeg4IntraPredictors* p, int mbIndex);

struct Mpeg4IntraBlock {
    int Quant;
    const uint8_t* Matrix;  // the intra matrix for MPEG type, null for H.263 type
    bool DcSeparate;        // the quantiser is below the intra DC threshold
    bool AcPred;
    bool Coded;
};

// One intra block of macroblock mbIndex (block 0-5): DC size and differential (when
// separate), DC prediction by the gradient rule, AC levels in the scan the prediction
// direction picks, AC prediction of the levels (the neighbour's scaled to this quantiser,
// rounding half away from zero), the predictors stored for the neighbours, dequantisation. Blocks of the top
// row or left column see no neighbour beyond the picture. block is cleared by the caller.
// Returns the positions to hand to the IDCT with *scan (at least 14), or -1 for corrupt data.
int Mpeg4DecodeIntraBlock(BitReader* br, Mpeg4IntraPredictors* p, int mbIndex, int blockIndex,
                          const Mpeg4IntraBlock& params, int16_t* block, const uint8_t** scan);
