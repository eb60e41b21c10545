// Generated ARM routines against C++ references. --bench times the build of a
// 200-item routine.
#include <cstring>
#include <limits>
#include <vector>

#include "families.h"
#include "generated_routine.h"

namespace {

// rm takes the second operand's place and rn is left empty, as MOV has no first operand. Many
// bodies below end with it to bring their result into r0, where the caller looks for it.
void Move(int rd, int rm) {
    CodeGenEmitReg(CODEGEN_MOV, rd, kNone, rm, CODEGEN_SHIFT_LSL, 0);
}

void WordSumLoop(RoutineCheck* check, RoutineBuilder* builder) {
    // r0 = words, r1 = count (at least 1): sum with a post-indexed load, SUBS and BNE.
    Routine sum = builder->Make([] {
        CodeGenEmitImm(CODEGEN_MOV, 2, kNone, 0);
        // A label made with 1 stands at this spot in the stream. Those made with 0 elsewhere are
        // placed later with CodeGenAppend.
        CodeItem* loop = CodeGenNewLabel(1);
        CodeGenEmitImm(CODEGEN_LOAD_POST, 3, 0, 4);
        CodeGenEmitReg(CODEGEN_ADD, 2, 2, 3, CODEGEN_SHIFT_LSL, 0);
        // Independent of the load and the add: the scheduler lifts it to the label.
        CodeGenAllowReorder();
        // Applies to the next emitted instruction, turning SUB into SUBS. BNE tests the flags it
        // leaves, so nothing that writes flags may come between the two. With a count of 1 the
        // result is zero at once and the loop body runs a single time.
        CodeGenSetFlagsUpdate();
        CodeGenEmitImm(CODEGEN_SUB, 1, 1, 1);
        CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, loop);
        Move(0, 2);
    });
    if (!sum)
        return RoutineFail(check, "word sum: the build failed");
    for (int count : {1, 2, 7, 100, 1000}) {
        std::vector<uint32_t> words(count);
        uint32_t expected = 0;
        for (uint32_t& w : words) {
            w = check->Random();
            expected += w;
        }
        uint32_t got = sum(Ptr(words.data()), count, 0, 0);
        if (got != expected) {
            // The index count > 1 is 0 for a single word and 1 otherwise, so the report never
            // reads past a one-element vector.
            RoutineFail(check, "sum of %d words %08x %08x ...: got %08x, want %08x", count,
                        words[0], words[count > 1], got, expected);
        }
    }
}

// Builds one routine per factor, since the factor is fixed at build time, and feeds each of them
// 20 sources.
void MulConstMatchesProduct(RoutineCheck* check, RoutineBuilder* builder) {
    std::vector<int32_t> factors;
    for (int k = 0; k <= 20; ++k)
        factors.push_back(k);
    for (int i = 0; i < 40; ++i) {
        // A byte shifted left by an even amount from 0 to 22; the largest, 0xFF << 22, still fits
        // a positive int32_t. Every other factor is complemented to reach negative ones: 0x81 << 6
        // is 8256 and its complement -8257.
        int32_t k = static_cast<int32_t>((check->Random() & 0xFF) << (2 * (check->Random() % 12)));
        factors.push_back(i % 2 ? k : ~k);
    }
    for (int32_t k : factors) {
        Routine mul = builder->Make([=] {
            CodeGenEmitMulConst(2, 0, k);
            Move(0, 2);
        });
        if (!mul) {
            RoutineFail(check, "MulConst by %d: the build failed", k);
            continue;
        }
        for (int i = 0; i < 20; ++i) {
            // Shifting a draw right by 0 to 31 bits brings up short values as well as full words.
            uint32_t src = check->Random() >> (check->Random() % 32);
            uint32_t got = mul(src, 0, 0, 0);
            // The unsigned product keeps the low 32 bits, which are the same for signed factors,
            // and has no signed overflow: 5 times -3 becomes 5 * 0xFFFFFFFD = 0xFFFFFFF1, which is
            // -15.
            uint32_t want = src * static_cast<uint32_t>(k);
            if (got != want) {
                RoutineFail(check, "MulConst %08x x %d: got %08x, want %08x", src, k, got, want);
                // One report per factor is enough; the remaining factors are still checked.
                break;
            }
        }
    }
}

