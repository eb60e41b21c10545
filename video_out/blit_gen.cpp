// Installing generated blit routines, and the emitters the generators share.
#include "video_out/blit_gen.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/codegen.h"

namespace {

// Replaces the portable routine of a blit program with ARM code built for that program, and
// supplies the small emitters the generators compose. BlitGenInstall runs after the portable
// choice: it checks the mode, lets the program's rule pick a generator, runs it between
// CodeGenBegin and CodeGenBuild, and redirects Entry only if code came out. The mode and failure
// flags are process-wide atomics. The literal table is shared too, but belongs to one build at a
// time: Literal fills it while the generator runs, and EmitLiterals must follow to place the
// words.
std::atomic<int> g_blitGenMode{BLITGEN_FROM_ENVIRONMENT};
std::atomic<bool> g_blitGenFailure{false};

}  // namespace

// An explicit mode wins over the environment. Otherwise only the exact value "portable" turns
// generation off; unset or any other text leaves it on, and the variable is read again at each
// call.
bool BlitGenEnabled() {
    int mode = g_blitGenMode.load(std::memory_order_relaxed);
    if (mode == BLITGEN_FROM_ENVIRONMENT) {
        const char* value = std::getenv("NUVO_BLIT");
        return !(value && std::strcmp(value, "portable") == 0);
    }
    return mode == BLITGEN_GENERATED;
}

namespace {

using BlitGenerator = void (*)(BlitProgram* program);

// The rule alone is not enough: the matching Serves test must also accept the program's formats
// and steps. Null means the portable routine stays.
BlitGenerator BlitGeneratorFor(const BlitProgram* p) {
    switch (p->Rule) {
    case BLIT_RULE_RGB: return BlitGenRgbServes(p) ? BlitGenRgb : nullptr;
    case BLIT_RULE_YUV_TO_RGB: return BlitGenYuvToRgbServes(p) ? BlitGenYuvToRgb : nullptr;
    case BLIT_RULE_420_ONE:
    case BLIT_RULE_420_DOUBLE:
        return BlitGenYuv420ToRgbServes(p) ? BlitGenYuv420ToRgb : nullptr;
    case BLIT_RULE_WMMX_SCALED: return BlitGenWmmxServes(p) ? BlitGenWmmxRgb16Scaled : nullptr;
    case BLIT_RULE_WMMX: return BlitGenWmmxServes(p) ? BlitGenWmmxRgb16 : nullptr;
    case BLIT_RULE_TO_PACKED: return BlitGenYuvToPackedServes(p) ? BlitGenYuvToPacked : nullptr;
    case BLIT_RULE_GREY_PALETTE: return BlitGenPaletteServes(p) ? BlitGenPalette : nullptr;
    case BLIT_RULE_RGB_TO_PLANAR:
    case BLIT_RULE_PLANAR_TO_PLANAR:
        return BlitGenToPlanarYuvServes(p) ? BlitGenToPlanarYuv : nullptr;
    case BLIT_RULE_420_HALF:
        return BlitGenYuv420ToRgbHalfServes(p) ? BlitGenYuv420ToRgbHalf : nullptr;
    default: return nullptr;
    }
}

// Literals of the routine being built; the generator lock serialises builds.
struct BlitGenLiteral {
    CodeItem* Label;
    uint32_t Word;
    // Set once the word is in the code, so a later EmitLiterals does not emit it twice.
    bool Placed;
};
constexpr int BLITGEN_LITERALS_MAX = 16;
BlitGenLiteral g_blitGenLiterals[BLITGEN_LITERALS_MAX];
int g_blitGenLiteralCount = 0;

}  // namespace

void BlitGenSetMode(BlitGenMode mode) { g_blitGenMode.store(mode, std::memory_order_relaxed); }

BlitGenMode BlitGenGetMode() { return BlitGenMode(g_blitGenMode.load(std::memory_order_relaxed)); }

void BlitGenSetFailure(bool fail) { g_blitGenFailure.store(fail, std::memory_order_relaxed); }

// Ignores the mode, so it can be true for a program that BlitGenInstall leaves portable.
bool BlitGenServes(const BlitProgram* p) {
#if defined(__arm__)
    return BlitGeneratorFor(p) != nullptr;
#else
    (void)p;
    return false;
#endif
}

bool BlitGenInstalled(const BlitProgram* p) {
    return p->Entry && p->Code.Size &&
           reinterpret_cast<const void*>(p->Entry) == static_cast<const void*>(p->Code.Code);
}

