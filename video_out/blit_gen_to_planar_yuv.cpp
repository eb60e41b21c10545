// The planar YUV destination generator: RGB frames (16, 24 and 32 bits) and 8-bit palette
// frames, and planar YUV frames with the same chroma subsampling or a finer one, into planar
// YUV at 1:1 in every direction. The planes are filled one after another (U, V, then Y),
// each by a pass over its own lines; a line's samples are made a group at a time (two, or
// as many as fill whole source bytes):
// - RGB: the channel fields cut to their top bits and weighed in 32nds, the luma moved by
//   the brightness step; palette: the index through the plane's part of the palette's YUV
//   table. Indices of 1, 2 and 4 bits start at a phase within their byte that the blitter
//   sets per call: the passes are built once per phase and the routine enters the ones of
//   the call's phase;
// - planar YUV: the sample through the plane's part of the adjustment table, or the
//   brightness step on the luma; dithered luma through the table with the ordered steps of
//   its place; chroma reduced by taking every second sample or line, or, where only the
//   lines halve, by the truncating average of two lines. The second program of the copies
//   walks each plane in blocks of 4 x 4 samples and redraws only those holding a sample
//   that moved outside its two low bits since the earlier frame.
// The tables stay in the program (the portable routine, kept when a build comes out empty,
// reads them too); their address is a literal.
//
// Registers: r0 the sample, r1-r3 scratch (the R, G, B fields), r4 the source, r5 the
// destination, r6 the line end, r7 the table, r8 and r9 the ordered dither steps of even
// and odd columns, r10 the destination column step (turned), r11 the source pitch (the
// averaged line below). Block passes: r8 the destination line step, r10 the column step,
// r11 the source pitch, r12 the earlier frame's offset, lr the lines of the block row.
#include <cstddef>
#include <cstdint>

#include "runtime/codegen.h"
#include "video_out/blit_gen.h"

