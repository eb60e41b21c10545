// The 4:2:0 to RGB generators of 2 x 2 source blocks: 16 or 32 bits at 1:1, 16 bits doubled
// on either axis, in every direction, with dither (16 bits at 1:1), the precise set,
// inverted screens and program 2. Each U and V sample is read and its chroma terms are
// multiplied once per block, from full-precision literal coefficients; the luma
// coefficient stays in a register for the whole call.
//
// Registers: r0 the channel accumulator, r1 the luma sample, r2 scratch, r3 the pixel being
// assembled (the block's last pixel at the stores), r4-r6 the red, green and blue chroma
// terms (the spilled pixels at the stores), r7 and r8 the upper and lower luma lines, r9
// and r11 the U and V pointers, r10 the block's destination origin, r12 scratch, r14 the
// luma coefficient.
//
// The four pixels of a block are computed lower line first (lower left, lower right, upper
// left, upper right), the order in which the dither residues pass from pixel to pixel; the
// first three wait in the frame until the block is stored.
#include <cstddef>
#include <cstdint>

#include "runtime/codegen.h"
#include "video_out/blit_gen.h"

namespace {

using namespace blitgen;

enum : int {
    Y4_A = 0,
    Y4_S = 1,
    Y4_C = 2,
    Y4_P = 3,
    Y4_R0 = 4,
    Y4_G0 = 5,
    Y4_B0 = 6,
    Y4_Y = 7,
    Y4_Y2 = 8,
    Y4_U = 9,
    Y4_DST = 10,
    Y4_V = 11,
    Y4_Q = 12,
    Y4_COEFY = 14,
};

// The frame of local words (68 bytes).
enum : int {
    Y4F_PIX = 0,      // pixels 2, 3 and 0 of the block
    Y4F_PITCH1 = 12,  // 1, 2 and 3 destination pitches
    Y4F_LSPAN = 24,   // the destination bytes of one pass along the row
    Y4F_DCORR = 28,   // destination: from a pass's end to the next pass's start
    Y4F_YCORR = 32,   // luma: likewise
    Y4F_CCORR = 36,   // chroma: likewise
    Y4F_END = 40,
    Y4F_PACK = 44,
    Y4F_RES0 = 48,    // dither residues of the three channels
    Y4F_BLOCK = 60,   // turned: the destination advance of one block
    Y4F_LEND = 64,
    Y4F_SIZE = 68,
};
constexpr int Y4A_SPITCH = Y4F_SIZE + SAVED_BYTES;
constexpr int Y4A_WIDTH = Y4A_SPITCH + 4;
constexpr int Y4A_HEIGHT = Y4A_SPITCH + 8;
constexpr int Y4A_OFFSET = Y4A_SPITCH + 12;

struct Y4Gen {
    const BlitProgram* P;
    int Bytes;     // 2 or 4
    int RepX, RepY;
    bool Swap;
    bool Dither;
    bool Precise;
    bool Second;
    bool MaskFirst;
    uint32_t Pack;
    CodeItem* Coef[7];  // literals: VR, OffR, VG, OffG, UG, UB, OffB
};

void Y4LoadLiteral(int rd, CodeItem* label) { CodeGenEmitLabelRef(CODEGEN_LOAD, rd, label, 0); }

// One channel of the accumulator into the pixel register.
void Y4Channel(const Y4Gen& g, int c, bool* first) {
    ChannelToPixel(*g.P, g.Precise, g.Dither, c, Y4_A, Y4_P, Y4_C, Y4F_RES0 + 4 * c, first);
}

// The pixel of the luma sample at base + offset, from the block's chroma terms, into r3.
void Y4Pixel(const Y4Gen& g, int base, int offset) {
    LoadSourceByte(Y4_S, base, offset);
    const int terms[3] = {Y4_R0, Y4_G0, Y4_B0};
    bool first = true;
    for (int c = 0; c < 3; ++c) {
        CodeGenEmitMla(CODEGEN_MLA, Y4_A, Y4_S, Y4_COEFY, terms[c]);
        Y4Channel(g, c, &first);
    }
    if (first)
        CodeGenEmitImm(CODEGEN_MOV, Y4_P, NONE, 0);
}

// The chroma terms of the block: R0 = OffR + VR V, G0 = OffG + VG V + UG U, B0 = OffB + UB U.
void Y4ChromaTerms(const Y4Gen& g) {
    LoadSourceByte(Y4_S, Y4_V, 0);
    Y4LoadLiteral(Y4_R0, g.Coef[1]);
    Y4LoadLiteral(Y4_C, g.Coef[0]);
    CodeGenEmitMla(CODEGEN_MLA, Y4_R0, Y4_C, Y4_S, Y4_R0);
    Y4LoadLiteral(Y4_G0, g.Coef[3]);
    Y4LoadLiteral(Y4_C, g.Coef[2]);
    CodeGenEmitMla(CODEGEN_MLA, Y4_G0, Y4_C, Y4_S, Y4_G0);
    LoadSourceByte(Y4_S, Y4_U, 0);
    Y4LoadLiteral(Y4_C, g.Coef[4]);
    CodeGenEmitMla(CODEGEN_MLA, Y4_G0, Y4_C, Y4_S, Y4_G0);
    Y4LoadLiteral(Y4_B0, g.Coef[6]);
    Y4LoadLiteral(Y4_C, g.Coef[5]);
    CodeGenEmitMla(CODEGEN_MLA, Y4_B0, Y4_C, Y4_S, Y4_B0);
}

// Program 2: the block's two luma samples of both lines and its U and V samples against
// the earlier frame's; branches to skip when none moved in its top six bits.
void Y4SkipUnchanged(CodeItem* skip) {
    struct Sample {
        int Base, Offset;
    };
    const Sample samples[6] = {{Y4_Y, 0}, {Y4_Y, 1}, {Y4_Y2, 0}, {Y4_Y2, 1}, {Y4_U, 0}, {Y4_V, 0}};
    LoadFrame(Y4_A, Y4A_OFFSET);
    CodeGenEmitImm(CODEGEN_MOV, Y4_Q, NONE, 0);
    for (const Sample& s : samples) {
        LoadSourceByte(Y4_S, s.Base, s.Offset);
        Op(CODEGEN_ADD, Y4_C, s.Base, Y4_A);
        LoadSourceByte(Y4_C, Y4_C, s.Offset);
        Op(CODEGEN_EOR, Y4_S, Y4_S, Y4_C);
        Op(CODEGEN_ORR, Y4_Q, Y4_Q, Y4_S);
    }
    CodeGenEmitImm(CODEGEN_TST, NONE, Y4_Q, 0xFC);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_EQ, skip);
}

