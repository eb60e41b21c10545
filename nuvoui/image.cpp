// Images over memory, the scaled blit with its colour key, and the tiled blit.
#include "nuvoui/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "nuvoui/pixel_access.h"
#include "runtime/errors.h"

namespace {

// Copies pixels between images through their Row and UnlockRow functions, so a source may produce
// its rows on demand. ImageBlitScaled hands equal sizes to a plain row conversion; otherwise it
// computes the sample positions of both sides once, holds two source rows in 32-bit form, blends
// four samples per pixel and converts each finished line to the target's format. A source row that
// cannot be had ends the blit with an error, while such a target row is skipped. ImageBlitTiled
// works on raw pixel blocks and converts nothing.
uint8_t* ImMemoryRow(Image* image, int y) { return image->Pixels + ptrdiff_t(y) * image->Pitch; }
void ImNoUnlock(Image*, int) {}
void ImFree(Image* image) { free(image); }

// Two source rows in R32_, the lower one converted only when the scaler moves past it.
struct ImRowPair {
    ImRowPair(Image* source, int width) : Source(source), Width(width) {
        const PixelFormat rgb32 = PixelFormatRgb32();
        RowConverterInit(&In, &source->Format.PixelFormat, &rgb32);
        Upper.reset(new (std::nothrow) uint32_t[size_t(width)]);
        Lower.reset(new (std::nothrow) uint32_t[size_t(width)]);
    }
    bool Ok() const { return Upper && Lower; }
    // Rows y and below (the same when y is the last); false when a row cannot be read.
    bool Load(int y, int below) {
        // Moving down by one row makes the old lower row the upper one by exchanging buffers,
        // without converting it again. Scaling 2 rows to 4 asks for upper rows 0, 0, 0, 1 and
        // reads the source just twice.
        if (UpperRow != y) {
            if (LowerRow == y) {
                std::swap(Upper, Lower);
                std::swap(UpperRow, LowerRow);
            } else if (!Read(y, Upper.get())) {
                return false;
            } else {
                UpperRow = y;
            }
        }
        if (below == y || LowerRow == below)
            return true;
        if (!Read(below, Lower.get()))
            return false;
        LowerRow = below;
        return true;
    }
    const uint32_t* LowerOf(int y, int below) const { return below == y ? Upper.get() : Lower.get(); }
    bool Read(int y, uint32_t* out) {
        const uint8_t* row = Source->Row(Source, y);
        if (!row)
            return false;
        In.Convert(&In, row, reinterpret_cast<uint8_t*>(out), Width);
        Source->UnlockRow(Source, y);
        return true;
    }
    Image* Source;
    int Width;
    RowConverter In;
    std::unique_ptr<uint32_t[]> Upper, Lower;
    int UpperRow = -1, LowerRow = -1;
};

// Key weights above these (in 1/65536) keep the key: 160 of 256 between two samples,
// 40000 among four.
constexpr uint32_t kImKeyOfTwo = 160 * 256;
constexpr uint32_t kImKeyOfFour = 40000;

uint32_t ImBlend(const uint32_t p[4], const uint32_t w[4]) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        // The weights must add up to 65536. Half of that rounds to nearest, and four samples of
        // 255 give 255 again without overflowing 32 bits. The top byte of the result stays 0.
        uint32_t sum = 0x8000;
        for (int i = 0; i < 4; ++i)
            sum += ((p[i] >> shift) & 0xFF) * w[i];
        out |= (sum >> 16) << shift;
    }
    return out;
}

uint32_t ImBlendKeyed(uint32_t p[4], const uint32_t w[4], uint32_t key, uint32_t replacement) {
    int samples = 0, keys = 0;
    uint32_t keyWeight = 0;
    for (int i = 0; i < 4; ++i) {
        // A sample without weight must not count as a neighbour: exactly on a key pixel, the one
        // sample left makes keys equal samples and the key is kept.
        if (!w[i])
            continue;
        ++samples;
        if (p[i] == key) {
            ++keys;
            keyWeight += w[i];
            p[i] = replacement;
        }
    }
    // Between two samples a key weight of 161 * 256 = 41216 returns the exact key; 160 * 256 =
    // 40960 does not exceed the limit, so the replacement already put into p is blended instead.
    if (keys == samples || keyWeight > (samples > 2 ? kImKeyOfFour : kImKeyOfTwo))
        return key;
    return ImBlend(p, w);
}

