// Generator state, one-shots, items and the instruction list with its scheduler.
#include <atomic>
#include <cstring>

#include "host/os/execmem.h"
#include "runtime/codegen.h"
#include "runtime/codegen_internal.h"

namespace {
// One generator per program; its lock serialises the builds of every thread.
CodeGenState g_state;
}  // namespace

CodeGenState* CodeGenGetState() {
    return &g_state;
}

void CodeGenInit() {
    CodeGenGetState()->BuildLock = LockCreate();
}

void CodeGenDone() {
    CodeGenState* state = CodeGenGetState();
    LockDestroy(state->BuildLock);
    state->BuildLock = nullptr;
}

// The allocator goes into the shared state, so the one passed last serves all items made
// afterwards. The buffer's fields are zeroed without freeing, so a buffer that still holds code
// must go through CodeBufferFree first.
void CodeBufferInit(CodeBuffer* buffer, CodeAllocator* allocator) {
    CodeGenGetState()->Allocator = allocator;
    std::memset(buffer, 0, sizeof(*buffer));
}

void CodeBufferFree(CodeBuffer* buffer) {
    host::CodeMemFree(buffer->Code, buffer->Capacity);
    buffer->Code = nullptr;
    buffer->Capacity = 0;
    buffer->Size = 0;
}

// Error is left alone because it must last for the whole build, not for one instruction.
static void ResetOneShots(CodeGenState* state) {
    state->Reorder = 0;
    state->Condition = CODEGEN_COND_ALWAYS;
    state->SetFlags = 0;
    state->ByteAccess = 0;
    state->HalfAccess = 0;
    state->SignedAccess = 0;
}

// Returns with the lock held, and CodeGenDiscard releases it. Head and Tail are overwritten
// without freeing, so the previous build must already have emptied its list.
void CodeGenBegin(CodeBuffer* buffer) {
    CodeGenState* state = CodeGenGetState();
    LockEnter(state->BuildLock);
    buffer->Size = 0;
    state->Error = 0;
    state->Head = nullptr;
    state->Tail = nullptr;
    ResetOneShots(state);
}

static void FreeItem(CodeAllocator* allocator, CodeItem* item) {
    if (item->Data)
        allocator->Free(allocator, item->Data);
    allocator->Free(allocator, item);
}

void CodeGenFreeList(CodeGenState* state) {
    CodeAllocator* allocator = state->Allocator;
    // Labels that were referenced but never appended are owned by nobody else.
    for (CodeItem* item = state->Head; item; item = item->Next) {
        CodeItem* label = item->Target;
        // An appended label has Address 0 and sits in the list itself, so the second loop frees
        // it.
        if (!label || label->Address != CODEGEN_UNPLACED)
            continue;
        // Several branches may share one unplaced label. Clearing the remaining references before
        // the free keeps the outer loop from reading or freeing it again; earlier items cannot
        // hold it, or it would already be gone.
        for (CodeItem* other = item; other; other = other->Next) {
            if (other->Target == label)
                other->Target = nullptr;
        }
        FreeItem(allocator, label);
    }
    CodeItem* item = state->Head;
    while (item) {
        CodeItem* next = item->Next;
        FreeItem(allocator, item);
        item = next;
    }
    state->Head = nullptr;
    state->Tail = nullptr;
}

void CodeGenDiscard() {
    CodeGenState* state = CodeGenGetState();
    CodeGenFreeList(state);
    ResetOneShots(state);
    // Released last, since another thread's CodeGenBegin resets the same list and one-shots as
    // soon as it gets the lock.
    LockLeave(state->BuildLock);
}

namespace {
// Cleared by tests that build a routine in the order it was emitted.
std::atomic<int> scheduling{1};
}  // namespace

void CodeGenSetScheduling(int enabled) {
    scheduling.store(enabled ? 1 : 0, std::memory_order_relaxed);
}

int CodeGenScheduling() {
    return scheduling.load(std::memory_order_relaxed);
}

void CodeGenAllowReorder() {
    if (scheduling.load(std::memory_order_relaxed))
        CodeGenGetState()->Reorder = 1;
}

void CodeGenSetCondition(int cond) {
    CodeGenGetState()->Condition = cond & 15;
}

void CodeGenSetFlagsUpdate() {
    CodeGenGetState()->SetFlags = 1;
}

void CodeGenSetByteAccess() {
    CodeGenGetState()->ByteAccess = 1;
}

void CodeGenSetHalfAccess() {
    CodeGenGetState()->HalfAccess = 1;
}

void CodeGenSetSignedByteAccess() {
    CodeGenState* state = CodeGenGetState();
    state->ByteAccess = 1;
    state->SignedAccess = 1;
}

void CodeGenSetSignedHalfAccess() {
    CodeGenState* state = CodeGenGetState();
    state->HalfAccess = 1;
    state->SignedAccess = 1;
}

// Extra-mask bit of a control register whose value routines use; wCID is constant and
// wCon is kept in order by barriers.
static uint32_t ControlBit(int reg) {
    if (reg == CODEGEN_WCSSF)
        return 1u << 1;
    if (reg == CODEGEN_WCASF)
        return 1u << 2;
    // wCGR0-3 take bits 3-6, so wCGR2 gives bit 5.
    if (reg >= CODEGEN_WCGR0 && reg <= CODEGEN_WCGR3)
        return 1u << (3 + reg - CODEGEN_WCGR0);
    return 0;
}

