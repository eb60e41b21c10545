// Emitters: each forms one instruction word with the current one-shots and appends it;
// a form that cannot be encoded appends null, which fails the build.
#include "runtime/codegen_internal.h"

namespace {

// Forms ARM and Wireless MMX instruction words from register numbers, immediates and labels, and
// appends each with the registers and resources it reads and writes. The public emitters check
// what can be encoded, helpers build the condition, opcode and addressing fields, and one append
// step adds implicit uses and creates the list item. Condition, flag update and access width come
// from the shared generator state, which an append resets, so they are set before each emitter
// call. Emitters that produce several instructions save that state and put it back before each
// one.
constexpr uint32_t PRE_INDEX_BIT = 1u << 24;

// Emission can carry on after a failure; the error takes effect when the program is built.
void Fail() {
    CodeGenAppend(nullptr);
}

// The item is created naming no registers and the full use sets are stored afterwards, because an
// instruction can touch more registers than the three parameters of CodeGenNewWordItem name; the
// epilogue writes twelve. A null item still goes to CodeGenAppend, so a failed allocation fails
// the build.
void AppendWord(uint32_t word, CodeGenUses uses, CodeItem* target = nullptr, int addend = 0) {
    CodeGenAddImplicitUses(word, &uses);
    CodeItem* item = CodeGenNewWordItem(word, CODEGEN_REG_NONE, CODEGEN_REG_NONE,
                                        CODEGEN_REG_NONE, 0, 0);
    if (item) {
        item->RegRead = uses.RegRead;
        item->RegWrite = uses.RegWrite;
        item->ExtraRead = uses.ExtraRead;
        item->ExtraWrite = uses.ExtraWrite;
        item->Target = target;
        item->Addend = addend;
        item->Barrier = uses.Barrier;
    }
    CodeGenAppend(item);
}

// The low four bits are the field value for each register family: wCGR1 (25) gives 9, Wireless MMX
// register 35 gives 3.
uint32_t Reg(int reg) {
    return static_cast<uint32_t>(reg) & 15;
}

// The condition field of the next instruction; a conditional one reads the flags.
uint32_t CondField(CodeGenUses* uses) {
    int cond = CodeGenGetState()->Condition;
    if (cond != CODEGEN_COND_ALWAYS)
        uses->ExtraRead |= CODEGEN_FLAGS;
    return static_cast<uint32_t>(cond) << 28;
}

bool IsCompare(int op) {
    return op >= CODEGEN_TST && op <= CODEGEN_CMN;
}

// Fields and register effects of data processing with either operand kind.
uint32_t DataProcessing(int op, int rd, int rn, CodeGenUses* uses) {
    CodeGenState* state = CodeGenGetState();
    // The compares exist only for their flags, so the S bit is forced; without it the same opcodes
    // encode other instructions.
    bool setFlags = state->SetFlags || IsCompare(op);
    uint32_t word = CondField(uses) | static_cast<uint32_t>(op) << 21;
    if (setFlags) {
        word |= 1u << 20;
        uses->ExtraWrite |= CODEGEN_FLAGS;
    }
    // Carry-in operations read the flags whatever their condition.
    if (op >= CODEGEN_ADC && op <= CODEGEN_RSC)
        uses->ExtraRead |= CODEGEN_FLAGS;
    if (!IsCompare(op)) {
        word |= Reg(rd) << 12;
        uses->Write(rd);
    }
    // MOV and MVN have no first operand: its field stays zero and no read is recorded, which would
    // only hold the scheduler back.
    if (op != CODEGEN_MOV && op != CODEGEN_MVN) {
        word |= Reg(rn) << 16;
        uses->Read(rn);
    }
    return word;
}

// Normalises a shift; false when it cannot be encoded. An amount of 0 is no shift.
bool NormaliseShift(int* type, int* amount) {
    // A negative amount shifts the other way: LSL by -3 becomes LSR by 3, and LSR or ASR by -3
    // becomes LSL by 3. ROR wraps instead, so -8 becomes 24.
    if (*amount < 0) {
        if (*type == CODEGEN_SHIFT_ROR) {
            *amount &= 31;
        } else if (*type >= CODEGEN_SHIFT_LSL && *type <= CODEGEN_SHIFT_ASR) {
            if (*amount < -31)
                return false;
            *type = *type == CODEGEN_SHIFT_LSL ? CODEGEN_SHIFT_LSR : CODEGEN_SHIFT_LSL;
            *amount = -*amount;
        } else {
            return false;
        }
    }
    if (*amount > 31 || *type < CODEGEN_SHIFT_LSL || *type > CODEGEN_SHIFT_ROR)
        return false;
    // An amount field of 0 means a shift by 32 for LSR and ASR and RRX for ROR, so the type has to
    // become LSL as well.
    if (*amount == 0)
        *type = CODEGEN_SHIFT_LSL;
    return true;
}

// Operation numbers 32 and 33 lie between the two ranges and are refused.
bool IsTransfer(int op) {
    return (op >= CODEGEN_LOAD && op <= CODEGEN_STORE_PRE_WB_SUB) ||
           (op >= CODEGEN_PRELOAD && op <= CODEGEN_PRELOAD_LAST);
}

// One load, store or preload with everything but its offset field.
struct Transfer {
    uint32_t Word;      // condition, P, U, W, L, rn, rd and for the halfword form its kind
    bool HalfForm;      // halfword/signed encoding (offset up to 255, no shift)
    // Also true for post-indexed forms, which change the base although their W bit is clear.
    bool WritesBase;
    CodeGenUses Effects;
};

// Indexing of the forms 22-31 by (op - 22) / 2: pre-indexed, up, write-back.
constexpr uint8_t kIndexing[5][3] = {{1, 1, 0}, {0, 1, 0}, {1, 1, 1}, {0, 0, 0}, {1, 0, 1}};

// Combines the addressing form with the access one-shots; the caller adds the offset field. With
// zeroOffset an indexed form becomes plain [rn], so no write-back is encoded or recorded.
Transfer MakeTransfer(int op, int rd, int rn, bool zeroOffset) {
    CodeGenState* state = CodeGenGetState();
    Transfer t{};
    bool preload = op >= CODEGEN_PRELOAD;
    // Maps a preload to the load with the same addressing: 34 to 22, 36 to 26.
    int form = preload ? CODEGEN_LOAD + (op - CODEGEN_PRELOAD) * 2 : op;
    bool load = (form & 1) == 0;
    if (zeroOffset)
        form = load ? CODEGEN_LOAD : CODEGEN_STORE;
    const uint8_t* index = kIndexing[(form - CODEGEN_LOAD) / 2];
    uint32_t pre = index[0], up = index[1], writeBack = index[2];
    uint32_t cond;
    if (preload) {
        // A preload exists only as [rn, +-offset]: it keeps the form's direction.
        pre = 1;
        writeBack = 0;
        rd = 15;
        cond = 15u << 28;
    } else {
        cond = CondField(&t.Effects);
    }
    // Signed access counts for loads only, since a store has nothing to extend.
    bool signedLoad = load && state->SignedAccess;
    t.HalfForm = !preload && (state->HalfAccess || signedLoad);
    t.Word = cond | pre << 24 | up << 23 | writeBack << 21 | (load ? 1u : 0u) << 20 |
             Reg(rn) << 16 | Reg(rd) << 12;
    if (t.HalfForm) {
        // Fills bits 5 and 6: 1 is an unsigned halfword, 2 a signed byte, 3 a signed halfword.
        uint32_t kind = signedLoad ? (state->HalfAccess ? 3u : 2u) : 1u;
        t.Word |= 0x90u | kind << 5;
    } else {
        t.Word |= 0x04000000u;
        if (preload || state->ByteAccess)
            t.Word |= 1u << 22;
    }
    t.WritesBase = !preload && (!pre || writeBack);
    t.Effects.Read(rn);
    if (preload)
        return t;
    if (load)
        t.Effects.Write(rd);
    else
        t.Effects.Read(rd);
    if (t.WritesBase)
        t.Effects.Write(rn);
    return t;
}

// Write-back onto the data register or the PC, and (before ARMv6) onto the offset
// register, is unpredictable; so is a halfword post-index whose offset register is the
// data register. rm is CODEGEN_REG_NONE for an immediate offset.
bool Unpredictable(const Transfer& t, int rd, int rn, int rm) {
    bool registerOffset = rm != CODEGEN_REG_NONE;
    if (t.WritesBase) {
        if (Reg(rn) == Reg(rd) || Reg(rn) == CODEGEN_PC)
            return true;
        if (registerOffset && Reg(rm) == Reg(rn))
            return true;
    }
    bool postIndexed = !(t.Word & PRE_INDEX_BIT);
    return t.HalfForm && postIndexed && registerOffset && Reg(rm) == Reg(rd);
}

bool IsWcgr(int reg) {
    return reg >= CODEGEN_WCGR0 && reg <= CODEGEN_WCGR3;
}

// Accepts 16 to 19 and 24 to 27; the numbers between them are refused.
bool IsControlRegister(int reg) {
    return (reg >= CODEGEN_WCID && reg <= CODEGEN_WCASF) || IsWcgr(reg);
}

uint32_t TemplateBase(uint32_t op, CodeGenUses* uses) {
    return CondField(uses) | (op & 0x0FFFFFFFu);
}

void EmitTemplateImm(uint32_t op, int rd, int rn, int32_t immediate) {
    CodeGenUses uses;
    uint32_t word = TemplateBase(op, &uses);
    switch (op >> 28) {
    case 2:
        if (immediate < 0 || immediate > 7)
            return Fail();
        word |= Reg(rd) << 16 | Reg(rn) << 12 | static_cast<uint32_t>(immediate);
        uses.Write(rd);
        uses.Read(rn);
        break;
    case 9:
        if (immediate < 0 || immediate > 255)
            return Fail();
        // The immediate is split around the register fields: 0x5A puts 10 in bits 0-3 and 5 in
        // bits 20-23.
        word |= (static_cast<uint32_t>(immediate) & 15) |
                (static_cast<uint32_t>(immediate) >> 4) << 20 | Reg(rd) << 12 | Reg(rn) << 16;
        uses.Write(rd);
        uses.Read(rn);
        break;
    case 15: {
        int64_t offset = immediate;
        if (offset < 0) {
            // Flipping the up bit turns adding into subtracting only if the template carries the
            // bit set.
            word ^= 1u << 23;
            offset = -offset;
        }
        // Bit 8 selects an offset counted in words: 1020 is stored as 255, while 1022 is refused.
        if (word & (1u << 8)) {
            if (offset % 4)
                return Fail();
            offset /= 4;
        }
        if (offset > 255)
            return Fail();
        word |= static_cast<uint32_t>(offset) | Reg(rd) << 12 | Reg(rn) << 16;
        if (word & (1u << 20))
            uses.Write(rd);
        else
            uses.Read(rd);
        uses.Read(rn);
        // Post-indexing (bit 24 clear) or write-back (bit 21 set) changes the base, so the
        // scheduler has to see rn as written too.
        if (!(word & (1u << 24)) || (word & (1u << 21)))
            uses.Write(rn);
        break;
    }
    default:
        return Fail();
    }
    AppendWord(word, uses);
}

bool IsTemplate(int op) {
    return static_cast<uint32_t>(op) >= CODEGEN_TEMPLATE;
}

// The one-shots a multi-instruction emitter hands on to each of its instructions: the
// condition and the reorder to all of them, the flag update to the last.
struct Sequence {
    int Condition;
    int Reorder;
    int SetFlags;

