#include "tests/video_out/blit_model.h"

#include <cstring>
#include <vector>

#include "tests/video_out/blit_model_grey.h"
#include "tests/video_out/blit_model_wmmx.h"

namespace {

// A constant as an 8-bit immediate at an even position keeps: the eight bits below and
// including its highest set bit, the window's low end rounded up to even; negative values
// through their complement.
int64_t ModelImmediate(int32_t value) {
    uint32_t m = value < 0 ? ~uint32_t(value) : uint32_t(value);
    if (m >= 256) {
        int top = 31;
        while (!(m >> top))
            --top;
        int low = top - 7;
        low += low & 1;
        m = (m >> low) << low;
    }
    return value < 0 ? int64_t(int32_t(~m)) : int64_t(m);
}

// Chroma rows are as long walked upwards as downwards.
ptrdiff_t ModelChromaPitch(ptrdiff_t pitch, int shift) {
    ptrdiff_t length = (pitch < 0 ? -pitch : pitch) >> shift;
    return pitch < 0 ? -length : length;
}

struct ModelCoef {
    int64_t Y, VR, UG, VG, UB, OffR, OffG, OffB;
};

ModelCoef Literal(const BlitProgram* p) {
    return {p->CoefY, p->CoefVR, p->CoefUG, p->CoefVG, p->CoefUB, p->OffR, p->OffG, p->OffB};
}

ModelCoef Immediate(const BlitProgram* p) {
    return {ModelImmediate(p->CoefY), ModelImmediate(p->CoefVR), ModelImmediate(p->CoefUG),
            ModelImmediate(p->CoefVG), ModelImmediate(p->CoefUB), ModelImmediate(p->OffR),
            ModelImmediate(p->OffG), ModelImmediate(p->OffB)};
}

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int32_t Wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

struct ModelPixelState {
    bool Precise;
    bool Dither;
    uint32_t Residue[3];
};

// One pixel from its samples: the three accumulators as 32-bit sums, then per channel either
// the clamp to 0..0xFFFFFF (with the dither residue added first and kept after) or the
// saturated triple, biased back by 128; the kept bits placed by the destination masks.
// luma is the luma term (the coefficient times Y, or the smoothed mix).
uint32_t ModelPixelOfTerm(const BlitProgram* p, const ModelCoef& c, int64_t luma, int u, int v,
                          ModelPixelState* state) {
    int64_t sums[3] = {c.OffR + luma + c.VR * v, c.OffG + luma + c.UG * u + c.VG * v,
                       c.OffB + luma + c.UB * u};
    uint32_t pixel = 0;
    for (int ch = 0; ch < 3; ++ch) {
        int n = p->DstMaskBits[ch];
        int64_t acc = Wrap32(sums[ch]);
        if (n == 0)
            continue;
        uint32_t field;
        if (state->Precise) {
            int64_t doubled = Clamp64(2 * acc, INT32_MIN, INT32_MAX);
            int64_t triple = Clamp64(acc + doubled, INT32_MIN, INT32_MAX);
            field = uint32_t(triple + 0x80000000LL) >> (32 - n);
        } else {
            if (state->Dither)
                acc = Wrap32(acc + (state->Residue[ch] >> (8 + n)));
            int64_t value = Clamp64(acc, 0, 0xFFFFFF);
            if (state->Dither)
                state->Residue[ch] = uint32_t(value) << (8 + n);
            field = uint32_t(value) >> (24 - n);
        }
        pixel |= field << p->DstMaskShift[ch];
    }
    if (p->DstFormat.Flags & PF_INVERTED)
        pixel = ~pixel;
    return pixel;
}

uint32_t ModelPixel(const BlitProgram* p, const ModelCoef& c, int y, int u, int v,
                    ModelPixelState* state) {
    return ModelPixelOfTerm(p, c, c.Y * y, u, v, state);
}

// An 8-bit palette pixel: the table entry at ((Y & 0x1E0) << 5) + ((U & 0x1E0) << 1) +
// ((V & 0x1E0) >> 3) gives the index. With dither Y is the sample plus the luma residue and
// U, V the low and high halves of the samples' word plus the chroma residue word; the
// residues become the values minus the entry's Y and U, V words.
struct ModelPaletteResidue {
    uint32_t Luma = 0;
    uint32_t Chroma = 0;
};

uint8_t ModelPaletteIndex(const BlitProgram* p, int y, int u, int v, ModelPaletteResidue* residue) {
    bool dither = (p->Fx.Flags & BLITFX_DITHER) != 0;
    uint32_t luma = uint32_t(y) + (dither ? residue->Luma : 0);
    uint32_t chroma = (uint32_t(u) | uint32_t(v) << 16) + (dither ? residue->Chroma : 0);
    uint32_t vValue = chroma >> 16;
    const uint8_t* entry =
        p->Table + ((luma & 0x1E0) << 5) + ((chroma & 0x1E0) << 1) + ((vValue & 0x1E0) >> 3);
    if (dither) {
        residue->Luma = luma - entry[1];
        residue->Chroma = chroma - (uint32_t(entry[2]) + (uint32_t(entry[3]) << 16));
    }
    return entry[0];
}

// Lookup mode: the words of the table at Y, LutUIndex + U and LutVIndex + V give the sums
// R = tY + tV, G = tY + (tU << 16) + (tV << 16), B = tY + tU; each channel is the table byte
// at offset sum >> 20. Without dither the byte is the clamped channel, cut to its bits; with
// dither the byte's low bits are the channel's, and the next pixel's sum first takes the
// byte << (20 - bits) (the carried bytes start at 128 each call).
uint32_t ModelLookupPixel(const BlitProgram* p, int y, int u, int v, bool dither, uint32_t carry[3]) {
    auto word = [p](int index) {
        uint32_t w;
        std::memcpy(&w, p->Table + 4 * index, 4);
        return w;
    };
    uint32_t tY = word(y), tU = word(p->LutUIndex + u), tV = word(p->LutVIndex + v);
    uint32_t sums[3] = {tY + tV, tY + (tU << 16) + (tV << 16), tY + tU};
    uint32_t pixel = 0;
    for (int ch = 0; ch < 3; ++ch) {
        int n = p->DstMaskBits[ch];
        uint32_t sum = sums[ch] + (dither ? carry[ch] << (20 - n) : 0);
        uint32_t byte = p->Table[sum >> 20];
        uint32_t field = dither ? byte % (1u << n) : byte >> (8 - n);
        if (dither)
            carry[ch] = byte;
        pixel |= field << p->DstMaskShift[ch];
    }
    if (p->DstFormat.Flags & PF_INVERTED)
        pixel = ~pixel;
    return pixel;
}

void ModelStore(uint8_t* at, uint32_t pixel, int bytes) {
    for (int k = 0; k < bytes; ++k)
        at[k] = uint8_t(pixel >> (8 * k));
}

// Where routine pixel (i, j) lands: i along the source row, j across the rows.
uint8_t* ModelTarget(const BlitProgram* p, uint8_t* base, ptrdiff_t dstPitch, int bytes, int i,
                     int j) {
    ptrdiff_t step = ptrdiff_t(p->StepX) * bytes;
    return p->Swap ? base + ptrdiff_t(i) * dstPitch + ptrdiff_t(j) * step
                   : base + ptrdiff_t(j) * dstPitch + ptrdiff_t(i) * step;
}

// Program 2: a sample counts as changed when the earlier frame's differs in its top six bits.
bool ModelChanged(const uint8_t* at, ptrdiff_t earlier) {
    return (at[0] >> 2) != (at[earlier] >> 2);
}

struct ModelSource {
    const uint8_t* const* Planes;
    ptrdiff_t Pitch;
    const BlitProgram* Program;
    ptrdiff_t Earlier;  // program 2: distance to the earlier frame

