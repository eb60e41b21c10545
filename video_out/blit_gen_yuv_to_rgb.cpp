// The general planar YUV to RGB (or 8-bit palette) generator: any chroma subsampling and
// step codes, mirroring, quarter turns, smoothing, dither, the precise set, inverted
// screens and program 2, emitted as one routine whose horizontal positions are unrolled
// at compile time into blocks of one phase.
//
// Registers: r0-r2 the red, green and blue accumulators (luma, packed chroma and the entry
// address for a palette), r3 coefficients and scratch, r4 samples, r5 and r6 the pixels of
// the current pair (turned: of the first and second line), r7-r9 the Y, U and V pointers,
// r10 the destination, r11 and r12 the distances to the second line's luma and chroma
// (turned), r14 the line end.
#include <cstddef>
#include <cstdint>

#include "runtime/codegen.h"
#include "video_out/blit_gen.h"

namespace {

using namespace blitgen;

enum : int {
    YR_R = 0,
    YR_G = 1,
    YR_B = 2,
    YR_C = 3,
    YR_S = 4,
    YR_PIX = 5,
    YR_PAIR = 6,
    YR_Y = 7,
    YR_U = 8,
    YR_V = 9,
    YR_DST = 10,
    YR_DY = 11,
    YR_DC = 12,
    YR_LEND = 14,
};

// The frame of local words (68 bytes).
enum : int {
    YF_YBASE = 0,
    YF_UBASE = 4,
    YF_VBASE = 8,
    YF_POS = 12,
    YF_END = 16,
    YF_CORR = 20,
    YF_ROWSPAN = 24,
    YF_BELOW = 28,   // smoothing: the distance to the lower line, 0 without a fraction
    YF_CPITCH = 32,
    YF_DPITCH = 36,
    YF_PACK = 40,
    YF_MIX = 44,     // smoothing: the luma weight times the upper line's weight
    YF_RES0 = 48,    // palette: luma carry
    YF_RES1 = 52,    // palette: U/V carry
    YF_RES2 = 56,
    YF_TABLE = 60,
    YF_MIXBELOW = 64,  // smoothing: the luma weight times the lower line's weight
    YF_SIZE = 68,
};
// The stack arguments above the frame and the saved registers.
constexpr int YA_SPITCH = YF_SIZE + SAVED_BYTES;
constexpr int YA_WIDTH = YA_SPITCH + 4;
constexpr int YA_HEIGHT = YA_SPITCH + 8;
constexpr int YA_OFFSET = YA_SPITCH + 12;

constexpr uint32_t YR_DITHER_START = 0x7FFFFFFF;

struct YuvGen {
    const BlitProgram* P;
    int Bytes;        // 1 (palette), 2, 3, 4
    bool Palette;
    bool Swap;
    bool Mirror;
    bool Dither;
    bool Precise;
    bool Second;      // program 2
    bool Reuse;
    bool Smooth;
    bool MaskFirst;   // 16 bits: fields reach above the pixel, cut the low pixel of a pair
    uint32_t Pack;    // exclusive-ored into every stored word
    int Block;        // destination pixels (turned: positions) per unrolled block
    int CodeX;
    int ChromaX, ChromaY;
};

int YrLuma(const YuvGen& g, int i) { return (i * g.CodeX) >> 4; }
int YrChroma(const YuvGen& g, int i) { return (i * g.CodeX) >> (4 + g.ChromaX); }
int YrFraction(const YuvGen& g, int i) { return (i * g.CodeX) & 15; }

bool YrRepeats(const YuvGen& g, int i) {
    return g.Reuse && i > 0 && YrLuma(g, i) == YrLuma(g, i - 1) &&
           YrChroma(g, i) == YrChroma(g, i - 1);
}

// A sample of the given plane pointer at block offset imm, on the second line when turned.
void YrLoadSample(int rd, int base, int lineOffset, int imm) {
    if (lineOffset != NONE) {
        Op(CODEGEN_ADD, rd, base, lineOffset);
        LoadSourceByte(rd, rd, imm);
    } else {
        LoadSourceByte(rd, base, imm);
    }
}

// One channel of the accumulator acc into the pixel register.
void YrChannel(const YuvGen& g, int c, int acc, int pixel, bool* first) {
    ChannelToPixel(*g.P, g.Precise, g.Dither, c, acc, pixel, YR_C, YF_RES0 + 4 * c, first);
}

// The palette index of the samples at the offsets, into pixel.
void YrPalettePixel(const YuvGen& g, int pixel, int lumaLine, int chromaLine, int lo, int co) {
    YrLoadSample(YR_R, YR_Y, lumaLine, lo);
    YrLoadSample(YR_G, YR_U, chromaLine, co);
    YrLoadSample(YR_S, YR_V, chromaLine, co);
    Op(CODEGEN_ORR, YR_G, YR_G, YR_S, CODEGEN_SHIFT_LSL, 16);
    if (g.Dither) {
        LoadFrame(YR_C, YF_RES0);
        Op(CODEGEN_ADD, YR_R, YR_R, YR_C);
        LoadFrame(YR_C, YF_RES1);
        Op(CODEGEN_ADD, YR_G, YR_G, YR_C);
    }
    // Bits 5-8 of each 9-bit value pick the 16 x 16 x 16 cell of 4-byte entries.
    LoadFrame(YR_B, YF_TABLE);
    CodeGenEmitImm(CODEGEN_AND, YR_C, YR_R, 0x1E0);
    Op(CODEGEN_ADD, YR_B, YR_B, YR_C, CODEGEN_SHIFT_LSL, 5);
    CodeGenEmitImm(CODEGEN_AND, YR_C, YR_G, 0x1E0);
    Op(CODEGEN_ADD, YR_B, YR_B, YR_C, CODEGEN_SHIFT_LSL, 1);
    Move(YR_C, YR_G, CODEGEN_SHIFT_LSR, 19);
    CodeGenEmitImm(CODEGEN_AND, YR_C, YR_C, 0x3C);
    Op(CODEGEN_ADD, YR_B, YR_B, YR_C);
    CodeGenSetByteAccess();
    CodeGenEmitImm(CODEGEN_LOAD, pixel, YR_B, 0);
    if (g.Dither) {
        // The chosen entry's Y, U and V are taken off; the differences carry on.
        CodeGenSetByteAccess();
        CodeGenEmitImm(CODEGEN_LOAD, YR_C, YR_B, 1);
        Op(CODEGEN_SUB, YR_R, YR_R, YR_C);
        StoreFrame(YR_R, YF_RES0);
        CodeGenSetByteAccess();
        CodeGenEmitImm(CODEGEN_LOAD, YR_C, YR_B, 2);
        CodeGenSetByteAccess();
        CodeGenEmitImm(CODEGEN_LOAD, YR_S, YR_B, 3);
        Op(CODEGEN_ORR, YR_C, YR_C, YR_S, CODEGEN_SHIFT_LSL, 16);
        Op(CODEGEN_SUB, YR_G, YR_G, YR_C);
        StoreFrame(YR_G, YF_RES1);
    }
}

// The pixel of the samples at the offsets (on the second line when turned), without the
// pack word, into pixel.
// Smoothing: the luma term as the mix of the sample, its right neighbour (only with a
// fraction a), the one below and the one below right, into YR_B; the weights are the
// line's products of the luma weight with the upper and lower line weights (kept in the
// frame), times 16 - a and a. The walk goes right, down, left.
void YrSmoothLuma(const YuvGen& g, int lumaLine, int lo, int fraction) {
    (void)g;
    int base = YR_Y;
    if (lumaLine != NONE) {
        Op(CODEGEN_ADD, YR_G, YR_Y, lumaLine);
        base = YR_G;
    }
    LoadFrame(YR_C, YF_MIX);
    CodeGenEmitMulConst(YR_R, YR_C, 16 - fraction);
    LoadSourceByte(YR_S, base, lo);
    Mul(YR_B, YR_S, YR_R);
    if (fraction) {
        CodeGenEmitMulConst(YR_R, YR_C, fraction);
        LoadSourceByte(YR_S, base, lo + 1);
        CodeGenEmitMla(CODEGEN_MLA, YR_B, YR_S, YR_R, YR_B);
    }
    LoadFrame(YR_S, YF_BELOW);
    Op(CODEGEN_ADD, YR_G, base, YR_S);
    LoadFrame(YR_C, YF_MIXBELOW);
    if (fraction) {
        CodeGenEmitMulConst(YR_R, YR_C, fraction);
        LoadSourceByte(YR_S, YR_G, lo + 1);
        CodeGenEmitMla(CODEGEN_MLA, YR_B, YR_S, YR_R, YR_B);
    }
    CodeGenEmitMulConst(YR_R, YR_C, 16 - fraction);
    LoadSourceByte(YR_S, YR_G, lo);
    CodeGenEmitMla(CODEGEN_MLA, YR_B, YR_S, YR_R, YR_B);
}

void YrPixel(const YuvGen& g, int pixel, bool secondLine, int lo, int co, int fraction) {
    const int lumaLine = secondLine ? YR_DY : NONE;
    const int chromaLine = secondLine ? YR_DC : NONE;
    if (g.Palette)
        return YrPalettePixel(g, pixel, lumaLine, chromaLine, lo, co);
    (void)fraction;
    const BlitProgram* p = g.P;
    if (g.Smooth) {
        // The mixed luma term first (in the blue accumulator), then the offsets.
        YrSmoothLuma(g, lumaLine, lo, fraction);
        CodeGenEmitMovConst(YR_R, p->OffR);
        Op(CODEGEN_ADD, YR_R, YR_R, YR_B);
        CodeGenEmitMovConst(YR_G, p->OffG);
        Op(CODEGEN_ADD, YR_G, YR_G, YR_B);
        CodeGenEmitMovConst(YR_C, p->OffB);
        Op(CODEGEN_ADD, YR_B, YR_B, YR_C);
    } else {
        CodeGenEmitMovConst(YR_R, p->OffR);
        CodeGenEmitMovConst(YR_G, p->OffG);
        CodeGenEmitMovConst(YR_B, p->OffB);
    }
    YrLoadSample(YR_S, YR_V, chromaLine, co);
    CodeGenEmitMovConst(YR_C, p->CoefVR);
    CodeGenEmitMla(CODEGEN_MLA, YR_R, YR_C, YR_S, YR_R);
    CodeGenEmitMovConst(YR_C, p->CoefVG);
    CodeGenEmitMla(CODEGEN_MLA, YR_G, YR_C, YR_S, YR_G);
    YrLoadSample(YR_S, YR_U, chromaLine, co);
    CodeGenEmitMovConst(YR_C, p->CoefUG);
    CodeGenEmitMla(CODEGEN_MLA, YR_G, YR_C, YR_S, YR_G);
    CodeGenEmitMovConst(YR_C, p->CoefUB);
    CodeGenEmitMla(CODEGEN_MLA, YR_B, YR_C, YR_S, YR_B);
    if (!g.Smooth) {
        YrLoadSample(YR_S, YR_Y, lumaLine, lo);
        CodeGenEmitMovConst(YR_C, p->CoefY);
        CodeGenEmitMla(CODEGEN_MLA, YR_R, YR_C, YR_S, YR_R);
        CodeGenEmitMla(CODEGEN_MLA, YR_G, YR_C, YR_S, YR_G);
        CodeGenEmitMla(CODEGEN_MLA, YR_B, YR_C, YR_S, YR_B);
    }
    bool first = true;
    YrChannel(g, 0, YR_R, pixel, &first);
    YrChannel(g, 1, YR_G, pixel, &first);
    YrChannel(g, 2, YR_B, pixel, &first);
    if (first)
        CodeGenEmitImm(CODEGEN_MOV, pixel, NONE, 0);
}

// value (with the pack word) into YR_C, ready to store.
void YrPacked(const YuvGen& g, int value) {
    if (g.Pack) {
        LoadFrame(YR_C, YF_PACK);
        Op(CODEGEN_EOR, YR_C, YR_C, value);
    } else {
        Move(YR_C, value);
    }
}

// One pixel of 1, 3 or 4 bytes at DST + offset.
void YrStoreOne(const YuvGen& g, int value, int offset) {
    YrPacked(g, value);
    if (g.Bytes == 4) {
        CodeGenEmitImm(CODEGEN_STORE, YR_C, YR_DST, offset);
        return;
    }
    for (int k = 0; k < g.Bytes; ++k) {
        if (k)
            Move(YR_C, YR_C, CODEGEN_SHIFT_LSR, 8);
        CodeGenSetByteAccess();
        CodeGenEmitImm(CODEGEN_STORE, YR_C, YR_DST, offset + k);
    }
}

// Two 16-bit pixels as one word at DST + offset: low the first, high the second.
void YrStorePair(const YuvGen& g, int low, int high, int offset) {
    if (g.MaskFirst) {
        Move(YR_C, low, CODEGEN_SHIFT_LSL, 16);
        Move(YR_C, YR_C, CODEGEN_SHIFT_LSR, 16);
        Op(CODEGEN_ORR, YR_C, YR_C, high, CODEGEN_SHIFT_LSL, 16);
    } else {
        Op(CODEGEN_ORR, YR_C, low, high, CODEGEN_SHIFT_LSL, 16);
    }
    if (g.Pack) {
        LoadFrame(YR_S, YF_PACK);
        Op(CODEGEN_EOR, YR_C, YR_C, YR_S);
    }
    CodeGenEmitImm(CODEGEN_STORE, YR_C, YR_DST, offset);
}

void YrAddPitch() {
    LoadFrame(YR_C, YF_DPITCH);
    Op(CODEGEN_ADD, YR_DST, YR_DST, YR_C);
}

// Program 2: whether a sample of the unit moved in its top six bits. Leaves the flags of
// the test (EQ: nothing changed) after OR-ing the differences into YR_B.
struct YrSample {
    int Base, Line, Offset;
};

void YrChangeTest(const YrSample* samples, int count) {
    LoadFrame(YR_R, YA_OFFSET);
    CodeGenEmitImm(CODEGEN_MOV, YR_B, NONE, 0);
    for (int k = 0; k < count; ++k) {
        const YrSample& s = samples[k];
        int at = s.Base;
        if (s.Line != NONE) {
            Op(CODEGEN_ADD, YR_G, s.Base, s.Line);
            at = YR_G;
        }
        LoadSourceByte(YR_S, at, s.Offset);
        Op(CODEGEN_ADD, YR_G, at, YR_R);
        LoadSourceByte(YR_C, YR_G, s.Offset);
        Op(CODEGEN_EOR, YR_S, YR_S, YR_C);
        Op(CODEGEN_ORR, YR_B, YR_B, YR_S);
    }
    CodeGenEmitImm(CODEGEN_TST, NONE, YR_B, 0xFC);
}

// Skips the unit when nothing changed: the destination moves on by the unit.
void YrSkipUnchanged(const YuvGen& g, const YrSample* samples, int count, CodeItem* next) {
    YrChangeTest(samples, count);
    if (g.Swap) {
        CodeGenSetCondition(CODEGEN_COND_EQ);
        LoadFrame(YR_C, YF_DPITCH);
        CodeGenSetCondition(CODEGEN_COND_EQ);
        Op(CODEGEN_ADD, YR_DST, YR_DST, YR_C);
    } else {
        CodeGenSetCondition(CODEGEN_COND_EQ);
        CodeGenEmitImm(CODEGEN_ADD, YR_DST, YR_DST, 2 * g.Bytes * g.P->StepX);
    }
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_EQ, next);
}

