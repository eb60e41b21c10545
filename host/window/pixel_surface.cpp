// Raw pixels of the screen and of bitmaps as base and strides in bits: read, written and
// block-copied alike.
#include "host/window/pixel_surface.h"

#include <cstring>

namespace host {

namespace {

// Floor division by 8, as negative strides need.
ptrdiff_t ByteOf(ptrdiff_t bit) { return bit >= 0 ? bit / 8 : -((7 - bit) / 8); }

ptrdiff_t BitOf(const PixelSurface& s, int x, int y)
{
    return ptrdiff_t(x) * s.XStride + ptrdiff_t(y) * s.YStride;
}

// Rows of whole bytes laid out left to right: copied a row at a time.
bool PlainRows(const PixelSurface& s)
{
    return s.Bits >= 8 && s.XStride == s.Bits && s.YStride % 8 == 0;
}

}  // namespace

PixelSurface PixelSurfaceRows(uint8_t* base, int width, int height, int bits, ptrdiff_t pitch)
{
    return {base, bits, pitch * 8, width, height, bits};
}

uint32_t PixelSurfaceRead(const PixelSurface& s, int x, int y)
{
    const ptrdiff_t bit = BitOf(s, x, y);
    const uint8_t* p = s.Base + ByteOf(bit);
    switch (s.Bits) {
    case 2:
    case 4: {
        const int shift = 8 - s.Bits - int(bit - ByteOf(bit) * 8);
        return (*p >> shift) & ((1u << s.Bits) - 1);
    }
    case 8:
        return *p;
    case 16:
        return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    case 24:
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    default:
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
}

void PixelSurfaceWrite(const PixelSurface& s, int x, int y, uint32_t value)
{
    const ptrdiff_t bit = BitOf(s, x, y);
    uint8_t* p = s.Base + ByteOf(bit);
    if (s.Bits < 8) {
        const int shift = 8 - s.Bits - int(bit - ByteOf(bit) * 8);
        const uint8_t mask = uint8_t(((1u << s.Bits) - 1) << shift);
        *p = uint8_t((*p & ~mask) | ((value << shift) & mask));
        return;
    }
    for (int i = 0; i < s.Bits / 8; i++)
        p[i] = uint8_t(value >> (8 * i));
}

void PixelSurfaceCopy(const PixelSurface& to, int toX, int toY, const PixelSurface& from,
                      int fromX, int fromY, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    // A block moved within one surface is walked from the end it moves towards, so that no
    // pixel is overwritten before it is read.
    const bool same = to.Base == from.Base;
    const bool rowsBack = same && toY > fromY;
    const bool colsBack = same && toY == fromY && toX > fromX;
    for (int i = 0; i < height; i++) {
        const int row = rowsBack ? height - 1 - i : i;
        if (PlainRows(to) && PlainRows(from)) {
            memmove(to.Base + ByteOf(BitOf(to, toX, toY + row)),
                    from.Base + ByteOf(BitOf(from, fromX, fromY + row)),
                    size_t(width) * size_t(to.Bits / 8));
            continue;
        }
        for (int j = 0; j < width; j++) {
            const int col = colsBack ? width - 1 - j : j;
            PixelSurfaceWrite(to, toX + col, toY + row,
                              PixelSurfaceRead(from, fromX + col, fromY + row));
        }
    }
}

}  // namespace host
