// Items, one-shots, the scheduler and the assembler's layout and failure handling.
#include <random>
#include <set>

#include "tests/runtime/codegen_test_util.h"
#include "runtime/iwmmxt_templates.h"
#include "host/os/execmem.h"
#include "runtime/codegen_internal.h"

namespace {

using CodeGenItemsTest = CodeGenTest;

// Each case emits one small program and compares the finished words with hand-assembled ARM code.
// Most rejected cases are forms that the ARM encoding cannot hold or whose result the architecture
// leaves undefined, and they must fail the build rather than produce a different instruction.
TEST_F(CodeGenItemsTest, EdgeCases) {
    struct Case {
        const char* Name;
        std::function<void()> Emit;
        std::vector<uint32_t> Words;   // empty: the build fails
    };
    // Immediates are tried with their sign moved into the opcode: ADD r0, r1, #-4 has to come out
    // as SUB r0, r1, #4, which is 0xE2410004. CMP gets no such treatment, so its -1 is expected to
    // fail.
    const Case cases[] = {
        {"ADD of a negative is SUB", [] { CodeGenEmitImm(CODEGEN_ADD, 0, 1, -4); }, {0xE2410004}},
        {"SUB of a negative is ADD", [] { CodeGenEmitImm(CODEGEN_SUB, 0, 1, -4); }, {0xE2810004}},
        {"MOV of a negative is MVN", [] {
             // MVN writes the complement of its operand, and the complement of -1 is 0, so the
             // expected word is MVN r0, #0.
             CodeGenEmitImm(CODEGEN_MOV, 0, kNone, -1);
         }, {0xE3E00000}},
        {"MOV of 0x101 cannot be encoded", [] {
             // An ARM immediate is eight bits rotated by an even amount. 0x101 has bits 0 and 8
             // set, a span of nine bits, and its complement does not fit either, so neither MOV
             // nor MVN can hold it.
             CodeGenEmitImm(CODEGEN_MOV, 0, kNone, 0x101);
         }, {}},
        {"CMP of -1 cannot be encoded", [] { CodeGenEmitImm(CODEGEN_CMP, 0, 1, -1); }, {}},
        {"LDR with a negative offset subtracts", [] {
             // The offset field holds a 12-bit magnitude and a separate bit holds the direction.
             // That is why -8 gives 0xE511 with 008 where a positive offset gives 0xE591, and why
             // 4096 fails with either sign.
             CodeGenEmitImm(CODEGEN_LOAD, 0, 1, -8);
         }, {0xE5110008}},
        {"LDR with offset 4095", [] { CodeGenEmitImm(CODEGEN_LOAD, 0, 1, 4095); }, {0xE5910FFF}},
        {"LDR with offset 4096", [] { CodeGenEmitImm(CODEGEN_LOAD, 0, 1, 4096); }, {}},
        {"LDR with offset -4096", [] { CodeGenEmitImm(CODEGEN_LOAD, 0, 1, -4096); }, {}},
        {"LDRH with offset 256", [] {
             // Halfword transfers have only an 8-bit offset, so 255 is the largest and 256 has to
             // fail, although a word load would take it.
             CodeGenSetHalfAccess();
             CodeGenEmitImm(CODEGEN_LOAD, 0, 1, 256);
         }, {}},
        {"LDRSB with a shifted register", [] {
             // The halfword and signed-byte encodings have no shift field for the offset register,
             // so even a shift by 1 cannot be expressed.
             CodeGenSetSignedByteAccess();
             CodeGenEmitReg(CODEGEN_LOAD, 0, 1, 2, CODEGEN_SHIFT_LSL, 1);
         }, {}},
        {"shift by 32", [] {
             // The shift amount field has five bits, so a plain count ends at 31.
             CodeGenEmitReg(CODEGEN_MOV, 0, kNone, 1, CODEGEN_SHIFT_LSR, 32);
         }, {}},
        {"LSL by -32", [] {
             // Reversing the direction of a negative count does not help here, since the magnitude
             // is still 32.
             CodeGenEmitReg(CODEGEN_MOV, 0, kNone, 1, CODEGEN_SHIFT_LSL, -32);
         }, {}},
        {"negative shift of an unknown type", [] {
             // The shift type field has two bits, so type 4 has no encoding. The negative count
             // makes sure that handling of the sign does not let the bad type through.
             CodeGenEmitReg(CODEGEN_MOV, 0, kNone, 1, 4, -1);
         }, {}},
        {"MUL with rd equal to rn", [] {
             // Older ARM architectures leave the result of MUL undefined when the destination is
             // also the first operand, so the emitter has to refuse it.
             CodeGenEmitReg(CODEGEN_MUL, 3, 3, 4, CODEGEN_SHIFT_LSL, 0);
         }, {}},
        {"MUL with a shift", [] {
             // MUL has no shifter operand. A nonzero count must fail instead of being dropped
             // silently.
             CodeGenEmitReg(CODEGEN_MUL, 3, 2, 4, CODEGEN_SHIFT_LSL, 1);
         }, {}},
        {"QADD with a shift", [] {
             CodeGenEmitReg(CODEGEN_QADD, 3, 2, 4, CODEGEN_SHIFT_LSL, 1);
         }, {}},
        {"MLA with another op", [] { CodeGenEmitMla(CODEGEN_MUL, 0, 1, 2, 3); }, {}},
        {"MulConst with dst equal to src", [] { CodeGenEmitMulConst(2, 2, 3); }, {}},
        {"MulConst by an unencodable factor", [] { CodeGenEmitMulConst(0, 1, 0x101); }, {}},
        {"MovConst of 1001 keeps 1000", [] { CodeGenEmitMovConst(0, 1001); }, {0xE3A00FFA}},
        {"MovConst of 5", [] { CodeGenEmitMovConst(0, 5); }, {0xE3A00005}},
        {"an unknown op", [] { CodeGenEmitReg(33, 0, 1, 2, CODEGEN_SHIFT_LSL, 0); }, {}},
        {"a branch of an unknown kind", [] {
             CodeGenEmitBranch('x', CODEGEN_COND_ALWAYS, CodeGenNewLabel(1));
         }, {}},
        {"a referenced label never appended", [] {
             // With argument 0 the label is created but stays out of the item list until
             // CodeGenAppend places it. Both references below therefore point at an item that has
             // no position in the code.
             CodeItem* label = CodeGenNewLabel(0);
             CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_ALWAYS, label);
             CodeGenEmitLabelRef(CODEGEN_LOAD, 0, label, 0);
         }, {}},
        {"a null item", [] {
             // The MOV is valid by itself. It is there to show that one bad append spoils the
             // whole program, not just the item concerned.
             CodeGenEmitImm(CODEGEN_MOV, 0, kNone, 1);
             CodeGenAppend(nullptr);
         }, {}},
        {"an empty program", [] {}, {}},
        {"LDR pre-indexed with write-back onto its data register", [] {
             // Write-back and the loaded value would both go to r1, and the architecture does not
             // define which one remains. The cases after this one try the same clash with stores,
             // post-indexing and byte access.
             CodeGenEmitImm(CODEGEN_LOAD_PRE_WB, 1, 1, 4);
         }, {}},
        {"STR post-indexed onto its data register", [] {
             CodeGenEmitImm(CODEGEN_STORE_POST, 2, 2, 4);
         }, {}},
        {"LDRB post-indexed by a register onto its data register", [] {
             CodeGenSetByteAccess();
             CodeGenEmitReg(CODEGEN_LOAD_POST, 2, 2, 3, CODEGEN_SHIFT_LSL, 0);
         }, {}},
        {"LDR with write-back onto its offset register", [] {
             // Here the data register is distinct, but r1 is both base and offset while also being
             // written back.
             CodeGenEmitReg(CODEGEN_LOAD_PRE_WB, 0, 1, 1, CODEGEN_SHIFT_LSL, 0);
         }, {}},
        {"LDR with write-back onto the PC", [] {
             CodeGenEmitImm(CODEGEN_LOAD_POST, 0, 15, 4);
         }, {}},
        {"LDRH post-indexed by its data register", [] {
             // The data register r0 is also the offset register of a form that writes its base
             // back. The same registers without write-back are accepted in the last case of the
             // table.
             CodeGenSetHalfAccess();
             CodeGenEmitReg(CODEGEN_LOAD_POST, 0, 1, 0, CODEGEN_SHIFT_LSL, 0);
         }, {}},
        {"STRH post-indexed by its data register", [] {
             CodeGenSetHalfAccess();
             CodeGenEmitReg(CODEGEN_STORE_POST_SUB, 4, 5, 4, CODEGEN_SHIFT_LSL, 0);
         }, {}},
        {"LDR from its own base without write-back", [] {
             // Without write-back only the load writes r1, so using one register for base and data
             // is well defined and must not be rejected by the checks above.
             CodeGenEmitImm(CODEGEN_LOAD, 1, 1, 4);
         }, {0xE5911004}},
        {"a post-index by 0 is no write-back", [] {
             // Adding 0 leaves the base unchanged, so the emitter falls back to the plain offset
             // form. The expected word is that of LDR r1, [r1], and the register clash no longer
             // matters.
             CodeGenEmitImm(CODEGEN_LOAD_POST, 1, 1, 0);
         }, {0xE5911000}},
        {"LDRH pre-indexed by its data register", [] {
             CodeGenSetHalfAccess();
             CodeGenEmitReg(CODEGEN_LOAD, 0, 1, 0, CODEGEN_SHIFT_LSL, 0);
         }, {0xE19100B0}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> built = Build(c.Emit);
        EXPECT_EQ(built, c.Words) << c.Name;
        // An empty result alone does not show what the buffer reports, so the size is checked as
        // well: after a failure it must be 0.
        if (c.Words.empty()) {
            EXPECT_EQ(Buffer.Size, 0u) << c.Name;
        }
    }
}

// CodeGenReduceConst keeps what fits in one ARM immediate, counted from the top bit. For 1023
// (0x3FF) the window covers bits 2 to 9 and leaves 1020. For 511 (0x1FF) the top bit is bit 8, but
// the window must start at an even bit, so it again covers bits 2 to 9 and leaves 508, with only
// seven significant bits kept.
TEST_F(CodeGenItemsTest, LeadingBitsReduction) {
    const uint32_t cases[][2] = {{0, 0},       {5, 5},       {255, 255},         {256, 256},
                                 {1001, 1000}, {1023, 1020}, {0x12345678, 0x12000000},
                                 {0x00FFFFFF, 0x00FF0000}, {0x80000001, 0x80000000},
                                 {0x3FF, 0x3FC}, {0x1FF, 0x1FC}};
    for (const auto& c : cases) {
        EXPECT_EQ(CodeGenReduceConst(c[0]), c[1]) << c[0];
        uint32_t field;
        EXPECT_TRUE(CodeGenEncodeImmediate(CodeGenReduceConst(c[0]), &field)) << c[0];
    }
    // The fixed seed makes a failing value come up again on the next run.
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i) {
        // The random shift spreads the values over all widths. Unshifted 32-bit numbers would
        // hardly ever test small constants.
        uint32_t v = random() >> (random() % 32);
        uint32_t r = CodeGenReduceConst(v);
        uint32_t field;
        ASSERT_TRUE(CodeGenEncodeImmediate(r, &field)) << v;
        // Only bits below the leading eight (at an even position) are dropped.
        ASSERT_EQ(r & ~v, 0u) << v;
        // The previous check guarantees r <= v, so the unsigned subtraction cannot wrap. Values
        // below 256 must be exact. Above that at least seven leading bits survive, so the loss
        // stays under v / 64: for 511 it is 3, and 511 >> 6 is 7.
        ASSERT_LT(v - r, v < 256 ? 1u : (v >> 6)) << v;
    }
}