// Destination pixels i and i + 1 of one line.
void YrPairUnit(const YuvGen& g, int i, CodeItem* next) {
    const int step = g.P->StepX;
    if (g.Second) {
        const YrSample samples[6] = {
            {YR_Y, NONE, YrLuma(g, i)},       {YR_Y, NONE, YrLuma(g, i + 1)},
            {YR_U, NONE, YrChroma(g, i)},     {YR_U, NONE, YrChroma(g, i + 1)},
            {YR_V, NONE, YrChroma(g, i)},     {YR_V, NONE, YrChroma(g, i + 1)},
        };
        YrSkipUnchanged(g, samples, 6, next);
    }
    const int regs[2] = {YR_PAIR, YR_PIX};
    for (int k = 0; k < 2; ++k) {
        const int at = i + k;
        const int reg = regs[k];
        if (YrRepeats(g, at))
            Move(reg, regs[1 - k]);
        else
            YrPixel(g, reg, false, YrLuma(g, at), YrChroma(g, at), YrFraction(g, at));
        if (g.Bytes != 2) {
            YrStoreOne(g, reg, 0);
            AddConst(YR_DST, YR_DST, g.Bytes * step);
        }
    }
    if (g.Bytes == 2) {
        // Mirrored, the first pixel lands at the higher address; the pointer sits one
        // pixel lower, on the pair's word.
        if (g.Mirror)
            YrStorePair(g, YR_PIX, YR_PAIR, 0);
        else
            YrStorePair(g, YR_PAIR, YR_PIX, 0);
        CodeGenEmitImm(CODEGEN_ADD, YR_DST, YR_DST, 4 * step);
    }
}

