// Instruction words of the emitters against the GNU assembler.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "tests/runtime/codegen_test_util.h"
#include "runtime/iwmmxt_templates.h"

namespace {

// Pairs assembler text with the emitter calls that must give the same words. Emit runs later,
// inside Build, so the lambdas capture loop variables by value.
struct EncodeCase {
    std::string Asm;              // one instruction a line
    std::function<void()> Emit;
};

// Indexed by the opcode number that is passed to the emitters, so the order must follow those
// numbers.
const char* const kOpNames[16] = {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc",
                                  "tst", "teq", "cmp", "cmn", "orr", "mov", "bic", "mvn"};
// Indexed by condition number. The last entry, 14, is "always" and adds no suffix.
const char* const kCondNames[15] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                    "hi", "ls", "ge", "lt", "gt", "le", ""};
// Indexed by the shift type, 0 to 3, in the order the emitters take it.
const char* const kShiftNames[4] = {"lsl", "lsr", "asr", "ror"};

// The attribute lets the compiler check arguments against the format string; it stands on a
// separate declaration because GCC does not accept it in this place on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // vsnprintf cuts longer text to 159 characters without an error, so one formatted piece must
    // stay below that.
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// These opcodes set flags and have no destination register. The range test relies on their numbers
// being consecutive.
bool IsCompare(int op) {
    return op >= CODEGEN_TST && op <= CODEGEN_CMN;
}

// These opcodes take no first source register, so their text leaves out r2.
bool IsMove(int op) {
    return op == CODEGEN_MOV || op == CODEGEN_MVN;
}

// "op r1, r2, " with the operands the opcode takes.
std::string DataHead(int op, const char* suffix) {
    // The emitters are still given both r1 and r2 for every opcode; the text names just those that
    // the instruction has.
    if (IsCompare(op))
        return Format("%s%s r2, ", kOpNames[op], suffix);
    if (IsMove(op))
        return Format("%s%s r1, ", kOpNames[op], suffix);
    return Format("%s%s r1, r2, ", kOpNames[op], suffix);
}

// Runs all 16 opcodes through the immediate, plain register and shifted register forms, then
// varies the condition and the shift amount on a few fixed opcodes.
void AddDataProcessing(std::vector<EncodeCase>* cases) {
    // An ARM immediate is eight bits rotated by an even amount. 0x3F0 is 0x3F shifted left by 4,
    // 0xFF000000 fills the top byte, 0xF000000F wraps round from bit 31 to bit 0, and 255 needs no
    // rotation.
    const int32_t immediates[] = {0x3F0, static_cast<int32_t>(0xFF000000u),
                                  static_cast<int32_t>(0xF000000Fu), 255};
    for (int op = 0; op < 16; ++op) {
        for (int32_t imm : immediates) {
            // MOV of a negative value means MVN; keep to the plain forms here.
            if (imm < 0 && (op == CODEGEN_MOV || op == CODEGEN_SUB || op == CODEGEN_ADD))
                continue;
            // Prints the immediate as a signed number, so 0xFF000000 appears as -16777216; the
            // assembler reads the same 32 bits.
            cases->push_back({DataHead(op, "") + Format("#%d", imm),
                              [=] { CodeGenEmitImm(op, 1, 2, imm); }});
        }
        cases->push_back({DataHead(op, "") + "r3",
                          [=] { CodeGenEmitReg(op, 1, 2, 3, CODEGEN_SHIFT_LSL, 0); }});
        for (int type = 0; type < 4; ++type) {
            // The amounts run from 5 to 8 along with the type, so each shift case has its own
            // amount.
            cases->push_back({DataHead(op, "") + Format("r3, %s #%d", kShiftNames[type], 5 + type),
                              [=] { CodeGenEmitReg(op, 1, 2, 3, type, 5 + type); }});
        }
        // Compares set the flags anyway and have no "s" form to ask for.
        if (!IsCompare(op)) {
            cases->push_back({DataHead(op, "s") + "r3", [=] {
                                  // The setter marks the next emitted instruction, so it belongs
                                  // inside the lambda, right before the emitter.
                                  CodeGenSetFlagsUpdate();
                                  CodeGenEmitReg(op, 1, 2, 3, CODEGEN_SHIFT_LSL, 0);
                              }});
            cases->push_back({DataHead(op, "s") + "#4", [=] {
                                  CodeGenSetFlagsUpdate();
                                  CodeGenEmitImm(op, 1, 2, 4);
                              }});
        }
    }
    // Tries every condition on a plain, a flag-setting and a byte-load instruction, so that the
    // condition bits are checked next to the other option bits.
    for (int cond = 0; cond < 15; ++cond) {
        cases->push_back({Format("add%s r1, r2, r3", kCondNames[cond]), [=] {
                              CodeGenSetCondition(cond);
                              CodeGenEmitReg(CODEGEN_ADD, 1, 2, 3, CODEGEN_SHIFT_LSL, 0);
                          }});
        // In unified ARM syntax the "s" comes before the condition, as in "subsne".
        cases->push_back({Format("subs%s r1, r2, #1", kCondNames[cond]), [=] {
                              CodeGenSetCondition(cond);
                              CodeGenSetFlagsUpdate();
                              CodeGenEmitImm(CODEGEN_SUB, 1, 2, 1);
                          }});
        cases->push_back({Format("ldrb%s r1, [r2, #3]", kCondNames[cond]), [=] {
                              CodeGenSetCondition(cond);
                              CodeGenSetByteAccess();
                              CodeGenEmitImm(CODEGEN_LOAD, 1, 2, 3);
                          }});
    }
    // Negative shift amounts turn into the opposite shift.
    struct Shift { int Type, Amount; const char* Text; };
    // A right rotation by -8 becomes one by 32 - 8 = 24. Amount 0 has to turn into "lsl #0" for
    // every type, because ARM reads the encodings of "lsr #0" and "ror #0" as a shift by 32 and as
    // RRX.
    const Shift shifts[] = {{0, -3, "lsr #3"}, {1, -2, "lsl #2"}, {2, -4, "lsl #4"},
                            {3, -8, "ror #24"}, {3, 0, "lsl #0"}, {1, 0, "lsl #0"},
                            {0, 31, "lsl #31"}, {2, -31, "lsl #31"}};
    for (const Shift& s : shifts) {
        cases->push_back({Format("orr r1, r2, r3, %s", s.Text),
                          [=] { CodeGenEmitReg(CODEGEN_ORR, 1, 2, 3, s.Type, s.Amount); }});
    }
}

