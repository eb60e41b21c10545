// Generated Wireless MMX routines against C++ references, on instructions qemu computes
// right.
#include "families.h"
#include "generated_routine.h"
#include "runtime/iwmmxt_templates.h"

namespace {

// Each 16-bit lane wraps by itself. The mask drops the lane's own carry and the higher lanes that
// the shift brought along, so 0xFFFF + 1 in lane 0 gives 0 and leaves lane 1 as it was.
uint64_t AddHalves(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    for (int lane = 0; lane < 4; ++lane) {
        uint64_t sum = ((a >> (16 * lane)) + (b >> (16 * lane))) & 0xFFFF;
        r |= sum << (16 * lane);
    }
    return r;
}

// Interleaves the low four bytes of each input, n in the even places and m in the odd ones: low
// bytes 0x11 and 0x22 give 0x2211 at the bottom.
uint64_t UnpackLowBytes(uint64_t n, uint64_t m) {
    uint64_t r = 0;
    for (int i = 0; i < 4; ++i) {
        r |= ((n >> (8 * i)) & 0xFF) << (16 * i);
        r |= ((m >> (8 * i)) & 0xFF) << (16 * i + 8);
    }
    return r;
}

// The high word is drawn in a statement of its own. With both draws in one expression their order
// would be up to the compiler, and a seed would no longer name the same inputs everywhere.
uint64_t Random64(RoutineCheck* check) {
    uint64_t high = check->Random();
    return high << 32 | check->Random();
}

// One routine computes four results and stores them at bytes 0, 8, 16 and 24 of the output, in the
// order of the names and want arrays.
void TemplatesComputeAsReference(RoutineCheck* check, RoutineBuilder* builder) {
    // r0 = two inputs, r1 = four outputs, r2/r3 = a third input's low and high words.
    Routine routine = builder->Make([] {
        CodeGenEmitOp2(IWMMXT_WLDRD, kWr0 + 0, 0);
        CodeGenEmitImm(IWMMXT_WLDRD, kWr0 + 1, 0, 8);
        CodeGenEmitOp3(IWMMXT_WADDH, kWr0 + 2, kWr0 + 0, kWr0 + 1);
        CodeGenEmitOp2(IWMMXT_WSTRD, kWr0 + 2, 1);
        // The WAND only reads wR0 and wR1, so it may move above the store before it without
        // changing a result.
        CodeGenAllowReorder();
        CodeGenEmitOp3(IWMMXT_WAND, kWr0 + 3, kWr0 + 0, kWr0 + 1);
        CodeGenEmitImm(IWMMXT_WSTRD, kWr0 + 3, 1, 8);
        CodeGenEmitOp3(IWMMXT_WUNPCKILB, kWr0 + 4, kWr0 + 0, kWr0 + 1);
        CodeGenEmitImm(IWMMXT_WSTRD, kWr0 + 4, 1, 16);
        // Joins r2 and r3 into wR5, r2 as the low word. TMRRC later splits the sum the same way,
        // and the two word stores at 24 and 28 put it back together as out[3].
        CodeGenEmitOp3(IWMMXT_TMCRR, kWr0 + 5, 2, 3);
        CodeGenEmitOp3(IWMMXT_WADDH, kWr0 + 6, kWr0 + 5, kWr0 + 0);
        CodeGenEmitOp3(IWMMXT_TMRRC, 2, 3, kWr0 + 6);
        CodeGenEmitImm(CODEGEN_STORE, 2, 1, 24);
        CodeGenEmitImm(CODEGEN_STORE, 3, 1, 28);
    });
    if (!routine)
        return RoutineFail(check, "templates: the build failed");
    const char* names[4] = {"WADDH", "WAND", "WUNPCKILB", "TMCRR, WADDH, TMRRC"};
    for (int i = 0; i < 500; ++i) {
        alignas(8) uint64_t in[2] = {Random64(check), Random64(check)};
        // Cleared for every input, so a store that didn't happen can't pass on the result of the
        // round before.
        alignas(8) uint64_t out[4] = {};
        uint64_t third = Random64(check);
        routine(Ptr(in), Ptr(out), static_cast<uint32_t>(third),
                static_cast<uint32_t>(third >> 32));
        const uint64_t want[4] = {AddHalves(in[0], in[1]), in[0] & in[1],
                                  UnpackLowBytes(in[0], in[1]), AddHalves(third, in[0])};
        for (int k = 0; k < 4; ++k) {
            if (out[k] != want[k]) {
                RoutineFail(check, "%s of %016llx %016llx %016llx: got %016llx, want %016llx",
                            names[k], static_cast<unsigned long long>(in[0]),
                            static_cast<unsigned long long>(in[1]),
                            static_cast<unsigned long long>(third),
                            static_cast<unsigned long long>(out[k]),
                            static_cast<unsigned long long>(want[k]));
                // A wrong template would probably miss on many inputs, so the first report ends
                // the check.
                return;
            }
        }
    }
}

void PostIndexedAndPcRelativeDoublewords(RoutineCheck* check, RoutineBuilder* builder) {
    // r0 = source walked by post-indexed loads; the constant comes from a literal.
    const uint64_t constant = 0x0102030405060708ull;
    // Bits 24 and 21 are the pre-index and write-back bits of ARM's coprocessor transfers.
    // Clearing the first and setting the second makes a load that uses the base as it stands and
    // then advances it.
    const int wldrdPost = (IWMMXT_WLDRD & ~(1 << 24)) | (1 << 21);
    Routine routine = builder->Build([&] {
        // The body emits its own prologue and epilogue, so that the literal can follow the return,
        // where control never reaches it.
        CodeGenEmitPrologue();
        CodeItem* literal = CodeGenNewLabel(0);
        CodeGenEmitLabelRef(IWMMXT_WLDRD, kWr0 + 7, literal, 0);
        // r0 moves on by 8 after each load, so wR1 gets in[0] and wR2 gets in[1]. Swapping these
        // two loads or losing a write-back would change what is read.
        CodeGenEmitImm(wldrdPost, kWr0 + 1, 0, 8);
        CodeGenEmitImm(wldrdPost, kWr0 + 2, 0, 8);
        CodeGenEmitOp3(IWMMXT_WADDH, kWr0 + 3, kWr0 + 1, kWr0 + 2);
        CodeGenEmitOp3(IWMMXT_WADDH, kWr0 + 3, kWr0 + 3, kWr0 + 7);
        CodeGenEmitImm(IWMMXT_WSTRD, kWr0 + 3, 1, 0);
        CodeGenEmitEpilogue();
        // The literal is read as a doubleword, so it is aligned to 8 bytes. The label comes after
        // the padding, or it would name the padding instead.
        CodeGenAlign(8);
        CodeGenAppend(literal);
        CodeGenAppend(CodeGenNewItem(&constant, 8, kNone, kNone, kNone, 0, 0));
    });
    if (!routine)
        return RoutineFail(check, "doubleword transfers: the build failed");
    for (int i = 0; i < 200; ++i) {
        alignas(8) uint64_t in[2] = {Random64(check), Random64(check)};
        alignas(8) uint64_t out = 0;
        routine(Ptr(in), Ptr(&out), 0, 0);
        // The lanes wrap separately in each addition, so the order in which the three values are
        // added makes no difference.
        uint64_t want = AddHalves(AddHalves(in[0], in[1]), constant);
        if (out != want) {
            return RoutineFail(check, "post-indexed %016llx %016llx plus the literal: got %016llx, "
                               "want %016llx", static_cast<unsigned long long>(in[0]),
                               static_cast<unsigned long long>(in[1]),
                               static_cast<unsigned long long>(out),
                               static_cast<unsigned long long>(want));
        }
    }
}

}  // namespace

void CheckCodeGenIwmmxt(RoutineCheck* check) {
    RoutineBuilder builder;
    TemplatesComputeAsReference(check, &builder);
    PostIndexedAndPcRelativeDoublewords(check, &builder);
    if (RoutineBuilder::LiveItems())
        RoutineFail(check, "%d items were never freed", RoutineBuilder::LiveItems());
}
