// Memory that devices reach by physical address: allocations with their physical ranges,
// and a cache of 16 mappings of physical ranges (device registers, frame buffers). Cached
// memory gets write-combining page attributes on XScale and ARMv6 cores. Safe to use from
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct PhysRange {
    uintptr_t Physical;
    size_t Size;
    uintptr_t Handle;  // 0 locked pages, 1 a physical-memory library block, else AllocPhysMem's
};

// Binds the device's functions for the allocation strategy of its profile.
void PhysMemInit();
// Releases every cached mapping, the bindings and the large-block chunk table.
void PhysMemDone();

// count goes in as the room of ranges and comes back as the number filled (0 on failure).
void* PhysMemAlloc(size_t size, PhysRange* ranges, int* count, int cached);
void PhysMemFree(void* pointer, const PhysRange* ranges, int count);

// A pointer to the physical address, from the cache when an entry of the same attribute
// covers the range; null when it cannot be mapped.
void* PhysMemMap(uintptr_t physical, size_t size, int cached);
// Drops one use; the mapping stays cached. Returns pointer.
void* PhysMemUnmap(void* pointer);
// Maps the ranges (page aligned) one behind the other into one virtual range.
void* PhysMemMapList(const PhysRange* ranges, int count, int cached);

// For tests: the use count of the cached mapping holding pointer, -1 when none does.
int PhysMemUseCount(const void* pointer);
