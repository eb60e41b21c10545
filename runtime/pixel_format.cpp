// Pixel and video formats, rectangles, orientation.
#include "runtime/pixel_format.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/bits.h"

namespace {

struct RgbName {
    FourCC Name;
    int BitCount;
    uint32_t RMask, GMask, BMask;
};

// The 15-bit layouts carry a BitCount of 16, their storage size, so only the masks separate R15_
// from R16_.
const RgbName RGB_NAMES[] = {
    {FCC("R16_"), 16, 0xF800, 0x07E0, 0x001F},
    {FCC("R32_"), 32, 0xFF0000, 0xFF00, 0xFF},
    {FCC("R24_"), 24, 0xFF0000, 0xFF00, 0xFF},
    {FCC("R15_"), 16, 0x7C00, 0x03E0, 0x001F},
    {FCC("B16_"), 16, 0x001F, 0x07E0, 0xF800},
    {FCC("B32_"), 32, 0xFF, 0xFF00, 0xFF0000},
    {FCC("B24_"), 24, 0xFF, 0xFF00, 0xFF0000},
    {FCC("B15_"), 16, 0x001F, 0x03E0, 0x7C00},
};

// The FourCC field counts only while PF_FOURCC is set; without the flag, whatever it holds is
// ignored.
bool FourCCIn(const PixelFormat* f, std::initializer_list<FourCC> names) {
    if (!(f->Flags & PF_FOURCC))
        return false;
    for (FourCC n : names)
        if (f->FourCC == n)
            return true;
    return false;
}

bool IsPlanar410(const PixelFormat* f) {
    return (f->Flags & PF_YUV410) || FourCCIn(f, {FCC("YVU9"), FCC("YUV9")});
}

// A field of bits at shift; fields of 32 or more bits are all ones, shifts of 32 or more
// leave nothing.
uint32_t FieldMask(int bits, int shift) {
    // The early return and the 32-bit case keep both shifts below 32, since shifting a 32-bit
    // value by 32 or more is undefined. Five bits at shift 11 give 31 << 11 = 0xF800.
    if (bits <= 0 || shift < 0 || shift >= 32)
        return 0;
    uint32_t field = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return field << shift;
}

// The component's top bits placed into the mask.
uint32_t MapComponent(uint32_t byte, uint32_t mask) {
    // For a contiguous mask, shift is the position just above its top bit, so the byte's high bit
    // lands on the mask's high bit. With 0xF800 it is 11 + 5 = 16: 0xFF becomes 0xFF00, masked to
    // 0xF800. A mask reaching bit 31 gives a shift of 32, hence the 64-bit arithmetic.
    int shift = BitCountTrailingZeros(mask) + BitCountOnes(mask);
    return uint32_t((uint64_t(byte) << shift) >> 8) & mask;
}

}  // namespace

// Stacks the fields upwards from blueShift: blue, gap, green, gap, red. Sizes 5, 6, 5 without gaps
// give red 0xF800, green 0x07E0 and blue 0x001F. Flags is replaced as a whole, while FourCC and
// Palette keep their old values.
PixelFormat* PixelFormatSetRgb(PixelFormat* format, int bitCount, int redBits, int greenBits,
                               int blueBits, int gapAboveGreen, int gapAboveBlue,
                               int blueShift) {
    format->Flags = PF_RGB;
    format->BitCount = bitCount;
    format->BMask = FieldMask(blueBits, blueShift);
    format->GMask = FieldMask(greenBits, blueBits + gapAboveBlue + blueShift);
    format->RMask =
        FieldMask(redBits, greenBits + blueBits + gapAboveGreen + gapAboveBlue + blueShift);
    return format;
}

