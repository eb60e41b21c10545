// The grey palette generator: planar YUV luma to 2- and 4-bit grey palette screens at 1:1
// or doubled, in every direction. A pixel is the top bits of the luma sample plus the
// brightness less 16, clamped; k = 8 / bits pixels share a byte, the first in its top bits
// (its bottom bits mirrored); with dither the bits below the kept ones carry to the next
// pixel. A doubled line (turned: column) repeats the byte with the pixels of each doubled
// pair exchanged. Turned, a byte takes the same column of k consecutive source lines.
//
// Registers: r0 the sample, r1 the byte, r2 scratch, r3 the dither error, r4 the
// destination, r5 the line end, r6 the destination pitch, r7-r10 the source rows a byte
// reads (one unturned, up to four turned).
#include <cstddef>
#include <cstdint>

#include "runtime/codegen.h"
#include "video_out/blit_gen.h"

namespace {

using namespace blitgen;

enum : int {
    GP_V = 0,
    GP_BYTE = 1,
    GP_T = 2,
    GP_ERROR = 3,
    GP_DST = 4,
    GP_LEND = 5,
    GP_PITCH = 6,
    GP_ROW = 7,
};

// The frame (16 bytes).
enum : int {
    GPF_LSPAN = 0,
    GPF_DCORR = 4,
    GPF_SCORR = 8,
    GPF_END = 12,
    GPF_SIZE = 16,
};
constexpr int GPA_SPITCH = GPF_SIZE + SAVED_BYTES;
constexpr int GPA_WIDTH = GPA_SPITCH + 4;
constexpr int GPA_HEIGHT = GPA_SPITCH + 8;

struct GpGen {
    const BlitProgram* P;
    int Bits, PerByte, Low;
    bool Dither, Swap, Invert;
    int ColumnShift, LineShift;
    int Rows;  // source row pointers a byte reads
};

// Pixel i of the byte from the sample at row + offset.
void GpPixel(const GpGen& g, int i, int row, int offset) {
    LoadSourceByte(GP_V, row, offset);
    AddConst(GP_V, GP_V, g.P->Fx.Brightness - 16);
    if (g.Dither)
        Op(CODEGEN_ADD, GP_V, GP_V, GP_ERROR);
    CodeGenEmitImm(CODEGEN_CMP, NONE, GP_V, 0);
    CodeGenSetCondition(CODEGEN_COND_LT);
    CodeGenEmitImm(CODEGEN_MOV, GP_V, NONE, 0);
    CodeGenEmitImm(CODEGEN_CMP, NONE, GP_V, 255);
    CodeGenSetCondition(CODEGEN_COND_GT);
    CodeGenEmitImm(CODEGEN_MOV, GP_V, NONE, 255);
    if (g.Dither)
        CodeGenEmitImm(CODEGEN_AND, GP_ERROR, GP_V, g.Low);
    Move(GP_T, GP_V, CODEGEN_SHIFT_LSR, 8 - g.Bits);
    const int shift = g.P->MirrorX ? i * g.Bits : 8 - (i + 1) * g.Bits;
    if (i == 0)
        Move(GP_BYTE, GP_T, CODEGEN_SHIFT_LSL, shift);
    else
        Op(CODEGEN_ORR, GP_BYTE, GP_BYTE, GP_T, CODEGEN_SHIFT_LSL, shift);
}

// The doubled line's byte: the pixels of each pair exchanged, stored one pitch on.
void GpStoreExchanged(const GpGen& g) {
    const int upper = g.Bits == 4 ? 0xF0 : 0xCC;
    CodeGenEmitImm(CODEGEN_AND, GP_T, GP_BYTE, upper);
    Move(GP_T, GP_T, CODEGEN_SHIFT_LSR, g.Bits);
    CodeGenEmitImm(CODEGEN_AND, GP_V, GP_BYTE, ~upper & 0xFF);
    Op(CODEGEN_ORR, GP_T, GP_T, GP_V, CODEGEN_SHIFT_LSL, g.Bits);
    CodeGenSetByteAccess();
    CodeGenEmitReg(CODEGEN_STORE, GP_T, GP_DST, GP_PITCH, CODEGEN_SHIFT_LSL, 0);
}

// The span of one pass, the corrections to the next pass's start and the destination's end.
// r0 holds the width, r1 the height, r2 the source pitch; r3 and r8-r10 are scratch where free.
void GpEmitPassFrame(const GpGen& g) {
    const int step = g.P->StepX;
    const int spare = 11;
    if (g.Swap) {
        // A pass: k source lines into one column of bytes, one byte per destination line.
        Mul(GP_ERROR, GP_V, GP_PITCH);
        StoreFrame(GP_ERROR, GPF_LSPAN);
        CodeGenEmitImm(CODEGEN_RSB, GP_ERROR, GP_ERROR, 0);
        AddConst(GP_ERROR, GP_ERROR, step);
        StoreFrame(GP_ERROR, GPF_DCORR);
        // Rows: k >> lineShift source lines on, less the columns read.
        CodeGenEmitMulConst(GP_ERROR, GP_T, g.PerByte >> g.LineShift);
        Op(CODEGEN_SUB, GP_ERROR, GP_ERROR, GP_V, CODEGEN_SHIFT_ASR, g.ColumnShift);
        StoreFrame(GP_ERROR, GPF_SCORR);
        Move(GP_ERROR, GP_BYTE, CODEGEN_SHIFT_ASR, g.Bits == 2 ? 2 : 1);
        if (step < 0)
            CodeGenEmitImm(CODEGEN_RSB, GP_ERROR, GP_ERROR, 0);
    } else {
        // A pass: width / k bytes of one line (two with a doubled line) from one source row.
        Move(GP_ERROR, GP_V, CODEGEN_SHIFT_ASR, g.Bits == 2 ? 2 : 1);
        if (step < 0)
            CodeGenEmitImm(CODEGEN_RSB, GP_ERROR, GP_ERROR, 0);
        StoreFrame(GP_ERROR, GPF_LSPAN);
        CodeGenEmitMulConst(spare, GP_PITCH, 1 << g.LineShift);
        Op(CODEGEN_SUB, GP_ERROR, spare, GP_ERROR);
        StoreFrame(GP_ERROR, GPF_DCORR);
        Op(CODEGEN_SUB, GP_ERROR, GP_T, GP_V, CODEGEN_SHIFT_ASR, g.ColumnShift);
        StoreFrame(GP_ERROR, GPF_SCORR);
        Mul(GP_ERROR, GP_BYTE, GP_PITCH);
    }
    Op(CODEGEN_ADD, GP_ERROR, GP_ERROR, GP_DST);
    StoreFrame(GP_ERROR, GPF_END);
}

// One byte of pixels, stored (twice when doubled), and the destination moved on.
void GpEmitByte(const GpGen& g) {
    const int step = g.P->StepX;
    if (g.Swap) {
        // Pixel i from row i >> lineShift at this column; the rows move on by one sample.
        for (int i = 0; i < g.PerByte; ++i)
            GpPixel(g, i, GP_ROW + (i >> g.LineShift), 0);
        for (int r = 0; r < g.Rows; ++r)
            CodeGenEmitImm(CODEGEN_ADD, GP_ROW + r, GP_ROW + r, 1);
    } else {
        // Pixel i from column i >> columnShift; the row moves on by the byte's samples.
        for (int i = 0; i < g.PerByte; ++i)
            GpPixel(g, i, GP_ROW, i >> g.ColumnShift);
        CodeGenEmitImm(CODEGEN_ADD, GP_ROW, GP_ROW, g.PerByte >> g.ColumnShift);
    }
    if (g.Invert)
        CodeGenEmitImm(CODEGEN_EOR, GP_BYTE, GP_BYTE, 0xFF);
    CodeGenSetByteAccess();
    CodeGenEmitImm(CODEGEN_STORE, GP_BYTE, GP_DST, 0);
    const bool doubled = g.Swap ? g.ColumnShift : g.LineShift;
    if (doubled)
        GpStoreExchanged(g);
    if (g.Swap) {
        Op(CODEGEN_ADD, GP_DST, GP_DST, GP_PITCH);
        if (doubled)
            Op(CODEGEN_ADD, GP_DST, GP_DST, GP_PITCH);
    } else {
        AddConst(GP_DST, GP_DST, step);
    }
}

}  // namespace

