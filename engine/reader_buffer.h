// The memory side of a format reader: reference-counted 32 KiB blocks kept in a per-reader
// pool, BlockRef slices that let packet data point into blocks without copying, the reader
// thread's fill (ReaderRead) and the release of memory on request.
//
// The reader thread (ReaderRead) and the processing thread (parsing, releases) share a
// reader. The input lock serialises every use of the input streams; the buffer lock guards
// the pool, the block counts, the reference counts and every queue link. The input lock is
// always taken first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/byte_reader.h"
#include "platform/large_block.h"
#include "runtime/sync.h"

inline constexpr int32_t READER_BLOCK_BYTES = int32_t(LARGE_BLOCK_SLOT);
inline constexpr int32_t READER_READ_SIZE = 16384;   // bytes per input read by default

// One block of input data.
struct ReaderBlock {
    uint32_t Serial;     // the reader's block counter when it was taken
    int32_t Used;        // bytes of data
    int32_t Refs;        // 1 when taken, + 1 per BlockRef; back to the pool at 0
    ReaderBlock* Next;   // link in a queue or in the pool
    LargeBlock Memory;   // READER_BLOCK_BYTES; its first word is the data pointer
};

inline uint8_t* ReaderBlockData(const ReaderBlock* block) {
    return static_cast<uint8_t*>(block->Memory.Ptr);
}

// A slice of a block; a chain of them is the data of one packet.
struct BlockRef {
    ReaderBlock* Block;
    uint8_t* Data;
    int32_t Length;
    int32_t Space;       // bytes from Data to the end of the block
    BlockRef* Next;
};

// How ReaderGetFreeBlock may take a block.
enum : int {
    READER_BLOCK_READAHEAD = 0,  // reader thread: within the limit, refused when memory is short
    READER_BLOCK_NEEDED = 1,     // parser: as 0, dropping the oldest queued packets while that helps
                                 // (beyond the limit instead while Overdraw is set)
    READER_BLOCK_ANYWAY = 2,     // raw feed and duration scan: whatever the limit
};

using ReaderDropOldestFn = int (*)(ReaderBuffer* reader);

// The fields of a format reader the buffers work on.
struct ReaderBuffer {
    Lock InputLock;
    Lock BufferLock;
    ByteReader Readers[2];      // the main one (on the reader's input) and a second one
    ByteReader* LastFilled;     // the ByteReader ReaderRead filled last
    ReaderBlock* FreeBlocks;    // the pool
    BlockRef* FreeRefs;
    uint32_t BlockCounter;
    int32_t BlocksInUse;        // taken and not back in the pool
    int32_t BlockLimit;         // the pool grows only while the blocks in use stay below it
    int32_t ReadSize;           // bytes per input read
    int32_t ReadAhead;          // bytes queued before a packet is parsed; 0: block by block
    int32_t SeekCountdown;      // synchronous fills of a seek still to come
    int32_t Alignment;          // of real input seeks, a power of two
    int32_t AlwaysSeek;         // every ByteReader seek goes to the input
    FilePos FileSize;           // the input's length, -1 unknown
    // Drops the oldest queued packet of every stream; 1 when it dropped anything. Null while
    // the reader has no streams.
    ReaderDropOldestFn DropOldest;
    // Set while the parser takes a packet's data: a packet is read whole, so a parse-side fill
    // that finds no block within the limit takes one beyond it (before dropping anything
    // queued), which is freed when the packet has gone.
    int32_t Overdraw;
};

// Locks, defaults and both ByteReaders; 0 or ERR_OUTOFMEMORY.
int ReaderBufferInit(ReaderBuffer* reader);
// Empties both ByteReaders and frees the pool, the refs and the locks.
void ReaderBufferDone(ReaderBuffer* reader);

// A block with no data, or null.
ReaderBlock* ReaderGetFreeBlock(ReaderBuffer* reader, int mode);
// Drops one reference; the last one returns the block to the pool while the blocks in use
// stay below the limit, else frees it.
void ReaderBlockRelease(ReaderBuffer* reader, ReaderBlock* block);
// The answer to NODE_RELEASE_MEMORY: at level 2 the main ByteReader's read-ahead goes back
// to the input (a relative seek); at every level the pool is freed. 0 when pooled blocks were
// freed, else ERR_OUTOFMEMORY.
int ReaderReleaseMemory(ReaderBuffer* reader, int level);

BlockRef* BlockRefAlloc(ReaderBuffer* reader, ReaderBlock* block, int32_t offset, int32_t length);
void BlockRefRelease(ReaderBuffer* reader, BlockRef* ref);
void ReaderRefsRelease(ReaderBuffer* reader, BlockRef* chain);
// n bytes from byte `offset` of the chain, sharing its blocks; shorter where the chain ends,
// null when offset lies beyond it.
BlockRef* ReaderRefsSlice(ReaderBuffer* reader, const BlockRef* chain, int32_t offset, int32_t n);

// The reader thread's fill: reads into the partial block of the ByteReader that needs data
// most. 0; ERR_BUFFERFULL when the blocks in use reach `target` (blocksInUse tells how many);
// ERR_NEEDMOREDATA (retry), ERR_ENDOFFILE, ERR_DEVICEERROR (read error).
int ReaderRead(ReaderBuffer* reader, int32_t target, int32_t* blocksInUse);
