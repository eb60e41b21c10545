// The SIDA node: SIDC with quarter-pel and global motion compensation. Creation, the
// quarter-pel macroblock predictions and the global-motion (sprite warping) predictions.
#include "video/idct/sida.h"

#include <algorithm>

namespace {

constexpr int SIDA_FIX_SHIFT = 16;
constexpr int64_t SIDA_FIX_ONE = int64_t(1) << SIDA_FIX_SHIFT;
constexpr int64_t SIDA_TRANSLATE_REACH = 16;
constexpr int SIDA_LUMA_BLOCKS = 4;
constexpr int SIDA_BLOCK_U = 4;
constexpr int SIDA_BLOCK_V = 5;

// Where the macroblock that IdctProcess selected lies, in macroblocks (4:2:0 at full size in
// the normal orientation, which the Mode bits enforce).
void SidaMacroblockPosition(const SidcNode* s, int* x, int* y) {
    *x = *y = 0;
    if (s->Pitch <= 0)
        return;
    *x = int((s->BlockOffset % s->Pitch - SIDC_BORDER) / 16);
    *y = int((s->BlockOffset / s->Pitch - SIDC_BORDER) / 16);
}

// ---- quarter pel ----

// A luma reference block for a quarter-pel vector: its integer part moves the block, clamped
// so that the block with its extra row and column stays inside the bordered plane. Beyond
// the 32-pixel border every sample equals the edge one, so the clamp gives the values of a
// reference padded without limit.
const uint8_t* SidaQpelSource(const SidcNode* s, const uint8_t* picture, ptrdiff_t offset,
                              IdctVector v, int size) {
    // A luma offset and the pitch are positive and below 2^31: divided in 32 bits, which is
    // several times cheaper.
    const uint32_t at = uint32_t(offset);
    const uint32_t pitch = uint32_t(s->Pitch);
    const ptrdiff_t row = std::clamp<ptrdiff_t>(ptrdiff_t(at / pitch) + (v.Y >> 2), 0, s->Rows - size - 1);
    const ptrdiff_t column = std::clamp<ptrdiff_t>(ptrdiff_t(at % pitch) + (v.X >> 2), 0, s->Pitch - size - 1);
    return picture + row * s->Pitch + column;
}

int SidaQpelIndex(IdctVector v) { return (v.Y & 3) << 2 | (v.X & 3); }

void SidaMcQpelBlocks(IdctNode* idct, const IdctVector* forward, const IdctVector* backward, int size) {
    SidaNode* a = AsSida(idct);
    SidcNode* s = &a->Sidc;
    const SidaQpelFn* table = a->Qpel[(s->Rounding ? 2 : 0) + (size == 16 ? 1 : 0)];
    const int blocks = size == 16 ? 1 : SIDA_LUMA_BLOCKS;
    for (int k = 0; k < blocks; ++k) {
        const ptrdiff_t offset = s->BlockOffset + (k & 1) * 8 + (k >> 1) * 8 * ptrdiff_t(s->Pitch);
        uint8_t* dst = s->DstPicture + offset;
        bool predicted = false;
        if (forward && s->FwdPicture) {
            const IdctVector v = forward[k];
            table[SidaQpelIndex(v)](SidaQpelSource(s, s->FwdPicture, offset, v, size), dst, s->Pitch, s->Pitch);
            predicted = true;
        }
        if (backward && s->BwdPicture) {
            const IdctVector v = backward[k];
            const uint8_t* src = SidaQpelSource(s, s->BwdPicture, offset, v, size);
            if (predicted) {
                table[SidaQpelIndex(v)](src, s->Scratch, s->Pitch, size);
#if defined(__x86_64__)
                SidaAverageRowsX86Sse2(dst, s->Scratch, dst, size, size, s->Pitch, size, s->Pitch, 0);
#else
                SidaAverageRows(dst, s->Scratch, dst, size, size, s->Pitch, size, s->Pitch, 0);
#endif
            } else {
                table[SidaQpelIndex(v)](src, dst, s->Pitch, s->Pitch);
            }
        }
    }
    // The chroma blocks follow with SIDC's half-pel routines and the chroma vectors; the luma
    // residuals go onto the prediction already in place.
    s->FwdVectors = forward ? forward + SIDA_LUMA_BLOCKS : nullptr;
    s->BwdVectors = backward ? backward + SIDA_LUMA_BLOCKS : nullptr;
    idct->Inter8x8 = s->Routines.InterBlockInPlace;
}

// ---- global motion ----

// The plane of the current block: its picture origin in a buffer, and its clamping limits.
struct SidaGmcPlane {
    ptrdiff_t Origin;
    int64_t LimitX;
    int64_t LimitY;
};

SidaGmcPlane SidaCurrentPlane(const SidaNode* a) {
    const SidcNode* s = &a->Sidc;
    if (s->BlockOffset < s->LumaSize)
        return {ptrdiff_t(SIDC_BORDER) * s->Pitch + SIDC_BORDER, a->Gmc.LimitX, a->Gmc.LimitY};
    const int xs = s->ChromaShiftX;
    const int ys = s->ChromaShiftY;
    const ptrdiff_t chroma = s->LumaSize >> (xs + ys);
    const ptrdiff_t start = s->BlockOffset >= s->LumaSize + chroma ? s->LumaSize + chroma : s->LumaSize;
    return {start + ptrdiff_t(SIDC_BORDER >> ys) * (s->Pitch >> xs) + (SIDC_BORDER >> xs), a->Gmc.LimitX >> xs,
            a->Gmc.LimitY >> ys};
}

// The limits, rounding term and fraction mask for the current geometry and rounding.
void SidaGmcRefresh(SidaNode* a) {
    const SidcNode* s = &a->Sidc;
    SidaGmcState& g = a->Gmc;
    g.LimitX = int64_t(std::max(s->Pitch - 2 * SIDC_BORDER, 0)) << SIDA_FIX_SHIFT;
    g.LimitY = int64_t(std::max(s->Rows - 2 * SIDC_BORDER, 0)) << SIDA_FIX_SHIFT;
    const int code = std::clamp(g.Record.Accuracy - 1, 0, 3);
    g.Mask = 15 - (15 >> (code + 1));
    g.RoundingTerm = s->Rounding ? 128 - (256 >> (2 * (code + 1))) : 128;
    g.Next = 0;
}

// The block the next prediction takes; a decoder calling more than six is held at the last.
const SidaGmcBlock& SidaTakeBlock(SidaGmcState& g) {
    const int k = std::min(g.Next, IDCT_MACROBLOCK_BLOCKS - 1);
    ++g.Next;
    return g.Blocks[k];
}

int SidaBlend(const uint8_t* p, ptrdiff_t pitch, int fx, int fy, int term) {
    return ((p[0] * (16 - fx) + p[1] * fx) * (16 - fy) + (p[pitch] * (16 - fx) + p[pitch + 1] * fx) * fy +
            term) >> 8;
}

int SidaFraction(int64_t position) { return int((position >> 12) & 15); }

int SidaCreate(Node* node) {
    SidaNode* a = reinterpret_cast<SidaNode*>(node);
    SidcNode* s = &a->Sidc;
    s->ModeMask |= SIDC_MODE_QPEL | SIDA_MODE_GMC;
    s->QpelMComp8x8 = SidaMcQpel8;
    s->QpelMComp16x16 = SidaMcQpel16;
    s->Idct.SetGmc = SidaSetGmc;
    s->Idct.InterGmc = s->Routines.InterBlockGmc;
    for (int rounding = 0; rounding < MC_ROUNDINGS; ++rounding) {
        SidaQpelFn* small = a->Qpel[2 * rounding];
        SidaQpelFn* large = a->Qpel[2 * rounding + 1];
#if defined(__x86_64__)
        std::copy_n(SidaQpelTableX86Sse2(rounding, 8), MC_QUARTER_PEL, small);
        std::copy_n(SidaQpelTableX86Sse2(rounding, 16), MC_QUARTER_PEL, large);
#else
        std::copy_n(SidaQpelTable(rounding, 8), MC_QUARTER_PEL, small);
        std::copy_n(SidaQpelTable(rounding, 16), MC_QUARTER_PEL, large);
#endif
        small[0] = s->Routines.McSets[rounding][0];
        large[0] = s->Routines.Copy16;
    }
    // Until a picture sets its own, global motion is the zero translation.
    const IdctGmc still{1, 1, 0, 0, 0, 0, int32_t(SIDA_FIX_ONE), 0, 0, int32_t(SIDA_FIX_ONE)};
    SidaSetGmc(&s->Idct, &still);
    return 0;
}

}  // namespace

