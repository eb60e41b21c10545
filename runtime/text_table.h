// Text tables: texts keyed by (class FourCC, number), kept sorted for lookup. The global
// language table, the player's tags and the metadata reader's facts all use them.
//
// Every operation except TextTableFind takes the table's lock, so a table may be read from
// any thread while another fills it. A text pointer handed out stays valid only until that
// text is replaced or removed; keep a copy (TextTableCopy) across a reload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/array.h"
#include "runtime/small_heap.h"
#include "runtime/str.h"
#include "runtime/sync.h"

// Header of an entry; the terminated text follows it in the same heap block.
struct TextEntry {
    FourCC Class;
    int32_t Number;
};

inline const WChar* TextEntryText(const TextEntry* entry) {
    return reinterpret_cast<const WChar*>(entry + 1);
}

struct TextTable {
    SmallHeap Heap;     // the entries; its relocation hook is TextTableRelocate
    Array Index;        // TextEntry pointers in TextEntryCompare order
    Lock TableLock;     // null for a table made without a lock
};

// Reserves capacityBytes of index, creates the lock when locked is 1 and sets the heap's
// relocation hook.
void TextTableInit(TextTable* table, size_t capacityBytes, int locked);
// Stores, replaces or removes (null or empty text) the text of a key. With english set an
// existing text is kept: English only fills in what the current language lacks. Returns 0,
// or ERR_OUTOFMEMORY when the text could not be stored (the key then has no text).
int TextTableSet(TextTable* table, int english, FourCC classId, int number, const WChar* text);
// The text, or the empty string; found (may be null) tells which. Takes no lock.
const WChar* TextTableFind(const TextTable* table, FourCC classId, int number, int* found);
// As TextTableFind, under the lock.
const WChar* TextTableGet(TextTable* table, FourCC classId, int number, int* found);
// Copies the text (truncated, terminated) into dst; 1 when found, else 0 with dst empty.
int TextTableCopy(TextTable* table, FourCC classId, int number, WChar* dst, size_t capacity);
// The number of the n-th text of a class in ascending number order, -1 past the last.
int TextTableEnumId(TextTable* table, FourCC classId, int n);
// Frees every entry and the index; the table stays usable.
void TextTableClear(TextTable* table);
// Clears the table and destroys its lock.
void TextTableDone(TextTable* table);

// Index order over two TextEntry pointer slots: class unsigned, then number signed.
int TextEntryCompare(void* unused, const void* element, const void* key);
// Adds delta to every index pointer in [low, high): the heap's hook for moved entries.
void TextTableRelocate(TextTable* table, const uint8_t* low, const uint8_t* high, ptrdiff_t delta);