// The stores of a block. Pixel k of the block (0 upper left, 1 upper right, 2 lower left,
// 3 lower right) sits in pix[k]; it covers RepX columns and RepY lines. Along the row (or,
// turned, along the destination line) the step is a constant; across it a multiple of the
// destination pitch, taken from the frame.
void Y4StoreBlock(const Y4Gen& g, const int pix[4]) {
    const int cols = 2 * g.RepX, lines = 2 * g.RepY;
    const int step = g.P->StepX * g.Bytes;
    // Along the constant axis: the row's columns, or turned the block's lines.
    const int along = g.Swap ? lines : cols;
    const int across = g.Swap ? cols : lines;
    auto pixelAt = [&](int k, int m) {
        const int c = g.Swap ? m : k, l = g.Swap ? k : m;
        return pix[(c >= g.RepX ? 1 : 0) + (l >= g.RepY ? 2 : 0)];
    };
    if (g.Pack)
        LoadFrame(Y4_Q, Y4F_PACK);
    for (int m = 0; m < across; ++m) {
        int base = Y4_DST;
        if (m) {
            LoadFrame(Y4_C, Y4F_PITCH1 + 4 * (m - 1));
            Op(CODEGEN_ADD, Y4_C, Y4_C, Y4_DST);
            base = Y4_C;
        }
        if (g.Bytes == 4) {
            for (int k = 0; k < along; ++k) {
                int value = pixelAt(k, m);
                if (g.Pack) {
                    Op(CODEGEN_EOR, Y4_A, value, Y4_Q);
                    value = Y4_A;
                }
                CodeGenEmitImm(CODEGEN_STORE, value, base, k * step);
            }
            continue;
        }
        for (int k = 0; k < along; k += 2) {
            // The pixel at the lower address goes into the low half.
            const bool down = step < 0;
            const int low = pixelAt(down ? k + 1 : k, m), high = pixelAt(down ? k : k + 1, m);
            const int offset = down ? (k + 1) * step : k * step;
            if (g.MaskFirst) {
                Move(Y4_A, low, CODEGEN_SHIFT_LSL, 16);
                Move(Y4_A, Y4_A, CODEGEN_SHIFT_LSR, 16);
                Op(CODEGEN_ORR, Y4_A, Y4_A, high, CODEGEN_SHIFT_LSL, 16);
            } else {
                Op(CODEGEN_ORR, Y4_A, low, high, CODEGEN_SHIFT_LSL, 16);
            }
            if (g.Pack)
                Op(CODEGEN_EOR, Y4_A, Y4_A, Y4_Q);
            CodeGenEmitImm(CODEGEN_STORE, Y4_A, base, offset);
        }
    }
}

