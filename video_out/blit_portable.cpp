// The portable back end: one C++ routine per rule it serves, computing what the generated
// ARM code of that rule computes. Everything a rule fixes at compile time is decided before
// the loops; the loops themselves only load, convert and store.
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/codegen.h"
#include "video_out/blit_routines.h"
#include "video_out/blit_tables.h"

// The per-pixel helpers are forced inline: as calls they cost more than the pixel itself.
namespace {

constexpr uint32_t DITHER_START = 0x7FFFFFFF;

int32_t Saturate32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Saturating add of the doubled value to itself: the channel in the top byte, biased -128.
int32_t SaturatedTriple(int32_t x) { return Saturate32(int64_t(x) + Saturate32(2 * int64_t(x))); }

[[gnu::always_inline]] inline int32_t ClampChannel(int32_t acc) {
    if (uint32_t(acc) & 0xFF000000u)
        return acc < 0 ? 0 : 0x00FFFFFF;
    return acc;
}

// What a routine fixes before its loops: coefficients, the pixel layout and the pack word.
struct PixelSetup {
    BlitCoefficients Coef;
    int Bits[3];
    int Shift[3];
    int Down[3];         // right shift that keeps a channel's bits
    int Down8[3];        // the same from the clamped top byte
    int Residue[3];      // dither: 8 + bits
    uint32_t PackWord;   // exclusive-ored into every pixel (inversion, precise bias)
};

PixelSetup MakeSetup(const BlitProgram* p, const BlitCoefficients& coef) {
    PixelSetup s{};
    s.Coef = coef;
    for (int c = 0; c < 3; ++c) {
        s.Bits[c] = p->DstMaskBits[c];
        s.Shift[c] = p->DstMaskShift[c];
        s.Down[c] = (p->Precise ? 32 : 24) - s.Bits[c];
        s.Down8[c] = 8 - s.Bits[c];
        s.Residue[c] = 8 + s.Bits[c];
        if (p->Precise && s.Bits[c] > 0)
            s.PackWord ^= 1u << (s.Shift[c] + s.Bits[c] - 1);
    }
    if (p->DstFormat.Flags & PF_INVERTED)
        s.PackWord ^= 0xFFFFFFFFu;
    return s;
}

struct ChromaTerms {
    uint32_t R, G, B;
};

[[gnu::always_inline]] inline ChromaTerms Chroma(const BlitCoefficients& c, uint32_t u, uint32_t v) {
    return {uint32_t(c.OffR) + uint32_t(c.VR) * v,
            uint32_t(c.OffG) + uint32_t(c.VG) * v + uint32_t(c.UG) * u,
            uint32_t(c.OffB) + uint32_t(c.UB) * u};
}

// One channel's field: the clamped (or saturated) accumulator cut to its bits and placed.
// A channel of no bits (a mask without bits) gives nothing.
template <bool Precise, bool Dither>
[[gnu::always_inline]] inline uint32_t Channel(const PixelSetup& s, int c, uint32_t acc, uint32_t* residue) {
    if constexpr (Precise) {
        if (s.Bits[c] == 0)
            return 0;
        return (uint32_t(SaturatedTriple(int32_t(acc))) >> s.Down[c]) << s.Shift[c];
    } else if constexpr (Dither) {
        acc += *residue >> s.Residue[c];
        uint32_t clamped = uint32_t(ClampChannel(int32_t(acc)));
        *residue = clamped << s.Residue[c];
        return s.Bits[c] ? (clamped >> s.Down[c]) << s.Shift[c] : 0;
    } else {
        // The clamp to 0..0xFFFFFF keeps only the top byte here: the same bits, no branch.
        int32_t top = int32_t(acc) >> 16;
        top = top < 0 ? 0 : top > 255 ? 255 : top;
        return (uint32_t(top) >> s.Down8[c]) << s.Shift[c];
    }
}

template <bool Precise, bool Dither>
[[gnu::always_inline]] inline uint32_t Pixel(const PixelSetup& s, const ChromaTerms& t, uint32_t luma, uint32_t residue[3]) {
    uint32_t pixel = Channel<Precise, Dither>(s, 0, t.R + luma, &residue[0]);
    pixel ^= Channel<Precise, Dither>(s, 1, t.G + luma, &residue[1]);
    pixel ^= Channel<Precise, Dither>(s, 2, t.B + luma, &residue[2]);
    return pixel ^ s.PackWord;
}

template <int Bytes>
[[gnu::always_inline]] inline void StorePixel(uint8_t* at, uint32_t pixel) {
    if constexpr (Bytes == 2) {
        uint16_t half = uint16_t(pixel);
        std::memcpy(at, &half, 2);
    } else if constexpr (Bytes == 3) {
        at[0] = uint8_t(pixel);
        at[1] = uint8_t(pixel >> 8);
        at[2] = uint8_t(pixel >> 16);
    } else {
        std::memcpy(at, &pixel, 4);
    }
}

// 4:2:0 to 16 or 32 bits at 1:1 (and 16 bits doubled): 2 x 2 source blocks, the chroma terms
// once per block, the lower line's pair first. Doubling repeats each pixel on its axis.
template <int Bytes, bool Precise, bool Dither, int RepX, int RepY>
void BlitYuv420ToRgbRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                            ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                            ptrdiff_t) {
    const PixelSetup s = MakeSetup(p, BlitLiteralCoefficients(p));
    const uint32_t coefY = uint32_t(s.Coef.Y);
    // Routine column and line steps in the destination.
    const ptrdiff_t colStep = p->Swap ? dstPitch : ptrdiff_t(p->StepX) * Bytes;
    const ptrdiff_t lineStep = p->Swap ? ptrdiff_t(p->StepX) * Bytes : dstPitch;
    const ptrdiff_t chromaPitch = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    uint32_t residue[3] = {DITHER_START, DITHER_START, DITHER_START};
    const uint8_t* luma = src[0];
    const uint8_t* cu = src[1];
    const uint8_t* cv = src[2];
    const int blocksX = width / (2 * RepX), blocksY = height / (2 * RepY);
    for (int by = 0; by < blocksY; ++by) {
        const uint8_t* upper = luma;
        const uint8_t* lower = luma + srcPitch;
        uint8_t* up = dst[0] + ptrdiff_t(by) * 2 * RepY * lineStep;
        uint8_t* down = up + RepY * lineStep;
        for (int bx = 0; bx < blocksX; ++bx) {
            const ChromaTerms t = Chroma(s.Coef, cu[bx], cv[bx]);
            const uint32_t p2 = Pixel<Precise, Dither>(s, t, coefY * lower[2 * bx], residue);
            const uint32_t p3 = Pixel<Precise, Dither>(s, t, coefY * lower[2 * bx + 1], residue);
            const uint32_t p0 = Pixel<Precise, Dither>(s, t, coefY * upper[2 * bx], residue);
            const uint32_t p1 = Pixel<Precise, Dither>(s, t, coefY * upper[2 * bx + 1], residue);
            const ptrdiff_t left = ptrdiff_t(bx) * 2 * RepX * colStep;
            const ptrdiff_t right = left + RepX * colStep;
            for (int ry = 0; ry < RepY; ++ry)
                for (int rx = 0; rx < RepX; ++rx) {
                    ptrdiff_t at = rx * colStep + ry * lineStep;
                    StorePixel<Bytes>(up + left + at, p0);
                    StorePixel<Bytes>(up + right + at, p1);
                    StorePixel<Bytes>(down + left + at, p2);
                    StorePixel<Bytes>(down + right + at, p3);
                }
        }
        luma += 2 * srcPitch;
        cu += chromaPitch;
        cv += chromaPitch;
    }
}