void AddMultiplyAndSaturate(std::vector<EncodeCase>* cases) {
    cases->push_back({"mul r0, r1, r2",
                      [] { CodeGenEmitReg(CODEGEN_MUL, 0, 1, 2, CODEGEN_SHIFT_LSL, 0); }});
    // The destination is also the last operand, the same pattern the constant multiply uses with
    // its loaded factor, "mul r0, r1, r0".
    cases->push_back({"mul r5, r9, r5",
                      [] { CodeGenEmitReg(CODEGEN_MUL, 5, 9, 5, CODEGEN_SHIFT_LSL, 0); }});
    cases->push_back({"mulsne r0, r1, r2", [] {
                          CodeGenSetCondition(CODEGEN_COND_NE);
                          CodeGenSetFlagsUpdate();
                          CodeGenEmitReg(CODEGEN_MUL, 0, 1, 2, CODEGEN_SHIFT_LSL, 0);
                      }});
    // The operands go in the order of the assembler text: destination, the two factors, then the
    // addend.
    cases->push_back({"mla r0, r1, r2, r3", [] { CodeGenEmitMla(CODEGEN_MLA, 0, 1, 2, 3); }});
    cases->push_back({"mlas r7, r8, r9, r10", [] {
                          CodeGenSetFlagsUpdate();
                          CodeGenEmitMla(CODEGEN_MLA, 7, 8, 9, 10);
                      }});
    // The order must match the four consecutive opcodes that start at CODEGEN_QADD, since i picks
    // both the name and the opcode.
    const char* names[4] = {"qadd", "qsub", "qdadd", "qdsub"};
    for (int i = 0; i < 4; ++i) {
        cases->push_back({Format("%s r0, r1, r2", names[i]),
                          [=] { CodeGenEmitReg(CODEGEN_QADD + i, 0, 1, 2, CODEGEN_SHIFT_LSL, 0); }});
        // High register numbers and a condition fill bits that the plain case leaves at zero.
        cases->push_back({Format("%sgt r11, r4, r12", names[i]), [=] {
                              CodeGenSetCondition(CODEGEN_COND_GT);
                              CodeGenEmitReg(CODEGEN_QADD + i, 11, 4, 12, CODEGEN_SHIFT_LSL, 0);
                          }});
    }
}

// Transfer size and signedness. WORD is what the emitters use when no access setter has been
// called.
enum Access { WORD, BYTE, HALF, SBYTE, SHALF };

