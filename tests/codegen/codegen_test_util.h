// Shared set-up of the generator tests: the generator, a counting allocator, and the GNU
// assembler as the oracle for instruction words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/codegen.h"

// malloc-backed allocator table that counts live blocks and can refuse allocations.
struct TestAllocator {
    CodeAllocator Table;
    int Live = 0;
    int FailAfter = -1;        // allocations left before they fail; -1 never
    int LowMemoryCalls = 0;
    int LowMemoryRetries = 0;  // calls of the low-memory hook that ask for another try
};

void TestAllocatorInit(TestAllocator* allocator);

class CodeGenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs emit between CodeGenBegin and CodeGenBuild into Buffer; the words built, or
    // an empty vector when the build failed.
    std::vector<uint32_t> Build(const std::function<void()>& emit);

    TestAllocator Alloc;
    CodeBuffer Buffer{};
};

// Initialises the generator once for the test program.
void CodeGenTestSetUp();

// Instruction words of an assembly text (unified syntax, ARM, -mcpu=iwmmxt), assembled
// with the cross assembler and cached in the build folder. Empty when assembly fails.
std::vector<uint32_t> Assemble(const std::string& text);

// The words of the built buffer.
std::vector<uint32_t> BufferWords(const CodeBuffer& buffer);
