// Growable byte arrays with sorted search, sorting and shuffling.
#include "runtime/array.h"

#include <cstring>

#include "host/os/heap.h"

namespace {

// ArrayReserve is the one place that reallocates: append, insert, string append, resize and copy
// call it first and move End only after it succeeds. Offsets and sizes are in bytes, while search
// and sort work with element indexes and a given element size. ArrayFind supplies the position
// that sorted insertion and removal by key act on, so an array searched with a compare function
// must already be in that function's order. Pointers into the storage go stale whenever a call
// grows it.
constexpr size_t kFirstBlock = 16;
constexpr size_t kLastBlock = 0x4000;
// Ranges of 4-byte elements up to this many are left to the final insertion sort.
constexpr int kQuickSortCutoff = 17;

uint8_t* At(const Array* arr, size_t elementSize, int index)
{
    return arr->Begin + size_t(index) * elementSize;
}

// A negative count stands for the whole elements in use, so 10 bytes of 4-byte elements give 2.
// The zero test keeps the division from failing.
int ElementCount(const Array* arr, int count, size_t elementSize)
{
    if (elementSize == 0)
        return 0;
    return count < 0 ? int(ArraySize(arr) / elementSize) : count;
}

// Swaps two elements of any size through a small buffer.
void Swap(uint8_t* a, uint8_t* b, size_t size)
{
    // Going through memcpy means that the elements need not be aligned.
    if (size == 4) {
        uint32_t x, y;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        memcpy(a, &y, 4);
        memcpy(b, &x, 4);
        return;
    }
    // Larger elements move in pieces: 100 bytes go as 64 and then 36.
    uint8_t buffer[64];
    while (size > 0) {
        const size_t n = size < sizeof buffer ? size : sizeof buffer;
        memcpy(buffer, a, n);
        memcpy(a, b, n);
        memcpy(b, buffer, n);
        a += n;
        b += n;
        size -= n;
    }
}

// Borrows the array's storage for one sort, so the array must not grow meanwhile. Compare receives
// two elements here, the second in the place of the key.
struct Sorter {
    uint8_t* Begin;
    size_t Size;
    ArrayCompareFn Compare;
    void* Context;

    uint8_t* At(int i) const { return Begin + size_t(i) * Size; }
    int Cmp(int i, int j) const { return Compare(Context, At(i), At(j)); }

    // Moves each element back past the greater ones before it (equal ones keep their place).
    void InsertionSort(int count) const
    {
        // Reversed input takes quadratic time here. After QuickSort an element is at most a short
        // range away from its place, which keeps this pass cheap.
        for (int i = 1; i < count; ++i)
            for (int j = i; j > 0 && Cmp(j - 1, j) > 0; --j)
                Swap(At(j - 1), At(j), Size);
    }

    // Gives an index, not a value: for values 5, 9, 7 at a, b, c it returns c.
    int MedianOfThree(int a, int b, int c) const
    {
        if (Cmp(a, b) < 0) {
            if (Cmp(b, c) < 0)
                return b;
            return Cmp(a, c) < 0 ? c : a;
        }
        if (Cmp(a, c) < 0)
            return a;
        return Cmp(b, c) < 0 ? c : b;
    }

    // Partitions ranges of more than kQuickSortCutoff elements (first..last inclusive)
    // around the median of three; recursion on the smaller part, iteration on the larger.
    void QuickSort(int first, int last) const
    {
        while (last - first + 1 > kQuickSortCutoff) {
            // The pivot waits at first, outside both scans, so its index stays valid while other
            // elements are swapped.
            Swap(At(first), At(MedianOfThree(first, first + (last - first) / 2, last)), Size);
            int i = first;
            int j = last + 1;
            for (;;) {
                // Elements equal to the pivot (at first) stop both scans.
                do
                    ++i;
                while (i <= last && Cmp(i, first) < 0);
                // No bound is needed: at the latest this scan stops at first, where the pivot
                // equals itself.
                do
                    --j;
                while (Cmp(j, first) > 0);
                if (i >= j)
                    break;
                Swap(At(i), At(j), Size);
            }
            // j now marks the last element not greater than the pivot, so this swap puts the pivot
            // in its final place and neither part includes it again.
            Swap(At(first), At(j), Size);
            // Recursing only into the smaller part keeps the stack depth logarithmic, even when
            // the splits are uneven.
            if (j - first < last - j) {
                if (j - first > kQuickSortCutoff)
                    QuickSort(first, j - 1);
                first = j + 1;
            } else {
                if (last - j > kQuickSortCutoff)
                    QuickSort(j + 1, last);
                last = j - 1;
            }
        }
    }
};

}  // namespace