void BlitGenInstall(BlitProgram* p) {
#if defined(__arm__)
    if (!p->Entry || !BlitGenEnabled())
        return;
    BlitGenerator generate = BlitGeneratorFor(p);
    if (!generate)
        return;
    CodeGenBegin(&p->Code);
    // Labels belong to a single build, so a leftover entry would hand this routine a label from
    // another one.
    g_blitGenLiteralCount = 0;
    generate(p);
    g_blitGenLiteralCount = 0;
    // Appending null spoils the build on purpose, after the generator has run in full.
    if (g_blitGenFailure.load(std::memory_order_relaxed))
        CodeGenAppend(nullptr);
    CodeGenBuild(&p->Code);
    // An empty build keeps the portable routine with the fields it set.
    if (p->Code.Size)
        p->Entry = reinterpret_cast<BlitRoutine>(reinterpret_cast<void*>(p->Code.Code));
#else
    (void)p;
    (void)BlitGeneratorFor;
#endif
}

namespace blitgen {

// n pixels advance the source by n * code / 16 samples, which must be a multiple of 1 <<
// chromaShift. Code 16 with chroma shift 2 starts at n = 2, but 32 is not a multiple of 64, so n
// becomes 4. Code 0 is handled apart because __builtin_ctz(0) is undefined; it gives 2.
int BlockLength(int code, int chromaShift) {
    int zeros = code ? __builtin_ctz(uint32_t(code)) : 4;
    int n = 32 >> (zeros < 4 ? zeros : 4);
    while ((int64_t(n) * code) % (int64_t(16) << chromaShift) != 0)
        n *= 2;
    return n;
}

void Move(int rd, int rm, int shiftType, int amount) {
    CodeGenEmitReg(CODEGEN_MOV, rd, NONE, rm, shiftType, amount);
}

void Op(int op, int rd, int rn, int rm, int shiftType, int amount) {
    CodeGenEmitReg(op, rd, rn, rm, shiftType, amount);
}

void LoadFrame(int rd, int offset) { CodeGenEmitImm(CODEGEN_LOAD, rd, SP, offset); }

void StoreFrame(int rs, int offset) { CodeGenEmitImm(CODEGEN_STORE, rs, SP, offset); }

uint32_t DestinationPack(const BlitProgram& program, bool precise, bool inverted, int bytes,
                         bool* maskFirst) {
    uint32_t pack = 0;
    int top = 0;
    for (int c = 0; c < 3; ++c) {
        const int bits = program.DstMaskBits[c];
        if (bits && program.DstMaskShift[c] + bits > top)
            top = program.DstMaskShift[c] + bits;
        // For 5-6-5 fields at 11, 5 and 0 this collects 0x8000, 0x0400 and 0x0010, so a 16-bit
        // pixel yields 0x84108410. An inverted screen complements that to 0x7BEF7BEF.
        if (precise && bits)
            pack ^= 1u << (program.DstMaskShift[c] + bits - 1);
    }
    if (inverted)
        pack ^= 0xFFFFFFFFu;
    if (bytes == 2)
        pack = (pack & 0xFFFFu) | pack << 16;
    *maskFirst = bytes == 2 && top > 16;
    return pack;
}

void ChannelToPixel(const BlitProgram& program, bool precise, bool dither, int c, int acc,
                    int pixel, int scratch, int residueAt, bool* first) {
    const int bits = program.DstMaskBits[c];
    const int shift = program.DstMaskShift[c];
    if (precise) {
        if (!bits)
            return;
        // Saturation leaves a signed value, whose top bits are taken as they are. The flip of each
        // field's top bit from DestinationPack then makes it unsigned: with 5 bits the lowest
        // value gives 16, flipped to 0, and the highest gives 15, flipped to 31.
        Op(CODEGEN_QDADD, acc, acc, acc);
        Move(scratch, acc, CODEGEN_SHIFT_LSR, 32 - bits);
    } else {
        if (dither) {
            LoadFrame(scratch, residueAt);
            Op(CODEGEN_ADD, acc, acc, scratch, CODEGEN_SHIFT_LSR, 8 + bits);
        }
        // In range means 0 to 0xFFFFFF. Too large a value becomes 0xFFFFFF; a negative one meets
        // both conditions, so the move of 0 must come second. Both rely on the flags of this one
        // test.
        CodeGenEmitImm(CODEGEN_TST, NONE, acc, int32_t(0xFF000000u));
        CodeGenSetCondition(CODEGEN_COND_NE);
        CodeGenEmitImm(CODEGEN_MVN, acc, NONE, int32_t(0xFF000000u));
        CodeGenSetCondition(CODEGEN_COND_MI);
        CodeGenEmitImm(CODEGEN_MOV, acc, NONE, 0);
        if (dither) {
            // Shifting out the kept bits leaves the residue at the top of the word, and the next
            // pixel's load shifts it back down. With 5 bits, 0x0A3456 gives field 1 and carries
            // 0x23456. It is taken after the clamp, so a negative value carries nothing.
            Move(scratch, acc, CODEGEN_SHIFT_LSL, 8 + bits);
            StoreFrame(scratch, residueAt);
        }
        if (!bits)
            return;
        Move(scratch, acc, CODEGEN_SHIFT_LSR, 24 - bits);
    }
    if (*first)
        Move(pixel, scratch, CODEGEN_SHIFT_LSL, shift);
    else
        Op(CODEGEN_EOR, pixel, pixel, scratch, CODEGEN_SHIFT_LSL, shift);
    *first = false;
}

void LoadSourceByte(int rd, int base, int offset) {
    CodeGenAllowReorder();
    CodeGenSetByteAccess();
    CodeGenEmitImm(CODEGEN_LOAD, rd, base, offset);
}

void Mul(int rd, int rm, int rs) { CodeGenEmitReg(CODEGEN_MUL, rd, rm, rs, CODEGEN_SHIFT_LSL, 0); }

// An ARM immediate is 8 bits at an even rotation, so the magnitude is split from its lowest set
// bit: 0x1234 becomes 0x234 and then 0x1000, and four instructions suffice for any value. Zero
// emits a plain move, or nothing when rd is rn.
void AddConst(int rd, int rn, int32_t value) {
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    int op = value < 0 ? CODEGEN_SUB : CODEGEN_ADD;
    int from = rn;
    while (magnitude) {
        int low = __builtin_ctz(magnitude) & ~1;
        uint32_t chunk = magnitude & (0xFFu << low);
        CodeGenEmitImm(op, rd, from, int32_t(chunk));
        magnitude &= ~chunk;
        from = rd;
    }
    if (from != rd)
        Move(rd, rn);
}

// Equal words share one label, even after the word has been placed, so a later load may reach back
// to it. A full table or a failed label spoils the whole build.
CodeItem* Literal(uint32_t word) {
    for (int i = 0; i < g_blitGenLiteralCount; ++i)
        if (g_blitGenLiterals[i].Word == word)
            return g_blitGenLiterals[i].Label;
    CodeItem* label = CodeGenNewLabel(0);
    if (g_blitGenLiteralCount == BLITGEN_LITERALS_MAX || !label) {
        CodeGenAppend(nullptr);
        return label;
    }
    g_blitGenLiterals[g_blitGenLiteralCount++] = {label, word, false};
    return label;
}

void EmitLiterals() {
    bool any = false;
    for (int i = 0; i < g_blitGenLiteralCount; ++i)
        any |= !g_blitGenLiterals[i].Placed;
    if (!any)
        return;
    CodeGenAlign(4);
    for (int i = 0; i < g_blitGenLiteralCount; ++i) {
        BlitGenLiteral& literal = g_blitGenLiterals[i];
        if (literal.Placed)
            continue;
        CodeGenAppend(literal.Label);
        CodeGenAppend(CodeGenNewWordItem(literal.Word, NONE, NONE, NONE, 0, 0));
        literal.Placed = true;
    }
}

// The branch keeps execution from running into the data words.
void EmitLiteralsInline() {
    CodeItem* over = CodeGenNewLabel(0);
    CodeGenEmitBranch(CODEGEN_BRANCH, CODEGEN_COND_ALWAYS, over);
    EmitLiterals();
    CodeGenAppend(over);
}

void ChromaPitch(int rd, int rs, int shift) {
    // rd = |rs| >> shift, negated again for an upward walk.
    CodeGenEmitImm(CODEGEN_CMP, NONE, rs, 0);
    CodeGenSetCondition(CODEGEN_COND_LT);
    CodeGenEmitImm(CODEGEN_RSB, rd, rs, 0);
    CodeGenSetCondition(CODEGEN_COND_GE);
    Move(rd, rs);
    // Shifting the magnitude rounds both directions alike: -5 by 1 gives -2, where an arithmetic
    // shift would give -3. The shift must leave the flags alone, since the last negation still
    // depends on the first compare.
    if (shift)
        Move(rd, rd, CODEGEN_SHIFT_LSR, shift);
    CodeGenSetCondition(CODEGEN_COND_LT);
    CodeGenEmitImm(CODEGEN_RSB, rd, rd, 0);
}

}  // namespace blitgen