// Lookup mode: r14 holds the table's address. The block's U word (blue, and the U part of
// green) sits in r6, the V word (red, and V's part of green) in r4, their green halves
// added in r5; a luma word plus each gives a channel in bits 20 and up, and the table's
// clamp bytes at that offset its value. With dither each channel's byte is carried to
// the next pixel, which adds it at 20 - bits before its lookup.
void Y4LookupChroma(const Y4Gen& g) {
    LoadSourceByte(Y4_S, Y4_U, 0);
    AddConst(Y4_S, Y4_S, g.P->LutUIndex);
    CodeGenEmitReg(CODEGEN_LOAD, Y4_B0, Y4_COEFY, Y4_S, CODEGEN_SHIFT_LSL, 2);
    LoadSourceByte(Y4_S, Y4_V, 0);
    AddConst(Y4_S, Y4_S, g.P->LutVIndex);
    CodeGenEmitReg(CODEGEN_LOAD, Y4_R0, Y4_COEFY, Y4_S, CODEGEN_SHIFT_LSL, 2);
    Move(Y4_G0, Y4_B0, CODEGEN_SHIFT_LSL, 16);
    Op(CODEGEN_ADD, Y4_G0, Y4_G0, Y4_R0, CODEGEN_SHIFT_LSL, 16);
}

void Y4LookupPixel(const Y4Gen& g, int base, int offset) {
    LoadSourceByte(Y4_S, base, offset);
    CodeGenEmitReg(CODEGEN_LOAD, Y4_S, Y4_COEFY, Y4_S, CODEGEN_SHIFT_LSL, 2);
    const int terms[3] = {Y4_R0, Y4_G0, Y4_B0};
    bool first = true;
    for (int c = 0; c < 3; ++c) {
        const int bits = g.P->DstMaskBits[c];
        const int shift = g.P->DstMaskShift[c];
        Op(CODEGEN_ADD, Y4_A, Y4_S, terms[c]);
        if (g.Dither) {
            LoadFrame(Y4_C, Y4F_RES0 + 4 * c);
            Op(CODEGEN_ADD, Y4_A, Y4_A, Y4_C, CODEGEN_SHIFT_LSL, 20 - bits);
        }
        Move(Y4_A, Y4_A, CODEGEN_SHIFT_LSR, 20);
        CodeGenSetByteAccess();
        CodeGenEmitReg(CODEGEN_LOAD, Y4_A, Y4_COEFY, Y4_A, CODEGEN_SHIFT_LSL, 0);
        if (g.Dither) {
            StoreFrame(Y4_A, Y4F_RES0 + 4 * c);
            CodeGenEmitImm(CODEGEN_AND, Y4_C, Y4_A, (1 << bits) - 1);
        } else {
            Move(Y4_C, Y4_A, CODEGEN_SHIFT_LSR, 8 - bits);
        }
        if (first)
            Move(Y4_P, Y4_C, CODEGEN_SHIFT_LSL, shift);
        else
            Op(CODEGEN_ORR, Y4_P, Y4_P, Y4_C, CODEGEN_SHIFT_LSL, shift);
        first = false;
    }
}

// Cache warming before a pass (not turned): one byte of every 32-byte line of the four
// source lines the pass reads, the luma lines width / RepX bytes long and the chroma lines
// half that. The loads stay inside the lines; their values are not used.
void Y4TouchLine(int base, int length) {
    CodeItem* top = CodeGenNewLabel(0);
    CodeItem* done = CodeGenNewLabel(0);
    Op(CODEGEN_ADD, Y4_Q, base, length);
    CodeGenEmitImm(CODEGEN_ADD, Y4_C, base, 32);
    CodeGenAppend(top);
    Op(CODEGEN_CMP, NONE, Y4_C, Y4_Q);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_CS, done);
    CodeGenSetByteAccess();
    CodeGenEmitImm(CODEGEN_LOAD, Y4_S, Y4_C, -32);
    CodeGenSetByteAccess();
    CodeGenEmitImm(CODEGEN_LOAD, Y4_S, Y4_C, 0);
    CodeGenEmitImm(CODEGEN_ADD, Y4_C, Y4_C, 64);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_ALWAYS, top);
    CodeGenAppend(done);
}

