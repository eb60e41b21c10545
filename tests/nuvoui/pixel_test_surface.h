// A memory surface standing for the screen (a DIB section in a 16- or 32-bit format) and a
// painter drawing into it with the real off-screen bitmap, for the pixel tests.
#pragma once

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "nuvoui/painter.h"
#include "runtime/pixel_format.h"

namespace pixeltest {

// Lets a test paint into memory and check the pixels it left. The constructor creates the DIB,
// fills it pixel by pixel and points both device contexts of the painter at it, so drawing through
// P lands in the bits that At and Count read.
inline const PixelFormat kRgb32{PF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, {0, 0}, nullptr};
inline const PixelFormat kRgb16{PF_RGB, 0, 16, 0xF800, 0x7E0, 0x1F, {0, 0}, nullptr};

struct Surface {
    Surface(int width, int height, const PixelFormat& format = kRgb32, uint32_t fill = 0)
        : Width(width), Height(height), Format(format) {
        EXPECT_EQ(DibCreate(&Dib, width, height, nullptr, &Format), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                Set(x, y, fill);
        P.Format = &Format;
        P.Dc = P.WindowDc = Dib.Dc;
        P.LockPixels = PainterLockPixels;
        P.UnlockPixels = PainterUnlockPixels;
    }
    ~Surface() { DibFree(&Dib); }
    // P.Format points at this object's own Format and the destructor frees Dib, so a copy would
    // refer to the original's format and free the same DIB again.
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    uint32_t At(int x, int y) const {
        uint32_t v = 0;
        memcpy(&v, Dib.Bits + y * Dib.Pitch + x * Dib.BytesPerPixel, size_t(Dib.BytesPerPixel));
        // Drops the unused top byte of a 32-bit pixel, so 0xFF00C000 reads as 0x00C000; 16-bit
        // values come back raw.
        return Dib.BytesPerPixel == 4 ? v & 0xFFFFFF : v;
    }
    void Set(int x, int y, uint32_t v) {
        memcpy(Dib.Bits + y * Dib.Pitch + x * Dib.BytesPerPixel, &v, size_t(Dib.BytesPerPixel));
    }
    // Right and Bottom are exclusive; an empty rectangle gives 0.
    int Count(uint32_t value, WidgetRect r) const {
        int n = 0;
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                n += At(x, y) == value;
        return n;
    }
    int Count(uint32_t value) const { return Count(value, {0, 0, Width, Height}); }
    int Width;
    int Height;
    PixelFormat Format;
    PainterDib Dib{};
    Painter P{};
};

}  // namespace pixeltest
