// The planar YUV destination generator: RGB frames (16, 24 and 32 bits) and 8-bit palette
// frames, and planar YUV frames with the same chroma subsampling or a finer one, into planar
// YUV at 1:1 in every direction. The planes are filled one after another (U, V, then Y),
// each by a pass over its own lines; a line's samples are made two at a time:
// - RGB: the channel fields cut to their top bits and weighed in 32nds, the luma moved by
//   the brightness step; palette: the index through the plane's part of the palette's YUV
//   table;
// - planar YUV: the sample through the plane's part of the adjustment table, or the
//   brightness step on the luma; dithered luma through the table with the ordered steps of
//   its place; chroma reduced by taking every second sample or line, or, where only the
//   lines halve, by the truncating average of two lines.
// The tables stay in the program (the portable routine, kept when a build comes out empty,
// reads them too); their address is a literal.
//
// Registers: r0 the sample, r1-r3 scratch (the R, G, B fields), r4 the source, r5 the
// destination, r6 the line end, r7 the table, r8 and r9 the ordered dither steps of even
// and odd columns, r10 the destination column step (turned), r11 the source pitch (the
// averaged line below).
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
    TPF_SIZE = 32,
};
constexpr int TPA_SPITCH = TPF_SIZE + SAVED_BYTES;
constexpr int TPA_WIDTH = TPA_SPITCH + 4;
constexpr int TPA_HEIGHT = TPA_SPITCH + 8;

enum TpKind { TP_RGB, TP_PALETTE, TP_COPY, TP_AVERAGE };

