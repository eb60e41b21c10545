// Shared between the generator's own files; clients include runtime/codegen.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/codegen.h"

// Address of an item that was never appended.
inline constexpr size_t CODEGEN_UNPLACED = SIZE_MAX;
inline constexpr int CODEGEN_PC = 15;

// Adds a register, control register or extra resource number to the matching mask;
// other numbers are none.
void CodeGenAddUse(int reg, uint32_t* regMask, uint32_t* extraMask);

// What one instruction reads and writes, and whether nothing may move past it.
struct CodeGenUses {
    uint32_t RegRead = 0;
    uint32_t RegWrite = 0;
    uint32_t ExtraRead = 0;
    uint32_t ExtraWrite = 0;
    int Barrier = 0;

    void Read(int reg) { CodeGenAddUse(reg, &RegRead, &ExtraRead); }
    void Write(int reg) { CodeGenAddUse(reg, &RegWrite, &ExtraWrite); }
};

// Adds what a Wireless MMX instruction word uses without naming it in its fields.
void CodeGenAddImplicitUses(uint32_t word, CodeGenUses* uses);
// True for the word of a TMCR or TMRC, whose register field 16-19 is a control register.
bool CodeGenIsControlTransfer(uint32_t word);
// True for the word of a shift by wCGR0-3, whose register field 0-3 names it.
bool CodeGenIsShiftByWcgr(uint32_t word);

// Frees every item of the list, and the labels it references that were never appended.
void CodeGenFreeList(CodeGenState* state);
// Fits the offset to the target into the item's word; 0 when it cannot be encoded.
int CodeGenResolveRef(CodeItem* item, const CodeItem* target);
// The ARM immediate field (rotation and 8 bits) of the value; false when none exists.
bool CodeGenEncodeImmediate(uint32_t value, uint32_t* field);