// Position i of two source lines: two destination columns of one destination line.
void YrTurnedUnit(const YuvGen& g, int i, CodeItem* next) {
    const int lo = YrLuma(g, i), co = YrChroma(g, i);
    if (g.Second) {
        const YrSample samples[6] = {
            {YR_Y, NONE, lo}, {YR_Y, YR_DY, lo}, {YR_U, NONE, co},
            {YR_U, YR_DC, co}, {YR_V, NONE, co}, {YR_V, YR_DC, co},
        };
        YrSkipUnchanged(g, samples, 6, next);
    }
    if (!YrRepeats(g, i)) {
        YrPixel(g, YR_PAIR, false, lo, co, YrFraction(g, i));
        YrPixel(g, YR_PIX, true, lo, co, YrFraction(g, i));
    }
    const int step = g.P->StepX;
    if (g.Bytes == 2) {
        if (step < 0)
            YrStorePair(g, YR_PIX, YR_PAIR, 0);
        else
            YrStorePair(g, YR_PAIR, YR_PIX, 0);
    } else {
        YrStoreOne(g, YR_PAIR, 0);
        YrStoreOne(g, YR_PIX, g.Bytes * step);
    }
    YrAddPitch();
}

void YrLineEndTest(CodeItem* target, int cond) {
    Op(CODEGEN_CMP, NONE, YR_DST, YR_LEND);
    CodeGenEmitBranch(CODEGEN_BRANCH, cond, target);
}