void SidaMcQpel8(IdctNode* idct, const IdctVector* forward, const IdctVector* backward) {
    SidaMcQpelBlocks(idct, forward, backward, 8);
}

void SidaMcQpel16(IdctNode* idct, const IdctVector* forward, const IdctVector* backward) {
    SidaMcQpelBlocks(idct, forward, backward, 16);
}

void SidaSetGmc(IdctNode* idct, const IdctGmc* gmc) {
    SidaNode* a = AsSida(idct);
    a->Gmc.Record = *gmc;
    SidaGmcRefresh(a);
    const bool affine = gmc->Points > 1;
    idct->MCompGmc = affine ? SidaGmcOriginAffine : SidaGmcOriginTranslate;
    a->Sidc.GmcPredict = affine ? SidaGmcLumaAffine : SidaGmcLumaTranslate;
}

void SidaGmcOriginTranslate(IdctNode* idct) {
    SidaNode* a = AsSida(idct);
    SidaGmcRefresh(a);
    int x = 0;
    int y = 0;
    SidaMacroblockPosition(&a->Sidc, &x, &y);
    const IdctGmc& r = a->Gmc.Record;
    for (int k = 0; k < SIDA_LUMA_BLOCKS; ++k)
        a->Gmc.Blocks[k] = {r.LumaX + ((int64_t(x) * 16 + (k & 1) * 8) << SIDA_FIX_SHIFT),
                            r.LumaY + ((int64_t(y) * 16 + (k >> 1) * 8) << SIDA_FIX_SHIFT)};
    const SidaGmcBlock chroma{r.ChromaX + (int64_t(x) << 19), r.ChromaY + (int64_t(y) << 19)};
    a->Gmc.Blocks[SIDA_BLOCK_U] = a->Gmc.Blocks[SIDA_BLOCK_V] = chroma;
}