// Has to be called inside the Emit lambda, just before the transfer, since it changes the next
// emitted instruction.
void SetAccess(Access access) {
    switch (access) {
    case BYTE: CodeGenSetByteAccess(); break;
    case HALF: CodeGenSetHalfAccess(); break;
    case SBYTE: CodeGenSetSignedByteAccess(); break;
    case SHALF: CodeGenSetSignedHalfAccess(); break;
    case WORD: break;
    }
}

// Crosses eight load and store kinds with five indexing forms and with immediate, register and,
// where they exist, shifted register offsets; the special cases and preloads follow.
void AddTransfers(std::vector<EncodeCase>* cases) {
    struct Kind { const char* Name; bool Store; Access Size; };
    const Kind kinds[] = {{"ldr", false, WORD},  {"str", true, WORD},   {"ldrb", false, BYTE},
                          {"strb", true, BYTE},  {"ldrh", false, HALF}, {"strh", true, HALF},
                          {"ldrsb", false, SBYTE}, {"ldrsh", false, SHALF}};
    // The five indexing forms; %s is the offset, written with its sign.
    const char* forms[5] = {"[r1, %s]", "[r1], %s", "[r1, %s]!", "[r1], %s", "[r1, %s]!"};
    for (const Kind& kind : kinds) {
        // Word and unsigned byte transfers have a 12-bit offset and may shift the offset register.
        // The halfword and signed forms have an 8-bit offset and no shift, hence 200 in place of
        // 1020.
        bool wide = kind.Size == WORD || kind.Size == BYTE;
        int32_t imm = wide ? 1020 : 200;
        for (int form = 0; form < 5; ++form) {
            // The opcodes run in load and store pairs, one pair for each indexing form: a store in
            // form 3 is CODEGEN_LOAD + 7.
            int op = CODEGEN_LOAD + form * 2 + (kind.Store ? 1 : 0);
            // Forms 3 and 4 repeat the addressing of 1 and 2 with the offset subtracted. The
            // emitter still gets a positive offset, as the opcode carries the direction.
            bool subtract = form >= 3;
            std::string immText = Format("#%s%d", subtract ? "-" : "", imm);
            cases->push_back({Format("%s r0, ", kind.Name) + Format(forms[form], immText.c_str()), [=] {
                                  SetAccess(kind.Size);
                                  CodeGenEmitImm(op, 0, 1, imm);
                              }});
            std::string regText = subtract ? "-r2" : "r2";
            cases->push_back({Format("%s r0, ", kind.Name) + Format(forms[form], regText.c_str()), [=] {
                                  SetAccess(kind.Size);
                                  CodeGenEmitReg(op, 0, 1, 2, CODEGEN_SHIFT_LSL, 0);
                              }});
            // Only here does the instruction have room for a shift of the offset register.
            if (wide) {
                std::string shifted = regText + ", asr #3";
                cases->push_back({Format("%s r0, ", kind.Name) + Format(forms[form], shifted.c_str()), [=] {
                                      SetAccess(kind.Size);
                                      CodeGenEmitReg(op, 0, 1, 2, CODEGEN_SHIFT_ASR, 3);
                                  }});
            }
        }
        // A negative immediate flips the direction; zero is the plain pre-indexed form.
        cases->push_back({Format("%s r3, [r4, #-%d]", kind.Name, imm), [=] {
                              // An adding opcode with a negative offset must come out as a
                              // subtraction.
                              SetAccess(kind.Size);
                              CodeGenEmitImm(CODEGEN_LOAD + (kind.Store ? 1 : 0), 3, 4, -imm);
                          }});
        // The opposite case: a subtracting opcode with a negative offset adds, so -1020 gives
        // "[r4], #1020". The bool Store counts as 0 or 1 and picks the load or the store.
        cases->push_back({Format("%s r3, [r4], #%d", kind.Name, imm), [=] {
                              SetAccess(kind.Size);
                              CodeGenEmitImm(CODEGEN_LOAD_POST_SUB + kind.Store, 3, 4, -imm);
                          }});
        // With offset 0 the write-back form would leave the base as it is, so the expected
        // instruction has no write-back.
        cases->push_back({Format("%s r3, [r4]", kind.Name), [=] {
                              SetAccess(kind.Size);
                              CodeGenEmitImm(CODEGEN_LOAD_PRE_WB_SUB + kind.Store, 3, 4, 0);
                          }});
    }
    // A signed-byte store has no form of its own: it stores the byte.
    cases->push_back({"strb r0, [r1, #1]", [] {
                          CodeGenSetSignedByteAccess();
                          CodeGenEmitImm(CODEGEN_STORE, 0, 1, 1);
                      }});
    // A preload has neither post-indexing nor write-back, so the first three opcodes all give the
    // same address form, while the fourth subtracts.
    cases->push_back({"pld [r1, #32]", [] { CodeGenEmitImm(CODEGEN_PRELOAD, 0, 1, 32); }});
    cases->push_back({"pld [r1, #32]", [] { CodeGenEmitImm(CODEGEN_PRELOAD + 1, 0, 1, 32); }});
    cases->push_back({"pld [r1, #32]", [] { CodeGenEmitImm(CODEGEN_PRELOAD + 2, 0, 1, 32); }});
    cases->push_back({"pld [r1, #-32]", [] { CodeGenEmitImm(CODEGEN_PRELOAD + 3, 0, 1, 32); }});
    // 4095 is the largest offset that fits the 12 bits.
    cases->push_back({"pld [r1, #-4095]",
                      [] { CodeGenEmitImm(CODEGEN_PRELOAD_LAST, 0, 1, 4095); }});
    // A negative offset flips the direction for preloads as it does for other transfers.
    cases->push_back({"pld [r1, #-32]", [] { CodeGenEmitImm(CODEGEN_PRELOAD, 0, 1, -32); }});
    cases->push_back({"pld [r1]", [] {
                          // The condition one-shot does not reach a preload.
                          CodeGenSetCondition(CODEGEN_COND_EQ);
                          // The 5 in the destination's place does not show in the expected text,
                          // as a preload has no destination.
                          CodeGenEmitImm(CODEGEN_PRELOAD + 2, 5, 1, 0);
                      }});
    cases->push_back({"pld [r1, r2, lsl #2]",
                      [] { CodeGenEmitReg(CODEGEN_PRELOAD, 0, 1, 2, CODEGEN_SHIFT_LSL, 2); }});
    cases->push_back({"pld [r1, -r2]",
                      [] { CodeGenEmitReg(CODEGEN_PRELOAD_LAST, 0, 1, 2, CODEGEN_SHIFT_LSL, 0); }});
    cases->push_back({"pld [r1, -r2, lsr #1]",
                      [] { CodeGenEmitReg(CODEGEN_PRELOAD + 3, 0, 1, 2, CODEGEN_SHIFT_LSR, 1); }});
}