// Reduces the various spellings of a layout to one name, with the planar flags taking precedence
// over the FourCC field. The result does not tell the chroma order: YV12 comes back as I420. 0
// means that no name applies.
FourCC PixelFormatToFourCC(const PixelFormat* f) {
    if (f->Flags & PF_YUV420)
        return FCC("I420");
    if (f->Flags & PF_YUV420_PITCH)
        return FCC("IMC4");
    if (f->Flags & PF_YUV422)
        return FCC("YV16");
    if (f->Flags & PF_YUV410)
        return FCC("YUV9");
    if (f->Flags & PF_FOURCC) {
        if (FourCCIn(f, {FCC("YV12"), FCC("IYUV")}))
            return FCC("I420");
        if (FourCCIn(f, {FCC("V422"), FCC("YUNV"), FCC("YUYV")}))
            return FCC("YUY2");
        if (FourCCIn(f, {FCC("Y422"), FCC("UYNV")}))
            return FCC("UYVY");
        if (f->FourCC == FCC("IMC2"))
            return FCC("IMC4");
        if (f->FourCC == FCC("YVU9"))
            return FCC("YUV9");
        return f->FourCC;
    }
    // Bit count and all three masks must match a table row exactly; PF_NOFOURCC keeps an RGB
    // format nameless even when they would.
    if ((f->Flags & PF_RGB) && !(f->Flags & PF_NOFOURCC)) {
        for (const RgbName& n : RGB_NAMES)
            if (n.BitCount == f->BitCount && n.RMask == f->RMask && n.GMask == f->GMask &&
                n.BMask == f->BMask)
                return n.Name;
    }
    return 0;
}

// Covers the whole 4:2:0 family, including NV12 and NV21, whose two chroma components share one
// interleaved plane.
int PixelFormatIsPlanar420(const PixelFormat* f) {
    return (f->Flags & (PF_YUV420 | PF_YUV420_PITCH)) ||
           FourCCIn(f, {FCC("I420"), FCC("IYUV"), FCC("YV12"), FCC("NV12"), FCC("NV21"),
                        FCC("IMC2"), FCC("IMC4")});
}

int PixelFormatIsPlanar422(const PixelFormat* f) {
    return (f->Flags & PF_YUV422) || FourCCIn(f, {FCC("YV16")});
}

int PixelFormatIsPlanar444(const PixelFormat* f) { return (f->Flags & PF_YUV444) != 0; }

int PixelFormatIsPacked422(const PixelFormat* f) {
    return FourCCIn(f, {FCC("YUY2"), FCC("YUYV"), FCC("YUNV"), FCC("V422"), FCC("UYVY"),
                        FCC("Y422"), FCC("UYNV"), FCC("YVYU"), FCC("VYUY")});
}

int PixelFormatIsYuv(const PixelFormat* f) {
    return PixelFormatIsPlanar420(f) || IsPlanar410(f) || PixelFormatIsPlanar422(f) ||
           PixelFormatIsPlanar444(f) || PixelFormatIsPacked422(f);
}

// Compressed means a FourCC that none of the YUV tests recognises, so a new raw YUV code must be
// added to those tests or it will be treated as a codec. RGB and palette formats without PF_FOURCC
// are not compressed.
int PixelFormatIsCompressed(const PixelFormat* f) {
    return (f->Flags & PF_FOURCC) && !PixelFormatIsYuv(f);
}

// The shifts turn luma width, height and pitch into those of the chroma planes. I420 at 640x480
// with pitch 640 has chroma of 320x240 with pitch 320.
int PixelFormatGetChromaShift(const PixelFormat* f, int* xShift, int* yShift,
                              int* pitchShift) {
    // The 4:4:4 branch below is empty because its chroma is full size: these zeros are its answer,
    // and result stays 1.
    int x = 0, y = 0, p = 0, result = 1;
    if (PixelFormatIsPlanar420(f)) {
        x = y = 1;
        // Interleaved chroma (NV12, NV21) needs two bytes per sample pair, and the IMC layouts put
        // both half-width chroma rows in one luma-wide row, so the pitch is not halved.
        bool fullPitch = (f->Flags & PF_YUV420_PITCH) ||
                         FourCCIn(f, {FCC("NV12"), FCC("NV21"), FCC("IMC2"), FCC("IMC4")});
        p = fullPitch ? 0 : 1;
    } else if (PixelFormatIsPlanar422(f)) {
        x = p = 1;
    } else if (PixelFormatIsPlanar444(f)) {
    } else if (IsPlanar410(f)) {
        x = y = p = 2;
    } else {
        result = 0;
    }
    if (xShift)
        *xShift = x;
    if (yShift)
        *yShift = y;
    if (pitchShift)
        *pitchShift = p;
    return result;
}

