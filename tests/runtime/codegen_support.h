// What every generator test and the routine checker set up: the generator, and a counting
// allocator.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/codegen.h"

// Short names the generator's tests write registers with: no register, and the first
// Wireless MMX data register.
inline constexpr int kNone = CODEGEN_REG_NONE;
inline constexpr int kWr0 = CODEGEN_EXTRA_BASE;

// malloc-backed allocator table that counts live blocks and can refuse allocations.
struct TestAllocator {
    CodeAllocator Table;
    int Live = 0;
    int FailAfter = -1;        // allocations left before they fail; -1 never
    int LowMemoryCalls = 0;
    int LowMemoryRetries = 0;  // calls of the low-memory hook that ask for another try
};

void TestAllocatorInit(TestAllocator* allocator);

// Initialises the generator once per process.
void CodeGenTestSetUp();

// The words of the built buffer.
std::vector<uint32_t> BufferWords(const CodeBuffer& buffer);
