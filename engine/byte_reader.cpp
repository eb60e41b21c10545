// The ByteReader's operations and its queue.
#include "engine/byte_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/reader_buffer.h"
#include "runtime/errors.h"

namespace {

// Forward distances below the queued bytes and this much more are skipped in the buffer.
constexpr FilePos SKIP_REACH = 65536;

// A skip read from a file may be as large as it likes: the cursor stops at the largest
// position instead of wrapping.
FilePos AddSaturated(FilePos a, FilePos b) {
    FilePos sum;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

void Advance(ByteReader* br, FilePos n) {
    br->Offset = AddSaturated(br->Offset, n);
    if (br->Position >= 0)
        br->Position = AddSaturated(br->Position, n);
}

// Makes sure the cursor stands on a byte of the current block; false when no data can be had.
bool HasByte(ByteReader* br) {
    while (br->Offset >= br->End)
        if (!br->NextBlock(br))
            return false;
    return true;
}

int32_t LeftInBlock(const ByteReader* br) { return int32_t(br->End - br->Offset); }

const uint8_t* Cursor(const ByteReader* br) { return ReaderBlockData(br->Current) + br->Offset; }

// A byte that is missing at the end of the data reads as all ones.
uint64_t ByteOrOnes(ByteReader* br) {
    const int byte = br->ReadByte(br);
    return byte < 0 ? 0xFF : uint64_t(byte);
}

uint64_t ReadBigEndian(ByteReader* br, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | ByteOrOnes(br);
    return value;
}

uint64_t ReadLittleEndian(ByteReader* br, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= ByteOrOnes(br) << (8 * i);
    return value;
}

void ReleaseCurrent(ByteReader* br) {
    if (!br->Current)
        return;
    br->Offset -= br->Current->Used;
    ReaderBlockRelease(br->Owner, br->Current);
    br->Current = nullptr;
    br->End = 0;
}

// The queue's head becomes the current block; false when the queue is empty.
bool HeadToCurrent(ByteReader* br) {
    ReaderBlock* head = ByteReaderTakeBlock(br);
    if (!head)
        return false;
    br->Current = head;
    br->End = head->Used;
    return true;
}

// The absolute target of a seek from the start or from the cursor; false when it cannot be
// told.
bool AbsoluteTarget(const ByteReader* br, FilePos position, int origin, FilePos* target) {
    if (origin == SEEK_FROM_START) {
        *target = position;
        return position >= 0;
    }
    return br->Position >= 0 && !__builtin_add_overflow(br->Position, position, target) &&
           *target >= 0;
}

// A seek the queued data can serve: back inside the current block, or forward a little.
bool SeekInBuffer(ByteReader* br, FilePos position, int origin) {
    if (br->Position < 0 || br->Owner->AlwaysSeek || origin == SEEK_FROM_END)
        return false;
    FilePos distance = position;
    if (origin == SEEK_FROM_START && __builtin_sub_overflow(position, br->Position, &distance))
        return false;
    const bool backInBlock = distance < 0 && br->Current && br->Offset + distance >= 0;
    FilePos queued = 0;
    {
        // The reader thread appends to the queue meanwhile.
        LockHolder hold(br->Owner->BufferLock);
        queued = br->Queued;
    }
    const bool forward = distance >= 0 && distance < queued + SKIP_REACH;
    if (!backInBlock && !forward)
        return false;
    br->Offset += distance;
    br->Position += distance;
    return true;
}

int SeekInput(ByteReader* br, FilePos position, int origin) {
    ReaderBuffer* reader = br->Owner;
    if (!br->Input)
        return ERR_NOTSUPPORTED;
    FilePos target = position;
    FilePos remainder = 0;
    if (origin != SEEK_FROM_END) {
        if (!AbsoluteTarget(br, position, origin, &target))
            return ERR_NOTSUPPORTED;
        const FilePos alignment = reader->Alignment;
        if (alignment > 1 && !(alignment & (alignment - 1)))
            remainder = target & (alignment - 1);
        target -= remainder;
        origin = SEEK_FROM_START;
    }
    LockHolder hold(reader->InputLock);
    const FilePos reached = StreamSeek(br->Input, target, origin);
    if (reached < 0)
        return ERR_NOTSUPPORTED;
    FilePos length = -1;
    if (NodeGet(br->Input, STREAM_LENGTH, &length, sizeof(length)) != 0)
        length = -1;
    reader->FileSize = length;
    ByteReaderEmpty(br);
    br->Offset = remainder;
    br->Position = reached + remainder;
    return 0;
}

}  // namespace

void ByteReaderInit(ByteReader* br, ReaderBuffer* owner) {
    memset(br, 0, sizeof(*br));
    br->Seek = ByteReaderSeek;
    br->IsEof = ByteReaderIsEof;
    br->Skip = ByteReaderSkip;
    br->Read = ByteReaderRead;
    br->ReadByte = ByteReaderReadByte;
    br->ReadBE16 = ByteReaderReadBE16;
    br->ReadLE16 = ByteReaderReadLE16;
    br->ReadBE32 = ByteReaderReadBE32;
    br->ReadLE32 = ByteReaderReadLE32;
    br->ReadBE64 = ByteReaderReadBE64;
    br->ReadLE64 = ByteReaderReadLE64;
    br->ReadRefs = ByteReaderReadRefs;
    br->NextBlock = ByteReaderNextBlock;
    br->Owner = owner;
    br->Weight = BYTE_READER_NO_WEIGHT;
    br->RangeStart = INT32_MAX;
    br->RangeEnd = 0;
}

int ByteReaderSeek(ByteReader* br, FilePos position, int origin) {
    if (SeekInBuffer(br, position, origin))
        return 0;
    return SeekInput(br, position, origin);
}

int ByteReaderIsEof(ByteReader* br) {
    LockHolder hold(br->Owner->BufferLock);
    return !br->Queued && br->Offset >= br->End && br->EndOfInput;
}

int ByteReaderHasQueued(ByteReader* br) {
    if (br->Current && br->Offset < br->End)
        return 1;
    LockHolder hold(br->Owner->BufferLock);
    return br->Queued > 0;
}

void ByteReaderSkip(ByteReader* br, FilePos n) {
    if (n > 0)
        Advance(br, n);
}

size_t ByteReaderRead(ByteReader* br, void* buffer, size_t n) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t copied = 0;
    while (copied < n && HasByte(br)) {
        const size_t take = std::min(n - copied, size_t(LeftInBlock(br)));
        memcpy(out + copied, Cursor(br), take);
        Advance(br, FilePos(take));
        copied += take;
    }
    return copied;
}

