// Large buffers: 32 KiB slots carved out of 256 KiB chunks, other sizes as allocations of
// their own. Safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct LargeBlock {
    void* Ptr;
    uintptr_t Slot;  // chunk index x 256 + slot + 1; 0 for a block of its own
};

constexpr size_t LARGE_BLOCK_SLOT = 0x8000;
constexpr size_t LARGE_BLOCK_CHUNK = 0x40000;

// Returns 1 with the block filled, else 0. With reserve set the request is refused while the
// available memory is below size + 320 KiB, and a slot may open a new chunk; without it a
// failed allocation asks the nodes to release memory and tries again while they free some.
int LargeBlockAlloc(size_t size, LargeBlock* block, int reserve);
// A slot of a partly used chunk; with allowNewChunk a free or new chunk is opened when none
// is partly used. 1 when a slot was given.
int LargeBlockAllocSlot(LargeBlock* block, int allowNewChunk);
// Null does nothing; the block becomes {null, 0}.
void LargeBlockFree(LargeBlock* block);
void LargeBlockWrite(LargeBlock* block, size_t offset, const void* data, size_t length);
// Frees the chunk table (its chunks must be free).
void LargeBlockDone();