    // Captured before the first instruction goes out, because that append clears the one-shots.
    Sequence() {
        CodeGenState* state = CodeGenGetState();
        Condition = state->Condition;
        Reorder = state->Reorder;
        SetFlags = state->SetFlags;
    }

    // Call before each instruction of the sequence. An earlier flag update could change the very
    // condition that the remaining instructions test.
    void Next(bool last) const {
        CodeGenState* state = CodeGenGetState();
        state->Condition = Condition;
        state->Reorder = Reorder;
        state->SetFlags = last && SetFlags;
    }
};

// The smallest n with 1 << n at least k, exact for the powers of two passed here: 8 gives 3.
int Log2(int32_t k) {
    int n = 0;
    while ((1 << n) < k)
        ++n;
    return n;
}

}  // namespace

// Searches for a byte that, rotated right by twice r, gives the value, and takes the smallest r
// that fits. 0xFF00 gives r = 12 with byte 0xFF, so the field is 0xCFF; 0x101 spans nine bits and
// fits no rotation.
bool CodeGenEncodeImmediate(uint32_t value, uint32_t* field) {
    for (uint32_t r = 0; r < 16; ++r) {
        // Rotation 0 is handled apart because a shift by 32 is undefined in C++.
        uint32_t rotated = r ? (value << (2 * r)) | (value >> (32 - 2 * r)) : value;
        if (rotated < 256) {
            *field = r << 8 | rotated;
            return true;
        }
    }
    return false;
}

