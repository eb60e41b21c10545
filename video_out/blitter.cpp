// Compiling a blit: the plane sets of a frame, the rule chosen for the source and screen
// formats, the colour adjustments, and the direction and strip flags.
#include "video_out/blitter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/bits.h"
#include "runtime/cpu.h"
#include "runtime/errors.h"
#include "video_out/blit_routines.h"
#include "video_out/blit_tables.h"

namespace {

// Layouts whose chroma planes get blocks of their own in PlaneSetAlloc. Any other format, the
// FourCC layouts included, lives in one block behind Plane[0].
constexpr uint32_t PLANAR_FLAGS = PF_YUV420 | PF_YUV422 | PF_YUV444 | PF_YUV410 | PF_YUV420_PITCH;
// No picture plane comes near this; larger sizes come from broken formats.
constexpr uint64_t PLANE_SIZE_MAX = uint64_t(1) << 30;

// Grey ramps of the small palettes that carry none of their own.
constexpr Rgba GREY_PALETTE_1[2] = {0x000000, 0xFFFFFF};
// Even steps of 255 / 3 = 0x55; the 4-bit ramp below steps by 255 / 15 = 0x11.
constexpr Rgba GREY_PALETTE_2[4] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
constexpr Rgba GREY_PALETTE_4[16] = {
    0x000000, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555, 0x666666, 0x777777,
    0x888888, 0x999999, 0xAAAAAA, 0xBBBBBB, 0xCCCCCC, 0xDDDDDD, 0xEEEEEE, 0xFFFFFF};

bool IsPalette(const PixelFormat* f) { return (f->Flags & PF_PALETTE) != 0; }

// Here U and V bytes alternate in one plane, so ChooseRule keeps these formats out of its planar
// destinations and ChoosePortableCopy serves them instead.
bool IsNv(const PixelFormat* f) {
    return (f->Flags & PF_FOURCC) && (f->FourCC == FCC("NV12") || f->FourCC == FCC("NV21"));
}

bool HasFourCC(const PixelFormat* f, FourCC name) {
    return (f->Flags & PF_FOURCC) && f->FourCC == name;
}

// Log2 of the bytes per pixel, negative below a byte: 32 bits give 2, 16 give 1, 8 give 0, 4 give
// -1. The first test also keeps 0 away from the trailing-zero count.
int BppShift(int bits) { return bits <= 1 ? -3 : BitCountTrailingZeros(uint32_t(bits)) - 3; }

// The format's own palette wins over the grey ramps. An 8-bit palette format without entries
// yields null, and code that tests DstPalette then treats it as having no palette. The result is a
// borrowed pointer, not a copy.
const Rgba* PaletteInUse(const PixelFormat* f) {
    if (!IsPalette(f) || f->BitCount < 1 || f->BitCount > 8)
        return nullptr;
    if (f->Palette)
        return f->Palette;
    switch (f->BitCount) {
    case 1: return GREY_PALETTE_1;
    case 2: return GREY_PALETTE_2;
    case 4: return GREY_PALETTE_4;
    default: return nullptr;
    }
}

// 2- and 4-bit palette screens only take codes 8 and 16.
int SmallPaletteFlag(const PixelFormat* f) {
    return IsPalette(f) && (f->BitCount == 2 || f->BitCount == 4);
}

// The cached formats hold only a pointer to the palette, so a comparison of keys could miss
// entries changed behind it. Zeroing the format breaks the match, and the next BlitCompile reads
// the palette again.
void ForgetPalette(BlitProgram* program) {
    if (program->DstFormat.Palette)
        std::memset(&program->DstFormat, 0, sizeof program->DstFormat);
    if (program->SrcFormat.Palette)
        std::memset(&program->SrcFormat, 0, sizeof program->SrcFormat);
}

// Clearing the pointer makes a repeated call harmless: both a recompile and ProgramFree come
// through here.
void FreeTable(BlitProgram* program) {
    if (program->Table && program->Allocator)
        program->Allocator->Free(program->Allocator, program->Table);
    program->Table = nullptr;
    program->TableSize = 0;
}

void ProgramFree(BlitProgram* program) {
    CodeBufferFree(&program->Code);
    FreeTable(program);
    program->Entry = nullptr;
}

// Turns each mask into a width and a position: 0xF800 gives 5 bits at shift 11. The count
// describes a channel only if its mask is one unbroken run of ones. An absent channel gets 0 for
// both.
void SetMasks(const PixelFormat* f, int bits[3], int shifts[3]) {
    const uint32_t masks[3] = {f->RMask, f->GMask, f->BMask};
    for (int i = 0; i < 3; ++i) {
        bits[i] = BitCountOnes(masks[i]);
        shifts[i] = masks[i] ? BitCountTrailingZeros(masks[i]) : 0;
    }
}

// Steps 3-8 of a compile: the fields every routine reads.
void SetProgramFields(BlitProgram* p, const PixelFormat* dst, const PixelFormat* src,
                      const BlitFx* fx) {
    uint32_t dir = fx->Direction;
    p->Swap = (dir & DIR_SWAPXY) != 0;
    p->MirrorX = (dir & DIR_MIRRORX) != 0;
    p->MirrorY = (dir & DIR_MIRRORY) != 0;
    bool reverse = (fx->Flags & BLITFX_REVERSE) != 0;
    // The flip happens only when exactly one of MirrorY and the reverse flag is set, and never for
    // turned blits. MirrorY is then toggled: mirrored without reverse becomes unmirrored, and
    // unmirrored with reverse becomes mirrored.
    p->SourceFlip = (fx->Flags & BLITFX_SOURCE_FLIP) && !p->Swap && (p->MirrorY != reverse);
    if (p->SourceFlip)
        p->MirrorY = !p->MirrorY;
    p->Strips = p->Swap != ((fx->Flags & BLITFX_STRIPS_INVERT) != 0);
    // The axis that decides is the one mirrored along the strips' order. Without mirroring and
    // without the reverse flag both sides are false, so the result is 1. The toggle above cannot
    // disturb the turned case, because SourceFlip is 0 there.
    p->StripsReverse = (p->Swap ? p->MirrorY : p->MirrorX) == reverse;

    int small = SmallPaletteFlag(dst);
    p->ScaleX = BlitScaleCode(fx->ScaleX, small);
    p->ScaleY = BlitScaleCode(fx->ScaleY, small);
    p->HalfX = p->ScaleX == BLIT_CODE_HALF;
    p->HalfY = p->ScaleY == BLIT_CODE_HALF;
    p->DoubleX = p->ScaleX == BLIT_CODE_DOUBLE;
    p->DoubleY = p->ScaleY == BLIT_CODE_DOUBLE;
    // ScaleX and ScaleY follow the source's axes. A turned blit exchanges them on the destination,
    // so its horizontal flags come from the source's vertical scale.
    p->DstHalfX = p->Swap ? p->HalfY : p->HalfX;
    p->DstHalfY = p->Swap ? p->HalfX : p->HalfY;
    p->DstDoubleX = p->Swap ? p->DoubleY : p->DoubleX;
    p->DstDoubleY = p->Swap ? p->DoubleX : p->DoubleY;

    p->SrcBpp = PixelFormatBitsPerPixel(src);
    p->SrcBppShift = BppShift(p->SrcBpp);
    p->DstBpp = PixelFormatBitsPerPixel(dst);
    p->DstBppShift = BppShift(p->DstBpp);
    p->SrcYuv = PixelFormatIsYuv(src) != 0;
    p->SrcPalette = PaletteInUse(src);
    p->DstPalette = PaletteInUse(dst);
    // Drops the table of the previous compile before a new one can be stored in the same field;
    // done later, it would free the new table or leak the old one.
    FreeTable(p);

    p->Dsp = (p->CpuCaps & CPU_FLAG_EDSP) != 0;
    p->Lookup = (fx->Flags & BLITFX_LOOKUP) != 0;
    p->Wmmx = (p->CpuCaps & CPU_FLAG_IWMMXT) && (dst->Flags & PF_WMMX_BUFFER) &&
              (src->Flags & PF_WMMX_BUFFER);
    // Depends on DstPalette and Wmmx, so it has to follow both assignments.
    p->Precise = p->Dsp && !p->DstPalette && !p->Wmmx &&
                 !(fx->Flags & (BLITFX_DITHER | BLITFX_LOOKUP));
    // Takes only the program, so the adjustments it can reach are the clamped ones in p->Fx, not
    // the caller's. BlitCompile must therefore fill p->Fx before it calls this function.
    BlitComputeCoefficients(p);
    if (p->DstPalette)
        BlitBuildPaletteLut(p, p->SrcYuv);

    // This flag asks for smoothing only when both axes are exactly at half size; at other scales
    // it has no effect on Smooth.
    bool halving = (fx->Flags & BLITFX_SMOOTH_HALF) && p->ScaleX == BLIT_CODE_HALF &&
                   p->ScaleY == BLIT_CODE_HALF;
    p->Smooth = !p->DstPalette &&
                ((fx->Flags & BLITFX_SMOOTH) || (src->Flags & PF_ALWAYS_SMOOTH) || halving);

    PixelFormatGetChromaShift(src, &p->SrcChromaX, &p->SrcChromaY, &p->SrcChromaPitch);
    PixelFormatGetChromaShift(dst, &p->DstChromaX, &p->DstChromaY, &p->DstChromaPitch);
    p->StepX = p->MirrorX ? -1 : 1;
    SetMasks(dst, p->DstMaskBits, p->DstMaskShift);
    SetMasks(src, p->SrcMaskBits, p->SrcMaskShift);
}

// The range is that of a signed number, one shorter at the top: limit 128 allows -128..127, limit
// 64 allows -64..63.
int ClampAdjust(int value, int limit) {
    return value < -limit ? -limit : value > limit - 1 ? limit - 1 : value;
}

// Adjustments beyond the colour profile's ranges are cut to them, so that no sum of the
// coefficients overflows. (Such effects never equal the stored key: they recompile.)
void ClampAdjustments(BlitFx* fx) {
    fx->Brightness = ClampAdjust(fx->Brightness, 128);
    fx->Contrast = ClampAdjust(fx->Contrast, 128);
    fx->Saturation = ClampAdjust(fx->Saturation, 128);
    fx->RedAdd = ClampAdjust(fx->RedAdd, 64);
    fx->GreenAdd = ClampAdjust(fx->GreenAdd, 64);
    fx->BlueAdd = ClampAdjust(fx->BlueAdd, 64);
}

bool IsPlanarYuv(const PixelFormat* f) {
    return PixelFormatGetChromaShift(f, nullptr, nullptr, nullptr) != 0;
}

bool CodeIn(int code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (c == code)
            return true;
    return false;
}

// Step 10 of a compile: the first rule whose conditions hold.
BlitRule ChooseRule(const BlitProgram* p, const PixelFormat* dst, const PixelFormat* src) {
    // The order of the tests is part of the result, since several can hold at once. An unsmoothed
    // 4:2:0 to 16-bit RGB blit at 1:1 meets the conditions of 420_ONE, 420_DOUBLE and YUV_TO_RGB,
    // and the most specific must come first.
    bool srcYuv = p->SrcYuv;
    bool srcPlanar = IsPlanarYuv(src);
    bool dstPlanar = IsPlanarYuv(dst) && !IsNv(dst);
    bool one = p->ScaleX == BLIT_CODE_ONE && p->ScaleY == BLIT_CODE_ONE;
    bool half = p->ScaleX == BLIT_CODE_HALF && p->ScaleY == BLIT_CODE_HALF;
    bool paletteOrRgb = (dst->Flags & (PF_PALETTE | PF_RGB)) != 0;
    bool src420 = p->SrcChromaX == 1 && p->SrcChromaY == 1;
    int bpp = p->DstBpp;

    if ((dst->Flags & PF_RGB) && bpp >= 16 && !srcYuv)
        return BLIT_RULE_RGB;
    if (!srcYuv && dstPlanar && one)
        return BLIT_RULE_RGB_TO_PLANAR;
    // From here on the source is planar, so the later rules need not test for it.
    if (!srcPlanar)
        return BLIT_RULE_NONE;
    if (dstPlanar && one) {
        // Turning exchanges the chroma shifts: 4:2:2 with shifts (1, 0) would arrive as (0, 1) and
        // no longer fit the destination. A turned copy thus needs equal shifts on both axes. A
        // 4:2:0 destination is accepted below whatever the source's shifts are.
        bool sameShifts = p->SrcChromaX == p->DstChromaX && p->SrcChromaY == p->DstChromaY &&
                          (!p->Swap || p->SrcChromaX == p->SrcChromaY);
        if (sameShifts || (p->DstChromaX == 1 && p->DstChromaY == 1))
            return BLIT_RULE_PLANAR_TO_PLANAR;
    }
    if (PixelFormatIsPacked422(dst) && one && p->SrcChromaX < 2 && p->SrcChromaY < 2)
        return BLIT_RULE_TO_PACKED;
    if (IsPalette(dst) && (bpp == 2 || bpp == 4))
        return BLIT_RULE_GREY_PALETTE;
    if (paletteOrRgb && bpp == 16 && p->Wmmx && PixelFormatIsPlanar420(src)) {
        bool wmmxCodes = CodeIn(p->ScaleX, {BLIT_CODE_DOUBLE, BLIT_CODE_ONE, BLIT_CODE_HALF}) &&
                         CodeIn(p->ScaleY, {BLIT_CODE_DOUBLE, BLIT_CODE_ONE, BLIT_CODE_HALF});
        if (wmmxCodes)
            return BLIT_RULE_WMMX_SCALED;
        // Reached with a scale code outside the three above. A turned blit of that kind falls
        // through to the general rules below.
        if (!p->Swap)
            return BLIT_RULE_WMMX;
    }
    if (paletteOrRgb && (bpp == 16 || bpp == 32) && src420 && one)
        return BLIT_RULE_420_ONE;
    // Each axis may be 1:1 or doubled on its own. With Smooth set the blit passes on to
    // BLIT_RULE_YUV_TO_RGB, whereas the 1:1 and half-size rules do not look at Smooth.
    if (paletteOrRgb && bpp == 16 && src420 && !p->Smooth &&
        CodeIn(p->ScaleX, {BLIT_CODE_DOUBLE, BLIT_CODE_ONE}) &&
        CodeIn(p->ScaleY, {BLIT_CODE_DOUBLE, BLIT_CODE_ONE}))
        return BLIT_RULE_420_DOUBLE;
    if (paletteOrRgb && bpp == 16 && src420 && half)
        return BLIT_RULE_420_HALF;
    // Takes what is left for RGB and palette screens: 8-bit palettes, 24 bits, other chroma
    // layouts and uncommon scales.
    if (paletteOrRgb)
        return BLIT_RULE_YUV_TO_RGB;
    return BLIT_RULE_NONE;
}

bool NoColourAdjust(const BlitFx* fx) {
    return !fx->Brightness && !fx->Contrast && !fx->Saturation && !fx->RedAdd &&
           !fx->GreenAdd && !fx->BlueAdd;
}

// Step 12: the portable copies for combinations no rule serves.
void ChoosePortableCopy(BlitProgram* p, const PixelFormat* dst, const PixelFormat* src) {
    // An 8-bit palette destination counts as YUV here, which makes its class 14 instead of 4.
    bool dstYuv = PixelFormatIsYuv(dst) || (IsPalette(dst) && dst->BitCount == 8);
    p->DstClass = BlitFormatClass(dst, dstYuv);
    p->SrcClass = BlitFormatClass(src, p->SrcYuv);
    // Replaces the BLITCAPS_ALL that BlitCompile has just restored, so no colour adjustment is
    // reported unless a selector called below sets one.
    p->Caps = 0;
    bool one = p->ScaleX == BLIT_CODE_ONE && p->ScaleY == BLIT_CODE_ONE;
    // MirrorY is not tested in any of the three copies, so vertical mirroring does not rule them
    // out; turning and horizontal mirroring do.
    if (IsNv(dst) && IsPlanarYuv(src) && one && !p->Swap && !p->MirrorX) {
        BlitSelectRowsToNv(p);
        return;
    }
    // An overlay offered only in planar 4:2:2 (YV16) takes 4:2:0 frames with each chroma row
    // shown twice.
    if (IsPlanarYuv(dst) && !IsNv(dst) && p->SrcChromaX == 1 && p->SrcChromaY == 1 &&
        p->DstChromaX == 1 && p->DstChromaY == 0 && one && !p->Swap && !p->MirrorX) {
        BlitSelectRowsTo422(p);
        return;
    }
    constexpr int PLANAR_CLASS = 12;
    bool sameShifts = p->SrcChromaX == p->DstChromaX && p->SrcChromaY == p->DstChromaY;
    // Only power-of-two steps, from four times the size down to a quarter. If this last test fails
    // too, Entry stays null and the compile reports failure.
    bool codes = CodeIn(p->ScaleX, {4, 8, 16, 32, 64}) && CodeIn(p->ScaleY, {4, 8, 16, 32, 64});
    if (sameShifts && !p->Swap && !p->MirrorX && !one && codes &&
        p->DstClass == PLANAR_CLASS && p->SrcClass == PLANAR_CLASS && NoColourAdjust(&p->Fx))
        BlitSelectRowsPlanar(p);
}

// One 4:2:0 style offset of the chroma planes of a planar layout (generic flags only).
bool GenericChromaOffset(const PixelFormat* f, ptrdiff_t p, int x, int y, ptrdiff_t* offset) {
    if (f->Flags & PF_YUV420)
        *offset = (y >> 1) * (p >> 1) + (x >> 1);
    else if (f->Flags & PF_YUV420_PITCH)
        *offset = (y >> 1) * p + (x >> 1);
    else if (f->Flags & PF_YUV422)
        *offset = y * (p >> 1) + (x >> 1);
    else if (f->Flags & PF_YUV444)
        *offset = y * p + x;
    else if (f->Flags & PF_YUV410)
        *offset = (y >> 2) * (p >> 2) + (x >> 2);
    else
        return false;
    return true;
}

// Chroma starts of the FourCC layouts; plane 0 (p0) moves for the UYVY family.
void FourCCChromaStarts(const PixelFormat* f, uint8_t* base, ptrdiff_t p, ptrdiff_t h, int x,
                        int y, uint8_t** p0, uint8_t** u, uint8_t** v) {
    // These layouts keep everything in one block, so the chroma position depends on the full frame
    // height h, not on the height of the rectangle. For I420 with p = 640 and h = 480, U starts at
    // 307200 and V another 76800 bytes on.
    uint8_t* b = base;
    // Start of the four-byte group that holds pixel x, for the packed layouts. With x = 5, *p0 is
    // 10 bytes into the row and the group starts at 8. It must be taken before the UYVY family
    // moves *p0 on to its first luma byte.
    uint8_t* pair = *p0 - 2 * (x & 1);
    ptrdiff_t quarter = (y >> 1) * (p >> 1) + (x >> 1);
    ptrdiff_t sixteenth = (y >> 2) * (p >> 2) + (x >> 2);
    if (HasFourCC(f, FCC("I420")) || HasFourCC(f, FCC("IYUV"))) {
        *u = b + h * p + quarter;
        *v = *u + (p * h >> 2);
    } else if (HasFourCC(f, FCC("YV12"))) {
        *v = b + h * p + quarter;
        *u = *v + (p * h >> 2);
    } else if (HasFourCC(f, FCC("YV16"))) {
        *v = b + h * p + y * (p >> 1) + (x >> 1);
        *u = *v + (p * h >> 1);
    } else if (HasFourCC(f, FCC("YVU9"))) {
        *v = b + h * p + sixteenth;
        *u = *v + (p * h >> 4);
    } else if (HasFourCC(f, FCC("YUV9"))) {
        *u = b + h * p + sixteenth;
        *v = *u + (p * h >> 4);
    } else if (HasFourCC(f, FCC("NV12"))) {
        *u = b + (h + (y >> 1)) * p + x;
        *v = *u + 1;
    } else if (HasFourCC(f, FCC("NV21"))) {
        *v = b + (h + (y >> 1)) * p + x;
        *u = *v + 1;
    } else if (HasFourCC(f, FCC("IMC4"))) {
        *u = b + (h + (y >> 1)) * p + (x >> 1);
        *v = *u + (p >> 1);
    } else if (HasFourCC(f, FCC("IMC2"))) {
        *v = b + (h + (y >> 1)) * p + (x >> 1);
        *u = *v + (p >> 1);
    } else if (HasFourCC(f, FCC("YVYU"))) {
        *u = pair + 3;
        *v = pair + 1;
    } else if (HasFourCC(f, FCC("UYVY")) || HasFourCC(f, FCC("Y422")) ||
               HasFourCC(f, FCC("UYNV"))) {
        *u = pair;
        *v = pair + 2;
        *p0 += 1;
    } else if (HasFourCC(f, FCC("VYUY"))) {
        *u = pair + 2;
        *v = pair;
        *p0 += 1;
    } else if (PixelFormatIsPacked422(f)) {
        *u = pair + 1;
        *v = pair + 3;
    }
}

}  // namespace