// The source pointers move on by the vertical step: from the saved line starts by the
// whole lines between the old and the new position; the registers take the new starts.
void YrAdvanceLines(const YuvGen& g) {
    const int lines = g.Swap ? 2 : 1;
    LoadFrame(YR_S, YF_POS);
    AddConst(YR_G, YR_S, lines * g.P->ScaleY);
    StoreFrame(YR_G, YF_POS);
    const int planes[3] = {YR_Y, YR_U, YR_V};
    const int bases[3] = {YF_YBASE, YF_UBASE, YF_VBASE};
    for (int k = 0; k < 3; ++k) {
        if (k < 2) {
            const int shift = k == 0 ? 4 : 4 + g.ChromaY;
            Move(YR_C, YR_G, CODEGEN_SHIFT_ASR, shift);
            Op(CODEGEN_SUB, YR_C, YR_C, YR_S, CODEGEN_SHIFT_ASR, shift);
            LoadFrame(YR_R, k == 0 ? YA_SPITCH : YF_CPITCH);
            Mul(YR_B, YR_C, YR_R);
        }
        LoadFrame(planes[k], bases[k]);
        Op(CODEGEN_ADD, planes[k], planes[k], YR_B);
        StoreFrame(planes[k], bases[k]);
    }
}

// Turned: the second line's distances from the first, by the position one step on.
void YrSecondLine(const YuvGen& g) {
    LoadFrame(YR_S, YF_POS);
    AddConst(YR_G, YR_S, g.P->ScaleY);
    Move(YR_C, YR_G, CODEGEN_SHIFT_ASR, 4);
    Op(CODEGEN_SUB, YR_C, YR_C, YR_S, CODEGEN_SHIFT_ASR, 4);
    LoadFrame(YR_R, YA_SPITCH);
    Mul(YR_DY, YR_C, YR_R);
    Move(YR_C, YR_G, CODEGEN_SHIFT_ASR, 4 + g.ChromaY);
    Op(CODEGEN_SUB, YR_C, YR_C, YR_S, CODEGEN_SHIFT_ASR, 4 + g.ChromaY);
    LoadFrame(YR_R, YF_CPITCH);
    Mul(YR_DC, YR_C, YR_R);
}

