// The small-block heap of 4096-byte pages (the context's pool, text tables).
#include "runtime/small_heap.h"

#include <cstring>

#include "runtime/small_heap_layout.h"

using smallheap::Element;
using smallheap::Load;
using smallheap::Store;

namespace {

// Serves small blocks out of 4096-byte pages, each threaded by an address-ordered chain of free
// blocks stored in the free memory itself. An allocation walks groups, then pages, from the newest
// back, using upper bounds to skip those that cannot fit, and opens a new page when none can. A
// free finds the page by bisection over the address order, relinks the block and merges it with
// free neighbours. Pages, Bounds, Groups and Order must stay in step: a page keeps its index for
// life, and only Order is sorted.
constexpr size_t kPageListBlock = 128;

// Rounds up to whole units: with 8-byte units, 9 bytes take 2. Zero bytes give 0 units, which
// callers have to handle themselves.
size_t UnitsOf(size_t bytes) { return (bytes + SMALLHEAP_UNIT - 1) / SMALLHEAP_UNIT; }

Array* Pages(const SmallHeap* heap) { return ArrayBegin<Array>(&heap->Pages); }

size_t PageCount(const SmallHeap* heap) { return ArrayCount<Array>(&heap->Pages); }

uint16_t* Bounds(const SmallHeap* heap) { return ArrayBegin<uint16_t>(&heap->Bounds); }

uint16_t* Groups(const SmallHeap* heap) { return ArrayBegin<uint16_t>(&heap->Groups); }

// Page i's bound becomes `units`; its group's largest bound follows, up at once, down by a look
// over the group's pages when the page held that largest bound.
void SetBound(SmallHeap* heap, size_t i, size_t units)
{
    // A bound may be too high, which costs a wasted walk, but must not be too low, or free space
    // would be passed over.
    uint16_t* bounds = Bounds(heap);
    const size_t old = bounds[i];
    bounds[i] = uint16_t(units);
    uint16_t& group = Groups(heap)[i / SMALLHEAP_GROUP];
    if (units >= group) {
        group = uint16_t(units);
    } else if (old == group) {
        // Another page may share the old maximum, so the group is looked over again. The last
        // group can be partly filled, hence the cap at the page count.
        const size_t first = i / SMALLHEAP_GROUP * SMALLHEAP_GROUP;
        const size_t last = first + SMALLHEAP_GROUP < PageCount(heap) ? first + SMALLHEAP_GROUP
                                                                     : PageCount(heap);
        uint16_t largest = 0;
        for (size_t k = first; k < last; ++k)
            largest = bounds[k] > largest ? bounds[k] : largest;
        group = largest;
    }
}

// First fit in one page's free chain; null when no free block is large enough, with the largest
// free block in *largest.
void* TakeFromPage(uint8_t* page, size_t units, size_t* largest)
{
    // The head serves as the first predecessor, so taking the first free block needs no special
    // case.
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
                // An exact fit drops out of the chain: the predecessor's distance now spans the
                // block and the gap behind it.
                prevElement.Distance += element.Distance;
            } else {
                // The front is handed out and the rest stays free. Taking 4 units from a block at
                // 20 with size 10 and distance 12 leaves one at 24 with size 6 and distance 8,
                // still reaching 32.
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

// A new page whose first block is handed out at once. Every list that gains an entry is grown
// first, so that a failure leaves the heap as it was.
void* TakeFromNewPage(SmallHeap* heap, size_t units)
{
    const size_t count = PageCount(heap);
    // Order holds 32-bit page indices, so the count has to stay within that range.
    if (count >= UINT32_MAX ||
        !ArrayReserve(&heap->Pages, (count + 1) * sizeof(Array), kPageListBlock * sizeof(Array)) ||
        !ArrayReserve(&heap->Bounds, (count + 1) * sizeof(uint16_t), kPageListBlock) ||
        !ArrayReserve(&heap->Order, (count + 1) * sizeof(uint32_t), kPageListBlock) ||
        !ArrayReserve(&heap->Groups, (count / SMALLHEAP_GROUP + 1) * sizeof(uint16_t), kPageListBlock))
        return nullptr;
    Array page = {};
    if (!ArrayReserve(&page, SMALLHEAP_PAGE, SMALLHEAP_PAGE))
        return nullptr;
    page.End = page.Begin + SMALLHEAP_PAGE;
    ArrayAppend(&heap->Pages, &page, sizeof page, 0);
    // The page's full unit count exceeds any request, so it is a valid bound until a failed search
    // measures the real one.
    const uint16_t any = uint16_t(SMALLHEAP_UNITS);
    ArrayAppend(&heap->Bounds, &any, sizeof any, 0);
    // The first page of each run of 64 adds a group entry: page 64 opens group 1, and page 65 only
    // raises it.
    if (count % SMALLHEAP_GROUP == 0)
        ArrayAppend(&heap->Groups, &any, sizeof any, 0);
    else
        Groups(heap)[count / SMALLHEAP_GROUP] = any;
    // The new page's place in address order.
    const uint32_t* order = ArrayBegin<uint32_t>(&heap->Order);
    size_t low = 0, high = count;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (reinterpret_cast<uintptr_t>(Pages(heap)[order[mid]].Begin) < reinterpret_cast<uintptr_t>(page.Begin))
            low = mid + 1;
        else
            high = mid;
    }
    const uint32_t index = uint32_t(count);
    ArrayInsert(&heap->Order, low * sizeof index, &index, sizeof index, 0);

    uint8_t* p = page.Begin;
    // The largest request still leaves one free unit here: with 512 units to a page, 509 give a
    // rest of 1. The spare unit in SMALLHEAP_MAX_BYTES is what keeps this from reaching 0, the
    // size that marks a terminator.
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
    // First fit from the newest page back, passing pages and runs of pages that cannot hold it.
    const size_t count = PageCount(heap);
    // This pointer stays valid through the loop because SetBound changes entries in place and does
    // not grow the list.
    const uint16_t* bounds = Bounds(heap);
    for (size_t g = (count + SMALLHEAP_GROUP - 1) / SMALLHEAP_GROUP; g-- > 0;) {
        if (Groups(heap)[g] < units)
            continue;
        const size_t first = g * SMALLHEAP_GROUP;
        for (size_t i = first + SMALLHEAP_GROUP < count ? first + SMALLHEAP_GROUP : count; i-- > first;) {
            if (bounds[i] < units)
                continue;
            size_t largest;
            if (void* block = TakeFromPage(Pages(heap)[i].Begin, units, &largest))
                return block;
            // The failed walk has seen every free block of the page, so its largest size becomes
            // the exact bound and later requests of this size skip the page.
            SetBound(heap, i, largest);
        }
    }
    return TakeFromNewPage(heap, units);
}

// The caller must pass the size it asked for, or one that rounds to the same units, because the
// block has no header. An address outside the pages is ignored.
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
    // Stops at the first free element behind the block; the terminator ends the walk when there is
    // none. prev is then the nearest free element before it, or the head.
    while (next < index) {
        prev = next;
        prevElement = Load(page, next);
        next += prevElement.Distance;
    }
    Element freed{units, next - index};
    prevElement.Distance = index - prev;

