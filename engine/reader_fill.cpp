// Filling the ByteReaders from the input: synchronously on the parse side (ByteReaderFill)
// and ahead of the parser on the reader thread (ReaderRead), which serves the ByteReader that
// runs shortest first.
#include <algorithm>

#include "engine/reader_buffer.h"
#include "runtime/errors.h"

namespace {

// Queued bytes at or below this make a ByteReader the most urgent one.
constexpr FilePos SHORT_QUEUE = 131072;
// The slack the ByteReader filled last keeps before another one is preferred.
constexpr FilePos LAST_FILLED_SLACK = 262144;

// The ByteReader ReaderRead serves: the main one, or the second one while it has an input of
// its own and needs data more.
ByteReader* ChooseByteReader(ReaderBuffer* reader) {
    ByteReader* main = &reader->Readers[0];
    ByteReader* second = &reader->Readers[1];
    if (!second->Input || second->Weight <= 0)
        return main;
    const ByteReader* last = reader->LastFilled;
    return ByteReaderFillPriority(second, last) < ByteReaderFillPriority(main, last) ? second : main;
}

// 1 while a ByteReader with an input of its own has not reached its end.
bool AnyInputGoesOn(const ReaderBuffer* reader) {
    for (const ByteReader& br : reader->Readers)
        if (br.Input && !br.EndOfInput)
            return true;
    return false;
}

// Reads into the block up to `wanted` bytes, on the parse side: the input blocks meanwhile.
int FillBlock(ByteReader* br, ReaderBlock* block, int32_t wanted) {
    size_t got = 0;
    StreamBlocking(br->Input, 1);
    const int answer = StreamReadBlock(br->Input, &block->Memory, size_t(block->Used),
                                       size_t(wanted - block->Used), &got);
    StreamBlocking(br->Input, 0);
    if (got || answer == ERR_ENDOFFILE) {
        block->Used += int32_t(got);
        br->EndOfInput = answer == ERR_ENDOFFILE;
    }
    return answer;
}

}  // namespace

int ByteReaderFill(ByteReader* br, int makeCurrent) {
    ReaderBuffer* reader = br->Owner;
    LockHolder input(reader->InputLock);
    LockHolder buffers(reader->BufferLock);
    if (!br->QueueHead && !br->EndOfInput && br->Input) {
        ReaderBlock* block = br->Partial;
        const bool wasPartial = block != nullptr;
        br->Partial = nullptr;
        if (!block)
            block = ReaderGetFreeBlock(reader, READER_BLOCK_NEEDED);
        if (block) {
            const int32_t wanted =
                makeCurrent && reader->SeekCountdown > 0 ? reader->ReadSize : READER_BLOCK_BYTES;
            if (block->Used < wanted) {
                FillBlock(br, block, wanted);
                if (reader->SeekCountdown > 0)
                    --reader->SeekCountdown;
            }
            if (block->Used || wasPartial)
                ByteReaderQueueAppend(br, block);
            else
                ReaderBlockRelease(reader, block);
        }
    }
    if (!br->QueueHead)
        return 0;
    if (makeCurrent) {
        ReaderBlock* head = ByteReaderTakeBlock(br);
        br->Current = head;
        br->End = head->Used;
    }
    return 1;
}

int32_t ByteReaderFillPriority(ByteReader* br, const ByteReader* lastFilled) {
    if (br->EndOfInput)
        return BYTE_READER_PRIORITY_LAST;
    if (br->Queued <= SHORT_QUEUE)
        return BYTE_READER_PRIORITY_FIRST;
    const FilePos queued = br->Queued - (br == lastFilled ? LAST_FILLED_SLACK : 0);
    // A queue far beyond any buffer size would only overflow the product. The slack may make
    // it negative, but never more urgent than a ByteReader that runs short.
    const int64_t bounded = std::clamp<int64_t>(queued, -INT32_MAX, INT32_MAX);
    return int32_t(std::clamp<int64_t>(bounded * br->Weight, BYTE_READER_PRIORITY_FIRST + 1,
                                       BYTE_READER_PRIORITY_LAST));
}

void ByteReaderSetRange(ByteReader* br, FilePos start, FilePos end) {
    br->RangeStart = start;
    br->RangeEnd = end;
    FilePos size = 0;
    if (__builtin_sub_overflow(end, start, &size) || size <= 0)
        br->Weight = 0;
    else
        br->Weight = int32_t(INT32_MAX / size);
}

int ReaderRead(ReaderBuffer* reader, int32_t target, int32_t* blocksInUse) {
    {
        LockHolder hold(reader->BufferLock);
        if (reader->BlocksInUse >= target) {
            *blocksInUse = reader->BlocksInUse;
            return ERR_BUFFERFULL;
        }
    }
    LockHolder input(reader->InputLock);
    ByteReader* br = nullptr;
    ReaderBlock* block = nullptr;
    bool taken = false;
    int result = 0;
    {
        LockHolder hold(reader->BufferLock);
        br = ChooseByteReader(reader);
        reader->LastFilled = br;
        block = br->Partial;
        if (!block && reader->BlocksInUse < target) {
            block = ReaderGetFreeBlock(reader, READER_BLOCK_READAHEAD);
            taken = block != nullptr;
            if (reader->BlocksInUse >= target)
                result = ERR_BUFFERFULL;
        }
        if (!block) {
            *blocksInUse = reader->BlocksInUse;
            return ERR_BUFFERFULL;
        }
        br->Partial = nullptr;
    }
    size_t got = 0;
    int answer = ERR_ENDOFFILE;
    if (br->Input) {
        const size_t room = size_t(READER_BLOCK_BYTES - block->Used);
        answer = StreamReadBlock(br->Input, &block->Memory, size_t(block->Used),
                                 std::min(room, size_t(reader->ReadSize)), &got);
    }
    LockHolder hold(reader->BufferLock);
    if (!got && answer != 0 && answer != ERR_ENDOFFILE) {
        result = answer == ERR_NEEDMOREDATA ? ERR_NEEDMOREDATA : ERR_DEVICEERROR;
    } else {
        block->Used += int32_t(got);
        br->EndOfInput = answer == ERR_ENDOFFILE;
        if (answer == ERR_NEEDMOREDATA)
            result = ERR_NEEDMOREDATA;
        if (br->EndOfInput)
            result = AnyInputGoesOn(reader) ? 0 : ERR_ENDOFFILE;
    }
    if (!got && taken) {
        ReaderBlockRelease(reader, block);
        return result;
    }
    const bool full = block->Used == READER_BLOCK_BYTES;
    if (full || (block->Used && br->EndOfInput) || !reader->ReadAhead)
        ByteReaderQueueAppend(br, block);
    else
        br->Partial = block;
    return result;
}