namespace {

using namespace blitgen;

enum : int {
    TP_V = 0,
    TP_R = 1,
    TP_G = 2,
    TP_B = 3,
    TP_IN = 4,
    TP_OUT = 5,
    TP_LEND = 6,
    TP_TAB = 7,
    TP_EVEN = 8,
    TP_ODD = 9,
    TP_COL = 10,
    TP_SPK = 11,
    TP_EARLIER = 12,
    TP_LINES = 14,
    TP_LSTEP = 8,
};

// The frame (36 bytes).
enum : int {
    TPF_DST = 0,     // the destination plane array
    TPF_SRC = 4,     // the source plane array
    TPF_DPITCH = 8,
    TPF_DCORR = 12,  // destination: from a line's end to the next line's start
    TPF_SCORR = 16,  // source, likewise
    TPF_END = 20,
    TPF_LSPAN = 24,
    TPF_SPITCH = 28,  // the source plane's pitch
    TPF_LEFT = 32,    // block passes: lines not yet drawn
    TPF_TAIL = 36,    // block passes: samples of the narrow last block (0 or 2)
    TPF_SIZE = 40,
};
constexpr int TPA_SPITCH = TPF_SIZE + SAVED_BYTES;
constexpr int TPA_WIDTH = TPA_SPITCH + 4;
constexpr int TPA_HEIGHT = TPA_SPITCH + 8;
constexpr int TPA_EARLIER = TPA_SPITCH + 12;

enum TpKind { TP_RGB, TP_PALETTE, TP_COPY, TP_AVERAGE };

// One plane pass.
struct TpPass {
    int Plane;          // destination plane
    int SrcPlane;       // source plane
    TpKind Kind;
    int WidthShift, HeightShift;  // the pass's samples and lines from width and height
    int SampleStep;     // source bytes per sample
    int SampleBits;     // source bits per sample (indices below a byte)
    int IndexBits;      // palette: bits of an index
    int Phase;          // palette: bits before the first index in its byte
    int Group;          // samples made per loop step
    int LineShift;      // source lines per line (as a shift)
    int DstPitchShift;  // the destination plane's pitch shift
    int SrcPitchShift;  // the source plane's pitch shift
    bool Dither;        // ordered dither through the table (luma copy)
    int TablePart;      // -1: none
    int Step;           // brightness step on the value (clamped to 0..255), 0: none
};

struct TpGen {
    const BlitProgram* P;
    bool Swap;
    // RGB: ((pixel >> In) & Keep) << Up per channel.
    int In[3], Keep[3], Up[3];
};

// The R, G, B fields of the pixel at in + offset, at 8 bits, into r1-r3.
void TpRgbFields(const TpGen& g, int offset) {
    const int bytes = g.P->SrcBpp / 8;
    LoadSourceByte(TP_V, TP_IN, offset);
    for (int k = 1; k < bytes; ++k) {
        LoadSourceByte(TP_R, TP_IN, offset + k);
        Op(CODEGEN_ORR, TP_V, TP_V, TP_R, CODEGEN_SHIFT_LSL, 8 * k);
    }
    const int regs[3] = {TP_R, TP_G, TP_B};
    for (int c = 0; c < 3; ++c) {
        if (!g.Keep[c]) {
            CodeGenEmitImm(CODEGEN_MOV, regs[c], NONE, 0);
            continue;
        }
        Move(regs[c], TP_V, CODEGEN_SHIFT_LSR, g.In[c]);
        CodeGenEmitImm(CODEGEN_AND, regs[c], regs[c], g.Keep[c]);
        if (g.Up[c])
            Move(regs[c], regs[c], CODEGEN_SHIFT_LSL, g.Up[c]);
    }
}

// The plane's weighed sum of r1-r3 into r0: Y = ((8R + 16G + 3B) >> 5) + 16,
// U = ((14B - 5R - 9G) >> 5) + 128, V = ((14R - 12G - 2B) >> 5) + 128.
void TpWeigh(int plane) {
    const int lsl = CODEGEN_SHIFT_LSL;
    if (plane == 0) {
        Move(TP_V, TP_R, lsl, 3);
        Op(CODEGEN_ADD, TP_V, TP_V, TP_G, lsl, 4);
        Op(CODEGEN_ADD, TP_V, TP_V, TP_B);
        Op(CODEGEN_ADD, TP_V, TP_V, TP_B, lsl, 1);
    } else if (plane == 1) {
        Move(TP_V, TP_B, lsl, 4);
        Op(CODEGEN_SUB, TP_V, TP_V, TP_B, lsl, 1);
        Op(CODEGEN_SUB, TP_V, TP_V, TP_R);
        Op(CODEGEN_SUB, TP_V, TP_V, TP_R, lsl, 2);
        Op(CODEGEN_SUB, TP_V, TP_V, TP_G);
        Op(CODEGEN_SUB, TP_V, TP_V, TP_G, lsl, 3);
    } else {
        Move(TP_V, TP_R, lsl, 4);
        Op(CODEGEN_SUB, TP_V, TP_V, TP_R, lsl, 1);
        Op(CODEGEN_SUB, TP_V, TP_V, TP_G, lsl, 3);
        Op(CODEGEN_SUB, TP_V, TP_V, TP_G, lsl, 2);
        Op(CODEGEN_SUB, TP_V, TP_V, TP_B, lsl, 1);
    }
    Move(TP_V, TP_V, CODEGEN_SHIFT_ASR, 5);
    CodeGenEmitImm(CODEGEN_ADD, TP_V, TP_V, plane == 0 ? 16 : 128);
}

// The brightness step with the clamp to 0..255.
void TpStep(int step) {
    if (!step)
        return;
    AddConst(TP_V, TP_V, step);
    CodeGenEmitImm(CODEGEN_CMP, NONE, TP_V, 0);
    CodeGenSetCondition(CODEGEN_COND_LT);
    CodeGenEmitImm(CODEGEN_MOV, TP_V, NONE, 0);
    CodeGenEmitImm(CODEGEN_CMP, NONE, TP_V, 255);
    CodeGenSetCondition(CODEGEN_COND_GT);
    CodeGenEmitImm(CODEGEN_MOV, TP_V, NONE, 255);
}

// r0 = the table byte at part + r0.
void TpLookup(int part) {
    if (part)
        AddConst(TP_V, TP_V, part);
    CodeGenSetByteAccess();
    CodeGenEmitReg(CODEGEN_LOAD, TP_V, TP_TAB, TP_V, CODEGEN_SHIFT_LSL, 0);
}

// Sample s (0 or 1) of the pair: made, stored, the destination moved on.
void TpSample(const TpGen& g, const TpPass& pass, int s) {
    int offset = s * pass.SampleStep;
    switch (pass.Kind) {
    case TP_RGB:
        TpRgbFields(g, offset);
        TpWeigh(pass.Plane);
        TpStep(pass.Step);
        break;
    case TP_PALETTE: {
        const int bit = pass.Phase + s * pass.SampleBits;
        const int shift = 8 - pass.IndexBits - (bit & 7);
        offset = bit >> 3;
        LoadSourceByte(TP_V, TP_IN, offset);
        if (shift)
            Move(TP_V, TP_V, CODEGEN_SHIFT_LSR, shift);
        if (shift + pass.IndexBits < 8)
            CodeGenEmitImm(CODEGEN_AND, TP_V, TP_V, (1 << pass.IndexBits) - 1);
        TpLookup(pass.TablePart);
        break;
    }
    case TP_COPY:
        LoadSourceByte(TP_V, TP_IN, offset);
        if (pass.Dither) {
            Op(CODEGEN_ADD, TP_V, TP_V, s & 1 ? TP_ODD : TP_EVEN);
            TpLookup(0);
        } else if (pass.TablePart >= 0) {
            TpLookup(pass.TablePart);
        } else {
            TpStep(pass.Step);
        }
        break;
    case TP_AVERAGE:
        LoadSourceByte(TP_V, TP_IN, offset);
        Op(CODEGEN_ADD, TP_R, TP_IN, TP_SPK);
        LoadSourceByte(TP_R, TP_R, offset);
        Move(TP_V, TP_V, CODEGEN_SHIFT_LSR, 1);
        Op(CODEGEN_ADD, TP_V, TP_V, TP_R, CODEGEN_SHIFT_LSR, 1);
        if (pass.TablePart >= 0)
            TpLookup(pass.TablePart);
        break;
    }
    CodeGenSetByteAccess();
    if (g.Swap)
        CodeGenEmitReg(CODEGEN_STORE_POST, TP_V, TP_OUT, TP_COL, CODEGEN_SHIFT_LSL, 0);
    else if (g.P->StepX < 0)
        CodeGenEmitImm(CODEGEN_STORE_POST_SUB, TP_V, TP_OUT, 1);
    else
        CodeGenEmitImm(CODEGEN_STORE_POST, TP_V, TP_OUT, 1);
}

// A pitch of the plane: the magnitude shifted, the sign kept, into rd (from rs).
void TpPlanePitch(int rd, int rs, int shift) {
    if (shift)
        ChromaPitch(rd, rs, shift);
    else
        Move(rd, rs);
}

// The pass's plane pointers and pitches: destination and source into TP_OUT and TP_IN, the
// destination plane's pitch into TP_G, the source plane's into TP_SPK.
void TpLoadPassPlanes(const TpPass& pass) {
    LoadFrame(TP_R, TPF_DST);
    CodeGenEmitImm(CODEGEN_LOAD, TP_OUT, TP_R, 4 * pass.Plane);
    LoadFrame(TP_R, TPF_SRC);
    CodeGenEmitImm(CODEGEN_LOAD, TP_IN, TP_R, 4 * pass.SrcPlane);
    LoadFrame(TP_R, TPF_DPITCH);
    TpPlanePitch(TP_G, TP_R, pass.DstPitchShift);
    LoadFrame(TP_R, TPA_SPITCH);
    TpPlanePitch(TP_SPK, TP_R, pass.SrcPitchShift);
}

void TpEmitPass(const TpGen& g, const TpPass& pass) {
    const int step = g.P->StepX;
    TpLoadPassPlanes(pass);
    StoreFrame(TP_SPK, TPF_SPITCH);
    LoadFrame(TP_R, TPA_WIDTH);
    Move(TP_R, TP_R, CODEGEN_SHIFT_ASR, pass.WidthShift);
    LoadFrame(TP_B, TPA_HEIGHT);
    Move(TP_B, TP_B, CODEGEN_SHIFT_ASR, pass.HeightShift);
    // r1 samples, r2 destination pitch, r3 lines.
    if (g.Swap) {
        Move(TP_COL, TP_G);
        Mul(TP_V, TP_R, TP_G);
        StoreFrame(TP_V, TPF_LSPAN);
        CodeGenEmitImm(CODEGEN_RSB, TP_V, TP_V, 0);
        AddConst(TP_V, TP_V, step);
        StoreFrame(TP_V, TPF_DCORR);
        Move(TP_V, TP_B);
        if (step < 0)
            CodeGenEmitImm(CODEGEN_RSB, TP_V, TP_V, 0);
    } else {
        Move(TP_V, TP_R);
        if (step < 0)
            CodeGenEmitImm(CODEGEN_RSB, TP_V, TP_V, 0);
        StoreFrame(TP_V, TPF_LSPAN);
        Op(CODEGEN_RSB, TP_V, TP_V, TP_G);
        StoreFrame(TP_V, TPF_DCORR);
        Mul(TP_V, TP_B, TP_G);
    }
    Op(CODEGEN_ADD, TP_V, TP_V, TP_OUT);
    StoreFrame(TP_V, TPF_END);
    // The source moves on by its lines less the bytes read.
    Move(TP_V, TP_SPK, CODEGEN_SHIFT_LSL, pass.LineShift);
    if (pass.SampleBits % 8 == 0)
        CodeGenEmitMulConst(TP_G, TP_R, pass.SampleBits / 8);
    else
        Move(TP_G, TP_R, CODEGEN_SHIFT_LSR, __builtin_ctz(uint32_t(8 / pass.SampleBits)));
    Op(CODEGEN_SUB, TP_V, TP_V, TP_G);
    StoreFrame(TP_V, TPF_SCORR);
    if (pass.Dither) {
        CodeGenEmitImm(CODEGEN_MOV, TP_EVEN, NONE, 3);
        CodeGenEmitImm(CODEGEN_MOV, TP_ODD, NONE, 1);
    }

    CodeItem* lineTop = CodeGenNewLabel(1);
    LoadFrame(TP_V, TPF_LSPAN);
    Op(CODEGEN_ADD, TP_LEND, TP_OUT, TP_V);
    CodeItem* pairTop = CodeGenNewLabel(1);
    for (int s = 0; s < pass.Group; ++s)
        TpSample(g, pass, s);
    CodeGenEmitImm(CODEGEN_ADD, TP_IN, TP_IN, pass.Group * pass.SampleBits / 8);
    Op(CODEGEN_CMP, NONE, TP_OUT, TP_LEND);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, pairTop);
    LoadFrame(TP_V, TPF_DCORR);
    Op(CODEGEN_ADD, TP_OUT, TP_OUT, TP_V);
    LoadFrame(TP_V, TPF_SCORR);
    Op(CODEGEN_ADD, TP_IN, TP_IN, TP_V);
    if (pass.Dither) {
        // Odd lines take the steps 0 and 2, even ones 3 and 1.
        CodeGenEmitImm(CODEGEN_RSB, TP_EVEN, TP_EVEN, 3);
        CodeGenEmitImm(CODEGEN_RSB, TP_ODD, TP_ODD, 3);
    }
    LoadFrame(TP_V, TPF_END);
    Op(CODEGEN_CMP, NONE, TP_OUT, TP_V);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, lineTop);
}