// Slides an 8-bit window down two bits at a time until one of its top two bits is set, then drops
// what lies below. 511 stops at shift 2 with 127 and becomes 508: the even position can cost a
// significant bit.
uint32_t CodeGenReduceConst(uint32_t value) {
    int shift = 24;
    while (shift > 0 && !((value >> shift) & 0xC0u))
        shift -= 2;
    return ((value >> shift) & 0xFFu) << shift;
}

// Tries data processing, MUL, the saturating operations and transfers in turn. Only data
// processing and word or byte transfers take a shift; elsewhere a nonzero amount fails.
void CodeGenEmitReg(int op, int rd, int rn, int rm, int shiftType, int shiftAmount) {
    if (IsTemplate(op) || !NormaliseShift(&shiftType, &shiftAmount))
        return Fail();
    uint32_t shifter = static_cast<uint32_t>(shiftAmount) << 7 |
                       static_cast<uint32_t>(shiftType) << 5 | Reg(rm);
    CodeGenUses uses;
    if (op >= 0 && op <= CODEGEN_MVN) {
        uint32_t word = DataProcessing(op, rd, rn, &uses) | shifter;
        uses.Read(rm);
        return AppendWord(word, uses);
    }
    if (op == CODEGEN_MUL) {
        // Before ARMv6 the destination must differ from the operand in bits 0-3, which is rn here;
        // rd may equal rm, and CodeGenEmitMulConst relies on that.
        if (shiftAmount || rd == rn)
            return Fail();
        uint32_t word = CondField(&uses) | Reg(rd) << 16 | Reg(rm) << 8 | 0x90u | Reg(rn);
        if (CodeGenGetState()->SetFlags) {
            word |= 1u << 20;
            uses.ExtraWrite |= CODEGEN_FLAGS;
        }
        uses.Write(rd);
        uses.Read(rn);
        uses.Read(rm);
        return AppendWord(word, uses);
    }
    if (op >= CODEGEN_QADD && op <= CODEGEN_QDSUB) {
        if (shiftAmount)
            return Fail();
        // rm lands in bits 16-19, the operand that QDADD and QDSUB double.
        uint32_t word = CondField(&uses) | 0x01000050u |
                        static_cast<uint32_t>(op - CODEGEN_QADD) << 21 | Reg(rm) << 16 |
                        Reg(rd) << 12 | Reg(rn);
        uses.Write(rd);
        uses.Read(rn);
        uses.Read(rm);
        return AppendWord(word, uses);
    }
    if (!IsTransfer(op))
        return Fail();
    Transfer t = MakeTransfer(op, rd, rn, false);
    if (Unpredictable(t, rd, rn, rm))
        return Fail();
    t.Effects.Read(rm);
    if (t.HalfForm) {
        if (shiftAmount)
            return Fail();
        return AppendWord(t.Word | Reg(rm), t.Effects);
    }
    // For transfers bit 25 marks a register offset, the reverse of data processing, where it marks
    // an immediate.
    AppendWord(t.Word | 1u << 25 | shifter, t.Effects);
}