// 4:2:0 to 16 bits at half size: destination pixel (x, y) takes the luma sample at (2x, 2y)
// (with smoothing a quarter of the coefficient times the sum of its 2 x 2 block) and the
// chroma sample of that block. A pass makes two destination lines, pair by pair, the lower
// line's pair first.
template <bool Precise, bool Dither, bool Smooth>
void BlitYuv420HalfRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                           ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                           ptrdiff_t) {
    const PixelSetup s = MakeSetup(p, BlitImmediateCoefficients(p));
    const uint32_t coefY = uint32_t(Smooth ? BlitImmediate(p->CoefY >> 2) : s.Coef.Y);
    const ptrdiff_t colStep = p->Swap ? dstPitch : ptrdiff_t(p->StepX) * 2;
    const ptrdiff_t lineStep = p->Swap ? ptrdiff_t(p->StepX) * 2 : dstPitch;
    const ptrdiff_t chromaPitch = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    uint32_t residue[3] = {DITHER_START, DITHER_START, DITHER_START};
    auto lumaAt = [&](const uint8_t* at) {
        if constexpr (Smooth)
            return uint32_t(at[0]) + at[1] + at[srcPitch] + at[srcPitch + 1];
        return uint32_t(at[0]);
    };
    for (int py = 0; py < height / 2; ++py) {
        const uint8_t* upper = src[0] + ptrdiff_t(4 * py) * srcPitch;
        const uint8_t* lower = upper + 2 * srcPitch;
        const uint8_t* upperChroma[2] = {src[1] + ptrdiff_t(2 * py) * chromaPitch,
                                         src[2] + ptrdiff_t(2 * py) * chromaPitch};
        uint8_t* up = dst[0] + ptrdiff_t(2 * py) * lineStep;
        uint8_t* down = up + lineStep;
        for (int x = 0; x < width; x += 2) {
            const uint8_t* cu = upperChroma[0] + x;
            const uint8_t* cv = upperChroma[1] + x;
            const ChromaTerms lowerLeft = Chroma(s.Coef, cu[chromaPitch], cv[chromaPitch]);
            const ChromaTerms lowerRight = Chroma(s.Coef, cu[chromaPitch + 1], cv[chromaPitch + 1]);
            const ChromaTerms upperLeft = Chroma(s.Coef, cu[0], cv[0]);
            const ChromaTerms upperRight = Chroma(s.Coef, cu[1], cv[1]);
            const uint32_t p2 = Pixel<Precise, Dither>(s, lowerLeft, coefY * lumaAt(lower + 2 * x), residue);
            const uint32_t p3 = Pixel<Precise, Dither>(s, lowerRight, coefY * lumaAt(lower + 2 * x + 2), residue);
            const uint32_t p0 = Pixel<Precise, Dither>(s, upperLeft, coefY * lumaAt(upper + 2 * x), residue);
            const uint32_t p1 = Pixel<Precise, Dither>(s, upperRight, coefY * lumaAt(upper + 2 * x + 2), residue);
            StorePixel<2>(down + x * colStep, p2);
            StorePixel<2>(down + (x + 1) * colStep, p3);
            StorePixel<2>(up + x * colStep, p0);
            StorePixel<2>(up + (x + 1) * colStep, p1);
        }
    }
}

