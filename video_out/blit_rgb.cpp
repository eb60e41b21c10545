// RGB and palette frames to RGB screens of 16, 24 and 32 bits: a plain copy for equal 16-bit
// layouts at 1:1 (the only routine with a second-source variant), otherwise a conversion by
// masks or through a pixel table, at any step codes and in any direction. No colour
// adjustments: such sources have no controls.
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/byte_order.h"
#include "video_out/blit_routines.h"
#include "video_out/blit_tables.h"

namespace {

// One channel of a conversion by masks: ((pixel >> In) & Keep) << Out.
struct RgbChannelMove {
    int In;
    uint32_t Keep;
    int Out;
};

struct RgbConversion {
    RgbChannelMove Channels[3];
    uint32_t Flip;  // complement when exactly one side stores complemented values
};

// Each channel keeps the top bits both fields have and moves them to the top of the
// destination field; the missing low bits stay zero.
RgbConversion MakeRgbConversion(const BlitProgram* p) {
    RgbConversion c{};
    for (int k = 0; k < 3; ++k) {
        int in = p->SrcMaskBits[k], out = p->DstMaskBits[k];
        int keep = in < out ? in : out;
        if (keep == 0)
            continue;
        c.Channels[k].In = p->SrcMaskShift[k] + in - keep;
        c.Channels[k].Keep = keep < 32 ? (uint32_t(1) << keep) - 1 : 0xFFFFFFFFu;
        c.Channels[k].Out = p->DstMaskShift[k] + out - keep;
    }
    bool srcInverted = (p->SrcFormat.Flags & PF_INVERTED) != 0;
    bool dstInverted = (p->DstFormat.Flags & PF_INVERTED) != 0;
    c.Flip = srcInverted != dstInverted ? 0xFFFFFFFFu : 0;
    return c;
}

bool SameLayout(const BlitProgram* p) {
    return p->SrcBpp == p->DstBpp && p->SrcFormat.RMask == p->DstFormat.RMask &&
           p->SrcFormat.GMask == p->DstFormat.GMask && p->SrcFormat.BMask == p->DstFormat.BMask &&
           (p->SrcFormat.Flags & PF_INVERTED) == (p->DstFormat.Flags & PF_INVERTED);
}

bool IsPlainCopy(const BlitProgram* p) {
    return p->ScaleX == BLIT_CODE_ONE && p->ScaleY == BLIT_CODE_ONE && p->DstBpp == 16 &&
           SameLayout(p);
}

// How a source pixel is read and turned into a destination pixel.
enum RgbSource { RGB_SOURCE_PALETTE, RGB_SOURCE_COPY, RGB_SOURCE_MASKS };

std::vector<BlitPixelPlace> RgbColumns(const BlitProgram* p, int width) {
    std::vector<BlitPixelPlace> columns(size_t(width > 0 ? width : 0));
    for (int64_t i = 0; i < width; ++i)
        columns[size_t(i)] = BlitPixelAt(p->SrcPhase + ((i * p->ScaleX) >> 4), p->SrcBpp);
    return columns;
}

// Conversion (any codes, any layouts): destination pixel (i, j) shows source pixel
// ((i code x) >> 4, (j code y) >> 4).
template <RgbSource Kind, int SrcBytes, int DstBytes>
void BlitRgbConvertRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                           ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                           ptrdiff_t) {
    const RgbConversion conversion = MakeRgbConversion(p);
    const std::vector<BlitPixelPlace> columns = RgbColumns(p, width);
    const uint32_t indexMask = Kind == RGB_SOURCE_PALETTE ? (uint32_t(1) << p->SrcBpp) - 1 : 0;
    const uint8_t* table = p->Table;
    const ptrdiff_t colStep = p->Swap ? dstPitch : ptrdiff_t(p->StepX) * DstBytes;
    const ptrdiff_t lineStep = p->Swap ? ptrdiff_t(p->StepX) * DstBytes : dstPitch;
    for (int j = 0; j < height; ++j) {
        const uint8_t* in = src[0] + ((int64_t(j) * p->ScaleY) >> 4) * srcPitch;
        uint8_t* out = dst[0] + ptrdiff_t(j) * lineStep;
        for (const BlitPixelPlace& column : columns) {
            uint32_t pixel;
            if constexpr (Kind == RGB_SOURCE_PALETTE) {
                uint32_t index = (uint32_t(in[column.Offset]) >> column.Shift) & indexMask;
                constexpr int entryBytes = DstBytes == 2 ? 2 : 4;
                pixel = LoadLeN<uint32_t>(table + index * entryBytes, entryBytes);
            } else if constexpr (Kind == RGB_SOURCE_COPY) {
                pixel = LoadLeN<uint32_t>(in + column.Offset, SrcBytes);
            } else {
                uint32_t v = LoadLeN<uint32_t>(in + column.Offset, SrcBytes);
                pixel = 0;
                for (const RgbChannelMove& m : conversion.Channels)
                    pixel |= ((v >> m.In) & m.Keep) << m.Out;
                pixel ^= conversion.Flip;
            }
            StoreLeN(out, pixel, DstBytes);
            out += colStep;
        }
    }
}

