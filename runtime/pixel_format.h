// Pixel formats, video formats, rectangles and orientation: naming, sizing, comparing and
// mapping colours for decoders, the blitter and the display drivers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/str.h"

// Colour: red in bits 0-7, green 8-15, blue 16-23, a fourth byte in 24-31.
using Rgba = uint32_t;

enum : uint32_t {
    PF_FOURCC = 0x1,        // the FourCC names the format
    PF_PALETTE = 0x2,       // BitCount bits per pixel through a palette
    PF_RGB = 0x4,           // described by the three masks
    PF_YUV420 = 0x10,       // planar 4:2:0, Y, U, V planes
    PF_INVERTED = 0x20,     // colour values stored complemented
    PF_BYTESTREAM = 0x80,   // coded video as a byte stream whose frame boundaries the codec finds
    PF_HALFSIZE = 0x100,    // the surface holds the picture at half width and height
    PF_YUV422 = 0x1000,     // planar 4:2:2
    PF_YUV444 = 0x2000,     // planar 4:4:4
    PF_NOROTATE = 0x4000,   // the output must not turn the picture
    PF_YUV410 = 0x10000,    // planar 4:1:0
    PF_SECONDTIME = 0x20000,     // pictures are sent with their second time
    PF_SECONDINPUT = 0x100000,   // video read through a second input beside the audio
    PF_COVER = 0x200000,         // a cover-picture stream
    PF_YUV420_PITCH = 0x400000,  // planar 4:2:0, chroma rows at the luma pitch (IMC4)
    PF_NOFOURCC = 0x1000000,     // an RGB format without a FourCC name
};

// Orientation bits.
enum : uint32_t {
    DIR_SWAPXY = 0x1,
    DIR_MIRRORX = 0x2,
    DIR_MIRRORY = 0x4,
};

struct PixelFormat {
    uint32_t Flags;
    ::FourCC FourCC;
    int BitCount;
    uint32_t RMask;  // Y byte mask for YUV formats
    uint32_t GMask;  // U
    uint32_t BMask;  // V
    uint32_t Reserved[2];
    const Rgba* Palette;
};

struct VideoFormat {
    uint32_t Direction;  // DIR_*
    int Aspect;          // pixel aspect ratio in 16.16; 0x10000 square, 0 unknown
    int Width;
    int Height;
    int Pitch;           // bytes per row
    ::PixelFormat PixelFormat;
};

struct Rect {
    int x;
    int y;
    int width;
    int height;
};

// BlitFx flags.
enum : uint32_t {
    BLITFX_SMOOTH_HALF = 0x1,   // smooth scaling at 50 % only
    BLITFX_DITHER = 0x2,
    BLITFX_SLOWVIDEO = 0x20,    // slow video memory
    BLITFX_LOOKUP = 0x40,       // lookup-table conversion
    BLITFX_SMOOTH = 0x100,      // smooth scaling always
};

// The effects of a blit, in this order: BLITFX_* flags; both scales in 16.16 (0 or less: a fit
// mode of the output); brightness, contrast, saturation (-128..127); the Direction; the red,
// green and blue offsets (-64..63).
struct BlitFx {
    uint32_t Flags;
    int ScaleX;
    int ScaleY;
    int Brightness;
    int Contrast;
    int Saturation;
    uint32_t Direction;
    int RedAdd;
    int GreenAdd;
    int BlueAdd;
};
static_assert(sizeof(BlitFx) == 40, "the FX parameter is 40 bytes");

PixelFormat* PixelFormatSetRgb(PixelFormat* format, int bitCount, int redBits, int greenBits,
                               int blueBits, int gapAboveGreen, int gapAboveBlue,
                               int blueShift);
FourCC PixelFormatToFourCC(const PixelFormat* format);
int PixelFormatIsPlanar420(const PixelFormat* format);
int PixelFormatIsPlanar422(const PixelFormat* format);
int PixelFormatIsPlanar444(const PixelFormat* format);
int PixelFormatIsPacked422(const PixelFormat* format);
int PixelFormatIsYuv(const PixelFormat* format);
int PixelFormatIsCompressed(const PixelFormat* format);
// Each out pointer may be null. 1 for planar YUV formats, else 0 with all shifts 0.
int PixelFormatGetChromaShift(const PixelFormat* format, int* xShift, int* yShift,
                              int* pitchShift);
int PixelFormatBitsPerPixel(const PixelFormat* format);
void PixelFormatSetYuvMasks(PixelFormat* format);
int PixelFormatEqual(const PixelFormat* a, const PixelFormat* b);
uint32_t PixelFormatMapColor(Rgba colour, const PixelFormat* format);

int VideoFormatEqual(const VideoFormat* a, const VideoFormat* b);
int VideoFormatFrameSize(const VideoFormat* format);
int VideoFormatSetPitch(VideoFormat* format);

int RectEqual(const Rect* a, const Rect* b);
Rect* RectClip(Rect* rect, const VideoFormat* format);
// Display (logical) coordinates to surface (physical) ones and back; null stands for the
// whole surface.
void VideoFormatRectToPhysical(const Rect* display, Rect* out, const VideoFormat* format);
void VideoFormatRectToLogical(const Rect* surface, Rect* out, const VideoFormat* format);
uint32_t DirectionCombine(uint32_t outer, uint32_t inner, uint32_t d);

void SurfaceFillRect(uint8_t* base, int pitch, int x, int y, int width, int height,
                     int bitsPerPixel, uint32_t value);