int ImConvertRows(Image* source, Image* target, bool flip) {
    RowConverter c;
    RowConverterInit(&c, &source->Format.PixelFormat, &target->Format.PixelFormat);
    const int width = source->Format.Width, height = source->Format.Height;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = source->Row(source, y);
        if (!s)
            return ERR_READ;
        // Rows are addressed as stored, so opposite directions mirror the index: with 3 rows,
        // source row 0 goes to target row 2.
        const int ty = flip ? height - 1 - y : y;
        if (uint8_t* t = target->Row(target, ty)) {
            c.Convert(&c, s, t, width);
            target->UnlockRow(target, ty);
        }
        source->UnlockRow(source, y);
    }
    return 0;
}

// Sample positions in 16.16 along one side: the first at step / 2 - 0.5, clamped to the
// first and last pixels; 64-bit so that no size overflows.
void ImPositions(int from, int to, int* index, uint32_t* fraction) {
    const int64_t step = (int64_t(from) << 16) / to;
    const int64_t last = int64_t(from - 1) << 16;
    for (int i = 0; i < to; ++i) {
        // Scaling 4 pixels to 2 gives positions 0.5 and 2.5: indices 0 and 2, both with fraction
        // 128 of 256. Scaling 2 to 4 starts at -0.25, which the clamp raises to 0. A position on
        // the last pixel has fraction 0, so a neighbour past the edge would carry no weight.
        const int64_t p = std::clamp<int64_t>(step / 2 - 0x8000 + step * i, 0, last);
        index[i] = int(p >> 16);
        fraction[i] = uint32_t(p >> 8) & 0xFF;
    }
}

}  // namespace

Image* ImageCreate(const VideoFormat* format, void* data, int pitch) {
    const int width = format->Width, height = format->Height;
    // The pitch must hold a row rounded up to whole bytes: 5 pixels of 24 bits need 15.
    if (width < 1 || height < 1 || width > IMAGE_MOST_SIDE || height > IMAGE_MOST_SIDE ||
        pitch < (int64_t(width) * format->PixelFormat.BitCount + 7) / 8)
        return nullptr;
    const size_t bytes = data ? 0 : size_t(pitch) * size_t(height);
    // One zeroed block holds the header and any pixels of its own, so the single free in ImFree
    // releases both; the caller's data stays outside it.
    auto* image = static_cast<Image*>(calloc(1, sizeof(Image) + bytes));
    if (!image)
        return nullptr;
    image->Release = ImFree;
    image->Row = ImMemoryRow;
    image->UnlockRow = ImNoUnlock;
    image->Format = *format;
    image->Format.Pitch = pitch;
    image->Pixels = data ? static_cast<uint8_t*>(data) : reinterpret_cast<uint8_t*>(image + 1);
    image->BytesPerPixel = (format->PixelFormat.BitCount + 7) / 8;
    image->Pitch = pitch;
    image->Direction = format->Direction;
    return image;
}