// Covers emitters that choose among several instructions, or give a sequence of them, depending on
// the constant.
void AddComposites(std::vector<EncodeCase>* cases) {
    // The position in the array is the multiplier, so the order matters. Entry 11 makes 7 * r1 and
    // adds 4 * r1; entry 14 makes 7 * r1 and doubles it. From 18 on the factor is loaded and
    // multiplied.
    const char* mulConst[] = {
        "mov r0, #0", "mov r0, r1", "mov r0, r1, lsl #1", "add r0, r1, r1, lsl #1",
        "mov r0, r1, lsl #2", "add r0, r1, r1, lsl #2",
        "mov r0, r1, lsl #1\nadd r0, r0, r0, lsl #1", "rsb r0, r1, r1, lsl #3",
        "mov r0, r1, lsl #3", "add r0, r1, r1, lsl #3",
        "mov r0, r1, lsl #1\nadd r0, r0, r0, lsl #2",
        "rsb r0, r1, r1, lsl #3\nadd r0, r0, r1, lsl #2",
        "add r0, r1, r1, lsl #1\nmov r0, r0, lsl #2",
        "add r0, r1, r1, lsl #3\nadd r0, r0, r1, lsl #2",
        "rsb r0, r1, r1, lsl #3\nadd r0, r0, r0",
        "rsb r0, r1, r1, lsl #4", "mov r0, r1, lsl #4", "add r0, r1, r1, lsl #4",
        "mov r0, #18\nmul r0, r1, r0", "mov r0, #19\nmul r0, r1, r0",
        "mov r0, #20\nmul r0, r1, r0"};
    for (int k = 0; k <= 20; ++k)
        cases->push_back({mulConst[k], [=] { CodeGenEmitMulConst(0, 1, k); }});
    // A negative factor takes the load and multiply path; "mvn r0, #0" loads -1.
    cases->push_back({"mvn r0, #0\nmul r0, r1, r0", [] { CodeGenEmitMulConst(0, 1, -1); }});
    // A condition covers every instruction of a sequence; the flag update only the last.
    cases->push_back({"movne r0, r1, lsl #1\naddsne r0, r0, r0, lsl #2", [] {
                          // Multiplier 10 takes two instructions, 2 * r1 and then five times that,
                          // which shows where each setting lands.
                          CodeGenSetCondition(CODEGEN_COND_NE);
                          CodeGenSetFlagsUpdate();
                          CodeGenEmitMulConst(0, 1, 10);
                      }});
    // 1001 is 0x3E9 and does not fit eight bits at an even rotation, so the expected word keeps
    // the leading bits: 0xFA shifted left by 2, or 1000.
    cases->push_back({"mov r0, #1000", [] { CodeGenEmitMovConst(0, 1001); }});
    cases->push_back({"mov r0, #5", [] { CodeGenEmitMovConst(0, 5); }});
    cases->push_back({"mov r0, #255", [] { CodeGenEmitMovConst(0, 255); }});
    // The eight-bit window starts at an even bit, here 24, so 0x7F000000 is what remains of the
    // value.
    cases->push_back({"mov r2, #0x7f000000", [] { CodeGenEmitMovConst(2, 0x7FFFFFFF); }});
    // Negative constants go through the complement: that of -1002 is 1001, which is cut to 1000,
    // and mvn then loads -1001.
    cases->push_back({"mvn r0, #1000", [] { CodeGenEmitMovConst(0, -1002); }});
    cases->push_back({"mvn r0, #0", [] { CodeGenEmitMovConst(0, -1); }});
    cases->push_back({"rsb r4, r4, #1000", [] { CodeGenEmitReverseSub(4, 1001); }});
    // A negative constant takes two steps: negate the register, then subtract the size of the
    // constant, cut to 1000 as before.
    cases->push_back({"rsb r4, r4, #0\nsub r4, r4, #1000", [] { CodeGenEmitReverseSub(4, -1001); }});
    // The size of INT32_MIN has no positive int32_t form. Adding 0x80000000 gives the same result
    // modulo 2^32 as subtracting it.
    cases->push_back({"rsb r4, r4, #0\nadd r4, r4, #0x80000000",
                      [] { CodeGenEmitReverseSub(4, INT32_MIN); }});
    cases->push_back({"push {r4-r12, lr}", [] { CodeGenEmitPrologue(); }});
    // Takes the saved lr straight into pc, so the restore is also the return.
    cases->push_back({"pop {r4-r12, pc}", [] { CodeGenEmitEpilogue(); }});
    // The two-operand form of a load has no offset, so it must equal a load with offset 0.
    cases->push_back({"ldr r0, [r1]", [] { CodeGenEmitOp2(CODEGEN_LOAD, 0, 1); }});
    cases->push_back({"eor r0, r1, r2", [] { CodeGenEmitOp3(CODEGEN_EOR, 0, 1, 2); }});
}

