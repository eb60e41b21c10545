/*
 * Backs the parser's callback table with either a file, read through one sliding window, or a
 * caller's memory block. An open function fills the table and the size; after that sequential
 * reads, seeks and references work on Pos, while positioned reads and scans leave it alone.
 * Allocations carry a size header so that a total can be held against a cap and a chosen call can
 * be made to fail. References are separate heap records, which the release function frees and
 * counts down.
 */
#include "tests/sources/matroska/matroska_test_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Serves both as the size of the read window and as the step of the file scan.
constexpr size_t MKV_IO_WINDOW = 1 << 20;
constexpr uint32_t MKV_IO_CACHE = 1 << 20;
// Every block starts with its size, so realloc and free can keep the held total.
constexpr size_t MKV_IO_HEADER = 16;

MatroskaTestIo& MkvIoOf(MatroskaIo* io) { return *static_cast<MatroskaTestIo*>(io); }

// Makes the window hold pos when the input has a byte there; false at the end.
bool MkvIoLoad(MatroskaTestIo& io, uint64_t pos) {
    // Covers a position past the end as well, so callers need no check of their own after a far
    // seek.
    if (pos >= io.Size)
        return false;
    if (io.Memory || (pos >= io.WindowStart && pos < io.WindowStart + io.WindowLength))
        return true;
    // pread leaves the descriptor's own offset alone. The window starts exactly at pos, so a step
    // back before it loads again. An error or end of file gives length 0, which makes the next
    // call retry.
    const ssize_t got = pread(io.File, io.Window.data(), io.Window.size(), off_t(pos));
    io.WindowStart = pos;
    io.WindowLength = got > 0 ? size_t(got) : 0;
    return io.WindowLength > 0;
}

// Copies up to count bytes at pos; returns how many there were.
size_t MkvIoCopy(MatroskaTestIo& io, uint64_t pos, uint8_t* out, size_t count) {
    if (pos >= io.Size)
        return 0;
    // Clamping to what is left bounds the memory copy and ends the loop below for files.
    count = size_t(std::min<uint64_t>(count, io.Size - pos));
    if (io.Memory) {
        memcpy(out, io.Memory + pos, count);
        return count;
    }
    size_t done = 0;
    // Each round copies what the window holds from the current position on, so a request may span
    // several windows. A failed load ends it early with a short count.
    while (done < count && MkvIoLoad(io, pos + done)) {
        const size_t at = size_t(pos + done - io.WindowStart);
        const size_t n = std::min(count - done, io.WindowLength - at);
        memcpy(out + done, io.Window.data() + at, n);
        done += n;
    }
    return done;
}

int MkvIoReadAt(MatroskaIo* io, uint64_t position, void* buffer, int count) {
    // Reads at the given position without touching Pos; a negative count is an error, while
    // reading past the end gives 0.
    return count < 0 ? -1 : int(MkvIoCopy(MkvIoOf(io), position, static_cast<uint8_t*>(buffer), size_t(count)));
}

int64_t MkvIoScan(MatroskaIo* base, uint64_t position, uint32_t signature) {
    MatroskaTestIo& io = MkvIoOf(base);
    // The signature as it lies in the file, highest byte first.
    const uint8_t want[4] = {uint8_t(signature >> 24), uint8_t(signature >> 16), uint8_t(signature >> 8),
                             uint8_t(signature)};
    if (io.Memory) {
        // Needed before the pointer arithmetic, which must not start beyond the end of the block.
        if (position >= io.Size)
            return -1;
        const uint8_t* hit = std::search(io.Memory + position, io.Memory + io.Size, want, want + 4);
        return hit == io.Memory + io.Size ? -1 : hit - io.Memory;
    }
    // Three extra bytes make neighbouring chunks overlap, so a signature across the border is
    // found. One starting at 1048575 ends at 1048578, still inside the first chunk.
    std::vector<uint8_t> chunk(MKV_IO_WINDOW + 3);
    for (uint64_t pos = position; pos < io.Size; pos += MKV_IO_WINDOW) {
        const size_t n = MkvIoCopy(io, pos, chunk.data(), chunk.size());
        const auto hit = std::search(chunk.begin(), chunk.begin() + ptrdiff_t(n), want, want + 4);
        if (hit != chunk.begin() + ptrdiff_t(n))
            return int64_t(pos) + (hit - chunk.begin());
    }
    return -1;
}