// Capacity never shrinks here. With block 0, a size of 200 doubles the block from 16 to 32, as 200
// / 8 = 25 is at least 16 but below 32, and the capacity becomes 224.
int ArrayReserve(Array* arr, size_t size, size_t block)
{
    if (size <= arr->Capacity)
        return 1;
    if (block == 0) {
        block = kFirstBlock;
        while (size / 8 >= block && block < kLastBlock)
            block *= 2;
    }
    if (size > SIZE_MAX - block)
        return 0;
    const size_t capacity = (size + block - 1) / block * block;
    // Taken before the reallocation, since End still points into the old storage.
    const size_t used = ArraySize(arr);
    auto* begin = static_cast<uint8_t*>(host::HeapReAlloc(arr->Begin, capacity));
    if (!begin)
        return 0;
    arr->Begin = begin;
    arr->End = begin + used;
    arr->Capacity = capacity;
    return 1;
}

// Null data still adds length bytes, left unset for the caller to fill. Data must not lie in this
// array, because growing may move the storage.
int ArrayAppend(Array* arr, const void* data, size_t length, size_t block)
{
    const size_t used = ArraySize(arr);
    if (length > SIZE_MAX - used || !ArrayReserve(arr, used + length, block))
        return 0;
    if (data && length)
        memcpy(arr->End, data, length);
    arr->End += length;
    return 1;
}

// An offset equal to the used size appends; a greater one fails. Null data opens a gap whose bytes
// are not cleared.
int ArrayInsert(Array* arr, size_t offset, const void* data, size_t length, size_t block)
{
    const size_t used = ArraySize(arr);
    if (offset > used || length > SIZE_MAX - used || !ArrayReserve(arr, used + length, block))
        return 0;
    if (length) {
        memmove(arr->Begin + offset + length, arr->Begin + offset, used - offset);
        if (data)
            memcpy(arr->Begin + offset, data, length);
    }
    arr->End += length;
    return 1;
}

// Without join each string keeps its own terminator, and null text adds a lone one. With join the
// previous terminator is overwritten: "ab" and then "cd" take 10 bytes, not 12.
int ArrayAppendString(Array* arr, const char16_t* text, int join, size_t block)
{
    size_t length = 0;
    while (text && text[length])
        ++length;
    if (join && length == 0)
        return 1;
    size_t drop = 0;
    const size_t used = ArraySize(arr);
    if (join && used >= sizeof(char16_t)) {
        char16_t last;
        memcpy(&last, arr->End - sizeof last, sizeof last);
        if (last == 0)
            drop = sizeof last;
    }
    const size_t bytes = (length + 1) * sizeof(char16_t);
    if (!ArrayReserve(arr, used - drop + bytes, block))
        return 0;
    // The old terminator is dropped only once the room is certain, so a failure leaves the earlier
    // string ended.
    arr->End -= drop;
    if (length)
        memcpy(arr->End, text, length * sizeof(char16_t));
    memset(arr->End + length * sizeof(char16_t), 0, sizeof(char16_t));
    arr->End += bytes;
    return 1;
}

// Bytes gained by growing are not cleared, and shrinking keeps the capacity.
int ArraySetSize(Array* arr, size_t size, size_t block)
{
    if (!ArrayReserve(arr, size, block))
        return 0;
    arr->End = arr->Begin + size;
    return 1;
}

void ArrayRemoveBack(Array* arr, size_t bytes)
{
    const size_t used = ArraySize(arr);
    arr->End -= bytes < used ? bytes : used;
}

// An offset at or past the end does nothing, and the length is cut to what follows: removing 5
// bytes at offset 8 of 10 removes 2.
void ArrayRemove(Array* arr, size_t offset, size_t bytes)
{
    const size_t used = ArraySize(arr);
    if (offset >= used)
        return;
    if (bytes > used - offset)
        bytes = used - offset;
    memmove(arr->Begin + offset, arr->Begin + offset + bytes, used - offset - bytes);
    arr->End -= bytes;
}

// Keeps the storage for reuse, unlike ArrayFree.
void ArrayClear(Array* arr) { arr->End = arr->Begin; }

void ArrayFree(Array* arr)
{
    host::HeapFree(arr->Begin);
    arr->Begin = nullptr;
    arr->End = nullptr;
    arr->Capacity = 0;
}

