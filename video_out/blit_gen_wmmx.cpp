// The Wireless MMX generators: planar 4:2:0 to 16-bit RGB, eight pixels per pass of the
// unit. Each pixel's luma and chroma lanes are gathered from the source rows at offsets
// unrolled at compile time (a block of the step code's phase, a multiple of eight pixels)
// and inserted into four-lane vectors; the unit computes in 8.8 with the coefficients'
// low fraction bits dropped: unsigned high-half products, modular adds and subtracts, and
// the saturating pack to bytes. The three byte vectors come back to ARM registers, where
// each pixel is cut to the destination masks and stored, so any mask layout and direction
// takes the same path. Rule 6 (step codes 8, 16 and 32, every direction: the sample in both
// bytes of its lane, a source pair as one lane at half size, or its 2 x 2 box average when
// smoothing) and rule 7 (other codes, not turned: the sample in the lane's high byte, one
// chroma sample per pixel pair).
//
// ARM registers: r0-r5 the R, G and B bytes of eight pixels (scratch while gathering), r6
// the pixel, r7 scratch, r8 the luma row, r9 and r10 the U and V rows, r11 the destination,
// r12 the destination pitch (turned), r14 the line end. Unit registers: wR0/wR1 luma,
// wR2/wR3 U, wR4/wR5 V (pixels 0-3 and 4-7), wR6 and wR7 scratch, wR8-wR15 the luma and
// chroma coefficients and the three offsets, each in all four lanes; wR10-wR15 are saved
// in the frame and restored, as the calling convention asks.
#include <cstddef>
#include <cstdint>

#include "runtime/codegen.h"
#include "runtime/cpu.h"
#include "runtime/iwmmxt_templates.h"
#include "video_out/blit_gen.h"

