// Macroblock and block reconstruction of the software IDCT node at full, half and quarter
// size, in the normal and the turned orientation: block positions, reference blocks of the
// motion vectors, predictions and residuals.
#include <algorithm>
#include <cstring>

#include "video/idct/idct_kernels.h"
#include "video/idct/sidc.h"

namespace {

// Where a layout's U block lies relative to the last luma block of the macroblock at (x, y)
// (in buffer coordinates, so already exchanged for the turned orientation), and where its
// first luma block starts.
struct SidcMacroblock {
    ptrdiff_t Luma;
    ptrdiff_t ChromaJump;
};

SidcMacroblock Place420(const SidcNode* s, int x, int y) {
    const ptrdiff_t p = s->Pitch;
    const int m = 8 >> s->Shift;
    const int w = 2 * m;
    const ptrdiff_t luma = (ptrdiff_t(w) * y + SIDC_BORDER) * p + ptrdiff_t(w) * x + SIDC_BORDER;
    const ptrdiff_t u = s->LumaSize + (p / 2) * (ptrdiff_t(m) * y + SIDC_BORDER / 2) +
                        ptrdiff_t(m) * x + SIDC_BORDER / 2;
    return {luma, u - luma - m * p - m};
}

SidcMacroblock Place422(const SidcNode* s, int x, int y) {
    const ptrdiff_t p = s->Pitch;
    const int m = 8 >> s->Shift;
    const ptrdiff_t row = ptrdiff_t(m) * y + SIDC_BORDER;
    const ptrdiff_t luma = row * p + ptrdiff_t(2 * m) * x + SIDC_BORDER;
    const ptrdiff_t u = s->LumaSize + row * (p / 2) + ptrdiff_t(m) * x + SIDC_BORDER / 2;
    return {luma, u - luma - m};
}

SidcMacroblock Place444(const SidcNode* s, int x, int y) {
    const ptrdiff_t p = s->Pitch;
    const int m = 8 >> s->Shift;
    return {(ptrdiff_t(m) * y + SIDC_BORDER) * p + ptrdiff_t(m) * x + SIDC_BORDER, 0};
}

void StartMacroblock(SidcNode* s, ptrdiff_t luma) {
    s->BlockOffset = luma;
    s->Stride = s->Pitch;
    s->StepPtr = s->StepTable;
    s->LumaPredicted = false;
}

void SidcProcess420(IdctNode* idct, int x, int y) {
    SidcNode* s = AsSidc(idct);
    const SidcMacroblock mb = Place420(s, x, y);
    s->StepTable[3] = int(2 * mb.ChromaJump + 1);
    StartMacroblock(s, mb.Luma);
}

void SidcProcess420T(IdctNode* idct, int x, int y) { SidcProcess420(idct, y, x); }

void SidcProcess422(IdctNode* idct, int x, int y) {
    SidcNode* s = AsSidc(idct);
    const SidcMacroblock mb = Place422(s, x, y);
    s->StepTable[1] = int(2 * mb.ChromaJump + 1);
    StartMacroblock(s, mb.Luma);
}

void SidcProcess444(IdctNode* idct, int x, int y) {
    SidcNode* s = AsSidc(idct);
    StartMacroblock(s, Place444(s, x, y).Luma);
}

void SidcProcess444T(IdctNode* idct, int x, int y) { SidcProcess444(idct, y, x); }

uint8_t* DstBlock(const SidcNode* s) { return s->DstPicture + s->BlockOffset; }

void BlockStep(SidcNode* s) {
    const int e = *s->StepPtr++;
    s->BlockOffset += e >> 1;
    if (e & 1)
        s->Stride >>= 1;
}

// A reference block of the current block's plane: the vector's integer part moves the block,
// clamped per axis so that the block with its interpolation row and column stays inside the
// bordered plane. Beyond the 32-pixel border every sample equals the edge one, so the clamp
// gives what a reference padded without limit would (the fraction is kept).
// size: the block's side in the plane, 8 >> Shift unless given (16 for a whole luma square).
const uint8_t* ReferenceBlock(const SidcNode* s, const uint8_t* picture, int dx, int dy, int size = 0) {
    const ptrdiff_t chroma = s->LumaSize >> (s->ChromaShiftX + s->ChromaShiftY);
    ptrdiff_t start = 0;
    int rows = s->Rows;
    if (s->BlockOffset >= s->LumaSize) {
        start = s->BlockOffset >= s->LumaSize + chroma ? s->LumaSize + chroma : s->LumaSize;
        rows = s->Rows >> s->ChromaShiftY;
    }
    const int m = size ? size : 8 >> s->Shift;
    // The offset within the plane and the stride are positive and below 2^31: a 32-bit
    // division is several times cheaper than a 64-bit one.
    const uint32_t within = uint32_t(s->BlockOffset - start);
    const uint32_t stride = uint32_t(s->Stride);
    const ptrdiff_t row = std::clamp<ptrdiff_t>(ptrdiff_t(within / stride) + dy, 0, rows - m - 1);
    const ptrdiff_t column = std::clamp<ptrdiff_t>(ptrdiff_t(within % stride) + dx, 0, s->Stride - m - 1);
    return picture + start + row * s->Stride + column;
}

// The next vector of a list; the list moves on by one.
IdctVector TakeVector(const IdctVector*& list) { return *list++; }

struct SidcFetch {
    const uint8_t* Source;
    int Index;
};

// Half-pel reference at full size; turned buffers take x as the row direction.
SidcFetch FullFetch(const SidcNode* s, const uint8_t* picture, IdctVector v, bool turned, int size = 0) {
    const int across = turned ? v.Y : v.X;
    const int down = turned ? v.X : v.Y;
    return {ReferenceBlock(s, picture, across >> 1, down >> 1, size), (down & 1) * 2 + (across & 1)};
}

// Quarter-pel reference of the half-size buffers.
SidcFetch HalfFetch(const SidcNode* s, const uint8_t* picture, IdctVector v) {
    return {ReferenceBlock(s, picture, v.X >> 2, v.Y >> 2), (v.Y & 3) * 4 + (v.X & 3)};
}

enum SidcKernelRule { SIDC_RULE_P, SIDC_RULE_B, SIDC_RULE_T };

IdctKernelFn InterKernel(const IdctKernels* set, SidcKernelRule rule, const int16_t* block, int count) {
    switch (rule) {
    case SIDC_RULE_P: return IdctInterKernel(set, block, count);
    case SIDC_RULE_B: return IdctInterKernelB(set, count);
    case SIDC_RULE_T: break;
    }
    return IdctInterKernelT(set, block, count);
}

// The residual onto the prediction in Scratch, written to the destination block; addDc takes
// the blocks with only their first coefficient.
void AddResidual(SidcNode* s, int16_t* block, int count, SidcKernelRule rule, IdctAddDcFn addDc) {
    if (count == 1)
        addDc(IdctInterDc(block), DstBlock(s), s->Stride, s->Scratch);
    else
        InterKernel(s->Routines.Kernels, rule, block, count)(block, DstBlock(s), s->Stride, s->Scratch);
}

void AddResidualHalf(SidcNode* s, int16_t* block, int count) {
    if (count == 1)
        s->Routines.Kernels->AddDcHalf(IdctInterDc(block), DstBlock(s), s->Stride, s->Scratch);
    else
        s->Routines.Kernels->Half(block, DstBlock(s), s->Stride, s->Scratch);
}

// One list's prediction: 1 when a reference picture was there to predict from.
bool PredictFull(SidcNode* s, const uint8_t* picture, const IdctVector*& list, uint8_t* dst,
                 int dstStride, bool turned) {
    const IdctVector v = TakeVector(list);
    if (!picture)
        return false;
    const SidcFetch f = FullFetch(s, picture, v, turned);
    s->McSet[f.Index](f.Source, dst, s->Stride, dstStride);
    return true;
}

bool AverageFull(SidcNode* s, const uint8_t* picture, const IdctVector*& list, bool turned) {
    const IdctVector v = TakeVector(list);
    if (!picture)
        return false;
    const SidcFetch f = FullFetch(s, picture, v, turned);
    s->Routines.AvgSet[f.Index](f.Source, s->Scratch, s->Stride);
    return true;
}

bool PredictHalf(SidcNode* s, const uint8_t* picture, const IdctVector*& list, uint8_t* dst,
                 int dstStride) {
    const IdctVector v = TakeVector(list);
    if (!picture)
        return false;
    const SidcFetch f = HalfFetch(s, picture, v);
    s->HalfMcTable[f.Index](f.Source, dst, s->Stride, dstStride);
    return true;
}

bool AverageHalf(SidcNode* s, const uint8_t* picture, const IdctVector*& list) {
    const IdctVector v = TakeVector(list);
    if (!picture)
        return false;
    const SidcFetch f = HalfFetch(s, picture, v);
    s->Mc->Average4[f.Index](f.Source, s->Scratch, s->Stride);
    return true;
}

bool HasResidual(const int16_t* block, int count) { return block && count > 0; }

void InterP(SidcNode* s, int16_t* block, int count, bool turned, IdctAddDcFn addDc) {
    if (s->FwdVectors) {
        if (!HasResidual(block, count))
            PredictFull(s, s->FwdPicture, s->FwdVectors, DstBlock(s), s->Stride, turned);
        else
            PredictFull(s, s->FwdPicture, s->FwdVectors, s->Scratch, MC_SCRATCH_STRIDE, turned);
    }
    if (HasResidual(block, count))
        AddResidual(s, block, count, turned ? SIDC_RULE_T : SIDC_RULE_P, addDc);
    BlockStep(s);
}

// Whether the four luma blocks of the 4:2:0 macroblock whose first block is next share one
// vector per list in use, with the pictures of those lists there.
bool OneLumaVector(const SidcNode* s) {
    if (s->Layout != SIDC_LAYOUT_420 || s->Shift != 0 || (!s->FwdVectors && !s->BwdVectors))
        return false;
    auto same = [](const IdctVector* list) {
        uint32_t v[4];
        memcpy(v, list, sizeof v);
        return v[0] == v[1] && v[0] == v[2] && v[0] == v[3];
    };
    return (!s->FwdVectors || (s->FwdPicture && same(s->FwdVectors))) &&
           (!s->BwdVectors || (s->BwdPicture && same(s->BwdVectors)));
}

// The prediction of the whole 16x16 luma square into the destination, each 8x8 quarter as
// the block routines predict a block without residual; the vector lists stay. A square
// clamped into the plane predicts what its quarters clamped alone do: the border holds copies
// of the edge samples for more than the square and its interpolation row and column.
void PredictLumaSquare(SidcNode* s, bool turned) {
    const int stride = s->Stride;
    uint8_t* dst = DstBlock(s);
    const ptrdiff_t quarters[4] = {0, 8, ptrdiff_t(8) * stride, ptrdiff_t(8) * stride + 8};
    if (s->FwdVectors && s->BwdVectors) {
        const SidcFetch f = FullFetch(s, s->FwdPicture, s->FwdVectors[0], turned, 16);
        const SidcFetch b = FullFetch(s, s->BwdPicture, s->BwdVectors[0], turned, 16);
        for (const ptrdiff_t q : quarters) {
            s->McSet[f.Index](f.Source + q, s->Scratch, stride, MC_SCRATCH_STRIDE);
            s->Routines.AvgSet[b.Index](b.Source + q, s->Scratch, stride);
            s->Mc->CopyAligned8(s->Scratch, dst + q, MC_SCRATCH_STRIDE, stride);
        }
        return;
    }
    const bool forward = s->FwdVectors != nullptr;
    const SidcFetch f = FullFetch(s, forward ? s->FwdPicture : s->BwdPicture,
                                  forward ? s->FwdVectors[0] : s->BwdVectors[0], turned, 16);
    // Without half-sample steps the prediction is the reference's samples as they are.
    if (f.Index == 0) {
        s->Routines.Copy16(f.Source, dst, stride, stride);
        return;
    }
    for (const ptrdiff_t q : quarters)
        s->McSet[f.Index](f.Source + q, dst + q, stride, stride);
}

// Bidirectional: forward into Scratch, the backward one averaged in; with one list only that
// list's prediction. A macroblock whose luma blocks share their vectors has its luma square
// predicted whole at its first block; each luma block then only adds its residual, if any.
void InterB(SidcNode* s, int16_t* block, int count, bool turned, IdctAddDcFn addDc) {
    const int index = int(s->StepPtr - s->StepTable);
    if (index == 0)
        s->LumaPredicted = OneLumaVector(s);
    if (index < 4 && s->LumaPredicted) {
        if (index == 0)
            PredictLumaSquare(s, turned);
        if (s->FwdVectors)
            ++s->FwdVectors;
        if (s->BwdVectors)
            ++s->BwdVectors;
        if (HasResidual(block, count)) {
            s->Mc->CopyAligned8(DstBlock(s), s->Scratch, s->Stride, MC_SCRATCH_STRIDE);
            AddResidual(s, block, count, turned ? SIDC_RULE_T : SIDC_RULE_B, addDc);
        }
        BlockStep(s);
        return;
    }
    const bool both = s->FwdVectors && s->BwdVectors;
    if (HasResidual(block, count) || both) {
        bool averaged = false;
        if (s->FwdVectors) {
            PredictFull(s, s->FwdPicture, s->FwdVectors, s->Scratch, MC_SCRATCH_STRIDE, turned);
            if (s->BwdVectors)
                averaged = AverageFull(s, s->BwdPicture, s->BwdVectors, turned);
        } else if (s->BwdVectors) {
            PredictFull(s, s->BwdPicture, s->BwdVectors, s->Scratch, MC_SCRATCH_STRIDE, turned);
        }
        if (HasResidual(block, count))
            AddResidual(s, block, count, turned ? SIDC_RULE_T : SIDC_RULE_B, addDc);
        else if (averaged)
            s->Mc->CopyAligned8(s->Scratch, DstBlock(s), MC_SCRATCH_STRIDE, s->Stride);
    } else if (s->FwdVectors) {
        PredictFull(s, s->FwdPicture, s->FwdVectors, DstBlock(s), s->Stride, turned);
    } else if (s->BwdVectors) {
        PredictFull(s, s->BwdPicture, s->BwdVectors, DstBlock(s), s->Stride, turned);
    }
    BlockStep(s);
}

void SidcInterBlockP(IdctNode* idct, int16_t* block, int count) {
    SidcNode* s = AsSidc(idct);
    InterP(s, block, count, false, s->Routines.Kernels->AddDc);
}

void SidcInterBlockPT(IdctNode* idct, int16_t* block, int count) {
    SidcNode* s = AsSidc(idct);
    InterP(s, block, count, true, s->Routines.Kernels->AddDc);
}

void SidcInterBlockB(IdctNode* idct, int16_t* block, int count) {
    SidcNode* s = AsSidc(idct);
    InterB(s, block, count, false, s->Routines.Kernels->AddDc);
}

void SidcInterBlockBT(IdctNode* idct, int16_t* block, int count) {
    SidcNode* s = AsSidc(idct);
    InterB(s, block, count, true, s->Routines.Kernels->AddDc);
}

void SidcIntraBlock(IdctNode* idct, int16_t* block, int count, const uint8_t* scan) {
    SidcNode* s = AsSidc(idct);
    IdctIntraKernel(s->Routines.Kernels, count, ScanKind(scan))(block, DstBlock(s), s->Stride, nullptr);
    BlockStep(s);
}

void SidcIntraBlockT(IdctNode* idct, int16_t* block, int count, const uint8_t* scan) {
    SidcNode* s = AsSidc(idct);
    IdctIntraKernelT(s->Routines.Kernels, block, count, ScanKind(scan))(block, DstBlock(s), s->Stride, nullptr);
    BlockStep(s);
}

void SidcIntraBlockHalf(IdctNode* idct, int16_t* block, int, const uint8_t*) {
    SidcNode* s = AsSidc(idct);
    s->Routines.Kernels->Half(block, DstBlock(s), s->Stride, nullptr);
    BlockStep(s);
}

void SidcIntraBlockQuarter(IdctNode* idct, int16_t* block, int, const uint8_t*) {
    SidcNode* s = AsSidc(idct);
    s->Routines.Kernels->Quarter(block, DstBlock(s), s->Stride, nullptr);
    BlockStep(s);
}

void SidcInterBlockHalfP(IdctNode* idct, int16_t* block, int count) {
    SidcNode* s = AsSidc(idct);
    if (s->FwdVectors) {
        if (!HasResidual(block, count))
            PredictHalf(s, s->FwdPicture, s->FwdVectors, DstBlock(s), s->Stride);
        else
            PredictHalf(s, s->FwdPicture, s->FwdVectors, s->Scratch, MC_SCRATCH_STRIDE);
    }
    if (HasResidual(block, count))
        AddResidualHalf(s, block, count);
    BlockStep(s);
}

void SidcInterBlockHalfB(IdctNode* idct, int16_t* block, int count) {
    SidcNode* s = AsSidc(idct);
    const bool both = s->FwdVectors && s->BwdVectors;
    if (HasResidual(block, count) || both) {
        bool averaged = false;
        if (s->FwdVectors) {
            PredictHalf(s, s->FwdPicture, s->FwdVectors, s->Scratch, MC_SCRATCH_STRIDE);
            if (s->BwdVectors)
                averaged = AverageHalf(s, s->BwdPicture, s->BwdVectors);
        } else if (s->BwdVectors) {
            PredictHalf(s, s->BwdPicture, s->BwdVectors, s->Scratch, MC_SCRATCH_STRIDE);
        }
        if (HasResidual(block, count))
            AddResidualHalf(s, block, count);
        else if (averaged)
            s->Mc->CopyAligned4(s->Scratch, DstBlock(s), MC_SCRATCH_STRIDE, s->Stride);
    } else if (s->FwdVectors) {
        PredictHalf(s, s->FwdPicture, s->FwdVectors, DstBlock(s), s->Stride);
    } else if (s->BwdVectors) {
        PredictHalf(s, s->BwdPicture, s->BwdVectors, DstBlock(s), s->Stride);
    }
    BlockStep(s);
}

// At quarter size no picture has references, so an inter block has nothing to add to.
void SidcInterBlockQuarter(IdctNode* idct, int16_t*, int) { BlockStep(AsSidc(idct)); }

// For a derived class that has written the prediction into the destination already.
void InterInPlace(SidcNode* s, int16_t* block, int count, IdctAddDcFn addDc) {
    if (HasResidual(block, count)) {
        s->Mc->CopyAligned8(DstBlock(s), s->Scratch, s->Stride, MC_SCRATCH_STRIDE);
        AddResidual(s, block, count, SIDC_RULE_P, addDc);
    }
    if (*s->StepPtr & 1)
        s->Idct.Inter8x8 = s->InterBlock;
    BlockStep(s);
}

void SidcInterBlockInPlace(IdctNode* idct, int16_t* block, int count) {
    SidcNode* s = AsSidc(idct);
    InterInPlace(s, block, count, s->Routines.Kernels->AddDc);
}

void InterGmc(IdctNode* idct, int16_t* block, int count, IdctAddDcFn addDc) {
    SidcNode* s = AsSidc(idct);
    const bool residual = HasResidual(block, count);
    if (s->GmcPredict) {
        if (residual)
            s->GmcPredict(idct, s->Scratch, MC_SCRATCH_STRIDE);
        else
            s->GmcPredict(idct, DstBlock(s), s->Stride);
    }
    if (residual)
        AddResidual(s, block, count, SIDC_RULE_P, addDc);
    BlockStep(s);
}

void SidcInterBlockGmc(IdctNode* idct, int16_t* block, int count) {
    InterGmc(idct, block, count, AsSidc(idct)->Routines.Kernels->AddDc);
}

void SidcSetVectors(IdctNode* idct, const IdctVector* forward, const IdctVector* backward) {
    SidcNode* s = AsSidc(idct);
    s->FwdVectors = forward;
    s->BwdVectors = backward;
}

// A skipped 4:2:0 macroblock (luma 16 or 8 wide): luma, then U and V, copied from the
// reference picture. The block position is set as by the macroblock start.
void Copy420(SidcNode* s, int reference, int lumaSize) {
    const uint8_t* from = reference ? s->BwdPicture : s->FwdPicture;
    if (!from)
        return;
    const McCopyFn copyLuma = lumaSize == 16 ? s->Mc->CopyAligned16 : s->Mc->CopyAligned8;
    const McCopyFn copyChroma = lumaSize == 16 ? s->Mc->CopyAligned8 : s->Mc->CopyAligned4;
    ptrdiff_t at = s->BlockOffset;
    copyLuma(from + at, s->DstPicture + at, s->Pitch, s->Pitch);
    for (int i = 0; i < 4; ++i)
        at += s->StepTable[i] >> 1;
    const int stride = s->Pitch >> 1;
    copyChroma(from + at, s->DstPicture + at, stride, stride);
    at += s->StepTable[4] >> 1;
    copyChroma(from + at, s->DstPicture + at, stride, stride);
}

void SidcCopy420(IdctNode* idct, int x, int y, int reference) {
    SidcProcess420(idct, x, y);
    Copy420(AsSidc(idct), reference, 16);
}

void SidcCopy420T(IdctNode* idct, int x, int y, int reference) {
    SidcProcess420T(idct, x, y);
    Copy420(AsSidc(idct), reference, 16);
}

void SidcCopy420Half(IdctNode* idct, int x, int y, int reference) {
    SidcProcess420(idct, x, y);
    Copy420(AsSidc(idct), reference, 8);
}

IdctProcessFn ProcessRoutine(const SidcNode* s) {
    const bool turned = SidcTurned(s);
    switch (s->Layout) {
    case SIDC_LAYOUT_420: return turned ? SidcProcess420T : SidcProcess420;
    case SIDC_LAYOUT_422: return SidcProcess422;
    case SIDC_LAYOUT_444: return turned ? SidcProcess444T : SidcProcess444;
    case SIDC_LAYOUT_NONE: break;
    }
    return nullptr;
}

IdctCopyFn CopyRoutine(const SidcNode* s) {
    if (s->Layout != SIDC_LAYOUT_420 || s->Shift == 2)
        return nullptr;
    if (s->Shift == 1)
        return SidcCopy420Half;
    return SidcTurned(s) ? SidcCopy420T : SidcCopy420;
}

IdctIntra8x8Fn IntraRoutine(const SidcNode* s) {
    if (s->Shift == 1)
        return SidcIntraBlockHalf;
    if (s->Shift == 2)
        return SidcIntraBlockQuarter;
    return SidcTurned(s) ? s->Routines.IntraBlockT : s->Routines.IntraBlock;
}

}  // namespace