// Smoothing: the upper line weighs 16 - (position AND 15), the lower the rest; the lower
// line is read only when it weighs something.
void YrLineWeights(const YuvGen& g) {
    LoadFrame(YR_S, YF_POS);
    CodeGenEmitImm(CODEGEN_AND, YR_C, YR_S, 15);
    CodeGenEmitImm(CODEGEN_RSB, YR_C, YR_C, 16);
    CodeGenEmitImm(CODEGEN_CMP, NONE, YR_C, 16);
    CodeGenSetCondition(CODEGEN_COND_EQ);
    CodeGenEmitImm(CODEGEN_MOV, YR_G, NONE, 0);
    CodeGenSetCondition(CODEGEN_COND_NE);
    LoadFrame(YR_G, YA_SPITCH);
    StoreFrame(YR_G, YF_BELOW);
    CodeGenEmitLabelRef(CODEGEN_LOAD, YR_R, Literal(uint32_t(g.P->CoefY >> 8)), 0);
    Mul(YR_G, YR_C, YR_R);
    StoreFrame(YR_G, YF_MIX);
    CodeGenEmitImm(CODEGEN_RSB, YR_C, YR_C, 16);
    Mul(YR_G, YR_C, YR_R);
    StoreFrame(YR_G, YF_MIXBELOW);
}

