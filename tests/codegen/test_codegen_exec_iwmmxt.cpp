// Generated Wireless MMX routines run against C++ references (armel build, qemu-arm
// -cpu pxa270). Only instructions qemu computes correctly are checked: its saturating
// adds and subtracts and SAD are wrong and never taken as truth.
#include <cstring>
#include <random>

#include "codegen_test_util.h"

namespace {

const int kNone = CODEGEN_REG_NONE;
const int W = CODEGEN_EXTRA_BASE;

// Templates: the instruction with register and offset fields 0 and its top four bits
// choosing the operand layout, as the clients write them.
const int kWaddh = 0x7E400180;
const int kWand = 0x7E200000;
const int kWunpckilb = 0x7E1000E0;
const int kTmcrr = 0x4C400000;
const int kTmrrc = 0x7C500000;
const int kWldrd = static_cast<int>(0xFDD00100u);
const int kWstrd = static_cast<int>(0xFDC00100u);

using Routine = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t);

uint32_t Ptr(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

uint64_t AddHalves(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    for (int lane = 0; lane < 4; ++lane) {
        uint64_t sum = ((a >> (16 * lane)) + (b >> (16 * lane))) & 0xFFFF;
        r |= sum << (16 * lane);
    }
    return r;
}

uint64_t UnpackLowBytes(uint64_t n, uint64_t m) {
    uint64_t r = 0;
    for (int i = 0; i < 4; ++i) {
        r |= ((n >> (8 * i)) & 0xFF) << (16 * i);
        r |= ((m >> (8 * i)) & 0xFF) << (16 * i + 8);
    }
    return r;
}

using CodeGenIwmmxtTest = CodeGenTest;

TEST_F(CodeGenIwmmxtTest, TemplatesComputeAsReference) {
    // r0 = two inputs, r1 = four outputs, r2/r3 = a third input's low and high words.
    Build([] {
        CodeGenEmitPrologue();
        CodeGenEmitOp2(kWldrd, W + 0, 0);
        CodeGenEmitImm(kWldrd, W + 1, 0, 8);
        CodeGenEmitOp3(kWaddh, W + 2, W + 0, W + 1);
        CodeGenEmitOp2(kWstrd, W + 2, 1);
        CodeGenAllowReorder();
        CodeGenEmitOp3(kWand, W + 3, W + 0, W + 1);
        CodeGenEmitImm(kWstrd, W + 3, 1, 8);
        CodeGenEmitOp3(kWunpckilb, W + 4, W + 0, W + 1);
        CodeGenEmitImm(kWstrd, W + 4, 1, 16);
        CodeGenEmitOp3(kTmcrr, W + 5, 2, 3);
        CodeGenEmitOp3(kWaddh, W + 6, W + 5, W + 0);
        CodeGenEmitOp3(kTmrrc, 2, 3, W + 6);
        CodeGenEmitImm(CODEGEN_STORE, 2, 1, 24);
        CodeGenEmitImm(CODEGEN_STORE, 3, 1, 28);
        CodeGenEmitEpilogue();
    });
    ASSERT_NE(Buffer.Size, 0u);
    auto routine = reinterpret_cast<Routine>(Buffer.Code);
    std::mt19937_64 random(5);
    for (int i = 0; i < 500; ++i) {
        alignas(8) uint64_t in[2] = {random(), random()};
        alignas(8) uint64_t out[4] = {};
        uint64_t third = random();
        routine(Ptr(in), Ptr(out), static_cast<uint32_t>(third), static_cast<uint32_t>(third >> 32));
        ASSERT_EQ(out[0], AddHalves(in[0], in[1]));
        ASSERT_EQ(out[1], in[0] & in[1]);
        ASSERT_EQ(out[2], UnpackLowBytes(in[0], in[1]));
        ASSERT_EQ(out[3], AddHalves(third, in[0]));
    }
}

TEST_F(CodeGenIwmmxtTest, PostIndexedAndPcRelativeDoublewords) {
    // r0 = source walked by post-indexed loads; the constant comes from a literal.
    const uint64_t constant = 0x0102030405060708ull;
    Build([&] {
        CodeGenEmitPrologue();
        CodeItem* literal = CodeGenNewLabel(0);
        CodeGenEmitLabelRef(kWldrd, W + 7, literal, 0);
        CodeGenEmitImm((kWldrd & ~(1 << 24)) | (1 << 21), W + 1, 0, 8);
        CodeGenEmitImm((kWldrd & ~(1 << 24)) | (1 << 21), W + 2, 0, 8);
        CodeGenEmitOp3(kWaddh, W + 3, W + 1, W + 2);
        CodeGenEmitOp3(kWaddh, W + 3, W + 3, W + 7);
        CodeGenEmitImm(kWstrd, W + 3, 1, 0);
        CodeGenEmitEpilogue();
        CodeGenAlign(8);
        CodeGenAppend(literal);
        CodeGenAppend(CodeGenNewItem(&constant, 8, kNone, kNone, kNone, 0, 0));
    });
    ASSERT_NE(Buffer.Size, 0u);
    auto routine = reinterpret_cast<Routine>(Buffer.Code);
    std::mt19937_64 random(9);
    for (int i = 0; i < 200; ++i) {
        alignas(8) uint64_t in[2] = {random(), random()};
        alignas(8) uint64_t out = 0;
        routine(Ptr(in), Ptr(&out), 0, 0);
        ASSERT_EQ(out, AddHalves(AddHalves(in[0], in[1]), constant));
    }
}

}  // namespace
