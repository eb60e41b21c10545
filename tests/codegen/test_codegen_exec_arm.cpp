// Generated ARM routines run against C++ references (armel build, under qemu-arm).
// --bench reports how long building a 200-item routine takes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "codegen_test_util.h"

namespace {

const int kNone = CODEGEN_REG_NONE;

using Routine = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t);

// Each routine is built into the fixture's one Buffer, so a later Make replaces it. Call a routine
// before building the next one, and don't keep its pointer.
class CodeGenExecTest : public CodeGenTest {
protected:
    // Builds prologue, body, epilogue; null when the build failed.
    Routine Make(const std::function<void()>& body) {
        Build([&] {
            CodeGenEmitPrologue();
            body();
            CodeGenEmitEpilogue();
        });
        return Buffer.Size ? reinterpret_cast<Routine>(Buffer.Code) : nullptr;
    }

    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 Random{42};
};

// The cast keeps the whole address only where pointers have 32 bits, as on the ARM target; routine
// arguments are 32-bit words.
uint32_t Ptr(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

TEST_F(CodeGenExecTest, WordSumLoop) {
    // r0 = words, r1 = count (at least 1): sum with a post-indexed load, SUBS and BNE.
    Routine sum = Make([] {
        CodeGenEmitImm(CODEGEN_MOV, 2, kNone, 0);
        // An argument of 1 places the label here at once, which a backward branch needs. Labels
        // made with 0 are placed later by CodeGenAppend.
        CodeItem* loop = CodeGenNewLabel(1);
        // Loads r3 from the address in r0, then moves r0 on by 4. Since r0 is the pointer, the sum
        // is kept in r2 until the loop ends.
        CodeGenEmitImm(CODEGEN_LOAD_POST, 3, 0, 4);
        CodeGenEmitReg(CODEGEN_ADD, 2, 2, 3, CODEGEN_SHIFT_LSL, 0);
        // Independent of the load and the add: the scheduler lifts it to the label.
        CodeGenAllowReorder();
        // The branch tests the flags of this subtraction, so it must set them. A count of 0 would
        // wrap to 0xFFFFFFFF and keep the loop going, hence the minimum of 1.
        CodeGenSetFlagsUpdate();
        CodeGenEmitImm(CODEGEN_SUB, 1, 1, 1);
        CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, loop);
        CodeGenEmitReg(CODEGEN_MOV, 0, kNone, 2, CODEGEN_SHIFT_LSL, 0);
    });
    ASSERT_NE(sum, nullptr);
    for (int count : {1, 2, 7, 100, 1000}) {
        std::vector<uint32_t> words(count);
        uint32_t expected = 0;
        for (uint32_t& w : words) {
            w = Random();
            expected += w;
        }
        EXPECT_EQ(sum(Ptr(words.data()), count, 0, 0), expected) << count;
    }
}

TEST_F(CodeGenExecTest, MulConstMatchesProduct) {
    std::vector<int32_t> factors;
    for (int k = 0; k <= 20; ++k)
        factors.push_back(k);
    for (int i = 0; i < 40; ++i) {
        // An 8-bit value shifted left by an even amount, 0 to 22, has the shape of an ARM
        // immediate. Even rounds use its complement, which also gives negative factors.
        int32_t k = static_cast<int32_t>((Random() & 0xFF) << (2 * (Random() % 12)));
        factors.push_back(i % 2 ? k : ~k);
    }
    for (int32_t k : factors) {
        Routine mul = Make([=] {
            CodeGenEmitMulConst(2, 0, k);
            CodeGenEmitReg(CODEGEN_MOV, 0, kNone, 2, CODEGEN_SHIFT_LSL, 0);
        });
        ASSERT_NE(mul, nullptr) << k;
        for (int i = 0; i < 20; ++i) {
            // The random shift of 0 to 31 varies the operand's size, so small values are tried as
            // well as full words.
            uint32_t src = Random() >> (Random() % 32);
            // Both sides keep the low 32 bits of the product, so negative factors need no special
            // case: a factor of -1 must give 0 - src.
            ASSERT_EQ(mul(src, 0, 0, 0), src * static_cast<uint32_t>(k)) << src << " x " << k;
        }
    }
}

