// The planar YUV to packed 4:2:2 generator: 4:2:0, 4:2:2 and 4:4:4 sources at 1:1 in every
// direction, with the brightness step on the luma. A pair takes two luma samples and the
// chroma of the first; 4:2:0 passes over two lines that share their chroma row. The four
// bytes of a pair go to the byte positions the destination's masks give (the two luma
// positions exchanged when mirrored), each stored on its own, so the stores stay inside
// their pair whatever the masks and the pitch.
//
// Registers: r0 and r1 the pair's luma samples, r2 and r3 its U and V, r4 scratch, r5 the
// luma row, r6 the luma row below (4:2:0, and turned), r7 and r8 the U and V rows, r9 the
// destination, r10 the line end, r11 the destination pitch.
#include <cstddef>
#include <cstdint>

#include "runtime/codegen.h"
#include "video_out/blit_gen.h"
#include "video_out/blit_routines.h"

namespace {

using namespace blitgen;

enum : int {
    PK_Y0 = 0,
    PK_Y1 = 1,
    PK_U = 2,
    PK_V = 3,
    PK_T = 4,
    PK_Y = 5,
    PK_Y2 = 6,
    PK_CU = 7,
    PK_CV = 8,
    PK_DST = 9,
    PK_LEND = 10,
    PK_PITCH = 11,
};

// The frame (20 bytes).
enum : int {
    PKF_LSPAN = 0,   // the destination bytes of one pass
    PKF_DCORR = 4,   // destination: from a pass's end to the next pass's start
    PKF_YCORR = 8,   // luma, likewise
    PKF_CCORR = 12,  // chroma, likewise
    PKF_END = 16,
    PKF_SIZE = 20,
};
constexpr int PKA_SPITCH = PKF_SIZE + SAVED_BYTES;
constexpr int PKA_WIDTH = PKA_SPITCH + 4;
constexpr int PKA_HEIGHT = PKA_SPITCH + 8;

struct PkGen {
    const BlitProgram* P;
    int First, Second, U, V;  // byte positions in the pair
    int PairStep;
    bool Swap;
    bool TwoLines;            // 4:2:0 unturned: two lines share a chroma row
};

// The byte positions from the masks: two luma bytes, then one of U and one of V.
bool PkLayout(const PixelFormat* f, int* y0, int* y1, int* u, int* v) {
    int luma[2] = {-1, -1}, count = 0;
    *u = *v = -1;
    for (int k = 0; k < 4; ++k) {
        const uint32_t byte = 0xFFu << (8 * k);
        if ((f->RMask & byte) == byte && count < 2)
            luma[count++] = k;
        else if ((f->GMask & byte) == byte)
            *u = k;
        else if ((f->BMask & byte) == byte)
            *v = k;
    }
    *y0 = luma[0];
    *y1 = luma[1];
    return count == 2 && *u >= 0 && *v >= 0;
}

// The brightness step on a luma sample, clamped to 0..255.
void PkBrightness(int reg, int brightness) {
    if (!brightness)
        return;
    AddConst(reg, reg, brightness);
    if (brightness > 0) {
        CodeGenEmitImm(CODEGEN_CMP, NONE, reg, 255);
        CodeGenSetCondition(CODEGEN_COND_GT);
        CodeGenEmitImm(CODEGEN_MOV, reg, NONE, 255);
    } else {
        CodeGenEmitImm(CODEGEN_CMP, NONE, reg, 0);
        CodeGenSetCondition(CODEGEN_COND_LT);
        CodeGenEmitImm(CODEGEN_MOV, reg, NONE, 0);
    }
}

// The pair of r0-r3 at base + offset.
void PkStorePair(const PkGen& g, int base, int offset) {
    PkBrightness(PK_Y0, g.P->Fx.Brightness);
    PkBrightness(PK_Y1, g.P->Fx.Brightness);
    const int regs[4] = {PK_Y0, PK_Y1, PK_U, PK_V};
    const int places[4] = {g.First, g.Second, g.U, g.V};
    for (int k = 0; k < 4; ++k) {
        CodeGenSetByteAccess();
        CodeGenEmitImm(CODEGEN_STORE, regs[k], base, offset + places[k]);
    }
}

// The frame's pass values: the destination span of a pass, the corrections from a pass's end
// to the next one's start, and the destination's end. r2 holds the width, r3 the height, r4
// the source pitch, r1 the chroma pitch.
void PkEmitPassFrame(const PkGen& g) {
    const BlitProgram* p = g.P;
    if (g.Swap) {
        // A pass: two source lines, one column of pairs down the destination.
        Mul(PK_Y0, PK_U, PK_PITCH);
        StoreFrame(PK_Y0, PKF_LSPAN);
        CodeGenEmitImm(CODEGEN_RSB, PK_Y0, PK_Y0, 0);
        AddConst(PK_Y0, PK_Y0, g.PairStep);
        StoreFrame(PK_Y0, PKF_DCORR);
        Op(CODEGEN_ADD, PK_Y0, PK_T, PK_T);
        Op(CODEGEN_SUB, PK_Y0, PK_Y0, PK_U);
        StoreFrame(PK_Y0, PKF_YCORR);
        // The chroma row moves on by two lines' worth (one row for 4:2:0).
        if (p->SrcChromaY == 0)
            Op(CODEGEN_ADD, PK_Y1, PK_Y1, PK_Y1);
        Op(CODEGEN_SUB, PK_Y1, PK_Y1, PK_U, CODEGEN_SHIFT_ASR, p->SrcChromaX);
        StoreFrame(PK_Y1, PKF_CCORR);
        // The end: height / 2 pair columns.
        Move(PK_Y0, PK_V, CODEGEN_SHIFT_ASR, 1);
        CodeGenEmitMulConst(PK_T, PK_Y0, 4);
        if (g.PairStep < 0)
            CodeGenEmitImm(CODEGEN_RSB, PK_T, PK_T, 0);
    } else {
        const int lines = g.TwoLines ? 2 : 1;
        // A pass: width / 2 pairs along one line (two lines for 4:2:0).
        CodeGenEmitMulConst(PK_Y0, PK_U, 2);
        if (g.PairStep < 0)
            CodeGenEmitImm(CODEGEN_RSB, PK_Y0, PK_Y0, 0);
        StoreFrame(PK_Y0, PKF_LSPAN);
        CodeGenEmitMulConst(PK_T, PK_PITCH, lines);
        Op(CODEGEN_SUB, PK_Y0, PK_T, PK_Y0);
        StoreFrame(PK_Y0, PKF_DCORR);
        LoadFrame(PK_T, PKA_SPITCH);
        CodeGenEmitMulConst(PK_Y0, PK_T, lines);
        Op(CODEGEN_SUB, PK_Y0, PK_Y0, PK_U);
        StoreFrame(PK_Y0, PKF_YCORR);
        // Chroma: one row per pass, less the pairs' chroma (two samples a pair for 4:4:4).
        Op(CODEGEN_SUB, PK_Y1, PK_Y1, PK_U, CODEGEN_SHIFT_ASR, p->SrcChromaX);
        StoreFrame(PK_Y1, PKF_CCORR);
        Mul(PK_T, PK_V, PK_PITCH);
    }
    Op(CODEGEN_ADD, PK_T, PK_T, PK_DST);
    StoreFrame(PK_T, PKF_END);
}

// One step of the pair loop: two pairs down a column when turned, else one pair along the
// line (with the one below it for 4:2:0).
void PkEmitStep(const PkGen& g) {
    const BlitProgram* p = g.P;
    if (g.Swap) {
        // Columns i and i + 1 of both lines: two pairs, one destination line apart; the
        // chroma moves on once for 4:2:x, twice for 4:4:4.
        for (int i = 0; i < 2; ++i) {
            CodeGenSetByteAccess();
            CodeGenEmitImm(CODEGEN_LOAD_POST, PK_Y0, PK_Y, 1);
            CodeGenSetByteAccess();
            CodeGenEmitImm(CODEGEN_LOAD_POST, PK_Y1, PK_Y2, 1);
            const int chromaMove = p->SrcChromaX == 0 || i == 1 ? 1 : 0;
            CodeGenSetByteAccess();
            CodeGenEmitImm(chromaMove ? CODEGEN_LOAD_POST : CODEGEN_LOAD, PK_U, PK_CU, chromaMove);
            CodeGenSetByteAccess();
            CodeGenEmitImm(chromaMove ? CODEGEN_LOAD_POST : CODEGEN_LOAD, PK_V, PK_CV, chromaMove);
            PkStorePair(g, PK_DST, 0);
            Op(CODEGEN_ADD, PK_DST, PK_DST, PK_PITCH);
        }
    } else {
        const int chromaStep = 2 >> p->SrcChromaX;
        CodeGenSetByteAccess();
        CodeGenEmitImm(CODEGEN_LOAD_POST, PK_U, PK_CU, chromaStep);
        CodeGenSetByteAccess();
        CodeGenEmitImm(CODEGEN_LOAD_POST, PK_V, PK_CV, chromaStep);
        if (g.TwoLines) {
            // The lower line first, at one destination pitch down.
            LoadSourceByte(PK_Y0, PK_Y2, 0);
            LoadSourceByte(PK_Y1, PK_Y2, 1);
            CodeGenEmitImm(CODEGEN_ADD, PK_Y2, PK_Y2, 2);
            Op(CODEGEN_ADD, PK_T, PK_DST, PK_PITCH);
            PkStorePair(g, PK_T, 0);
        }
        LoadSourceByte(PK_Y0, PK_Y, 0);
        LoadSourceByte(PK_Y1, PK_Y, 1);
        CodeGenEmitImm(CODEGEN_ADD, PK_Y, PK_Y, 2);
        PkStorePair(g, PK_DST, 0);
        AddConst(PK_DST, PK_DST, g.PairStep);
    }
}

}  // namespace

