// Planar YUV to 2- and 4-bit grey palette screens: each pixel is the top bits of the luma
// sample plus brightness, less 16 (the luma stays in video range: white reaches the top grey
// on 2-bit screens only). Several pixels share a byte, the first in its top bits; dither
// carries the bits below the kept ones to the next pixel.
#include <cstdint>

#include "runtime/clip.h"
#include "video_out/blit_routines.h"

namespace {

constexpr int GREY_CAPS = BLITCAPS_DITHER | BLITCAPS_BRIGHTNESS;
constexpr int GREY_ALIGN = 4;
constexpr int VIDEO_BLACK = 16;

// What a call fixes before its loops.
template <int Bits>
struct GreyLayout {
    static constexpr int PerByte = 8 / Bits;
    static constexpr int Low = (1 << (8 - Bits)) - 1;  // bits below a grey step
    int Offset;               // brightness less video black
    int Shift[PerByte];       // field of computed pixel i in its byte
    uint8_t Invert;           // 0xFF for inverted screens
    ptrdiff_t ByteStep;       // one byte towards the picture's right edge
};

template <int Bits>
GreyLayout<Bits> MakeGreyLayout(const BlitProgram* p) {
    GreyLayout<Bits> g{};
    g.Offset = p->Fx.Brightness - VIDEO_BLACK;
    // Mirrored, the first computed pixel lands at the far end of its byte.
    for (int i = 0; i < g.PerByte; ++i)
        g.Shift[i] = p->MirrorX ? i * Bits : 8 - (i + 1) * Bits;
    g.Invert = (p->DstFormat.Flags & PF_INVERTED) ? 0xFF : 0;
    g.ByteStep = p->StepX;
    return g;
}

// One pixel's grey value from its sample; with dither the error register carries the bits
// below the step.
template <int Bits, bool Dither>
[[gnu::always_inline]] inline uint32_t GreyValue(const GreyLayout<Bits>& g, int sample, int* error) {
    int v = sample + g.Offset;
    if constexpr (Dither)
        v += *error;
    v = Clamp255(v);
    if constexpr (Dither)
        *error = v & g.Low;
    return uint32_t(v) >> (8 - Bits);
}

// The byte of a doubled line: the two pixels of each pair exchanged.
template <int Bits>
uint8_t GreyExchangePairs(uint8_t byte) {
    constexpr uint8_t upper = Bits == 4 ? 0xF0 : 0xCC;
    return uint8_t(((byte & upper) >> Bits) | ((byte & uint8_t(~upper)) << Bits));
}

// Lines of the source run along destination lines: a byte holds consecutive columns.
template <int Bits, bool Dither>
void BlitGreyRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3], ptrdiff_t dstPitch,
                     ptrdiff_t srcPitch, int width, int height, ptrdiff_t) {
    const GreyLayout<Bits> g = MakeGreyLayout<Bits>(p);
    constexpr int k = GreyLayout<Bits>::PerByte;
    const int columnShift = p->DoubleX ? 1 : 0;
    const int lineShift = p->DoubleY ? 1 : 0;
    const int linesPerPass = 1 << lineShift;
    const int bytes = width / k;
    int error = GreyLayout<Bits>::Low >> 1;
    for (int j = 0; j < height; j += linesPerPass) {
        const uint8_t* row = src[0] + ptrdiff_t(j >> lineShift) * srcPitch;
        uint8_t* out = dst[0] + ptrdiff_t(j) * dstPitch;
        for (int b = 0; b < bytes; ++b) {
            uint32_t byte = 0;
            for (int i = 0; i < k; ++i)
                byte |= GreyValue<Bits, Dither>(g, row[(b * k + i) >> columnShift], &error) << g.Shift[i];
            const uint8_t value = uint8_t(byte) ^ g.Invert;
            out[b * g.ByteStep] = value;
            if (lineShift)
                out[b * g.ByteStep + dstPitch] = GreyExchangePairs<Bits>(value);
        }
    }
}

// Turned: a byte holds the same column of consecutive source lines, and each byte goes to the
// next destination line.
template <int Bits, bool Dither>
void BlitGreyTurnedRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                           ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                           ptrdiff_t) {
    const GreyLayout<Bits> g = MakeGreyLayout<Bits>(p);
    constexpr int k = GreyLayout<Bits>::PerByte;
    const int columnShift = p->DoubleX ? 1 : 0;
    const int lineShift = p->DoubleY ? 1 : 0;
    const int columnsPerPass = 1 << columnShift;
    int error = GreyLayout<Bits>::Low >> 1;
    for (int pass = 0; pass < height / k; ++pass) {
        const uint8_t* rows[k];
        for (int i = 0; i < k; ++i)
            rows[i] = src[0] + ptrdiff_t((pass * k + i) >> lineShift) * srcPitch;
        uint8_t* out = dst[0] + pass * g.ByteStep;
        for (int c = 0; c < width; c += columnsPerPass) {
            uint32_t byte = 0;
            for (int i = 0; i < k; ++i)
                byte |= GreyValue<Bits, Dither>(g, rows[i][c >> columnShift], &error) << g.Shift[i];
            const uint8_t value = uint8_t(byte) ^ g.Invert;
            out[c * dstPitch] = value;
            if (columnShift)
                out[(c + 1) * dstPitch] = GreyExchangePairs<Bits>(value);
        }
    }
}

template <int Bits>
BlitRoutine GreyRoutine(bool dither, bool turned) {
    if (turned)
        return dither ? BlitGreyTurnedRoutine<Bits, true> : BlitGreyTurnedRoutine<Bits, false>;
    return dither ? BlitGreyRoutine<Bits, true> : BlitGreyRoutine<Bits, false>;
}

}  // namespace

// Program 2 has no change test here: it draws every pixel as program 1 does.
void BlitSelectGreyPalette(BlitProgram* p) {
    bool dither = (p->Fx.Flags & BLITFX_DITHER) != 0;
    if (p->DstBpp == 2)
        p->Entry = GreyRoutine<2>(dither, p->Swap);
    else if (p->DstBpp == 4)
        p->Entry = GreyRoutine<4>(dither, p->Swap);
    else
        return;
    p->Caps = GREY_CAPS;
    p->DstAlign = GREY_ALIGN;
    p->DstSizeAlign = GREY_ALIGN;
}

bool BlitGreyTakes(const BlitProgram* p, int width, int height) {
    int perByte = 8 / p->DstBpp;
    // A pass makes whole bytes, and a doubled destination line (or turned column) comes
    // with its pair.
    int doubled = p->DstDoubleY ? 2 : 1;
    if (p->Swap)
        return height % perByte == 0 && width % doubled == 0;
    return width % perByte == 0 && height % doubled == 0;
}
