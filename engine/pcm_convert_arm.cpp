// The generated ARM frame loop: every per-format decision of the portable loop taken at
// setup, leaving straight-line code per frame. Registers: r11/r12 destination channels,
// r14 destination end, r9/r10 source channels, r7 Advance, r8 Position, r0 gain or the
// first carried error, r1 the second, r4/r5 the clamp limits, r2/r3 samples, r6 scratch.
#include <cstddef>
#include <initializer_list>

#include "engine/pcm_converter.h"
#include "runtime/codegen.h"

namespace {

// Emits an ARM routine that converts a whole block between two PCM layouts, for the one setup held
// in the PcmConverter. ConverterGenLoop writes the argument loads, then two loops, one stepping
// frame by frame and one resampling by position, and last the clamp limits as data words. Both
// loop bodies come from ConverterGenFrame. Conditions on the converter are settled while emitting,
// so its derived fields must be final before generation, and a changed setup needs new code.
enum : int {
    R_GAIN = 0,
    R_ERROR_A = 0,
    R_ERROR_B = 1,
    R_LEFT = 2,
    R_RIGHT = 3,
    R_CLAMP_MIN = 4,
    R_CLAMP_MAX = 5,
    R_SCRATCH = 6,
    R_ADVANCE = 7,
    R_POSITION = 8,
    R_SRC0 = 9,
    R_SRC1 = 10,
    R_DST0 = 11,
    R_DST1 = 12,
    R_SP = 13,
    R_DST_END = 14,
    // Arguments: state, destination pointers, source pointers, destination bytes.
    R_ARG_DST = 1,
    // r1, r2 and r3 double as R_ERROR_B, R_LEFT and R_RIGHT, so the arguments must be used up
    // before those are loaded.
    R_ARG_SRC = 2,
    R_ARG_BYTES = 3,
};

constexpr int kNone = CODEGEN_REG_NONE;
// The fifth and sixth arguments, above the ten registers the prologue saves.
constexpr int kBlockArg = 40;
constexpr int kGainArg = 44;

void Move(int rd, int rm, int shiftType = CODEGEN_SHIFT_LSL, int amount = 0)
{
    CodeGenEmitReg(CODEGEN_MOV, rd, kNone, rm, shiftType, amount);
}

void Scale(int rd, int rm, int shift)
{
    if (shift > 0)
        Move(rd, rm, CODEGEN_SHIFT_LSL, shift);
    else if (shift < 0)
        Move(rd, rm, CODEGEN_SHIFT_ASR, -shift);
    else if (rd != rm)
        Move(rd, rm);
}

// The access one-shot of a load of the source's width.
void SourceAccess(const PcmConverter* s)
{
    if (s->Src.Bits == 8) {
        if (s->SrcSignBit)
            CodeGenSetByteAccess();
        else
            CodeGenSetSignedByteAccess();
    } else if (s->Src.Bits == 16) {
        // A big-endian halfword is loaded zero-extended even when signed: its sign bit is still in
        // the low byte, and SwapBytes extends it afterwards.
        if (s->SrcSignBit || s->SrcBigEndian)
            CodeGenSetHalfAccess();
        else
            CodeGenSetSignedHalfAccess();
    }
}

void DestinationAccess(const PcmConverter* s)
{
    if (s->Dst.Bits == 8)
        CodeGenSetByteAccess();
    else if (s->Dst.Bits == 16)
        CodeGenSetHalfAccess();
}

void SwapBytes(const PcmConverter* s, int reg)
{
    if (s->Src.Bits == 16) {
        // The sample 0x1234 was loaded as 0x3412. Its low byte goes to the top and back down to
        // 0x1200, by an arithmetic shift if signed, then 0x34 is or-ed in. The upper half must be
        // zero for this.
        Move(R_SCRATCH, reg, CODEGEN_SHIFT_LSL, 24);
        Move(R_SCRATCH, R_SCRATCH, s->SrcSignBit ? CODEGEN_SHIFT_LSR : CODEGEN_SHIFT_ASR, 16);
        CodeGenEmitReg(CODEGEN_ORR, reg, R_SCRATCH, reg, CODEGEN_SHIFT_LSR, 8);
    } else {
        // Reverses four bytes with one scratch register: 0x11223344 gives 0x22662266, masked to
        // 0x22002266; the value rotated by 8 is 0x44112233, and the exclusive or with 0x00220022
        // leaves 0x44332211.
        CodeGenEmitReg(CODEGEN_EOR, R_SCRATCH, reg, reg, CODEGEN_SHIFT_ROR, 16);
        CodeGenEmitImm(CODEGEN_BIC, R_SCRATCH, R_SCRATCH, 0xFF0000);
        Move(reg, reg, CODEGEN_SHIFT_ROR, 8);
        CodeGenEmitReg(CODEGEN_EOR, reg, reg, R_SCRATCH, CODEGEN_SHIFT_LSR, 8);
    }
}

// When resampling, the base stays put and the offset in the scratch register picks the frame;
// otherwise the load itself steps the base to the next frame.
void LoadSample(const PcmConverter* s, int reg, int base, bool resample)
{
    SourceAccess(s);
    if (resample)
        CodeGenEmitReg(CODEGEN_LOAD, reg, base, R_SCRATCH, CODEGEN_SHIFT_LSL, 0);
    else
        CodeGenEmitImm(CODEGEN_LOAD_POST, reg, base, s->SrcFrameBytes);
}

// Everything after the read for one output channel: error feedback, gain, clamp, scale,
// the carried error and the unsigned offset.
void Quantise(const PcmConverter* s, int reg, int errorReg)
{
    // Error feedback and gain both use r0, which works because Derive turns feedback off whenever
    // gain is on. errorReg keeps the sum until the scaled sample can be subtracted from it.
    if (s->ErrorFeedback) {
        CodeGenEmitReg(CODEGEN_ADD, reg, reg, errorReg, CODEGEN_SHIFT_LSL, 0);
        Move(errorReg, reg);
    }
    if (s->GainEnabled) {
        // This 22 must agree with kGainHeadroomBits: for narrower sources Derive takes the gain's
        // 8 bits off the final shift, while wider ones lose them here.
        if (s->Src.Bits > 22)
            Move(reg, reg, CODEGEN_SHIFT_ASR, 8);
        CodeGenEmitReg(CODEGEN_MUL, reg, R_GAIN, reg, CODEGEN_SHIFT_LSL, 0);
    }
    if (s->Clamp) {
        CodeGenEmitReg(CODEGEN_CMP, kNone, reg, R_CLAMP_MIN, CODEGEN_SHIFT_LSL, 0);
        CodeGenSetCondition(CODEGEN_COND_LT);
        Move(reg, R_CLAMP_MIN);
        CodeGenEmitReg(CODEGEN_CMP, kNone, reg, R_CLAMP_MAX, CODEGEN_SHIFT_LSL, 0);
        CodeGenSetCondition(CODEGEN_COND_GT);
        Move(reg, R_CLAMP_MAX);
    }
    Scale(reg, reg, s->Shift);
    if (s->ErrorFeedback) {
        // The scaled sample shifted back: what it kept of the sum.
        const int back = -s->Shift;
        if (back >= 0)
            CodeGenEmitReg(CODEGEN_SUB, errorReg, errorReg, reg, CODEGEN_SHIFT_LSL, back);
        else
            CodeGenEmitReg(CODEGEN_SUB, errorReg, errorReg, reg, CODEGEN_SHIFT_ASR, -back);
    }
    // Added after the error is taken, or the offset would be carried into the next frame as error.
    if (s->DstSignBit)
        CodeGenEmitImm(CODEGEN_ADD, reg, reg, s->DstSignBit);
}

void Store(const PcmConverter* s, int reg, int base)
{
    DestinationAccess(s);
    CodeGenEmitImm(CODEGEN_STORE_POST, reg, base, 1 << s->DstShift);
}

}  // namespace

