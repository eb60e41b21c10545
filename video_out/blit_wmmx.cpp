// 4:2:0 to 16-bit RGB as the Wireless MMX unit computes it: 16-bit lanes, coefficients and
// offsets cut to 8.8, unsigned high-half multiplies, modular adds and a saturating pack to
// bytes. Rule 6 takes step codes 8, 16 and 32 in every direction; rule 7 any other codes
// without a turn, gathering each sample into the high byte of its lane (the low byte stays 0).
// No dither, precise set or lookup mode exists here; program 2 is program 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/byte_order.h"
#include "runtime/clip.h"
#include "video_out/blit_routines.h"

namespace {

constexpr int WMMX_ALIGN = 8;
constexpr int WMMX_DOUBLED_ALIGN = 16;

// How a luma lane is filled: the sample in both bytes (codes 8 and 16), a source pair as one
// halfword (code 32: the odd sample high), that pair's 2 x 2 box average (smoothed half size),
// or the sample in the high byte only (gathered by rule 7).
enum WmmxLuma { WMMX_LUMA_BOTH, WMMX_LUMA_PAIR, WMMX_LUMA_BOX, WMMX_LUMA_HIGH };

struct WmmxSetup {
    uint16_t Y, VR, UG, VG, UB;   // |coefficient| >> 8
    uint16_t OffR, OffG, OffB;    // the offsets' high halfwords
    int Down[3], Shift[3];        // a channel's byte cut to its mask
    uint32_t Invert;
};

uint16_t Magnitude8(int32_t c) { return uint16_t(uint32_t(std::llabs(int64_t(c))) >> 8); }

WmmxSetup MakeWmmxSetup(const BlitProgram* p) {
    WmmxSetup s{};
    s.Y = Magnitude8(p->CoefY);
    s.VR = Magnitude8(p->CoefVR);
    s.UG = Magnitude8(p->CoefUG);
    s.VG = Magnitude8(p->CoefVG);
    s.UB = Magnitude8(p->CoefUB);
    s.OffR = uint16_t(p->OffR >> 16);
    s.OffG = uint16_t(p->OffG >> 16);
    s.OffB = uint16_t(p->OffB >> 16);
    for (int c = 0; c < 3; ++c) {
        s.Down[c] = 8 - p->DstMaskBits[c];
        s.Shift[c] = p->DstMaskShift[c];
    }
    s.Invert = (p->DstFormat.Flags & PF_INVERTED) ? 0xFFFF : 0;
    return s;
}

[[gnu::always_inline]] inline uint16_t MulHighUnsigned(uint16_t a, uint16_t b) {
    return uint16_t((uint32_t(a) * b) >> 16);
}

[[gnu::always_inline]] inline uint32_t PackUnsigned(uint16_t lane) {
    return Clip255(int16_t(lane));
}

[[gnu::always_inline]] inline uint32_t WmmxPixel(const WmmxSetup& s, uint16_t luma, uint16_t u, uint16_t v) {
    const uint16_t y = MulHighUnsigned(luma, s.Y);
    const uint16_t r0 = uint16_t(s.OffR + MulHighUnsigned(v, s.VR));
    const uint16_t g0 = uint16_t(s.OffG - uint16_t(MulHighUnsigned(u, s.UG) + MulHighUnsigned(v, s.VG)));
    const uint16_t b0 = uint16_t(s.OffB + MulHighUnsigned(u, s.UB));
    const uint32_t r = PackUnsigned(uint16_t(r0 + y));
    const uint32_t g = PackUnsigned(uint16_t(g0 + y));
    const uint32_t b = PackUnsigned(uint16_t(b0 + y));
    return ((r >> s.Down[0]) << s.Shift[0] | (g >> s.Down[1]) << s.Shift[1] |
            (b >> s.Down[2]) << s.Shift[2]) ^ s.Invert;
}

template <WmmxLuma Kind>
[[gnu::always_inline]] inline uint16_t LumaLane(const uint8_t* row, ptrdiff_t pitch, int32_t at) {
    if constexpr (Kind == WMMX_LUMA_BOTH) {
        return uint16_t(row[at] * 0x101);
    } else if constexpr (Kind == WMMX_LUMA_PAIR) {
        return LoadLe16(row + at);
    } else if constexpr (Kind == WMMX_LUMA_BOX) {
        const uint32_t even = (uint32_t(row[at]) + row[at + pitch]) >> 1;
        const uint32_t odd = (uint32_t(row[at + 1]) + row[at + 1 + pitch]) >> 1;
        return uint16_t(((even + odd) >> 1) << 8 | even >> 1);
    } else {
        return uint16_t(row[at] << 8);
    }
}

template <WmmxLuma Kind>
[[gnu::always_inline]] inline uint16_t ChromaLane(uint8_t sample) {
    if constexpr (Kind == WMMX_LUMA_HIGH)
        return uint16_t(sample << 8);
    return uint16_t(sample * 0x101);
}

// Columns are listed once per call (luma and chroma offsets of each routine column), so the
// pixel loop only loads, converts and stores.
template <WmmxLuma Kind>
void BlitWmmxRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3], ptrdiff_t dstPitch,
                     ptrdiff_t srcPitch, int width, int height, ptrdiff_t) {
    const WmmxSetup s = MakeWmmxSetup(p);
    const ptrdiff_t colStep = p->Swap ? dstPitch : ptrdiff_t(p->StepX) * 2;
    const ptrdiff_t lineStep = p->Swap ? ptrdiff_t(p->StepX) * 2 : dstPitch;
    const ptrdiff_t chromaPitch = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    // The gather takes one chroma sample per pixel pair, at the pair's first position.
    const int64_t pairMask = Kind == WMMX_LUMA_HIGH ? ~int64_t(1) : ~int64_t(0);
    std::vector<int32_t> lumaCol(static_cast<size_t>(width)), chromaCol(static_cast<size_t>(width));
    for (int64_t i = 0; i < width; ++i) {
        lumaCol[size_t(i)] = int32_t(i * p->ScaleX >> 4);
        chromaCol[size_t(i)] = int32_t((i & pairMask) * p->ScaleX >> 5);
    }
    for (int64_t j = 0; j < height; ++j) {
        const int64_t line = j * p->ScaleY >> 4;
        const uint8_t* luma = src[0] + line * srcPitch;
        const uint8_t* cu = src[1] + (line >> 1) * chromaPitch;
        const uint8_t* cv = src[2] + (line >> 1) * chromaPitch;
        uint8_t* out = dst[0] + j * lineStep;
        for (int i = 0; i < width; ++i) {
            const int32_t c = chromaCol[size_t(i)];
            const uint32_t pixel = WmmxPixel(s, LumaLane<Kind>(luma, srcPitch, lumaCol[size_t(i)]),
                                             ChromaLane<Kind>(cu[c]), ChromaLane<Kind>(cv[c]));
            const uint16_t half = uint16_t(pixel);
            std::memcpy(out + i * colStep, &half, 2);
        }
    }
}