int32_t Saturate(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

TEST_F(CodeGenExecTest, SaturatingArithmeticMatchesReference) {
    struct Op {
        int Code;
        int32_t (*Reference)(int32_t a, int32_t b);
    };
    // The doubling forms saturate twice, first 2 * b and then the sum. For a = -1 and b =
    // INT32_MAX, the doubled value stops at INT32_MAX and the result is INT32_MAX - 1; saturating
    // only at the end would give INT32_MAX.
    const Op ops[] = {
        {CODEGEN_QADD, [](int32_t a, int32_t b) { return Saturate(int64_t{a} + b); }},
        {CODEGEN_QSUB, [](int32_t a, int32_t b) { return Saturate(int64_t{a} - b); }},
        {CODEGEN_QDADD, [](int32_t a, int32_t b) { return Saturate(int64_t{a} + Saturate(2 * int64_t{b})); }},
        {CODEGEN_QDSUB, [](int32_t a, int32_t b) { return Saturate(int64_t{a} - Saturate(2 * int64_t{b})); }},
    };
    // The last two values are the nearest to zero whose doubles leave the range: 1073741824
    // doubles to 2^31, and -1073741825 to -2147483650.
    const int32_t edges[] = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MAX / 2 + 1, INT32_MIN / 2 - 1};
    for (const Op& op : ops) {
        // a in r0, b in r1: rd = rn (op) rm.
        Routine routine = Make([&] {
            CodeGenEmitReg(op.Code, 2, 0, 1, CODEGEN_SHIFT_LSL, 0);
            CodeGenEmitReg(CODEGEN_MOV, 0, kNone, 2, CODEGEN_SHIFT_LSL, 0);
        });
        ASSERT_NE(routine, nullptr);
        std::vector<std::pair<int32_t, int32_t>> inputs;
        for (int32_t a : edges)
            for (int32_t b : edges)
                inputs.push_back({a, b});
        for (int i = 0; i < 2000; ++i)
            inputs.push_back({static_cast<int32_t>(Random()), static_cast<int32_t>(Random())});
        for (auto [a, b] : inputs) {
            ASSERT_EQ(static_cast<int32_t>(routine(a, b, 0, 0)), op.Reference(a, b))
                << "op " << op.Code << " a " << a << " b " << b;
        }
    }
}

TEST_F(CodeGenExecTest, HalfwordAndSignedTransfers) {
    alignas(4) uint8_t bytes[64];
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(Random());
    auto half = [&](int at) {
        uint16_t v;
        std::memcpy(&v, bytes + at, 2);
        return v;
    };
    // Access selects the width and sign of the transfer emitted right after it. Register chooses
    // between an offset passed in r1 and one encoded in the instruction.
    struct Load {
        void (*Access)();
        bool Register;
        int32_t Offset;
        uint32_t (*Reference)(const uint8_t* at);
    };
    auto u16 = [](const uint8_t* at) { uint16_t v; std::memcpy(&v, at, 2); return uint32_t{v}; };
    auto s16 = [](const uint8_t* at) { int16_t v; std::memcpy(&v, at, 2); return static_cast<uint32_t>(int32_t{v}); };
    auto s8 = [](const uint8_t* at) { return static_cast<uint32_t>(int32_t{static_cast<int8_t>(*at)}); };
    auto u8 = [](const uint8_t* at) { return uint32_t{*at}; };
    // The immediate offsets include both limits of the encodings: 4095 is the most a plain byte
    // load can hold, and 255 the most for a signed byte.
    const Load loads[] = {
        {CodeGenSetHalfAccess, false, 6, u16},        {CodeGenSetHalfAccess, true, -10, u16},
        {CodeGenSetSignedHalfAccess, false, 30, s16}, {CodeGenSetSignedHalfAccess, true, 2, s16},
        {CodeGenSetSignedByteAccess, false, -255, s8}, {CodeGenSetSignedByteAccess, true, 17, s8},
        {CodeGenSetByteAccess, false, 4095, u8},      {CodeGenSetByteAccess, true, -3, u8},
    };
    std::vector<uint8_t> far(8192);
    for (const Load& load : loads) {
        Routine routine = Make([&] {
            load.Access();
            if (load.Register) {
                // r1 holds the offset's magnitude, so a negative offset needs the subtracting
                // form. That form also writes the address back to r0, which does no harm because
                // the result replaces r0 next.
                int op = load.Offset < 0 ? CODEGEN_LOAD_PRE_WB_SUB : CODEGEN_LOAD;
                CodeGenEmitReg(op, 2, 0, 1, CODEGEN_SHIFT_LSL, 0);
            } else {
                CodeGenEmitImm(CODEGEN_LOAD, 2, 0, load.Offset);
            }
            CodeGenEmitReg(CODEGEN_MOV, 0, kNone, 2, CODEGEN_SHIFT_LSL, 0);
        });
        ASSERT_NE(routine, nullptr);
        const uint8_t* base = bytes + 32;
        // These two offsets reach outside the 64-byte array, so they use a larger block with its
        // base in the middle: 4096 + 4095 is its last byte. The single nonzero byte exposes a
        // wrong address, and 0x9C has its top bit set, so the signed load must return 0xFFFFFF9C.
        if (load.Offset == 4095 || load.Offset == -255) {
            far.assign(8192, 0);
            far[4096 + load.Offset] = 0x9C;
            base = far.data() + 4096;
        }
        uint32_t magnitude = static_cast<uint32_t>(load.Offset < 0 ? -load.Offset : load.Offset);
        EXPECT_EQ(routine(Ptr(base), magnitude, 0, 0), load.Reference(base + load.Offset))
            << load.Offset;
    }
    // STRH stores the low half of the register, pre-indexed with write-back.
    Routine store = Make([] {
        CodeGenSetHalfAccess();
        CodeGenEmitImm(CODEGEN_STORE_PRE_WB, 1, 0, 4);
        CodeGenEmitReg(CODEGEN_MOV, 0, kNone, 0, CODEGEN_SHIFT_LSL, 0);
    });
    ASSERT_NE(store, nullptr);
    // The returned r0 is the written-back address, 4 past the one passed in. Only 0xABCD may reach
    // memory there.
    EXPECT_EQ(store(Ptr(bytes + 8), 0x1234ABCD, 0, 0), Ptr(bytes + 12));
    EXPECT_EQ(half(12), 0xABCD);
}

