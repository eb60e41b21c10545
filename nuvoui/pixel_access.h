// Reading and writing pixels of the skin's bitmaps and the screen: per-format pixel access,
// the row converter with its fast paths for the common conversions, and the span filler that
// fills shapes. An RGB triple is three bytes red, green, blue; colours are Rgba (red lowest).
#pragma once

#include <cstdint>

#include "runtime/pixel_format.h"

struct PixelAccess;
using PixelReadFn = void (*)(const PixelAccess* access, const uint8_t* row, int x, uint8_t rgb[3]);
using PixelWriteFn = void (*)(const PixelAccess* access, uint8_t* row, int x, const uint8_t rgb[3]);
using PixelValueToRgbFn = void (*)(const PixelAccess* access, uint8_t rgb[3], uint32_t value);
using PixelRgbToValueFn = uint32_t (*)(const PixelAccess* access, const uint8_t rgb[3]);

// The routines of one pixel format. Mask formats read a component as
// ((value << 8) & (mask << 8)) >> shift, the component left-aligned in 8 bits, where shift is
// the mask's lowest bit plus its width, and write it as ((c << shift) & (mask << 8)) >> 8.
struct PixelAccess {
    PixelReadFn Read;
    PixelWriteFn Write;
    PixelValueToRgbFn ValueToRgb;
    PixelRgbToValueFn RgbToValue;
    uint64_t Mask[3];   // red, green, blue, shifted left by 8
    int Shift[3];
    const Rgba* Palette;
    int BitCount;
    int Bytes;          // of a mask format's value; 0 reads all bits set and writes nothing
};

// Chooses the routines for the format: palettes of 1, 2, 4 or 8 bits (read only), R16_,
// R32_, and any other mask format of 1 to 4 bytes.
void PixelAccessInit(PixelAccess* access, const PixelFormat* format);

struct RowConverter;
using RowConvertFn = void (*)(const RowConverter* converter, const uint8_t* source,
                              uint8_t* target, int width);

struct RowConverter {
    PixelAccess Source;
    PixelAccess Target;
    RowConvertFn Convert;
    int SourceBits;
};

// Picks the row function for the pair of formats; 1 when they are equal (a byte copy).
// Fast paths: 8-bit palette and R24_ onto R32_ and R16_, R32_ onto R16_; anything else goes
// pixel by pixel through the two accesses.
int RowConverterInit(RowConverter* converter, const PixelFormat* source, const PixelFormat* target);
// The pixel-by-pixel row function (what every pair without a fast path uses).
void RowConvertPerPixel(const RowConverter* converter, const uint8_t* source, uint8_t* target,
                        int width);

// Fills pixels [from, to) of a row with one colour.
struct SpanFiller {
    PixelAccess Target;
    uint32_t Value;   // the colour in the target format
    void (*Fill)(const SpanFiller* filler, uint8_t* row, int from, int to);
};
void SpanFillerInit(SpanFiller* filler, const PixelFormat* format, Rgba colour);

// The 32-bit 8:8:8 format (R32_) the scaler works in.
PixelFormat PixelFormatRgb32();
