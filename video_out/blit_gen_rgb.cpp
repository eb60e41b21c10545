// The RGB to RGB generator: RGB (by masks) and palette frames to RGB screens of 16, 24 and
// 32 bits at any step codes, mirrored or turned, and the plain 16-bit copy with its second
// program. One destination line per pass; along it groups of four destination pixels
// unrolled into blocks of one phase, each pixel loaded, converted and stored at a folded
// offset. Pixels of 1, 2 and 4 bits start at a phase within their byte that the blitter
// sets per call: the line loop is built once per phase and the routine enters the one of
// the call's phase.
//
// Registers: r0 the program, r1 and r3 scratch, r2 the pixel, r4 the source position of the
// block, r5 the destination, r6 the line end, r7 the palette's pixel table, r9 the source
// frame start, r10 and r11 scratch of the second program, r12 the other line of a block
// (second program), r14 the destination pitch (turned).
#include <cstddef>
#include <cstdint>

#include "runtime/codegen.h"
#include "video_out/blit_gen.h"

namespace {

using namespace blitgen;

enum : int {
    RG_PROGRAM = 0,
    RG_T = 1,
    RG_V = 2,
    RG_U = 3,
    RG_CUR = 4,
    RG_DST = 5,
    RG_LEND = 6,
    RG_TAB = 7,
    RG_OUT = 8,
    RG_BASE = 9,
    RG_ACC = 10,
    RG_ADDR = 11,
    RG_OTHER = 12,
    RG_PITCH = 14,
};

// The frame of local words (24 bytes).
enum : int {
    RF_POS = 0,
    RF_END = 4,
    RF_CORR = 8,
    RF_ROWSPAN = 12,
    RF_DPITCH = 16,
    RF_SPARE = 20,
    RF_SIZE = 24,
};
constexpr int RA_SPITCH = RF_SIZE + SAVED_BYTES;
constexpr int RA_WIDTH = RA_SPITCH + 4;
constexpr int RA_HEIGHT = RA_SPITCH + 8;
constexpr int RA_OFFSET = RA_SPITCH + 12;

enum RgGenKind { RG_PALETTE, RG_COPY, RG_MASKS };

struct RgChannel {
    int In;
    uint32_t Keep;
    int Out;
};

struct RgbGen {
    const BlitProgram* P;
    RgGenKind Kind;
    int SrcBpp;
    int SrcBytes;      // 0 for pixels smaller than a byte
    int DstBytes;
    int EntryBytes;    // palette table entries
    bool Swap;
    bool Second;       // the plain copy's program 2
    int SkipPixels;    // program 2: source pixels of a block along the line
    int Block;
    RgChannel Channels[3];
    bool Flip;
};

bool RgSameLayout(const BlitProgram* p) {
    return p->SrcBpp == p->DstBpp && p->SrcFormat.RMask == p->DstFormat.RMask &&
           p->SrcFormat.GMask == p->DstFormat.GMask && p->SrcFormat.BMask == p->DstFormat.BMask &&
           (p->SrcFormat.Flags & PF_INVERTED) == (p->DstFormat.Flags & PF_INVERTED);
}

int RgColumn(const RgbGen& g, int i) { return (i * g.P->ScaleX) >> 4; }

RgbGen RgSetup(const BlitProgram* p) {
    RgbGen g{};
    g.P = p;
    g.SrcBpp = p->SrcBpp;
    g.SrcBytes = p->SrcBpp >= 8 ? p->SrcBpp / 8 : 0;
    g.DstBytes = p->DstBpp / 8;
    g.Swap = p->Swap != 0;
    const bool palette = (p->SrcFormat.Flags & PF_PALETTE) != 0;
    const bool plain = p->ScaleX == BLIT_CODE_ONE && p->ScaleY == BLIT_CODE_ONE &&
                       p->DstBpp == 16 && RgSameLayout(p);
    g.Kind = palette ? RG_PALETTE : RgSameLayout(p) ? RG_COPY : RG_MASKS;
    g.EntryBytes = g.DstBytes == 2 ? 2 : 4;
    g.Second = plain && p->Variant;
    g.SkipPixels = g.Swap ? 2 : 4;
    // Groups of four; a block ends where the source is back in phase, in whole bytes.
    const int code = p->ScaleX;
    int n = code % 2 ? 16 : code % 4 == 2 ? 8 : 4;
    while (((int64_t(n) * code >> 4) * g.SrcBpp) % 8 != 0)
        n *= 2;
    g.Block = n;
    for (int k = 0; k < 3; ++k) {
        const int in = p->SrcMaskBits[k], out = p->DstMaskBits[k];
        const int keep = in < out ? in : out;
        if (!keep)
            continue;
        g.Channels[k] = {p->SrcMaskShift[k] + in - keep,
                         keep < 32 ? (uint32_t(1) << keep) - 1 : 0xFFFFFFFFu,
                         p->DstMaskShift[k] + out - keep};
    }
    g.Flip = ((p->SrcFormat.Flags ^ p->DstFormat.Flags) & PF_INVERTED) != 0;
    return g;
}

// The address CUR + offset into RG_ADDR when the offset does not fit the load's field.
int RgBase(int offset, int limit, int* at) {
    if (offset >= -limit && offset <= limit) {
        *at = offset;
        return RG_CUR;
    }
    AddConst(RG_ADDR, RG_CUR, offset);
    *at = 0;
    return RG_ADDR;
}

// Source pixel i of the block (phase: pixels before the start in its first byte) into RG_V,
// converted to the destination pixel.
void RgPixel(const RgbGen& g, int i, int phase) {
    const int column = RgColumn(g, i);
    int at = 0;
    if (g.Kind == RG_PALETTE) {
        if (g.SrcBytes) {
            int base = RgBase(column, 4095, &at);
            LoadSourceByte(RG_U, base, at);
        } else {
            const int bit = (phase + column) * g.SrcBpp;
            int base = RgBase(bit >> 3, 4095, &at);
            LoadSourceByte(RG_U, base, at);
            const int shift = 8 - g.SrcBpp - (bit & 7);
            if (shift)
                Move(RG_U, RG_U, CODEGEN_SHIFT_LSR, shift);
            CodeGenEmitImm(CODEGEN_AND, RG_U, RG_U, (1 << g.SrcBpp) - 1);
        }
        if (g.EntryBytes == 2) {
            Op(CODEGEN_ADD, RG_T, RG_TAB, RG_U, CODEGEN_SHIFT_LSL, 1);
            CodeGenSetHalfAccess();
            CodeGenEmitImm(CODEGEN_LOAD, RG_V, RG_T, 0);
        } else {
            CodeGenEmitReg(CODEGEN_LOAD, RG_V, RG_TAB, RG_U, CODEGEN_SHIFT_LSL, 2);
        }
        return;
    }
    const int offset = column * g.SrcBytes;
    switch (g.SrcBytes) {
    case 1: {
        int base = RgBase(offset, 4095, &at);
        LoadSourceByte(RG_V, base, at);
        break;
    }
    case 2: {
        int base = RgBase(offset, 255, &at);
        CodeGenAllowReorder();
        CodeGenSetHalfAccess();
        CodeGenEmitImm(CODEGEN_LOAD, RG_V, base, at);
        break;
    }
    case 3: {
        int base = RgBase(offset, 4093, &at);
        LoadSourceByte(RG_V, base, at);
        LoadSourceByte(RG_T, base, at + 1);
        Op(CODEGEN_ORR, RG_V, RG_V, RG_T, CODEGEN_SHIFT_LSL, 8);
        LoadSourceByte(RG_T, base, at + 2);
        Op(CODEGEN_ORR, RG_V, RG_V, RG_T, CODEGEN_SHIFT_LSL, 16);
        break;
    }
    default: {
        int base = RgBase(offset, 4095, &at);
        CodeGenAllowReorder();
        CodeGenEmitImm(CODEGEN_LOAD, RG_V, base, at);
        break;
    }
    }
    if (g.Kind == RG_COPY)
        return;
    // Each channel's kept top bits moved to the top of its destination field.
    bool first = true;
    for (const RgChannel& c : g.Channels) {
        if (!c.Keep)
            continue;
        if (c.In)
            Move(RG_T, RG_V, CODEGEN_SHIFT_LSR, c.In);
        CodeGenEmitImm(CODEGEN_AND, RG_T, c.In ? RG_T : RG_V, int32_t(c.Keep));
        if (first)
            Move(RG_OUT, RG_T, CODEGEN_SHIFT_LSL, c.Out);
        else
            Op(CODEGEN_ORR, RG_OUT, RG_OUT, RG_T, CODEGEN_SHIFT_LSL, c.Out);
        first = false;
    }
    if (first)
        CodeGenEmitImm(CODEGEN_MOV, RG_OUT, NONE, 0);
    if (g.Flip)
        CodeGenEmitReg(CODEGEN_MVN, RG_V, NONE, RG_OUT, CODEGEN_SHIFT_LSL, 0);
    else
        Move(RG_V, RG_OUT);
}

// The pixel in RG_V at the destination; the destination moves to the next column.
void RgStore(const RgbGen& g) {
    const int step = g.P->StepX * g.DstBytes;
    if (g.DstBytes == 3) {
        CodeGenSetByteAccess();
        CodeGenEmitImm(CODEGEN_STORE, RG_V, RG_DST, 0);
        Move(RG_T, RG_V, CODEGEN_SHIFT_LSR, 8);
        CodeGenSetByteAccess();
        CodeGenEmitImm(CODEGEN_STORE, RG_T, RG_DST, 1);
        Move(RG_T, RG_V, CODEGEN_SHIFT_LSR, 16);
        CodeGenSetByteAccess();
        CodeGenEmitImm(CODEGEN_STORE, RG_T, RG_DST, 2);
        if (g.Swap)
            Op(CODEGEN_ADD, RG_DST, RG_DST, RG_PITCH);
        else
            CodeGenEmitImm(CODEGEN_ADD, RG_DST, RG_DST, step);
        return;
    }
    if (g.DstBytes == 2)
        CodeGenSetHalfAccess();
    if (g.Swap)
        CodeGenEmitReg(CODEGEN_STORE_POST, RG_V, RG_DST, RG_PITCH, CODEGEN_SHIFT_LSL, 0);
    else
        CodeGenEmitImm(CODEGEN_STORE_POST, RG_V, RG_DST, step);
}

// Program 2 of the plain copy: the block of SkipPixels source pixels on this line and on
// the other line of its pair; when every word equals the earlier frame's, the block is not
// stored and the destination moves past it.
void RgSkipUnchanged(const RgbGen& g, int i, CodeItem* next) {
    LoadFrame(RG_U, RA_OFFSET);
    CodeGenEmitImm(CODEGEN_MOV, RG_ACC, NONE, 0);
    const int words = g.SkipPixels * 2 / 4;
    for (int line = 0; line < 2; ++line) {
        int base = RG_CUR;
        if (line) {
            Op(CODEGEN_ADD, RG_ADDR, RG_CUR, RG_OTHER);
            base = RG_ADDR;
        }
        for (int w = 0; w < words; ++w) {
            const int offset = RgColumn(g, i) * 2 + 4 * w;
            CodeGenAllowReorder();
            CodeGenEmitImm(CODEGEN_LOAD, RG_V, base, offset);
            Op(CODEGEN_ADD, RG_T, base, RG_U);
            CodeGenAllowReorder();
            CodeGenEmitImm(CODEGEN_LOAD, RG_T, RG_T, offset);
            Op(CODEGEN_EOR, RG_V, RG_V, RG_T);
            Op(CODEGEN_ORR, RG_ACC, RG_ACC, RG_V);
        }
    }
    CodeGenEmitImm(CODEGEN_CMP, NONE, RG_ACC, 0);
    if (g.Swap) {
        CodeGenSetCondition(CODEGEN_COND_EQ);
        Op(CODEGEN_ADD, RG_DST, RG_DST, RG_PITCH, CODEGEN_SHIFT_LSL, 1);
    } else {
        CodeGenSetCondition(CODEGEN_COND_EQ);
        CodeGenEmitImm(CODEGEN_ADD, RG_DST, RG_DST, g.SkipPixels * 2 * g.P->StepX);
    }
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_EQ, next);
}