void SidcInstallMc(SidcNode* s, const McRoutines* mc) {
    SidcRoutines* r = &s->Routines;
    s->Mc = mc;
    for (int rounding = 0; rounding < MC_ROUNDINGS; ++rounding)
        std::copy_n(mc->Predict8[rounding], MC_HALF_PEL, r->McSets[rounding]);
    std::copy_n(mc->Average8, MC_HALF_PEL, r->AvgSet);
    r->Copy16 = mc->Copy16;
}

void SidcInstallPortable(SidcNode* s) {
    SidcInstallMc(s, McRoutinesPortable());
    SidcRoutines* r = &s->Routines;
    r->IntraBlock = SidcIntraBlock;
    r->InterBlockP = SidcInterBlockP;
    r->InterBlockB = SidcInterBlockB;
    r->IntraBlockT = SidcIntraBlockT;
    r->InterBlockPT = SidcInterBlockPT;
    r->InterBlockBT = SidcInterBlockBT;
    r->InterBlockInPlace = SidcInterBlockInPlace;
    r->InterBlockGmc = SidcInterBlockGmc;
    r->AddDc = IdctAddDc;
    r->Kernels = IdctKernelsPortable();
}

void WmmxInterBlockP(IdctNode* idct, int16_t* block, int count) {
    SidcNode* s = AsSidc(idct);
    InterP(s, block, count, false, s->Routines.AddDc);
}