// The general planar YUV to RGB routine: any chroma shifts and step codes. The columns are a
// list of runs made once per call (source positions and how often each is stored), so the
// pixel loop only converts and stores. With a quarter turn two source lines are walked
// together, the first line's pixel before the second's at each position.
struct GeneralRun {
    int32_t Luma;
    int32_t Chroma;
    int32_t Count;
};

template <int Bytes, bool Precise, bool Dither, int Lines>
void BlitYuvToRgbRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                         ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                         ptrdiff_t) {
    const PixelSetup s = MakeSetup(p, BlitImmediateCoefficients(p));
    const uint32_t coefY = uint32_t(s.Coef.Y);
    const bool inverted = (p->DstFormat.Flags & PF_INVERTED) != 0;
    const bool reuse = p->ScaleX < BLIT_CODE_ONE && !inverted && p->Variant == 0 && !p->Smooth;
    const ptrdiff_t colStep = p->Swap ? dstPitch : ptrdiff_t(p->StepX) * Bytes;
    const ptrdiff_t lineStep = p->Swap ? ptrdiff_t(p->StepX) * Bytes : dstPitch;
    const int cx = 4 + p->SrcChromaX, cy = 4 + p->SrcChromaY;
    const ptrdiff_t chromaPitch = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    std::vector<GeneralRun> runs;
    runs.reserve(size_t(width));
    for (int64_t i = 0; i < width; ++i) {
        int32_t luma = int32_t(i * p->ScaleX >> 4), chroma = int32_t(i * p->ScaleX >> cx);
        if (reuse && !runs.empty() && runs.back().Luma == luma && runs.back().Chroma == chroma)
            ++runs.back().Count;
        else
            runs.push_back({luma, chroma, 1});
    }
    uint32_t residue[3] = {DITHER_START, DITHER_START, DITHER_START};
    const uint8_t* base[3] = {src[0], src[1], src[2]};
    int64_t pos = 0;
    for (int j = 0; j < height; j += Lines) {
        const uint8_t* rows[Lines][3];
        for (int l = 0; l < Lines; ++l) {
            int64_t at = pos + l * p->ScaleY;
            ptrdiff_t chromaMove = ((at >> cy) - (pos >> cy)) * chromaPitch;
            rows[l][0] = base[0] + ((at >> 4) - (pos >> 4)) * srcPitch;
            rows[l][1] = base[1] + chromaMove;
            rows[l][2] = base[2] + chromaMove;
        }
        uint8_t* out = dst[0] + ptrdiff_t(j) * lineStep;
        for (const GeneralRun& run : runs) {
            uint32_t pixels[Lines];
            for (int l = 0; l < Lines; ++l) {
                const ChromaTerms t = Chroma(s.Coef, rows[l][1][run.Chroma], rows[l][2][run.Chroma]);
                pixels[l] = Pixel<Precise, Dither>(s, t, coefY * rows[l][0][run.Luma], residue);
            }
            for (int k = 0; k < run.Count; ++k) {
                for (int l = 0; l < Lines; ++l)
                    StorePixel<Bytes>(out + l * lineStep, pixels[l]);
                out += colStep;
            }
        }
        int64_t after = pos + Lines * p->ScaleY;
        base[0] += ((after >> 4) - (pos >> 4)) * srcPitch;
        ptrdiff_t chromaLine = ((after >> cy) - (pos >> cy)) * chromaPitch;
        base[1] += chromaLine;
        base[2] += chromaLine;
        pos = after;
    }
}


