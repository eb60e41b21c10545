// The ByteReader: the cursor through which every demuxer parses a format reader's input. It
// walks the reader's 32 KiB blocks without copying them; reads past the data return short
// counts. Demuxers call its thirteen operations through the pointers, with the ByteReader as
// first argument, so that a reader can replace one.
//
// Its parse side (the operations, ByteReaderFill, ByteReaderEmpty) runs on the processing
// thread; the reader thread adds blocks through ReaderRead (reader_buffer.h). The input lock
// is taken before the buffer lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "platform/stream.h"

struct BlockRef;
struct ByteReader;
struct ReaderBlock;
struct ReaderBuffer;

using ByteReaderSeekFn = int (*)(ByteReader* br, FilePos position, int origin);
using ByteReaderIsEofFn = int (*)(ByteReader* br);
using ByteReaderSkipFn = void (*)(ByteReader* br, FilePos n);
using ByteReaderReadFn = size_t (*)(ByteReader* br, void* buffer, size_t n);
using ByteReaderReadByteFn = int (*)(ByteReader* br);
using ByteReaderRead16Fn = uint32_t (*)(ByteReader* br);
using ByteReaderRead32Fn = uint32_t (*)(ByteReader* br);
using ByteReaderRead64Fn = uint64_t (*)(ByteReader* br);
using ByteReaderReadRefsFn = BlockRef* (*)(ByteReader* br, int32_t n);
using ByteReaderNextBlockFn = int (*)(ByteReader* br);

// Seek origins.
enum : int { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

struct ByteReader {
    ByteReaderSeekFn Seek;
    ByteReaderIsEofFn IsEof;
    ByteReaderSkipFn Skip;
    ByteReaderReadFn Read;
    ByteReaderReadByteFn ReadByte;
    ByteReaderRead16Fn ReadBE16;
    ByteReaderRead16Fn ReadLE16;
    ByteReaderRead32Fn ReadBE32;
    ByteReaderRead32Fn ReadLE32;
    ByteReaderRead64Fn ReadBE64;
    ByteReaderRead64Fn ReadLE64;
    ByteReaderReadRefsFn ReadRefs;
    ByteReaderNextBlockFn NextBlock;
    ReaderBuffer* Owner;
    int32_t Weight;         // fill weight, BYTE_READER_NO_WEIGHT when reset
    Node* Input;            // the stream it reads; the main ByteReader's is the reader's input
    int EndOfInput;         // the input answered its end
    int Resyncing;          // kept by the reader parsing through it while it searches a chunk
    FilePos Queued;         // bytes in the queue
    ReaderBlock* QueueHead; // filled blocks not parsed yet
    ReaderBlock* QueueTail;
    ReaderBlock* Partial;   // the block the reader thread is still filling
    ReaderBlock* Current;   // the block being parsed
    FilePos Offset;         // parse offset in Current; beyond its end after a skip
    int32_t End;            // bytes in Current
    FilePos Position;       // file position of the parse cursor, -1 unknown
    void* CurrentTrack;     // kept by the MP4 reader
    FilePos RangeStart;     // the file range it serves (see ByteReaderSetRange)
    FilePos RangeEnd;
};

inline constexpr int32_t BYTE_READER_NO_WEIGHT = -1;
inline constexpr int32_t BYTE_READER_PRIORITY_LAST = 0x7fffffff;
// The fill priority of a ByteReader that runs short: ahead of every other.
inline constexpr int32_t BYTE_READER_PRIORITY_FIRST = INT32_MIN + 1;

// Fills the operations with the base ones and resets the reader: no weight, an empty range,
// position 0.
void ByteReaderInit(ByteReader* br, ReaderBuffer* owner);

// The thirteen operations, in slot order.
// Origin SEEK_FROM_START, SEEK_FROM_CURRENT or SEEK_FROM_END. Short distances move inside the
// queued data; otherwise the input seeks (to the reader's alignment, the rest skipped). 0, or
// ERR_NOTSUPPORTED with the ByteReader unchanged when the input cannot go there.
int ByteReaderSeek(ByteReader* br, FilePos position, int origin);
// 1 when nothing is queued or left in the current block and the input has ended.
int ByteReaderIsEof(ByteReader* br);
// Moves the cursor n > 0 bytes on; later reads catch up with it.
void ByteReaderSkip(ByteReader* br, FilePos n);
// Bytes copied: n unless the data ended.
size_t ByteReaderRead(ByteReader* br, void* buffer, size_t n);
// 0..255, or -1 when no data can be had.
int ByteReaderReadByte(ByteReader* br);
// Multi-byte values: a byte missing at the end of the data reads as 0xFF in its place.
uint32_t ByteReaderReadBE16(ByteReader* br);
uint32_t ByteReaderReadLE16(ByteReader* br);
uint32_t ByteReaderReadBE32(ByteReader* br);
uint32_t ByteReaderReadLE32(ByteReader* br);
uint64_t ByteReaderReadBE64(ByteReader* br);
uint64_t ByteReaderReadLE64(ByteReader* br);
// n bytes as slices of the blocks they lie in, without copying: a shorter chain when the data
// ends, null for none. The n bytes are had whatever the reader's block limit; when they cannot
// be had otherwise (no memory, a read error) the answer is null with the cursor past them. A
// negative n takes what the current block holds, at most -n bytes, after waiting for a block
// with data. The chain goes back with ReaderRefsRelease.
BlockRef* ByteReaderReadRefs(ByteReader* br, int32_t n);
// 1 when bytes are left in the current block or blocks are queued: reading them needs no
// read from the input.
int ByteReaderHasQueued(ByteReader* br);
// Gives the current block back (a skip beyond it carries over) and makes the next one
// current, filling when nothing is queued. 1, or 0 when no data can be had.
int ByteReaderNextBlock(ByteReader* br);

// Removes the first (last) queued block and hands it to the caller, who releases it.
ReaderBlock* ByteReaderTakeBlock(ByteReader* br);
ReaderBlock* ByteReaderTakeLastBlock(ByteReader* br);
// Appends a filled block to the queue.
void ByteReaderQueueAppend(ByteReader* br, ReaderBlock* block);
// Releases every block it holds and forgets the end of input; the position stays.
void ByteReaderEmpty(ByteReader* br);
// Reads one block from the input into the queue when it is empty (synchronously, on the
// parse side); with makeCurrent the queue's head becomes the current block. 1 when data is
// there, 0 when none can be had.
int ByteReaderFill(ByteReader* br, int makeCurrent);
// Lower values are filled first: last after the end of input, first while it runs short,
// else by queued bytes (less the reader's own slack when it was filled last) x weight.
int32_t ByteReaderFillPriority(ByteReader* br, const ByteReader* lastFilled);
// The file range it serves; its weight is 0x7fffffff / the range size (0 for an empty one).
void ByteReaderSetRange(ByteReader* br, FilePos start, FilePos end);