// The line passes for one source phase, from the first line to the routine's exit.
void RgLines(const RgbGen& g, int phase, CodeItem* exit) {
    CodeItem* lineTop = CodeGenNewLabel(1);
    CodeItem* lineEnd = CodeGenNewLabel(0);
    LoadFrame(RG_T, RF_ROWSPAN);
    Op(CODEGEN_ADD, RG_LEND, RG_DST, RG_T);
    // The source line of this destination line: the whole lines of the position.
    LoadFrame(RG_T, RF_POS);
    Move(RG_T, RG_T, CODEGEN_SHIFT_ASR, 4);
    LoadFrame(RG_U, RA_SPITCH);
    Mul(RG_CUR, RG_T, RG_U);
    Op(CODEGEN_ADD, RG_CUR, RG_CUR, RG_BASE);
    if (g.Second) {
        // Blocks are two lines deep: the other line is below on even lines, above on odd.
        CodeGenEmitImm(CODEGEN_TST, NONE, RG_T, 1);
        Move(RG_OTHER, RG_U);
        CodeGenSetCondition(CODEGEN_COND_NE);
        CodeGenEmitImm(CODEGEN_RSB, RG_OTHER, RG_U, 0);
    }
    CodeItem* blockTop = CodeGenNewLabel(1);
    CodeItem* skipped = nullptr;
    for (int i = 0; i < g.Block; ++i) {
        if (g.Second && i % g.SkipPixels == 0) {
            skipped = CodeGenNewLabel(0);
            RgSkipUnchanged(g, i, skipped);
        }
        RgPixel(g, i, phase);
        RgStore(g);
        if (g.Second && (i + 1) % g.SkipPixels == 0)
            CodeGenAppend(skipped);
        if ((i + 1) % 4)
            continue;
        if (i + 1 < g.Block) {
            Op(CODEGEN_CMP, NONE, RG_DST, RG_LEND);
            CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_EQ, lineEnd);
        } else {
            AddConst(RG_CUR, RG_CUR, (RgColumn(g, g.Block) * g.SrcBpp) >> 3);
            Op(CODEGEN_CMP, NONE, RG_DST, RG_LEND);
            CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, blockTop);
        }
    }
    CodeGenAppend(lineEnd);
    LoadFrame(RG_T, RF_CORR);
    Op(CODEGEN_ADD, RG_DST, RG_DST, RG_T);
    LoadFrame(RG_T, RF_POS);
    AddConst(RG_T, RG_T, g.P->ScaleY);
    StoreFrame(RG_T, RF_POS);
    LoadFrame(RG_T, RF_END);
    Op(CODEGEN_CMP, NONE, RG_DST, RG_T);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, lineTop);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_ALWAYS, exit);
}

}  // namespace

