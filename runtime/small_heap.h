// Small-block heap of 4096-byte pages, used as the context's small-object pool and by
// text tables. Blocks are counted in units of one pointer so that every block is
// pointer-aligned; allocated blocks carry no header (the size is given again at free).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/array.h"

constexpr size_t SMALLHEAP_PAGE = 4096;
constexpr size_t SMALLHEAP_UNIT = sizeof(void*);
constexpr size_t SMALLHEAP_UNITS = SMALLHEAP_PAGE / SMALLHEAP_UNIT;
// Largest block: every unit but the head, the terminator and one spare unit.
constexpr size_t SMALLHEAP_MAX_BYTES = (SMALLHEAP_UNITS - 3) * SMALLHEAP_UNIT;

// Called when a heap operation moves entries (none does today); kept for the owner.
using SmallHeapRelocateFn = void (*)(void* owner, uint8_t* low, uint8_t* high, ptrdiff_t delta);

struct SmallHeap {
    Array Pages;                 // Array of page Arrays, each exactly SMALLHEAP_PAGE bytes
    SmallHeapRelocateFn Relocate;
    void* RelocateOwner;
    // Per page (uint16_t): no free block of the page is larger, in units, so that a search
    // passes full pages by.
    Array Bounds;
    // Per run of SMALLHEAP_GROUP pages (uint16_t): the largest bound among them, so that a
    // search passes a run of full pages by with one comparison.
    Array Groups;
    // The page indices (uint32_t) in address order, for finding a block's page by bisection.
    Array Order;
};

constexpr size_t SMALLHEAP_GROUP = 64;

void* SmallHeapAlloc(SmallHeap* heap, size_t bytes);
void SmallHeapFree(SmallHeap* heap, void* block, size_t bytes);
void* SmallHeapRealloc(SmallHeap* heap, void* block, size_t oldBytes, size_t newBytes);
char16_t* SmallHeapStrDup(SmallHeap* heap, const char16_t* text);
const Array* SmallHeapFindPage(const SmallHeap* heap, const void* address);
void SmallHeapDestroy(SmallHeap* heap);
