// The software blitter: converts, scales, mirrors, turns and colour-adjusts one frame into a
// surface. BlitterPrepare compiles a routine for the exact formats and effects (cached until
// they change); BlitterSetRects fits the rectangles to what the routine can do; BlitterRun
// calls it once per frame or once per strip of 32 columns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/frame_services.h"
#include "runtime/codegen.h"
#include "runtime/pixel_format.h"

// BlitFx flags the blitter reads besides those of runtime/pixel_format.h.
enum : uint32_t {
    BLITFX_SOURCE_FLIP = 0x4,      // move vertical mirroring to the source side (with 0x80)
    BLITFX_STRIPS_INVERT = 0x10,   // inverts the rule that turned blits run in strips
    BLITFX_SECOND_SOURCE = BLITFX_SLOWVIDEO,  // build program 2: skip unchanged pixels
    BLITFX_REVERSE = 0x80,         // with 0x4, and the order of the strips
    BLITFX_GROW = 0x200,           // grow the destination to DstSizeAlign while the frame has room
    BLITFX_FXWORD = 0x400,         // sets FxWord for the routine
};

// PixelFormat flags the blitter reads besides the layout flags.
enum : uint32_t {
    PF_WMMX_BUFFER = 0x400,      // buffer suited to Wireless MMX
    PF_SPARE_EDGE = 0x800,       // the frame has at least 16 spare pixels right of and below it
    PF_ALWAYS_SMOOTH = 0x200000, // always interpolate when scaling
};

// Caps: the colour adjustments a routine applies (1: it dithers).
enum : int {
    BLITCAPS_DITHER = 1,
    BLITCAPS_BRIGHTNESS = 2,
    BLITCAPS_CONTRAST = 4,
    BLITCAPS_SATURATION = 8,
    BLITCAPS_RGB_ADD = 16,
    BLITCAPS_ALL = 31,
};

// Step codes: sixteenths of a source pixel per destination pixel.
enum : int {
    BLIT_CODE_QUAD = 4,
    BLIT_CODE_DOUBLE = 8,
    BLIT_CODE_ONE = 16,
    BLIT_CODE_HALF = 32,
    BLIT_CODE_QUARTER = 64,
};

// Which rule of the compiler chose the routine (the debug query shows it).
enum BlitRule : int {
    BLIT_RULE_NONE = 0,
    BLIT_RULE_RGB = 1,                // RGB or palette to RGB of 16 bits or more
    BLIT_RULE_RGB_TO_PLANAR = 2,      // RGB or palette to planar YUV at 1:1
    BLIT_RULE_PLANAR_TO_PLANAR = 3,   // planar YUV to planar YUV at 1:1
    BLIT_RULE_TO_PACKED = 4,          // planar YUV to packed 4:2:2 at 1:1
    BLIT_RULE_GREY_PALETTE = 5,       // planar YUV to a 2- or 4-bit palette
    BLIT_RULE_WMMX_SCALED = 6,
    BLIT_RULE_WMMX = 7,
    BLIT_RULE_420_ONE = 8,            // 4:2:0 to 16 or 32 bits at 1:1
    BLIT_RULE_420_DOUBLE = 9,         // 4:2:0 to 16 bits at codes 8 and 16
    BLIT_RULE_420_HALF = 10,          // 4:2:0 to 16 bits at half size
    BLIT_RULE_YUV_TO_RGB = 11,        // any other planar YUV to RGB or palette
    BLIT_RULE_ROWS_TO_NV = 12,        // portable copy into NV12/NV21
    BLIT_RULE_ROWS_PLANAR = 13,       // portable planar copy with fixed steps
    BLIT_RULE_ROWS_TO_422 = 14,       // portable 4:2:0 to planar 4:2:2 at 1:1
};

struct BlitProgram;

// A routine: (program, destination plane starts, source plane starts, destination pitch,
// source pitch, width, height, second-source offset). Width and height count destination
// pixels in source orientation; a negative pitch walks that side upwards; the offset is the
// byte distance from the current frame's first plane to the earlier frame's (program 2).
// The routine may move the pointers in both arrays.
using BlitRoutine = void (*)(BlitProgram* program, uint8_t* dst[3], const uint8_t* src[3],
                             ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                             ptrdiff_t secondOffset);