// One-shots apply to the next appended item only. A setting that outlived its item would silently
// change a later, unrelated instruction, so both a successful and a failed append have to clear
// them.
TEST_F(CodeGenItemsTest, EveryAppendResetsTheOneShots) {
    CodeGenState* state = CodeGenGetState();
    for (int withItem = 0; withItem < 2; ++withItem) {
        CodeGenBegin(&Buffer);
        CodeGenAllowReorder();
        CodeGenSetCondition(CODEGEN_COND_CC);
        CodeGenSetFlagsUpdate();
        CodeGenSetSignedHalfAccess();
        CodeGenSetByteAccess();
        // The first pass appends a null item, which records an error but must still clear the
        // one-shots. The second appends a real item and must leave Error at 0.
        CodeGenAppend(withItem ? CodeGenNewWordItem(0, kNone, kNone, kNone, 0, 0) : nullptr);
        EXPECT_EQ(state->Reorder, 0);
        // 14 is the ARM condition code for "always", the neutral value to which the condition
        // returns.
        EXPECT_EQ(state->Condition, 14);
        EXPECT_EQ(state->SetFlags, 0);
        EXPECT_EQ(state->ByteAccess + state->HalfAccess + state->SignedAccess, 0);
        EXPECT_EQ(state->Error, withItem ? 0 : 1);
        CodeGenDiscard();
    }
    // After an emitter the next instruction is plain again.
    std::vector<uint32_t> words = Build([] {
        CodeGenSetCondition(CODEGEN_COND_EQ);
        CodeGenSetFlagsUpdate();
        // Byte access means nothing to ADD, yet ADD must use it up. Otherwise the load below would
        // become LDRB, 0xE5D10004, instead of the word load 0xE5910004.
        CodeGenSetByteAccess();
        CodeGenEmitReg(CODEGEN_ADD, 0, 1, 2, CODEGEN_SHIFT_LSL, 0);
        CodeGenEmitReg(CODEGEN_ADD, 0, 1, 2, CODEGEN_SHIFT_LSL, 0);
        CodeGenEmitImm(CODEGEN_LOAD, 0, 1, 4);
    });
    EXPECT_EQ(words, (std::vector<uint32_t>{0x00910002, 0xE0810002, 0xE5910004}));
}

