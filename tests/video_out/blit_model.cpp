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
uint32_t ModelPixel(const BlitProgram* p, const ModelCoef& c, int y, int u, int v,
                    ModelPixelState* state) {
    int64_t sums[3] = {c.OffR + c.Y * y + c.VR * v, c.OffG + c.Y * y + c.UG * u + c.VG * v,
                       c.OffB + c.Y * y + c.UB * u};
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

struct ModelSource {
    const uint8_t* const* Planes;
    ptrdiff_t Pitch;
    const BlitProgram* Program;

    // The samples of routine pixel (i, j).
    void Samples(int i, int j, int* y, int* u, int* v) const {
        const BlitProgram* p = Program;
        int64_t row = int64_t(j) * p->ScaleY, col = int64_t(i) * p->ScaleX;
        int64_t chromaRow = row >> (4 + p->SrcChromaY);
        int64_t chromaCol = col >> (4 + p->SrcChromaX);
        ptrdiff_t chromaPitch = ModelChromaPitch(Pitch, p->SrcChromaPitch);
        *y = Planes[0][(row >> 4) * Pitch + (col >> 4)];
        *u = Planes[1][chromaRow * chromaPitch + chromaCol];
        *v = Planes[2][chromaRow * chromaPitch + chromaCol];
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
    if (state.Dither) {
        // Each 2 x 2 block: lower left, lower right, upper left, upper right.
        for (int j = 0; j < height; j += 2)
            for (int i = 0; i < width; i += 2)
                for (int k : {2, 3, 0, 1}) {
                    int pi = i + (k & 1), pj = j + (k >> 1);
                    int y, u, v;
                    src.Samples(pi, pj, &y, &u, &v);
                    ModelStore(ModelTarget(p, dst[0], dstPitch, bytes, pi, pj),
                               ModelPixel(p, c, y, u, v, &state), bytes);
                }
        return;
    }
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            int y, u, v;
            src.Samples(i, j, &y, &u, &v);
            ModelStore(ModelTarget(p, dst[0], dstPitch, bytes, i, j),
                       ModelPixel(p, c, y, u, v, &state), bytes);
        }
}

// Half size: pixel (i, j) shows luma (2i, 2j) (smoothed: the sum of its 2 x 2 block times a
// quarter of the luma coefficient, as an immediate) and chroma (i, j); dither visits each
// pass of two lines pair by pair, the lower line's pair first.
void ModelHalf(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
               ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height) {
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
    for (int j = 0; j < height; j += 2)
        for (int i = 0; i < width; i += 2)
            for (int k : {2, 3, 0, 1})
                pixel(i + (k & 1), j + (k >> 1));
}

void ModelGeneral(const BlitProgram* p, uint8_t* const dst[3], const ModelSource& src,
                  ptrdiff_t dstPitch, int width, int height) {
    int bytes = p->DstBpp / 8;
    ModelCoef c = Immediate(p);
    ModelPixelState state{p->Precise != 0, (p->Fx.Flags & BLITFX_DITHER) && p->DstBpp <= 16,
                          {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}};
    bool inverted = (p->DstFormat.Flags & PF_INVERTED) != 0;
    bool reuse = p->ScaleX < BLIT_CODE_ONE && !inverted && p->Variant == 0 && !p->Smooth;
    int lines = p->Swap ? 2 : 1;
    auto same = [p](int i) {
        int64_t a = int64_t(i) * p->ScaleX, b = int64_t(i - 1) * p->ScaleX;
        int shift = 4 + p->SrcChromaX;
        return (a >> 4) == (b >> 4) && (a >> shift) == (b >> shift);
    };
    for (int j0 = 0; j0 < height; j0 += lines) {
        uint32_t previous[2] = {0, 0};
        for (int i = 0; i < width; ++i)
            for (int l = 0; l < lines; ++l) {
                int j = j0 + l;
                if (!(reuse && i > 0 && same(i))) {
                    int y, u, v;
                    src.Samples(i, j, &y, &u, &v);
                    previous[l] = ModelPixel(p, c, y, u, v, &state);
                }
                ModelStore(ModelTarget(p, dst[0], dstPitch, bytes, i, j), previous[l], bytes);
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

void ModelPlanarCopy(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
                     ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height) {
    for (int k = 0; k < 3; ++k) {
        int cx = k ? p->DstChromaX : 0, cy = k ? p->DstChromaY : 0;
        ptrdiff_t sp = k ? ModelChromaPitch(srcPitch, p->SrcChromaPitch) : srcPitch;
        ptrdiff_t dp = k ? ModelChromaPitch(dstPitch, p->DstChromaPitch) : dstPitch;
        for (int j = 0; j < (height >> cy); ++j)
            for (int i = 0; i < (width >> cx); ++i) {
                int s = ModelPlanarSource(p, src[k], sp, k, i, j);
                int d = s;
                if (p->Table) {
                    static const int offsets[3] = {0, 260, 516};
                    d = p->Table[offsets[k] + s];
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

}  // namespace

bool BlitModelRun(const BlitProgram* p, uint8_t* const dst[3], const uint8_t* const src[3],
                  ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                  ptrdiff_t secondOffset) {
    ModelSource source{src, srcPitch, p};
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
        ModelHalf(p, dst, src, dstPitch, srcPitch, width, height);
        return true;
    case BLIT_RULE_YUV_TO_RGB:
        ModelGeneral(p, dst, source, dstPitch, width, height);
        return true;
    case BLIT_RULE_PLANAR_TO_PLANAR:
        ModelPlanarCopy(p, dst, src, dstPitch, srcPitch, width, height);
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