    // Where the samples of routine pixel (i, j) are.
    void Places(int i, int j, const uint8_t* at[3]) const {
        const BlitProgram* p = Program;
        int64_t row = int64_t(j) * p->ScaleY, col = int64_t(i) * p->ScaleX;
        int64_t chromaRow = row >> (4 + p->SrcChromaY);
        int64_t chromaCol = col >> (4 + p->SrcChromaX);
        ptrdiff_t chromaPitch = ModelChromaPitch(Pitch, p->SrcChromaPitch);
        at[0] = Planes[0] + (row >> 4) * Pitch + (col >> 4);
        at[1] = Planes[1] + chromaRow * chromaPitch + chromaCol;
        at[2] = Planes[2] + chromaRow * chromaPitch + chromaCol;
    }

    void Samples(int i, int j, int* y, int* u, int* v) const {
        const uint8_t* at[3];
        Places(i, j, at);
        *y = at[0][0];
        *u = at[1][0];
        *v = at[2][0];
    }

    // Whether any sample of the routine pixels [i0, i1) x [j0, j1) changed.
    bool Changed(int i0, int i1, int j0, int j1) const {
        for (int j = j0; j < j1; ++j)
            for (int i = i0; i < i1; ++i) {
                const uint8_t* at[3];
                Places(i, j, at);
                for (const uint8_t* sample : at)
                    if (ModelChanged(sample, Earlier))
                        return true;
            }
        return false;
    }
};

void ModelYuv420(const BlitProgram* p, uint8_t* const dst[3], const ModelSource& src,
                 ptrdiff_t dstPitch, int width, int height) {
    int bytes = p->DstBpp / 8;
    ModelCoef c = Literal(p);
    bool doubled = p->ScaleX == BLIT_CODE_DOUBLE || p->ScaleY == BLIT_CODE_DOUBLE;
    ModelPixelState state{p->Precise != 0,
                          (p->Fx.Flags & BLITFX_DITHER) && p->DstBpp == 16 && !doubled,
                          {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}};
    // A 2 x 2 source block covers blockX x blockY routine pixels; program 2 redraws a block
    // when one of its samples changed. Dither visits each block's pixels lower left, lower
    // right, upper left, upper right (it runs at 1:1 only).
    int blockX = 2 * BLIT_CODE_ONE / p->ScaleX, blockY = 2 * BLIT_CODE_ONE / p->ScaleY;
    uint32_t lookupCarry[3] = {128, 128, 128};
    for (int j = 0; j < height; j += blockY)
        for (int i = 0; i < width; i += blockX) {
            if (p->Variant && !src.Changed(i, i + blockX, j, j + blockY))
                continue;
            for (int k = 0; k < blockX * blockY; ++k) {
                int pi = i + k % blockX, pj = j + k / blockX;
                if (state.Dither)
                    pi = i + (k & 1), pj = j + 1 - (k >> 1);
                int y, u, v;
                src.Samples(pi, pj, &y, &u, &v);
                uint32_t value = p->Lookup ? ModelLookupPixel(p, y, u, v, state.Dither, lookupCarry)
                                           : ModelPixel(p, c, y, u, v, &state);
                ModelStore(ModelTarget(p, dst[0], dstPitch, bytes, pi, pj), value, bytes);
            }
        }
}

// Half size: pixel (i, j) shows luma (2i, 2j) (smoothed: the sum of its 2 x 2 block times a
// quarter of the luma coefficient, as an immediate) and chroma (i, j); dither visits each
// pass of two lines pair by pair, the lower line's pair first.
void ModelHalf(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
               ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height, ptrdiff_t earlier) {
    ModelCoef c = Immediate(p);
    if (p->Smooth)
        c.Y = ModelImmediate(p->CoefY / 4 - (p->CoefY < 0 && p->CoefY % 4 ? 1 : 0));
    ModelPixelState state{p->Precise != 0, (p->Fx.Flags & BLITFX_DITHER) != 0,
                          {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}};
    ptrdiff_t chromaPitch = ModelChromaPitch(srcPitch, p->SrcChromaPitch);
    auto pixel = [&](int i, int j) {
        const uint8_t* y = src[0] + ptrdiff_t(2 * j) * srcPitch + 2 * i;
        int luma = y[0];
        if (p->Smooth)
            luma += y[1] + y[srcPitch] + y[srcPitch + 1];
        int u = src[1][j * chromaPitch + i], v = src[2][j * chromaPitch + i];
        ModelStore(ModelTarget(p, dst[0], dstPitch, 2, i, j), ModelPixel(p, c, luma, u, v, &state), 2);
    };
    // Program 2: the differences of the little-endian words read for a 2 x 2 destination
    // block, ORed: the luma word at 2i of source lines 2j and 2j + 2 (smoothed: of all four
    // lines 2j .. 2j + 3), the U and V halfwords at i of chroma lines j and j + 1. Without
    // smoothing bits 8-15 are cleared, and the block is unchanged when no bit outside the mask
    // 0x03000303 and its double remains; smoothed the mask is 0x03030303 and its double.
    auto word = [&](const uint8_t* at, int bytes) {
        uint32_t d = 0;
        for (int k = 0; k < bytes; ++k)
            d |= uint32_t(at[k] ^ at[k + earlier]) << (8 * k);
        return d;
    };
    auto changed = [&](int i0, int j0) {
        uint32_t d = 0;
        for (int line = 0; line < 4; line += p->Smooth ? 1 : 2)
            d |= word(src[0] + ptrdiff_t(2 * j0 + line) * srcPitch + 2 * i0, 4);
        for (int j = j0; j < j0 + 2; ++j)
            d |= word(src[1] + j * chromaPitch + i0, 2) | word(src[2] + j * chromaPitch + i0, 2);
        uint32_t mask = p->Smooth ? 0x03030303u : 0x03000303u;
        if (!p->Smooth)
            d &= ~0xFF00u;
        return (d & ~(mask | mask << 1)) != 0;
    };
    for (int j = 0; j < height; j += 2)
        for (int i = 0; i < width; i += 2) {
            if (p->Variant && !changed(i, j))
                continue;
            for (int k : {2, 3, 0, 1})
                pixel(i + (k & 1), j + (k >> 1));
        }
}

// Smoothing: with the column fraction a = (i ScaleX) & 15, the line weight w = 16 - (pos & 15)
// of the pass position and k = CoefY >> 8, the luma term is k (16 - a) w Y00 + k a w Y01 +
// (16 k (16 - a) - k (16 - a) w) Y10 + (16 k a - k a w) Y11 in 32 bits, Y01 right of Y00, Y10
// below it.
int64_t ModelSmoothLuma(const BlitProgram* p, const ModelSource& src, int i, int j, int64_t pos) {
    const uint8_t* at[3];
    src.Places(i, j, at);
    const uint8_t* y = at[0];
    uint32_t k = uint32_t(p->CoefY >> 8), a = uint32_t(int64_t(i) * p->ScaleX & 15);
    uint32_t w = 16 - uint32_t(pos & 15);
    uint32_t w00 = k * (16 - a) * w, w01 = k * a * w;
    uint32_t w10 = 16 * k * (16 - a) - w00, w11 = 16 * k * a - w01;
    // A sample of weight 0 adds nothing; it is not read, as it may lie outside the frame.
    uint32_t sum = w00 * y[0];
    if (w01)
        sum += w01 * y[1];
    if (w10)
        sum += w10 * y[src.Pitch];
    if (w11)
        sum += w11 * y[src.Pitch + 1];
    return Wrap32(int64_t(sum));
}

void ModelGeneral(const BlitProgram* p, uint8_t* const dst[3], const ModelSource& src,
                  ptrdiff_t dstPitch, int width, int height) {
    bool palette = p->DstPalette != nullptr;
    int bytes = palette ? 1 : p->DstBpp / 8;
    ModelPaletteResidue paletteResidue;
    ModelCoef c = Immediate(p);
    ModelPixelState state{p->Precise != 0, (p->Fx.Flags & BLITFX_DITHER) && p->DstBpp <= 16,
                          {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}};
    bool inverted = (p->DstFormat.Flags & PF_INVERTED) != 0;
    bool reuse = p->ScaleX < BLIT_CODE_ONE && !inverted && p->Variant == 0 && !p->Smooth &&
                 !(palette && p->Swap);
    int lines = p->Swap ? 2 : 1;
    auto same = [p](int i) {
        int64_t a = int64_t(i) * p->ScaleX, b = int64_t(i - 1) * p->ScaleX;
        int shift = 4 + p->SrcChromaX;
        return (a >> 4) == (b >> 4) && (a >> shift) == (b >> shift);
    };
    // Program 2 redraws a pair (two positions of a line, or turned one position of two
    // lines) when one of its samples changed.
    int pairWidth = p->Swap ? 1 : 2;
    for (int j0 = 0; j0 < height; j0 += lines) {
        uint32_t previous[2] = {0, 0};
        for (int i = 0; i < width; ++i) {
            if (p->Variant && i % pairWidth == 0 && !src.Changed(i, i + pairWidth, j0, j0 + lines)) {
                i += pairWidth - 1;
                continue;
            }
            for (int l = 0; l < lines; ++l) {
                int j = j0 + l;
                if (!(reuse && i > 0 && same(i))) {
                    int y, u, v;
                    src.Samples(i, j, &y, &u, &v);
                    if (palette)
                        previous[l] = ModelPaletteIndex(p, y, u, v, &paletteResidue);
                    else if (p->Smooth)
                        previous[l] = ModelPixelOfTerm(
                            p, c, ModelSmoothLuma(p, src, i, j, int64_t(j0) * p->ScaleY), u, v, &state);
                    else
                        previous[l] = ModelPixel(p, c, y, u, v, &state);
                }
                ModelStore(ModelTarget(p, dst[0], dstPitch, bytes, i, j), previous[l], bytes);
            }
        }
    }
}

// The source sample a planar destination's sample (i, j) of plane k shows: the chroma of the
// top-left pixel of its destination cell; a 4:2:2 source into 4:2:0 averages the cell's two
// chroma lines, each halved before the sum.
int ModelPlanarSource(const BlitProgram* p, const uint8_t* plane, ptrdiff_t sp, int k, int i,
                      int j) {
    if (!k)
        return plane[j * sp + i];
    int x = (i << p->DstChromaX) >> p->SrcChromaX, y = (j << p->DstChromaY) >> p->SrcChromaY;
    int s = plane[y * sp + x];
    if (p->SrcChromaX == p->DstChromaX && p->SrcChromaY + 1 == p->DstChromaY)
        s = (s >> 1) + (plane[(y + 1) * sp + x] >> 1);
    return s;
}

// The ordered dither of the planar copies' luma: the table index moves by 3, 1 (even line,
// even and odd column), 0, 2 (odd line), in the routine's orientation; the luma entries sit
// two steps low.
int ModelCopyDither(int i, int j) {
    static const int steps[4] = {3, 1, 0, 2};
    return steps[(j & 1) * 2 + (i & 1)];
}

// Program 2 of the equal-subsampling copies: a plane's 4 x 4 block of samples (in the
// routine's orientation) is redrawn when a sample of it differs from the earlier frame's
// outside its two low bits.
bool ModelCopyBlockChanged(const uint8_t* plane, ptrdiff_t sp, ptrdiff_t secondOffset, int bi,
                           int bj, int planeWidth, int planeHeight) {
    for (int j = 4 * bj; j < 4 * bj + 4 && j < planeHeight; ++j)
        for (int i = 4 * bi; i < 4 * bi + 4 && i < planeWidth; ++i) {
            const uint8_t* at = plane + j * sp + i;
            if ((at[0] ^ at[secondOffset]) & 0xFC)
                return true;
        }
    return false;
}

void ModelPlanarCopy(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
                     ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                     ptrdiff_t secondOffset) {
    const bool reduced = p->SrcChromaX != p->DstChromaX || p->SrcChromaY != p->DstChromaY;
    const bool second = p->Variant && !reduced;
    const bool dither = (p->Fx.Flags & BLITFX_DITHER) && p->Table;
    for (int k = 0; k < 3; ++k) {
        int cx = k ? p->DstChromaX : 0, cy = k ? p->DstChromaY : 0;
        ptrdiff_t sp = k ? ModelChromaPitch(srcPitch, p->SrcChromaPitch) : srcPitch;
        ptrdiff_t dp = k ? ModelChromaPitch(dstPitch, p->DstChromaPitch) : dstPitch;
        const int planeWidth = width >> cx, planeHeight = height >> cy;
        for (int j = 0; j < planeHeight; ++j)
            for (int i = 0; i < planeWidth; ++i) {
                if (second && !ModelCopyBlockChanged(src[k], sp, secondOffset, i / 4, j / 4, planeWidth,
                                                     planeHeight))
                    continue;
                int s = ModelPlanarSource(p, src[k], sp, k, i, j);
                int d = s;
                if (p->Table) {
                    static const int offsets[3] = {0, 260, 516};
                    d = p->Table[offsets[k] + s + (k == 0 && dither ? ModelCopyDither(i, j) : 0)];
                } else if (k == 0 && p->Fx.Brightness) {
                    d = int(Clamp64(s + Clamp64(p->Fx.Brightness, -127, 127), 0, 255));
                }
                ptrdiff_t at = p->Swap ? i * dp + j * ptrdiff_t(p->StepX)
                                       : j * dp + i * ptrdiff_t(p->StepX);
                dst[k][at] = uint8_t(d);
            }
    }
}

// Row copies at fixed steps: destination byte i of row j is source byte (i code x) / 16 of
// source row (j code y) / 16.
void ModelRowsPlane(const uint8_t* src, uint8_t* dst, int length, int rows, ptrdiff_t sp,
                    ptrdiff_t dp, int codeX, int codeY) {
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < length; ++i)
            dst[j * dp + i] = src[(int64_t(j) * codeY >> 4) * sp + (int64_t(i) * codeX >> 4)];
}