// Returns the words in list order, as scheduling left them and before any layout. An item of size
// 0, such as a label, has no word of its own and shows up as 0xFFFFFFFF.
std::vector<uint32_t> ListWords() {
    std::vector<uint32_t> words;
    for (CodeItem* item = CodeGenGetState()->Head; item; item = item->Next)
        words.push_back(item->Size ? item->Word : 0xFFFFFFFFu);
    return words;
}

// An append that allows reordering moves its item toward the head until a dependency or a barrier
// stops it. The test reads the list directly, so it sees the scheduler's order without building
// any code.
TEST_F(CodeGenItemsTest, ReorderMovesOnlyIndependentInstructions) {
    CodeGenBegin(&Buffer);
    CodeGenEmitImm(CODEGEN_MOV, 1, kNone, 1);                    // MOV r1, #1
    CodeGenAllowReorder();
    // ADD r2, r1, r1: reads r1, stays after
    CodeGenEmitReg(CODEGEN_ADD, 2, 1, 1, CODEGEN_SHIFT_LSL, 0);
    CodeGenAllowReorder();
    CodeGenEmitImm(CODEGEN_MOV, 3, kNone, 3);                    // MOV r3, #3: passes both
    EXPECT_EQ(ListWords(), (std::vector<uint32_t>{0xE3A03003, 0xE3A01001, 0xE0812001}));
    CodeGenDiscard();

    CodeGenBegin(&Buffer);
    CodeGenEmitImm(CODEGEN_MOV, 1, kNone, 1);
    // Argument 1 appends the label at once. Code may arrive at a label from elsewhere, so nothing
    // may move across it: the MOV below passes the ADD but stays behind the label.
    CodeGenNewLabel(1);
    CodeGenEmitReg(CODEGEN_ADD, 2, 1, 1, CODEGEN_SHIFT_LSL, 0);
    CodeGenAllowReorder();
    CodeGenEmitImm(CODEGEN_MOV, 3, kNone, 3);  // stops at the label
    EXPECT_EQ(ListWords(), (std::vector<uint32_t>{0xE3A01001, 0xFFFFFFFF, 0xE3A03003,
                                                  0xE0812001}));
    CodeGenDiscard();

    // The flags are a resource: a conditional move stays after the compare, a flag
    // update stays after a conditional instruction, a carry-in stays after ADDS.
    CodeGenBegin(&Buffer);
    CodeGenEmitImm(CODEGEN_CMP, 0, 1, 0);                        // CMP r1, #0
    CodeGenAllowReorder();
    CodeGenSetCondition(CODEGEN_COND_EQ);
    CodeGenEmitImm(CODEGEN_MOV, 2, kNone, 1);                    // MOVEQ r2, #1
    // MOVEQ reads the flags that CMP set. If MOVS moved above it, the condition would test the
    // result of the MOVS instead.
    CodeGenAllowReorder();
    CodeGenSetFlagsUpdate();
    CodeGenEmitImm(CODEGEN_MOV, 3, kNone, 1);                    // MOVS r3, #1
    CodeGenEmitImm(CODEGEN_MOV, 4, kNone, 1);
    CodeGenSetFlagsUpdate();
    CodeGenEmitReg(CODEGEN_ADD, 5, 6, 7, CODEGEN_SHIFT_LSL, 0);  // ADDS r5, r6, r7
    CodeGenAllowReorder();
    CodeGenEmitReg(CODEGEN_ADC, 8, 9, 9, CODEGEN_SHIFT_LSL, 0);  // ADC r8, r9, r9
    EXPECT_EQ(ListWords(), (std::vector<uint32_t>{0xE3510000, 0x03A02001, 0xE3B03001,
                                                  0xE3A04001, 0xE0965007, 0xE0A98009}));
    CodeGenDiscard();
}