// One block of a second-program copy: `cols` samples (4, or 2 for the narrow last block of
// a plane's line) on the block row's lines (1 to 4, in lr). The block is tested first and
// left as it stands when none of its samples moved outside its two low bits since the
// earlier frame. The source and destination pointers stay at the block's top-left corner
// until both move on by the block's width.
void TpEmitBlock(const TpPass& pass, int cols) {
    CodeItem* draw = CodeGenNewLabel(0);
    CodeItem* next = CodeGenNewLabel(0);
    Move(TP_R, TP_IN);
    for (int l = 0; l < 4; ++l) {
        Op(CODEGEN_ADD, TP_G, TP_R, TP_EARLIER);
        for (int c = 0; c < cols; ++c) {
            LoadSourceByte(TP_V, TP_R, c);
            LoadSourceByte(TP_B, TP_G, c);
            Op(CODEGEN_EOR, TP_V, TP_V, TP_B);
            CodeGenEmitImm(CODEGEN_TST, NONE, TP_V, 0xFC);
            CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, draw);
        }
        if (l < 3) {
            CodeGenEmitImm(CODEGEN_CMP, NONE, TP_LINES, l + 1);
            CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_EQ, next);
            Op(CODEGEN_ADD, TP_R, TP_R, TP_SPK);
        }
    }
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_ALWAYS, next);
    CodeGenAppend(draw);
    // Blocks start on even lines and columns: the ordered steps follow the place in the block.
    static constexpr int steps[2][2] = {{3, 1}, {0, 2}};
    Move(TP_R, TP_IN);
    Move(TP_G, TP_OUT);
    for (int l = 0; l < 4; ++l) {
        Move(TP_B, TP_G);
        for (int c = 0; c < cols; ++c) {
            LoadSourceByte(TP_V, TP_R, c);
            if (pass.Dither) {
                if (steps[l & 1][c & 1])
                    CodeGenEmitImm(CODEGEN_ADD, TP_V, TP_V, steps[l & 1][c & 1]);
                TpLookup(0);
            } else if (pass.TablePart >= 0) {
                TpLookup(pass.TablePart);
            } else {
                TpStep(pass.Step);
            }
            CodeGenSetByteAccess();
            CodeGenEmitReg(CODEGEN_STORE_POST, TP_V, TP_B, TP_COL, CODEGEN_SHIFT_LSL, 0);
        }
        if (l < 3) {
            CodeGenEmitImm(CODEGEN_CMP, NONE, TP_LINES, l + 1);
            CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_EQ, next);
            Op(CODEGEN_ADD, TP_R, TP_R, TP_SPK);
            Op(CODEGEN_ADD, TP_G, TP_G, TP_LSTEP);
        }
    }
    CodeGenAppend(next);
    CodeGenEmitImm(CODEGEN_ADD, TP_IN, TP_IN, cols);
    Op(CODEGEN_ADD, TP_OUT, TP_OUT, TP_COL, CODEGEN_SHIFT_LSL, cols == 4 ? 2 : 1);
}