    const Element nextElement = Load(page, next);
    // Size equal to distance means that the next free element begins right where this block ends.
    if (freed.Size == freed.Distance && nextElement.Size != 0) {
        freed.Size += nextElement.Size;
        freed.Distance += nextElement.Distance;
    }
    size_t merged = freed.Size;
    // Freeing 4 units at 10 between free blocks at 6 (size 4) and 14 (size 3, distance 20) first
    // gives size 7 and distance 24, then a single block at 6 with size 11 and distance 28, still
    // reaching 34.
    if (prevElement.Size != 0 && prev + prevElement.Size == index) {
        prevElement.Size += freed.Size;
        prevElement.Distance += freed.Distance;
        merged = prevElement.Size;
    } else {
        Store(page, index, freed);
    }
    Store(page, prev, prevElement);
    // A free can only raise the bound; a smaller merged block leaves the old one valid.
    if (merged > Bounds(heap)[at])
        SetBound(heap, at, merged);
}

void* SmallHeapRealloc(SmallHeap* heap, void* block, size_t oldBytes, size_t newBytes)
{
    // Sizes that round to the same units share the block, so 9 and 16 bytes need no move with
    // 8-byte units. Shrinking by a whole unit does move it.
    if (block && UnitsOf(oldBytes) == UnitsOf(newBytes))
        return block;
    void* moved = SmallHeapAlloc(heap, newBytes);
    // On failure, which includes a new size of 0, the old block stays allocated and belongs to the
    // caller.
    if (!moved)
        return nullptr;
    if (block) {
        memcpy(moved, block, oldBytes < newBytes ? oldBytes : newBytes);
        // Freed after the copy, since freeing may write a chain element over the block's first
        // unit.
        SmallHeapFree(heap, block, oldBytes);
    }
    return moved;
}

// Null is copied as an empty string. The copy is released with (length + 1) * 2 bytes, and text
// too long for one block gives null.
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
    // The last page in address order that begins at or below the address.
    const auto a = reinterpret_cast<uintptr_t>(address);
    const uint32_t* order = ArrayBegin<uint32_t>(&heap->Order);
    size_t low = 0, high = ArrayCount<uint32_t>(&heap->Order);
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (reinterpret_cast<uintptr_t>(Pages(heap)[order[mid]].Begin) <= a)
            low = mid + 1;
        else
            high = mid;
    }
    // Either the heap has no pages or the address lies below them all.
    if (low == 0)
        return nullptr;
    const Array* page = &Pages(heap)[order[low - 1]];
    return a - reinterpret_cast<uintptr_t>(page->Begin) < SMALLHEAP_PAGE ? page : nullptr;
}

void SmallHeapDestroy(SmallHeap* heap)
{
    // The pages go first, because Pages holds the arrays that own them.
    for (size_t i = 0; i < PageCount(heap); ++i)
        ArrayFree(&Pages(heap)[i]);
    ArrayFree(&heap->Pages);
    ArrayFree(&heap->Bounds);
    ArrayFree(&heap->Groups);
    ArrayFree(&heap->Order);
}