void Y4WarmCache(const Y4Gen& g) {
    const BlitProgram* p = g.P;
    LoadFrame(Y4_A, Y4F_LSPAN);
    if (p->StepX < 0)
        CodeGenEmitImm(CODEGEN_RSB, Y4_A, Y4_A, 0);
    const int shift = __builtin_ctz(uint32_t(g.Bytes * g.RepX));
    Move(Y4_A, Y4_A, CODEGEN_SHIFT_LSR, shift);
    Y4TouchLine(Y4_Y, Y4_A);
    Y4TouchLine(Y4_Y2, Y4_A);
    Move(Y4_A, Y4_A, CODEGEN_SHIFT_LSR, 1);
    Y4TouchLine(Y4_U, Y4_A);
    Y4TouchLine(Y4_V, Y4_A);
}

// Turned: preloads of the lines the next pass reads, two luma lines and one chroma line on.
void Y4Preload(const Y4Gen& g) {
    LoadFrame(Y4_S, Y4A_SPITCH);
    Op(CODEGEN_ADD, Y4_A, Y4_S, Y4_S);
    for (int base : {Y4_Y, Y4_Y2}) {
        Op(CODEGEN_ADD, Y4_C, base, Y4_A);
        CodeGenEmitImm(CODEGEN_PRELOAD, 0, Y4_C, 0);
    }
    ChromaPitch(Y4_A, Y4_S, g.P->SrcChromaPitch);
    for (int base : {Y4_U, Y4_V}) {
        Op(CODEGEN_ADD, Y4_C, base, Y4_A);
        CodeGenEmitImm(CODEGEN_PRELOAD, 0, Y4_C, 0);
    }
}

// The half-size routine's own registers: the lower chroma lines, the luma term, and with
// smoothing the source pitch; at the stores the upper left pixel takes lr.
enum : int {
    Y4H_L = 4,
    Y4H_U1 = 5,
    Y4H_V1 = 6,
    Y4H_SPITCH = 14,
    Y4H_PIX0 = 14,
};

// A half-size pixel: the luma at base + offset (smoothed: the sum of its 2 x 2 block, the
// lower line one source pitch down) times the luma coefficient, plus the chroma terms of
// the samples at u/v + chromaOffset, in the truncated immediates; into r3.
void Y4HalfPixel(const Y4Gen& g, bool smooth, int base, int offset, int u, int v, int chromaOffset) {
    const BlitProgram* p = g.P;
    LoadSourceByte(Y4_S, base, offset);
    if (smooth) {
        LoadSourceByte(Y4_C, base, offset + 1);
        Op(CODEGEN_ADD, Y4_S, Y4_S, Y4_C);
        Op(CODEGEN_ADD, Y4_A, base, Y4H_SPITCH);
        LoadSourceByte(Y4_C, Y4_A, offset);
        Op(CODEGEN_ADD, Y4_S, Y4_S, Y4_C);
        LoadSourceByte(Y4_C, Y4_A, offset + 1);
        Op(CODEGEN_ADD, Y4_S, Y4_S, Y4_C);
    }
    CodeGenEmitMovConst(Y4_C, smooth ? p->CoefY >> 2 : p->CoefY);
    Mul(Y4H_L, Y4_S, Y4_C);
    bool first = true;
    // Red: V.
    LoadSourceByte(Y4_S, v, chromaOffset);
    CodeGenEmitMovConst(Y4_A, p->OffR);
    CodeGenEmitMovConst(Y4_C, p->CoefVR);
    CodeGenEmitMla(CODEGEN_MLA, Y4_A, Y4_C, Y4_S, Y4_A);
    Op(CODEGEN_ADD, Y4_A, Y4_A, Y4H_L);
    Y4Channel(g, 0, &first);
    // Green: V, then U.
    CodeGenEmitMovConst(Y4_A, p->OffG);
    CodeGenEmitMovConst(Y4_C, p->CoefVG);
    CodeGenEmitMla(CODEGEN_MLA, Y4_A, Y4_C, Y4_S, Y4_A);
    LoadSourceByte(Y4_S, u, chromaOffset);
    CodeGenEmitMovConst(Y4_C, p->CoefUG);
    CodeGenEmitMla(CODEGEN_MLA, Y4_A, Y4_C, Y4_S, Y4_A);
    Op(CODEGEN_ADD, Y4_A, Y4_A, Y4H_L);
    Y4Channel(g, 1, &first);
    // Blue: U.
    CodeGenEmitMovConst(Y4_A, p->OffB);
    CodeGenEmitMovConst(Y4_C, p->CoefUB);
    CodeGenEmitMla(CODEGEN_MLA, Y4_A, Y4_C, Y4_S, Y4_A);
    Op(CODEGEN_ADD, Y4_A, Y4_A, Y4H_L);
    Y4Channel(g, 2, &first);
    if (first)
        CodeGenEmitImm(CODEGEN_MOV, Y4_P, NONE, 0);
}