// A plane of a second-program copy: rows of 4 x 4 blocks (the last row may hold fewer
// lines); a line of 2 modulo 4 samples, which only planes whose samples span four pixels
// can have, ends on a block two samples wide.
void TpEmitBlockPass(const TpGen& g, const TpPass& pass) {
    const int step = g.P->StepX;
    TpLoadPassPlanes(pass);
    if (g.Swap) {
        Move(TP_COL, TP_G);
        CodeGenEmitMovConst(TP_LSTEP, step);
    } else {
        CodeGenEmitMovConst(TP_COL, step);
        Move(TP_LSTEP, TP_G);
    }
    // r1 samples, r3 lines.
    LoadFrame(TP_R, TPA_WIDTH);
    Move(TP_R, TP_R, CODEGEN_SHIFT_ASR, pass.WidthShift);
    LoadFrame(TP_B, TPA_HEIGHT);
    Move(TP_B, TP_B, CODEGEN_SHIFT_ASR, pass.HeightShift);
    StoreFrame(TP_B, TPF_LEFT);
    const bool narrow = pass.WidthShift >= 2;
    if (narrow) {
        CodeGenEmitImm(CODEGEN_AND, TP_V, TP_R, 3);
        StoreFrame(TP_V, TPF_TAIL);
    }
    CodeGenEmitImm(CODEGEN_BIC, TP_V, TP_R, 3);
    Mul(TP_B, TP_V, TP_COL);
    StoreFrame(TP_B, TPF_LSPAN);
    // From a block row's end to the next row's start: four lines less the samples walked.
    Move(TP_V, TP_SPK, CODEGEN_SHIFT_LSL, 2);
    Op(CODEGEN_SUB, TP_V, TP_V, TP_R);
    StoreFrame(TP_V, TPF_SCORR);
    Mul(TP_V, TP_R, TP_COL);
    Move(TP_B, TP_LSTEP, CODEGEN_SHIFT_LSL, 2);
    Op(CODEGEN_SUB, TP_V, TP_B, TP_V);
    StoreFrame(TP_V, TPF_DCORR);
    LoadFrame(TP_EARLIER, TPA_EARLIER);

    CodeItem* rowTop = CodeGenNewLabel(1);
    CodeItem* tail = CodeGenNewLabel(0);
    CodeItem* rowEnd = CodeGenNewLabel(0);
    LoadFrame(TP_V, TPF_LEFT);
    CodeGenEmitImm(CODEGEN_CMP, NONE, TP_V, 4);
    CodeGenSetCondition(CODEGEN_COND_GE);
    CodeGenEmitImm(CODEGEN_MOV, TP_LINES, NONE, 4);
    CodeGenSetCondition(CODEGEN_COND_LT);
    Move(TP_LINES, TP_V);
    Op(CODEGEN_SUB, TP_V, TP_V, TP_LINES);
    StoreFrame(TP_V, TPF_LEFT);
    LoadFrame(TP_V, TPF_LSPAN);
    Op(CODEGEN_ADD, TP_LEND, TP_OUT, TP_V);
    Op(CODEGEN_CMP, NONE, TP_OUT, TP_LEND);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_EQ, tail);
    CodeItem* blockTop = CodeGenNewLabel(1);
    TpEmitBlock(pass, 4);
    Op(CODEGEN_CMP, NONE, TP_OUT, TP_LEND);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, blockTop);
    CodeGenAppend(tail);
    if (narrow) {
        LoadFrame(TP_V, TPF_TAIL);
        CodeGenEmitImm(CODEGEN_CMP, NONE, TP_V, 0);
        CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_EQ, rowEnd);
        TpEmitBlock(pass, 2);
    }
    CodeGenAppend(rowEnd);
    LoadFrame(TP_V, TPF_DCORR);
    Op(CODEGEN_ADD, TP_OUT, TP_OUT, TP_V);
    LoadFrame(TP_V, TPF_SCORR);
    Op(CODEGEN_ADD, TP_IN, TP_IN, TP_V);
    LoadFrame(TP_V, TPF_LEFT);
    CodeGenEmitImm(CODEGEN_CMP, NONE, TP_V, 0);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, rowTop);
}