YuvGen YrSetup(const BlitProgram* p) {
    YuvGen g{};
    g.P = p;
    g.Palette = p->DstPalette != nullptr;
    g.Bytes = g.Palette ? 1 : p->DstBpp / 8;
    g.Swap = p->Swap != 0;
    g.Mirror = p->StepX < 0;
    g.Precise = p->Precise != 0 && !g.Palette;
    g.Dither = (p->Fx.Flags & BLITFX_DITHER) && (g.Palette || p->DstBpp <= 16) && !g.Precise;
    g.Second = p->Variant != 0;
    g.Smooth = p->Smooth != 0 && !g.Palette;
    const bool inverted = (p->DstFormat.Flags & PF_INVERTED) != 0;
    g.Reuse = p->ScaleX < BLIT_CODE_ONE && !inverted && !g.Second && !p->Smooth &&
              !(g.Palette && g.Swap);
    g.CodeX = p->ScaleX;
    g.ChromaX = p->SrcChromaX;
    g.ChromaY = p->SrcChromaY;
    g.Block = BlockLength(p->ScaleX, p->SrcChromaX);
    g.Pack = DestinationPack(*p, g.Precise, inverted && !g.Palette, g.Bytes, &g.MaskFirst);
    return g;
}

// The span of one pass, the correction to the next pass's start and the destination's end.
void YrEmitPassFrame(const YuvGen& g) {
    const int step = g.P->StepX;
    LoadFrame(YR_R, YF_DPITCH);
    LoadFrame(YR_S, YA_WIDTH);
    if (g.Swap) {
        Mul(YR_C, YR_S, YR_R);
        StoreFrame(YR_C, YF_ROWSPAN);
        CodeGenEmitImm(CODEGEN_RSB, YR_C, YR_C, 0);
        AddConst(YR_C, YR_C, 2 * g.Bytes * step);
    } else {
        CodeGenEmitMulConst(YR_C, YR_S, g.Bytes);
        if (g.Mirror)
            CodeGenEmitImm(CODEGEN_RSB, YR_C, YR_C, 0);
        StoreFrame(YR_C, YF_ROWSPAN);
        Op(CODEGEN_RSB, YR_C, YR_C, YR_R);
    }
    StoreFrame(YR_C, YF_CORR);
    LoadFrame(YR_S, YA_HEIGHT);
    if (g.Swap) {
        CodeGenEmitMulConst(YR_C, YR_S, g.Bytes);
        if (g.Mirror)
            CodeGenEmitImm(CODEGEN_RSB, YR_C, YR_C, 0);
    } else {
        Mul(YR_C, YR_S, YR_R);
    }
    Op(CODEGEN_ADD, YR_C, YR_C, YR_DST);
    StoreFrame(YR_C, YF_END);
}

// The words the frame keeps for the loops: the pack constant, the palette table and the
// dither residues.
void YrEmitFrameConstants(const YuvGen& g) {
    const BlitProgram* p = g.P;
    if (g.Pack) {
        CodeGenEmitLabelRef(CODEGEN_LOAD, YR_C, Literal(g.Pack), 0);
        StoreFrame(YR_C, YF_PACK);
    }
    if (g.Palette) {
        CodeGenEmitLabelRef(CODEGEN_LOAD, YR_C,
                            Literal(uint32_t(reinterpret_cast<uintptr_t>(p->Table))), 0);
        StoreFrame(YR_C, YF_TABLE);
    }
    if (g.Dither) {
        // The residues start at just under half a quantum (a palette's carries at 0), once
        // per call; they carry on from line to line.
        if (g.Palette)
            CodeGenEmitImm(CODEGEN_MOV, YR_C, NONE, 0);
        else
            CodeGenEmitImm(CODEGEN_MVN, YR_C, NONE, int32_t(0x80000000u));
        static_assert(~0x80000000u == YR_DITHER_START);
        for (int k = 0; k < 3; ++k)
            StoreFrame(YR_C, YF_RES0 + 4 * k);
    }
}

}  // namespace