// Clamps to the int32_t range. The callers compute in 64 bits first, so neither the sum nor the
// doubled operand can overflow before it gets here.
int32_t Saturate(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

void SaturatingArithmetic(RoutineCheck* check, RoutineBuilder* builder) {
    struct Op {
        const char* Name;
        int Code;
        int32_t (*Reference)(int32_t a, int32_t b);
    };
    // QDADD and QDSUB saturate twice, first the doubled b and then the result. For QDADD with a =
    // -1 and b = INT32_MAX the doubling clamps to 2147483647 and the sum is 2147483646; a single
    // clamp at the end would give 2147483647.
    const Op ops[] = {
        {"QADD", CODEGEN_QADD, [](int32_t a, int32_t b) { return Saturate(int64_t{a} + b); }},
        {"QSUB", CODEGEN_QSUB, [](int32_t a, int32_t b) { return Saturate(int64_t{a} - b); }},
        {"QDADD", CODEGEN_QDADD,
         [](int32_t a, int32_t b) { return Saturate(int64_t{a} + Saturate(2 * int64_t{b})); }},
        {"QDSUB", CODEGEN_QDSUB,
         [](int32_t a, int32_t b) { return Saturate(int64_t{a} - Saturate(2 * int64_t{b})); }},
    };
    // The last two are the first values whose doubling leaves the range: 1073741824 doubles to
    // INT32_MAX + 1 and -1073741825 to INT32_MIN - 2. Every pair of edges is tried, 49 in all,
    // ahead of the random ones.
    const int32_t edges[] = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MAX / 2 + 1, INT32_MIN / 2 - 1};
    std::vector<std::pair<int32_t, int32_t>> inputs;
    for (int32_t a : edges) {
        for (int32_t b : edges)
            inputs.push_back({a, b});
    }
    for (int i = 0; i < 2000; ++i) {
        int32_t a = static_cast<int32_t>(check->Random());
        inputs.push_back({a, static_cast<int32_t>(check->Random())});
    }
    for (const Op& op : ops) {
        // a in r0, b in r1: rd = rn (op) rm.
        Routine routine = builder->Make([&] {
            CodeGenEmitReg(op.Code, 2, 0, 1, CODEGEN_SHIFT_LSL, 0);
            Move(0, 2);
        });
        if (!routine) {
            RoutineFail(check, "%s: the build failed", op.Name);
            continue;
        }
        for (auto [a, b] : inputs) {
            int32_t got = static_cast<int32_t>(routine(a, b, 0, 0));
            int32_t want = op.Reference(a, b);
            if (got != want) {
                RoutineFail(check, "%s a=%d b=%d: got %d, want %d", op.Name, a, b, got, want);
                break;
            }
        }
    }
}

// memcpy works at any alignment and takes the bytes in the core's own order, as the generated
// halfword load does.
uint32_t LoadU16(const uint8_t* at) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

// Going through int32_t extends the sign: a halfword of 0xFFFE comes back as 0xFFFFFFFE.
uint32_t LoadS16(const uint8_t* at) {
    int16_t v;
    std::memcpy(&v, at, 2);
    return static_cast<uint32_t>(int32_t{v});
}

// The same sign extension from a byte: 0x9C becomes 0xFFFFFF9C.
uint32_t LoadS8(const uint8_t* at) {
    return static_cast<uint32_t>(int32_t{static_cast<int8_t>(*at)});
}

uint32_t LoadU8(const uint8_t* at) {
    return *at;
}