// Planar YUV to planar YUV with the same subsampling at 1:1, in any direction: each plane's
// samples go through a 256-entry map (identity, brightness step or the adjustment table).
void BlitPlanarCopyRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                           ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                           ptrdiff_t) {
    uint8_t maps[3][256];
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i)
            maps[k][i] = uint8_t(i);
    if (p->Table) {
        for (int i = 0; i < 256; ++i) {
            maps[0][i] = p->Table[i];
            maps[1][i] = p->Table[260 + i];
            maps[2][i] = p->Table[516 + i];
        }
    } else if (p->Fx.Brightness) {
        int b = p->Fx.Brightness < -127 ? -127 : p->Fx.Brightness;
        for (int i = 0; i < 256; ++i)
            maps[0][i] = uint8_t(i + b < 0 ? 0 : i + b > 255 ? 255 : i + b);
    }
    for (int k = 0; k < 3; ++k) {
        int cx = k ? p->SrcChromaX : 0, cy = k ? p->SrcChromaY : 0;
        ptrdiff_t sp = k ? BlitChromaPitch(srcPitch, p->SrcChromaPitch) : srcPitch;
        ptrdiff_t dp = k ? BlitChromaPitch(dstPitch, p->DstChromaPitch) : dstPitch;
        ptrdiff_t colStep = p->Swap ? dp : p->StepX;
        ptrdiff_t lineStep = p->Swap ? p->StepX : dp;
        int w = width >> cx, h = height >> cy;
        const uint8_t* map = maps[k];
        for (int j = 0; j < h; ++j) {
            const uint8_t* in = src[k] + j * sp;
            uint8_t* out = dst[k] + j * lineStep;
            for (int i = 0; i < w; ++i)
                out[i * colStep] = map[in[i]];
        }
    }
}