uint32_t MkvIoCacheSize(MatroskaIo*) { return MKV_IO_CACHE; }

const char* MkvIoLastError(MatroskaIo*) { return ""; }

// Counts the call and tells whether it may take size more bytes.
bool MkvIoMayAllocate(MatroskaTestIo& io, size_t oldSize, size_t newSize) {
    // Refused calls count too, so FailAllocAt is a 1-based number over alloc and realloc calls
    // together.
    ++io.AllocCalls;
    if (io.FailAllocAt != 0 && io.AllocCalls == io.FailAllocAt)
        return false;
    // Compares the total after the change: with 100 held, growing a block from 40 to 60 needs a
    // cap of at least 120. oldSize is part of AllocHeld, so the subtraction cannot wrap.
    return io.AllocHeld - oldSize + newSize <= io.AllocCap;
}

void* MkvIoAlloc(MatroskaIo* base, uint32_t size) {
    MatroskaTestIo& io = MkvIoOf(base);
    if (!MkvIoMayAllocate(io, 0, size))
        return nullptr;
    auto* block = static_cast<uint8_t*>(malloc(MKV_IO_HEADER + size));
    if (!block)
        return nullptr;
    memcpy(block, &size, sizeof(size));
    io.AllocHeld += size;
    // The parser sees the address behind the header; realloc and free must step back by the same
    // 16 bytes.
    return block + MKV_IO_HEADER;
}

uint32_t MkvIoBlockSize(void* user) {
    uint32_t size = 0;
    memcpy(&size, static_cast<uint8_t*>(user) - MKV_IO_HEADER, sizeof(size));
    return size;
}

void* MkvIoRealloc(MatroskaIo* base, void* user, uint32_t size) {
    MatroskaTestIo& io = MkvIoOf(base);
    // Leaves the counting to MkvIoAlloc, so the call is counted once.
    if (!user)
        return MkvIoAlloc(base, size);
    const uint32_t old = MkvIoBlockSize(user);
    if (!MkvIoMayAllocate(io, old, size))
        return nullptr;
    // If this fails the old block, its header and the held total all remain valid, so nothing is
    // updated before the check.
    auto* block = static_cast<uint8_t*>(realloc(static_cast<uint8_t*>(user) - MKV_IO_HEADER, MKV_IO_HEADER + size));
    if (!block)
        return nullptr;
    memcpy(block, &size, sizeof(size));
    io.AllocHeld = io.AllocHeld - old + size;
    return block + MKV_IO_HEADER;
}

void MkvIoFree(MatroskaIo* base, void* user) {
    if (!user)
        return;
    // The size must be read before free, as it is stored in the block itself.
    MkvIoOf(base).AllocHeld -= MkvIoBlockSize(user);
    free(static_cast<uint8_t*>(user) - MKV_IO_HEADER);
}

int MkvIoProgress(MatroskaIo* base, uint64_t, uint64_t) {
    ++MkvIoOf(base).ProgressCalls;
    return 1;
}

int64_t MkvIoFileSize(MatroskaIo* base) { return int64_t(MkvIoOf(base).Size); }

int MkvIoReadByte(MatroskaIo* base) {
    MatroskaTestIo& io = MkvIoOf(base);
    // In file mode this also moves the window, so the index below is sure to lie inside it.
    if (!MkvIoLoad(io, io.Pos))
        return -1;
    const uint8_t b = io.Memory ? io.Memory[io.Pos] : io.Window[size_t(io.Pos - io.WindowStart)];
    ++io.Pos;
    return b;
}

