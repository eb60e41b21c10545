// Large buffers: 32 KiB slots in 256 KiB chunks.
#include "platform/large_block.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "framework/node_broadcast.h"
#include "host/device/phys_mem.h"
#include "platform/memory_info.h"

namespace {

// Hands out read-write memory and takes it back. A request of exactly one slot goes from
// LargeBlockAlloc to LargeBlockAllocSlot, which calls LargeBlockAlloc again with the chunk size
// when it needs a new chunk. The Slot value stored in the block leads LargeBlockFree back to the
// chunk and its bit.
constexpr uint64_t RESERVE_MARGIN = 0x50000;

struct Chunk {
    // A null Ptr marks an entry without memory, ready for reuse.
    LargeBlock Block;
    uint8_t Used;  // bit n: slot n in use
};

// One lock for the chunk table. It is never held while the nodes release memory, since their
// handlers may free blocks.
std::mutex TableLock;
// Entries are emptied but not erased when a chunk goes, since the Slot of other blocks holds their
// index.
std::vector<Chunk> Chunks;

void* Commit(size_t size)
{
    return host::VirtualAlloc(nullptr, size, host::MEM_RESERVE | host::MEM_COMMIT,
                              host::PAGE_READWRITE);
}

// Takes the lowest free slot of chunk index; the lock is held.
void TakeSlot(size_t index, LargeBlock* block)
{
    Chunk& chunk = Chunks[index];
    size_t n = 0;
    // Needs at least one clear bit. With Used 0x05 in chunk 2, n becomes 1, Used 0x07 and Slot 2 *
    // 256 + 1 + 1 = 514.
    while (chunk.Used & (1u << n))
        n++;
    chunk.Used = static_cast<uint8_t>(chunk.Used | (1u << n));
    block->Ptr = static_cast<char*>(chunk.Block.Ptr) + n * LARGE_BLOCK_SLOT;
    block->Slot = index * 256 + n + 1;
}

}  // namespace

int LargeBlockAllocSlot(LargeBlock* block, int allowNewChunk)
{
    {
        std::lock_guard<std::mutex> hold(TableLock);
        for (size_t i = 0; i < Chunks.size(); i++) {
            // Used 0 belongs to entries whose memory is gone, so they must not give slots.
            if (Chunks[i].Used != 0 && Chunks[i].Used != 0xFF) {
                TakeSlot(i, block);
                return 1;
            }
        }
    }
    if (!allowNewChunk)
        return 0;
    LargeBlock chunk;
    // Called without the lock; the chunk size differs from the slot size, so the call does not
    // come back here.
    if (!LargeBlockAlloc(LARGE_BLOCK_CHUNK, &chunk, 1))
        return 0;
    std::lock_guard<std::mutex> hold(TableLock);
    // The table may have changed while the lock was open, so the place is searched now.
    size_t index = 0;
    while (index < Chunks.size() && Chunks[index].Block.Ptr)
        index++;
    if (index == Chunks.size())
        Chunks.push_back(Chunk{});
    Chunks[index] = Chunk{chunk, 0};
    TakeSlot(index, block);
    return 1;
}

int LargeBlockAlloc(size_t size, LargeBlock* block, int reserve)
{
    // One slot needs 0x8000 + 0x50000 bytes available, which is 352 KiB.
    if (reserve && MemoryGetAvailable() < size + RESERVE_MARGIN)
        return 0;
    if (size == LARGE_BLOCK_SLOT && LargeBlockAllocSlot(block, reserve))
        return 1;
    void* p = Commit(size);
    // Ends when the nodes free nothing more. Size 0 is not retried, since it cannot succeed.
    while (!p && !reserve && size && NodeReleaseMemory())
        p = Commit(size);
    if (!p)
        return 0;
    *block = LargeBlock{p, 0};
    return 1;
}

void LargeBlockFree(LargeBlock* block)
{
    if (!block->Ptr)
        return;
    LargeBlock release{block->Ptr, 0};
    if (block->Slot) {
        std::lock_guard<std::mutex> hold(TableLock);
        release.Ptr = nullptr;
        // Reverses TakeSlot: 514 >> 8 is chunk 2, and (514 - 1) & 0xFF is slot 1.
        size_t index = block->Slot >> 8;
        if (index < Chunks.size()) {
            Chunk& chunk = Chunks[index];
            uint8_t bit = static_cast<uint8_t>(1u << ((block->Slot - 1) & 0xFF));
            chunk.Used = static_cast<uint8_t>(chunk.Used & ~bit);
            if (!chunk.Used && chunk.Block.Ptr) {
                release = chunk.Block;
                chunk.Block = LargeBlock{};
            }
        }
    }
    // VirtualFree releases only what VirtualAlloc gave; any other pointer is left alone.
    if (release.Ptr)
        host::VirtualFree(release.Ptr, 0, host::MEM_RELEASE);
    *block = LargeBlock{};
}

void LargeBlockWrite(LargeBlock* block, size_t offset, const void* data, size_t length)
{
    // The caller keeps offset + length within the block.
    memcpy(static_cast<char*>(block->Ptr) + offset, data, length);
}

void LargeBlockDone()
{
    std::lock_guard<std::mutex> hold(TableLock);
    Chunks.clear();
    Chunks.shrink_to_fit();
}
