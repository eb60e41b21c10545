// CABAC residual blocks and mb_qp_delta: coded_block_flag with its context from the
// neighbours' flags (NnzCache for 4x4 and AC blocks, the CbpWord neighbour bits for DC
// blocks), the significance map, the levels (truncated unary prefix of 14 bins, Exp-Golomb
// suffix of at most 16 ones in bypass bins, sign) placed and scaled as the CAVLC blocks are.
//
// Every decoder takes the engine and the slice's 460 context states; the block decoders also
// the macroblock state whose caches give and take the coded flags.
//
// CABAC residual blocks of categories 0-5 (coded_block_flag from `NnzCache` or the `CbpWord`
// neighbour bits, significance maps with the 8x8 increments of `AvcCabacSigLast8x8`, levels with a
// 14-bin prefix and an Exp-Golomb suffix capped at 16 ones, placed and scaled by the CAVLC placing
// code `AvcPlaceLevel`), mb_qp_delta, and the I_PCM samples inside the data with the engine's
// restart after them.
#pragma once

#include <cstdint>

#include "h264/avc_cabac.h"
#include "h264/avc_mb_state.h"

// Block categories (ctxBlockCat).
enum : int {
    AVC_CABAC_CAT_LUMA_DC = 0,   // Intra 16x16 DC
    AVC_CABAC_CAT_LUMA_AC = 1,   // Intra 16x16 AC
    AVC_CABAC_CAT_LUMA_4X4 = 2,
    AVC_CABAC_CAT_CHROMA_DC = 3,
    AVC_CABAC_CAT_CHROMA_AC = 4,
    AVC_CABAC_CAT_LUMA_8X8 = 5,
};

// Context bases of a category: coded_block_flag (none for 8x8), significant, last, level.
struct AvcCabacCategory {
    uint16_t Coded;
    uint16_t Significant;
    uint16_t Last;
    uint16_t Level;
};
inline constexpr AvcCabacCategory kAvcCabacCategories[6] = {
    {85, 105, 166, 227}, {89, 120, 181, 237}, {93, 134, 195, 247},
    {97, 149, 210, 257}, {101, 152, 213, 266}, {0, 402, 417, 426},
};

// CbpWord bits beside the pattern: the three DC blocks coded (Intra 16x16 DC, Cb DC, Cr DC);
// the left neighbour's bits sit 10 higher, the top neighbour's 20 higher.
inline constexpr int AVC_CBP_DC_SHIFT = 6;
inline constexpr int AVC_CBP_LEFT_SHIFT = 10;
inline constexpr int AVC_CBP_TOP_SHIFT = 20;

// The significance map and levels of a coded block of the category whose scan indices run
// from start to 15 (63 for 8x8; 12 to 15 for chroma DC, whose contexts count from its first
// index). Each level is placed at scan[index] through AvcPlaceLevel with the row (raw without
// one; rowBias as there). The block must be cleared beforehand. Returns the last
// coefficient's scan index.
int AvcCabacCoefficients(AvcCabac* c, uint8_t* states, int category, int start, int16_t* coeffs,
                         const uint8_t* scan, const int32_t* row, int rowBias);

// A luma 4x4 (category 2), Intra 16x16 AC (1) or chroma AC (4) block at block index 0-23:
// coded_block_flag from its left and top NnzCache entries, stored into its own; when coded,
// the 16 coefficients cleared and decoded, mb->LastScanIdx set. Returns the flag.
int AvcCabacBlock(AvcCabac* c, uint8_t* states, AvcMbState* mb, int16_t* coeffs, int block,
                  int category, const int32_t* row, const uint8_t* scan);
// A DC block, levels unscaled: Intra 16x16 DC (category 0, dc 0, start 0) or chroma DC
// (category 3, dc 1 for Cb and 2 for Cr, scan indices 12-15). coded_block_flag from the
// CbpWord neighbour bits of the dc; a coded block sets its CbpWord bit. Returns the flag.
int AvcCabacBlockRaw(AvcCabac* c, uint8_t* states, AvcMbState* mb, int16_t* coeffs, int category,
                     int dc, const uint8_t* scan);
// An 8x8 block (block 0, 4, 8 or 12), always coded: the 64 coefficients at raster positions
// through the 8x8 zig-zag, scaled by the 64-entry row; the block's four NnzCache entries
// become 1. Returns the last coefficient's scan index.
int AvcCabacBlock8x8(AvcCabac* c, uint8_t* states, AvcMbState* mb, int16_t* coeffs, int block,
                     const int32_t* row);

// mb_qp_delta: the first bin's context by the previous macroblock's delta (nonZero, which
// takes the new state), unary magnitudes mapped +1, -1, +2, -2, ...; at most 104 ones.
int AvcCabacQpDelta(AvcCabac* c, uint8_t* states, uint8_t* nonZero);

// The 384 samples of an I_PCM macroblock, after its mb_type: *samples points at them, from
// the first byte boundary at or after the engine's position, and the engine restarts on the
// bytes after them. Samples that would pass the end of the data answer false and leave the
// engine as it is (the caller ends the access unit there).
bool AvcCabacPcmSamples(AvcCabac* c, const uint8_t** samples);