// One plane pass.
struct TpPass {
    int Plane;          // destination plane
    int SrcPlane;       // source plane
    TpKind Kind;
    int WidthShift, HeightShift;  // the pass's samples and lines from width and height
    int SampleStep;     // source bytes per sample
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
    const int offset = s * pass.SampleStep;
    switch (pass.Kind) {
    case TP_RGB:
        TpRgbFields(g, offset);
        TpWeigh(pass.Plane);
        TpStep(pass.Step);
        break;
    case TP_PALETTE:
        LoadSourceByte(TP_V, TP_IN, offset);
        TpLookup(pass.TablePart);
        break;
    case TP_COPY:
        LoadSourceByte(TP_V, TP_IN, offset);
        if (pass.Dither) {
            Op(CODEGEN_ADD, TP_V, TP_V, s ? TP_ODD : TP_EVEN);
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

void TpEmitPass(const TpGen& g, const TpPass& pass) {
    const int step = g.P->StepX;
    // Pointers and the plane's pitches.
    LoadFrame(TP_R, TPF_DST);
    CodeGenEmitImm(CODEGEN_LOAD, TP_OUT, TP_R, 4 * pass.Plane);
    LoadFrame(TP_R, TPF_SRC);
    CodeGenEmitImm(CODEGEN_LOAD, TP_IN, TP_R, 4 * pass.SrcPlane);
    LoadFrame(TP_R, TPF_DPITCH);
    TpPlanePitch(TP_G, TP_R, pass.DstPitchShift);
    LoadFrame(TP_R, TPA_SPITCH);
    TpPlanePitch(TP_SPK, TP_R, pass.SrcPitchShift);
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
    // The source moves on by its lines less the samples read.
    Move(TP_V, TP_SPK, CODEGEN_SHIFT_LSL, pass.LineShift);
    CodeGenEmitMulConst(TP_G, TP_R, pass.SampleStep);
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
    TpSample(g, pass, 0);
    TpSample(g, pass, 1);
    CodeGenEmitImm(CODEGEN_ADD, TP_IN, TP_IN, 2 * pass.SampleStep);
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

int TpLumaStep(int brightness) { return brightness < -127 ? -127 : brightness > 127 ? 127 : brightness; }

bool TpRgbSource(const BlitProgram* p) {
    return !(p->SrcFormat.Flags & PF_PALETTE) &&
           (p->SrcBpp == 16 || p->SrcBpp == 24 || p->SrcBpp == 32);
}

}  // namespace

bool BlitGenToPlanarYuvServes(const BlitProgram* p) {
    if (!p->Entry)
        return false;
    if (p->Rule == BLIT_RULE_RGB_TO_PLANAR) {
        // Sub-byte palettes keep the portable routine (their phase varies per call).
        if (p->SrcFormat.Flags & PF_PALETTE)
            return p->SrcBpp == 8 && p->Table;
        return TpRgbSource(p);
    }
    if (p->Rule != BLIT_RULE_PLANAR_TO_PLANAR)
        return false;
    const bool same = p->SrcChromaX == p->DstChromaX && p->SrcChromaY == p->DstChromaY;
    // Program 2 of the equal copies keeps its 4 x 4 block test in the portable routine.
    return !(same && p->Variant);
}

void BlitGenToPlanarYuv(BlitProgram* program) {
    const BlitProgram* p = program;
    TpGen g{};
    g.P = p;
    g.Swap = p->Swap != 0;
    TpPass passes[3] = {};
    if (p->Rule == BLIT_RULE_RGB_TO_PLANAR) {
        const bool palette = (p->SrcFormat.Flags & PF_PALETTE) != 0;
        for (int c = 0; c < 3; ++c) {
            const int bits = p->SrcMaskBits[c];
            const int kept = bits < 8 ? bits : 8;
            g.In[c] = p->SrcMaskShift[c] + bits - kept;
            g.Keep[c] = kept ? (1 << kept) - 1 : 0;
            g.Up[c] = 8 - kept;
        }
        const int bytes = p->SrcBpp / 8;
        static constexpr int parts[3] = {0, 260, 516};
        for (int k = 0; k < 3; ++k) {
            const int plane = k == 2 ? 0 : k + 1;  // U, V, then Y
            const int cx = plane ? (g.Swap ? p->DstChromaY : p->DstChromaX) : 0;
            const int cy = plane ? (g.Swap ? p->DstChromaX : p->DstChromaY) : 0;
            TpPass& pass = passes[k];
            pass.Plane = plane;
            pass.SrcPlane = 0;
            pass.Kind = palette ? TP_PALETTE : TP_RGB;
            pass.WidthShift = cx;
            pass.HeightShift = cy;
            pass.SampleStep = bytes << cx;
            pass.LineShift = cy;
            pass.DstPitchShift = plane ? p->DstChromaPitch : 0;
            pass.SrcPitchShift = 0;
            pass.TablePart = palette ? parts[plane] : -1;
            pass.Step = !palette && plane == 0 ? TpLumaStep(p->Fx.Brightness) : 0;
        }
    } else {
        const bool same = p->SrcChromaX == p->DstChromaX && p->SrcChromaY == p->DstChromaY;
        const bool xDown = !same && p->SrcChromaX == 0;
        const bool yDown = !same && p->SrcChromaY == 0;
        static constexpr int parts[3] = {0, 260, 516};
        for (int k = 0; k < 3; ++k) {
            const int plane = k == 2 ? 0 : k + 1;
            TpPass& pass = passes[k];
            pass.Plane = plane;
            pass.SrcPlane = plane;
            pass.Kind = TP_COPY;
            pass.SampleStep = 1;
            pass.DstPitchShift = plane ? p->DstChromaPitch : 0;
            pass.SrcPitchShift = plane ? p->SrcChromaPitch : 0;
            pass.TablePart = p->Table ? parts[plane] : -1;
            pass.Step = !p->Table && plane == 0 ? TpLumaStep(p->Fx.Brightness) : 0;
            pass.Dither = plane == 0 && p->Table && (p->Fx.Flags & BLITFX_DITHER);
            if (plane == 0)
                continue;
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
    }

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
    for (const TpPass& pass : passes)
        TpEmitPass(g, pass);
    CodeGenEmitImm(CODEGEN_ADD, SP, SP, TPF_SIZE);
    CodeGenEmitEpilogue();
    EmitLiterals();
}
