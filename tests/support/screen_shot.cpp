/*
 * Turns captured pixels into answers about colour, and into PNG files for viewing. Grab fills a
 * Shot with a picture of exactly the requested size; the searches then test its pixels through Is,
 * which rejects coordinates outside the picture and leaves the comparison to Near. Pixels lie row
 * by row, three bytes each, with no padding between rows. WritePng builds the whole file in memory
 * before writing it out.
 */
#include "tests/support/screen_shot.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace xvfb_test {

// The tolerance is inclusive and applies to each channel alone: with 10, a channel of 245 matches
// 255 but 244 does not.
bool Near(const uint8_t rgb[3], Rgb colour, int tolerance) {
    return std::abs(int(rgb[0]) - colour.R) <= tolerance &&
           std::abs(int(rgb[1]) - colour.G) <= tolerance &&
           std::abs(int(rgb[2]) - colour.B) <= tolerance;
}

std::string RgbText(const uint8_t rgb[3]) {
    // Holds '#', six hex digits and the terminating zero.
    char text[8];
    std::snprintf(text, sizeof(text), "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return text;
}

bool WritePng(const std::string& path, const Picture& p) {
    if (p.Width <= 0 || p.Height <= 0 || p.Rgb.size() < size_t(p.Width) * size_t(p.Height) * 3)
        return false;
    // Each row behind its filter byte (0: none).
    std::vector<uint8_t> raw;
    // A 2 x 2 picture takes (2 * 3 + 1) * 2 = 14 bytes.
    raw.reserve((size_t(p.Width) * 3 + 1) * size_t(p.Height));
    for (int y = 0; y < p.Height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), p.Rgb.begin() + ptrdiff_t(size_t(y) * size_t(p.Width) * 3),
                   p.Rgb.begin() + ptrdiff_t(size_t(y + 1) * size_t(p.Width) * 3));
    }
    // compress needs the worst-case size going in and replaces it with the actual size, to which
    // the buffer is then cut.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), uLong(raw.size())) != Z_OK)
        return false;
    packed.resize(packedSize);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto put32 = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i)
            file.push_back(uint8_t(v >> (8 * i)));
    };
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        put32(uint32_t(data.size()));
        // Taken after the length is written, because a PNG chunk's CRC covers its type and data
        // but not its length.
        const size_t start = file.size();
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), data.begin(), data.end());
        put32(uint32_t(crc32(0, file.data() + start, uInt(file.size() - start))));
    };
    std::vector<uint8_t> header;
    for (uint32_t v : {uint32_t(p.Width), uint32_t(p.Height)})
        for (int i = 3; i >= 0; --i)
            header.push_back(uint8_t(v >> (8 * i)));
    header.insert(header.end(), {8, 2, 0, 0, 0});   // 8 bits, RGB, deflate, no filter, no interlace
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

// Unlike Is, this does not check its coordinates, so they must lie inside the picture. In a
// picture 100 wide, (5, 2) starts at byte (2 * 100 + 5) * 3 = 615.
Rgb Shot::At(int x, int y) const {
    const size_t i = (size_t(y) * size_t(P.Width) + size_t(x)) * 3;
    return {P.Rgb[i], P.Rgb[i + 1], P.Rgb[i + 2]};
}

bool Shot::Is(int x, int y, Rgb c, int tolerance) const {
    if (x < 0 || y < 0 || x >= P.Width || y >= P.Height)
        return false;
    return Near(&P.Rgb[(size_t(y) * size_t(P.Width) + size_t(x)) * 3], c, tolerance);
}

int Shot::Count(const Box& in, Rgb c, int tolerance) const {
    int n = 0;
    for (int y = std::max(0, in.Top); y < std::min(P.Height, in.Bottom); ++y)
        for (int x = std::max(0, in.Left); x < std::min(P.Width, in.Right); ++x)
            n += Is(x, y, c, tolerance);
    return n;
}

