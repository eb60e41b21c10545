// Screens read back from the test X server, looked at by colour: a picture of a window kept
// as a PNG file, and searches for the pixels of a colour (within a tolerance, as the screen
// may keep fewer bits of each) by count, bounds, centre and runs along a row or a column.
// Tests find places by the colours their skin gives them, never by comparing whole pictures.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/xvfb_server.h"

namespace xvfb_test {

struct Rgb {
    int R = 0, G = 0, B = 0;
};
// A colour written as 0xRRGGBB.
constexpr Rgb RgbOf(uint32_t rrggbb) {
    return {int(rrggbb >> 16 & 0xFF), int(rrggbb >> 8 & 0xFF), int(rrggbb & 0xFF)};
}
// A colour as the host's COLORREF holds it (red in the low byte).
constexpr Rgb RgbOfColorref(uint32_t colorref) {
    return {int(colorref & 0xFF), int(colorref >> 8 & 0xFF), int(colorref >> 16 & 0xFF)};
}
// Whether the pixel's three bytes are each within tolerance of the colour's.
bool Near(const uint8_t rgb[3], Rgb colour, int tolerance);
// "#RRGGBB".
std::string RgbText(const uint8_t rgb[3]);

// Writes the picture as an 8-bit RGB PNG file; false when it cannot be written.
bool WritePng(const std::string& path, const Picture& picture);

// A rectangle [Left, Right) x [Top, Bottom).
struct Box {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool Empty() const { return Right <= Left || Bottom <= Top; }
};

struct Shot {
    Picture P;

    Box Whole() const { return {0, 0, P.Width, P.Height}; }
    Rgb At(int x, int y) const;
    bool Is(int x, int y, Rgb c, int tolerance = 10) const;
    // Pixels of the colour in the box (clipped to the picture).
    int Count(const Box& in, Rgb c, int tolerance = 10) const;
    int Count(Rgb c, int tolerance = 10) const { return Count(Whole(), c, tolerance); }
    // The smallest box holding every pixel of the colour in the box; empty when there are none.
    Box Bounds(const Box& in, Rgb c, int tolerance = 10) const;
    Box Bounds(Rgb c, int tolerance = 10) const { return Bounds(Whole(), c, tolerance); }
    // The centre of the pixels of the colour in the box; false when there are none.
    bool Centre(const Box& in, Rgb c, int* cx, int* cy, int tolerance = 10) const;
    // The first run of the colour in column x scanning from y in steps of dir: [first, last].
    bool Run(int x, int y, int dir, Rgb c, int* first, int* last, int tolerance = 10) const;
    // The runs of the colour along row y within [x0, x1), each [first, last], at least
    // minimum pixels long.
    std::vector<std::pair<int, int>> RowRuns(int y, int x0, int x1, Rgb c, int minimum = 1,
                                             int tolerance = 10) const;
    // The rows from y on (in steps of dir) where at least half of the row is of the colour,
    // up to the first row that is not: [first, last] of that band; false when row y is not
    // such a row and no later one is.
    bool Band(int y, int dir, Rgb c, int* first, int* last, int tolerance = 10) const;
};

// The window's pixels as the screen shows them (size width x height); a black picture of
// that size when they cannot be read.
Shot Grab(const XvfbServer& server, XWindow window, int width, int height);

// Shots of the window, every 100 ms, until done holds for one (ten seconds at most: a bound for
// a wait that never ends); that shot, else the last. S is Shot or a test's own kind of it.
template <typename S = Shot, typename Done>
S GrabWhen(const XvfbServer& server, XWindow window, int width, int height, Done done) {
    S s;
    for (int i = 0; i < 100; ++i) {
        static_cast<Shot&>(s) = Grab(server, window, width, height);
        if (done(s))
            return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    static_cast<Shot&>(s) = Grab(server, window, width, height);
    return s;
}

}  // namespace xvfb_test
