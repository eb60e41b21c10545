// A host allocator for the decoder tests that places every block against PROT_NONE pages
// (mmap/mprotect): the block ends where an inaccessible page begins (rounded up to 16 bytes for
// alignment) and an inaccessible page precedes its first page, so a read or write past either
// end faults at once. Blocks can be sealed read-only to show that nothing writes them.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "h264/avc_decoder.h"

class AvcGuardedHeap {
public:
    AvcGuardedHeap() {
        Hook.Owner = this;
        AvcHostAllocator& Table = Hook.Table;
        Table.Alloc = [](AvcHostAllocator* self, size_t size) -> void* { return Of(self)->Allocate(size); };
        Table.Free = [](AvcHostAllocator* self, void* block) { Of(self)->Release(block); };
        Table.Realloc = [](AvcHostAllocator* self, void* block, size_t size) -> void* {
            AvcGuardedHeap* heap = Of(self);
            void* grown = heap->Allocate(size);
            if (grown && block) {
                const size_t old = heap->Blocks[block].Size;
                memcpy(grown, block, old < size ? old : size);
                heap->Release(block);
            }
            return grown;
        };
    }
    ~AvcGuardedHeap() {
        for (auto& [block, map] : Blocks)
            munmap(map.Base, map.Length);
    }
    AvcHostAllocator* Allocator() { return &Hook.Table; }
    int Live() const { return int(Blocks.size()); }

    // The live block that contains address, or null.
    void* BlockOf(const void* address) const {
        for (const auto& [block, map] : Blocks) {
            const char* start = static_cast<const char*>(block);
            if (address >= start && address < start + map.Size)
                return block;
        }
        return nullptr;
    }
    // Makes the pages of a live block read-only (or writable again).
    void Seal(void* block, bool readOnly) {
        const Mapping& map = Blocks.at(block);
        const size_t page = PageSize();
        mprotect(static_cast<char*>(map.Base) + page, map.Length - 2 * page,
                 readOnly ? PROT_READ : PROT_READ | PROT_WRITE);
    }

private:
    struct Mapping {
        void* Base;
        size_t Length;
        size_t Size;
    };

    static size_t PageSize() { return size_t(sysconf(_SC_PAGESIZE)); }
    static AvcGuardedHeap* Of(AvcHostAllocator* table) {
        return reinterpret_cast<HookRecord*>(table)->Owner;
    }

    void* Allocate(size_t size) {
        const size_t page = PageSize();
        const size_t rounded = (size + 15) & ~size_t(15);
        const size_t data = (rounded + page - 1) / page * page;
        const size_t length = data + 2 * page;
        void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return nullptr;
        char* first = static_cast<char*>(base);
        mprotect(first, page, PROT_NONE);
        mprotect(first + page + data, page, PROT_NONE);
        void* block = first + page + data - rounded;
        Blocks[block] = {base, length, size};
        return block;
    }
    void Release(void* block) {
        if (!block)
            return;
        auto it = Blocks.find(block);
        if (it == Blocks.end())
            return;
        munmap(it->second.Base, it->second.Length);
        Blocks.erase(it);
    }

    // The table handed to the decoder, first in a record that leads back to the heap.
    struct HookRecord {
        AvcHostAllocator Table;
        AvcGuardedHeap* Owner;
    };
    HookRecord Hook{};
    std::map<void*, Mapping> Blocks;
};