bool BlitGenYuvToPackedServes(const BlitProgram* p) {
    int y0, y1, u, v;
    return p->Rule == BLIT_RULE_TO_PACKED && p->Entry && p->SrcChromaX < 2 && p->SrcChromaY < 2 &&
           PkLayout(&p->DstFormat, &y0, &y1, &u, &v);
}

void BlitGenYuvToPacked(BlitProgram* program) {
    const BlitProgram* p = program;
    PkGen g{};
    g.P = p;
    int y0 = 0, y1 = 0;
    PkLayout(&p->DstFormat, &y0, &y1, &g.U, &g.V);
    g.First = p->MirrorX ? y1 : y0;
    g.Second = p->MirrorX ? y0 : y1;
    g.PairStep = p->MirrorX ? -4 : 4;
    g.Swap = p->Swap != 0;
    g.TwoLines = !g.Swap && p->SrcChromaY == 1;
    // Where plane 0 points into its pair word (the formats that start with chroma), and one
    // pixel more mirrored: the first pixel written is the second of its pair.
    uint8_t pair[4];
    PlaneSet planes{};
    planes.Plane[0] = pair;
    uint8_t* starts[3];
    BlitPlaneStarts(&p->DstFormat, &planes, 0, 0, 16, 0, 0, starts);
    const int back = int(starts[0] - pair) + (p->MirrorX ? 2 : 0);

    CodeGenEmitPrologue();
    CodeGenEmitImm(CODEGEN_SUB, SP, SP, PKF_SIZE);
    CodeGenEmitImm(CODEGEN_LOAD, PK_DST, 1, 0);
    CodeGenEmitImm(CODEGEN_LOAD, PK_Y, 2, 0);
    CodeGenEmitImm(CODEGEN_LOAD, PK_CU, 2, 4);
    CodeGenEmitImm(CODEGEN_LOAD, PK_CV, 2, 8);
    Move(PK_PITCH, 3);
    AddConst(PK_DST, PK_DST, -back);
    LoadFrame(PK_T, PKA_SPITCH);
    Op(CODEGEN_ADD, PK_Y2, PK_Y, PK_T);
    LoadFrame(PK_U, PKA_WIDTH);
    LoadFrame(PK_V, PKA_HEIGHT);
    // r2 width, r3 height, r4 source pitch; r0 and r1 scratch.
    ChromaPitch(PK_Y1, PK_T, p->SrcChromaPitch);
    PkEmitPassFrame(g);

    CodeItem* passTop = CodeGenNewLabel(1);
    LoadFrame(PK_T, PKF_LSPAN);
    Op(CODEGEN_ADD, PK_LEND, PK_DST, PK_T);
    CodeItem* pairTop = CodeGenNewLabel(1);
    PkEmitStep(g);
    Op(CODEGEN_CMP, NONE, PK_DST, PK_LEND);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, pairTop);
    LoadFrame(PK_T, PKF_DCORR);
    Op(CODEGEN_ADD, PK_DST, PK_DST, PK_T);
    LoadFrame(PK_T, PKF_YCORR);
    Op(CODEGEN_ADD, PK_Y, PK_Y, PK_T);
    Op(CODEGEN_ADD, PK_Y2, PK_Y2, PK_T);
    LoadFrame(PK_T, PKF_CCORR);
    Op(CODEGEN_ADD, PK_CU, PK_CU, PK_T);
    Op(CODEGEN_ADD, PK_CV, PK_CV, PK_T);
    LoadFrame(PK_T, PKF_END);
    Op(CODEGEN_CMP, NONE, PK_DST, PK_T);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, passTop);
    CodeGenEmitImm(CODEGEN_ADD, SP, SP, PKF_SIZE);
    CodeGenEmitEpilogue();
    EmitLiterals();
}
