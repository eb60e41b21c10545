// Inside a small-heap page (for small_heap.cpp and its tests only). A page is
// SMALLHEAP_UNITS units of one pointer each: unit 0 is the head of the free chain, the last
// unit the terminator (0), the units between hold blocks. A free block's first unit holds
// its size in units (low half) and the distance in units to the next free element (high
// half); the chain runs in address order from the head (size 0) to the terminator.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/small_heap.h"

namespace smallheap {

using Unit = uintptr_t;
static_assert(sizeof(Unit) == SMALLHEAP_UNIT);

constexpr unsigned kHalfBits = sizeof(Unit) * 4;
constexpr Unit kHalfMask = (Unit(1) << kHalfBits) - 1;
static_assert(SMALLHEAP_UNITS <= kHalfMask, "sizes and distances fit a half unit");

constexpr size_t kHead = 0;
constexpr size_t kTerminator = SMALLHEAP_UNITS - 1;

struct Element {
    size_t Size;      // 0 for the head and the terminator
    size_t Distance;  // to the next element; 0 for the terminator
};

// Units are read and written bytewise: the same memory holds the callers' data while
// allocated.
inline Element Load(const uint8_t* page, size_t index)
{
    Unit unit;
    memcpy(&unit, page + index * SMALLHEAP_UNIT, sizeof unit);
    return Element{size_t(unit & kHalfMask), size_t(unit >> kHalfBits)};
}

inline void Store(uint8_t* page, size_t index, Element element)
{
    const Unit unit = Unit(element.Size) | Unit(element.Distance) << kHalfBits;
    memcpy(page + index * SMALLHEAP_UNIT, &unit, sizeof unit);
}

}  // namespace smallheap
