// Colour coefficients and lookup tables of the blit routines: the YUV to RGB coefficients with
// the colour adjustments folded in, and the tables for palette screens, palette sources, YUV
// adjustment and the lookup mode. Tables are allocated through the program's allocator into
// Table/TableSize; a failed allocation leaves Table null.
#pragma once

#include <cstdint>

#include "video_out/blitter.h"

// Base coefficients of the standard set (16.16; video range, chroma centred on 128).
enum : int32_t {
    BLIT_COEF_Y = 76608,
    BLIT_COEF_VR = 104984,
    BLIT_COEF_UG = -25744,
    BLIT_COEF_VG = -53488,
    BLIT_COEF_UB = 132728,
};

inline constexpr int BLIT_PALETTE_LUT_SIZE = 16 * 16 * 16 * 4;
inline constexpr int BLIT_YUV_TABLE_SIZE = 772;
inline constexpr int BLIT_LOOKUP_SIZE = 4352;

// v scaled by the contrast factor (and first by the saturation factor when chroma); the low
// 32 bits, the full value to out when not null.
int32_t BlitColorScale(const BlitProgram* program, int64_t* out, int64_t v, int chroma);
// a with brightness-style offset moved around pivot c by the contrast factor.
int32_t BlitColorOffset(const BlitProgram* program, int64_t* out, int64_t a, int64_t c,
                        int64_t d);
// The eight coefficients; falls back from the precise to the standard set when a sum of the
// precise set leaves the 32-bit range.
void BlitComputeCoefficients(BlitProgram* program);

// The lowest index of the nearest palette entry (squared distance) to r, g, b.
int BlitNearestPaletteIndex(const Rgba* palette, int count, int r, int g, int b);
// RGB to video-range YUV as the palette tables store it, each clamped to 0..255.
void BlitRgbToYuv(int r, int g, int b, int* y, int* u, int* v);

void BlitBuildPaletteLut(BlitProgram* program, int srcYuv);
void BlitBuildPaletteYuvTable(BlitProgram* program);
void BlitBuildPalettePixelTable(BlitProgram* program, const PixelFormat* dst);
void BlitBuildYuvAdjustTable(BlitProgram* program);
void BlitBuildRgbLookup(BlitProgram* program, int perChannel);
