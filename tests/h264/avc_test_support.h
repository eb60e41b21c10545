// A host allocator over malloc for the decoder tests: it counts live blocks, and can fail a
// chosen call to show what the decoder does without memory.
#pragma once

#include <cstdlib>

#include "h264/avc_decoder.h"

class AvcTestHeap {
public:
    AvcTestHeap() {
        Table.Alloc = [](AvcHostAllocator* self, size_t size) -> void* {
            AvcTestHeap* heap = Of(self);
            if (heap->Failing())
                return nullptr;
            void* block = std::malloc(size);
            heap->LiveBlocks += block != nullptr;
            return block;
        };
        Table.Free = [](AvcHostAllocator* self, void* block) {
            if (block) {
                Of(self)->LiveBlocks--;
                std::free(block);
            }
        };
        Table.Realloc = [](AvcHostAllocator* self, void* block, size_t size) -> void* {
            AvcTestHeap* heap = Of(self);
            if (heap->Failing())
                return nullptr;
            void* grown = std::realloc(block, size);
            heap->LiveBlocks += grown && !block;
            return grown;
        };
    }
    AvcHostAllocator* Allocator() { return &Table; }
    int Live() const { return LiveBlocks; }
    int Calls() const { return CallCount; }
    // The call after n more successful ones fails, and every one after it too when sticky;
    // n < 0: none fails.
    void FailAfter(int n, bool sticky = true) {
        FailAt = n < 0 ? -1 : CallCount + n;
        Sticky = sticky;
    }

private:
    static AvcTestHeap* Of(AvcHostAllocator* table) {
        return reinterpret_cast<AvcTestHeap*>(reinterpret_cast<char*>(table) - offsetof(AvcTestHeap, Table));
    }
    bool Failing() {
        int call = CallCount++;
        return FailAt >= 0 && (call == FailAt || (Sticky && call > FailAt));
    }

    AvcHostAllocator Table{};
    int LiveBlocks = 0;
    int CallCount = 0;
    int FailAt = -1;
    bool Sticky = true;
};