// Planar formats count the luma plane alone, 8 bits; VideoFormatFrameSize adds the chroma share.
// Compressed formats yield 0, which also makes their pitch 0 in VideoFormatSetPitch.
int PixelFormatBitsPerPixel(const PixelFormat* f) {
    if (f->Flags & (PF_PALETTE | PF_RGB))
        return f->BitCount;
    if (PixelFormatIsPlanar420(f) || PixelFormatIsPlanar422(f) || PixelFormatIsPlanar444(f) ||
        IsPlanar410(f))
        return 8;
    if (PixelFormatIsPacked422(f))
        return 16;
    return 0;
}

// Reuses the RGB masks to say where Y, U and V bytes sit in a little-endian 32-bit word. YUY2
// stores Y U Y V, so Y is 0x00FF00FF, U 0x0000FF00 and V 0xFF000000. For planar formats the lowest
// byte stands for the first plane, and formats with V first swap the U and V masks.
// PixelFormatMapColor depends on these masks for YUV.
void PixelFormatSetYuvMasks(PixelFormat* f) {
    auto set = [f](uint32_t y, uint32_t u, uint32_t v) {
        f->RMask = y;
        f->GMask = u;
        f->BMask = v;
    };
    f->BitCount = PixelFormatBitsPerPixel(f);
    if (FourCCIn(f, {FCC("YUY2"), FCC("YUYV"), FCC("V422"), FCC("YUNV")}))
        set(0x00FF00FF, 0x0000FF00, 0xFF000000);
    else if (FourCCIn(f, {FCC("UYVY"), FCC("UYNV"), FCC("Y422")}))
        set(0xFF00FF00, 0x000000FF, 0x00FF0000);
    else if (FourCCIn(f, {FCC("YVYU")}))
        set(0x00FF00FF, 0xFF000000, 0x0000FF00);
    else if (FourCCIn(f, {FCC("VYUY")}))
        return;
    else if ((f->Flags & (PF_YUV420 | PF_YUV422 | PF_YUV444 | PF_YUV410 | PF_YUV420_PITCH)) ||
             FourCCIn(f, {FCC("I420"), FCC("IYUV"), FCC("NV12"), FCC("IMC4"), FCC("YUV9")}))
        set(0xFF, 0xFF00, 0xFF0000);
    else if (FourCCIn(f, {FCC("YV12"), FCC("NV21"), FCC("IMC2"), FCC("YV16"), FCC("YVU9")}))
        set(0xFF, 0xFF0000, 0xFF00);
}

// Compares just the fields that Flags gives a meaning to, so leftover masks or a stale FourCC do
// not make equal formats differ. Palette contents are not compared.
int PixelFormatEqual(const PixelFormat* a, const PixelFormat* b) {
    if (a->Flags != b->Flags)
        return 0;
    if ((a->Flags & (PF_PALETTE | PF_RGB)) && a->BitCount != b->BitCount)
        return 0;
    if ((a->Flags & PF_RGB) &&
        (a->RMask != b->RMask || a->GMask != b->GMask || a->BMask != b->BMask))
        return 0;
    if ((a->Flags & PF_FOURCC) && a->FourCC != b->FourCC)
        return 0;
    return 1;
}

uint32_t PixelFormatMapColor(Rgba colour, const PixelFormat* f) {
    int r = int(colour & 0xFF);
    int g = int((colour >> 8) & 0xFF);
    int b = int((colour >> 16) & 0xFF);
    bool inverted = (f->Flags & PF_INVERTED) != 0;
    if (!PixelFormatIsYuv(f)) {
        if (inverted) {
            r ^= 0xFF;
            g ^= 0xFF;
            b ^= 0xFF;
        }
        return MapComponent(uint32_t(r), f->RMask) | MapComponent(uint32_t(g), f->GMask) |
               MapComponent(uint32_t(b), f->BMask);
    }
    // Fixed-point conversion with 13 fraction bits to limited-range YUV. Black gives 16, 128, 128;
    // white gives 7035 * 255 / 8192 = 218, plus 16 = 234, with both chroma values at 128. The sums
    // can be negative before the offset is added, so they must stay signed until then.
    uint32_t y = uint32_t((2105 * r + 4128 * g + 802 * b) / 8192 + 16);
    uint32_t u = uint32_t((3596 * b - 2384 * g - 1212 * r) / 8192 + 128);
    uint32_t v = uint32_t((3596 * r - 3015 * g - 582 * b) / 8192 + 128);
    if (inverted) {
        y ^= 0xFF;
        u ^= 0xFF;
        v ^= 0xFF;
    }
    // Dividing a mask by 255 leaves a 1 at the bottom of each byte it covers, so the product
    // copies the component into all of them: 0x00FF00FF / 255 = 0x00010001 puts y in both luma
    // bytes.
    return (f->RMask / 255) * y + (f->GMask / 255) * u + (f->BMask / 255) * v;
}

