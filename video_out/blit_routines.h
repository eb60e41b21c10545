// Inside the blitter: the plane start pointers and the routine choice. BlitSelectRoutine is
// the one place where a rule gets its routine; it sets the routine's Caps and alignments and
// makes its program changes, or leaves Entry null when nothing serves the combination.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video_out/blitter.h"

// The plane start pointers of pixel (x, y) of a frame of the given height and pitch.
void BlitPlaneStarts(const PixelFormat* format, const PlaneSet* planes, ptrdiff_t pitch,
                     int frameHeight, int bpp, int x, int y, uint8_t* out[3]);

// The map a plane's samples go through in the planar YUV copies: the plane's part of the YUV
// adjustment table, else the brightness step on the luma, else the identity.
void BlitPlaneMap(const BlitProgram* p, int plane, uint8_t map[256]);

// A chroma plane's pitch: the magnitude of the luma pitch shifted, keeping its sign, so that
// a plane walked upwards has the same row length as walked downwards.
inline ptrdiff_t BlitChromaPitch(ptrdiff_t pitch, int shift) {
    return pitch < 0 ? -((-pitch) >> shift) : pitch >> shift;
}

// Where pixel x of a row starts: its byte and, for pixels smaller than a byte, the right
// shift that brings its bits down (the leftmost pixel is in the top bits).
struct BlitPixelPlace {
    int32_t Offset;
    int32_t Shift;
};
inline BlitPixelPlace BlitPixelAt(int64_t x, int bpp) {
    int64_t bit = x * bpp;
    return {int32_t(bit >> 3), bpp < 8 ? int32_t(8 - bpp - (bit & 7)) : 0};
}

void BlitSelectRoutine(BlitProgram* program, BlitRule rule);
// RGB or palette to RGB of 16 bits or more.
void BlitSelectRgb(BlitProgram* program);
// RGB or palette to planar YUV at 1:1.
void BlitSelectRgbToPlanar(BlitProgram* program);
// Planar YUV to 4:2:0 from 4:2:2 or 4:4:4 at 1:1 (blit_planar_convert.cpp).
void BlitSelectPlanarConvert(BlitProgram* program);
// Planar YUV to packed 4:2:2 at 1:1.
void BlitSelectToPacked(BlitProgram* program);
// The portable copies of combinations no rule serves.
void BlitSelectRowsToNv(BlitProgram* program);
void BlitSelectRowsPlanar(BlitProgram* program);
// 4:2:0 into planar 4:2:2 at 1:1 (an overlay offered only in YV16): each chroma row twice.
void BlitSelectRowsTo422(BlitProgram* program);
// Planar YUV to 2- and 4-bit grey palettes (blit_grey.cpp).
void BlitSelectGreyPalette(BlitProgram* program);
bool BlitGreyTakes(const BlitProgram* program, int width, int height);
// 4:2:0 to 16-bit RGB in the Wireless MMX unit's 8.8 arithmetic (blit_wmmx.cpp).
void BlitSelectWmmx(BlitProgram* program);
bool BlitWmmxTakes(const BlitProgram* program, int width, int height);

// 4:2:0 to 16-bit RGB at 1:1, standard set, no dither, program 1 (blit_yuv420_rows.cpp).
void BlitYuv420RowsRoutine(BlitProgram* program, uint8_t* dst[3], const uint8_t* src[3],
                           ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                           ptrdiff_t secondOffset);

// Whether the routine handles a call of this width and height (its block sizes).
bool BlitRoutineTakes(const BlitProgram* program, int width, int height);

// The value a constant has once loaded as a reduced immediate (negative values through the
// complement).
int32_t BlitImmediate(int32_t value);
// The YUV to RGB conversion of one pixel, before packing: the channel accumulators after the
// clamp (standard set) or the saturated triple (precise set).
struct BlitCoefficients {
    int32_t Y, VR, UG, VG, UB, OffR, OffG, OffB;
};
BlitCoefficients BlitLiteralCoefficients(const BlitProgram* program);
BlitCoefficients BlitImmediateCoefficients(const BlitProgram* program);
