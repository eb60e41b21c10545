// Finding the central directory and walking its entries.
#include "platform/zip_archive.h"

#include <cstring>

#include "framework/context_charsets.h"
#include "platform/zip_stream.h"
#include "runtime/byte_order.h"

namespace {

// Finds a zip's central directory by searching backwards for its end record, then hands out
// entries and opens members. ZipOpen leaves the directory's two offsets in ZipArchive,
// ZipReadEntry moves Next along it, and the entry it fills carries the local header's offset and
// the sizes to ZipOpenEntry. Header reads seek first, so a member may be read between two entries;
// the member itself is read from where ZipOpenEntry leaves the stream.
constexpr size_t kWindow = 256;
constexpr FilePos kWindowStep = 234;    // consecutive windows overlap by a record's 22 bytes
constexpr FilePos kSearchLimit = 65536;
constexpr size_t kEndRecord = 22;
constexpr size_t kCentralHeader = 46;
constexpr size_t kLocalHeader = 30;
constexpr size_t kNameBytes = 259;

constexpr uint8_t kLocalSig[4] = {'P', 'K', 3, 4};
constexpr uint8_t kCentralSig[4] = {'P', 'K', 1, 2};
constexpr uint8_t kEndSig[4] = {'P', 'K', 5, 6};

// Reads exactly count bytes at the offset.
bool ReadAt(Node* stream, FilePos offset, void* buffer, size_t count) {
    if (StreamSeek(stream, offset, 0) != offset)
        return false;
    size_t got = 0;
    return StreamRead(stream, buffer, count, &got) == 0 && got == count;
}

int CheckEndRecord(ZipArchive* archive, Node* stream, const uint8_t* record, FilePos position) {
    if (LoadLe16(record + 4) != 0 || LoadLe16(record + 6) != 0 || LoadLe16(record + 8) != LoadLe16(record + 10))
        return 0;
    archive->Stream = stream;
    archive->Next = LoadLe32(record + 16);
    archive->End = archive->Next + FilePos(LoadLe32(record + 12));
    // The directory lies before its end record, so one that would run past the record's start is
    // refused.
    return archive->End <= position;
}

}  // namespace

int ZipOpen(ZipArchive* archive, Node* stream, int check) {
    *archive = {};
    if (check) {
        uint8_t sig[4];
        size_t got = 0;
        if (StreamRead(stream, sig, sizeof(sig), &got) != 0 || got != sizeof(sig) ||
            memcmp(sig, kLocalSig, sizeof(sig)) != 0)
            return 0;
    }
    const FilePos length = StreamSeek(stream, 0, 2);
    if (length < 0)
        return 0;
    const FilePos limit = length - kSearchLimit;
    // An archive shorter than a window is searched from its first byte.
    FilePos start = length > FilePos(kWindow) ? length - FilePos(kWindow) : 0;
    for (;;) {
        if (StreamSeek(stream, start, 0) < 0)
            return 0;
        uint8_t window[kWindow];
        size_t got = 0;
        StreamRead(stream, window, kWindow, &got);
        if (got == 0)
            return 0;
        // Goes from the last place where a whole record fits down to 0, and runs no round when
        // fewer than 22 bytes came. The first signature met decides; a bad record there ends the
        // search.
        for (size_t i = got >= kEndRecord ? got - kEndRecord + 1 : 0; i-- > 0;)
            if (memcmp(window + i, kEndSig, sizeof(kEndSig)) == 0)
                return CheckEndRecord(archive, stream, window + i, start + FilePos(i));
        if (start == 0)
            return 0;
        // A 1000-byte archive is searched from 744, 510, 276, 42 and then, as 42 - 234 is
        // negative, from 0.
        start -= kWindowStep;
        if (start <= limit)
            return 0;
        if (start < 0)
            start = 0;
    }
}

int ZipReadEntry(ZipArchive* archive, WChar* name, size_t capacity, ZipEntry* entry) {
    if (!archive->Stream || archive->Next >= archive->End)
        return 0;
    uint8_t header[kCentralHeader];
    if (!ReadAt(archive->Stream, archive->Next, header, sizeof(header)) ||
        memcmp(header, kCentralSig, sizeof(kCentralSig)) != 0)
        return 0;
    const size_t nameLength = LoadLe16(header + 28);
    // Steps by the full name length, though fewer bytes may be kept below: with an 8-byte name and
    // nothing else, 46 + 8 = 54.
    archive->Next += FilePos(kCentralHeader + nameLength + LoadLe16(header + 30) + LoadLe16(header + 32));
    entry->Offset = LoadLe32(header + 42);
    entry->CompressedSize = LoadLe32(header + 20);
    entry->UncompressedSize = LoadLe32(header + 24);
    char bytes[kNameBytes + 1];
    const size_t take = nameLength < kNameBytes ? nameLength : kNameBytes;
    size_t got = 0;
    if (take && (StreamRead(archive->Stream, bytes, take, &got) != 0 || got != take))
        return 0;
    bytes[take] = 0;
    StrLocalToWide(archive->Stream, name, capacity, bytes);
    return 1;
}

Node* ZipOpenEntry(Node* stream, const ZipEntry* entry) {
    uint8_t header[kLocalHeader];
    if (!ReadAt(stream, entry->Offset, header, sizeof(header)) ||
        memcmp(header, kLocalSig, sizeof(kLocalSig)) != 0)
        return nullptr;
    const int method = int(LoadLe16(header + 8));
    if (method != ZIP_STORED && method != ZIP_DEFLATED)
        return nullptr;
    // Uses the local header's own lengths, which may differ from the directory's: for offset 100,
    // an 8-byte name and no extra bytes, the data starts at 138.
    const FilePos data = entry->Offset + FilePos(kLocalHeader + LoadLe16(header + 26) + LoadLe16(header + 28));
    if (StreamSeek(stream, data, 0) != data)
        return nullptr;
    const bool descriptor = (LoadLe16(header + 6) & 0x8) != 0;
    const FilePos length = descriptor ? entry->UncompressedSize : LoadLe32(header + 22);
    return ZipStreamCreateFor(stream, method, data, length);
}