// Program 2 at half size: the differences of the luma words the pair reads (two lines, or
// all four when smoothing) and of the U and V halfwords of both chroma lines, ORed byte
// by byte into one word; the pair is unchanged when nothing outside the ignored bits is
// left (keep: the literal of the bits that count).
void Y4HalfSkipUnchanged(bool smooth, CodeItem* keep, CodeItem* skip) {
    struct Run {
        int Base;
        bool Below;  // one source pitch further down
        int Bytes;
    };
    const Run runs[8] = {{Y4_Y, false, 4},   {Y4_Y2, false, 4}, {Y4_Y, true, 4},
                         {Y4_Y2, true, 4},   {Y4_U, false, 2},  {Y4H_U1, false, 2},
                         {Y4_V, false, 2},   {Y4H_V1, false, 2}};
    LoadFrame(Y4_A, Y4A_OFFSET);
    CodeGenEmitImm(CODEGEN_MOV, Y4_Q, NONE, 0);
    for (const Run& r : runs) {
        if (r.Below && !smooth)
            continue;
        int base = r.Base;
        if (r.Below) {
            Op(CODEGEN_ADD, Y4_P, r.Base, Y4H_SPITCH);
            base = Y4_P;
        }
        Op(CODEGEN_ADD, Y4H_L, base, Y4_A);
        for (int k = 0; k < r.Bytes; ++k) {
            LoadSourceByte(Y4_S, base, k);
            LoadSourceByte(Y4_C, Y4H_L, k);
            Op(CODEGEN_EOR, Y4_S, Y4_S, Y4_C);
            Op(CODEGEN_ORR, Y4_Q, Y4_Q, Y4_S, CODEGEN_SHIFT_LSL, 8 * k);
        }
    }
    Y4LoadLiteral(Y4_C, keep);
    Op(CODEGEN_TST, NONE, Y4_Q, Y4_C);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_EQ, skip);
}

Y4Gen Y4Setup(const BlitProgram* p) {
    Y4Gen g{};
    g.P = p;
    g.Bytes = p->DstBpp / 8;
    g.RepX = p->DoubleX ? 2 : 1;
    g.RepY = p->DoubleY ? 2 : 1;
    g.Swap = p->Swap != 0;
    g.Precise = p->Precise != 0;
    g.Dither = (p->Fx.Flags & BLITFX_DITHER) && p->DstBpp == 16 && g.RepX == 1 && g.RepY == 1;
    g.Second = p->Variant != 0;
    g.Pack = DestinationPack(*p, g.Precise, (p->DstFormat.Flags & PF_INVERTED) != 0, g.Bytes,
                             &g.MaskFirst);
    return g;
}

// The walk of one routine: how far the pointers move per block and per pass.
struct Y4Walk {
    int BlockShift;    // blocks per pass = width >> BlockShift
    int LumaBlock;     // luma bytes per block
    int ChromaBlock;   // chroma bytes per block
    int LumaLines;     // luma lines per pass
    int ChromaLines;   // chroma lines per pass
};

