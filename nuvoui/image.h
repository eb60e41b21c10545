// Images: the record the BMP reader, the scaler and the bitmaps pass around, the scaled blit
// with a colour key, the tiled blit, and the painter's ellipse and polygon fills.
#pragma once

#include <cstdint>

#include "nuvoui/painter.h"
#include "runtime/pixel_format.h"

struct Image;
using ImageReleaseFn = void (*)(Image* image);
// The address of row y, or null when it cannot be had (a failed read).
using ImageRowFn = uint8_t* (*)(Image* image, int y);
using ImageUnlockRowFn = void (*)(Image* image, int y);

// A header; the pixels may follow it in the same block. Producers with rows of their own
// (the BMP reader) fill it with their functions.
struct Image {
    ImageReleaseFn Release;
    ImageRowFn Row;
    ImageUnlockRowFn UnlockRow;
    VideoFormat Format;       // width, height, pitch, pixel format, direction
    uint8_t* Pixels;
    int BytesPerPixel;        // (bit count + 7) / 8
    int Pitch;
    uint32_t Direction;       // DIR_MIRRORY: rows stored bottom-up
};

// Widths and heights of images this system makes or reads are at most this.
inline constexpr int IMAGE_MOST_SIDE = 16384;

// An image over data (not owned), or over height x pitch bytes of its own behind the header
// when data is null. Null for a size out of range or without memory.
Image* ImageCreate(const VideoFormat* format, void* data, int pitch);
inline void ImageRelease(Image* image) {
    if (image)
        image->Release(image);
}

// Converts (equal sizes) or scales bilinearly the source into the target. With a key
// (Rgba, or -1 for none) source pixels of the key colour stay the key where they dominate and
// are replaced by `replacement` where they are blended with others. 0, ERR_INVALIDPARAM for
// images without size, ERR_OUTOFMEMORY, or ERR_READ when a source row cannot be had (the
// target is then partly written).
int ImageBlitScaled(Image* source, Image* target, int64_t key, Rgba replacement);

// A block of pixels.
struct PixelBlock {
    uint8_t* Address;
    int BytesPerPixel;
    int Pitch;
};

// Fills width x height of the target with the source repeated in both directions, starting at
// source position (phaseX, phaseY) reduced into the source. With a key (a pixel value, -1 for
// none) source pixels equal to it leave the target as it is; keys are handled for 2- and
// 4-byte pixels only. Nothing when the pixel sizes differ.
void ImageBlitTiled(const PixelBlock* target, int width, int height, const PixelBlock* source,
                    int sourceWidth, int sourceHeight, int phaseX, int phaseY, int64_t key);

// The painter's shape fills, in the colour (Color) of its current style, through locked
// pixels of the clip rectangle. Both take widget coordinates.
void PainterFillEllipse(Painter* painter, const WidgetRect* clip, const int16_t rect[4]);
// Even-odd rule; points are {x, y} pairs, the last joined to the first.
void PainterFillPolygon(Painter* painter, const WidgetRect* clip, const int16_t* points, int count);
