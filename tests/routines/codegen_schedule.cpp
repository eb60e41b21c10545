// Random routines built twice, once taking the reorders they allow and once in program
// order, must leave the same registers, flags and memory behind: the scheduler never
// moves an instruction past one it depends on, through named operands or implicit ones.
// Loads read one block and stores write their own words of another, so no order
// between memory accesses matters.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "families.h"
#include "generated_routine.h"
#include "qemu_iwmmxt.h"
#include "runtime/iwmmxt_templates.h"

namespace {

constexpr int IN_PTR = 0;   // the input block
constexpr int OUT_PTR = 1;  // the output block
constexpr int WALK = 12;    // walks the input block with write-back
// Random destinations are drawn from r2-r11 only, so no step can overwrite the two block pointers
// or the walking one.
constexpr int FIRST_SCRATCH = 2;
constexpr int SCRATCH_COUNT = 10;  // r2-r11

constexpr int PROGRAMS = 1000;
constexpr int INPUTS_PER_PROGRAM = 3;
constexpr int IN_WORDS = 256;
constexpr int OUT_WORDS = 128;
// Both output blocks start with this pattern, so words that neither build writes compare equal,
// and a store made in one build only shows up.
constexpr uint32_t OUT_FILL = 0xA5A5A5A5u;

// One emitter call; with Reorder the scheduled build lets it move up.
struct Step {
    // The closure holds every random choice by value. Nothing is drawn while it runs, so both
    // builds emit the same instructions from it.
    std::function<void()> Emit;
    bool Reorder;
};

// Steps name labels by their index, because the items behind them differ from build to build.
struct Program {
    std::vector<Step> Steps;
    int LabelCount = 0;
    std::vector<CodeItem*> Labels;  // made anew for every build
};

void EmitProgram(Program* program, bool scheduled) {
    program->Labels.clear();
    // All labels are made up front, since a branch refers to its label before the step that places
    // it.
    for (int i = 0; i < program->LabelCount; ++i)
        program->Labels.push_back(CodeGenNewLabel(0));
    for (const Step& step : program->Steps) {
        // Permission has to be given before the step emits, as it applies to what comes next. The
        // in-order build leaves it out, and that is the only difference between the two.
        if (scheduled && step.Reorder)
            CodeGenAllowReorder();
        step.Emit();
    }
}

// What both kinds of random routine share: ARM data processing on r2-r11, forward
// branches, stores to words of their own, and the closing stores of the registers and
// the flags.
class RandomRoutine {
public:
    // The slots run from firstSlot up to but not including slotEnd. Their unit is the subclass's
    // choice: words for ARM, doublewords for Wireless MMX.
    RandomRoutine(RoutineCheck* check, Program* program, int firstSlot, int slotEnd)
        : Check(check), P(program), NextSlot(firstSlot), SlotEnd(slotEnd) {}

    uint32_t Draw() { return Check->Random(); }
    bool Chance(int percent) { return static_cast<int>(Draw() % 100) < percent; }
    int Scratch() { return FIRST_SCRATCH + static_cast<int>(Draw() % SCRATCH_COUNT); }
    // Picks a register other than reg by stepping 1 to 9 places around the ring of ten, which
    // can't come back to the start. From r9 a step of 5 gives (7 + 5) % 10 = 2, which is r4. reg
    // itself must be in r2-r11.
    int OtherScratch(int reg) {
        int step = 1 + static_cast<int>(Draw() % (SCRATCH_COUNT - 1));
        return FIRST_SCRATCH + (reg - FIRST_SCRATCH + step) % SCRATCH_COUNT;
    }
    // A quarter of the steps get one of the 14 real condition codes, 0 to 13. The others always
    // execute.
    int Condition() { return Chance(25) ? static_cast<int>(Draw() % 14) : CODEGEN_COND_ALWAYS; }
    // A value that every data-processing immediate form encodes.
    int32_t Immediate() {
        // Shifting by 1 to 31 varies the length and keeps the top bit clear, before the value is
        // reduced to one that can be encoded.
        uint32_t bits = Draw() >> (1 + Draw() % 31);
        return static_cast<int32_t>(CodeGenReduceConst(bits));
    }