// Register 5 sets 0x20 in regMask. The 24 extra resources take bits 8-31 of extraMask, which fills
// the word and stays clear of the control register bits.
void CodeGenAddUse(int reg, uint32_t* regMask, uint32_t* extraMask) {
    if (reg >= 0 && reg < 16)
        *regMask |= 1u << reg;
    else if (reg >= CODEGEN_WCID && reg <= CODEGEN_WCGR3)
        *extraMask |= ControlBit(reg);
    else if (reg >= CODEGEN_EXTRA_BASE && reg < CODEGEN_EXTRA_BASE + 24)
        *extraMask |= 1u << (reg - CODEGEN_EXTRA_BASE + 8);
}

// Size selects the form: above 4 the bytes are copied to their own block, 1 to 4 are kept in Word,
// and zero or less (labels, alignment) carries no bytes, so data may be null. A null result can go
// straight to CodeGenAppend, which records the error.
CodeItem* CodeGenNewItem(const void* data, int size, int written, int read1, int read2,
                         uint32_t extraReads, uint32_t extraWrites) {
    CodeAllocator* allocator = CodeGenGetState()->Allocator;
    if (!allocator)
        return nullptr;
    auto* item = static_cast<CodeItem*>(allocator->Alloc(allocator, sizeof(CodeItem)));
    if (!item)
        return nullptr;
    std::memset(item, 0, sizeof(*item));
    item->Size = size;
    item->Address = CODEGEN_UNPLACED;
    item->ExtraRead = extraReads;
    item->ExtraWrite = extraWrites;
    CodeGenAddUse(written, &item->RegWrite, &item->ExtraWrite);
    CodeGenAddUse(read1, &item->RegRead, &item->ExtraRead);
    CodeGenAddUse(read2, &item->RegRead, &item->ExtraRead);
    if (size > 4) {
        item->Data = static_cast<uint8_t*>(allocator->Alloc(allocator, size));
        if (!item->Data) {
            allocator->Free(allocator, item);
            return nullptr;
        }
        std::memcpy(item->Data, data, size);
    } else if (size > 0) {
        std::memcpy(&item->Word, data, size);
    }
    return item;
}

CodeItem* CodeGenNewWordItem(uint32_t word, int written, int read1, int read2,
                             int readsFlags, int writesFlags) {
    return CodeGenNewItem(&word, 4, written, read1, read2, readsFlags ? CODEGEN_FLAGS : 0,
                          writesFlags ? CODEGEN_FLAGS : 0);
}

CodeItem* CodeGenNewHalfItem(uint16_t half, int written, int read1, int read2,
                             int readsFlags, int writesFlags) {
    return CodeGenNewItem(&half, 2, written, read1, read2, readsFlags ? CODEGEN_FLAGS : 0,
                          writesFlags ? CODEGEN_FLAGS : 0);
}

// True when the later item may not run before the earlier one.
static bool Hazard(const CodeItem* later, const CodeItem* earlier) {
    // Order matters for write after read, write after write and read after write; two reads may
    // swap. If the earlier item writes r1 and the later reads it, both masks hold 0x2 and the
    // result is true.
    uint32_t regs = (later->RegWrite & (earlier->RegRead | earlier->RegWrite)) |
                    (later->RegRead & earlier->RegWrite);
    uint32_t extra = (later->ExtraWrite & (earlier->ExtraRead | earlier->ExtraWrite)) |
                     (later->ExtraRead & earlier->ExtraWrite);
    return regs || extra;
}

void CodeGenAppend(CodeItem* item) {
    CodeGenState* state = CodeGenGetState();
    // Saved before the reset clears it. The reset also runs for labels, alignment and null items,
    // so one-shots must be set after those and directly before their instruction.
    bool reorder = state->Reorder;
    ResetOneShots(state);
    if (!item) {
        state->Error = 1;
        return;
    }
    // A barrier itself never moves: a label or branch taken upward would change
    // what runs.
    CodeItem* after = state->Tail;
    // Climbs from the tail while each item passed is independent of the new one. With A writing r0
    // and B writing r1, an item that only reads r0 passes B, stops at A and is linked between
    // them. Running off the top leaves after null, which makes the item the new head.
    if (reorder && !item->Barrier) {
        while (after && !after->Barrier && !Hazard(item, after))
            after = after->Prev;
    }
    // Any value other than CODEGEN_UNPLACED marks the item as owned by the list; CodeGenFreeList
    // relies on this.
    item->Address = 0;
    item->Prev = after;
    item->Next = after ? after->Next : state->Head;
    if (item->Next)
        item->Next->Prev = item;
    else
        state->Tail = item;
    if (after)
        after->Next = item;
    else
        state->Head = item;
}

CodeItem* CodeGenNewLabel(int placeNow) {
    CodeItem* label = CodeGenNewItem(nullptr, 0, CODEGEN_REG_NONE, CODEGEN_REG_NONE,
                                     CODEGEN_REG_NONE, 0, 0);
    // A label's use masks are empty, so Hazard would let instructions cross it; only Barrier stops
    // them.
    if (label)
        label->Barrier = 1;
    // Also runs for a null label, so a failed allocation sets Error here. With placeNow 0 the
    // caller gets the null and no error is recorded yet.
    if (placeNow)
        CodeGenAppend(label);
    return label;
}

void CodeGenAlign(int n) {
    CodeItem* item = nullptr;
    // The alignment is stored as a negative Size, so 8 becomes -8. For n of zero or less the item
    // stays null and the append records an error.
    if (n > 0) {
        item = CodeGenNewItem(nullptr, -n, CODEGEN_REG_NONE, CODEGEN_REG_NONE,
                              CODEGEN_REG_NONE, 0, 0);
        if (item)
            item->Barrier = 1;
    }
    CodeGenAppend(item);
}
