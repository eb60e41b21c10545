// MEMS: reads a memory block that its creator owns and keeps alive.
#include <cstring>

#include "platform/stream.h"
#include "runtime/errors.h"

namespace {

// Serves reads and seeks straight from a block of memory without copying it first. Setting
// STREAM_ATTACH gives the node its block and length and rewinds it; reads then copy from Position
// and move it on, and seeks keep it within the block.
struct MemStream {
    Node Base;
    FilePos Position;
    FilePos Length;
    const uint8_t* Data;   // not owned
};

MemStream* AsMem(Node* node) { return reinterpret_cast<MemStream*>(node); }

int MemStreamRead(Node* node, void* buffer, size_t count, size_t* read) {
    MemStream* m = AsMem(node);
    // A position past the end leaves nothing available.
    uint64_t available = m->Position < m->Length ? uint64_t(m->Length - m->Position) : 0;
    size_t n = available < count ? size_t(available) : count;
    // A detached stream has null Data, so memcpy is skipped when nothing is left.
    if (n)
        memcpy(buffer, m->Data + m->Position, n);
    m->Position += FilePos(n);
    if (read)
        *read = n;
    // With Length 10 and Position 8, asking for 4 bytes copies 2, reports 2 and returns
    // ERR_ENDOFFILE.
    return n < count ? ERR_ENDOFFILE : 0;
}

FilePos MemStreamSeek(Node* node, FilePos position, int origin) {
    MemStream* m = AsMem(node);
    // Origin 1 counts from the current position, 2 from the end, anything else from the start.
    FilePos base = origin == 1 ? m->Position : origin == 2 ? m->Length : 0;
    FilePos target;
    // A sum that overflows goes to the end its direction points to.
    if (__builtin_add_overflow(base, position, &target))
        target = position < 0 ? 0 : m->Length;
    if (target < 0)
        target = 0;
    if (target > m->Length)
        target = m->Length;
    m->Position = target;
    return target;
}

int MemStreamGetLength(Node* node, int, void* out, size_t size) {
    if (size != sizeof(FilePos))
        return ERR_INVALIDDATA;
    memcpy(out, &AsMem(node)->Length, sizeof(FilePos));
    return 0;
}

// The value is the block itself and the size its length; null detaches.
int MemStreamSetData(Node* node, int, const void* value, size_t size) {
    MemStream* m = AsMem(node);
    // The old position belonged to the previous block.
    m->Position = 0;
    m->Data = static_cast<const uint8_t*>(value);
    m->Length = value ? FilePos(size) : 0;
    return 0;
}

}  // namespace

const NodeMeta MemStreamTable[] = {
    NM_CLASS(CLASS_MEMS),
    NM_SIZE(sizeof(MemStream)),
    NM_SLOT(StreamVtable, Read, MemStreamRead),
    NM_SLOT(StreamVtable, Seek, MemStreamSeek),
    NM_GET(STREAM_LENGTH, MemStreamGetLength),
    NM_SET(STREAM_ATTACH, MemStreamSetData),
    NM_END(CLASS_STRM),
};