// Turns words into text so that a failed comparison shows readable hex. Each word is followed by a
// space, the last one too, and expected literals must include it.
std::string Hex(const std::vector<uint32_t>& words) {
    std::string text;
    for (uint32_t w : words)
        text += Format("%08X ", w);
    return text;
}

// One line stands for one instruction and one word. The text must not end with a line break, or
// the count would be one too high.
size_t LineCount(const std::string& text) {
    return 1 + std::count(text.begin(), text.end(), '\n');
}

// Adds to CodeGenTest the comparison of many cases through a single program for the assembler.
class CodeGenEncodeTest : public CodeGenTest {
protected:
    // Assembles all texts as one program, then walks the result with at, taking as many words for
    // each case as its text has lines and comparing them with what its emitters build.
    void CheckCases(const std::vector<EncodeCase>& cases) {
        std::string program;
        for (const EncodeCase& c : cases)
            program += c.Asm + "\n";
        std::vector<uint32_t> expected = Assemble(program);
        size_t total = 0;
        for (const EncodeCase& c : cases)
            total += LineCount(c.Asm);
        // Has to stop the function: with a wrong total the slices below would shift against their
        // cases or run past the end.
        ASSERT_EQ(expected.size(), total) << "the assembler did not take the program";
        size_t at = 0;
        for (const EncodeCase& c : cases) {
            size_t n = LineCount(c.Asm);
            std::vector<uint32_t> want(expected.begin() + at, expected.begin() + at + n);
            at += n;
            // Each case is built separately, so a wrong word is reported with its own assembler
            // text and does not shift the cases after it.
            EXPECT_EQ(Hex(Build(c.Emit)), Hex(want)) << c.Asm;
        }
    }
};

TEST_F(CodeGenEncodeTest, DataProcessingMatchesAssembler) {
    std::vector<EncodeCase> cases;
    AddDataProcessing(&cases);
    CheckCases(cases);
}