// Random programs checked against a model that knows only which registers and
// resources each item uses.
TEST_F(CodeGenItemsTest, SchedulerKeepsEveryDependency) {
    // The model repeats the dependency rules in simple sets, independent of the scheduler's own
    // bookkeeping. Two items conflict if either one writes something that the other reads or
    // writes; two reads do not conflict.
    struct Model {
        std::set<int> Reads, Writes;   // registers and extra bits (as 100 + bit)
        bool Barrier = false;
        bool Reorder = false;
    };
    auto conflict = [](const Model& a, const Model& b) {
        for (int r : a.Writes)
            if (b.Reads.count(r) || b.Writes.count(r))
                return true;
        for (int r : a.Reads)
            if (b.Writes.count(r))
                return true;
        return false;
    };
    std::mt19937 random(1234);
    for (int round = 0; round < 300; ++round) {
        CodeGenBegin(&Buffer);
        std::vector<Model> models;
        int count = 5 + random() % 40;
        // Every third round never allows reordering and so must keep the program order exactly.
        bool anyReorder = round % 3 != 0;
        for (int i = 0; i < count; ++i) {
            Model m;
            int pick = random() % 12;
            m.Reorder = anyReorder && random() % 2;
            if (m.Reorder)
                CodeGenAllowReorder();
            CodeItem* item;
            if (pick == 0) {
                item = CodeGenNewLabel(0);
                m.Barrier = true;
            } else if (pick == 1) {
                // An item with no data that is marked as a barrier by hand, so that barriers other
                // than labels are covered too.
                item = CodeGenNewItem(nullptr, -4, kNone, kNone, kNone, 0, 0);
                item->Barrier = 1;
                m.Barrier = true;
            } else {
                // A quarter of the operands are absent; the rest come from r0 to r5 or from three
                // registers numbered 32 to 34. The small pool makes conflicts frequent.
                int regs[3];
                for (int& r : regs)
                    r = random() % 4 == 0 ? kNone : (random() % 2 ? random() % 6 : 32 + random() % 3);
                uint32_t extraReads = random() % 3 == 0 ? CODEGEN_FLAGS : 0;
                uint32_t extraWrites = random() % 4 == 0 ? CODEGEN_FLAGS : 0;
                item = CodeGenNewItem(&i, 4, regs[0], regs[1], regs[2], extraReads, extraWrites);
                auto add = [](std::set<int>* set, int reg) {
                    if (reg == kNone)
                        return;
                    // Core registers keep their numbers. Those from 32 up are shifted clear of
                    // 100, which stands for the flags: register 33, for instance, becomes 109.
                    set->insert(reg < 16 ? reg : 100 + reg - 32 + 8);
                };
                add(&m.Writes, regs[0]);
                add(&m.Reads, regs[1]);
                add(&m.Reads, regs[2]);
                if (extraReads)
                    m.Reads.insert(100);
                if (extraWrites)
                    m.Writes.insert(100);
            }
            ASSERT_NE(item, nullptr);
            // The word carries the item's place in the program, which lets the checks below find
            // its model wherever the scheduler has put it.
            item->Word = i;
            CodeGenAppend(item);
            models.push_back(m);
            // Where it stopped: at the head, after a barrier or after a conflict.
            if (!m.Reorder || m.Barrier) {
                ASSERT_EQ(CodeGenGetState()->Tail, item);
            } else if (item->Prev) {
                // Checks that the item moved as far as it could. Its new neighbour must be a
                // reason to stop; if it were independent, the item should have passed it. The
                // neighbour was appended earlier, so its model is already in the vector.
                const Model& before = models[item->Prev->Word];
                ASSERT_TRUE(before.Barrier || conflict(m, before)) << "round " << round;
            }
        }
        std::vector<int> position(count);
        int at = 0;
        for (CodeItem* item = CodeGenGetState()->Head; item; item = item->Next)
            position[item->Word] = at++;
        // A wrong count would mean that relinking lost items or linked some twice.
        ASSERT_EQ(at, count);
        for (int i = 0; i < count; ++i) {
            for (int j = i + 1; j < count; ++j) {
                // Every pair is compared, not just neighbours, so an item that slipped past a
                // distant dependency is found as well.
                if (models[i].Barrier || models[j].Barrier || conflict(models[j], models[i])) {
                    ASSERT_LT(position[i], position[j]) << "round " << round;
                }
            }
            if (!anyReorder) {
                ASSERT_EQ(position[i], i);
            }
        }
        CodeGenDiscard();
    }
}

