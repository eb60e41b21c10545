// Growable byte array with sorted search, sorting and shuffling.
#pragma once

#include <cstddef>
#include <cstdint>

struct Array {
    uint8_t* Begin;     // null while no storage
    uint8_t* End;       // bytes in use end here
    size_t Capacity;    // bytes allocated
};

// Compare callbacks answer negative, 0 or positive as element <, =, > key.
using ArrayCompareFn = int (*)(void* context, const void* element, const void* key);

// "block" is the growth block in bytes; 0 picks it automatically (16, doubled while the
// needed size is at least 8 x block and block < 0x4000). Functions answering 1/0 leave
// the array unchanged when the memory cannot be had.
int ArrayReserve(Array* arr, size_t size, size_t block);
int ArrayAppend(Array* arr, const void* data, size_t length, size_t block);
int ArrayInsert(Array* arr, size_t offset, const void* data, size_t length, size_t block);
int ArrayAppendString(Array* arr, const char16_t* text, int join, size_t block);
int ArraySetSize(Array* arr, size_t size, size_t block);
void ArrayRemoveBack(Array* arr, size_t bytes);
void ArrayRemove(Array* arr, size_t offset, size_t bytes);
void ArrayClear(Array* arr);
void ArrayFree(Array* arr);
void ArrayZero(Array* arr);
size_t ArraySize(const Array* arr);
int ArrayCopy(Array* dst, const Array* src);
int ArrayEqual(const Array* a, const Array* b);

// count -1 means every element in use.
int ArrayFind(const Array* arr, int count, size_t elementSize, const void* key,
              ArrayCompareFn compare, void* context, int* found);
int ArrayInsertSorted(Array* arr, int count, size_t elementSize, const void* key,
                      ArrayCompareFn compare, void* context, size_t block);
int ArrayRemoveKey(Array* arr, int count, size_t elementSize, const void* key,
                   ArrayCompareFn compare, void* context);
void ArraySort(Array* arr, int count, size_t elementSize, ArrayCompareFn compare,
               void* context, int unique);
void ArrayShuffle(Array* arr, size_t elementSize, uint32_t seed);

template <class T> inline T* ArrayBegin(const Array* a) { return reinterpret_cast<T*>(a->Begin); }
template <class T> inline T* ArrayEnd(const Array* a) { return reinterpret_cast<T*>(a->End); }
template <class T> inline size_t ArrayCount(const Array* a) { return ArraySize(a) / sizeof(T); }