int TpLumaStep(int brightness) { return brightness < -127 ? -127 : brightness > 127 ? 127 : brightness; }

bool TpRgbSource(const BlitProgram* p) {
    return !(p->SrcFormat.Flags & PF_PALETTE) &&
           (p->SrcBpp == 16 || p->SrcBpp == 24 || p->SrcBpp == 32);
}

// The passes of one source phase (indices below a byte), U, V and then Y.
void TpEmitPasses(const TpGen& g, TpPass passes[3], int phase, bool blocks) {
    for (int k = 0; k < 3; ++k) {
        passes[k].Phase = phase * passes[k].IndexBits;
        if (blocks)
            TpEmitBlockPass(g, passes[k]);
        else
            TpEmitPass(g, passes[k]);
    }
}

// The passes from RGB or palette indices: each component's bits and where they sit, and per
// plane its subsampling and table part. More than one phase for indices below a byte.
void TpPlanRgbPasses(TpGen* g, TpPass passes[3], int* phases) {
    const BlitProgram* p = g->P;
    const bool palette = (p->SrcFormat.Flags & PF_PALETTE) != 0;
    for (int c = 0; c < 3; ++c) {
        const int bits = p->SrcMaskBits[c];
        const int kept = bits < 8 ? bits : 8;
        g->In[c] = p->SrcMaskShift[c] + bits - kept;
        g->Keep[c] = kept ? (1 << kept) - 1 : 0;
        g->Up[c] = 8 - kept;
    }
    if (palette && p->SrcBpp < 8)
        *phases = 8 / p->SrcBpp;
    static constexpr int parts[3] = {0, 260, 516};
    for (int k = 0; k < 3; ++k) {
        const int plane = k == 2 ? 0 : k + 1;  // U, V, then Y
        const int cx = plane ? (g->Swap ? p->DstChromaY : p->DstChromaX) : 0;
        const int cy = plane ? (g->Swap ? p->DstChromaX : p->DstChromaY) : 0;
        TpPass& pass = passes[k];
        pass.Plane = plane;
        pass.SrcPlane = 0;
        pass.Kind = palette ? TP_PALETTE : TP_RGB;
        pass.WidthShift = cx;
        pass.HeightShift = cy;
        pass.SampleBits = p->SrcBpp << cx;
        pass.SampleStep = pass.SampleBits / 8;
        pass.IndexBits = p->SrcBpp;
        // Enough samples to end on a byte: the pass's samples are a multiple of it, the
        // width being a multiple of 8.
        pass.Group = pass.SampleBits >= 4 ? 2 : 8 / pass.SampleBits;
        pass.LineShift = cy;
        pass.DstPitchShift = plane ? p->DstChromaPitch : 0;
        pass.SrcPitchShift = 0;
        pass.TablePart = palette ? parts[plane] : -1;
        pass.Step = !palette && plane == 0 ? TpLumaStep(p->Fx.Brightness) : 0;
    }
}

