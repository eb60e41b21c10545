// The blit code generators: what they share and how their routines are installed.
//
// Every generator emits one ARM routine of the BlitRoutine contract (eight 32-bit
// arguments, the last four on the stack) between CodeGenBegin and CodeGenBuild: the
// prologue saves r4-r12 and lr, a frame of local words sits below them, and the stack
// arguments are read above both. A routine writes only the destination planes and its
// own frame; its loops end on equality, so the alignment fields and BlitRoutineTakes keep
// every call to whole blocks. Generated routines compute what the portable routine of the
// same rule computes, byte for byte; the portable routine stays in place whenever a build
// comes out empty (an operand that does not encode, no executable memory).
#pragma once

#include <cstdint>

#include "video_out/blitter.h"

// Which routines BlitSelectRoutine installs. The default follows NUVO_BLIT ("portable" or
// "generated"; generated when unset); x86-64 never generates.
enum BlitGenMode : int {
    BLITGEN_FROM_ENVIRONMENT = 0,
    BLITGEN_PORTABLE = 1,
    BLITGEN_GENERATED = 2,
};

// Test hooks, process-wide: the mode of later compiles, and a forced emitter failure that
// makes every later build come out empty (as an unencodable operand would).
void BlitGenSetMode(BlitGenMode mode);
BlitGenMode BlitGenGetMode();
void BlitGenSetFailure(bool fail);
// Whether later compiles generate: the mode, or NUVO_BLIT under BLITGEN_FROM_ENVIRONMENT.
bool BlitGenEnabled();

// After the portable choice: runs the rule's generator, when it has one that serves the
// program, and installs the built routine in place of the portable one.
void BlitGenInstall(BlitProgram* program);
// Whether the program's Entry is a generated routine.
bool BlitGenInstalled(const BlitProgram* program);
// Whether a generator serves the program as compiled (on ARM; natively none does).
bool BlitGenServes(const BlitProgram* program);

// Whether a generator exists for the program as the portable choice left it.
bool BlitGenYuvToRgbServes(const BlitProgram* program);
// Planar YUV to RGB of 16, 24 or 32 bits or to an 8-bit palette, any step codes,
// directions, smoothing, dither, the precise set, inverted screens and program 2.
void BlitGenYuvToRgb(BlitProgram* program);

// RGB (by masks) and palette frames to RGB of 16, 24 or 32 bits, any step codes and
// directions, and the plain 16-bit copy with its second program.
bool BlitGenRgbServes(const BlitProgram* program);
void BlitGenRgb(BlitProgram* program);

// Planar 4:2:0 to 16 or 32 bits at 1:1 and to 16 bits doubled, by 2 x 2 source blocks with
// literal coefficients: directions, dither at 1:1, the precise set, inverted screens and
// program 2.
bool BlitGenYuv420ToRgbServes(const BlitProgram* program);
void BlitGenYuv420ToRgb(BlitProgram* program);
// Planar 4:2:0 to 16 bits at half size, pair by pair of destination pixels, with or
// without smoothing: directions, dither, the precise set, inverted screens and program 2.
bool BlitGenYuv420ToRgbHalfServes(const BlitProgram* program);
void BlitGenYuv420ToRgbHalf(BlitProgram* program);

// Planar 4:2:0 to 16 bits with Wireless MMX: step codes 8, 16 and 32 in every direction
// (smoothing at half size), and any other codes without a turn.
bool BlitGenWmmxServes(const BlitProgram* program);
void BlitGenWmmxRgb16Scaled(BlitProgram* program);
void BlitGenWmmxRgb16(BlitProgram* program);

// Planar YUV (chroma shifts below 2) to packed 4:2:2 at 1:1 in every direction, with the
// brightness step.
bool BlitGenYuvToPackedServes(const BlitProgram* program);
void BlitGenYuvToPacked(BlitProgram* program);

// Planar YUV luma to 2- and 4-bit grey palettes at 1:1 and doubled, in every direction,
// with brightness and dither.
bool BlitGenPaletteServes(const BlitProgram* program);
void BlitGenPalette(BlitProgram* program);

// RGB (16, 24, 32 bits) and palette frames (1, 2, 4 and 8 bits), and planar YUV frames of
// the same or a finer chroma subsampling, into planar YUV at 1:1 in every direction, with the
// copies' second program.
bool BlitGenToPlanarYuvServes(const BlitProgram* program);
void BlitGenToPlanarYuv(BlitProgram* program);

// Shared emitters.
namespace blitgen {

constexpr int NONE = CODEGEN_REG_NONE;
constexpr int SP = 13;
// r4-r12 and lr, pushed by the prologue.
constexpr int SAVED_BYTES = 40;

// The unrolled block length for step code c: 32 >> min(trailing zeros of c, 4) destination
// pixels, doubled until the chroma position of the block's end is whole too, so that every
// block starts in the same phase on every plane.
int BlockLength(int code, int chromaShift);

void Move(int rd, int rm, int shiftType = CODEGEN_SHIFT_LSL, int amount = 0);
void Op(int op, int rd, int rn, int rm, int shiftType = CODEGEN_SHIFT_LSL, int amount = 0);
void LoadFrame(int rd, int offset);
void StoreFrame(int rs, int offset);
// A byte of a source plane: allowed to move up past independent instructions.
void LoadSourceByte(int rd, int base, int offset);
// rd = rm * rs (rd differs from rm).
void Mul(int rd, int rm, int rs);
// rd = rn + value, for any value (several instructions when it does not encode).
void AddConst(int rd, int rn, int32_t value);
// A literal word; returns its label, placed by the next EmitLiterals. Loads reach 4 KiB,
// so a routine places the words its loops read before the loops (EmitLiteralsInline, with
// a branch over them) and the rest after its end.
CodeItem* Literal(uint32_t word);
void EmitLiterals();
void EmitLiteralsInline();
// A chroma pitch from the luma pitch in rs: its magnitude shifted, keeping the sign.
void ChromaPitch(int rd, int rs, int shift);

// The word the generated code flips into each pixel: each field's top bit when precise, every
// bit on an inverted screen, a 16-bit pixel's word twice; *maskFirst when 16-bit fields reach
// above bit 16.
uint32_t DestinationPack(const BlitProgram& program, bool precise, bool inverted, int bytes,
                         bool* maskFirst);

// One channel c of the accumulator acc into the pixel register, through scratch: saturated
// (precise) or clamped with the dither residue kept in the frame at residueAt, then the field
// at its place of the destination mask; the first channel sets the pixel, the others join it.
void ChannelToPixel(const BlitProgram& program, bool precise, bool dither, int c, int acc,
                    int pixel, int scratch, int residueAt, bool* first);

}  // namespace blitgen