int MkvIoReadBuffer(MatroskaIo* base, void* buffer, int count) {
    MatroskaTestIo& io = MkvIoOf(base);
    if (count <= 0)
        return 0;
    const size_t n = MkvIoCopy(io, io.Pos, static_cast<uint8_t*>(buffer), size_t(count));
    io.Pos += n;
    return int(n);
}

void MkvIoSeek(MatroskaIo* base, int64_t offset, int origin) {
    MatroskaTestIo& io = MkvIoOf(base);
    // Every origin but MATROSKA_SEEK_CUR counts as absolute. Negative relative offsets work
    // through unsigned wraparound, and positions past the end are accepted.
    io.Pos = origin == MATROSKA_SEEK_CUR ? io.Pos + uint64_t(offset) : uint64_t(offset);
}

uint64_t MkvIoTell(MatroskaIo* base) { return MkvIoOf(base).Pos; }

MatroskaRef MkvIoReadRefs(MatroskaIo* base, int count) {
    MatroskaTestIo& io = MkvIoOf(base);
    if (count < 0 || io.Pos > io.Size || uint64_t(count) > io.Size - io.Pos)
        return nullptr;
    const size_t copy = io.Memory ? 0 : size_t(count);
    // In file mode the bytes follow the record in the same allocation, so they outlive later
    // window loads and one free releases both. In memory mode Data points into the caller's block.
    auto* ref = static_cast<MatroskaTestRef*>(malloc(sizeof(MatroskaTestRef) + copy));
    if (!ref)
        return nullptr;
    if (io.Memory) {
        ref->Data = io.Memory + io.Pos;
    } else {
        auto* bytes = reinterpret_cast<uint8_t*>(ref + 1);
        MkvIoCopy(io, io.Pos, bytes, copy);
        ref->Data = bytes;
    }
    ref->Size = uint32_t(count);
    io.Pos += uint64_t(count);
    ++io.RefsHeld;
    return ref;
}

void MkvIoReleaseRefs(MatroskaIo* base, MatroskaRef ref) { MatroskaTestRelease(MkvIoOf(base), ref); }

void MkvIoFillTable(MatroskaTestIo& io) {
    io.Read = MkvIoReadAt;
    io.Scan = MkvIoScan;
    io.CacheSize = MkvIoCacheSize;
    io.LastError = MkvIoLastError;
    io.Alloc = MkvIoAlloc;
    io.Realloc = MkvIoRealloc;
    io.Free = MkvIoFree;
    io.Progress = MkvIoProgress;
    io.FileSize = MkvIoFileSize;
    io.ReadByte = MkvIoReadByte;
    io.ReadBuffer = MkvIoReadBuffer;
    io.Seek = MkvIoSeek;
    io.Tell = MkvIoTell;
    io.ReadRefs = MkvIoReadRefs;
    io.ReleaseRefs = MkvIoReleaseRefs;
}

}  // namespace

bool MatroskaTestIoOpenFile(MatroskaTestIo& io, const char* path) {
    MkvIoFillTable(io);
    io.File = open(path, O_RDONLY | O_CLOEXEC);
    if (io.File < 0)
        return false;
    // A size that cannot be determined is treated as 0, which makes the input look empty.
    const off_t size = lseek(io.File, 0, SEEK_END);
    io.Size = size > 0 ? uint64_t(size) : 0;
    io.Window.resize(MKV_IO_WINDOW);
    return true;
}

void MatroskaTestIoOpenMemory(MatroskaTestIo& io, const uint8_t* data, size_t size) {
    MkvIoFillTable(io);
    // The bytes are not copied, so they must outlive the io and every reference taken from it.
    io.Memory = data;
    io.Size = size;
}

void MatroskaTestIoClose(MatroskaTestIo& io) {
    if (io.File >= 0)
        close(io.File);
    // Makes a second close harmless.
    io.File = -1;
}

// Needed for every non-null reference, also in memory mode, where the record itself is still on
// the heap.
void MatroskaTestRelease(MatroskaTestIo& io, MatroskaRef ref) {
    if (!ref)
        return;
    --io.RefsHeld;
    free(ref);
}