TEST_F(CodeGenEncodeTest, MultiplyAndSaturatingMatchAssembler) {
    std::vector<EncodeCase> cases;
    AddMultiplyAndSaturate(&cases);
    CheckCases(cases);
    // Measured from the assembler: rn goes to the Rm field, rm to the Rn field.
    EXPECT_EQ(Hex(Build([] { CodeGenEmitReg(CODEGEN_QADD, 0, 1, 2, CODEGEN_SHIFT_LSL, 0); })),
              "E1020051 ");
}

TEST_F(CodeGenEncodeTest, TransfersAndPreloadsMatchAssembler) {
    std::vector<EncodeCase> cases;
    AddTransfers(&cases);
    CheckCases(cases);
}

TEST_F(CodeGenEncodeTest, CompositeEmittersMatchAssembler) {
    std::vector<EncodeCase> cases;
    AddComposites(&cases);
    CheckCases(cases);
}

// The templates are the assembler's words for register 0 with the top four bits
// choosing the operand layout; the emitters must merge registers, immediates and
// the condition exactly where the assembler puts them.
TEST_F(CodeGenEncodeTest, IwmmxtTemplatesMergeRegisters) {
    // Coprocessor registers are numbered from this base, so w + 3 is wr3 while a plain 3 is r3. As
    // a constant it can be used in the lambdas without a capture.
    const int w = CODEGEN_EXTRA_BASE;
    // Post-indexed and pre-indexed with write-back forms of the doubleword transfers.
    const int wldrdPost = (IWMMXT_WLDRD & ~(1 << 24)) | (1 << 21);
    // Bit 24 selects pre-indexing and bit 21 write-back. Clearing 24 and setting 21 gives "[r2],
    // #8"; setting 21 alone gives "[r2, #-8]!".
    const int wstrdPreWb = IWMMXT_WSTRD | (1 << 21);
    // Operands go in the order of the assembler text, so tmrrc starts with the ARM registers and
    // tmcrr with the data register. Register numbers differ within a case so that swapped fields
    // would show.
    std::vector<EncodeCase> cases = {
        {"waddh wr3, wr4, wr15", [] { CodeGenEmitOp3(IWMMXT_WADDH, w + 3, w + 4, w + 15); }},
        {"waddhne wr3, wr4, wr5", [] {
             // The template itself carries no condition; the setter's choice must be merged into
             // it.
             CodeGenSetCondition(CODEGEN_COND_NE);
             CodeGenEmitOp3(IWMMXT_WADDH, w + 3, w + 4, w + 5);
         }},
        {"waddhss wr1, wr2, wr3", [] { CodeGenEmitOp3(IWMMXT_WADDHSS, w + 1, w + 2, w + 3); }},
        {"wand wr9, wr1, wr2", [] { CodeGenEmitOp3(IWMMXT_WAND, w + 9, w + 1, w + 2); }},
        {"wmulul wr9, wr1, wr2", [] { CodeGenEmitOp3(IWMMXT_WMULUL, w + 9, w + 1, w + 2); }},
        {"wpackhus wr9, wr1, wr2", [] { CodeGenEmitOp3(IWMMXT_WPACKHUS, w + 9, w + 1, w + 2); }},
        {"wunpckilb wr6, wr7, wr8", [] { CodeGenEmitOp3(IWMMXT_WUNPCKILB, w + 6, w + 7, w + 8); }},
        {"wsrlhg wr6, wr7, wcgr3",
         [] { CodeGenEmitOp3(IWMMXT_WSRLHG, w + 6, w + 7, CODEGEN_WCGR3); }},
        {"waligni wr6, wr7, wr8, #0", [] { CodeGenEmitOp3(IWMMXT_WALIGNI, w + 6, w + 7, w + 8); }},
        {"tmrrc r1, r2, wr3", [] { CodeGenEmitOp3(IWMMXT_TMRRC, 1, 2, w + 3); }},
        {"tmcrr wr3, r1, r2", [] { CodeGenEmitOp3(IWMMXT_TMCRR, w + 3, 1, 2); }},
        {"wldrd wr1, [r2, #8]", [] { CodeGenEmitImm(IWMMXT_WLDRD, w + 1, 2, 8); }},
        {"wldrd wr1, [r2, #-1020]", [] { CodeGenEmitImm(IWMMXT_WLDRD, w + 1, 2, -1020); }},
        {"wstrd wr5, [r6, #16]", [] { CodeGenEmitImm(IWMMXT_WSTRD, w + 5, 6, 16); }},
        {"wldrd wr1, [r2], #8", [=] { CodeGenEmitImm(wldrdPost, w + 1, 2, 8); }},
        {"wstrd wr1, [r2, #-8]!", [=] { CodeGenEmitImm(wstrdPreWb, w + 1, 2, -8); }},
        {"wldrh wr1, [r2, #255]", [] { CodeGenEmitImm(IWMMXT_WLDRH, w + 1, 2, 255); }},
        {"wldrd wr4, [r5]", [] { CodeGenEmitOp2(IWMMXT_WLDRD, w + 4, 5); }},
        {"tinsrb wr2, r3, #7", [] { CodeGenEmitImm(IWMMXT_TINSRB, w + 2, 3, 7); }},
        {"tinsrh wr2, r3, #3", [] { CodeGenEmitImm(IWMMXT_TINSRH, w + 2, 3, 3); }},
        {"tinsrw wr2, r3, #1", [] { CodeGenEmitImm(IWMMXT_TINSRW, w + 2, 3, 1); }},
        {"wshufh wr2, wr3, #0xb4", [] { CodeGenEmitImm(IWMMXT_WSHUFH, w + 2, w + 3, 0xB4); }},
        {"tmcr wcgr1, r3", [] { CodeGenEmitOp2(IWMMXT_TMCR, CODEGEN_WCGR1, 3); }},
        {"tmcr wcasf, r3", [] { CodeGenEmitOp2(IWMMXT_TMCR, CODEGEN_WCASF, 3); }},
        {"tmrc r3, wcgr2", [] { CodeGenEmitOp2(IWMMXT_TMRC, 3, CODEGEN_WCGR2); }},
        {"tmrc r3, wcssf", [] { CodeGenEmitOp2(IWMMXT_TMRC, 3, CODEGEN_WCSSF); }},
        {"tmrc r3, wcon", [] { CodeGenEmitOp2(IWMMXT_TMRC, 3, CODEGEN_WCON); }},
        {"tandch r15", [] { CodeGenEmitOp2(IWMMXT_TANDCH, 15, CODEGEN_WCASF); }},
        {"torcb r15", [] { CodeGenEmitOp2(IWMMXT_TORCB, 15, CODEGEN_WCASF); }},
    };
    // Tries every template of the table with 3, 4 and 15, which have different bit patterns, the
    // last one filling its whole register field.
    for (const IwmmxtTemplate& t : IWMMXT_THREE_REGISTER) {
        cases.push_back({Format("%s wr3, wr4, wr15", t.Name),
                         [=] { CodeGenEmitOp3(t.Op, w + 3, w + 4, w + 15); }});
    }
    // These take the shift amount from a control register, so the last operand is a wCGR and not a
    // data register.
    for (const IwmmxtTemplate& t : IWMMXT_SHIFT_BY_WCGR) {
        cases.push_back({Format("%s wr3, wr4, wcgr2", t.Name),
                         [=] { CodeGenEmitOp3(t.Op, w + 3, w + 4, CODEGEN_WCGR2); }});
    }
    // The index n is part of the mnemonic, so each entry of the array must stand at its own
    // number.
    for (int n = 0; n < 4; ++n) {
        cases.push_back({Format("walignr%d wr3, wr4, wr15", n),
                         [=] { CodeGenEmitOp3(IWMMXT_WALIGNR[n], w + 3, w + 4, w + 15); }});
    }
    for (const IwmmxtTemplate& t : IWMMXT_FLAGS_TO_CPSR) {
        // TEXTRC names its field; the template holds field 0.
        bool field = std::string(t.Name).starts_with("textrc");
        // Register 15 as the destination stands for the CPSR flags, so no ARM register is written.
        cases.push_back({Format("%s r15%s", t.Name, field ? ", #0" : ""),
                         [=] { CodeGenEmitOp2(t.Op, 15, CODEGEN_WCASF); }});
    }
    CheckCases(cases);

    // Name describes the refused operand and is printed when the emitter accepts it.
    struct Failure { const char* Name; std::function<void()> Emit; };
    // Each entry breaks one limit on the operands. 1024 is a multiple of 4 but lies just past the
    // 1020 that a doubleword transfer reaches, and 256 just past a byte.
    const Failure failures[] = {
        {"doubleword offset not a multiple of 4", [] { CodeGenEmitImm(IWMMXT_WLDRD, w, 2, 6); }},
        {"doubleword offset above 1020", [] { CodeGenEmitImm(IWMMXT_WLDRD, w, 2, 1024); }},
        {"halfword offset above 255", [] { CodeGenEmitImm(IWMMXT_WLDRH, w, 2, 256); }},
        {"insert lane above 7", [] { CodeGenEmitImm(IWMMXT_TINSRH, w, 2, 8); }},
        {"shuffle immediate above 255", [] { CodeGenEmitImm(IWMMXT_WSHUFH, w, w, 256); }},
        {"three-register template of another layout",
         [] { CodeGenEmitOp3(IWMMXT_WLDRD, w, 1, 2); }},
        {"TMCR to a data register", [] { CodeGenEmitOp2(IWMMXT_TMCR, w + 9, 3); }},
        {"a shift by a data register named as wCGR", [] {
             // The number 8 alone is not enough to accept the operand; its register bank has to
             // match too.
             CodeGenEmitOp3(IWMMXT_WSRLHG, w + 1, w + 2, w + 8);
         }},
        {"TMRC from an ARM register", [] { CodeGenEmitOp2(IWMMXT_TMRC, 3, 9); }},
        {"TMCR to a control register that does not exist", [] {
             // The number right after wCASF belongs to no control register that the emitter
             // accepts.
             CodeGenEmitOp2(IWMMXT_TMCR, CODEGEN_WCASF + 1, 3);
         }},
    };
    // A refused operand must leave no program at all, so Build returns an empty list.
    for (const Failure& f : failures)
        EXPECT_TRUE(Build(f.Emit).empty()) << f.Name;
}

