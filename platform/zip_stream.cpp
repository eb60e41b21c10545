// UZIP: member reads through zlib's raw inflate; forward seeks are skipped lazily by the
// next read, backward seeks restart the member.
#include "platform/zip_stream.h"

#include <cstring>

#include "framework/node_lifecycle.h"
#include "runtime/errors.h"

namespace {

// Presents one archive member as a seekable stream of uncompressed bytes. Position counts the
// bytes delivered so far and PendingSkip the distance a seek still owes; ZipStreamSeek only sets
// that debt, and the next ZipStreamRead pays it by reading forward. Member data comes from the
// archive's current position, so nothing else may move that stream between reads of a member.
constexpr int kWindowBits = -15;   // raw deflate data: no zlib header

ZipStream* AsZip(Node* node) { return reinterpret_cast<ZipStream*>(node); }

int ZipStreamCreate(Node* node) {
    ZipStream* zip = AsZip(node);
    // Zeroed allocator fields make zlib use its own allocator, and there is no input yet.
    memset(&zip->Inflate, 0, sizeof(zip->Inflate));
    return inflateInit2(&zip->Inflate, kWindowBits) == Z_OK ? 0 : ERR_OUTOFMEMORY;
}

void ZipStreamDestroy(Node* node) { inflateEnd(&AsZip(node)->Inflate); }

}  // namespace

Node* ZipStreamCreateFor(Node* archive, int method, FilePos dataOffset, FilePos length) {
    Node* node = NodeCreate(CLASS_UZIP);
    if (!node)
        return nullptr;
    ZipStream* zip = AsZip(node);
    // Only borrowed: ZipStreamDestroy ends the inflate state and leaves the archive alone. Its
    // position must already be at dataOffset, as the first read does not seek.
    zip->Archive = archive;
    zip->Method = method;
    zip->DataOffset = dataOffset;
    zip->Length = length;
    return node;
}

int ZipStreamRead(Node* stream, void* buffer, size_t count, size_t* read) {
    ZipStream* zip = AsZip(stream);
    if (read)
        *read = 0;
    if (zip->PendingSkip > 0) {
        FilePos skip = zip->PendingSkip;
        // Cleared first, so that a read made by StreamSkip on this same stream would not start
        // skipping again.
        zip->PendingSkip = 0;
        const int skipped = StreamSkip(stream, &skip);
        zip->PendingSkip = skip;
        if (skipped != 0)
            return skipped;
    }
    const FilePos remaining = zip->Length > zip->Position ? zip->Length - zip->Position : 0;
    const size_t wanted = FilePos(count) > remaining ? size_t(remaining) : count;
    // The bytes that are left come together with the error: with 10 remaining and 20 asked for, 10
    // can be delivered and the result is ERR_ENDOFFILE.
    int result = FilePos(count) > remaining ? ERR_ENDOFFILE : 0;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t delivered = 0;
    z_stream* z = &zip->Inflate;
    while (delivered < wanted) {
        if (z->avail_in == 0) {
            size_t got = 0;
            const int input = StreamRead(zip->Archive, zip->Input, ZIPSTREAM_INPUT, &got);
            if (got == 0) {
                result = input;
                break;
            }
            z->next_in = zip->Input;
            z->avail_in = uInt(got);
        }
        const size_t room = wanted - delivered;
        if (zip->Method == ZIP_STORED) {
            const size_t n = room < z->avail_in ? room : z->avail_in;
            memcpy(out + delivered, z->next_in, n);
            z->next_in += n;
            z->avail_in -= uInt(n);
            delivered += n;
            continue;
        }
        // Output room is capped per call: avail_out is 32 bits wide.
        const uInt piece = room > 0x40000000 ? 0x40000000 : uInt(room);
        z->next_out = out + delivered;
        z->avail_out = piece;
        const int status = inflate(z, Z_NO_FLUSH);
        delivered += piece - z->avail_out;
        if (status == Z_STREAM_END)
            break;
        if (status < 0) {
            // What was decoded before the bad data is already in delivered and still moves
            // Position.
            result = ERR_INVALIDDATA;
            break;
        }
    }
    zip->Position += FilePos(delivered);
    if (read)
        *read = delivered;
    return result;
}

FilePos ZipStreamSeek(Node* stream, FilePos position, int origin) {
    ZipStream* zip = AsZip(stream);
    const FilePos current = zip->Position + zip->PendingSkip;
    const FilePos base = origin == 1 ? current : origin == 2 ? zip->Length : 0;
    FilePos target;
    if (__builtin_add_overflow(position, base, &target))
        return -1;
    if (target < 0)
        target = 0;
    // Compared with Position, not with current: at Position 100 with 50 pending, a seek to 120
    // only shortens the skip to 20, while one to 30 restarts and then skips 30.
    if (target < zip->Position) {
        if (StreamSeek(zip->Archive, zip->DataOffset, 0) != zip->DataOffset)
            return -1;
        inflateReset(&zip->Inflate);
        // Input still buffered belongs to the old place; kept, it would be fed to the restarted
        // inflate.
        zip->Inflate.avail_in = 0;
        zip->Position = 0;
    }
    zip->PendingSkip = target - zip->Position;
    return target;
}

const NodeMeta ZipStreamTable[] = {
    NM_CLASS(CLASS_UZIP),
    NM_SIZE(sizeof(ZipStream)),
    NM_PRIORITY(1),
    NM_CREATE(ZipStreamCreate),
    NM_DELETE(ZipStreamDestroy),
    NM_SLOT(StreamVtable, Read, ZipStreamRead),
    NM_SLOT(StreamVtable, Seek, ZipStreamSeek),
    NM_STORE(STREAM_LENGTH, TYPE_FILEPOS, ZipStream, Length),
    NM_READONLY(STREAM_LENGTH),
    NM_END(CLASS_STRM),
};