namespace {

using namespace blitgen;

enum : int {
    WG_PIX = 6,
    WG_T = 7,
    WG_Y = 8,
    WG_U = 9,
    WG_V = 10,
    WG_DST = 11,
    WG_PITCH = 12,
    WG_LEND = 14,
};

constexpr int WG_W = CODEGEN_EXTRA_BASE;
enum : int {
    WG_WL = WG_W + 0,
    WG_WU = WG_W + 2,
    WG_WV = WG_W + 4,
    WG_WT1 = WG_W + 6,
    WG_WT2 = WG_W + 7,
    WG_WCY = WG_W + 8,
    WG_WVR = WG_W + 9,
    WG_WUG = WG_W + 10,
    WG_WVG = WG_W + 11,
    WG_WUB = WG_W + 12,
    WG_WOFFR = WG_W + 13,
    WG_WOFFG = WG_W + 14,
    WG_WOFFB = WG_W + 15,
};

// The frame (80 bytes, a multiple of 8 so that the saved unit registers stay aligned).
enum : int {
    WGF_SAVED = 0,  // wR10-wR15
    WGF_YBASE = 48,
    WGF_UBASE = 52,
    WGF_VBASE = 56,
    WGF_CPITCH = 60,
    WGF_POS = 64,
    WGF_LSPAN = 68,
    WGF_DCORR = 72,
    WGF_END = 76,
    WGF_SIZE = 80,
};
constexpr int WGA_SPITCH = WGF_SIZE + SAVED_BYTES;
constexpr int WGA_WIDTH = WGA_SPITCH + 4;
constexpr int WGA_HEIGHT = WGA_SPITCH + 8;

// How a luma lane is made.
enum WgLuma { WG_LUMA_BOTH, WG_LUMA_PAIR, WG_LUMA_BOX, WG_LUMA_HIGH };

struct WgGen {
    const BlitProgram* P;
    WgLuma Kind;
    bool Swap;
    int Code;
    int Block;  // pixels of one phase of the step code, a multiple of 8
};

int WgLumaAt(const WgGen& g, int i) { return (i * g.Code) >> 4; }
int WgChromaAt(const WgGen& g, int i) {
    const int at = g.Kind == WG_LUMA_HIGH ? i & ~1 : i;
    return (at * g.Code) >> 5;
}

void WgOp3(int op, int d, int n, int m) { CodeGenEmitOp3(op, d, n, m); }

// Pixel i of the block into lane field of the luma, U and V vectors; r0-r4 scratch.
void WgGatherLane(const WgGen& g, int i, int lane) {
    const int vec = lane >> 2, field = lane & 3;
    const int lo = WgLumaAt(g, i), co = WgChromaAt(g, i);
    switch (g.Kind) {
    case WG_LUMA_BOTH:
        LoadSourceByte(0, WG_Y, lo);
        Op(CODEGEN_ORR, 0, 0, 0, CODEGEN_SHIFT_LSL, 8);
        break;
    case WG_LUMA_PAIR:
        LoadSourceByte(0, WG_Y, lo);
        LoadSourceByte(1, WG_Y, lo + 1);
        Op(CODEGEN_ORR, 0, 0, 1, CODEGEN_SHIFT_LSL, 8);
        break;
    case WG_LUMA_BOX:
        // r4 is the lower row. even = (a + c) / 2, odd = (b + d) / 2; the lane holds
        // (even + odd) / 2 high and even / 2 low: two truncating byte averages.
        LoadSourceByte(0, WG_Y, lo);
        LoadSourceByte(1, 4, lo);
        Op(CODEGEN_ADD, 0, 0, 1);
        Move(0, 0, CODEGEN_SHIFT_LSR, 1);
        LoadSourceByte(1, WG_Y, lo + 1);
        LoadSourceByte(2, 4, lo + 1);
        Op(CODEGEN_ADD, 1, 1, 2);
        Op(CODEGEN_ADD, 1, 0, 1, CODEGEN_SHIFT_LSR, 1);
        Move(1, 1, CODEGEN_SHIFT_LSR, 1);
        Move(1, 1, CODEGEN_SHIFT_LSL, 8);
        Op(CODEGEN_ORR, 0, 1, 0, CODEGEN_SHIFT_LSR, 1);
        break;
    case WG_LUMA_HIGH:
        LoadSourceByte(0, WG_Y, lo);
        Move(0, 0, CODEGEN_SHIFT_LSL, 8);
        break;
    }
    CodeGenEmitImm(IWMMXT_TINSRH, WG_WL + vec, 0, field);
    for (int plane = 0; plane < 2; ++plane) {
        LoadSourceByte(0, plane ? WG_V : WG_U, co);
        if (g.Kind == WG_LUMA_HIGH)
            Move(0, 0, CODEGEN_SHIFT_LSL, 8);
        else
            Op(CODEGEN_ORR, 0, 0, 0, CODEGEN_SHIFT_LSL, 8);
        CodeGenEmitImm(IWMMXT_TINSRH, (plane ? WG_WV : WG_WU) + vec, 0, field);
    }
}

// The conversion of vector v (pixels 0-3 or 4-7): R into the luma vector, G into V's, B
// into U's.
void WgConvert(int v) {
    const int wl = WG_WL + v, wu = WG_WU + v, wv = WG_WV + v;
    WgOp3(IWMMXT_WMULUM, WG_WT1, wl, WG_WCY);
    WgOp3(IWMMXT_WMULUM, WG_WT2, wv, WG_WVR);
    WgOp3(IWMMXT_WADDH, wl, WG_WOFFR, WG_WT2);
    WgOp3(IWMMXT_WADDH, wl, wl, WG_WT1);
    WgOp3(IWMMXT_WMULUM, WG_WT2, wv, WG_WVG);
    WgOp3(IWMMXT_WMULUM, wv, wu, WG_WUG);
    WgOp3(IWMMXT_WADDH, WG_WT2, WG_WT2, wv);
    WgOp3(IWMMXT_WSUBH, wv, WG_WOFFG, WG_WT2);
    WgOp3(IWMMXT_WADDH, wv, wv, WG_WT1);
    WgOp3(IWMMXT_WMULUM, WG_WT2, wu, WG_WUB);
    WgOp3(IWMMXT_WADDH, wu, WG_WOFFB, WG_WT2);
    WgOp3(IWMMXT_WADDH, wu, wu, WG_WT1);
}

// Pixel k of the eight: its channel bytes cut to the masks, stored.
void WgStorePixel(const WgGen& g, int k) {
    const BlitProgram* p = g.P;
    bool first = true;
    for (int c = 0; c < 3; ++c) {
        const int bits = p->DstMaskBits[c];
        if (!bits)
            continue;
        const int from = 2 * c + (k >> 2);
        const int down = 8 * (k & 3) + 8 - bits;
        Move(WG_T, from, CODEGEN_SHIFT_LSR, down);
        CodeGenEmitImm(CODEGEN_AND, WG_T, WG_T, (1 << bits) - 1);
        if (first)
            Move(WG_PIX, WG_T, CODEGEN_SHIFT_LSL, p->DstMaskShift[c]);
        else
            Op(CODEGEN_ORR, WG_PIX, WG_PIX, WG_T, CODEGEN_SHIFT_LSL, p->DstMaskShift[c]);
        first = false;
    }
    if (first)
        CodeGenEmitImm(CODEGEN_MOV, WG_PIX, NONE, 0);
    if (p->DstFormat.Flags & PF_INVERTED)
        CodeGenEmitReg(CODEGEN_MVN, WG_PIX, NONE, WG_PIX, CODEGEN_SHIFT_LSL, 0);
    CodeGenSetHalfAccess();
    if (g.Swap)
        CodeGenEmitReg(CODEGEN_STORE_POST, WG_PIX, WG_DST, WG_PITCH, CODEGEN_SHIFT_LSL, 0);
    else if (p->StepX < 0)
        CodeGenEmitImm(CODEGEN_STORE_POST_SUB, WG_PIX, WG_DST, 2);
    else
        CodeGenEmitImm(CODEGEN_STORE_POST, WG_PIX, WG_DST, 2);
}

// Eight pixels starting at pixel first of the block.
void WgGroup(const WgGen& g, int first) {
    if (g.Kind == WG_LUMA_BOX) {
        LoadFrame(5, WGA_SPITCH);
        Op(CODEGEN_ADD, 4, WG_Y, 5);
    }
    for (int lane = 0; lane < 8; ++lane)
        WgGatherLane(g, first + lane, lane);
    WgConvert(0);
    WgConvert(1);
    // The saturating packs: eight bytes of each channel.
    WgOp3(IWMMXT_WPACKHUS, WG_WT1, WG_WL, WG_WL + 1);
    WgOp3(IWMMXT_WPACKHUS, WG_WT2, WG_WV, WG_WV + 1);
    WgOp3(IWMMXT_WPACKHUS, WG_WL, WG_WU, WG_WU + 1);
    WgOp3(IWMMXT_TMRRC, 0, 1, WG_WT1);
    WgOp3(IWMMXT_TMRRC, 2, 3, WG_WT2);
    WgOp3(IWMMXT_TMRRC, 4, 5, WG_WL);
    for (int k = 0; k < 8; ++k)
        WgStorePixel(g, k);
}

// A constant halfword in all four lanes of a unit register.
void WgBroadcast(int w, uint16_t value) {
    CodeGenEmitLabelRef(CODEGEN_LOAD, 0, Literal(uint32_t(value) * 0x10001u), 0);
    WgOp3(IWMMXT_TMCRR, w, 0, 0);
}

uint16_t WgMagnitude8(int32_t c) {
    const uint32_t magnitude = c < 0 ? 0u - uint32_t(c) : uint32_t(c);
    return uint16_t(magnitude >> 8);
}

// A line's span along the row, the correction to the next line, the end (r4 and r5 take the
// width and the height, r0 is scratch).
void WgEmitLineFrame(const WgGen& g) {
    const int colStep = g.P->StepX * 2;
    LoadFrame(4, WGA_WIDTH);
    LoadFrame(5, WGA_HEIGHT);
    if (g.Swap) {
        Mul(0, 4, WG_PITCH);
        StoreFrame(0, WGF_LSPAN);
        CodeGenEmitImm(CODEGEN_RSB, 0, 0, 0);
        AddConst(0, 0, colStep);
        StoreFrame(0, WGF_DCORR);
        Move(0, 5, CODEGEN_SHIFT_LSL, 1);
        if (colStep < 0)
            CodeGenEmitImm(CODEGEN_RSB, 0, 0, 0);
    } else {
        Move(0, 4, CODEGEN_SHIFT_LSL, 1);
        if (colStep < 0)
            CodeGenEmitImm(CODEGEN_RSB, 0, 0, 0);
        StoreFrame(0, WGF_LSPAN);
        Op(CODEGEN_RSB, 0, 0, WG_PITCH);
        StoreFrame(0, WGF_DCORR);
        Mul(0, 5, WG_PITCH);
    }
    Op(CODEGEN_ADD, 0, 0, WG_DST);
    StoreFrame(0, WGF_END);
}

// The conversion's coefficients and offsets, each in all four lanes of its unit register.
void WgEmitCoefficients(const BlitProgram* p) {
    WgBroadcast(WG_WCY, WgMagnitude8(p->CoefY));
    WgBroadcast(WG_WVR, WgMagnitude8(p->CoefVR));
    WgBroadcast(WG_WUG, WgMagnitude8(p->CoefUG));
    WgBroadcast(WG_WVG, WgMagnitude8(p->CoefVG));
    WgBroadcast(WG_WUB, WgMagnitude8(p->CoefUB));
    WgBroadcast(WG_WOFFR, uint16_t(p->OffR >> 16));
    WgBroadcast(WG_WOFFG, uint16_t(p->OffG >> 16));
    WgBroadcast(WG_WOFFB, uint16_t(p->OffB >> 16));
}

// A line's start: the rows of its source line (position / 16) and chroma line (position / 32).
void WgEmitLineRows() {
    LoadFrame(0, WGF_POS);
    Move(1, 0, CODEGEN_SHIFT_ASR, 4);
    LoadFrame(2, WGA_SPITCH);
    Mul(3, 1, 2);
    LoadFrame(WG_Y, WGF_YBASE);
    Op(CODEGEN_ADD, WG_Y, WG_Y, 3);
    Move(1, 0, CODEGEN_SHIFT_ASR, 5);
    LoadFrame(2, WGF_CPITCH);
    Mul(3, 1, 2);
    LoadFrame(WG_U, WGF_UBASE);
    Op(CODEGEN_ADD, WG_U, WG_U, 3);
    LoadFrame(WG_V, WGF_VBASE);
    Op(CODEGEN_ADD, WG_V, WG_V, 3);
}

void WgGenerate(BlitProgram* program, WgLuma kind) {
    const BlitProgram* p = program;
    WgGen g{};
    g.P = p;
    g.Kind = kind;
    g.Swap = p->Swap != 0;
    g.Code = p->ScaleX;
    const int phase = BlockLength(p->ScaleX, 1);
    g.Block = phase < 8 ? 8 : phase;

    CodeGenEmitPrologue();
    CodeGenEmitImm(CODEGEN_SUB, SP, SP, WGF_SIZE);
    for (int k = 0; k < 6; ++k)
        CodeGenEmitImm(IWMMXT_WSTRD, WG_W + 10 + k, SP, WGF_SAVED + 8 * k);
    CodeGenEmitImm(CODEGEN_LOAD, WG_DST, 1, 0);
    CodeGenEmitImm(CODEGEN_LOAD, 4, 2, 0);
    StoreFrame(4, WGF_YBASE);
    CodeGenEmitImm(CODEGEN_LOAD, 4, 2, 4);
    StoreFrame(4, WGF_UBASE);
    CodeGenEmitImm(CODEGEN_LOAD, 4, 2, 8);
    StoreFrame(4, WGF_VBASE);
    Move(WG_PITCH, 3);
    LoadFrame(4, WGA_SPITCH);
    ChromaPitch(5, 4, p->SrcChromaPitch);
    StoreFrame(5, WGF_CPITCH);
    WgEmitLineFrame(g);
    CodeGenEmitImm(CODEGEN_MOV, 0, NONE, 0);
    StoreFrame(0, WGF_POS);
    WgEmitCoefficients(p);
    EmitLiteralsInline();

    CodeItem* lineTop = CodeGenNewLabel(1);
    CodeItem* lineEnd = CodeGenNewLabel(0);
    WgEmitLineRows();
    LoadFrame(0, WGF_LSPAN);
    Op(CODEGEN_ADD, WG_LEND, WG_DST, 0);
    CodeItem* blockTop = CodeGenNewLabel(1);
    const int groups = g.Block / 8;
    for (int k = 0; k < groups; ++k) {
        WgGroup(g, 8 * k);
        if (k + 1 < groups) {
            Op(CODEGEN_CMP, NONE, WG_DST, WG_LEND);
            CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_EQ, lineEnd);
        } else {
            AddConst(WG_Y, WG_Y, WgLumaAt(g, g.Block));
            AddConst(WG_U, WG_U, WgChromaAt(g, g.Block));
            AddConst(WG_V, WG_V, WgChromaAt(g, g.Block));
            Op(CODEGEN_CMP, NONE, WG_DST, WG_LEND);
            CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, blockTop);
        }
    }
    CodeGenAppend(lineEnd);
    LoadFrame(0, WGF_DCORR);
    Op(CODEGEN_ADD, WG_DST, WG_DST, 0);
    LoadFrame(0, WGF_POS);
    AddConst(0, 0, p->ScaleY);
    StoreFrame(0, WGF_POS);
    LoadFrame(0, WGF_END);
    Op(CODEGEN_CMP, NONE, WG_DST, 0);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, lineTop);
    for (int k = 0; k < 6; ++k)
        CodeGenEmitImm(IWMMXT_WLDRD, WG_W + 10 + k, SP, WGF_SAVED + 8 * k);
    CodeGenEmitImm(CODEGEN_ADD, SP, SP, WGF_SIZE);
    CodeGenEmitEpilogue();
    EmitLiterals();
}

}  // namespace

// The unit's code only for a core that has it: a program compiled for other flags than the
// running core's (a test's, a checker's narrowed set) keeps the portable routine.
bool BlitGenWmmxServes(const BlitProgram* p) {
    return (p->Rule == BLIT_RULE_WMMX_SCALED || p->Rule == BLIT_RULE_WMMX) && p->Entry &&
           p->DstBpp == 16 && p->Wmmx && (CpuGetFlags() & CPU_FLAG_IWMMXT);
}

void BlitGenWmmxRgb16Scaled(BlitProgram* program) {
    const BlitProgram* p = program;
    WgLuma kind = WG_LUMA_BOTH;
    if (p->HalfX)
        kind = p->Smooth && p->HalfY ? WG_LUMA_BOX : WG_LUMA_PAIR;
    WgGenerate(program, kind);
}

void BlitGenWmmxRgb16(BlitProgram* program) { WgGenerate(program, WG_LUMA_HIGH); }