void ModelRowsToNv(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
                   ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height) {
    ModelRowsPlane(src[0], dst[0], width, height, srcPitch, dstPitch, 16, 16);
    ptrdiff_t sp = ModelChromaPitch(srcPitch, p->SrcChromaPitch);
    for (int j = 0; j < height / 2; ++j)
        for (int i = 0; i < width / 2; ++i) {
            int sy = j << (1 - p->SrcChromaY), sx = i << (1 - p->SrcChromaX);
            dst[1][j * dstPitch + 2 * i] = src[1][sy * sp + sx];
            dst[2][j * dstPitch + 2 * i] = src[2][sy * sp + sx];
        }
}

// 4:2:0 into planar 4:2:2: destination chroma sample (i, j) is source chroma sample (i, j / 2).
void ModelRowsTo422(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
                    ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height) {
    ModelRowsPlane(src[0], dst[0], width, height, srcPitch, dstPitch, 16, 16);
    const ptrdiff_t sp = ModelChromaPitch(srcPitch, p->SrcChromaPitch);
    const ptrdiff_t dp = ModelChromaPitch(dstPitch, p->DstChromaPitch);
    for (int k = 1; k < 3; ++k)
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width / 2; ++i)
                dst[k][j * dp + i] = src[k][(j / 2) * sp + i];
}

}  // namespace

