// Reader blocks: the pool, the slices and the release of memory.
#include "engine/reader_buffer.h"

#include <algorithm>
#include <cstring>

#include "host/os/heap.h"
#include "runtime/errors.h"

namespace {

// The pool is a stack linked through Next, so the block released last is reused first. Pooled
// blocks are not counted in BlocksInUse, and the block still carries its old Used and Next until
// ReaderGetFreeBlock resets them.
ReaderBlock* TakePooled(ReaderBuffer* reader) {
    ReaderBlock* block = reader->FreeBlocks;
    if (block)
        reader->FreeBlocks = block->Next;
    return block;
}

ReaderBlock* AllocateBlock(int reserve) {
    auto* block = static_cast<ReaderBlock*>(host::HeapAlloc(sizeof(ReaderBlock)));
    if (!block)
        return nullptr;
    memset(block, 0, sizeof(*block));
    // On failure the struct goes back to the heap, so a block without data memory never reaches a
    // caller.
    if (!LargeBlockAlloc(LARGE_BLOCK_SLOT, &block->Memory, reserve)) {
        host::HeapFree(block);
        return nullptr;
    }
    return block;
}

void FreeBlock(ReaderBlock* block) {
    // The handle to the data lives inside the struct, so it has to be released first.
    LargeBlockFree(&block->Memory);
    host::HeapFree(block);
}

// The limit restrains new allocations only: a pooled block is handed out whatever the count. With
// an empty pool, a limit of 8 and 8 in use, the first two modes get null while READER_BLOCK_ANYWAY
// still allocates.
ReaderBlock* TakeOrAllocate(ReaderBuffer* reader, int mode) {
    if (ReaderBlock* block = TakePooled(reader))
        return block;
    if (mode == READER_BLOCK_ANYWAY)
        return AllocateBlock(0);
    return reader->BlocksInUse < reader->BlockLimit ? AllocateBlock(1) : nullptr;
}

// Frees the pool; 1 when it held anything.
int FreePool(ReaderBuffer* reader) {
    int freed = 0;
    while (ReaderBlock* block = TakePooled(reader)) {
        FreeBlock(block);
        freed = 1;
    }
    return freed;
}

// Gives the bytes the main ByteReader read ahead back to the input, so that the memory goes
// without losing data.
void ReturnReadAhead(ReaderBuffer* reader) {
    ByteReader* br = &reader->Readers[0];
    const FilePos ahead = br->Queued + (br->Partial ? br->Partial->Used : 0);
    // The input stands past everything read ahead, so it moves back by queued plus partial bytes:
    // 65536 queued and 8192 partial seek by -73728. If the seek fails the blocks stay, since their
    // data could not be read again.
    if (!ahead || StreamSeek(br->Input, -ahead, SEEK_FROM_CURRENT) < 0)
        return;
    // The input now stands before bytes it had already delivered, so an end seen earlier no longer
    // holds and fills must resume.
    br->EndOfInput = 0;
    if (br->Partial) {
        ReaderBlockRelease(reader, br->Partial);
        br->Partial = nullptr;
    }
    while (ReaderBlock* block = ByteReaderTakeLastBlock(br))
        ReaderBlockRelease(reader, block);
}

}  // namespace

int ReaderBufferInit(ReaderBuffer* reader) {
    // BlockLimit starts at 0, and while it stays there no block is allocated within the limit and
    // released blocks are freed instead of pooled.
    memset(reader, 0, sizeof(*reader));
    reader->InputLock = LockCreate();
    reader->BufferLock = LockCreate();
    if (!reader->InputLock || !reader->BufferLock) {
        LockDestroy(reader->InputLock);
        LockDestroy(reader->BufferLock);
        return ERR_OUTOFMEMORY;
    }
    for (ByteReader& br : reader->Readers)
        ByteReaderInit(&br, reader);
    reader->ReadSize = READER_READ_SIZE;
    reader->Alignment = 1;
    reader->FileSize = -1;
    return 0;
}

// Blocks leave the ByteReaders before the pool is freed, because releasing them may put them
// there. Only refs already released are on FreeRefs, so packets have to give theirs back before
// this call. The locks go last, as releases take BufferLock.
void ReaderBufferDone(ReaderBuffer* reader) {
    for (ByteReader& br : reader->Readers)
        ByteReaderEmpty(&br);
    FreePool(reader);
    while (BlockRef* ref = reader->FreeRefs) {
        reader->FreeRefs = ref->Next;
        host::HeapFree(ref);
    }
    LockDestroy(reader->InputLock);
    LockDestroy(reader->BufferLock);
}

