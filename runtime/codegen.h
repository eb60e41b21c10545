// Run-time ARM code generator: an instruction list with register and resource use, a
// small scheduler, emitters for ARM and Wireless MMX instructions, and the assembler
// that lays the list out in executable memory.
//
// One program is built at a time: CodeGenBegin takes the generator lock, and
// CodeGenBuild or CodeGenDiscard releases it. Every instruction that fails to form
// (an unencodable immediate, offset or shift, an unpredictable register choice, an
// allocation failure) is remembered and makes the build fail; the client sees a code
// size of 0 and no routine.
//
// Contracts the clients rely on:
// - CodeGenEmitMovConst and CodeGenEmitReverseSub keep only the leading 8 significant
//   bits of their constant (1001 becomes 1000); CodeGenReduceConst gives that value so
//   a portable reference computes with the very same constant.
// - Branch offsets are not range-checked; routines are a few KiB, far inside the
//   +-32 MiB a branch reaches.
// - The scheduler (CodeGenAllowReorder) knows register and extra-resource hazards, not
//   memory. Where a store writes memory that a later load may read, give both the same
//   extra resource, or do not allow the reorder there. The emitters declare the operands
//   an instruction uses without naming them too: the wCGR register of WALIGNR, the SIMD
//   flags wCASF and wCSSF, and the ARM flags that TANDC, TORC and TEXTRC set. Every
//   Wireless MMX instruction marks its update bits in wCon, so a transfer to or from wCon
//   is a barrier.
// - Alignment padding holds no-ops: a routine built into a reused buffer never runs
//   into the bytes of the previous one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/codegen_state.h"

// Register numbers: 0-15 ARM registers (13 SP, 14 LR, 15 PC); 16-31 the Wireless MMX
// control registers, 16 + their own number; 32-55 extra resources (bits 8-31 of the extra
// masks; Wireless MMX registers are numbered from 32).
enum : int {
    CODEGEN_WCID = 16,
    CODEGEN_WCON = 17,
    CODEGEN_WCSSF = 18,
    CODEGEN_WCASF = 19,
    CODEGEN_WCGR0 = 24,
    CODEGEN_WCGR1 = 25,
    CODEGEN_WCGR2 = 26,
    CODEGEN_WCGR3 = 27,
    CODEGEN_REG_NONE = 255,
    CODEGEN_EXTRA_BASE = 32,
};
// Bit 0 of the extra masks: the condition flags. Bits 1-6 are wCSSF, wCASF and wCGR0-3.
inline constexpr uint32_t CODEGEN_FLAGS = 1;

enum : int {
    CODEGEN_COND_EQ = 0,
    CODEGEN_COND_NE = 1,
    CODEGEN_COND_CS = 2,
    CODEGEN_COND_CC = 3,
    CODEGEN_COND_MI = 4,
    CODEGEN_COND_PL = 5,
    CODEGEN_COND_VS = 6,
    CODEGEN_COND_VC = 7,
    CODEGEN_COND_HI = 8,
    CODEGEN_COND_LS = 9,
    CODEGEN_COND_GE = 10,
    CODEGEN_COND_LT = 11,
    CODEGEN_COND_GT = 12,
    CODEGEN_COND_LE = 13,
    CODEGEN_COND_ALWAYS = 14,
    CODEGEN_SHIFT_LSL = 0,
    CODEGEN_SHIFT_LSR = 1,
    CODEGEN_SHIFT_ASR = 2,
    CODEGEN_SHIFT_ROR = 3,
};

// The data-processing opcodes.
enum : int {
    CODEGEN_AND = 0,
    CODEGEN_EOR = 1,
    CODEGEN_SUB = 2,
    CODEGEN_RSB = 3,
    CODEGEN_ADD = 4,
    CODEGEN_ADC = 5,
    CODEGEN_SBC = 6,
    CODEGEN_RSC = 7,
    CODEGEN_TST = 8,
    CODEGEN_TEQ = 9,
    CODEGEN_CMP = 10,
    CODEGEN_CMN = 11,
    CODEGEN_ORR = 12,
    CODEGEN_MOV = 13,
    CODEGEN_BIC = 14,
    CODEGEN_MVN = 15,
};

// Operation numbers beyond the data-processing opcodes.
enum : int {
    CODEGEN_MUL = 16,
    CODEGEN_MLA = 17,
    CODEGEN_QADD = 18,
    CODEGEN_QSUB = 19,
    CODEGEN_QDADD = 20,
    CODEGEN_QDSUB = 21,
    // Loads are even, stores odd.
    CODEGEN_LOAD = 22,           // [rn, offset]
    CODEGEN_STORE = 23,
    CODEGEN_LOAD_POST = 24,      // [rn], offset
    CODEGEN_STORE_POST = 25,
    CODEGEN_LOAD_PRE_WB = 26,    // [rn, offset]!
    CODEGEN_STORE_PRE_WB = 27,
    CODEGEN_LOAD_POST_SUB = 28,  // [rn], -offset
    CODEGEN_STORE_POST_SUB = 29,
    CODEGEN_LOAD_PRE_WB_SUB = 30,  // [rn, -offset]!
    CODEGEN_STORE_PRE_WB_SUB = 31,
    // Preloads of the address the load forms 22, 24, 26, 28, 30 compute from rn and the
    // offset; a preload never writes the base back.
    CODEGEN_PRELOAD = 34,
    CODEGEN_PRELOAD_LAST = 38,
    // Operation values from here up are Wireless MMX instruction templates; their top
    // four bits select the operand layout and are replaced by the condition.
    CODEGEN_TEMPLATE = 0x10000000,
};