// The passes from planar YUV: copies, or reductions into 4:2:0. True when the passes redraw
// changed blocks only.
bool TpPlanCopyPasses(const BlitProgram* p, TpPass passes[3]) {
    const bool same = p->SrcChromaX == p->DstChromaX && p->SrcChromaY == p->DstChromaY;
    const bool xDown = !same && p->SrcChromaX == 0;
    const bool yDown = !same && p->SrcChromaY == 0;
    // The second program redraws changed blocks of the copies; a reduction draws everything.
    const bool blocks = same && p->Variant;
    static constexpr int parts[3] = {0, 260, 516};
    for (int k = 0; k < 3; ++k) {
        const int plane = k == 2 ? 0 : k + 1;
        TpPass& pass = passes[k];
        pass.Plane = plane;
        pass.SrcPlane = plane;
        pass.Kind = TP_COPY;
        pass.SampleStep = 1;
        pass.Group = 2;
        pass.DstPitchShift = plane ? p->DstChromaPitch : 0;
        pass.SrcPitchShift = plane ? p->SrcChromaPitch : 0;
        pass.TablePart = p->Table ? parts[plane] : -1;
        pass.Step = !p->Table && plane == 0 ? TpLumaStep(p->Fx.Brightness) : 0;
        pass.Dither = plane == 0 && p->Table && (p->Fx.Flags & BLITFX_DITHER);
        if (plane != 0) {
            if (same) {
                pass.WidthShift = p->SrcChromaX;
                pass.HeightShift = p->SrcChromaY;
            } else {
                // Into 4:2:0: every second sample across, every second line down, or the
                // average of two lines where only the lines halve.
                pass.WidthShift = pass.HeightShift = 1;
                pass.SampleStep = xDown ? 2 : 1;
                pass.LineShift = yDown ? 1 : 0;
                if (yDown && !xDown)
                    pass.Kind = TP_AVERAGE;
            }
        }
        pass.SampleBits = 8 * pass.SampleStep;
    }
    return blocks;
}

}  // namespace