// Direction and Aspect are left out: two formats that differ only in orientation or pixel shape
// count as equal.
int VideoFormatEqual(const VideoFormat* a, const VideoFormat* b) {
    return a->Width == b->Width && a->Height == b->Height && a->Pitch == b->Pitch &&
           PixelFormatEqual(&a->PixelFormat, &b->PixelFormat);
}

// Starts from the luma plane and adds chroma by ratio: I420 with pitch 640 and height 480 takes
// 307200 * 3 / 2 = 460800 bytes. The absolute value allows for a negative pitch. Pitch must be set
// beforehand.
int VideoFormatFrameSize(const VideoFormat* format) {
    const PixelFormat* f = &format->PixelFormat;
    int64_t s = std::llabs(int64_t(format->Pitch) * format->Height);
    if (PixelFormatIsPlanar420(f))
        s = s * 3 / 2;
    else if (PixelFormatIsPlanar422(f))
        s = 2 * s;
    else if (PixelFormatIsPlanar444(f))
        s = 3 * s;
    else if (IsPlanar410(f))
        s = s * 9 / 8;
    return int(s);
}

// RGB rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, giving a pitch of 16. Width,
// Flags and BitCount must be final before the call, as the pitch is not updated when they change
// later.
int VideoFormatSetPitch(VideoFormat* format) {
    int bits = PixelFormatBitsPerPixel(&format->PixelFormat);
    int64_t rowBits = int64_t(format->Width) * bits;
    if (format->PixelFormat.Flags & PF_RGB)
        format->Pitch = int((rowBits + 31) / 32 * 4);
    else if (format->PixelFormat.Flags & PF_PALETTE)
        format->Pitch = int((rowBits + 15) / 16 * 2);
    else
        format->Pitch = int((rowBits + 7) / 8);
    return bits;
}

int RectEqual(const Rect* a, const Rect* b) {
    return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
}

Rect* RectClip(Rect* rect, const VideoFormat* format) {
    // Moving a negative origin to 0 takes the hidden part off the size: x -10 with width 50
    // becomes x 0 with width 40. This has to precede the far-edge limits, which rely on the
    // corrected origin.
    if (rect->x < 0) {
        rect->width += rect->x;
        rect->x = 0;
    }
    if (rect->y < 0) {
        rect->height += rect->y;
        rect->y = 0;
    }
    if (rect->width > format->Width - rect->x)
        rect->width = format->Width - rect->x;
    if (rect->height > format->Height - rect->y)
        rect->height = format->Height - rect->y;
    // A rectangle wholly outside ends with a negative size: x 700 in a 640-wide format gives -60.
    // It collapses to size 0 at origin 0, separately for each axis.
    if (rect->width < 0) {
        rect->width = 0;
        rect->x = 0;
    }
    if (rect->height < 0) {
        rect->height = 0;
        rect->y = 0;
    }
    return rect;
}

namespace {

void SwapXY(Rect* r) {
    int t = r->x;
    r->x = r->y;
    r->y = t;
    t = r->width;
    r->width = r->height;
    r->height = t;
}

// Measures the position from the opposite edge; in a width of 640, x 10 with width 100 moves to
// 530. Applying it twice restores the rectangle, so both conversion directions can share it.
void Mirror(Rect* r, const VideoFormat* format) {
    if (format->Direction & DIR_MIRRORX)
        r->x = format->Width - r->width - r->x;
    if (format->Direction & DIR_MIRRORY)
        r->y = format->Height - r->height - r->y;
}

}  // namespace

