// The deblocking edge filters, run in place on a macroblock work buffer of 32-byte rows.
// q0 is the edge's first q sample: for a vertical edge the sample right of it in its first
// row, for a horizontal edge the sample below it in its first column; p samples lie to the
// left or above. Thresholds arrive as alpha - 1 and beta - 1 (never for alpha 0).
//
// The normal filters (bS 1 to 3) take a word of four bytes, the first segment in the low byte:
// tC0 + 1 for the segment's strength, 0 to leave it alone. A segment is 4 luma lines or 2
// chroma lines. The strong luma filters (bS 4) filter `lines` lines alike.
//
// The chroma filters take both planes of an edge: q0 is Cb's, Cr's lies 16 bytes to the right
// (as in the macroblock work buffers); each plane has its own word and thresholds, and an
// alpha - 1 of -1 leaves a plane alone in the strong filter.
//
// The eight deblocking edge filters (luma and chroma, vertical and horizontal, bS 1-3 with packed
// tC0 + 1 bytes and bS 4) on 32-byte-row work buffers, taking alpha - 1 and beta - 1; chroma
// filters both planes of an edge in one call; every filter works branch-free on 16 lanes that gcc
// vectorises (vertical edges and chroma through a small transposed copy).
#pragma once

#include <cstdint>

// Row step of the macroblock work buffers.
inline constexpr int AVC_DEBLOCK_STRIDE = 32;

using AvcEdgeFilterFn = void (*)(uint8_t* q0, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1);
using AvcStrongEdgeFilterFn = void (*)(uint8_t* q0, int alphaMinus1, int betaMinus1, int lines);
using AvcChromaEdgeFilterFn = void (*)(uint8_t* q0, uint32_t cbTc0Plus1, uint32_t crTc0Plus1, int cbAlphaMinus1,
                                       int cbBetaMinus1, int crAlphaMinus1, int crBetaMinus1);
using AvcChromaStrongEdgeFilterFn = void (*)(uint8_t* q0, int cbAlphaMinus1, int cbBetaMinus1, int crAlphaMinus1,
                                             int crBetaMinus1);

void FilterLumaVEdge(uint8_t* q0, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1);
void FilterLumaHEdge(uint8_t* q0, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1);
void FilterChromaVEdge(uint8_t* q0, uint32_t cbTc0Plus1, uint32_t crTc0Plus1, int cbAlphaMinus1, int cbBetaMinus1,
                       int crAlphaMinus1, int crBetaMinus1);
void FilterChromaHEdge(uint8_t* q0, uint32_t cbTc0Plus1, uint32_t crTc0Plus1, int cbAlphaMinus1, int cbBetaMinus1,
                       int crAlphaMinus1, int crBetaMinus1);
void FilterLumaVEdgeBs4(uint8_t* q0, int alphaMinus1, int betaMinus1, int lines);
void FilterLumaHEdgeBs4(uint8_t* q0, int alphaMinus1, int betaMinus1, int lines);
void FilterChromaVEdgeBs4(uint8_t* q0, int cbAlphaMinus1, int cbBetaMinus1, int crAlphaMinus1, int crBetaMinus1);
void FilterChromaHEdgeBs4(uint8_t* q0, int cbAlphaMinus1, int cbBetaMinus1, int crAlphaMinus1, int crBetaMinus1);