// The offsets run as follows: the halfword ends at 2, alignment moves to 8, the 7-byte and 3-byte
// blocks follow without a gap and end at 18, alignment moves to 20, and the word ends at 24.
TEST_F(CodeGenItemsTest, LayoutAlignsFromTheStartAndCopiesItemBytes) {
    const uint8_t block[7] = {1, 2, 3, 4, 5, 6, 7};
    const uint8_t three[3] = {9, 8, 7};
    Build([&] {
        CodeGenAppend(CodeGenNewHalfItem(0xABCD, kNone, kNone, kNone, 0, 0));
        CodeGenAlign(8);
        CodeGenAppend(CodeGenNewItem(block, 7, kNone, kNone, kNone, 0, 0));
        CodeGenAppend(CodeGenNewItem(three, 3, kNone, kNone, kNone, 0, 0));
        CodeGenAlign(4);
        CodeGenAppend(CodeGenNewWordItem(0x11223344, kNone, kNone, kNone, 0, 0));
    });
    ASSERT_EQ(Buffer.Size, 24u);
    EXPECT_EQ(Buffer.Capacity, 512u);
    // Padding is zero up to a word boundary, then no-ops (MOV r0, r0).
    const uint8_t expected[24] = {0xCD, 0xAB, 0, 0, 0x00, 0x00, 0xA0, 0xE1, 1, 2, 3, 4,
                                  5, 6, 7, 9, 8, 7, 0, 0, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::vector<uint8_t>(Buffer.Code, Buffer.Code + 24),
              std::vector<uint8_t>(expected, expected + 24));
}