TEST_F(CodeGenExecTest, PcRelativeTableLookup) {
    const uint32_t table[8] = {11, 22, 33, 44, 55, 66, 77, 88};
    // r0 = index: returns table[index] + the word 5 entries on from the label's start + 1.
    Routine lookup = Make([&] {
        CodeItem* label = CodeGenNewLabel(0);
        CodeGenEmitLabelRef(CODEGEN_MOV, 1, label, 0);
        CodeGenEmitReg(CODEGEN_LOAD, 2, 1, 0, CODEGEN_SHIFT_LSL, 2);
        // Byte 20 from the label is table[5], 66, so an index of 2 returns 33 + 66 = 99.
        CodeGenEmitLabelRef(CODEGEN_LOAD, 3, label, 20);
        CodeGenEmitReg(CODEGEN_ADD, 0, 2, 3, CODEGEN_SHIFT_LSL, 0);
        // The routine must return before the table, or the processor would run its words as
        // instructions. The epilogue that Make adds lands after the data and is never reached.
        CodeGenEmitEpilogue();
        CodeGenAppend(label);
        CodeGenAppend(CodeGenNewItem(table, sizeof(table), kNone, kNone, kNone, 0, 0));
    });
    ASSERT_NE(lookup, nullptr);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(lookup(i, 0, 0, 0), table[i] + 66);
}

TEST_F(CodeGenExecTest, AlignmentAndBranchWithLink) {
    // A halfword item misaligns the stream; the aligned subroutine after it is reached
    // by a branch with link and returns its own address.
    Routine routine = Make([] {
        CodeItem* sub = CodeGenNewLabel(0);
        CodeItem* done = CodeGenNewLabel(0);
        CodeGenEmitBranch(CODEGEN_BRANCH_LINK, CODEGEN_COND_ALWAYS, sub);
        // The subroutine returns to this branch, which skips the halfword, the padding and the
        // subroutine itself. Without it, execution would run on into the halfword item.
        CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_ALWAYS, done);
        CodeGenAppend(CodeGenNewHalfItem(0, kNone, kNone, kNone, 0, 0));
        CodeGenAlign(32);
        CodeGenAppend(sub);
        CodeGenEmitLabelRef(CODEGEN_MOV, 0, sub, 0);
        // Copying r14, the link register, to r15, the program counter, returns to the caller. r0
        // still holds the subroutine's address and becomes the routine's result.
        CodeGenEmitReg(CODEGEN_MOV, 15, kNone, 14, CODEGEN_SHIFT_LSL, 0);
        CodeGenAppend(done);
    });
    ASSERT_NE(routine, nullptr);
    uint32_t start = Ptr(Buffer.Code);
    uint32_t sub = routine(0, 0, 0, 0);
    EXPECT_EQ((sub - start) % 32, 0u);
    // The code before the subroutine fits in the first 32 bytes, so the next boundary is exactly
    // 32. A longer prologue would move it and break this check, though not the one above.
    EXPECT_EQ(sub - start, 32u);
}