// One plane row by row at fixed steps: each destination byte repeats (codes 4, 8), copies
// (16) or skips (32, 64) source bytes; rows likewise.
void BlitCopyRow(const uint8_t* src, uint8_t* dst, int length, int rows, ptrdiff_t srcStep,
                 ptrdiff_t dstStep, int codeX, int codeY) {
    int64_t pos = 0;
    for (int j = 0; j < rows; ++j) {
        const uint8_t* row = src + (pos >> 4) * srcStep;
        if (codeX == BLIT_CODE_ONE) {
            std::memcpy(dst, row, size_t(length));
        } else {
            for (int i = 0; i < length; ++i)
                dst[i] = row[(int64_t(i) * codeX) >> 4];
        }
        dst += dstStep;
        pos += codeY;
    }
}

void BlitRowsPlanarRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                           ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                           ptrdiff_t) {
    BlitCopyRow(src[0], dst[0], width, height, srcPitch, dstPitch, p->ScaleX, p->ScaleY);
    for (int k = 1; k < 3; ++k)
        BlitCopyRow(src[k], dst[k], width >> p->SrcChromaX, height >> p->SrcChromaY,
                    BlitChromaPitch(srcPitch, p->SrcChromaPitch), BlitChromaPitch(dstPitch, p->DstChromaPitch), p->ScaleX,
                    p->ScaleY);
}

// Planar YUV into NV12/NV21: the luma rows, then one interleaved chroma row per two luma
// rows. ChromaRows is how many source chroma rows one destination chroma row moves on,
// ChromaStep how many source samples one destination pair moves on.
template <int ChromaRows, int ChromaStep>
void BlitRowsToNvRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                         ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                         ptrdiff_t) {
    for (int j = 0; j < height; ++j)
        std::memcpy(dst[0] + j * dstPitch, src[0] + j * srcPitch, size_t(width));
    bool uFirst = dst[2] == dst[1] + 1;
    uint8_t* out = uFirst ? dst[1] : dst[2];
    const uint8_t* first = uFirst ? src[1] : src[2];
    const uint8_t* second = uFirst ? src[2] : src[1];
    ptrdiff_t chromaPitch = BlitChromaPitch(srcPitch, p->SrcChromaPitch);
    for (int j = 0; j < height / 2; ++j) {
        ptrdiff_t row = ptrdiff_t(j) * ChromaRows * chromaPitch;
        uint8_t* line = out + j * dstPitch;
        for (int i = 0; i < width / 2; ++i) {
            line[2 * i] = first[row + i * ChromaStep];
            line[2 * i + 1] = second[row + i * ChromaStep];
        }
    }
}

// Channels of at most 8 bits: what a byte of colour can fill.
bool ChannelsFit(const BlitProgram* p) {
    for (int bits : p->DstMaskBits)
        if (bits > 8)
            return false;
    return true;
}

template <int Bytes, bool Precise, bool Dither>
BlitRoutine Yuv420Routine(int repX, int repY) {
    if (repX == 2)
        return repY == 2 ? BlitYuv420ToRgbRoutine<Bytes, Precise, Dither, 2, 2>
                         : BlitYuv420ToRgbRoutine<Bytes, Precise, Dither, 2, 1>;
    return repY == 2 ? BlitYuv420ToRgbRoutine<Bytes, Precise, Dither, 1, 2>
                     : BlitYuv420ToRgbRoutine<Bytes, Precise, Dither, 1, 1>;
}

