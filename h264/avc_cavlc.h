// CAVLC residual blocks: coeff_token by the neighbours' counts, trailing ones and levels
// (prefixes up to 21), total_zeros and run_before, each level scaled as it is placed; the
// Intra 16x16 DC and chroma DC transforms on the decoded levels.
//
// CAVLC residual blocks: coeff_token by the neighbours' nC, levels with prefixes up to 21,
// total_zeros and run_before, scaling while placing (64-bit products saturated to 16 bits),
// coefficients outside the block's scan range dropped; 8x8 blocks as four interleaved sub-scans
// with the 0x40 marks; the Intra 16x16 DC (Hadamard) and chroma DC transforms.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"
#include "h264/avc_mb_state.h"

// Block indices beside the luma4x4BlkIdx 0-15 and the chroma AC blocks 16-23.
inline constexpr int AVC_BLOCK_CHROMA_DC = 24;

// Places a decoded level at raster position pos of a block: with a dequantisation row,
// (level x row[pos - rowBias] + 32) >> 6 formed in 64 bits, else the level itself; saturated
// to 16 bits either way. Both entropy layers place their levels through it.
inline void AvcPlaceLevel(int16_t* coeffs, int pos, int32_t level, const int32_t* row, int rowBias) {
    const int64_t v = row ? (int64_t(level) * row[pos - rowBias] + 32) >> 6 : int64_t(level);
    coeffs[pos] = int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// QpY after mb_qp_delta: wrapped once into 0..51, then clamped (a malformed delta outside
// -26..25 cannot leave the range).
int AvcApplyQpDelta(int qp, int32_t delta);

// The nC of block index 0-23 from its left and top NnzCache entries (0x80 missing, 0x40 the
// mark of an 8x8 transform block).
int AvcCavlcNc(const AvcMbState* mb, int block);

// Decodes one residual block into coeffs (cleared first: 16 entries, positions as scan gives
// them) and returns TotalCoeff, 0 when the block has no coefficient. maxNumCoeff 16 fills
// scan indices 0-15, 15 fills 1-15 and 4 (chroma DC, block index 24) fills 12-15; a
// coefficient a malformed block would put outside that range is dropped. With a row, each
// level becomes (level x row[position] + 32) >> 6 and TotalCoeff goes to the block's
// NnzCache entry; without one the level is stored as it is. Values saturate to 16 bits.
// mb->LastScanIdx gets the last coefficient's scan index.
int AvcCavlcBlock(BitReader* br, AvcMbState* mb, int16_t* coeffs, int block, const int32_t* row,
                  const uint8_t* scan, int maxNumCoeff);

// An 8x8 transform block (block 0, 4, 8 or 12) as four interleaved 4x4 blocks, each with its
// own count and nC, into the 64 raster coefficients at coeffs + 16 (coeffs holds 80; the first
// 16 are scratch), scaled by the 64-entry row. When any coefficient came, the block's first
// NnzCache entry becomes 0x40 and the other three get 0x40 added; returns the 8x8 scan index
// of the last coefficient, or -1 when there is none.
int AvcCavlc8x8(BitReader* br, AvcMbState* mb, int16_t* coeffs, int block, const int32_t* row);

// The Intra 16x16 DC block (read without a row, maxNumCoeff 16, raster positions through
// rasterScan): the inverse Hadamard transform, each value (f x scale + 128) >> 8, handed out
// in luma4x4BlkIdx order; all 0 without coefficients.
void AvcCavlcLumaDc(BitReader* br, AvcMbState* mb, int16_t* coeffs, const uint8_t* rasterScan,
                    int32_t scale, int32_t out[16]);
// The chroma DC block of one component: the 2x2 inverse transform, each value
// (f x scale) >> 7, in block order.
void AvcCavlcChromaDc(BitReader* br, AvcMbState* mb, int16_t* coeffs, const uint8_t* rasterScan,
                      int32_t scale, int32_t out[4]);

// The two DC transforms on levels already placed at raster positions (the Intra 16x16 DC
// block, and a chroma DC block at positions 7, 11, 14, 15), scaled as above.
void AvcLumaDcTransform(const int16_t* coeffs, int32_t scale, int32_t out[16]);
void AvcChromaDcTransform(const int16_t* coeffs, int32_t scale, int32_t out[4]);