bool BlitGenPaletteServes(const BlitProgram* p) {
    return p->Rule == BLIT_RULE_GREY_PALETTE && p->Entry && (p->DstBpp == 2 || p->DstBpp == 4);
}

void BlitGenPalette(BlitProgram* program) {
    const BlitProgram* p = program;
    GpGen g{};
    g.P = p;
    g.Bits = p->DstBpp;
    g.PerByte = 8 / g.Bits;
    g.Low = (1 << (8 - g.Bits)) - 1;
    g.Dither = (p->Fx.Flags & BLITFX_DITHER) != 0;
    g.Swap = p->Swap != 0;
    g.Invert = (p->DstFormat.Flags & PF_INVERTED) != 0;
    g.ColumnShift = p->DoubleX ? 1 : 0;
    g.LineShift = p->DoubleY ? 1 : 0;
    g.Rows = g.Swap ? g.PerByte >> g.LineShift : 1;

    CodeGenEmitPrologue();
    CodeGenEmitImm(CODEGEN_SUB, SP, SP, GPF_SIZE);
    CodeGenEmitImm(CODEGEN_LOAD, GP_DST, 1, 0);
    CodeGenEmitImm(CODEGEN_LOAD, GP_ROW, 2, 0);
    Move(GP_PITCH, 3);
    LoadFrame(GP_T, GPA_SPITCH);
    for (int r = 1; r < g.Rows; ++r)
        Op(CODEGEN_ADD, GP_ROW + r, GP_ROW + r - 1, GP_T);
    LoadFrame(GP_V, GPA_WIDTH);
    LoadFrame(GP_BYTE, GPA_HEIGHT);
    GpEmitPassFrame(g);
    // Half a grey step, once per call; the error carries on from line to line.
    CodeGenEmitImm(CODEGEN_MOV, GP_ERROR, NONE, g.Low >> 1);

    CodeItem* passTop = CodeGenNewLabel(1);
    LoadFrame(GP_T, GPF_LSPAN);
    Op(CODEGEN_ADD, GP_LEND, GP_DST, GP_T);
    CodeItem* byteTop = CodeGenNewLabel(1);
    GpEmitByte(g);
    Op(CODEGEN_CMP, NONE, GP_DST, GP_LEND);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, byteTop);
    LoadFrame(GP_T, GPF_DCORR);
    Op(CODEGEN_ADD, GP_DST, GP_DST, GP_T);
    LoadFrame(GP_T, GPF_SCORR);
    for (int r = 0; r < g.Rows; ++r)
        Op(CODEGEN_ADD, GP_ROW + r, GP_ROW + r, GP_T);
    LoadFrame(GP_T, GPF_END);
    Op(CODEGEN_CMP, NONE, GP_DST, GP_T);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, passTop);
    CodeGenEmitImm(CODEGEN_ADD, SP, SP, GPF_SIZE);
    CodeGenEmitEpilogue();
    EmitLiterals();
}