void CodeGenEmitImm(int op, int rd, int rn, int32_t immediate) {
    if (IsTemplate(op))
        return EmitTemplateImm(static_cast<uint32_t>(op), rd, rn, immediate);
    CodeGenUses uses;
    if (op >= 0 && op <= CODEGEN_MVN) {
        uint32_t value = static_cast<uint32_t>(immediate);
        // The immediate field holds no sign, so the opposite operation is used: ADD of -4 becomes
        // SUB of 4, and MOV of -1 becomes MVN of 0.
        if (immediate < 0 && (op == CODEGEN_SUB || op == CODEGEN_ADD)) {
            op = op == CODEGEN_SUB ? CODEGEN_ADD : CODEGEN_SUB;
            value = 0u - value;
        } else if (immediate < 0 && op == CODEGEN_MOV) {
            op = CODEGEN_MVN;
            value = ~value;
        }
        uint32_t field;
        if (!CodeGenEncodeImmediate(value, &field))
            return Fail();
        return AppendWord(DataProcessing(op, rd, rn, &uses) | 1u << 25 | field, uses);
    }
    if (!IsTransfer(op))
        return Fail();
    Transfer t = MakeTransfer(op, rd, rn, immediate == 0);
    if (Unpredictable(t, rd, rn, CODEGEN_REG_NONE))
        return Fail();
    uint32_t magnitude = immediate < 0 ? 0u - static_cast<uint32_t>(immediate)
                                       : static_cast<uint32_t>(immediate);
    // Flipped rather than cleared, so a negative offset on a subtracting form adds:
    // CODEGEN_LOAD_POST_SUB with -4 moves the base up by 4.
    if (immediate < 0)
        t.Word ^= 1u << 23;
    if (t.HalfForm) {
        if (magnitude > 255)
            return Fail();
        // The offset is split in nibbles: 0xAB puts 10 in bits 8-11 and 11 in bits 0-3. Bit 22
        // marks it as an immediate.
        return AppendWord(t.Word | 1u << 22 | (magnitude >> 4) << 8 | (magnitude & 15),
                          t.Effects);
    }
    if (magnitude > 4095)
        return Fail();
    AppendWord(t.Word | magnitude, t.Effects);
}

