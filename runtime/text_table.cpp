// Texts keyed by class FourCC and number, locked for readers on other threads.
#include "runtime/text_table.h"

#include <climits>
#include <cstring>

#include "runtime/errors.h"

namespace {

// Keeps texts in a small heap and finds them through an index of entry pointers sorted by class,
// then number. Lookup, change and enumeration all start with Locate, which gives a key's position
// or the place where it belongs. When the heap moves its entries, the hook set by TextTableInit
// shifts the index pointers to match. Init must therefore run before anything is stored, and
// TextTableDone comes last because it destroys the lock.
constexpr size_t kIndexBlock = 1024;

// Allocating and freeing must name the same size, so both compute it here.
size_t EntryBytes(const WChar* text) { return sizeof(TextEntry) + StrByteSize(text); }

TextEntry* EntryAt(const TextTable* table, int index) {
    return ArrayBegin<TextEntry*>(&table->Index)[index];
}

int EntryCount(const TextTable* table) { return int(ArrayCount<TextEntry*>(&table->Index)); }

// Position of the key in the index, or where it would go.
int Locate(const TextTable* table, FourCC classId, int number, int* found) {
    // The index holds pointers, and the comparison expects the address of such a slot, hence the
    // pointer to a local header. No text is needed behind it, as only Class and Number are read.
    const TextEntry header{classId, number};
    const TextEntry* key = &header;
    return ArrayFind(&table->Index, -1, sizeof(TextEntry*), &key, TextEntryCompare, nullptr,
                     found);
}

bool SameText(const WChar* a, const WChar* b) {
    const size_t bytes = StrByteSize(a);
    // Comparing sizes first keeps memcmp from running past the shorter text.
    return bytes == StrByteSize(b) && memcmp(a, b, bytes) == 0;
}

void RelocateHook(void* owner, uint8_t* low, uint8_t* high, ptrdiff_t delta) {
    TextTableRelocate(static_cast<TextTable*>(owner), low, high, delta);
}

}  // namespace

int TextEntryCompare(void*, const void* element, const void* key) {
    const TextEntry* a = *static_cast<const TextEntry* const*>(element);
    const TextEntry* b = *static_cast<const TextEntry* const*>(key);
    if (a->Class != b->Class)
        return a->Class < b->Class ? -1 : 1;
    // Comparing instead of subtracting matters here: TextTableEnumId searches with INT_MIN, and a
    // difference could overflow.
    if (a->Number != b->Number)
        return a->Number < b->Number ? -1 : 1;
    return 0;
}

void TextTableInit(TextTable* table, size_t capacityBytes, int locked) {
    *table = TextTable{};
    ArrayReserve(&table->Index, capacityBytes, kIndexBlock);
    table->TableLock = locked ? LockCreate() : nullptr;
    table->Heap.Relocate = RelocateHook;
    // The heap keeps the table's address from here on, so the table must not be copied or moved
    // afterwards.
    table->Heap.RelocateOwner = table;
}

int TextTableSet(TextTable* table, int english, FourCC classId, int number, const WChar* text) {
    // Empty and null both mean removal; from here on one null test covers them.
    if (text && !text[0])
        text = nullptr;
    LockHolder hold(table->TableLock);
    int found;
    const int index = Locate(table, classId, number, &found);
    if (found) {
        TextEntry* old = EntryAt(table, index);
        // Storing an identical text again changes nothing, so pointers already handed out to it
        // stay valid.
        if (english || (text && SameText(TextEntryText(old), text)))
            return 0;
        SmallHeapFree(&table->Heap, old, EntryBytes(TextEntryText(old)));
        // After the removal, index is still the place where this key belongs, so the insertion
        // below needs no second search.
        ArrayRemove(&table->Index, size_t(index) * sizeof(TextEntry*), sizeof(TextEntry*));
    }
    if (!text)
        return 0;
    const size_t bytes = EntryBytes(text);
    auto* entry = static_cast<TextEntry*>(SmallHeapAlloc(&table->Heap, bytes));
    if (!entry)
        return ERR_OUTOFMEMORY;
    entry->Class = classId;
    entry->Number = number;
    memcpy(entry + 1, text, bytes - sizeof(TextEntry));
    if (!ArrayInsert(&table->Index, size_t(index) * sizeof(TextEntry*), &entry,
                     sizeof(TextEntry*), kIndexBlock)) {
        // The entry is not in the index yet, so this is the last chance to give its block back.
        SmallHeapFree(&table->Heap, entry, bytes);
        return ERR_OUTOFMEMORY;
    }
    return 0;
}

const WChar* TextTableFind(const TextTable* table, FourCC classId, int number, int* found) {
    int hit;
    const int index = Locate(table, classId, number, &hit);
    if (found)
        *found = hit;
    return hit ? TextEntryText(EntryAt(table, index)) : u"";
}

const WChar* TextTableGet(TextTable* table, FourCC classId, int number, int* found) {
    LockHolder hold(table->TableLock);
    return TextTableFind(table, classId, number, found);
}

int TextTableCopy(TextTable* table, FourCC classId, int number, WChar* dst, size_t capacity) {
    LockHolder hold(table->TableLock);
    int found;
    // Copying while the lock is held keeps another thread from replacing the text halfway.
    StrCopy(dst, capacity, TextTableFind(table, classId, number, &found));
    return found;
}

int TextTableEnumId(TextTable* table, FourCC classId, int n) {
    if (n < 0)
        return -1;
    LockHolder hold(table->TableLock);
    // INT_MIN sorts before every other number, so this is the first entry of the class or the
    // place where it would be. With numbers 3 and 7 at positions 5 and 6, n = 1 gives 7 and n = 2
    // gives -1.
    const int first = Locate(table, classId, INT_MIN, nullptr);
    // Subtracting first avoids the overflow that first + n could cause for a large n.
    if (n >= EntryCount(table) - first)
        return -1;
    const TextEntry* entry = EntryAt(table, first + n);
    return entry->Class == classId ? entry->Number : -1;
}

void TextTableClear(TextTable* table) {
    LockHolder hold(table->TableLock);
    // Entries and index go under one lock, so no locked reader meets a pointer to a freed entry.
    SmallHeapDestroy(&table->Heap);
    ArrayFree(&table->Index);
}

void TextTableDone(TextTable* table) {
    // This takes and releases the lock, so it has to come before the lock is destroyed.
    TextTableClear(table);
    LockDestroy(table->TableLock);
    table->TableLock = nullptr;
}

void TextTableRelocate(TextTable* table, const uint8_t* low, const uint8_t* high,
                       ptrdiff_t delta) {
    // Addresses are compared as integers because the slots may point into different blocks. A
    // negative delta works through unsigned wrap-around: 0x5000 with -0x1000 becomes 0x4000.
    const uintptr_t from = reinterpret_cast<uintptr_t>(low);
    const uintptr_t to = reinterpret_cast<uintptr_t>(high);
    for (TextEntry** slot = ArrayBegin<TextEntry*>(&table->Index);
         slot != ArrayEnd<TextEntry*>(&table->Index); ++slot) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(*slot);
        if (at >= from && at < to)
            *slot = reinterpret_cast<TextEntry*>(at + uintptr_t(delta));
    }
}