// Checks each load in both offset forms, immediate and register, against a C++ read of the same
// address, then a halfword store with write-back.
void HalfwordAndSignedTransfers(RoutineCheck* check, RoutineBuilder* builder) {
    alignas(4) uint8_t bytes[64];
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(check->Random());
    struct Load {
        const char* Name;
        void (*Access)();
        // With Register the offset reaches the routine in r1; otherwise it is encoded in the
        // instruction.
        bool Register;
        int32_t Offset;
        uint32_t (*Reference)(const uint8_t* at);
    };
    // Offsets count from the middle of bytes, at 32. An offset of 30 reads the last two bytes of
    // the block, while -255 and 4095 are the longest reaches of their encodings and need the far
    // buffer.
    const Load loads[] = {
        {"LDRH", CodeGenSetHalfAccess, false, 6, LoadU16},
        {"LDRH", CodeGenSetHalfAccess, true, -10, LoadU16},
        {"LDRSH", CodeGenSetSignedHalfAccess, false, 30, LoadS16},
        {"LDRSH", CodeGenSetSignedHalfAccess, true, 2, LoadS16},
        {"LDRSB", CodeGenSetSignedByteAccess, false, -255, LoadS8},
        {"LDRSB", CodeGenSetSignedByteAccess, true, 17, LoadS8},
        {"LDRB", CodeGenSetByteAccess, false, 4095, LoadU8},
        {"LDRB", CodeGenSetByteAccess, true, -3, LoadU8},
    };
    std::vector<uint8_t> far(8192);
    for (const Load& load : loads) {
        Routine routine = builder->Make([&] {
            // The access size applies to the next load emitted, so it has to be set before either
            // branch.
            load.Access();
            if (load.Register) {
                // r1 carries the magnitude, so a negative offset needs a subtracting form. The one
                // used here also writes the address back to r0, which doesn't matter because Move
                // then overwrites r0.
                int op = load.Offset < 0 ? CODEGEN_LOAD_PRE_WB_SUB : CODEGEN_LOAD;
                CodeGenEmitReg(op, 2, 0, 1, CODEGEN_SHIFT_LSL, 0);
            } else {
                CodeGenEmitImm(CODEGEN_LOAD, 2, 0, load.Offset);
            }
            Move(0, 2);
        });
        if (!routine) {
            RoutineFail(check, "%s at %d: the build failed", load.Name, load.Offset);
            continue;
        }
        const uint8_t* base = bytes + 32;
        // These two offsets leave the 64-byte block, so the base moves to the middle of far: 4096
        // + 4095 = 8191 is its last byte and 4096 - 255 = 3841 lies well inside. All else is zero,
        // so a load from a wrong address shows up as 0. The top bit of 0x9C is set, which tells a
        // signed load from an unsigned one.
        if (load.Offset == 4095 || load.Offset == -255) {
            far.assign(8192, 0);
            far[4096 + load.Offset] = 0x9C;
            base = far.data() + 4096;
        }
        // The immediate forms get the magnitude too and ignore it.
        uint32_t magnitude = static_cast<uint32_t>(load.Offset < 0 ? -load.Offset : load.Offset);
        uint32_t got = routine(Ptr(base), magnitude, 0, 0);
        uint32_t want = load.Reference(base + load.Offset);
        if (got != want) {
            RoutineFail(check, "%s%s at %d of byte %02x: got %08x, want %08x", load.Name,
                        load.Register ? " by register" : "", load.Offset, base[load.Offset], got,
                        want);
        }
    }
    // STRH stores the low half of the register, pre-indexed with write-back.
    Routine store = builder->Make([] {
        CodeGenSetHalfAccess();
        CodeGenEmitImm(CODEGEN_STORE_PRE_WB, 1, 0, 4);
        Move(0, 0);
    });
    if (!store)
        return RoutineFail(check, "STRH: the build failed");
    // r0 comes back as the written-back base, so one call checks both effects: the base must have
    // moved from bytes + 8 to bytes + 12, and 0xABCD must be stored there.
    uint32_t base = store(Ptr(bytes + 8), 0x1234ABCD, 0, 0);
    if (base != Ptr(bytes + 12) || LoadU16(bytes + 12) != 0xABCD) {
        RoutineFail(check, "STRH 0x1234ABCD at [base, #4]!: base moved by %d, stored %04x",
                    static_cast<int>(base - Ptr(bytes + 8)), LoadU16(bytes + 12));
    }
}