void WmmxInterBlockPT(IdctNode* idct, int16_t* block, int count) {
    SidcNode* s = AsSidc(idct);
    InterP(s, block, count, true, s->Routines.AddDc);
}

void WmmxInterBlockB(IdctNode* idct, int16_t* block, int count) {
    SidcNode* s = AsSidc(idct);
    InterB(s, block, count, false, s->Routines.AddDc);
}

void WmmxInterBlockBT(IdctNode* idct, int16_t* block, int count) {
    SidcNode* s = AsSidc(idct);
    InterB(s, block, count, true, s->Routines.AddDc);
}

void WmmxInterBlockInPlace(IdctNode* idct, int16_t* block, int count) {
    SidcNode* s = AsSidc(idct);
    InterInPlace(s, block, count, s->Routines.AddDc);
}

void WmmxInterBlockGmc(IdctNode* idct, int16_t* block, int count) {
    InterGmc(idct, block, count, AsSidc(idct)->Routines.AddDc);
}

void SidcInstallLayoutOperations(SidcNode* s) {
    IdctNode& idct = s->Idct;
    const bool qpel = (s->Mode & SIDC_MODE_QPEL) && s->Layout == SIDC_LAYOUT_420 && s->Shift == 0 &&
                      !SidcTurned(s) && s->QpelMComp16x16 && s->QpelMComp8x8;
    idct.MComp16x16 = qpel ? s->QpelMComp16x16 : SidcSetVectors;
    idct.MComp8x8 = qpel ? s->QpelMComp8x8 : SidcSetVectors;
    idct.Process = ProcessRoutine(s);
    idct.Copy = CopyRoutine(s);
    idct.Intra8x8 = IntraRoutine(s);
    SidcChooseInterBlock(s, s->BwdPicture != nullptr);
}

void SidcChooseInterBlock(SidcNode* s, int backward) {
    SidcBlockFn chosen;
    if (s->Shift == 1)
        chosen = backward ? SidcInterBlockHalfB : SidcInterBlockHalfP;
    else if (s->Shift == 2)
        chosen = SidcInterBlockQuarter;
    else if (SidcTurned(s))
        chosen = backward ? s->Routines.InterBlockBT : s->Routines.InterBlockPT;
    else
        chosen = backward ? s->Routines.InterBlockB : s->Routines.InterBlockP;
    s->InterBlock = chosen;
    s->Idct.Inter8x8 = chosen;
}
