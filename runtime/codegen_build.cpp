// The assembler: lays the list out in executable memory, resolves label references and
// makes the code runnable.
#include <cstring>

#include "host/os/execmem.h"
#include "runtime/codegen_internal.h"

namespace {

// Turns the finished instruction list into runnable code in passes over the same list: sum the
// size, reserve memory, give each item its offset, patch label references into the words, copy the
// bytes. Placement comes before resolution because a reference is a difference of offsets, and
// resolution before the copy because it rewrites the words to be copied. One padding rule serves
// the size, placement and copy passes, so their offsets agree. Success or not, a build ends by
// discarding the program.
size_t AlignPadding(size_t offset, int size) {
    size_t n = static_cast<size_t>(-static_cast<int64_t>(size));
    // Offset 10 aligned to 8 needs (8 - 2) % 8 = 6 bytes; the outer remainder turns a full 8 into
    // 0 when the offset is already aligned.
    return (n - offset % n) % n;
}

size_t ProgramSize(const CodeGenState* state) {
    size_t total = 0;
    for (const CodeItem* item = state->Head; item; item = item->Next)
        total += item->Size < 0 ? AlignPadding(total, item->Size) : static_cast<size_t>(item->Size);
    return total;
}

bool Reserve(CodeBuffer* buffer, CodeAllocator* allocator, size_t size) {
    if (buffer->Capacity >= size)
        return true;
    // The old block goes before the new one is requested, so its code does not survive growth, and
    // a failed request leaves the buffer with capacity 0.
    host::CodeMemFree(buffer->Code, buffer->Capacity);
    buffer->Code = nullptr;
    buffer->Capacity = 0;
    size_t capacity = (size + 511) / 512 * 512;
    void* code = host::CodeMemAlloc(capacity);
    // Each failed attempt asks LowMemory again; the loop ends once memory is obtained or the
    // callback gives up.
    while (!code && allocator && allocator->LowMemory(allocator))
        code = host::CodeMemAlloc(capacity);
    if (!code)
        return false;
    buffer->Code = static_cast<uint8_t*>(code);
    buffer->Capacity = capacity;
    return true;
}

void Place(CodeGenState* state) {
    size_t address = 0;
    for (CodeItem* item = state->Head; item; item = item->Next) {
        item->Address = address;
        address += item->Size < 0 ? AlignPadding(address, item->Size)
                                  : static_cast<size_t>(item->Size);
    }
}

bool ResolveAll(CodeGenState* state) {
    for (CodeItem* item = state->Head; item; item = item->Next) {
        if (item->Target && !CodeGenResolveRef(item, item->Target))
            return false;
    }
    return true;
}

// MOV r0, r0: the no-op of every ARM core.
constexpr uint32_t NOP = 0xE1A00000u;

// Code that runs into padding goes on to the aligned item as if the padding were not
// there. Bytes short of a whole word cannot start an instruction and are zero.
void FillPadding(uint8_t* code, size_t from, size_t to) {
    std::memset(code + from, 0, to - from);
    // From 6 to 16, bytes 6 and 7 stay zero and two no-ops fill 8 to 15.
    for (size_t word = (from + 3) / 4 * 4; word + 4 <= to; word += 4)
        std::memcpy(code + word, &NOP, 4);
}

void Copy(const CodeGenState* state, uint8_t* code) {
    for (const CodeItem* item = state->Head; item; item = item->Next) {
        if (item->Size < 0) {
            FillPadding(code, item->Address,
                        item->Address + AlignPadding(item->Address, item->Size));
            continue;
        }
        if (item->Size == 0)
            continue;
        const void* bytes = item->Data ? static_cast<const void*>(item->Data) : &item->Word;
        std::memcpy(code + item->Address, bytes, item->Size);
    }
}

}  // namespace

int CodeGenResolveRef(CodeItem* item, const CodeItem* target) {
    if (target->Address == CODEGEN_UNPLACED)
        return 0;
    // PC reads as the instruction's address plus 8: an item at 16 and a label at 40 give an offset
    // of 16.
    int64_t offset = static_cast<int64_t>(target->Address) - static_cast<int64_t>(item->Address) - 8;
    uint32_t word = item->Word;
    // Bits 25-27 give the instruction class: 1 immediate data processing, 2 load or store, 5
    // branch, 6 coprocessor load or store.
    uint32_t kind = (word >> 25) & 7;
    if (kind != 5)
        offset += item->Addend;
    bool negative = offset < 0;
    uint64_t magnitude = negative ? static_cast<uint64_t>(-offset) : static_cast<uint64_t>(offset);
    const uint32_t up = 1u << 23;
    switch (kind) {
    case 1: {
        uint32_t field;
        if (magnitude > UINT32_MAX || !CodeGenEncodeImmediate(static_cast<uint32_t>(magnitude), &field))
            return 0;
        // ADD forwards, SUB backwards.
        word = (word & ~(0xFu << 21) & ~0xFFFu) | (negative ? 2u : 4u) << 21 | field;
        break;
    }
    case 2:
        if (magnitude > 4095)
            return 0;
        word = (word & ~up & ~0xFFFu) | (negative ? 0 : up) | static_cast<uint32_t>(magnitude);
        break;
    case 5:
        // Branches count words in 24-bit two's complement: -16 becomes -4, stored as 0xFFFFFC.
        word = (word & 0xFF000000u) | (static_cast<uint32_t>(offset / 4) & 0x00FFFFFFu);
        break;
    case 6:
        if (word & (1u << 8)) {
            if (magnitude % 4)
                return 0;
            magnitude /= 4;
        }
        if (magnitude > 255)
            return 0;
        word = (word & ~up & ~0xFFu) | (negative ? 0 : up) | static_cast<uint32_t>(magnitude);
        break;
    default:
        return 0;
    }
    item->Word = word;
    return 1;
}

void CodeGenBuild(CodeBuffer* buffer) {
    CodeGenState* state = CodeGenGetState();
    buffer->Size = 0;
    size_t size = state->Error ? 0 : ProgramSize(state);
    if (size && Reserve(buffer, state->Allocator, size) &&
        host::CodeMemUnprotect(buffer->Code, buffer->Capacity)) {
        Place(state);
        bool resolved = ResolveAll(state);
        if (resolved)
            Copy(state, buffer->Code);
        // Protection is restored even after a failed reference; Size stays 0 unless both steps
        // succeed.
        if (host::CodeMemProtect(buffer->Code, buffer->Capacity) && resolved)
            buffer->Size = size;
    }
    CodeGenDiscard();
}