void SidaGmcOriginAffine(IdctNode* idct) {
    SidaNode* a = AsSida(idct);
    SidaGmcRefresh(a);
    int x = 0;
    int y = 0;
    SidaMacroblockPosition(&a->Sidc, &x, &y);
    const IdctGmc& r = a->Gmc.Record;
    auto warp = [&r](int64_t offsetX, int64_t offsetY, int64_t px, int64_t py) {
        return SidaGmcBlock{offsetX + px * r.A + py * r.B, offsetY + px * r.C + py * r.D};
    };
    for (int k = 0; k < SIDA_LUMA_BLOCKS; ++k)
        a->Gmc.Blocks[k] = warp(r.LumaX, r.LumaY, int64_t(x) * 16 + (k & 1) * 8, int64_t(y) * 16 + (k >> 1) * 8);
    const SidaGmcBlock chroma = warp(r.ChromaX, r.ChromaY, int64_t(x) * 8, int64_t(y) * 8);
    a->Gmc.Blocks[SIDA_BLOCK_U] = a->Gmc.Blocks[SIDA_BLOCK_V] = chroma;
}

void SidaGmcLumaTranslate(IdctNode* idct, uint8_t* dst, int stride) {
    SidaNode* a = AsSida(idct);
    SidcNode* s = &a->Sidc;
    const SidaGmcBlock& b = SidaTakeBlock(a->Gmc);
    if (!s->FwdPicture)
        return;
    const SidaGmcPlane plane = SidaCurrentPlane(a);
    // The borders (16 chroma pixels) cover a block that starts this far out.
    const int64_t low = -SIDA_TRANSLATE_REACH * SIDA_FIX_ONE;
    const int64_t px = std::clamp(b.X, low, plane.LimitX);
    const int64_t py = std::clamp(b.Y, low, plane.LimitY);
    const ptrdiff_t pitch = s->Stride;
    const uint8_t* src =
        s->FwdPicture + plane.Origin + ptrdiff_t(py >> SIDA_FIX_SHIFT) * pitch + ptrdiff_t(px >> SIDA_FIX_SHIFT);
    const int fx = SidaFraction(px);
    const int fy = SidaFraction(py);
    if ((fx & 7) == 0 && (fy & 7) == 0) {
        s->McSet[(fy >> 3) * 2 + (fx >> 3)](src, dst, int(pitch), stride);
        return;
    }
    const int term = a->Gmc.RoundingTerm;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
            dst[ptrdiff_t(j) * stride + i] = uint8_t(SidaBlend(src + ptrdiff_t(j) * pitch + i, pitch, fx, fy, term));
}

void SidaGmcLumaAffine(IdctNode* idct, uint8_t* dst, int stride) {
    SidaNode* a = AsSida(idct);
    SidcNode* s = &a->Sidc;
    const SidaGmcBlock& b = SidaTakeBlock(a->Gmc);
    if (!s->FwdPicture)
        return;
    const SidaGmcPlane plane = SidaCurrentPlane(a);
    const IdctGmc& r = a->Gmc.Record;
    const ptrdiff_t pitch = s->Stride;
    const uint8_t* origin = s->FwdPicture + plane.Origin;
    const int mask = a->Gmc.Mask;
    const int term = a->Gmc.RoundingTerm;
    int64_t rowX = b.X;
    int64_t rowY = b.Y;
    for (int j = 0; j < 8; ++j, rowX += r.B, rowY += r.D) {
        int64_t px = rowX;
        int64_t py = rowY;
        for (int i = 0; i < 8; ++i, px += r.A, py += r.C) {
            const int64_t cx = std::clamp<int64_t>(px, 0, plane.LimitX);
            const int64_t cy = std::clamp<int64_t>(py, 0, plane.LimitY);
            const uint8_t* p = origin + ptrdiff_t(cy >> SIDA_FIX_SHIFT) * pitch + ptrdiff_t(cx >> SIDA_FIX_SHIFT);
            const int fx = SidaFraction(cx) & mask;
            const int fy = SidaFraction(cy) & mask;
            dst[ptrdiff_t(j) * stride + i] = uint8_t(SidaBlend(p, pitch, fx, fy, term));
        }
    }
}

const NodeMeta SidaClassTable[] = {
    NM_CLASS(CLASS_SIDA),
    NM_SIZE(sizeof(SidaNode)),
    NM_PRIORITY(SIDA_PRIORITY),
    NM_CREATE(SidaCreate),
    NM_END(CLASS_SIDC),
};