// Rules 8 and 9: literal coefficients; dither at 16 bits without doubling.
void SelectYuv420(BlitProgram* p) {
    if (p->Lookup || p->Variant || !(p->DstFormat.Flags & PF_RGB) || !ChannelsFit(p))
        return;
    int repX = p->DoubleX ? 2 : 1, repY = p->DoubleY ? 2 : 1;
    bool dither = (p->Fx.Flags & BLITFX_DITHER) && p->DstBpp == 16 && repX == 1 && repY == 1;
    if (p->DstBpp == 32)
        p->Entry = p->Precise ? Yuv420Routine<4, true, false>(repX, repY)
                              : Yuv420Routine<4, false, false>(repX, repY);
    else if (dither)
        p->Entry = BlitYuv420ToRgbRoutine<2, false, true, 1, 1>;
    else
        p->Entry = p->Precise ? Yuv420Routine<2, true, false>(repX, repY)
                              : Yuv420Routine<2, false, false>(repX, repY);
    p->DstSizeAlign = 4;
}

template <bool Smooth>
BlitRoutine HalfRoutine(bool precise, bool dither) {
    if (precise)
        return BlitYuv420HalfRoutine<true, false, Smooth>;
    return dither ? BlitYuv420HalfRoutine<false, true, Smooth>
                  : BlitYuv420HalfRoutine<false, false, Smooth>;
}

// Rule 10: 16 bits at half size, immediates, dither whenever asked.
void SelectYuv420Half(BlitProgram* p) {
    if (p->Variant || !(p->DstFormat.Flags & PF_RGB) || !ChannelsFit(p))
        return;
    bool dither = (p->Fx.Flags & BLITFX_DITHER) != 0;
    p->Entry = p->Smooth ? HalfRoutine<true>(p->Precise, dither) : HalfRoutine<false>(p->Precise, dither);
    p->DstAlign = 4;
    p->DstSizeAlign = 4;
}

template <int Bytes>
BlitRoutine GeneralRoutine(bool precise, bool dither, bool swap) {
    if (precise)
        return swap ? BlitYuvToRgbRoutine<Bytes, true, false, 2>
                    : BlitYuvToRgbRoutine<Bytes, true, false, 1>;
    if (dither)
        return swap ? BlitYuvToRgbRoutine<Bytes, false, true, 2>
                    : BlitYuvToRgbRoutine<Bytes, false, true, 1>;
    return swap ? BlitYuvToRgbRoutine<Bytes, false, false, 2>
                : BlitYuvToRgbRoutine<Bytes, false, false, 1>;
}

// Rule 11 to RGB destinations of 2, 3 or 4 bytes per pixel.
void SelectGeneral(BlitProgram* p) {
    bool rgb = (p->DstFormat.Flags & PF_RGB) && p->DstBpp >= 16 && p->DstBpp % 8 == 0;
    if (!rgb || p->Smooth || p->Variant || !ChannelsFit(p))
        return;
    bool inverted = (p->DstFormat.Flags & PF_INVERTED) != 0;
    // Upscaled rows store repeated pixels, which the generated code does with the standard
    // set only.
    if (p->Precise && p->ScaleX < BLIT_CODE_ONE && !inverted && !p->Swap) {
        p->Precise = 0;
        BlitComputeCoefficients(p);
    }
    bool dither = (p->Fx.Flags & BLITFX_DITHER) && p->DstBpp <= 16;
    switch (p->DstBpp) {
    case 16: p->Entry = GeneralRoutine<2>(p->Precise, dither, p->Swap); break;
    case 24: p->Entry = GeneralRoutine<3>(p->Precise, false, p->Swap); break;
    case 32: p->Entry = GeneralRoutine<4>(p->Precise, false, p->Swap); break;
    default: break;
    }
}

// Rule 3: with equal subsampling on both sides the copy, through the adjustment table when
// the effects need one, else at most a brightness step on the luma; else the reduction.
void SelectPlanarCopy(BlitProgram* p) {
    if (p->SrcChromaX != p->DstChromaX || p->SrcChromaY != p->DstChromaY) {
        BlitSelectPlanarConvert(p);
        return;
    }
    if (p->Variant || (p->Fx.Flags & BLITFX_DITHER))
        return;
    BlitBuildYuvAdjustTable(p);
    p->Entry = BlitPlanarCopyRoutine;
    p->SrcAlign = p->DstAlign = p->DstSizeAlign = 8;
}

}  // namespace