// Finds the address of pixel (x, y) in each plane. Layouts with a generic flag use the separate
// plane pointers; the FourCC ones derive chroma from Plane[0]. Formats without chroma leave out[1]
// and out[2] null.
void BlitPlaneStarts(const PixelFormat* f, const PlaneSet* planes, ptrdiff_t pitch,
                     int frameHeight, int bpp, int x, int y, uint8_t* out[3]) {
    // Multiplying before dividing keeps pixels smaller than a byte right: x = 5 at 4 bits gives 20
    // / 8 = byte 2, the byte that contains the pixel.
    out[0] = planes->Plane[0] + ptrdiff_t(x) * bpp / 8 + ptrdiff_t(y) * pitch;
    out[1] = out[2] = nullptr;
    ptrdiff_t offset = 0;
    if (GenericChromaOffset(f, pitch, x, y, &offset)) {
        // A missing plane stays null instead of becoming a small bogus address.
        out[1] = planes->Plane[1] ? planes->Plane[1] + offset : nullptr;
        out[2] = planes->Plane[2] ? planes->Plane[2] + offset : nullptr;
        return;
    }
    FourCCChromaStarts(f, planes->Plane[0], pitch, frameHeight, x, y, &out[0], &out[1],
                       &out[2]);
}

// Overwrites the set without freeing it, so a set still holding planes must go through
// PlaneSetFree first.
int PlaneSetAlloc(PlaneSet* planes, const VideoFormat* format) {
    // The null pointers let the failure paths below call PlaneSetFree after any number of planes.
    std::memset(planes, 0, sizeof *planes);
    const PixelFormat* f = &format->PixelFormat;
    uint64_t sizes[3] = {0, 0, 0};
    int count = 1;
    if (f->Flags & PLANAR_FLAGS) {
        int cy = 0, cp = 0;
        PixelFormatGetChromaShift(f, nullptr, &cy, &cp);
        // A bottom-up picture has a negative pitch but needs just as much memory.
        uint64_t pitch = uint64_t(std::llabs(format->Pitch));
        uint64_t height = format->Height > 0 ? uint64_t(format->Height) : 0;
        sizes[0] = pitch * height;
        // At 4:2:0 with pitch 320 and height 240 each chroma plane takes 120 * 160 = 19200 bytes.
        sizes[1] = sizes[2] = (height >> cy) * (pitch >> cp);
        count = 3;
    } else {
        // A negative 32-bit size becomes at least 2^31 as unsigned and fails the limit below.
        sizes[0] = uint64_t(uint32_t(VideoFormatFrameSize(format)));
    }
    for (int i = 0; i < count; ++i) {
        // The raw pointer goes in the word before the plane; 16 bytes of slack cover it and
        // the rounding up.
        uint64_t total = sizes[i] + sizeof(void*) + 16;
        if (sizes[i] > PLANE_SIZE_MAX) {
            PlaneSetFree(planes);
            return ERR_OUTOFMEMORY;
        }
        void* raw = std::malloc(size_t(total));
        if (!raw) {
            PlaneSetFree(planes);
            return ERR_OUTOFMEMORY;
        }
        // Leaves room for the pointer, then rounds up to 16. With 8-byte pointers, raw 0x1008
        // becomes 0x101F and then 0x1010, so the saved pointer sits at 0x1008. The shift is at
        // most the pointer size plus 15, within the slack.
        uintptr_t plane = (uintptr_t(raw) + sizeof(void*) + 15) & ~uintptr_t(15);
        std::memcpy(reinterpret_cast<void*>(plane - sizeof(void*)), &raw, sizeof raw);
        planes->Plane[i] = reinterpret_cast<uint8_t*>(plane);
    }
    return 0;
}