// A program with labels, PC-relative references, branches, alignment and data,
// laid out and resolved as the assembler does.
TEST_F(CodeGenEncodeTest, LabelsAndBranchesResolveAsAssembler) {
    // In the numeric labels "f" means the next one ahead and "b" the last one behind. The text
    // must stay in step, line by line, with the calls below.
    std::vector<uint32_t> expected = Assemble(
        "push {r4-r12, lr}\n"
        "1: ldr r0, 3f\n"
        "ldrb r1, 3f+5\n"
        "adr r2, 3f\n"
        "adr r3, 1b\n"
        "str r4, 1b\n"
        "wldrd wr1, 3f\n"
        "subs r3, r3, #1\n"
        "bne 1b\n"
        "bl 2f\n"
        "pop {r4-r12, pc}\n"
        "2: b 2b\n"
        ".balign 16, 0\n"
        "3: .word 0x11223344, 0x55667788\n");
    // Stops here when the assembler gave nothing, as an empty build would otherwise compare equal.
    ASSERT_FALSE(expected.empty());
    std::vector<uint32_t> built = Build([&] {
        // With 0 the label is only created; CodeGenAppend puts it in place further down. The loop
        // label is made with 1 and stands at once where it is created.
        CodeItem* table = CodeGenNewLabel(0);
        CodeGenEmitPrologue();
        CodeItem* loop = CodeGenNewLabel(1);
        CodeGenEmitLabelRef(CODEGEN_LOAD, 0, table, 0);
        // Applies to the next reference only, which reads the byte at table + 5.
        CodeGenSetByteAccess();
        CodeGenEmitLabelRef(CODEGEN_LOAD, 1, table, 5);
        // MOV with a label gives the address itself, like adr. Here it lies ahead of the
        // instruction; the next call covers one that lies behind.
        CodeGenEmitLabelRef(CODEGEN_MOV, 2, table, 0);
        CodeGenEmitLabelRef(CODEGEN_MOV, 3, loop, 0);
        CodeGenEmitLabelRef(CODEGEN_STORE, 4, loop, 0);
        CodeGenEmitLabelRef(IWMMXT_WLDRD, CODEGEN_EXTRA_BASE + 1, table, 0);
        // The branch below tests the flags, so the subtraction must set them.
        CodeGenSetFlagsUpdate();
        CodeGenEmitImm(CODEGEN_SUB, 3, 3, 1);
        CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_NE, loop);
        // Used by the call before it has a place, so the offset can be worked out only once the
        // whole layout is known.
        CodeItem* after = CodeGenNewLabel(0);
        CodeGenEmitBranch(CODEGEN_BRANCH_LINK, CODEGEN_COND_ALWAYS, after);
        CodeGenEmitEpilogue();
        CodeGenAppend(after);
        // A branch to itself: since pc reads eight bytes ahead, the stored offset is -8 bytes.
        CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_ALWAYS, after);
        // Twelve instructions take 48 bytes, already a multiple of 16, so the table starts there
        // without padding. The load at byte 4 sees pc as 12 and needs offset 36.
        CodeGenAlign(16);
        CodeGenAppend(table);
        const uint32_t data[2] = {0x11223344, 0x55667788};
        // The size is given in bytes: two words make 8.
        CodeGenAppend(CodeGenNewItem(data, 8, kNone, kNone, kNone, 0, 0));
    });
    EXPECT_EQ(Hex(built), Hex(expected));
}

}  // namespace