bool BlitGenYuvToRgbServes(const BlitProgram* p) {
    if (p->Rule != BLIT_RULE_YUV_TO_RGB || !p->Entry)
        return false;
    if (p->DstPalette)
        return p->DstBpp == 8 && p->Table;
    return p->DstBpp == 16 || p->DstBpp == 24 || p->DstBpp == 32;
}

void BlitGenYuvToRgb(BlitProgram* program) {
    const YuvGen g = YrSetup(program);
    const BlitProgram* p = program;
    CodeGenEmitPrologue();
    CodeGenEmitImm(CODEGEN_SUB, SP, SP, YF_SIZE);
    // r1 the destination planes, r2 the source planes, r3 the destination pitch; r0, the
    // program, is not read.
    CodeGenEmitImm(CODEGEN_LOAD, YR_DST, 1, 0);
    CodeGenEmitImm(CODEGEN_LOAD, YR_Y, 2, 0);
    CodeGenEmitImm(CODEGEN_LOAD, YR_U, 2, 4);
    CodeGenEmitImm(CODEGEN_LOAD, YR_V, 2, 8);
    StoreFrame(YR_Y, YF_YBASE);
    StoreFrame(YR_U, YF_UBASE);
    StoreFrame(YR_V, YF_VBASE);
    StoreFrame(3, YF_DPITCH);
    LoadFrame(YR_S, YA_SPITCH);
    ChromaPitch(YR_C, YR_S, p->SrcChromaPitch);
    StoreFrame(YR_C, YF_CPITCH);
    // A 16-bit pair word written downwards starts one pixel lower.
    if (g.Bytes == 2 && g.Mirror)
        CodeGenEmitImm(CODEGEN_SUB, YR_DST, YR_DST, 2);
    YrEmitPassFrame(g);
    YrEmitFrameConstants(g);
    CodeGenEmitImm(CODEGEN_MOV, YR_C, NONE, 0);
    StoreFrame(YR_C, YF_POS);
    // The words the loops read sit before them, within reach of their loads.
    if (g.Smooth)
        Literal(uint32_t(p->CoefY >> 8));
    EmitLiteralsInline();

    CodeItem* lineTop = CodeGenNewLabel(1);
    CodeItem* lineEnd = CodeGenNewLabel(0);
    LoadFrame(YR_C, YF_ROWSPAN);
    Op(CODEGEN_ADD, YR_LEND, YR_DST, YR_C);
    if (g.Swap)
        YrSecondLine(g);
    if (g.Smooth)
        YrLineWeights(g);
    CodeItem* blockTop = CodeGenNewLabel(1);
    const int units = g.Swap ? g.Block : g.Block / 2;
    for (int u = 0; u < units; ++u) {
        CodeItem* next = CodeGenNewLabel(0);
        if (g.Swap)
            YrTurnedUnit(g, u, next);
        else
            YrPairUnit(g, 2 * u, next);
        CodeGenAppend(next);
        if (u + 1 < units) {
            YrLineEndTest(lineEnd, CODEGEN_COND_EQ);
        } else {
            // A whole block: the source pointers move on to the next block's start.
            AddConst(YR_Y, YR_Y, YrLuma(g, g.Block));
            AddConst(YR_U, YR_U, YrChroma(g, g.Block));
            AddConst(YR_V, YR_V, YrChroma(g, g.Block));
            YrLineEndTest(blockTop, CODEGEN_COND_NE);
        }
    }
    CodeGenAppend(lineEnd);
    LoadFrame(YR_C, YF_CORR);
    Op(CODEGEN_ADD, YR_DST, YR_DST, YR_C);
    YrAdvanceLines(g);
    LoadFrame(YR_C, YF_END);
    Op(CODEGEN_CMP, NONE, YR_DST, YR_C);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, lineTop);
    CodeGenEmitImm(CODEGEN_ADD, SP, SP, YF_SIZE);
    CodeGenEmitEpilogue();
    EmitLiterals();
}