void ConverterGenFrame(const PcmConverter* s, bool resample)
{
    if (resample) {
        // The nearest earlier source frame: its byte offset in the scratch register.
        Move(R_SCRATCH, R_POSITION, CODEGEN_SHIFT_ASR, 8);
        // A frame of 4 bytes needs just a shift by 2; one of 6 bytes, three 16-bit channels, is
        // multiplied, with R_RIGHT as a temporary while it holds no sample yet.
        if ((s->SrcFrameBytes & (s->SrcFrameBytes - 1)) == 0) {
            Move(R_SCRATCH, R_SCRATCH, CODEGEN_SHIFT_LSL, __builtin_ctz(uint32_t(s->SrcFrameBytes)));
        } else {
            Move(R_RIGHT, R_SCRATCH);
            CodeGenEmitMulConst(R_SCRATCH, R_RIGHT, s->SrcFrameBytes);
        }
    }
    // Both loads come before any byte swap, because SwapBytes overwrites the scratch register that
    // holds the resampling offset.
    if (s->UseLeft)
        LoadSample(s, R_LEFT, R_SRC0, resample);
    if (s->UseRight)
        LoadSample(s, s->UseLeft ? R_RIGHT : R_LEFT, R_SRC1, resample);
    if (resample)
        CodeGenEmitReg(CODEGEN_ADD, R_POSITION, R_POSITION, R_ADVANCE, CODEGEN_SHIFT_LSL, 0);
    const int read[2] = {R_LEFT, R_RIGHT};
    for (int i = 0; i < s->ChannelsRead; ++i) {
        if (s->SrcBigEndian)
            SwapBytes(s, read[i]);
        if (s->SrcSignBit)
            CodeGenEmitImm(CODEGEN_SUB, read[i], read[i], s->SrcSignBit);
    }
    // With a single result both names stay on R_LEFT: it is quantised once and, for two
    // destination channels, stored twice.
    int first = R_LEFT;
    int second = R_LEFT;
    if (s->StereoOut) {
        const bool swap = ((s->Dst.Flags ^ s->Src.Flags) & AUDIO_SWAPPED_CHANNELS) != 0;
        first = swap ? R_RIGHT : R_LEFT;
        second = swap ? R_LEFT : R_RIGHT;
    } else if (s->Mix) {
        CodeGenEmitReg(CODEGEN_ADD, R_LEFT, R_LEFT, R_RIGHT, CODEGEN_SHIFT_LSL, 0);
    }
    Quantise(s, first, R_ERROR_A);
    if (s->StereoOut)
        Quantise(s, second, R_ERROR_B);
    Store(s, first, R_DST0);
    if (s->Dst.Channels > 1)
        Store(s, second, R_DST1);
}

