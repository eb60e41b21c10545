#include "runtime/small_heap.h"

#include <cstring>

#include "runtime/small_heap_layout.h"

using smallheap::Element;
using smallheap::Load;
using smallheap::Store;

namespace {

constexpr size_t kPageListBlock = 128;

size_t UnitsOf(size_t bytes) { return (bytes + SMALLHEAP_UNIT - 1) / SMALLHEAP_UNIT; }

Array* Pages(const SmallHeap* heap) { return ArrayBegin<Array>(&heap->Pages); }

size_t PageCount(const SmallHeap* heap) { return ArrayCount<Array>(&heap->Pages); }

size_t BoundCount(const SmallHeap* heap) { return ArrayCount<uint16_t>(&heap->Bounds); }

// The largest free block page i may hold; a page without a bound may hold any.
size_t BoundOf(const SmallHeap* heap, size_t i)
{
    return i < BoundCount(heap) ? ArrayBegin<uint16_t>(&heap->Bounds)[i] : SMALLHEAP_UNITS;
}

void SetBound(SmallHeap* heap, size_t i, size_t units)
{
    if (i < BoundCount(heap))
        ArrayBegin<uint16_t>(&heap->Bounds)[i] = uint16_t(units);
}

// First fit in one page's free chain; null when no free block is large enough, with the largest
// free block in *largest.
void* TakeFromPage(uint8_t* page, size_t units, size_t* largest)
{
    size_t prev = smallheap::kHead;
    Element prevElement = Load(page, prev);
    size_t current = prev + prevElement.Distance;
    *largest = 0;
    for (;;) {
        const Element element = Load(page, current);
        if (element.Size > *largest)
            *largest = element.Size;
        if (element.Size == 0)
            return nullptr;  // the terminator
        if (element.Size >= units) {
            if (element.Size == units) {
                prevElement.Distance += element.Distance;
            } else {
                Store(page, current + units,
                      Element{element.Size - units, element.Distance - units});
                prevElement.Distance += units;
            }
            Store(page, prev, prevElement);
            return page + current * SMALLHEAP_UNIT;
        }
        prev = current;
        prevElement = element;
        current += element.Distance;
    }
}

// A new page whose first block is handed out at once.
void* TakeFromNewPage(SmallHeap* heap, size_t units)
{
    Array page = {};
    if (!ArrayReserve(&page, SMALLHEAP_PAGE, SMALLHEAP_PAGE))
        return nullptr;
    if (!ArrayAppend(&heap->Pages, &page, sizeof page, kPageListBlock)) {
        ArrayFree(&page);
        return nullptr;
    }
    // The new page's bound; once the bounds could not grow, later pages go without.
    if (BoundCount(heap) == PageCount(heap) - 1) {
        const uint16_t any = uint16_t(SMALLHEAP_UNITS);
        ArrayAppend(&heap->Bounds, &any, sizeof any, kPageListBlock);
    }
    Array* added = ArrayEnd<Array>(&heap->Pages) - 1;
    added->End = added->Begin + SMALLHEAP_PAGE;
    uint8_t* p = added->Begin;
    const size_t rest = smallheap::kTerminator - 1 - units;
    Store(p, smallheap::kHead, Element{0, units + 1});
    Store(p, units + 1, Element{rest, rest});
    Store(p, smallheap::kTerminator, Element{0, 0});
    return p + SMALLHEAP_UNIT;
}

}  // namespace

void* SmallHeapAlloc(SmallHeap* heap, size_t bytes)
{
    if (bytes == 0 || bytes > SMALLHEAP_MAX_BYTES)
        return nullptr;
    const size_t units = UnitsOf(bytes);
    for (size_t i = PageCount(heap); i-- > 0;) {
        if (BoundOf(heap, i) < units)
            continue;
        size_t largest;
        if (void* block = TakeFromPage(Pages(heap)[i].Begin, units, &largest))
            return block;
        SetBound(heap, i, largest);
    }
    return TakeFromNewPage(heap, units);
}

void SmallHeapFree(SmallHeap* heap, void* block, size_t bytes)
{
    const Array* found = SmallHeapFindPage(heap, block);
    const size_t units = UnitsOf(bytes);
    if (!found || units == 0)
        return;
    const size_t at = size_t(found - Pages(heap));
    uint8_t* page = found->Begin;
    const size_t index = size_t(static_cast<uint8_t*>(block) - page) / SMALLHEAP_UNIT;

    size_t prev = smallheap::kHead;
    Element prevElement = Load(page, prev);
    size_t next = prev + prevElement.Distance;
    while (next < index) {
        prev = next;
        prevElement = Load(page, next);
        next += prevElement.Distance;
    }
    Element freed{units, next - index};
    prevElement.Distance = index - prev;

    const Element nextElement = Load(page, next);
    if (freed.Size == freed.Distance && nextElement.Size != 0) {
        freed.Size += nextElement.Size;
        freed.Distance += nextElement.Distance;
    }
    size_t merged = freed.Size;
    if (prevElement.Size != 0 && prev + prevElement.Size == index) {
        prevElement.Size += freed.Size;
        prevElement.Distance += freed.Distance;
        merged = prevElement.Size;
    } else {
        Store(page, index, freed);
    }
    Store(page, prev, prevElement);
    if (merged > BoundOf(heap, at))
        SetBound(heap, at, merged);
}

void* SmallHeapRealloc(SmallHeap* heap, void* block, size_t oldBytes, size_t newBytes)
{
    if (block && UnitsOf(oldBytes) == UnitsOf(newBytes))
        return block;
    void* moved = SmallHeapAlloc(heap, newBytes);
    if (!moved)
        return nullptr;
    if (block) {
        memcpy(moved, block, oldBytes < newBytes ? oldBytes : newBytes);
        SmallHeapFree(heap, block, oldBytes);
    }
    return moved;
}

char16_t* SmallHeapStrDup(SmallHeap* heap, const char16_t* text)
{
    if (!text)
        text = u"";
    size_t length = 0;
    while (text[length])
        ++length;
    auto* copy = static_cast<char16_t*>(SmallHeapAlloc(heap, (length + 1) * sizeof(char16_t)));
    if (copy)
        memcpy(copy, text, (length + 1) * sizeof(char16_t));
    return copy;
}

const Array* SmallHeapFindPage(const SmallHeap* heap, const void* address)
{
    const auto a = reinterpret_cast<uintptr_t>(address);
    for (size_t i = 0; i < PageCount(heap); ++i) {
        const auto begin = reinterpret_cast<uintptr_t>(Pages(heap)[i].Begin);
        if (a >= begin && a - begin < SMALLHEAP_PAGE)
            return &Pages(heap)[i];
    }
    return nullptr;
}

void SmallHeapDestroy(SmallHeap* heap)
{
    for (size_t i = 0; i < PageCount(heap); ++i)
        ArrayFree(&Pages(heap)[i]);
    ArrayFree(&heap->Pages);
    ArrayFree(&heap->Bounds);
}