// The order is halve, swap axes, mirror, clip. Mirroring uses the surface's Width and Height, so
// it must follow the swap. A null display returns the whole surface directly, with no
// transformation needed.
void VideoFormatRectToPhysical(const Rect* display, Rect* out, const VideoFormat* format) {
    if (!display) {
        *out = Rect{0, 0, format->Width, format->Height};
        return;
    }
    *out = *display;
    // Halving drops the odd bit, so a round trip is not exact: x 11 becomes 5 here and 10 on the
    // way back.
    if (format->PixelFormat.Flags & PF_HALFSIZE) {
        out->x >>= 1;
        out->y >>= 1;
        out->width >>= 1;
        out->height >>= 1;
    }
    if (format->Direction & DIR_SWAPXY)
        SwapXY(out);
    Mirror(out, format);
    RectClip(out, format);
}

// Undoes VideoFormatRectToPhysical step by step in reverse order: mirror, swap, double. Nothing is
// clipped here, and a null surface still passes through the steps, so the result is the picture's
// logical size.
void VideoFormatRectToLogical(const Rect* surface, Rect* out, const VideoFormat* format) {
    *out = surface ? *surface : Rect{0, 0, format->Width, format->Height};
    Mirror(out, format);
    if (format->Direction & DIR_SWAPXY)
        SwapXY(out);
    if (format->PixelFormat.Flags & PF_HALFSIZE) {
        out->x *= 2;
        out->y *= 2;
        out->width *= 2;
        out->height *= 2;
    }
}

// Applies inner and then outer on top of d. Mirrors and swaps are toggled with XOR, so applying
// the same one twice cancels it. With d 0, inner DIR_SWAPXY and outer DIR_MIRRORX, the swap is set
// first and the mirror then turns into DIR_MIRRORY, giving 5.
uint32_t DirectionCombine(uint32_t outer, uint32_t inner, uint32_t d) {
    auto addMirrors = [&d](uint32_t from) {
        // Once d swaps the axes, a mirror along X acts on what was Y, so the two bits trade
        // places.
        if (d & DIR_SWAPXY) {
            if (from & DIR_MIRRORX)
                d ^= DIR_MIRRORY;
            if (from & DIR_MIRRORY)
                d ^= DIR_MIRRORX;
        } else {
            d ^= from & (DIR_MIRRORX | DIR_MIRRORY);
        }
    };
    addMirrors(inner);
    // The swap bit changes only if exactly one of the two swaps, and must be settled before
    // outer's mirrors are added, as they depend on it.
    d ^= (outer ^ inner) & DIR_SWAPXY;
    addMirrors(outer);
    return d;
}

// The rectangle is not clipped, so the caller must keep it inside the surface, for example with
// RectClip. Depths without a case below, such as 24, draw nothing.
void SurfaceFillRect(uint8_t* base, int pitch, int x, int y, int width, int height,
                     int bitsPerPixel, uint32_t value) {
    if (width <= 0 || height <= 0)
        return;
    // Offsets are computed as ptrdiff_t, so a negative pitch works for bottom-up surfaces. Below 8
    // bits per pixel the start rounds down to a whole byte.
    uint8_t* row = base + ptrdiff_t(pitch) * y + ptrdiff_t(x) * bitsPerPixel / 8;
    for (int j = 0; j < height; ++j, row += pitch) {
        switch (bitsPerPixel) {
        // The factors 255, 85 and 17 repeat a 1-, 2- or 4-bit value across a byte: 0xA * 17 =
        // 0xAA. Only whole bytes are written, so at 1 bit a width of 20 fills 16 pixels.
        case 1: memset(row, int((value & 1) * 255), size_t(width / 8)); break;
        case 2: memset(row, int((value & 3) * 85), size_t(width / 4)); break;
        case 4: memset(row, int((value & 0xF) * 17), size_t(width / 2)); break;
        case 8: memset(row, int(value & 0xFF), size_t(width)); break;
        // Copying through memcpy puts no alignment demand on the row address.
        case 16: {
            uint16_t v = uint16_t(value);
            for (int i = 0; i < width; ++i)
                memcpy(row + 2 * i, &v, 2);
            break;
        }
        case 32:
            for (int i = 0; i < width; ++i)
                memcpy(row + 4 * i, &value, 4);
            break;
        default: return;
        }
    }
}