// Prologue, plane pointers (r7 the upper luma line, r8 the lower one LumaLines / 2 lines
// down, r9 and r11 U and V) and the frame: pitch multiples, pass span and corrections,
// destination end, pack word, dither residues.
void Y4Begin(const Y4Gen& g, const Y4Walk& w) {
    const BlitProgram* p = g.P;
    const int step = p->StepX * g.Bytes;
    CodeGenEmitPrologue();
    CodeGenEmitImm(CODEGEN_SUB, SP, SP, Y4F_SIZE);
    // r1 the destination planes, r2 the source planes, r3 the destination pitch.
    CodeGenEmitImm(CODEGEN_LOAD, Y4_DST, 1, 0);
    CodeGenEmitImm(CODEGEN_LOAD, Y4_Y, 2, 0);
    CodeGenEmitImm(CODEGEN_LOAD, Y4_U, 2, 4);
    CodeGenEmitImm(CODEGEN_LOAD, Y4_V, 2, 8);
    // The pitch multiples the stores across the constant axis use.
    StoreFrame(3, Y4F_PITCH1);
    Op(CODEGEN_ADD, Y4_C, 3, 3);
    StoreFrame(Y4_C, Y4F_PITCH1 + 4);
    Op(CODEGEN_ADD, Y4_C, Y4_C, 3);
    StoreFrame(Y4_C, Y4F_PITCH1 + 8);
    LoadFrame(Y4_S, Y4A_SPITCH);
    CodeGenEmitMulConst(Y4_C, Y4_S, w.LumaLines / 2);
    Op(CODEGEN_ADD, Y4_Y2, Y4_Y, Y4_C);
    // Blocks per pass; the sources move on by their lines less what the blocks walked.
    LoadFrame(Y4_A, Y4A_WIDTH);
    Move(Y4_Q, Y4_A, CODEGEN_SHIFT_ASR, w.BlockShift);
    CodeGenEmitMulConst(Y4_C, Y4_S, w.LumaLines);
    CodeGenEmitMulConst(Y4_B0, Y4_Q, w.LumaBlock);
    Op(CODEGEN_SUB, Y4_C, Y4_C, Y4_B0);
    StoreFrame(Y4_C, Y4F_YCORR);
    ChromaPitch(Y4_B0, Y4_S, p->SrcChromaPitch);
    CodeGenEmitMulConst(Y4_C, Y4_B0, w.ChromaLines);
    CodeGenEmitMulConst(Y4_B0, Y4_Q, w.ChromaBlock);
    Op(CODEGEN_SUB, Y4_C, Y4_C, Y4_B0);
    StoreFrame(Y4_C, Y4F_CCORR);
    // One pass: its span along the row, the correction to the next pass, the end.
    LoadFrame(Y4_S, Y4A_HEIGHT);
    if (g.Swap) {
        Mul(Y4_C, Y4_A, 3);
        StoreFrame(Y4_C, Y4F_LSPAN);
        CodeGenEmitImm(CODEGEN_RSB, Y4_C, Y4_C, 0);
        AddConst(Y4_C, Y4_C, 2 * g.RepY * step);
        StoreFrame(Y4_C, Y4F_DCORR);
        CodeGenEmitMulConst(Y4_C, 3, 2 * g.RepX);
        StoreFrame(Y4_C, Y4F_BLOCK);
        CodeGenEmitMulConst(Y4_C, Y4_S, g.Bytes);
        if (step < 0)
            CodeGenEmitImm(CODEGEN_RSB, Y4_C, Y4_C, 0);
    } else {
        CodeGenEmitMulConst(Y4_C, Y4_A, g.Bytes);
        if (step < 0)
            CodeGenEmitImm(CODEGEN_RSB, Y4_C, Y4_C, 0);
        StoreFrame(Y4_C, Y4F_LSPAN);
        CodeGenEmitMulConst(Y4_Q, 3, 2 * g.RepY);
        Op(CODEGEN_SUB, Y4_C, Y4_Q, Y4_C);
        StoreFrame(Y4_C, Y4F_DCORR);
        Mul(Y4_C, Y4_S, 3);
    }
    Op(CODEGEN_ADD, Y4_C, Y4_C, Y4_DST);
    StoreFrame(Y4_C, Y4F_END);
    if (g.Pack) {
        Y4LoadLiteral(Y4_C, Literal(g.Pack));
        StoreFrame(Y4_C, Y4F_PACK);
    }
    if (g.Dither) {
        // Just under half a quantum, once per call; the residues carry on from block to
        // block and from pass to pass.
        CodeGenEmitImm(CODEGEN_MVN, Y4_C, NONE, int32_t(0x80000000u));
        for (int k = 0; k < 3; ++k)
            StoreFrame(Y4_C, Y4F_RES0 + 4 * k);
    }
}