ReaderBlock* ReaderGetFreeBlock(ReaderBuffer* reader, int mode) {
    LockHolder hold(reader->BufferLock);
    ReaderBlock* block = TakeOrAllocate(reader, mode);
    // The rest of a packet being read: dropping what other streams have queued would not
    // make room for it, the packet needs its bytes whatever the limit.
    if (!block && mode == READER_BLOCK_NEEDED && reader->Overdraw)
        block = AllocateBlock(0);
    // One drop may free nothing, since a block stays while another packet's BlockRef points into
    // it. So the loop retries after each drop, until a block turns up or DropOldest has nothing
    // left. It runs with BufferLock held.
    while (!block && mode == READER_BLOCK_NEEDED && reader->DropOldest &&
           reader->DropOldest(reader))
        block = TakeOrAllocate(reader, mode);
    if (!block)
        return nullptr;
    block->Used = 0;
    block->Serial = reader->BlockCounter++;
    // This reference belongs to the caller, who ends it with ReaderBlockRelease.
    block->Refs = 1;
    block->Next = nullptr;
    ++reader->BlocksInUse;
    return block;
}

void ReaderBlockRelease(ReaderBuffer* reader, ReaderBlock* block) {
    LockHolder hold(reader->BufferLock);
    if (--block->Refs > 0)
        return;
    --reader->BlocksInUse;
    // Tested after the decrement, so blocks taken beyond the limit drain away: with a limit of 8,
    // a release at 9 in use leaves 8 and frees the block, the next leaves 7 and pools it.
    if (reader->BlocksInUse < reader->BlockLimit) {
        block->Next = reader->FreeBlocks;
        reader->FreeBlocks = block;
    } else {
        FreeBlock(block);
    }
}

int ReaderReleaseMemory(ReaderBuffer* reader, int level) {
    if (!reader->Readers[0].Input)
        return ERR_OUTOFMEMORY;
    LockHolder input(reader->InputLock);
    // ReaderBlockRelease takes this lock again below, so BufferLock has to be re-entrant.
    LockHolder buffers(reader->BufferLock);
    if (level == 2)
        ReturnReadAhead(reader);
    return FreePool(reader) ? 0 : ERR_OUTOFMEMORY;
}

// Adds a reference of its own; the caller's reference to the block is untouched. Offset and length
// are not checked and must lie within the block. When no ref can be had, null is returned before
// the count changes.
BlockRef* BlockRefAlloc(ReaderBuffer* reader, ReaderBlock* block, int32_t offset, int32_t length) {
    LockHolder hold(reader->BufferLock);
    BlockRef* ref = reader->FreeRefs;
    if (ref)
        reader->FreeRefs = ref->Next;
    else if (!(ref = static_cast<BlockRef*>(host::HeapAlloc(sizeof(BlockRef)))))
        return nullptr;
    ++block->Refs;
    ref->Block = block;
    ref->Data = ReaderBlockData(block) + offset;
    ref->Length = length;
    // Counted to the end of the block, not of its data: offset 30000 leaves 2768. TakeHead uses it
    // to see whether a packet has enough readable slack to go out without a copy.
    ref->Space = READER_BLOCK_BYTES - offset;
    ref->Next = nullptr;
    return ref;
}

void BlockRefRelease(ReaderBuffer* reader, BlockRef* ref) {
    LockHolder hold(reader->BufferLock);
    if (ref->Block)
        ReaderBlockRelease(reader, ref->Block);
    memset(ref, 0, sizeof(*ref));
    ref->Next = reader->FreeRefs;
    reader->FreeRefs = ref;
}

void ReaderRefsRelease(ReaderBuffer* reader, BlockRef* chain) {
    while (chain) {
        // Read before the release, which reuses Next as the link of the free list.
        BlockRef* next = chain->Next;
        BlockRefRelease(reader, chain);
        chain = next;
    }
}

// The slice holds its own references, so either chain may be released first. With lengths 100 and
// 50, offset 80 and n 40 give two refs: the last 20 bytes of the first and the first 20 of the
// second. An n of 0 or less gives null.
BlockRef* ReaderRefsSlice(ReaderBuffer* reader, const BlockRef* chain, int32_t offset, int32_t n) {
    for (; chain && offset >= chain->Length; chain = chain->Next)
        offset -= chain->Length;
    if (!chain || offset < 0)
        return nullptr;
    BlockRef* head = nullptr;
    BlockRef** tail = &head;
    for (; chain && n > 0; chain = chain->Next, offset = 0) {
        const int32_t take = std::min(n, chain->Length - offset);
        // A ref may itself start inside its block, so the offset is recomputed from the block's
        // start, as BlockRefAlloc expects.
        const auto at = int32_t(chain->Data - ReaderBlockData(chain->Block)) + offset;
        BlockRef* ref = BlockRefAlloc(reader, chain->Block, at, take);
        // What was built so far is returned, so a slice shorter than n can also mean that memory
        // ran out.
        if (!ref)
            break;
        *tail = ref;
        tail = &ref->Next;
        n -= take;
    }
    return head;
}