bool BlitModelRun(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
                  ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                  ptrdiff_t secondOffset) {
    ModelSource source{src, srcPitch, p, secondOffset};
    switch (p->Rule) {
    case BLIT_RULE_RGB:
        BlitModelRgb(p, dst, src, dstPitch, srcPitch, width, height, secondOffset);
        return true;
    case BLIT_RULE_RGB_TO_PLANAR:
        BlitModelRgbToPlanar(p, dst, src, dstPitch, srcPitch, width, height);
        return true;
    case BLIT_RULE_TO_PACKED:
        BlitModelToPacked(p, dst, src, dstPitch, srcPitch, width, height);
        return true;
    case BLIT_RULE_420_ONE:
    case BLIT_RULE_420_DOUBLE:
        ModelYuv420(p, dst, source, dstPitch, width, height);
        return true;
    case BLIT_RULE_420_HALF:
        ModelHalf(p, dst, src, dstPitch, srcPitch, width, height, secondOffset);
        return true;
    case BLIT_RULE_YUV_TO_RGB:
        ModelGeneral(p, dst, source, dstPitch, width, height);
        return true;
    case BLIT_RULE_PLANAR_TO_PLANAR:
        ModelPlanarCopy(p, dst, src, dstPitch, srcPitch, width, height, secondOffset);
        return true;
    case BLIT_RULE_ROWS_PLANAR:
        ModelRowsPlane(src[0], dst[0], width, height, srcPitch, dstPitch, p->ScaleX, p->ScaleY);
        for (int k = 1; k < 3; ++k)
            ModelRowsPlane(src[k], dst[k], width >> p->SrcChromaX, height >> p->SrcChromaY,
                           ModelChromaPitch(srcPitch, p->SrcChromaPitch), ModelChromaPitch(dstPitch, p->DstChromaPitch),
                           p->ScaleX, p->ScaleY);
        return true;
    case BLIT_RULE_ROWS_TO_NV:
        ModelRowsToNv(p, dst, src, dstPitch, srcPitch, width, height);
        return true;
    case BLIT_RULE_ROWS_TO_422:
        ModelRowsTo422(p, dst, src, dstPitch, srcPitch, width, height);
        return true;
    case BLIT_RULE_GREY_PALETTE:
        BlitModelGreyPalette(p, dst, src, dstPitch, srcPitch, width, height);
        return true;
    case BLIT_RULE_WMMX_SCALED:
    case BLIT_RULE_WMMX:
        BlitModelWmmx(p, dst, src, dstPitch, srcPitch, width, height);
        return true;
    default:
        return false;
    }
}

void BlitModelRoutine(BlitProgram* p, uint8_t* dst[3], const uint8_t* src[3],
                      ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                      ptrdiff_t secondOffset) {
    BlitModelRun(p, dst, src, dstPitch, srcPitch, width, height, secondOffset);
}