TEST_F(CodeGenExecTest, RebuildIntoTheSameBufferRunsTheNewCode) {
    for (int32_t value = 1; value <= 3; ++value) {
        // Each round returns a different constant, so running stale instructions from the round
        // before would show up as 100 in place of 200.
        Routine routine = Make([=] { CodeGenEmitMovConst(0, value * 100); });
        ASSERT_NE(routine, nullptr);
        EXPECT_EQ(routine(0, 0, 0, 0), static_cast<uint32_t>(value * 100));
    }
    Routine reverse = Make([] {
        CodeGenEmitReverseSub(0, -1001);
    });
    ASSERT_NE(reverse, nullptr);
    EXPECT_EQ(reverse(7, 0, 0, 0), static_cast<uint32_t>(-7 - 1000));
}

TEST_F(CodeGenExecTest, PaddingOfAReusedBufferRunsAsNoOps) {
    // Fills the buffer with additions to r0. If the shorter build below left any of them in its
    // padding, they would run after the move and return more than 5.
    Make([] {
        for (int i = 0; i < 40; ++i)
            CodeGenEmitImm(CODEGEN_ADD, 0, 0, 1);
    });
    Routine routine = Make([] {
        CodeGenEmitImm(CODEGEN_MOV, 0, kNone, 5);
        // The padding lies between the move and the epilogue, so it is executed and not jumped
        // over.
        CodeGenAlign(32);
    });
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ(routine(0, 0, 0, 0), 5u);
}

void Bench() {
    // Bench runs outside the fixture, so it sets up the context, allocator and buffer itself.
    CodeGenTestContextSetUp();
    TestAllocator alloc;
    TestAllocatorInit(&alloc);
    CodeBuffer buffer{};
    CodeBufferInit(&buffer, &alloc.Table);
    const int rounds = 200;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        CodeGenBegin(&buffer);
        CodeGenEmitPrologue();
        CodeItem* loop = CodeGenNewLabel(1);
        // 49 passes of four emit calls make 196, and the loop's ending brings the total to about
        // 200. Registers rotate through r4 to r7 and r8 to r11, so neighbouring passes don't
        // depend on each other's values. The code is only built, never called.
        for (int i = 0; i < 49; ++i) {
            CodeGenEmitImm(CODEGEN_LOAD_POST, 4 + i % 4, 0, 4);
            CodeGenAllowReorder();
            CodeGenEmitReg(CODEGEN_ADD, 8 + i % 4, 8 + i % 4, 4 + i % 4, CODEGEN_SHIFT_ASR, 1);
            CodeGenAllowReorder();
            // Multiples of 1001 rarely fit an 8-bit rotated immediate, so the constant path gets
            // real work: 1001 itself spans ten bits.
            CodeGenEmitMovConst(12, i * 1001);
            CodeGenEmitImm(CODEGEN_STORE_POST, 12, 1, 4);
        }
        CodeGenSetFlagsUpdate();
        CodeGenEmitImm(CODEGEN_SUB, 2, 2, 1);
        CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, loop);
        CodeGenEmitEpilogue();
        CodeGenBuild(&buffer);
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    std::printf("build of a 200-item routine: %.1f us (%zu bytes)\n", us / rounds, buffer.Size);
    CodeBufferFree(&buffer);
}

}  // namespace

int main(int argc, char** argv) {
    bool bench = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bench") == 0)
            bench = true;
    }
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // The benchmark runs after the tests, even when some fail, and leaves the exit code to them.
    if (bench)
        Bench();
    return result;
}