void PcRelativeTableLookup(RoutineCheck* check, RoutineBuilder* builder) {
    const uint32_t table[8] = {11, 22, 33, 44, 55, 66, 77, 88};
    // r0 = index: returns table[index] + the word 5 entries on from the label's start + 1.
    Routine lookup = builder->Make([&] {
        CodeItem* label = CodeGenNewLabel(0);
        CodeGenEmitLabelRef(CODEGEN_MOV, 1, label, 0);
        // The index is scaled by 4: index 3 reads 12 bytes past the label, which is 44. The next
        // load always takes byte 20, entry 5, which is 66, so the routine returns 110.
        CodeGenEmitReg(CODEGEN_LOAD, 2, 1, 0, CODEGEN_SHIFT_LSL, 2);
        CodeGenEmitLabelRef(CODEGEN_LOAD, 3, label, 20);
        CodeGenEmitReg(CODEGEN_ADD, 0, 2, 3, CODEGEN_SHIFT_LSL, 0);
        // The return has to come before the table, or execution would run on into the data.
        CodeGenEmitEpilogue();
        CodeGenAppend(label);
        CodeGenAppend(CodeGenNewItem(table, sizeof(table), kNone, kNone, kNone, 0, 0));
    });
    if (!lookup)
        return RoutineFail(check, "table lookup: the build failed");
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t got = lookup(i, 0, 0, 0);
        if (got != table[i] + 66)
            RoutineFail(check, "table lookup of %u: got %u, want %u", i, got, table[i] + 66);
    }
}

void AlignmentAndBranchWithLink(RoutineCheck* check, RoutineBuilder* builder) {
    // A halfword item misaligns the stream; the aligned subroutine after it is reached
    // by a branch with link and returns its own address.
    Routine routine = builder->Make([] {
        // Both labels are only created here. The branches refer to them ahead of their places, so
        // their offsets can't be known until the whole stream is laid out.
        CodeItem* sub = CodeGenNewLabel(0);
        CodeItem* done = CodeGenNewLabel(0);
        CodeGenEmitBranch(CODEGEN_BRANCH_LINK, CODEGEN_COND_ALWAYS, sub);
        CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_ALWAYS, done);
        // Two bytes of data between the branch and the subroutine. Control never reaches them, as
        // the branch to done jumps past.
        CodeGenAppend(CodeGenNewHalfItem(0, kNone, kNone, kNone, 0, 0));
        CodeGenAlign(32);
        // The label is appended after the alignment, so that it marks the aligned address and not
        // the start of the padding.
        CodeGenAppend(sub);
        CodeGenEmitLabelRef(CODEGEN_MOV, 0, sub, 0);
        // Writes the link register to the program counter, which returns to the branch to done.
        Move(15, 14);
        CodeGenAppend(done);
    });
    if (!routine)
        return RoutineFail(check, "branch with link: the build failed");
    uint32_t offset = routine(0, 0, 0, 0) - Ptr(builder->Buffer().Code);
    // What precedes the subroutine has to fit in 32 bytes for this to hold; a longer start would
    // move it on to 64.
    if (offset != 32)
        RoutineFail(check, "aligned subroutine at offset %u, want 32", offset);
}

