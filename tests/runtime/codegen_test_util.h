// The fixture of the generator's gtest tests, and the GNU assembler as the oracle for
// instruction words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/runtime/codegen_support.h"
#include "runtime/codegen.h"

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

// Instruction words of an assembly text (unified syntax, ARM, -mcpu=iwmmxt), assembled
// with the cross assembler and cached in the build folder. Empty when assembly fails.
std::vector<uint32_t> Assemble(const std::string& text);