bool WmmxChannelsFit(const BlitProgram* p) {
    for (int bits : p->DstMaskBits)
        if (bits > 8)
            return false;
    return true;
}

}  // namespace

void BlitSelectWmmx(BlitProgram* p) {
    if (!(p->DstFormat.Flags & PF_RGB) || p->DstBpp != 16 || !WmmxChannelsFit(p))
        return;
    if (p->Rule == BLIT_RULE_WMMX)
        p->Entry = BlitWmmxRoutine<WMMX_LUMA_HIGH>;
    else if (!p->HalfX)
        p->Entry = BlitWmmxRoutine<WMMX_LUMA_BOTH>;
    else if (p->Smooth && p->HalfY)
        p->Entry = BlitWmmxRoutine<WMMX_LUMA_BOX>;
    else
        p->Entry = BlitWmmxRoutine<WMMX_LUMA_PAIR>;
    p->SrcAlign = p->DstAlign = p->DstSizeAlign = WMMX_ALIGN;
    if (p->Rule == BLIT_RULE_WMMX_SCALED && p->DoubleX)
        p->DstSizeAlign = WMMX_DOUBLED_ALIGN;
}

bool BlitWmmxTakes(const BlitProgram* p, int width, int height) {
    if (p->Rule == BLIT_RULE_WMMX)
        return width % WMMX_ALIGN == 0;
    // A pass converts eight pixels of two lines (turned: eight lines of two columns).
    return width % p->DstSizeAlign == 0 && height % WMMX_ALIGN == 0;
}