// The plain 16-bit copy. Blocks are two source lines by four columns (two when turned);
// the second-source variant leaves a block alone when every source pixel of it equals the
// earlier frame's.
template <bool Second>
void BlitRgbCopyRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                        ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                        ptrdiff_t secondOffset) {
    const ptrdiff_t colStep = p->Swap ? dstPitch : ptrdiff_t(p->StepX) * 2;
    const ptrdiff_t lineStep = p->Swap ? ptrdiff_t(p->StepX) * 2 : dstPitch;
    const int blockColumns = p->Swap ? 2 : 4;
    for (int j = 0; j < height; j += 2) {
        const int lines = height - j < 2 ? height - j : 2;
        for (int i = 0; i < width; i += blockColumns) {
            const int columns = width - i < blockColumns ? width - i : blockColumns;
            const uint8_t* block = src[0] + ptrdiff_t(j) * srcPitch + ptrdiff_t(i) * 2;
            if constexpr (Second) {
                bool same = true;
                for (int l = 0; l < lines; ++l)
                    same &= std::memcmp(block + l * srcPitch, block + l * srcPitch + secondOffset,
                                        size_t(columns) * 2) == 0;
                if (same)
                    continue;
            }
            for (int l = 0; l < lines; ++l) {
                uint8_t* out = dst[0] + ptrdiff_t(j + l) * lineStep + ptrdiff_t(i) * colStep;
                for (int k = 0; k < columns; ++k)
                    std::memcpy(out + k * colStep, block + l * srcPitch + 2 * k, 2);
            }
        }
    }
}

template <RgbSource Kind, int SrcBytes>
BlitRoutine RgbConvertFor(int dstBytes) {
    switch (dstBytes) {
    case 2: return BlitRgbConvertRoutine<Kind, SrcBytes, 2>;
    case 3: return BlitRgbConvertRoutine<Kind, SrcBytes, 3>;
    case 4: return BlitRgbConvertRoutine<Kind, SrcBytes, 4>;
    default: return nullptr;
    }
}

template <RgbSource Kind>
BlitRoutine RgbConvertFrom(int srcBytes, int dstBytes) {
    switch (srcBytes) {
    case 1: return RgbConvertFor<Kind, 1>(dstBytes);
    case 2: return RgbConvertFor<Kind, 2>(dstBytes);
    case 3: return RgbConvertFor<Kind, 3>(dstBytes);
    case 4: return RgbConvertFor<Kind, 4>(dstBytes);
    default: return nullptr;
    }
}

// Palette sources go through one destination pixel per entry, which needs the source's own
// palette.
BlitRoutine SelectRgbPalette(BlitProgram* p, int dstBytes) {
    if (!p->SrcFormat.Palette)
        return nullptr;
    BlitBuildPalettePixelTable(p, &p->DstFormat);
    return p->Table ? RgbConvertFor<RGB_SOURCE_PALETTE, 1>(dstBytes) : nullptr;
}

}  // namespace

void BlitSelectRgb(BlitProgram* p) {
    const int dstBytes = p->DstBpp / 8;
    if (p->DstBpp % 8 || dstBytes < 2 || dstBytes > 4)
        return;
    const bool palette = (p->SrcFormat.Flags & PF_PALETTE) != 0;
    if (palette) {
        if (p->SrcBpp != 1 && p->SrcBpp != 2 && p->SrcBpp != 4 && p->SrcBpp != 8)
            return;
        p->Entry = SelectRgbPalette(p, dstBytes);
    } else if (p->SrcBpp % 8 == 0 && p->SrcBpp >= 8 && p->SrcBpp <= 32) {
        if (IsPlainCopy(p))
            p->Entry = p->Variant ? BlitRgbCopyRoutine<true> : BlitRgbCopyRoutine<false>;
        else if (SameLayout(p))
            p->Entry = RgbConvertFrom<RGB_SOURCE_COPY>(p->SrcBpp / 8, dstBytes);
        else
            p->Entry = RgbConvertFrom<RGB_SOURCE_MASKS>(p->SrcBpp / 8, dstBytes);
    }
    p->Caps = 0;
    p->DstSizeAlign = 4;
}