void ArrayZero(Array* arr)
{
    if (ArraySize(arr))
        memset(arr->Begin, 0, ArraySize(arr));
}

// A null array counts as empty.
size_t ArraySize(const Array* arr) { return arr ? size_t(arr->End - arr->Begin) : 0; }

int ArrayCopy(Array* dst, const Array* src)
{
    if (dst == src)
        return 1;
    const size_t size = ArraySize(src);
    if (!ArrayReserve(dst, size, 0))
        return 0;
    if (size)
        memcpy(dst->Begin, src->Begin, size);
    dst->End = dst->Begin + size;
    return 1;
}

int ArrayEqual(const Array* a, const Array* b)
{
    const size_t size = ArraySize(a);
    return size == ArraySize(b) && (size == 0 || memcmp(a->Begin, b->Begin, size) == 0);
}

// For 10, 20, 30 and key 25 the binary search ends at index 2 with found 0, the place to insert.
// Among equal elements any one may be hit. Without a compare function the bytes are searched in
// order, and a miss gives count.
int ArrayFind(const Array* arr, int count, size_t elementSize, const void* key,
              ArrayCompareFn compare, void* context, int* found)
{
    count = ElementCount(arr, count, elementSize);
    int index = 0;
    bool hit = false;
    if (compare) {
        int low = 0;
        int high = count;
        while (low < high && !hit) {
            const int middle = low + (high - low) / 2;
            const int order = compare(context, At(arr, elementSize, middle), key);
            if (order == 0) {
                low = middle;
                hit = true;
            } else if (order < 0) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        index = low;
    } else {
        while (index < count && memcmp(At(arr, elementSize, index), key, elementSize) != 0)
            ++index;
        hit = index < count;
    }
    if (found)
        *found = hit;
    return index;
}

// An equal element is overwritten in place rather than duplicated. Returns the index, or -1 when
// the memory cannot be had.
int ArrayInsertSorted(Array* arr, int count, size_t elementSize, const void* key,
                      ArrayCompareFn compare, void* context, size_t block)
{
    int found;
    const int index = ArrayFind(arr, count, elementSize, key, compare, context, &found);
    if (found) {
        memcpy(At(arr, elementSize, index), key, elementSize);
        return index;
    }
    if (!ArrayInsert(arr, size_t(index) * elementSize, key, elementSize, block))
        return -1;
    return index;
}

// Removes at most one element, even if several equal the key.
int ArrayRemoveKey(Array* arr, int count, size_t elementSize, const void* key,
                   ArrayCompareFn compare, void* context)
{
    int found;
    const int index = ArrayFind(arr, count, elementSize, key, compare, context, &found);
    if (found)
        ArrayRemove(arr, size_t(index) * elementSize, elementSize);
    return found;
}

void ArraySort(Array* arr, int count, size_t elementSize, ArrayCompareFn compare, void* context,
               int unique)
{
    count = ElementCount(arr, count, elementSize);
    if (count < 2)
        return;
    const Sorter sorter{arr->Begin, elementSize, compare, context};
    // Only 4-byte elements are partitioned first, which may reorder equal ones; other sizes keep
    // their order.
    if (elementSize == 4)
        sorter.QuickSort(0, count - 1);
    sorter.InsertionSort(count);
    if (!unique)
        return;
    // Keep the first element of each run of equal ones.
    int kept = 1;
    // Compares with the last element kept: 5, 5, 7, 9, 9 becomes 5, 7, 9 with kept at 3.
    for (int i = 1; i < count; ++i) {
        if (sorter.Cmp(kept - 1, i) != 0) {
            if (kept != i)
                memcpy(sorter.At(kept), sorter.At(i), elementSize);
            ++kept;
        }
    }
    // Elements beyond an explicit count move down behind the kept ones.
    ArrayRemove(arr, size_t(kept) * elementSize, size_t(count - kept) * elementSize);
}

void ArrayShuffle(Array* arr, size_t elementSize, uint32_t seed)
{
    if (elementSize == 0)
        return;
    const size_t count = ArraySize(arr) / elementSize;
    uint32_t x = seed;
    for (size_t i = 0; i < count; ++i) {
        // The product wraps at 32 bits, so the same seed and count give the same order.
        x = x * 134775813u + 2428929u;
        const size_t j = x % uint32_t(count);
        if (i != j)
            Swap(arr->Begin + i * elementSize, arr->Begin + j * elementSize, elementSize);
    }
}