// Only for planes from PlaneSetAlloc, and with their pointers unmoved: the word before each one is
// read as the address to free. Pointers are cleared through the reference, so a second call does
// nothing.
void PlaneSetFree(PlaneSet* planes) {
    for (uint8_t*& plane : planes->Plane) {
        if (plane) {
            void* raw = nullptr;
            std::memcpy(&raw, plane - sizeof(void*), sizeof raw);
            std::free(raw);
        }
        plane = nullptr;
    }
}

// The blitter and both programs use the same allocator, which must outlive them. Returns null when
// the allocation fails.
Blitter* BlitterCreate(uint32_t cpuCaps, CodeAllocator* allocator) {
    auto* b = static_cast<Blitter*>(allocator->Alloc(allocator, sizeof(Blitter)));
    if (!b)
        return nullptr;
    // Has to come before the loop, which stores the allocator and sets up the code buffers inside
    // this block. It also leaves each Entry null, so nothing can run before a compile.
    std::memset(b, 0, sizeof *b);
    for (BlitProgram& p : b->Program) {
        p.Allocator = allocator;
        p.CpuCaps = cpuCaps;
        CodeBufferInit(&p.Code, allocator);
    }
    return b;
}

void BlitterFree(Blitter* blitter) {
    if (!blitter)
        return;
    // The pointer is stored inside the block about to be freed, so it is read out first.
    CodeAllocator* allocator = blitter->Program[0].Allocator;
    for (BlitProgram& p : blitter->Program)
        ProgramFree(&p);
    allocator->Free(allocator, blitter);
}