// The pointer advance after a block and the loops' ends. chroma2U and chroma2V are the
// lower chroma line's pointers (NONE when the routine has none).
void Y4End(const Y4Gen& g, const Y4Walk& w, CodeItem* passTop, CodeItem* blockTop,
           CodeItem* advance, int chroma2U, int chroma2V) {
    const int step = g.P->StepX * g.Bytes;
    CodeGenAppend(advance);
    CodeGenEmitImm(CODEGEN_ADD, Y4_Y, Y4_Y, w.LumaBlock);
    CodeGenEmitImm(CODEGEN_ADD, Y4_Y2, Y4_Y2, w.LumaBlock);
    CodeGenEmitImm(CODEGEN_ADD, Y4_U, Y4_U, w.ChromaBlock);
    CodeGenEmitImm(CODEGEN_ADD, Y4_V, Y4_V, w.ChromaBlock);
    if (chroma2U != NONE) {
        CodeGenEmitImm(CODEGEN_ADD, chroma2U, chroma2U, w.ChromaBlock);
        CodeGenEmitImm(CODEGEN_ADD, chroma2V, chroma2V, w.ChromaBlock);
    }
    if (g.Swap) {
        LoadFrame(Y4_C, Y4F_BLOCK);
        Op(CODEGEN_ADD, Y4_DST, Y4_DST, Y4_C);
    } else {
        AddConst(Y4_DST, Y4_DST, 2 * g.RepX * step);
    }
    LoadFrame(Y4_C, Y4F_LEND);
    Op(CODEGEN_CMP, NONE, Y4_DST, Y4_C);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, blockTop);
    // Pass end.
    LoadFrame(Y4_C, Y4F_DCORR);
    Op(CODEGEN_ADD, Y4_DST, Y4_DST, Y4_C);
    LoadFrame(Y4_C, Y4F_YCORR);
    Op(CODEGEN_ADD, Y4_Y, Y4_Y, Y4_C);
    Op(CODEGEN_ADD, Y4_Y2, Y4_Y2, Y4_C);
    LoadFrame(Y4_C, Y4F_CCORR);
    Op(CODEGEN_ADD, Y4_U, Y4_U, Y4_C);
    Op(CODEGEN_ADD, Y4_V, Y4_V, Y4_C);
    if (chroma2U != NONE) {
        Op(CODEGEN_ADD, chroma2U, chroma2U, Y4_C);
        Op(CODEGEN_ADD, chroma2V, chroma2V, Y4_C);
    }
    LoadFrame(Y4_C, Y4F_END);
    Op(CODEGEN_CMP, NONE, Y4_DST, Y4_C);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, passTop);
    CodeGenEmitImm(CODEGEN_ADD, SP, SP, Y4F_SIZE);
    CodeGenEmitEpilogue();
    EmitLiterals();
}

// A pass starts: its line end in the frame.
CodeItem* Y4PassTop() {
    CodeItem* passTop = CodeGenNewLabel(1);
    LoadFrame(Y4_C, Y4F_LSPAN);
    Op(CODEGEN_ADD, Y4_C, Y4_C, Y4_DST);
    StoreFrame(Y4_C, Y4F_LEND);
    return passTop;
}

}  // namespace

bool BlitGenYuv420ToRgbServes(const BlitProgram* p) {
    if ((p->Rule != BLIT_RULE_420_ONE && p->Rule != BLIT_RULE_420_DOUBLE) || !p->Entry)
        return false;
    if (p->Lookup && !p->Table)
        return false;
    return p->DstBpp == 16 || p->DstBpp == 32;
}

void BlitGenYuv420ToRgb(BlitProgram* program) {
    Y4Gen g = Y4Setup(program);
    const BlitProgram* p = program;
    const Y4Walk walk{g.RepX == 2 ? 2 : 1, 2, 1, 2, 1};
    Y4Begin(g, walk);
    const bool lookup = p->Lookup != 0;
    if (lookup) {
        // The table stays in the program (the portable routine, kept when a build comes
        // out empty, reads it too); its address is a literal.
        Y4LoadLiteral(Y4_COEFY, Literal(uint32_t(reinterpret_cast<uintptr_t>(p->Table))));
        if (g.Dither) {
            // The carried bytes start at half a quantum of the kept bits, once per call.
            CodeGenEmitImm(CODEGEN_MOV, Y4_C, NONE, 128);
            for (int k = 0; k < 3; ++k)
                StoreFrame(Y4_C, Y4F_RES0 + 4 * k);
        }
    } else {
        Y4LoadLiteral(Y4_COEFY, Literal(uint32_t(p->CoefY)));
        const int32_t words[7] = {p->CoefVR, p->OffR, p->CoefVG, p->OffG, p->CoefUG, p->CoefUB, p->OffB};
        for (int k = 0; k < 7; ++k)
            g.Coef[k] = Literal(uint32_t(words[k]));
    }
    // The words the loop reads sit before it, within reach of its loads.
    EmitLiteralsInline();

    CodeItem* passTop = Y4PassTop();
    if (p->Dsp) {
        if (g.Swap)
            Y4Preload(g);
        else
            Y4WarmCache(g);
    }
    CodeItem* blockTop = CodeGenNewLabel(1);
    CodeItem* advance = CodeGenNewLabel(0);
    if (g.Second)
        Y4SkipUnchanged(advance);
    if (lookup)
        Y4LookupChroma(g);
    else
        Y4ChromaTerms(g);
    // Lower line first; pixels 2, 3 and 0 wait in the frame.
    const struct {
        int Base, Offset, Slot;
    } order[4] = {{Y4_Y2, 0, 0}, {Y4_Y2, 1, 1}, {Y4_Y, 0, 2}, {Y4_Y, 1, -1}};
    for (const auto& o : order) {
        if (lookup)
            Y4LookupPixel(g, o.Base, o.Offset);
        else
            Y4Pixel(g, o.Base, o.Offset);
        if (o.Slot >= 0)
            StoreFrame(Y4_P, Y4F_PIX + 4 * o.Slot);
    }
    LoadFrame(Y4_R0, Y4F_PIX + 0);
    LoadFrame(Y4_G0, Y4F_PIX + 4);
    LoadFrame(Y4_B0, Y4F_PIX + 8);
    const int pix[4] = {Y4_B0, Y4_P, Y4_R0, Y4_G0};
    Y4StoreBlock(g, pix);
    Y4End(g, walk, passTop, blockTop, advance, NONE, NONE);
}

