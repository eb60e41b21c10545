// Wireless MMX instruction classes the emitters must know: the operands an instruction
// uses without naming them, which the scheduler keeps in order like any register, and
// the fields that name control registers.
#include "runtime/codegen_internal.h"

namespace {

// Coprocessor data operations and register transfers on coprocessors 0 and 1 (bits 27-24
// 1110, bits 11-9 zero) are the Wireless MMX instructions that are not loads or stores.
constexpr uint32_t CLASS_MASK = 0x0F000E00u;
constexpr uint32_t CLASS_WIRELESS_MMX = 0x0E000000u;
constexpr uint32_t TRANSFER_BIT = 1u << 4;
constexpr uint32_t LOAD_BIT = 1u << 20;

// Bits 11-4 of the word: with bits 23-20 they tell the instructions apart.
enum : uint32_t {
    LOW_PACK = 0x08,
    LOW_ALIGN = 0x02,
    LOW_MULTIPLY = 0x10,
    LOW_SHIFT_BY_WCGR = 0x14,
    LOW_ADD = 0x18,
    LOW_SUBTRACT = 0x1A,
    LOW_CONTROL_TRANSFER = 0x11,
    LOW_AND_FLAGS = 0x13,
    LOW_OR_FLAGS = 0x15,
    LOW_EXTRACT_FLAGS = 0x17,
};

// Bits 23-20 of WALIGNR are 8-11, the low two naming its wCGR; WALIGNI's are below.
constexpr uint32_t ALIGN_BY_WCGR = 8;

// Every data operation but the multiplies and the alignments counts as setting the SIMD
// flags (one too many only costs a reorder); the saturating adds and subtracts and every
// pack also set the saturation flags.
void DataUses(uint32_t high, uint32_t low, CodeGenUses* uses) {
    if (low == LOW_ALIGN) {
        if (high >= ALIGN_BY_WCGR)
            uses->Read(CODEGEN_WCGR0 + static_cast<int>(high & 3));
        return;
    }
    if (low == LOW_MULTIPLY)
        return;
    uses->Write(CODEGEN_WCASF);
    bool saturates = (low == LOW_ADD || low == LOW_SUBTRACT) && (high & 3) != 0;
    if (saturates || low == LOW_PACK)
        uses->Write(CODEGEN_WCSSF);
}

void TransferUses(uint32_t word, uint32_t low, CodeGenUses* uses) {
    if (CodeGenIsControlTransfer(word)) {
        if (((word >> 16) & 15) == CODEGEN_WCON - CODEGEN_WCID)
            uses->Barrier = 1;
        return;
    }
    bool flagsToCpsr = low == LOW_AND_FLAGS || low == LOW_OR_FLAGS || low == LOW_EXTRACT_FLAGS;
    if (!flagsToCpsr || !(word & LOAD_BIT))
        return;
    // Their destination field 15 means the ARM flags, not the PC.
    uses->RegWrite &= ~(1u << CODEGEN_PC);
    uses->ExtraWrite |= CODEGEN_FLAGS;
    uses->Read(CODEGEN_WCASF);
}

}  // namespace

bool CodeGenIsControlTransfer(uint32_t word) {
    bool transfer = (word & CLASS_MASK) == CLASS_WIRELESS_MMX && (word & TRANSFER_BIT);
    return transfer && ((word >> 4) & 0xFF) == LOW_CONTROL_TRANSFER && ((word >> 21) & 7) == 0;
}

bool CodeGenIsShiftByWcgr(uint32_t word) {
    bool data = (word & CLASS_MASK) == CLASS_WIRELESS_MMX && !(word & TRANSFER_BIT);
    return data && ((word >> 4) & 0xFF) == LOW_SHIFT_BY_WCGR;
}

void CodeGenAddImplicitUses(uint32_t word, CodeGenUses* uses) {
    if ((word & CLASS_MASK) != CLASS_WIRELESS_MMX)
        return;
    uint32_t low = (word >> 4) & 0xFF;
    if (word & TRANSFER_BIT)
        return TransferUses(word, low, uses);
    DataUses((word >> 20) & 15, low, uses);
}