    // Half of these steps may be lifted. The chance is itself a draw, so adding or removing a step
    // changes all the random choices after it for the same seed.
    void Add(std::function<void()> emit) { P->Steps.push_back({std::move(emit), Chance(50)}); }
    // For branches, labels and the steps that define flags, which are never given leave to move.
    void AddFixed(std::function<void()> emit) { P->Steps.push_back({std::move(emit), false}); }

    // Everything is drawn before the step is added, including the operands of the form that isn't
    // used, and then copied into the closure.
    void DataProcessing() {
        int op = static_cast<int>(Draw() % 16);
        int rd = Scratch(), rn = Scratch(), rm = Scratch();
        int type = static_cast<int>(Draw() % 4), amount = static_cast<int>(Draw() % 32);
        int cond = Condition();
        bool setFlags = Chance(30);
        bool immediate = Chance(40);
        int32_t value = Immediate();
        Add([=] {
            // Condition and flag update apply to the next instruction emitted, so both are set
            // before it.
            CodeGenSetCondition(cond);
            if (setFlags)
                CodeGenSetFlagsUpdate();
            if (immediate)
                CodeGenEmitImm(op, rd, rn, value);
            else
                CodeGenEmitReg(op, rd, rn, rm, type, amount);
        });
    }

    // The flags a routine starts with are the caller's: set them before any step reads them.
    void DefineFlags() {
        // Comparing a register with itself always gives the same flags: Z and C set, N and V
        // clear.
        AddFixed([] { CodeGenEmitReg(CODEGEN_CMP, kNone, IN_PTR, IN_PTR, CODEGEN_SHIFT_LSL, 0); });
    }

    bool HasSlot() const { return NextSlot < SlotEnd; }
    // Callers ask HasSlot first. No slot is handed out twice, which is why stores may pass one
    // another without changing the result.
    int TakeSlot() { return NextSlot++; }

    // A conditional branch over the next one to three steps.
    void BranchForward() {
        int label = P->LabelCount++;
        int cond = Condition();
        // The closure takes the program pointer and not this: the generator is a temporary that is
        // gone by the time the steps are emitted. The label is looked up only then, as each build
        // makes its own.
        Program* p = P;
        AddFixed([=] { CodeGenEmitBranch(CODEGEN_BRANCH, cond, p->Labels[label]); });
        // Counted down once right after this step.
        Pending.push_back({label, 2 + static_cast<int>(Draw() % 3)});
    }