void CodeGenEmitOp3(int op, int a, int b, int c) {
    if (!IsTemplate(op))
        return CodeGenEmitReg(op, a, b, c, CODEGEN_SHIFT_LSL, 0);
    uint32_t top = static_cast<uint32_t>(op) >> 28;
    CodeGenUses uses;
    uint32_t word = TemplateBase(static_cast<uint32_t>(op), &uses);
    if (top == 4) {
        word |= Reg(a) | Reg(b) << 12 | Reg(c) << 16;
    } else if (top == 7) {
        if (CodeGenIsShiftByWcgr(word) && !IsWcgr(c))
            return Fail();
        word |= Reg(a) << 12 | Reg(b) << 16 | Reg(c);
        // A move to two ARM registers (TMRRC) writes both of them.
        if ((word & 0x0FF00000u) == 0x0C500000u)
            uses.Write(b);
    } else {
        return Fail();
    }
    // For TMRRC, b stays recorded as read as well as written; that only limits reordering.
    uses.Write(a);
    uses.Read(b);
    uses.Read(c);
    AppendWord(word, uses);
}

void CodeGenEmitOp2(int op, int a, int b) {
    uint32_t top = static_cast<uint32_t>(op) >> 28;
    // Other operations go on with an immediate of 0, so a load reads from [b].
    if (!IsTemplate(op) || (top != 1 && top != 6))
        return CodeGenEmitImm(op, a, b, 0);
    CodeGenUses uses;
    uint32_t word = TemplateBase(static_cast<uint32_t>(op), &uses);
    // The control register is a in layout 1 and b in layout 6. Reg would cut a plain 1 to the same
    // field as wCon (17), so the full number is checked first.
    if (CodeGenIsControlTransfer(word) && !IsControlRegister(top == 1 ? a : b))
        return Fail();
    word |= top == 1 ? Reg(a) << 16 | Reg(b) << 12 : Reg(a) << 12 | Reg(b) << 16;
    uses.Write(a);
    uses.Read(b);
    AppendWord(word, uses);
}