bool BlitGenRgbServes(const BlitProgram* p) {
    if (p->Rule != BLIT_RULE_RGB || !p->Entry)
        return false;
    const bool palette = (p->SrcFormat.Flags & PF_PALETTE) != 0;
    if (palette)
        return p->Table && (p->SrcBpp == 1 || p->SrcBpp == 2 || p->SrcBpp == 4 || p->SrcBpp == 8);
    return p->SrcBpp % 8 == 0 && p->SrcBpp >= 8 && p->SrcBpp <= 32;
}

void BlitGenRgb(BlitProgram* program) {
    const RgbGen g = RgSetup(program);
    const BlitProgram* p = program;
    const int step = p->StepX * g.DstBytes;
    CodeGenEmitPrologue();
    CodeGenEmitImm(CODEGEN_SUB, SP, SP, RF_SIZE);
    CodeGenEmitImm(CODEGEN_LOAD, RG_DST, 1, 0);
    CodeGenEmitImm(CODEGEN_LOAD, RG_BASE, 2, 0);
    StoreFrame(3, RF_DPITCH);
    if (g.Swap)
        Move(RG_PITCH, 3);
    // One pass: width x the column step; then on to the next destination line.
    LoadFrame(RG_U, RF_DPITCH);
    LoadFrame(RG_V, RA_WIDTH);
    if (g.Swap) {
        Mul(RG_T, RG_V, RG_U);
        StoreFrame(RG_T, RF_ROWSPAN);
        CodeGenEmitImm(CODEGEN_RSB, RG_T, RG_T, 0);
        AddConst(RG_T, RG_T, step);
    } else {
        CodeGenEmitMulConst(RG_T, RG_V, g.DstBytes);
        if (step < 0)
            CodeGenEmitImm(CODEGEN_RSB, RG_T, RG_T, 0);
        StoreFrame(RG_T, RF_ROWSPAN);
        Op(CODEGEN_RSB, RG_T, RG_T, RG_U);
    }
    StoreFrame(RG_T, RF_CORR);
    LoadFrame(RG_V, RA_HEIGHT);
    if (g.Swap) {
        CodeGenEmitMulConst(RG_T, RG_V, g.DstBytes);
        if (step < 0)
            CodeGenEmitImm(CODEGEN_RSB, RG_T, RG_T, 0);
    } else {
        Mul(RG_T, RG_V, RG_U);
    }
    Op(CODEGEN_ADD, RG_T, RG_T, RG_DST);
    StoreFrame(RG_T, RF_END);
    if (g.Kind == RG_PALETTE) {
        CodeGenEmitLabelRef(CODEGEN_LOAD, RG_TAB,
                            Literal(uint32_t(reinterpret_cast<uintptr_t>(p->Table))), 0);
        EmitLiteralsInline();
    }
    CodeGenEmitImm(CODEGEN_MOV, RG_T, NONE, 0);
    StoreFrame(RG_T, RF_POS);
    CodeItem* exit = CodeGenNewLabel(0);
    const int phases = g.SrcBytes ? 1 : 8 / g.SrcBpp;
    if (phases == 1) {
        RgLines(g, 0, exit);
    } else {
        // The phase the blitter set for this call picks the loop built for it.
        CodeGenEmitImm(CODEGEN_LOAD, RG_ACC, RG_PROGRAM, int32_t(offsetof(BlitProgram, SrcPhase)));
        CodeItem* loops[8] = {};
        for (int ph = 0; ph < phases; ++ph)
            loops[ph] = CodeGenNewLabel(0);
        for (int ph = 0; ph < phases; ++ph) {
            CodeGenEmitImm(CODEGEN_CMP, NONE, RG_ACC, ph);
            CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_EQ, loops[ph]);
        }
        CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_ALWAYS, exit);
        for (int ph = 0; ph < phases; ++ph) {
            CodeGenAppend(loops[ph]);
            RgLines(g, ph, exit);
        }
    }
    CodeGenAppend(exit);
    CodeGenEmitImm(CODEGEN_ADD, SP, SP, RF_SIZE);
    CodeGenEmitEpilogue();
    EmitLiterals();
}