struct BlitProgram {
    BlitRoutine Entry;       // null: nothing to run
    uint8_t* Table;          // from Allocator; null when none
    int FxWord;              // 256 with BLITFX_FXWORD
    int32_t Reserved[4];     // for the generators
    CodeBuffer Code;
    PixelFormat DstFormat;   // cache key
    PixelFormat SrcFormat;   // cache key
    BlitFx Fx;               // cache key
    CodeAllocator* Allocator;
    uint32_t CpuCaps;
    int SrcBpp, SrcBppShift;
    int DstBpp, DstBppShift;
    int SrcClass, DstClass;  // BlitFormatClass, set only for the portable copies
    int Caps;
    int SrcAlign, DstAlign, DstSizeAlign;
    int SrcChromaX, SrcChromaY, SrcChromaPitch;
    int DstChromaX, DstChromaY, DstChromaPitch;
    int StepX;
    int SrcPhase;            // pixels before the start in the first source byte (set per call)
    int DstMaskBits[3], DstMaskShift[3];
    int SrcMaskBits[3], SrcMaskShift[3];
    int ScaleX, ScaleY;      // source orientation
    const Rgba* SrcPalette;
    const Rgba* DstPalette;
    uint8_t HalfX, HalfY, DoubleX, DoubleY;
    uint8_t DstHalfX, DstHalfY, DstDoubleX, DstDoubleY;
    uint8_t Smooth;
    uint8_t Swap, MirrorX, MirrorY;
    uint8_t Strips, StripsReverse, SourceFlip;
    uint8_t Dsp, Precise, Wmmx, Lookup, SrcYuv;
    uint8_t Variant;
    int Rule;                // BlitRule that chose Entry
    int LutUIndex, LutVIndex, TableSize;
    int32_t CoefY, OffG, OffR, OffB, CoefVG, CoefVR, CoefUG, CoefUB;
    int32_t Scratch[8];      // for the generators
};

struct Blitter {
    BlitFx Fx;
    VideoFormat DstFormat;
    VideoFormat SrcFormat;
    Rect DstRect;            // surface coordinates
    Rect SrcRect;            // frame coordinates
    BlitProgram Program[2];  // normal routine; second-source variant
    int ScaleX, ScaleY;
};

// Planes 16-byte aligned, each with its raw block address stored just before it.
int PlaneSetAlloc(PlaneSet* planes, const VideoFormat* format);
void PlaneSetFree(PlaneSet* planes);

Blitter* BlitterCreate(uint32_t cpuCaps, CodeAllocator* allocator);
void BlitterFree(Blitter* blitter);
// 0; ERR_INVALIDPARAM without a blitter; ERR_OUTOFMEMORY when a needed program has no
// routine. A null fx is 1:1 without effects. caps (may be null) receives program 1's Caps.
int BlitterPrepare(Blitter* blitter, const VideoFormat* dst, const VideoFormat* src,
                   const BlitFx* fx, int* caps);
// Shrinks, centres and aligns both rectangles to the prepared routine and stores them.
void BlitterSetRects(Blitter* blitter, Rect* dst, Rect* src);
// The drivers' fitting with 16.16 scales clamped to [minScale, maxScale]. 0 or
// ERR_INVALIDPARAM.
int BlitFitRect(Rect* dst, Rect* src, const BlitFx* fx, int sizeAlign, int posAlign,
                int minScale, int maxScale);
// Runs the prepared routine; pitches below 0 take the formats' own. second points at the
// earlier frame's planes (program 2), each at the same distance from the current one's, or
// is null; another layout runs program 1.
void BlitterRun(Blitter* blitter, const PlaneSet* dst, const PlaneSet* src,
                const PlaneSet* second, ptrdiff_t dstPitch, ptrdiff_t srcPitch);
int BlitterConvertFrame(const VideoFormat* srcFormat, const VideoFormat* dstFormat,
                        const PlaneSet* src, const PlaneSet* dst, const BlitFx* fx);
int BlitterCopyFrame(const VideoFormat* srcFormat, const VideoFormat* dstFormat,
                     const PlaneSet* src, const PlaneSet* dst, uint32_t direction);

// Compiles one program; 1 when it has an Entry. Unchanged keys keep the routine.
int BlitCompile(BlitProgram* program, const PixelFormat* dst, const PixelFormat* src,
                const BlitFx* fx, int variant);
// Class of a format for the portable copies: 12 planar YUV (10 without yuv), 13 packed 4:2:2
// (11), palettes 1-3 and 14 (4 without yuv), RGB 5-8; -1 otherwise.
int BlitFormatClass(const PixelFormat* format, int yuv);
// A 16.16 scale as a step code; paletteFlag for 2- and 4-bit palette destinations.
int BlitScaleCode(int scale, int paletteFlag);
int BlitFxEqual(const BlitFx* a, const BlitFx* b);

// One line of what the compiler chose: rule, Caps, alignments and the flags the routine
// reads. Returns the length snprintf would have written.
int BlitProgramDescribe(const BlitProgram* program, char* text, size_t size);
