// The abstract stream classes: FMTM (root of every media-file handler), STRM and STRP, with
// the base behaviour of the stream slots.
#include <cstring>

#include "platform/stream.h"
#include "runtime/errors.h"

// These are the answers of a stream class that does not implement an operation: most slots refuse,
// while closing with a null URL succeeds. StreamBaseReadBlock does real work by calling the
// stream's own Read slot, so a subclass that supplies Read gets block reads as well. STRP inherits
// all of this but passes Blocking and Wait on to its input stream when it has one.
int StreamBaseOpen(Node*, const WChar* url, int) { return url ? ERR_NOTSUPPORTED : 0; }

int StreamBaseRead(Node*, void*, size_t, size_t* read) {
    // The count is zeroed even on refusal, so a caller that looks only at it sees no bytes.
    if (read)
        *read = 0;
    return ERR_NOTSUPPORTED;
}

int StreamBaseReadBlock(Node* stream, const void* block, size_t offset, size_t count,
                        size_t* read) {
    uint8_t* data;
    // Only the block's first word, its data pointer, is copied out, so the block's type need not
    // be known here. Offset 16 with count 32 fills bytes 16 to 47; the block must be that large,
    // as nothing checks it here.
    memcpy(&data, block, sizeof(data));
    return StreamRead(stream, data + offset, count, read);
}

int StreamBaseWrite(Node*, const void*, size_t, size_t* written) {
    if (written)
        *written = 0;
    return ERR_NOTSUPPORTED;
}

FilePos StreamBaseSeek(Node*, FilePos, int) { return -1; }

int StreamBaseOpenDir(Node*, const WChar*) { return ERR_NOTDIRECTORY; }

// Reporting the end at once makes a listing loop see an empty folder; the item is left unwritten.
int StreamBaseEnumDir(Node*, const WChar*, int, StreamDirItem*) { return ERR_ENDOFFILE; }

// Blocking mode is accepted as the base state, and only a switch to non-blocking is refused.
int StreamBaseBlocking(Node*, int blocking) { return blocking ? 0 : ERR_NOTSUPPORTED; }

int StreamBaseWait(Node*, int, StreamWaitSet*) { return ERR_NOTSUPPORTED; }

namespace {

Node* ProcInput(Node* stream) {
    Node* input = nullptr;
    // A failed get counts as having no input, so both callers need just one null test.
    if (NodeGet(stream, STREAM_INPUT, &input, sizeof(input)) != 0)
        return nullptr;
    return input;
}

}  // namespace

int StreamProcBlocking(Node* stream, int blocking) {
    Node* input = ProcInput(stream);
    return input ? StreamBlocking(input, blocking) : StreamBaseBlocking(stream, blocking);
}

int StreamProcWait(Node* stream, int read, StreamWaitSet* set) {
    Node* input = ProcInput(stream);
    return input ? StreamWait(input, read, set) : ERR_NOTSUPPORTED;
}

// Each class stands after its parent. The class filter on "Input" matters because StreamBlocking
// and StreamWait treat the input's vtable as a StreamVtable.
const NodeMeta StreamBaseTable[] = {
    NM_CLASS(CLASS_FMTM),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_STRM),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_VTABLESIZE(sizeof(StreamVtable)),
    NM_SLOT(StreamVtable, Open, StreamBaseOpen),
    NM_SLOT(StreamVtable, Read, StreamBaseRead),
    NM_SLOT(StreamVtable, ReadBlock, StreamBaseReadBlock),
    NM_SLOT(StreamVtable, Write, StreamBaseWrite),
    NM_SLOT(StreamVtable, Seek, StreamBaseSeek),
    NM_SLOT(StreamVtable, OpenDir, StreamBaseOpenDir),
    NM_SLOT(StreamVtable, EnumDir, StreamBaseEnumDir),
    NM_SLOT(StreamVtable, Blocking, StreamBaseBlocking),
    NM_SLOT(StreamVtable, Wait, StreamBaseWait),
    NM_PARAM(STREAM_URL, TYPE_STRING),
    NM_NAME(STREAM_URL, u"URL"),
    NM_PARAM(STREAM_LENGTH, TYPE_FILEPOS),
    NM_NAME(STREAM_LENGTH, u"Length"),
    NM_PARAM(STREAM_FLAGS, TYPE_INT),
    NM_NAME(STREAM_FLAGS, u"Flags"),
    NM_PARAM(STREAM_CONTENTTYPE, TYPE_STRING | PFLAG_READONLY),
    NM_NAME(STREAM_CONTENTTYPE, u"ContentType"),
    NM_PARAM(STREAM_META, TYPE_METADATA),
    NM_NAME(STREAM_META, u"Meta"),
    NM_PARAM(STREAM_PRAGMASET, TYPE_STRING | PFLAG_READONLY),
    NM_NAME(STREAM_PRAGMASET, u"PragmaSet"),
    NM_PARAM(STREAM_PRAGMAGET, TYPE_STRING | PFLAG_READONLY),
    NM_NAME(STREAM_PRAGMAGET, u"PragmaGet"),
    NM_PARAM(STREAM_SCOUTING, TYPE_BOOL),
    NM_NAME(STREAM_SCOUTING, u"Scouting"),
    NM_END_NEXT(CLASS_FMTM),

    NM_CLASS(CLASS_STRP),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_SLOT(StreamVtable, Blocking, StreamProcBlocking),
    NM_SLOT(StreamVtable, Wait, StreamProcWait),
    NM_PARAM(STREAM_INPUT, TYPE_NODE),
    NM_NAME(STREAM_INPUT, u"Input"),
    NM_CLASSFILTER(STREAM_INPUT, CLASS_STRM),
    NM_END(CLASS_STRM),
};