void CodeGenEmitMla(int op, int rd, int rm, int rs, int rn) {
    // Rd equal to Rm is unpredictable on the ARMv5 cores, as for MUL.
    if (op != CODEGEN_MLA || rd == rm)
        return Fail();
    CodeGenUses uses;
    // The accumulator rn takes bits 12-15 and rd bits 16-19, unlike data processing, where rd is
    // in 12-15.
    uint32_t word = CondField(&uses) | 0x00200090u | Reg(rd) << 16 | Reg(rn) << 12 |
                    Reg(rs) << 8 | Reg(rm);
    if (CodeGenGetState()->SetFlags) {
        word |= 1u << 20;
        uses.ExtraWrite |= CODEGEN_FLAGS;
    }
    uses.Write(rd);
    uses.Read(rm);
    uses.Read(rs);
    uses.Read(rn);
    AppendWord(word, uses);
}

// Forms the word with a zero offset and leaves label and addend on the item; CodeGenResolveRef
// fills in distance and direction once addresses are known. A label out of reach therefore fails
// during the build, not here.
void CodeGenEmitLabelRef(int kind, int rd, CodeItem* label, int addend) {
    if (!label)
        return Fail();
    CodeGenState* state = CodeGenGetState();
    CodeGenUses uses;
    uint32_t word;
    if (kind == CODEGEN_LOAD || kind == CODEGEN_STORE) {
        word = CondField(&uses) | 0x05800000u | 15u << 16 | Reg(rd) << 12;
        if (state->ByteAccess)
            word |= 1u << 22;
        if (kind == CODEGEN_LOAD) {
            word |= 1u << 20;
            uses.Write(rd);
        } else {
            uses.Read(rd);
        }
    } else if (kind == CODEGEN_MOV) {
        word = CondField(&uses) | 0x02000000u | static_cast<uint32_t>(CODEGEN_ADD) << 21 |
               15u << 16 | Reg(rd) << 12;
        uses.Write(rd);
    } else if (IsTemplate(kind) && static_cast<uint32_t>(kind) >> 28 == 15) {
        word = TemplateBase(static_cast<uint32_t>(kind), &uses) | 15u << 16 | Reg(rd) << 12;
        if (word & (1u << 20))
            uses.Write(rd);
        else
            uses.Read(rd);
    } else {
        return Fail();
    }
    AppendWord(word, uses, label, addend);
}

void CodeGenEmitBranch(int kind, int cond, CodeItem* label) {
    if ((kind != CODEGEN_BRANCH && kind != CODEGEN_BRANCH_LINK) || !label)
        return Fail();
    CodeGenUses uses;
    // The condition comes from the argument; the condition one-shot plays no part.
    uint32_t word = static_cast<uint32_t>(cond & 15) << 28 | 0x0A000000u;
    if (cond != CODEGEN_COND_ALWAYS)
        uses.ExtraRead |= CODEGEN_FLAGS;
    if (kind == CODEGEN_BRANCH_LINK) {
        word |= 1u << 24;
        uses.Write(14);
    }
    // An instruction moved across a branch would run on the wrong path.
    uses.Barrier = 1;
    AppendWord(word, uses, label);
}

// The word is STMDB SP!, {R4-R12, LR}: ten registers, 40 bytes. SP is in the read set as the base.
void CodeGenEmitPrologue() {
    CodeGenUses uses;
    for (int reg = 4; reg <= 14; ++reg)
        uses.Read(reg);
    uses.Write(13);
    AppendWord(0xE92D5FF0u, uses);
}

void CodeGenEmitEpilogue() {
    CodeGenUses uses;
    for (int reg = 4; reg <= 15; ++reg)
        uses.Write(reg);
    // LDMIA SP!, {R4-R12, PC} loads PC from the slot where the prologue saved LR, and SP is its
    // base.
    uses.Read(13);
    // Popping PC returns: like a branch, nothing may move above it.
    uses.Barrier = 1;
    AppendWord(0xE8BD9FF0u, uses);
}