int32_t BlitImmediate(int32_t value) {
    if (value >= 0)
        return int32_t(CodeGenReduceConst(uint32_t(value)));
    return int32_t(~CodeGenReduceConst(~uint32_t(value)));
}

BlitCoefficients BlitLiteralCoefficients(const BlitProgram* p) {
    return {p->CoefY, p->CoefVR, p->CoefUG, p->CoefVG, p->CoefUB, p->OffR, p->OffG, p->OffB};
}

BlitCoefficients BlitImmediateCoefficients(const BlitProgram* p) {
    BlitCoefficients c = BlitLiteralCoefficients(p);
    for (int32_t* v : {&c.Y, &c.VR, &c.UG, &c.VG, &c.UB, &c.OffR, &c.OffG, &c.OffB})
        *v = BlitImmediate(*v);
    return c;
}

void BlitSelectRoutine(BlitProgram* p, BlitRule rule) {
    switch (rule) {
    case BLIT_RULE_RGB: BlitSelectRgb(p); break;
    case BLIT_RULE_RGB_TO_PLANAR: BlitSelectRgbToPlanar(p); break;
    case BLIT_RULE_TO_PACKED: BlitSelectToPacked(p); break;
    case BLIT_RULE_PLANAR_TO_PLANAR: SelectPlanarCopy(p); break;
    case BLIT_RULE_420_ONE:
    case BLIT_RULE_420_DOUBLE: SelectYuv420(p); break;
    case BLIT_RULE_420_HALF: SelectYuv420Half(p); break;
    case BLIT_RULE_YUV_TO_RGB: SelectGeneral(p); break;
    case BLIT_RULE_GREY_PALETTE: BlitSelectGreyPalette(p); break;
    case BLIT_RULE_WMMX_SCALED:
    case BLIT_RULE_WMMX: BlitSelectWmmx(p); break;
    default: break;
    }
}

void BlitSelectRowsToNv(BlitProgram* p) {
    if (p->SrcChromaX == 1 && p->SrcChromaY == 1)
        p->Entry = BlitRowsToNvRoutine<1, 1>;
    else if (p->SrcChromaX == 1 && p->SrcChromaY == 0)
        p->Entry = BlitRowsToNvRoutine<2, 1>;
    else if (p->SrcChromaX == 0 && p->SrcChromaY == 0)
        p->Entry = BlitRowsToNvRoutine<2, 2>;
    p->Rule = p->Entry ? BLIT_RULE_ROWS_TO_NV : BLIT_RULE_NONE;
}

void BlitSelectRowsPlanar(BlitProgram* p) {
    p->Entry = BlitRowsPlanarRoutine;
    p->Rule = BLIT_RULE_ROWS_PLANAR;
}

bool BlitRoutineTakes(const BlitProgram* p, int width, int height) {
    switch (p->Rule) {
    case BLIT_RULE_RGB:
        return width % 4 == 0 && height % 2 == 0;
    case BLIT_RULE_420_ONE:
    case BLIT_RULE_420_DOUBLE:
        return width % (p->DoubleX ? 4 : 2) == 0 && height % (p->DoubleY ? 4 : 2) == 0;
    case BLIT_RULE_420_HALF:
        return width % 2 == 0 && height % 2 == 0;
    case BLIT_RULE_YUV_TO_RGB:
        return p->Swap ? height % 2 == 0 : p->DstBpp != 16 || width % 2 == 0;
    case BLIT_RULE_PLANAR_TO_PLANAR:
        return width % (1 << p->DstChromaX) == 0 && height % (1 << p->DstChromaY) == 0;
    case BLIT_RULE_ROWS_TO_NV:
    case BLIT_RULE_ROWS_PLANAR:
        return true;
    case BLIT_RULE_GREY_PALETTE: return BlitGreyTakes(p, width, height);
    case BLIT_RULE_WMMX_SCALED:
    case BLIT_RULE_WMMX: return BlitWmmxTakes(p, width, height);
    default:
        return width % 2 == 0 && height % 2 == 0;
    }
}