// The first build leaves 42 words of real instructions in the buffer. In the second, prologue and
// MOV end at byte 8, so aligning to 32 adds 24 bytes, which must be six fresh no-ops and not
// leftover additions.
TEST_F(CodeGenItemsTest, PaddingInAReusedBufferHoldsNoOps) {
    Build([] {
        CodeGenEmitPrologue();
        for (int i = 0; i < 40; ++i)
            CodeGenEmitImm(CODEGEN_ADD, 0, 0, 1);
        CodeGenEmitEpilogue();
    });
    // The shorter routine runs through its padding into the epilogue, not into the
    // additions of the routine before it.
    std::vector<uint32_t> words = Build([] {
        CodeGenEmitPrologue();
        CodeGenEmitImm(CODEGEN_MOV, 0, kNone, 5);
        CodeGenAlign(32);
        CodeGenEmitEpilogue();
    });
    const uint32_t nop = 0xE1A00000;
    EXPECT_EQ(words, (std::vector<uint32_t>{0xE92D5FF0, 0xE3A00005, nop, nop, nop, nop, nop, nop,
                                            0xE8BD9FF0}));
}

// Operands that no register field names keep their order as registers do.
TEST_F(CodeGenItemsTest, ImplicitOperandsKeepTheirOrder) {
    const int w = CODEGEN_EXTRA_BASE;
    auto op3 = [=](int op) { return [=] { CodeGenEmitOp3(op, w + 1, w + 2, w + 3); }; };
    // Uses registers apart from those of op3, so a pair built from the two can only be held in
    // order by implicit state.
    auto other3 = [=](int op) { return [=] { CodeGenEmitOp3(op, w + 4, w + 5, w + 6); }; };
    // TMCR writes a control register from r3 and TMRC reads one into r4. With them a case can put
    // a write or a read of a chosen control register on either side.
    auto tmcr = [](int control) { return [=] { CodeGenEmitOp2(IWMMXT_TMCR, control, 3); }; };
    auto tmrc = [](int control) { return [=] { CodeGenEmitOp2(IWMMXT_TMRC, 4, control); }; };
    auto shiftByWcgr0 = [=] { CodeGenEmitOp3(IWMMXT_WSRLHG, w + 1, w + 2, CODEGEN_WCGR0); };
    // Destination 15 stands for the ARM flags here, not for a jump: the instruction reads wCASF
    // and sets the flags that the conditional move below depends on.
    auto tandc = [] { CodeGenEmitOp2(IWMMXT_TANDCH, 15, CODEGEN_WCASF); };
    auto movne = [] {
        CodeGenSetCondition(CODEGEN_COND_NE);
        CodeGenEmitImm(CODEGEN_MOV, 5, kNone, 1);
    };
    auto mov = [] { CodeGenEmitImm(CODEGEN_MOV, 5, kNone, 1); };
    struct Case {
        const char* Name;
        std::function<void()> First;
        std::function<void()> Second;  // emitted with the reorder one-shot
        bool Passes;                   // the second moves above the first
    };
    const Case cases[] = {
        {"WALIGNR1 reads wCGR1", op3(IWMMXT_WALIGNR[1]), tmcr(CODEGEN_WCGR1), false},
        {"WALIGNR1 after TMCR wCGR1", tmcr(CODEGEN_WCGR1), op3(IWMMXT_WALIGNR[1]), false},
        {"WALIGNR1 leaves wCGR2 alone", op3(IWMMXT_WALIGNR[1]), tmcr(CODEGEN_WCGR2), true},
        {"WALIGNI reads no wCGR", op3(IWMMXT_WALIGNI), tmcr(CODEGEN_WCGR0), true},
        {"a shift by wCGR0 reads it", shiftByWcgr0, tmcr(CODEGEN_WCGR0), false},
        {"WADDH sets wCASF", op3(IWMMXT_WADDH), tmrc(CODEGEN_WCASF), false},
        {"WAND after a read of wCASF", tmrc(CODEGEN_WCASF), other3(IWMMXT_WAND), false},
        {"two flag-setting operations", op3(IWMMXT_WAND), other3(IWMMXT_WADDH), false},
        {"TANDC reads wCASF", op3(IWMMXT_WADDH), tandc, false},
        {"a multiply leaves wCASF alone", tandc, other3(IWMMXT_WMULUL), true},
        {"TANDC sets the ARM flags", tandc, movne, false},
        {"TANDC leaves the ARM registers alone", tandc, mov, true},
        {"WADDHSS sets wCSSF", op3(IWMMXT_WADDHSS), tmrc(CODEGEN_WCSSF), false},
        {"WPACKHUS sets wCSSF", op3(IWMMXT_WPACKHUS), tmrc(CODEGEN_WCSSF), false},
        {"WADDH leaves wCSSF alone", op3(IWMMXT_WADDH), tmrc(CODEGEN_WCSSF), true},
        {"nothing passes a read of wCon", tmrc(CODEGEN_WCON), mov, false},
        {"a read of wCon passes nothing", mov, tmrc(CODEGEN_WCON), false},
    };
    for (const Case& c : cases) {
        CodeGenBegin(&Buffer);
        c.First();
        CodeItem* first = CodeGenGetState()->Tail;
        CodeGenAllowReorder();
        c.Second();
        // Has to come before the order check. If the second item had failed to append, the tail
        // would still be the first one and the case would look as if it had passed.
        ASSERT_EQ(CodeGenGetState()->Error, 0) << c.Name;
        // The first item was the tail before the second was emitted. It is still the tail only if
        // the second was inserted somewhere above it.
        EXPECT_EQ(CodeGenGetState()->Tail == first, c.Passes) << c.Name;
        CodeGenDiscard();
    }
}