    // Places the labels whose steps have passed; all of them when flush.
    void PlaceLabels(bool flush) {
        Program* p = P;
        for (size_t i = 0; i < Pending.size();) {
            // A count of 2 drops to 1 after the branch's own step and to 0 after the next, so that
            // branch skips one step; a count of 4 skips three.
            if (flush || --Pending[i].second == 0) {
                int label = Pending[i].first;
                AddFixed([=] { CodeGenAppend(p->Labels[label]); });
                // Erasing moves the next entry to i, so i advances only in the other branch.
                Pending.erase(Pending.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }

    // r2-r11 to the words from firstWord on, then N, Z, C and V as bits 0-3 of one more.
    void StoreRegistersAndFlags(int firstWord) {
        // The registers are stored before r2 is reused to collect the flags. The scheduler has to
        // respect that too, so the closing steps are part of what is tested.
        for (int i = 0; i < SCRATCH_COUNT; ++i) {
            int reg = FIRST_SCRATCH + i;
            Add([=] { CodeGenEmitImm(CODEGEN_STORE, reg, OUT_PTR, 4 * (firstWord + i)); });
        }
        const int flag = FIRST_SCRATCH;
        Add([=] { CodeGenEmitImm(CODEGEN_MOV, flag, kNone, 0); });
        // One condition per flag, in the order N, Z, C, V. Neither the MOV nor the ORR updates the
        // flags, so all four are tested as the body left them. With only Z and C set, r2 becomes 2
        // + 4 = 6.
        const int conds[4] = {CODEGEN_COND_MI, CODEGEN_COND_EQ, CODEGEN_COND_CS, CODEGEN_COND_VS};
        for (int bit = 0; bit < 4; ++bit) {
            int cond = conds[bit];
            Add([=] {
                CodeGenSetCondition(cond);
                CodeGenEmitImm(CODEGEN_ORR, flag, flag, 1 << bit);
            });
        }
        int word = firstWord + SCRATCH_COUNT;
        Add([=] { CodeGenEmitImm(CODEGEN_STORE, flag, OUT_PTR, 4 * word); });
    }

protected:
    RoutineCheck* Check;
    Program* P;

private:
    int NextSlot;
    int SlotEnd;
    std::vector<std::pair<int, int>> Pending;  // label, steps until it is placed
};

// ARM: output words 0-9 r2-r11, 10 the flags, 11 the distance walked, 16-63 stores (a
// halfword store reaches 255 bytes).
constexpr int ARM_WALK_WORD = 11;
constexpr int ARM_FIRST_SLOT = 16;
// Exclusive. The last slot, 63, lies at byte 252, within the 255 a halfword store can reach; slot
// 64 would lie at 256.
constexpr int ARM_SLOT_END = 64;

class ArmRoutine : public RandomRoutine {
public:
    ArmRoutine(RoutineCheck* check, Program* program)
        : RandomRoutine(check, program, ARM_FIRST_SLOT, ARM_SLOT_END) {}

    // Defines every register and flag the body may read, runs the random steps, and then stores
    // all of them. A register left undefined could differ between the builds for no fault of the
    // scheduler.
    void Generate() {
        for (int i = 0; i < SCRATCH_COUNT; ++i) {
            int reg = FIRST_SCRATCH + i;
            Add([=] { CodeGenEmitImm(CODEGEN_LOAD, reg, IN_PTR, 4 * i); });
        }
        // Starts the walk in the middle of the block, at byte 512 of 1024. At most 49 steps of 8
        // bytes move it by 392, so it stays between 120 and 904.
        Add([] { CodeGenEmitImm(CODEGEN_ADD, WALK, IN_PTR, 4 * IN_WORDS / 2); });
        DefineFlags();
        int steps = 10 + static_cast<int>(Draw() % 40);
        for (int i = 0; i < steps; ++i) {
            BodyStep();
            PlaceLabels(false);
        }
        // Labels still waiting are placed before the closing stores, so no branch can skip those.
        PlaceLabels(true);
        // Stores the distance from the block's start, 512 if the pointer never moved. The SUB asks
        // for no flag update, so the body's flags survive for StoreRegistersAndFlags.
        Add([] { CodeGenEmitReg(CODEGEN_SUB, WALK, WALK, IN_PTR, CODEGEN_SHIFT_LSL, 0); });
        Add([] { CodeGenEmitImm(CODEGEN_STORE, WALK, OUT_PTR, 4 * ARM_WALK_WORD); });
        StoreRegistersAndFlags(0);
    }

private:
    void BodyStep() {
        switch (Draw() % 10) {
        case 0: return Multiply();
        case 1: return Saturating();
        case 2: return Load();
        case 3: return WalkingLoad();
        // A body can have 49 steps and there are 48 slots, so a store must be able to give way to
        // something else.
        case 4: return HasSlot() ? Store() : DataProcessing();
        case 5: return Composite();
        case 6: return BranchForward();
        default: return DataProcessing();
        }
    }

    void Multiply() {
        // The first factor differs from the destination, because ARM cores before ARMv6 don't
        // define MUL and MLA when the two are the same register.
        int rd = Scratch(), other = OtherScratch(rd), rs = Scratch(), rn = Scratch();
        int cond = Condition();
        bool setFlags = Chance(30);
        if (Chance(50)) {
            Add([=] {
                CodeGenSetCondition(cond);
                if (setFlags)
                    CodeGenSetFlagsUpdate();
                CodeGenEmitReg(CODEGEN_MUL, rd, other, rs, CODEGEN_SHIFT_LSL, 0);
            });
        } else {
            Add([=] {
                CodeGenSetCondition(cond);
                if (setFlags)
                    CodeGenSetFlagsUpdate();
                CodeGenEmitMla(CODEGEN_MLA, rd, other, rs, rn);
            });
        }
    }

    void Saturating() {
        // Relies on the four saturating codes being consecutive from CODEGEN_QADD on.
        int op = CODEGEN_QADD + static_cast<int>(Draw() % 4);
        int rd = Scratch(), rn = Scratch(), rm = Scratch();
        int cond = Condition();
        Add([=] {
            CodeGenSetCondition(cond);
            CodeGenEmitReg(op, rd, rn, rm, CODEGEN_SHIFT_LSL, 0);
        });
    }

    struct Access {
        void (*Set)();
        // Offsets are multiples of this, so the access is naturally aligned.
        int Align;
        int Limit;  // the largest immediate offset of its form
    };

    Access RandomAccess() {
        // A word access needs no setter; an empty function fills its place so that callers needn't
        // treat it apart.
        static void (*const none)() = [] {};
        const Access accesses[] = {
            {none, 4, 4095},
            {CodeGenSetByteAccess, 1, 4095},
            {CodeGenSetHalfAccess, 2, 255},
            {CodeGenSetSignedHalfAccess, 2, 255},
            {CodeGenSetSignedByteAccess, 1, 255},
        };
        return accesses[Draw() % 5];
    }

    void Load() {
        Access access = RandomAccess();
        int rd = Scratch(), cond = Condition();
        // The smaller of the encoding's reach and the block's last word. Words get 1020 / 4 = 255
        // places, offsets 0 to 1016; halfwords get 255 / 2 = 127 places, offsets 0 to 252.
        int limit = std::min(access.Limit, 4 * IN_WORDS - 4);
        uint32_t places = static_cast<uint32_t>(limit / access.Align);
        int offset = static_cast<int>(Draw() % places) * access.Align;
        bool preload = Chance(10);
        Add([=] {
            // A preload writes no register and is emitted without the condition or the access
            // size.
            if (preload)
                return CodeGenEmitImm(CODEGEN_PRELOAD, 0, IN_PTR, offset);
            CodeGenSetCondition(cond);
            access.Set();
            CodeGenEmitImm(CODEGEN_LOAD, rd, IN_PTR, offset);
        });
    }

    // Word-aligned steps of at most 8 bytes keep the walking pointer aligned and inside
    // the input block.
    void WalkingLoad() {
        const int forms[4] = {CODEGEN_LOAD_POST, CODEGEN_LOAD_PRE_WB, CODEGEN_LOAD_POST_SUB,
                              CODEGEN_LOAD_PRE_WB_SUB};
        Access access = RandomAccess();
        int op = forms[Draw() % 4];
        // rd comes from r2-r11 and so is never the walking pointer, which the same instruction
        // writes back. When the condition fails, neither of them changes.
        int rd = Scratch(), cond = Condition();
        int offset = 4 * static_cast<int>(Draw() % 3);
        Add([=] {
            CodeGenSetCondition(cond);
            access.Set();
            CodeGenEmitImm(op, rd, WALK, offset);
        });
    }

    void Store() {
        // Signedness matters only to loads, so stores have three sizes. A narrow store leaves the
        // rest of its word as filled: the low byte of 0x12345678 gives 0xA5A5A578.
        void (*const sizes[3])() = {[] {}, CodeGenSetByteAccess, CodeGenSetHalfAccess};
        void (*size)() = sizes[Draw() % 3];
        int rd = Scratch(), cond = Condition(), slot = TakeSlot();
        Add([=] {
            CodeGenSetCondition(cond);
            size();
            CodeGenEmitImm(CODEGEN_STORE, rd, OUT_PTR, 4 * slot);
        });
    }

    // Uses the emitters that take any constant and choose the instructions for it themselves.
    void Composite() {
        int dst = Scratch(), src = OtherScratch(dst);
        int32_t value = static_cast<int32_t>(Draw());
        // Half the factors are 0 to 20, the others encodable immediates. Complementing some of
        // them reaches negative factors, such as 5 becoming -6.
        int32_t factor = Chance(50) ? static_cast<int32_t>(Draw() % 21) : Immediate();
        if (Chance(30))
            factor = ~factor;
        switch (Draw() % 3) {
        case 0: return Add([=] { CodeGenEmitMulConst(dst, src, factor); });
        case 1: return Add([=] { CodeGenEmitMovConst(dst, value); });
        default: return Add([=] { CodeGenEmitReverseSub(dst, value); });
        }
    }
};

// Wireless MMX: output words 0-31 wR0-15, 32-95 stores of wR registers, 96-105 r2-r11,
// 106 the flags, 107 wCASF, 108-111 wCGR0-3.
constexpr int WMMX_SLOTS_WORD = 32;
constexpr int WMMX_ARM_WORD = 96;
constexpr int WMMX_WCASF_WORD = 107;
constexpr int WMMX_WCGR_WORD = 108;
// Input doublewords 0-15 load wR0-15, 16-31 are read by body loads; words 64-73 load r2-r11.
constexpr int WMMX_ARM_INPUT_WORD = 64;

class IwmmxtRoutine : public RandomRoutine {
public:
    // Slots are doublewords here, so the word bounds are halved: slots 16 to 47, at bytes 128 to
    // 376. BodyStep draws an index modulo the size of ThreeRegister, so the filter has to leave at
    // least one operation.
    IwmmxtRoutine(RoutineCheck* check, Program* program)
        : RandomRoutine(check, program, WMMX_SLOTS_WORD / 2, WMMX_ARM_WORD / 2) {
        for (const IwmmxtTemplate& t : IWMMXT_THREE_REGISTER) {
            if (QemuComputesRight(t.Name))
                ThreeRegister.push_back(t.Op);
        }
    }

    void Generate() {
        // Comes before the scratch registers are loaded, because SetWcgr passes its values through
        // random ones of them.
        for (int n = 0; n < 4; ++n)
            SetWcgr(n);
        for (int i = 0; i < 16; ++i)
            Add([=] { CodeGenEmitImm(IWMMXT_WLDRD, kWr0 + i, IN_PTR, 8 * i); });
        for (int i = 0; i < SCRATCH_COUNT; ++i) {
            int reg = FIRST_SCRATCH + i;
            Add([=] { CodeGenEmitImm(CODEGEN_LOAD, reg, IN_PTR, 4 * (WMMX_ARM_INPUT_WORD + i)); });
        }
        DefineFlags();
        // wCASF too is left by whatever ran before; WAND sets all of it.
        AddFixed([] { CodeGenEmitOp3(IWMMXT_WAND, kWr0, kWr0, kWr0); });
        int steps = 10 + static_cast<int>(Draw() % 40);
        for (int i = 0; i < steps; ++i) {
            BodyStep();
            PlaceLabels(false);
        }
        PlaceLabels(true);
        for (int i = 0; i < 16; ++i)
            Add([=] { CodeGenEmitImm(IWMMXT_WSTRD, kWr0 + i, OUT_PTR, 8 * i); });
        StoreRegistersAndFlags(WMMX_ARM_WORD);
        const int reg = FIRST_SCRATCH;
        // -1 stands for wCASF and 0 to 3 for the wCGR registers. r2 is free as a carrier only
        // because StoreRegistersAndFlags has already stored it. All five reads go through it, so
        // each store has to stay between its own read and the next.
        for (int n = -1; n < 4; ++n) {
            int control = n < 0 ? CODEGEN_WCASF : CODEGEN_WCGR0 + n;
            int word = n < 0 ? WMMX_WCASF_WORD : WMMX_WCGR_WORD + n;
            Add([=] { CodeGenEmitOp2(IWMMXT_TMRC, reg, control); });
            Add([=] { CodeGenEmitImm(CODEGEN_STORE, reg, OUT_PTR, 4 * word); });
        }
    }

private:
    int Wr() { return kWr0 + static_cast<int>(Draw() % 16); }

    void BodyStep() {
        switch (Draw() % 14) {
        case 0: return Align();
        case 1: return SetWcgr(static_cast<int>(Draw() % 4));
        case 2: return ShiftByWcgr();
        case 3: return FlagsToCpsr();
        case 4: return ReadControl();
        case 5: return TwoRegisterTransfer();
        case 6: return Insert();
        case 7: return Shuffle();
        // There are 32 slots for up to 49 steps, so a store without a slot turns into a load.
        case 8: return HasSlot() ? StoreDoubleword() : LoadDoubleword();
        case 9: return LoadDoubleword();
        case 10: return DataProcessing();
        case 11: return BranchForward();
        default: return Three(ThreeRegister[Draw() % ThreeRegister.size()], Wr());
        }
    }

    // c may be a wR register or, for the shifts, a wCGR one; a and b are always wR registers.
    void Three(int op, int c) {
        int a = Wr(), b = Wr(), cond = Condition();
        Add([=] {
            CodeGenSetCondition(cond);
            CodeGenEmitOp3(op, a, b, c);
        });
    }

    // The wCGR register that WALIGNR reads is chosen by the opcode and not named as an operand.
    // The scheduler must still keep it behind the SetWcgr that wrote it.
    void Align() { Three(IWMMXT_WALIGNR[Draw() % 4], Wr()); }

    void ShiftByWcgr() {
        const IwmmxtTemplate& t = IWMMXT_SHIFT_BY_WCGR[Draw() % std::size(IWMMXT_SHIFT_BY_WCGR)];
        Three(t.Op, CODEGEN_WCGR0 + static_cast<int>(Draw() % 4));
    }

    // WALIGNR is on the qemu list for an alignment of 0: every wCGR holds 1-7.
    void SetWcgr(int n) {
        int reg = Scratch();
        int32_t value = 1 + static_cast<int32_t>(Draw() % 7);
        // Two separate steps, each of which may be free to move, so the TMCR has to be held behind
        // the MOV through their shared register.
        Add([=] { CodeGenEmitImm(CODEGEN_MOV, reg, kNone, value); });
        Add([=] { CodeGenEmitOp2(IWMMXT_TMCR, CODEGEN_WCGR0 + n, reg); });
    }

    void FlagsToCpsr() {
        size_t count = std::size(IWMMXT_FLAGS_TO_CPSR);
        const IwmmxtTemplate& t = IWMMXT_FLAGS_TO_CPSR[Draw() % count];
        int op = t.Op;
        // TEXTRC names one of 8, 4 or 2 fields.
        if (std::strncmp(t.Name, "textrc", 6) == 0) {
            char size = t.Name[6];
            int fields = size == 'b' ? 8 : size == 'h' ? 4 : 2;
            // The field number goes into the low bits of the opcode. For "textrch" there are four
            // fields, so a draw of 7 picks field 3.
            op |= static_cast<int>(Draw() % static_cast<uint32_t>(fields));
        }
        // With register 15 as the destination the flags go to the CPSR, where later conditional
        // steps and the closing stores see them.
        Add([=] { CodeGenEmitOp2(op, 15, CODEGEN_WCASF); });
    }

    void ReadControl() {
        int reg = Scratch();
        int control = Chance(50) ? CODEGEN_WCASF : CODEGEN_WCGR0 + static_cast<int>(Draw() % 4);
        Add([=] { CodeGenEmitOp2(IWMMXT_TMRC, reg, control); });
    }

    void TwoRegisterTransfer() {
        // TMRRC writes both registers, so they must differ, or one half would overwrite the other.
        int low = Scratch(), high = OtherScratch(low), wr = Wr();
        if (Chance(50))
            Add([=] { CodeGenEmitOp3(IWMMXT_TMCRR, wr, low, high); });
        else
            Add([=] { CodeGenEmitOp3(IWMMXT_TMRRC, low, high, wr); });
    }

    void Insert() {
        const int ops[3] = {IWMMXT_TINSRB, IWMMXT_TINSRH, IWMMXT_TINSRW};
        int size = static_cast<int>(Draw() % 3);
        int op = ops[size], wr = Wr(), reg = Scratch();
        // 8 >> size is the number of fields in a doubleword: 8 bytes, 4 halfwords or 2 words.
        int field = static_cast<int>(Draw() % static_cast<uint32_t>(8 >> size));
        Add([=] { CodeGenEmitImm(op, wr, reg, field); });
    }

    void Shuffle() {
        int a = Wr(), b = Wr();
        // Eight bits, two for each of the four halfwords, so all 256 orders are valid.
        int32_t order = static_cast<int32_t>(Draw() % 256);
        Add([=] { CodeGenEmitImm(IWMMXT_WSHUFH, a, b, order); });
    }

    void LoadDoubleword() {
        // Bytes 128 to 248. The last load ends at 256, just where the words for r2-r11 begin.
        int wr = Wr(), offset = 8 * (16 + static_cast<int>(Draw() % 16));
        Add([=] { CodeGenEmitImm(IWMMXT_WLDRD, wr, IN_PTR, offset); });
    }

    void StoreDoubleword() {
        int wr = Wr(), offset = 8 * TakeSlot();
        Add([=] { CodeGenEmitImm(IWMMXT_WSTRD, wr, OUT_PTR, offset); });
    }

    std::vector<int> ThreeRegister;  // the three-register operations qemu computes right
};

std::string Listing(const CodeBuffer& buffer) {
    std::string text;
    char word[12];
    for (uint32_t w : BufferWords(buffer)) {
        std::snprintf(word, sizeof(word), "%08" PRIX32 " ", w);
        text += word;
    }
    return text;
}

// Runs both builds on the same inputs; false after reporting the first difference.
bool SameResults(RoutineCheck* check, int index, Routine inOrder, Routine scheduled,
                 const CodeBuffer& inOrderCode, const CodeBuffer& scheduledCode) {
    for (int run = 0; run < INPUTS_PER_PROGRAM; ++run) {
        alignas(8) uint32_t in[IN_WORDS];
        for (uint32_t& w : in)
            w = check->Random();
        alignas(8) uint32_t want[OUT_WORDS];
        alignas(8) uint32_t got[OUT_WORDS];
        std::fill(std::begin(want), std::end(want), OUT_FILL);
        std::fill(std::begin(got), std::end(got), OUT_FILL);
        // The in-order build is the reference, so a difference points to the reordering. Both
        // builds read the same block and neither writes to it.
        inOrder(Ptr(in), Ptr(want), 0, 0);
        scheduled(Ptr(in), Ptr(got), 0, 0);
        for (int i = 0; i < OUT_WORDS; ++i) {
            if (got[i] == want[i])
                continue;
            std::string inputs;
            char word[12];
            for (uint32_t w : in) {
                std::snprintf(word, sizeof(word), "%08" PRIX32 " ", w);
                inputs += word;
            }
            // The report carries the inputs and both code listings, so the case can be studied
            // without running it again.
            RoutineFail(check,
                        "routine %d: output word %d is %08" PRIX32 " scheduled, %08" PRIX32
                        " in order\n  input words: %s\n  in order:  %s\n  scheduled: %s",
                        index, i, got[i], want[i], inputs.c_str(), Listing(inOrderCode).c_str(),
                        Listing(scheduledCode).c_str());
            return false;
        }
    }
    return true;
}

// Generates each program once, builds it in both ways and compares the two on random inputs. It
// stops at the first failed build or difference.
template <typename Generator>
void CheckScheduledAgainstInOrder(RoutineCheck* check) {
    // Two builders, because both routines have to stay callable at once and a builder reuses its
    // buffer for the next build.
    RoutineBuilder inOrderBuilder;
    RoutineBuilder scheduledBuilder;
    int reordered = 0;
    for (int index = 0; index < PROGRAMS; ++index) {
        // Lives through both builds, as the steps keep a pointer to it.
        Program program;
        Generator(check, &program).Generate();
        Routine inOrder = inOrderBuilder.Make([&] { EmitProgram(&program, false); });
        Routine scheduled = scheduledBuilder.Make([&] { EmitProgram(&program, true); });
        if (!inOrder || !scheduled)
            return RoutineFail(check, "routine %d: the build failed", index);
        const CodeBuffer& a = inOrderBuilder.Buffer();
        const CodeBuffer& b = scheduledBuilder.Buffer();
        // Sizes are compared first, so memcmp never reads past the shorter one.
        if (a.Size != b.Size || std::memcmp(a.Code, b.Code, a.Size) != 0)
            ++reordered;
        if (!SameResults(check, index, inOrder, scheduled, a, b))
            return;
    }
    // Routines that never move would check nothing.
    if (reordered == 0)
        RoutineFail(check, "none of %d routines was reordered", PROGRAMS);
    if (RoutineBuilder::LiveItems())
        RoutineFail(check, "%d items were never freed", RoutineBuilder::LiveItems());
}

}  // namespace

void CheckCodeGenScheduleArm(RoutineCheck* check) {
    CheckScheduledAgainstInOrder<ArmRoutine>(check);
}

void CheckCodeGenScheduleIwmmxt(RoutineCheck* check) {
    CheckScheduledAgainstInOrder<IwmmxtRoutine>(check);
}