// Small factors become one or two shifted adds, subtracts or moves. Two-step forms hold a partial
// product in dst, and some read src again in the second step.
void CodeGenEmitMulConst(int dst, int src, int32_t k) {
    if (dst == src)
        return Fail();
    Sequence seq;
    const int none = CODEGEN_REG_NONE;
    const int lsl = CODEGEN_SHIFT_LSL;
    auto reg = [&](int op, int rd, int rn, int rm, int amount, bool last) {
        seq.Next(last);
        CodeGenEmitReg(op, rd, rn, rm, lsl, amount);
    };
    switch (k) {
    case 0:
        return CodeGenEmitImm(CODEGEN_MOV, dst, none, 0);
    case 1:
        return reg(CODEGEN_MOV, dst, none, src, 0, true);
    case 2: case 4: case 8: case 16:
        return reg(CODEGEN_MOV, dst, none, src, Log2(k), true);
    case 3: case 5: case 9: case 17:
        return reg(CODEGEN_ADD, dst, src, src, Log2(k - 1), true);
    case 7: case 15:
        return reg(CODEGEN_RSB, dst, src, src, Log2(k + 1), true);
    case 6: case 10:
        reg(CODEGEN_MOV, dst, none, src, 1, false);
        // For 10, dst holds 2 * src and adds itself shifted by 2: 2 + 8 = 10.
        return reg(CODEGEN_ADD, dst, dst, dst, k == 6 ? 1 : 2, true);
    case 11:
        // 8 - 1 = 7 times src first, then 4 times src added gives 11.
        reg(CODEGEN_RSB, dst, src, src, 3, false);
        return reg(CODEGEN_ADD, dst, dst, src, 2, true);
    case 12:
        reg(CODEGEN_ADD, dst, src, src, 1, false);
        return reg(CODEGEN_MOV, dst, none, dst, 2, true);
    case 13:
        reg(CODEGEN_ADD, dst, src, src, 3, false);
        return reg(CODEGEN_ADD, dst, dst, src, 2, true);
    case 14:
        reg(CODEGEN_RSB, dst, src, src, 3, false);
        return reg(CODEGEN_ADD, dst, dst, dst, 0, true);
    default:
        seq.Next(false);
        // k has to fit an immediate, as itself or complemented: 257 fails the build, -1 is loaded
        // through MVN.
        CodeGenEmitImm(CODEGEN_MOV, dst, none, k);
        return reg(CODEGEN_MUL, dst, src, dst, 0, true);
    }
}

void CodeGenEmitMovConst(int reg, int32_t value) {
    if (value >= 0)
        return CodeGenEmitImm(CODEGEN_MOV, reg, CODEGEN_REG_NONE,
                              static_cast<int32_t>(CodeGenReduceConst(value)));
    // -1000 complements to 999, which is cut to 996, so the register receives -997.
    CodeGenEmitImm(CODEGEN_MVN, reg, CODEGEN_REG_NONE,
                   static_cast<int32_t>(CodeGenReduceConst(~static_cast<uint32_t>(value))));
}

void CodeGenEmitReverseSub(int reg, int32_t value) {
    if (value >= 0)
        return CodeGenEmitImm(CODEGEN_RSB, reg, reg, static_cast<int32_t>(CodeGenReduceConst(value)));
    // RSB cannot take a negative immediate, so the register is negated first and the magnitude
    // subtracted after: -1001 gives 0 - reg - 1000.
    Sequence seq;
    seq.Next(false);
    CodeGenEmitImm(CODEGEN_RSB, reg, reg, 0);
    seq.Next(true);
    // Negating as unsigned keeps the most negative value defined.
    uint32_t magnitude = 0u - static_cast<uint32_t>(value);
    CodeGenEmitImm(CODEGEN_SUB, reg, reg, static_cast<int32_t>(CodeGenReduceConst(magnitude)));
}