bool BlitGenYuv420ToRgbHalfServes(const BlitProgram* p) {
    return p->Rule == BLIT_RULE_420_HALF && p->Entry && p->DstBpp == 16;
}

void BlitGenYuv420ToRgbHalf(BlitProgram* program) {
    Y4Gen g = Y4Setup(program);
    const BlitProgram* p = program;
    g.Dither = (p->Fx.Flags & BLITFX_DITHER) != 0 && !g.Precise;
    const bool smooth = p->Smooth != 0;
    // Per pair of destination pixels: four luma bytes and two chroma bytes; per pass four
    // luma lines and two chroma lines.
    const Y4Walk walk{1, 4, 2, 4, 2};
    Y4Begin(g, walk);
    // The lower chroma lines one chroma pitch down.
    LoadFrame(Y4_S, Y4A_SPITCH);
    ChromaPitch(Y4_C, Y4_S, p->SrcChromaPitch);
    Op(CODEGEN_ADD, Y4H_U1, Y4_U, Y4_C);
    Op(CODEGEN_ADD, Y4H_V1, Y4_V, Y4_C);
    if (smooth)
        Move(Y4H_SPITCH, Y4_S);
    const uint32_t keep = ~(smooth ? 0x03030303u | 0x06060606u : 0x03000303u | 0x06000606u | 0x0000FF00u);
    CodeItem* keepLabel = g.Second ? Literal(keep) : nullptr;
    EmitLiteralsInline();

    CodeItem* passTop = Y4PassTop();
    CodeItem* blockTop = CodeGenNewLabel(1);
    CodeItem* advance = CodeGenNewLabel(0);
    if (g.Second)
        Y4HalfSkipUnchanged(smooth, keepLabel, advance);
    // Lower line first: lower left, lower right, upper left, upper right; pixels 2, 3 and 0
    // wait in the frame.
    const struct {
        int Luma, LumaOffset, U, V, ChromaOffset, Slot;
    } order[4] = {{Y4_Y2, 0, Y4H_U1, Y4H_V1, 0, 0},
                  {Y4_Y2, 2, Y4H_U1, Y4H_V1, 1, 1},
                  {Y4_Y, 0, Y4_U, Y4_V, 0, 2},
                  {Y4_Y, 2, Y4_U, Y4_V, 1, -1}};
    for (const auto& o : order) {
        Y4HalfPixel(g, smooth, o.Luma, o.LumaOffset, o.U, o.V, o.ChromaOffset);
        if (o.Slot >= 0)
            StoreFrame(Y4_P, Y4F_PIX + 4 * o.Slot);
    }
    LoadFrame(Y4H_PIX0, Y4F_PIX + 8);
    LoadFrame(Y4H_L, Y4F_PIX + 0);
    LoadFrame(Y4_S, Y4F_PIX + 4);
    const int pix[4] = {Y4H_PIX0, Y4_P, Y4H_L, Y4_S};
    Y4StoreBlock(g, pix);
    if (smooth)
        LoadFrame(Y4H_SPITCH, Y4A_SPITCH);
    Y4End(g, walk, passTop, blockTop, advance, Y4H_U1, Y4H_V1);
}