Box Shot::Bounds(const Box& in, Rgb c, int tolerance) const {
    // Starts inside out so that the first match sets all four sides; Right stays -1 when nothing
    // matches. A lone pixel at (4, 7) gives {4, 7, 5, 8}.
    Box b{P.Width, P.Height, -1, -1};
    for (int y = std::max(0, in.Top); y < std::min(P.Height, in.Bottom); ++y)
        for (int x = std::max(0, in.Left); x < std::min(P.Width, in.Right); ++x)
            if (Is(x, y, c, tolerance)) {
                b.Left = std::min(b.Left, x);
                b.Top = std::min(b.Top, y);
                b.Right = std::max(b.Right, x + 1);
                b.Bottom = std::max(b.Bottom, y + 1);
            }
    return b.Right < 0 ? Box{} : b;
}

// Averages the coordinates of the matching pixels, rounding down, so the result can fall on a
// pixel of another colour, as in a ring. Without a match, cx and cy are left untouched.
bool Shot::Centre(const Box& in, Rgb c, int* cx, int* cy, int tolerance) const {
    long sx = 0, sy = 0, n = 0;
    for (int y = std::max(0, in.Top); y < std::min(P.Height, in.Bottom); ++y)
        for (int x = std::max(0, in.Left); x < std::min(P.Width, in.Right); ++x)
            if (Is(x, y, c, tolerance)) {
                sx += x;
                sy += y;
                ++n;
            }
    if (!n)
        return false;
    *cx = int(sx / n);
    *cy = int(sy / n);
    return true;
}

// dir must not be 0, or the scan would not advance. first is the row met first: for colour on rows
// 5 to 8, scanning down from 0 gives 5 and 8, scanning up from 20 gives 8 and 5.
bool Shot::Run(int x, int y, int dir, Rgb c, int* first, int* last, int tolerance) const {
    for (; y >= 0 && y < P.Height && !Is(x, y, c, tolerance); y += dir) {
    }
    if (y < 0 || y >= P.Height)
        return false;
    *first = y;
    for (; y >= 0 && y < P.Height && Is(x, y, c, tolerance); y += dir)
        *last = y;
    return true;
}

std::vector<std::pair<int, int>> Shot::RowRuns(int y, int x0, int x1, Rgb c, int minimum,
                                               int tolerance) const {
    std::vector<std::pair<int, int>> runs;
    x0 = std::max(0, x0);
    x1 = std::min(P.Width, x1);
    for (int x = x0; x < x1;) {
        if (!Is(x, y, c, tolerance)) {
            ++x;
            continue;
        }
        const int first = x;
        while (x < x1 && Is(x, y, c, tolerance))
            ++x;
        // x is already one past the run: starting at 3 and stopping at 7 is 4 pixels, stored as
        // {3, 6}.
        if (x - first >= minimum)
            runs.emplace_back(first, x - 1);
    }
    return runs;
}

bool Shot::Band(int y, int dir, Rgb c, int* first, int* last, int tolerance) const {
    // Doubling the count avoids rounding half the width: a row 5 wide needs 3 matching pixels, as
    // 2 * 2 is less than 5.
    auto full = [&](int row) { return Count(Box{0, row, P.Width, row + 1}, c, tolerance) * 2 >= P.Width; };
    for (; y >= 0 && y < P.Height && !full(y); y += dir) {
    }
    if (y < 0 || y >= P.Height)
        return false;
    *first = *last = y;
    for (; y >= 0 && y < P.Height && full(y); y += dir)
        *last = y;
    return true;
}

Shot Grab(const XvfbServer& server, XWindow window, int width, int height) {
    Shot s;
    // A capture of another size counts as failed too, so coordinates within width x height stay
    // valid for the caller. The zero-filled replacement matches searches for black.
    if (!server.Capture(window, 0, 0, width, height, &s.P) || s.P.Width != width ||
        s.P.Height != height)
        s.P = Picture{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    return s;
}

}  // namespace xvfb_test