int ImageBlitScaled(Image* source, Image* target, int64_t key, Rgba replacement) {
    const int sw = source->Format.Width, sh = source->Format.Height;
    const int tw = target->Format.Width, th = target->Format.Height;
    if (sw < 1 || sh < 1 || tw < 1 || th < 1)
        return ERR_INVALIDPARAM;
    const bool flip = ((source->Direction ^ target->Direction) & DIR_MIRRORY) != 0;
    if (sw == tw && sh == th)
        return ImConvertRows(source, target, flip);

    const PixelFormat rgb32 = PixelFormatRgb32();
    RowConverter out;
    RowConverterInit(&out, &rgb32, &target->Format.PixelFormat);
    ImRowPair rows(source, sw);
    std::unique_ptr<int[]> ix(new (std::nothrow) int[size_t(tw)]);
    std::unique_ptr<uint32_t[]> fx(new (std::nothrow) uint32_t[size_t(tw)]);
    std::unique_ptr<int[]> iy(new (std::nothrow) int[size_t(th)]);
    std::unique_ptr<uint32_t[]> fy(new (std::nothrow) uint32_t[size_t(th)]);
    std::unique_ptr<uint32_t[]> line(new (std::nothrow) uint32_t[size_t(tw)]);
    if (!rows.Ok() || !ix || !fx || !iy || !fy || !line)
        return ERR_OUTOFMEMORY;
    ImPositions(sw, tw, ix.get(), fx.get());
    ImPositions(sh, th, iy.get(), fy.get());
    const bool keyed = key >= 0;
    // Samples are compared after their conversion to 32-bit, so the key and its replacement must
    // be mapped to that same format.
    const uint32_t keyValue = keyed ? PixelFormatMapColor(Rgba(key), &rgb32) : 0;
    const uint32_t replaceValue = PixelFormatMapColor(replacement, &rgb32);

    for (int y = 0; y < th; ++y) {
        const int sy = iy[y], below = std::min(sy + 1, sh - 1);
        if (!rows.Load(sy, below))
            return ERR_READ;
        // Load may exchange the two buffers, so these pointers have to be fetched after it, anew
        // for each target line.
        const uint32_t* upper = rows.Upper.get();
        const uint32_t* lower = rows.LowerOf(sy, below);
        const uint32_t wy1 = fy[y], wy0 = 256 - wy1;
        for (int x = 0; x < tw; ++x) {
            const int sx = ix[x], right = std::min(sx + 1, sw - 1);
            const uint32_t wx1 = fx[x], wx0 = 256 - wx1;
            uint32_t p[4] = {upper[sx], upper[right], lower[sx], lower[right]};
            // Each pair of fractions adds up to 256, so the products add up to the 65536 ImBlend
            // needs: fractions 128 across and 64 down give 24576, 24576, 8192 and 8192.
            const uint32_t w[4] = {wx0 * wy0, wx1 * wy0, wx0 * wy1, wx1 * wy1};
            line[x] = keyed ? ImBlendKeyed(p, w, keyValue, replaceValue) : ImBlend(p, w);
        }
        const int ty = flip ? th - 1 - y : y;
        if (uint8_t* t = target->Row(target, ty)) {
            out.Convert(&out, reinterpret_cast<const uint8_t*>(line.get()), t, tw);
            target->UnlockRow(target, ty);
        }
    }
    return 0;
}

void ImageBlitTiled(const PixelBlock* target, int width, int height, const PixelBlock* source,
                    int sourceWidth, int sourceHeight, int phaseX, int phaseY, int64_t key) {
    const int bpp = target->BytesPerPixel;
    if (bpp != source->BytesPerPixel || bpp < 1 || width < 1 || height < 1 || sourceWidth < 1 ||
        sourceHeight < 1)
        return;
    const bool keyed = key >= 0;
    if (keyed && bpp != 2 && bpp != 4)
        return;
    int px = phaseX % sourceWidth, py = phaseY % sourceHeight;
    // The remainder keeps the sign of the phase; a phase of -3 over 8 pixels becomes 5 here.
    if (px < 0)
        px += sourceWidth;
    if (py < 0)
        py += sourceHeight;
    const uint32_t k = uint32_t(key);
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = source->Address + ptrdiff_t((py + y) % sourceHeight) * source->Pitch;
        uint8_t* t = target->Address + ptrdiff_t(y) * target->Pitch;
        for (int x = 0, sx = px; x < width; sx = 0) {
            // A run ends at the source's or the target's right edge, and only the first starts at
            // the phase: 10 pixels from a source 4 wide at phase 3 go as runs of 1, 4, 4 and 1.
            const int run = std::min(width - x, sourceWidth - sx);
            const uint8_t* from = s + ptrdiff_t(sx) * bpp;
            uint8_t* to = t + ptrdiff_t(x) * bpp;
            if (!keyed) {
                memcpy(to, from, size_t(run) * size_t(bpp));
            } else if (bpp == 4) {
                for (int i = 0; i < run; ++i) {
                    uint32_t v;
                    memcpy(&v, from + 4 * i, 4);
                    if (v != k)
                        memcpy(to + 4 * i, &v, 4);
                }
            } else {
                for (int i = 0; i < run; ++i) {
                    uint16_t v;
                    memcpy(&v, from + 2 * i, 2);
                    if (v != uint16_t(k))
                        memcpy(to + 2 * i, &v, 2);
                }
            }
            x += run;
        }
    }
}