bool BlitGenToPlanarYuvServes(const BlitProgram* p) {
    if (!p->Entry)
        return false;
    if (p->Rule == BLIT_RULE_RGB_TO_PLANAR) {
        if (p->SrcFormat.Flags & PF_PALETTE)
            return (p->SrcBpp == 1 || p->SrcBpp == 2 || p->SrcBpp == 4 || p->SrcBpp == 8) &&
                   p->Table;
        return TpRgbSource(p);
    }
    return p->Rule == BLIT_RULE_PLANAR_TO_PLANAR;
}

void BlitGenToPlanarYuv(BlitProgram* program) {
    const BlitProgram* p = program;
    TpGen g{};
    g.P = p;
    g.Swap = p->Swap != 0;
    TpPass passes[3] = {};
    int phases = 1;
    bool blocks = false;
    if (p->Rule == BLIT_RULE_RGB_TO_PLANAR)
        TpPlanRgbPasses(&g, passes, &phases);
    else
        blocks = TpPlanCopyPasses(p, passes);

    CodeGenEmitPrologue();
    CodeGenEmitImm(CODEGEN_SUB, SP, SP, TPF_SIZE);
    StoreFrame(1, TPF_DST);
    StoreFrame(2, TPF_SRC);
    StoreFrame(3, TPF_DPITCH);
    if (p->Table) {
        CodeGenEmitLabelRef(CODEGEN_LOAD, TP_TAB,
                            Literal(uint32_t(reinterpret_cast<uintptr_t>(p->Table))), 0);
        EmitLiteralsInline();
    }
    if (phases == 1) {
        TpEmitPasses(g, passes, 0, blocks);
    } else {
        // The phase the blitter set for this call picks the passes built for it.
        CodeItem* exit = CodeGenNewLabel(0);
        CodeItem* starts[8] = {};
        CodeGenEmitImm(CODEGEN_LOAD, TP_V, TP_V, int32_t(offsetof(BlitProgram, SrcPhase)));
        for (int ph = 0; ph < phases; ++ph) {
            starts[ph] = CodeGenNewLabel(0);
            CodeGenEmitImm(CODEGEN_CMP, NONE, TP_V, ph);
            CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_EQ, starts[ph]);
        }
        CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_ALWAYS, exit);
        for (int ph = 0; ph < phases; ++ph) {
            CodeGenAppend(starts[ph]);
            TpEmitPasses(g, passes, ph, false);
            CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_ALWAYS, exit);
        }
        CodeGenAppend(exit);
    }
    CodeGenEmitImm(CODEGEN_ADD, SP, SP, TPF_SIZE);
    CodeGenEmitEpilogue();
    EmitLiterals();
}