// 128 words are exactly 512 bytes and must not trigger growth; 129 words need 516 and take the
// next step, 1024. A shorter program afterwards keeps both the address and the larger capacity.
TEST_F(CodeGenItemsTest, BufferGrowsIn512ByteStepsAndIsReused) {
    auto words = [](int n) {
        return [n] {
            for (int i = 0; i < n; ++i)
                CodeGenAppend(CodeGenNewWordItem(0xE1A00000u + i, kNone, kNone, kNone, 0, 0));
        };
    };
    Build(words(128));
    EXPECT_EQ(Buffer.Size, 512u);
    EXPECT_EQ(Buffer.Capacity, 512u);
    Build(words(129));
    EXPECT_EQ(Buffer.Size, 516u);
    EXPECT_EQ(Buffer.Capacity, 1024u);
    uint8_t* code = Buffer.Code;
    Build(words(3));
    EXPECT_EQ(Buffer.Code, code);
    EXPECT_EQ(Buffer.Capacity, 1024u);
    EXPECT_EQ(BufferWords(Buffer), (std::vector<uint32_t>{0xE1A00000, 0xE1A00001, 0xE1A00002}));
    // A failed build keeps the memory for the next one but reports no code.
    Build([] { CodeGenEmitImm(CODEGEN_MOV, 0, kNone, 0x101); });
    EXPECT_EQ(Buffer.Size, 0u);
    EXPECT_EQ(Buffer.Code, code);
}