int ByteReaderReadByte(ByteReader* br) {
    if (!HasByte(br))
        return -1;
    const int byte = *Cursor(br);
    Advance(br, 1);
    return byte;
}

uint32_t ByteReaderReadBE16(ByteReader* br) { return uint32_t(ReadBigEndian(br, 2)); }
uint32_t ByteReaderReadLE16(ByteReader* br) { return uint32_t(ReadLittleEndian(br, 2)); }
uint32_t ByteReaderReadBE32(ByteReader* br) { return uint32_t(ReadBigEndian(br, 4)); }
uint32_t ByteReaderReadLE32(ByteReader* br) { return uint32_t(ReadLittleEndian(br, 4)); }
uint64_t ByteReaderReadBE64(ByteReader* br) { return ReadBigEndian(br, 8); }
uint64_t ByteReaderReadLE64(ByteReader* br) { return ReadLittleEndian(br, 8); }

BlockRef* ByteReaderReadRefs(ByteReader* br, int32_t n) {
    const bool oneBlock = n < 0;
    int64_t wanted = oneBlock ? -int64_t(n) : n;
    BlockRef* head = nullptr;
    BlockRef** tail = &head;
    // A packet larger than the buffer is read whole, its blocks taken beyond the limit.
    ReaderBuffer* owner = br->Owner;
    const int32_t overdraw = owner->Overdraw;
    owner->Overdraw = !oneBlock;
    bool refused = false;
    while (wanted > 0) {
        if (!HasByte(br)) {
            refused = br->Input && !br->EndOfInput;
            break;
        }
        const auto take = int32_t(std::min<int64_t>(wanted, LeftInBlock(br)));
        BlockRef* ref = BlockRefAlloc(owner, br->Current, int32_t(br->Offset), take);
        if (!ref) {
            refused = true;
            break;
        }
        *tail = ref;
        tail = &ref->Next;
        Advance(br, take);
        wanted -= take;
        if (oneBlock)
            break;
    }
    owner->Overdraw = overdraw;
    // Only the end of the data cuts a packet short: one whose data could not be had (no
    // memory, a read error) is passed over whole.
    if (refused && !oneBlock) {
        ReaderRefsRelease(owner, head);
        Advance(br, wanted);
        return nullptr;
    }
    return head;
}

int ByteReaderNextBlock(ByteReader* br) {
    {
        LockHolder hold(br->Owner->BufferLock);
        ReleaseCurrent(br);
        if (!br->Input)
            return 0;
        if (HeadToCurrent(br))
            return 1;
    }
    return ByteReaderFill(br, 1);
}

ReaderBlock* ByteReaderTakeBlock(ByteReader* br) {
    LockHolder hold(br->Owner->BufferLock);
    ReaderBlock* head = br->QueueHead;
    if (!head)
        return nullptr;
    br->QueueHead = head->Next;
    if (!br->QueueHead)
        br->QueueTail = nullptr;
    head->Next = nullptr;
    br->Queued -= head->Used;
    return head;
}

ReaderBlock* ByteReaderTakeLastBlock(ByteReader* br) {
    LockHolder hold(br->Owner->BufferLock);
    ReaderBlock* tail = br->QueueTail;
    if (!tail)
        return nullptr;
    ReaderBlock** link = &br->QueueHead;
    ReaderBlock* before = nullptr;
    while (*link != tail) {
        before = *link;
        link = &before->Next;
    }
    *link = nullptr;
    br->QueueTail = before;
    br->Queued -= tail->Used;
    return tail;
}

void ByteReaderQueueAppend(ByteReader* br, ReaderBlock* block) {
    LockHolder hold(br->Owner->BufferLock);
    block->Next = nullptr;
    if (br->QueueTail)
        br->QueueTail->Next = block;
    else
        br->QueueHead = block;
    br->QueueTail = block;
    br->Queued += block->Used;
}

void ByteReaderEmpty(ByteReader* br) {
    ReaderBuffer* reader = br->Owner;
    LockHolder hold(reader->BufferLock);
    br->EndOfInput = 0;
    ReleaseCurrent(br);
    br->Offset = 0;
    if (br->Partial) {
        ReaderBlockRelease(reader, br->Partial);
        br->Partial = nullptr;
    }
    while (ReaderBlock* block = ByteReaderTakeBlock(br))
        ReaderBlockRelease(reader, block);
}