// Kinds of CodeGenEmitBranch.
enum : int {
    CODEGEN_BRANCH = ' ',
    CODEGEN_BRANCH_LINK = '!',
};

// One list node. Size: bytes; negative: alignment to a multiple of its magnitude;
// 0: a label.
struct CodeItem {
    int Addend;                 // added to a PC-relative offset (not to branches)
    CodeItem* Next;
    CodeItem* Prev;
    uint32_t ExtraRead;         // bit 0 flags, bits 8-31 resources 32-55
    uint32_t ExtraWrite;
    uint32_t RegRead;           // bit n = ARM register n
    uint32_t RegWrite;
    CodeItem* Target;           // label a PC-relative reference or branch resolves to
    int Barrier;                // nothing moves past it
    uint32_t Word;              // the bytes of items up to 4 bytes
    uint8_t* Data;              // the bytes of larger items, from the allocator
    int Size;
    size_t Address;             // offset from the code start once built
};

// Creates the generator lock at start-up; CodeGenDone destroys it at shut-down.
void CodeGenInit();
void CodeGenDone();
CodeGenState* CodeGenGetState();

// Binds the generator to the allocator and clears the buffer.
void CodeBufferInit(CodeBuffer* buffer, CodeAllocator* allocator);
// Releases the buffer's executable memory.
void CodeBufferFree(CodeBuffer* buffer);

// Takes the lock and starts an empty program for the buffer.
void CodeGenBegin(CodeBuffer* buffer);
// Assembles the program into the buffer and releases the lock. Success is a nonzero
// buffer->Size; the buffer keeps its memory across builds while it is large enough.
void CodeGenBuild(CodeBuffer* buffer);
// Drops the program and releases the lock.
void CodeGenDiscard();

// One-shots for the next appended instruction; every append resets them all.
void CodeGenAllowReorder();
// Test switch: with 0 every CodeGenAllowReorder is ignored, so a client's routine is built
// exactly in the order it was emitted (1, the default, schedules). Process-wide.
void CodeGenSetScheduling(int enabled);
int CodeGenScheduling();
void CodeGenSetCondition(int cond);
void CodeGenSetFlagsUpdate();
void CodeGenSetByteAccess();
void CodeGenSetHalfAccess();
void CodeGenSetSignedByteAccess();
void CodeGenSetSignedHalfAccess();

// A new item, not yet appended, or null. Register arguments take CODEGEN_REG_NONE;
// the extra arguments are masks. Every created item must be appended (labels may
// instead be left out, which fails the build when they are referenced).
CodeItem* CodeGenNewItem(const void* data, int size, int written, int read1, int read2,
                         uint32_t extraReads, uint32_t extraWrites);
CodeItem* CodeGenNewWordItem(uint32_t word, int written, int read1, int read2,
                             int readsFlags, int writesFlags);
CodeItem* CodeGenNewHalfItem(uint16_t half, int written, int read1, int read2,
                             int readsFlags, int writesFlags);
// Appends the item; a null item makes the build fail. With the reorder one-shot the
// item moves up past earlier items that are neither barriers nor in a hazard with it.
void CodeGenAppend(CodeItem* item);
// A label item (a barrier), appended at once when placeNow is nonzero.
CodeItem* CodeGenNewLabel(int placeNow);
// The next item starts at a multiple of n bytes from the code start.
void CodeGenAlign(int n);

// Register operands; rm shifted by type and amount.
void CodeGenEmitReg(int op, int rd, int rn, int rm, int shiftType, int shiftAmount);
void CodeGenEmitImm(int op, int rd, int rn, int32_t immediate);
// A shift by a wCGR register takes it as CODEGEN_WCGR0 ... CODEGEN_WCGR3.
void CodeGenEmitOp3(int op, int a, int b, int c);
// TMCR and TMRC take their control register as CODEGEN_WCID ... CODEGEN_WCGR3.
void CodeGenEmitOp2(int op, int a, int b);
// rd = rm * rs + rn; op must be CODEGEN_MLA.
void CodeGenEmitMla(int op, int rd, int rm, int rs, int rn);
// kind CODEGEN_LOAD / CODEGEN_STORE: rd from or to [PC + offset]; CODEGEN_MOV: rd =
// address of the label; a coprocessor load/store template: its base is PC.
void CodeGenEmitLabelRef(int kind, int rd, CodeItem* label, int addend);
void CodeGenEmitBranch(int kind, int cond, CodeItem* label);
// Push R4-R12 and LR / pop R4-R12 and PC: every routine begins and ends with these.
void CodeGenEmitPrologue();
void CodeGenEmitEpilogue();
// dst = src * k; dst must differ from src.
void CodeGenEmitMulConst(int dst, int src, int32_t k);
// reg = value: a negative value as MVN of CodeGenReduceConst(~value).
void CodeGenEmitMovConst(int reg, int32_t value);
// reg = value - reg: a negative value as reg = 0 - reg - CodeGenReduceConst(-value).
void CodeGenEmitReverseSub(int reg, int32_t value);

// The value cut to its leading 8 significant bits at an even position (values below 256
// stay exact), so that it always encodes as an ARM immediate.
uint32_t CodeGenReduceConst(uint32_t value);
