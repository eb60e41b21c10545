// Shared between the generator's own files; clients include runtime/codegen.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/codegen.h"

// Address of an item that was never appended.
inline constexpr size_t CODEGEN_UNPLACED = SIZE_MAX;
inline constexpr int CODEGEN_PC = 15;

// Adds a register or extra resource number to the matching mask; other numbers are none.
void CodeGenAddUse(int reg, uint32_t* regMask, uint32_t* extraMask);
// Frees every item of the list, and the labels it references that were never appended.
void CodeGenFreeList(CodeGenState* state);
// Fits the offset to the target into the item's word; 0 when it cannot be encoded.
int CodeGenResolveRef(CodeItem* item, const CodeItem* target);
// The ARM immediate field (rotation and 8 bits) of the value; false when none exists.
bool CodeGenEncodeImmediate(uint32_t value, uint32_t* field);
