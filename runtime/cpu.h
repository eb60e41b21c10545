// CPU feature flags: the routine sets this core can run. Identification (in platform/)
// hands its answer over once at start-up; a mask narrows what CpuGetFlags reports, so one
// binary can run every routine set in turn. Routine tables are chosen from CpuGetFlags;
// decoders receive a table and never look at the flags themselves.
#pragma once

#include <cstdint>

enum : uint32_t {
    CPU_FLAG_EDSP = 0x1,     // ARMv5TE: saturating arithmetic, PLD, halfword multiplies
    CPU_FLAG_ARMV6 = 0x2,    // ARMv6 media instructions
    CPU_FLAG_IWMMXT = 0x4,   // Wireless MMX
    CPU_FLAG_ALL = CPU_FLAG_EDSP | CPU_FLAG_ARMV6 | CPU_FLAG_IWMMXT,
};

// Stores what identification found; before this call the core counts as portable only.
void CpuSetFlags(uint32_t identified);
// The identified flags narrowed by the mask.
uint32_t CpuGetFlags();
// Keeps only the flags in mask; CPU_FLAG_ALL (the initial mask) lifts the narrowing.
void CpuSetFlagsMask(uint32_t mask);