void RebuildIntoTheSameBuffer(RoutineCheck* check, RoutineBuilder* builder) {
    // Each pass replaces the routine of the pass before. A core that still ran the earlier
    // instructions would return the old constant, for example 100 where 200 is wanted.
    for (int32_t value = 100; value <= 300; value += 100) {
        Routine routine = builder->Make([=] { CodeGenEmitMovConst(0, value); });
        // A failed build reads as 0, which is none of the wanted values, so the one comparison
        // covers it.
        uint32_t got = routine ? routine(0, 0, 0, 0) : 0;
        if (got != static_cast<uint32_t>(value))
            RoutineFail(check, "rebuilt MovConst %d: got %u", value, got);
    }
    Routine reverse = builder->Make([] { CodeGenEmitReverseSub(0, -1001); });
    uint32_t got = reverse ? reverse(7, 0, 0, 0) : 0;
    if (got != static_cast<uint32_t>(-7 - 1000))
        RoutineFail(check, "rebuilt ReverseSub of 7 and -1001: got %d, want -1007",
                    static_cast<int32_t>(got));
}

void PaddingOfAReusedBufferRunsAsNoOps(RoutineCheck* check, RoutineBuilder* builder) {
    const int additions = 40;
    // Fills the buffer with additions to r0 and is never run. The next build goes through the same
    // builder, so any word it left unwritten would still hold an addition, and three of them
    // reached after the MOV would return 8 instead of 5.
    builder->Make([] {
        for (int i = 0; i < additions; ++i)
            CodeGenEmitImm(CODEGEN_ADD, 0, 0, 1);
    });
    Routine routine = builder->Make([] {
        CodeGenEmitImm(CODEGEN_MOV, 0, kNone, 5);
        CodeGenAlign(32);
    });
    uint32_t got = routine ? routine(0, 0, 0, 0) : 0;
    if (got != 5)
        RoutineFail(check, "MOV r0, #5 then padding to 32 bytes: got %u, want 5", got);
}

void BenchBuild(RoutineCheck* check, RoutineBuilder* builder) {
    // The builds are timed but the routine is never called, so its loads and stores need no memory
    // behind them. 49 passes of four emitter calls make 196, and the label, the SUBS and the
    // branch come on top.
    RoutineBench(check, "build of a 200-item routine", 200, [&] {
        builder->Make([] {
            CodeItem* loop = CodeGenNewLabel(1);
            for (int i = 0; i < 49; ++i) {
                // Loads rotate through r4-r7 and sums through r8-r11, so neighbouring passes use
                // different registers and the scheduler has moves to consider. Pass 5 loads r5 and
                // adds it into r9.
                CodeGenEmitImm(CODEGEN_LOAD_POST, 4 + i % 4, 0, 4);
                CodeGenAllowReorder();
                CodeGenEmitReg(CODEGEN_ADD, 8 + i % 4, 8 + i % 4, 4 + i % 4, CODEGEN_SHIFT_ASR, 1);
                CodeGenAllowReorder();
                CodeGenEmitMovConst(12, i * 1001);
                CodeGenEmitImm(CODEGEN_STORE_POST, 12, 1, 4);
            }
            CodeGenSetFlagsUpdate();
            CodeGenEmitImm(CODEGEN_SUB, 2, 2, 1);
            CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, loop);
        });
    });
}

}  // namespace

// All parts share one builder and one random generator, so changing their order changes the inputs
// of the later ones. A part that fails returns only from itself, and the next still runs.
void CheckCodeGenArm(RoutineCheck* check) {
    RoutineBuilder builder;
    for (auto part : {WordSumLoop, MulConstMatchesProduct, SaturatingArithmetic,
                      HalfwordAndSignedTransfers, PcRelativeTableLookup,
                      AlignmentAndBranchWithLink, RebuildIntoTheSameBuffer,
                      PaddingOfAReusedBufferRunsAsNoOps, BenchBuild})
        part(check, &builder);
    // Asked once at the end, so the count covers the builds of every part.
    if (RoutineBuilder::LiveItems())
        RoutineFail(check, "%d items were never freed", RoutineBuilder::LiveItems());
}