// Compares raw bytes, any padding included, so an effect should be built from zeroed memory to
// match the cached one.
int BlitFxEqual(const BlitFx* a, const BlitFx* b) { return std::memcmp(a, b, sizeof *a) == 0; }

int BlitScaleCode(int scale, int paletteFlag) {
    if (scale <= 0)
        return BLIT_CODE_ONE;
    // The step in 1024ths of a code: scale 0x10000 gives 16384, or code 16; twice the size gives
    // 8192, or code 8.
    int q = 0x40000000 / scale;
    // Two-way choice with the border midway between codes 8 and 16: 12288 is 12 * 1024, a scale of
    // about 1.33.
    if (paletteFlag)
        return q <= 12288 ? BLIT_CODE_DOUBLE : BLIT_CODE_ONE;
    // The three windows snap near misses to the common codes, for which ChooseRule has special
    // routines. Plain rounding would turn 15811 into code 15 and 17407 into 17.
    if (q >= 15811 && q <= 17407)
        return BLIT_CODE_ONE;
    if (q > 7168 && q < 9216)
        return BLIT_CODE_DOUBLE;
    if (q >= 30721 && q <= 34815)
        return BLIT_CODE_HALF;
    // Rounds to the nearest code: scale 0.75 gives 21845 and then 21. The lower bound of 512 keeps
    // the code at 1 or more, so a huge enlargement never yields a zero step.
    return ((q > 512 ? q : 512) + 512) >> 10;
}