// Returns non-zero when code was built. The emitted loops test for the end after a frame, and for
// equality, so they must be entered with at least one frame to write and a byte count that is a
// whole number of destination steps.
int ConverterGenLoop(PcmConverter* s)
{
    const int srcSample = s->Src.Bits / 8;
    const int dstSample = s->Dst.Bits / 8;
    CodeGenBegin(&s->Code);
    CodeGenEmitPrologue();
    CodeGenEmitImm(CODEGEN_LOAD, R_DST0, R_ARG_DST, 0);
    if (s->Dst.Channels > 1) {
        if (s->Dst.Flags & AUDIO_PLANAR)
            CodeGenEmitImm(CODEGEN_LOAD, R_DST1, R_ARG_DST, 4);
        else
            CodeGenEmitImm(CODEGEN_ADD, R_DST1, R_DST0, dstSample);
    }
    CodeGenEmitReg(CODEGEN_ADD, R_DST_END, R_DST0, R_ARG_BYTES, CODEGEN_SHIFT_LSL, 0);
    CodeGenEmitImm(CODEGEN_LOAD, R_SRC0, R_ARG_SRC, 0);
    if (s->Src.Channels > 1) {
        if (s->Src.Flags & AUDIO_PLANAR)
            CodeGenEmitImm(CODEGEN_LOAD, R_SRC1, R_ARG_SRC, 4);
        else
            CodeGenEmitImm(CODEGEN_ADD, R_SRC1, R_SRC0, srcSample);
    }
    CodeGenEmitImm(CODEGEN_LOAD, R_SCRATCH, R_SP, kBlockArg);
    CodeGenEmitImm(CODEGEN_LOAD, R_ADVANCE, R_SCRATCH, offsetof(ConverterBlock, Advance));
    CodeGenEmitImm(CODEGEN_LOAD, R_POSITION, R_SCRATCH, offsetof(ConverterBlock, Position));
    if (s->ErrorFeedback) {
        CodeGenEmitImm(CODEGEN_LOAD, R_ERROR_A, R_SCRATCH, offsetof(ConverterBlock, ErrorA));
        CodeGenEmitImm(CODEGEN_LOAD, R_ERROR_B, R_SCRATCH, offsetof(ConverterBlock, ErrorB));
    } else if (s->GainEnabled) {
        CodeGenEmitImm(CODEGEN_LOAD, R_GAIN, R_SP, kGainArg);
    }
    CodeItem* clampMin = CodeGenNewLabel(0);
    CodeItem* clampMax = CodeGenNewLabel(0);
    if (s->Clamp) {
        CodeGenEmitLabelRef(CODEGEN_LOAD, R_CLAMP_MIN, clampMin, 0);
        CodeGenEmitLabelRef(CODEGEN_LOAD, R_CLAMP_MAX, clampMax, 0);
    }
    CodeItem* resampling = CodeGenNewLabel(0);
    CodeItem* done = CodeGenNewLabel(0);
    // Tested at run time, since Advance can change with the step while the generated code stays
    // the same.
    CodeGenEmitImm(CODEGEN_CMP, kNone, R_ADVANCE, CONVERTER_ADVANCE_NORMAL);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, resampling);
    for (bool resample : {false, true}) {
        if (resample)
            CodeGenAppend(resampling);
        CodeItem* loop = CodeGenNewLabel(1);
        ConverterGenFrame(s, resample);
        CodeGenEmitReg(CODEGEN_CMP, kNone, R_DST0, R_DST_END, CODEGEN_SHIFT_LSL, 0);
        CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, loop);
        if (!resample)
            CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_ALWAYS, done);
    }
    CodeGenAppend(done);
    // The position isn't written back, because ConverterProcess adds the whole block's change
    // itself. The scratch register was reused in the loop, so the block pointer is loaded again.
    if (s->ErrorFeedback) {
        CodeGenEmitImm(CODEGEN_LOAD, R_SCRATCH, R_SP, kBlockArg);
        CodeGenEmitImm(CODEGEN_STORE, R_ERROR_A, R_SCRATCH, offsetof(ConverterBlock, ErrorA));
        CodeGenEmitImm(CODEGEN_STORE, R_ERROR_B, R_SCRATCH, offsetof(ConverterBlock, ErrorB));
    }
    CodeGenEmitEpilogue();
    // The limits lie past the epilogue, out of the path of execution, aligned for the word loads
    // that refer to them.
    CodeGenAlign(4);
    CodeGenAppend(clampMin);
    CodeGenAppend(CodeGenNewWordItem(uint32_t(s->ClampMin), kNone, kNone, kNone, 0, 0));
    CodeGenAppend(clampMax);
    CodeGenAppend(CodeGenNewWordItem(uint32_t(s->ClampMax), kNone, kNone, kNone, 0, 0));
    CodeGenBuild(&s->Code);
    return s->Code.Size != 0;
}
