#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host/os/execmem.h"

namespace {

// Writes a function answering value for the machine this test runs on; the size written,
// or 0 on a machine this test has no code for.
size_t WriteReturnConstant(uint8_t* code, uint8_t value)
{
#if defined(__x86_64__)
    const uint8_t bytes[] = {0xB8, value, 0, 0, 0, 0xC3};  // mov eax, value; ret
    memcpy(code, bytes, sizeof bytes);
    return sizeof bytes;
#elif defined(__arm__) && !defined(__thumb__)
    const uint32_t words[] = {0xE3A00000u | value, 0xE12FFF1Eu};  // mov r0, #value; bx lr
    memcpy(code, words, sizeof words);
    return sizeof words;
#else
    (void)code;
    (void)value;
    return 0;
#endif
}

}  // namespace

// The cycle of generated code: write while read-write, run while read-execute, make
// writable again, rewrite, run the new code.
TEST(CodeMem, WriteProtectRunRewriteAndFree)
{
    const size_t bytes = 100;
    auto* code = static_cast<uint8_t*>(host::CodeMemAlloc(bytes));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code[bytes - 1], 0) << "fresh pages are zeroed";
    for (uint8_t value : {42, 43}) {
        const size_t written = WriteReturnConstant(code, value);
        ASSERT_TRUE(host::CodeMemProtect(code, bytes));
        EXPECT_EQ(code[bytes - 1], 0) << "readable while executable";
        if (written) {
            EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), value);
        }
        ASSERT_TRUE(host::CodeMemUnprotect(code, bytes));
    }
    host::CodeMemFree(code, bytes);
    host::CodeMemFree(nullptr, 0);
    EXPECT_EQ(host::CodeMemAlloc(0), nullptr);
}