int BlitFormatClass(const PixelFormat* f, int yuv) {
    if (IsPlanarYuv(f))
        return yuv ? 12 : 10;
    if (PixelFormatIsPacked422(f))
        return yuv ? 13 : 11;
    if (IsPalette(f)) {
        switch (f->BitCount) {
        case 1: return 1;
        case 2: return 2;
        case 4: return 3;
        case 8: return yuv ? 14 : 4;
        default: return -1;
        }
    }
    if (f->Flags & PF_RGB) {
        switch (f->BitCount) {
        case 8: return 5;
        case 16: return 6;
        case 24: return 7;
        case 32: return 8;
        default: return -1;
        }
    }
    return -1;
}

int BlitCompile(BlitProgram* p, const PixelFormat* dst, const PixelFormat* src,
                const BlitFx* fx, int variant) {
    // A failed compile is cached as well: the same key returns 0 again without another attempt.
    if (PixelFormatEqual(dst, &p->DstFormat) && PixelFormatEqual(src, &p->SrcFormat) &&
        BlitFxEqual(fx, &p->Fx) && variant == p->Variant)
        return p->Entry != nullptr;
    // Cleared before the selection, because a null Entry is how the steps below tell that no
    // routine was found.
    p->Entry = nullptr;
    p->Caps = BLITCAPS_ALL;
    p->SrcAlign = p->DstAlign = p->DstSizeAlign = 2;
    p->DstFormat = *dst;
    p->SrcFormat = *src;
    p->Fx = *fx;
    ClampAdjustments(&p->Fx);
    p->Variant = uint8_t(variant);
    p->SrcClass = p->DstClass = 0;
    // Gets the caller's effect, not the clamped copy, but reads only the direction, flags and
    // scales from it.
    SetProgramFields(p, dst, src, fx);
    p->Rule = ChooseRule(p, dst, src);
    if (p->Rule != BLIT_RULE_NONE)
        BlitSelectRoutine(p, BlitRule(p->Rule));
    // Also reached when a rule matched but its selection left no routine. Caps and alignments are
    // reset since that attempt may have changed them.
    if (!p->Entry) {
        p->Caps = BLITCAPS_ALL;
        p->SrcAlign = p->DstAlign = p->DstSizeAlign = 2;
        ChoosePortableCopy(p, dst, src);
    }
    return p->Entry != nullptr;
}