TEST_F(CodeGenItemsTest, CodeMemoryIsRetriedWhileTheLowMemoryHookFreesSome) {
    auto nop = [] { CodeGenAppend(CodeGenNewWordItem(0xE1A00000u, kNone, kNone, kNone, 0, 0)); };
    Alloc.LowMemoryRetries = 5;
    // Two allocations fail and the hook frees something each time, so the third attempt succeeds
    // after two calls.
    host::CodeMemFailAllocations(2);
    Build(nop);
    EXPECT_EQ(Buffer.Size, 4u);
    EXPECT_EQ(Alloc.LowMemoryCalls, 2);

    // Once the hook has nothing more to free the build fails and leaves no code.
    CodeBufferFree(&Buffer);
    Alloc.LowMemoryCalls = 0;
    // The first failure leads to a hook call that permits a retry. The second failure leads to a
    // call that frees nothing, and the build gives up after two calls.
    Alloc.LowMemoryRetries = 1;
    host::CodeMemFailAllocations(3);
    Build(nop);
    // Only two of the three planned failures were used up, so the rest is cancelled before it can
    // hit a later allocation.
    host::CodeMemFailAllocations(0);
    EXPECT_EQ(Buffer.Size, 0u);
    EXPECT_EQ(Alloc.LowMemoryCalls, 2);
}

// Moves the point of failure one allocation further each round. The emitters go on being called
// after a failure, so they have to cope with items that could not be created, and the build must
// still report no code.
TEST_F(CodeGenItemsTest, AllocationFailuresFailTheBuild) {
    for (int allowed = 0; allowed < 4; ++allowed) {
        CodeGenBegin(&Buffer);
        // Set after CodeGenBegin so that the failure falls on the items or the build, and lifted
        // again at the end of the round.
        Alloc.FailAfter = allowed;
        const uint8_t block[8] = {};
        CodeGenEmitImm(CODEGEN_MOV, 0, kNone, 1);
        CodeGenAppend(CodeGenNewItem(block, 8, kNone, kNone, kNone, 0, 0));
        CodeGenEmitImm(CODEGEN_MOV, 0, kNone, 2);
        CodeGenBuild(&Buffer);
        EXPECT_EQ(Buffer.Size, 0u) << allowed;
        Alloc.FailAfter = -1;
    }
}

TEST_F(CodeGenItemsTest, WithoutAllocatorNothingIsBuilt) {
    CodeBufferInit(&Buffer, nullptr);
    EXPECT_TRUE(Build([] { CodeGenEmitImm(CODEGEN_MOV, 0, kNone, 1); }).empty());
    // Puts the allocator back so that the buffer is usable again after the test.
    CodeBufferInit(&Buffer, &Alloc.Table);
}

TEST_F(CodeGenItemsTest, OutOfRangeReferencesFailTheBuild) {
    // Places a reference at offset 0, then a gap, then the label at 4 + bytes. The ARM PC reads 8
    // ahead of the instruction, so the encoded offset is bytes - 4: a gap of 4096 gives 4092, and
    // 4100 gives 4096, beyond the 12-bit field.
    auto farLabel = [](int kind, int bytes) {
        return [=] {
            CodeItem* label = CodeGenNewLabel(0);
            CodeGenEmitLabelRef(kind, 0, label, 0);
            // This vector is destroyed when the lambda returns, before the code is laid out, so
            // the item needs its own copy of the bytes.
            std::vector<uint8_t> gap(bytes);
            CodeGenAppend(CodeGenNewItem(gap.data(), bytes, kNone, kNone, kNone, 0, 0));
            CodeGenAppend(label);
        };
    };
    // [PC + 4092] reaches a label 4100 bytes on; one word more does not.
    EXPECT_FALSE(Build(farLabel(22, 4096)).empty());
    EXPECT_TRUE(Build(farLabel(22, 4100)).empty());
    // ADR needs a rotated 8-bit offset: 1020 is one, 1028 is not.
    EXPECT_FALSE(Build(farLabel(13, 1024)).empty());
    EXPECT_TRUE(Build(farLabel(13, 1032)).empty());
    // A reference from a word of another class.
    EXPECT_TRUE(Build([] {
        // The label is appended at once, so a missing label cannot be the cause of the failure.
        // The word is a plain ADD, which has no field for the distance to a label.
        CodeItem* label = CodeGenNewLabel(1);
        CodeItem* item = CodeGenNewWordItem(0xE0810002, kNone, kNone, kNone, 0, 0);
        item->Target = label;
        CodeGenAppend(item);
    }).empty());
}

}  // namespace
