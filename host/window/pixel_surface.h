// Raw pixels of the screen and of GDI bitmaps, described alike so that block copies need not
// know which is which. Private to the host layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Pixel (x, y) starts x * XStride + y * YStride bits after the first bit of Base. Strides are
// counted in bits and may be negative, so that 2- and 4-bit screens and turned layouts fit
// the same description. Within a byte the leftmost pixel of a packed depth is in the high
// bits; wider pixels are little-endian.
struct PixelSurface {
    uint8_t* Base = nullptr;
    ptrdiff_t XStride = 0;
    ptrdiff_t YStride = 0;
    int Width = 0;
    int Height = 0;
    int Bits = 0;  // 2, 4, 8, 16, 24 or 32
};

// The usual top-down layout with rows of pitch bytes.
PixelSurface PixelSurfaceRows(uint8_t* base, int width, int height, int bits, ptrdiff_t pitch);

// The stored value of pixel (x, y), which the caller keeps inside the surface.
uint32_t PixelSurfaceRead(const PixelSurface& surface, int x, int y);
void PixelSurfaceWrite(const PixelSurface& surface, int x, int y, uint32_t value);

// Copies a width x height block of equal depth; the caller has clipped it to both surfaces.
void PixelSurfaceCopy(const PixelSurface& to, int toX, int toY, const PixelSurface& from,
                      int fromX, int fromY, int width, int height);

}  // namespace host