int BlitterPrepare(Blitter* b, const VideoFormat* dst, const VideoFormat* src,
                   const BlitFx* fx, int* caps) {
    if (!b)
        return ERR_INVALIDPARAM;
    // Must precede the compiles, which would otherwise keep a routine built from old palette
    // entries.
    for (BlitProgram& p : b->Program)
        ForgetPalette(&p);
    BlitFx plain{};
    plain.ScaleX = plain.ScaleY = BLITFX_SCALE_ONE;
    if (!fx)
        fx = &plain;
    if (!BlitCompile(&b->Program[0], &dst->PixelFormat, &src->PixelFormat, fx, 0))
        return ERR_OUTOFMEMORY;
    // The second program is built only on request; without the flag it keeps whatever it held
    // before.
    if ((fx->Flags & BLITFX_SECOND_SOURCE) &&
        !BlitCompile(&b->Program[1], &dst->PixelFormat, &src->PixelFormat, fx, 1))
        return ERR_OUTOFMEMORY;
    // Stored only after the needed compiles succeed. On failure the blitter keeps the previous
    // effect and formats, although its programs may already have changed.
    b->Fx = *fx;
    b->DstFormat = *dst;
    b->SrcFormat = *src;
    for (BlitProgram& p : b->Program)
        p.FxWord = (fx->Flags & BLITFX_FXWORD) ? 256 : 0;
    int small = SmallPaletteFlag(&dst->PixelFormat);
    // The same computation as in SetProgramFields, so these codes agree with those of the program
    // just prepared.
    b->ScaleX = BlitScaleCode(fx->ScaleX, small);
    b->ScaleY = BlitScaleCode(fx->ScaleY, small);
    if (caps)
        *caps = b->Program[0].Caps;
    return 0;
}
