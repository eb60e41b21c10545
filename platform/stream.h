// Byte streams: the abstract stream classes STRM and STRP, their operation slots, the open
// flags, directory items and the functions that pick and open a stream class by URL scheme.
//
// A stream node is used by one thread at a time; streams take no locks. Every stream from
// StreamCreateForUrl or StreamOpenUrl is given back with StreamRelease.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "runtime/array.h"
#include "runtime/str.h"

// Byte positions and lengths of streams: 64-bit, so files of any size keep their length.
using FilePos = int64_t;

inline constexpr FourCC CLASS_FMTM = FCC("FMTM");
inline constexpr FourCC CLASS_STRM = FCC("STRM");
inline constexpr FourCC CLASS_STRP = FCC("STRP");
inline constexpr FourCC CLASS_MEMS = FCC("MEMS");
inline constexpr FourCC CLASS_BUFS = FCC("BUFS");
inline constexpr FourCC CLASS_FILE = FCC("FILE");
inline constexpr FourCC CLASS_RESS = FCC("RESS");

// Ids the player gives to or asks of its input stream; a stream without a use for them
// refuses them.
enum : int {
    STREAM_ACTIVE = 0x9b,    // set: 1 while the player plays, fast-forwards, syncs or primes
    STREAM_NOPAUSE = 0xab,   // get: non-zero for a stream that cannot pause
    STREAM_FOLDERBASE = 0x9a,  // get: the folder its listed names are relative to (a web page's)
};

// Parameters declared by STRM (storage comes from the subclasses) and STRP.
enum : int {
    STREAM_URL = 0x91,           // TYPE_STRING
    STREAM_LENGTH = 0x92,        // TYPE_FILEPOS; -1 or a failed get when unknown
    STREAM_FLAGS = 0x93,         // TYPE_INT: the StreamOpenFlags of the current open
    STREAM_CONTENTTYPE = 0x95,   // TYPE_STRING, read-only
    STREAM_META = 0x96,          // TYPE_METADATA
    STREAM_PRAGMASET = 0x97,     // TYPE_STRING, read-only
    STREAM_PRAGMAGET = 0x98,     // TYPE_STRING, read-only
    STREAM_SCOUTING = 0xaa,      // TYPE_BOOL
    STREAM_INPUT = 0xb0,         // STRP: TYPE_NODE, class filter STRM
    STREAM_PROBE = 0xb1,         // STRP, set only: the first bytes already read from the input
    // Undeclared set-only id: a memory block for MEMS (value = the block, size = its
    // length), the inner stream for BUFS (value = a Node* holding it). Not listed, so node
    // copies and dumps never duplicate a block or an owned stream.
    STREAM_ATTACH = 0x100,
};

// StreamOpenFlags.
enum : int {
    STREAM_READ = 0x01,
    STREAM_WRITE = 0x02,
    STREAM_CREATE = 0x04,        // truncate or make; without it the file must exist
    STREAM_SILENT = 0x08,        // no ErrorReport when no class serves the URL or the open fails
    STREAM_BUFFERED = 0x10,      // open-by-URL only: wrap the stream in BUFS
    STREAM_REOPEN = 0x20,        // reopen the same URL keeping the position (also silent)
    STREAM_NOHEADERS = 0x40,     // network: no extra request headers, ignore protocol headers
    STREAM_NOPROXY = 0x80,       // network: no proxy
    STREAM_RECONNECTNOW = 0x100, // network: reopen without the reconnect pause
    STREAM_NORETRY = 0x200,      // network: no further connection attempts after a failure
};

inline constexpr size_t STREAM_NAME_CHARS = 260;

// One entry of a folder listing (StreamEnumDir).
struct StreamDirItem {
    WChar Name[STREAM_NAME_CHARS];   // without its folder
    WChar Extra[STREAM_NAME_CHARS];  // cleared by the listing streams
    int Kind;                        // 'D' folder, else the ExtensionList kind, 0 none
    FilePos Size;                    // 0 for folders
    int64_t Time;                    // local file time, 100 ns since 1601; -1 when unknown
};

struct StreamWaitSet;

using StreamOpenFn = int (*)(Node* stream, const WChar* url, int flags);
using StreamReadFn = int (*)(Node* stream, void* buffer, size_t count, size_t* read);
// The block's first word is its data pointer.
using StreamReadBlockFn = int (*)(Node* stream, const void* block, size_t offset, size_t count,
                                  size_t* read);
using StreamWriteFn = int (*)(Node* stream, const void* buffer, size_t count, size_t* written);
using StreamSeekFn = FilePos (*)(Node* stream, FilePos position, int origin);
using StreamOpenDirFn = int (*)(Node* stream, const WChar* url);
using StreamEnumDirFn = int (*)(Node* stream, const WChar* extensions, int onlyKnown,
                                StreamDirItem* item);
using StreamBlockingFn = int (*)(Node* stream, int blocking);
using StreamWaitFn = int (*)(Node* stream, int read, StreamWaitSet* set);

// The STRM vtable: the node slots, then the stream slots 6-14.
struct StreamVtable {
    NodeVtable Node;
    StreamOpenFn Open;
    StreamReadFn Read;
    StreamReadBlockFn ReadBlock;
    StreamWriteFn Write;
    StreamSeekFn Seek;
    StreamOpenDirFn OpenDir;
    StreamEnumDirFn EnumDir;
    StreamBlockingFn Blocking;
    StreamWaitFn Wait;
};

inline const StreamVtable* StreamSlots(const Node* stream) {
    return reinterpret_cast<const StreamVtable*>(stream->Vtable);
}

// A null URL closes. 0 or a negative error.
inline int StreamOpen(Node* stream, const WChar* url, int flags) {
    return StreamSlots(stream)->Open(stream, url, flags);
}
// 0 when all bytes came, ERR_ENDOFFILE on a short read, other negatives on failure; `read`
// may be null.
inline int StreamRead(Node* stream, void* buffer, size_t count, size_t* read) {
    return StreamSlots(stream)->Read(stream, buffer, count, read);
}
inline int StreamReadBlock(Node* stream, const void* block, size_t offset, size_t count,
                           size_t* read) {
    return StreamSlots(stream)->ReadBlock(stream, block, offset, count, read);
}
inline int StreamWrite(Node* stream, const void* buffer, size_t count, size_t* written) {
    return StreamSlots(stream)->Write(stream, buffer, count, written);
}
// Origin 0 start, 1 current, 2 end. The new position, or negative when not seekable.
inline FilePos StreamSeek(Node* stream, FilePos position, int origin) {
    return StreamSlots(stream)->Seek(stream, position, origin);
}
inline int StreamOpenDir(Node* stream, const WChar* url) {
    return StreamSlots(stream)->OpenDir(stream, url);
}
// 0 with the next entry, ERR_ENDOFFILE at the end.
inline int StreamEnumDir(Node* stream, const WChar* extensions, int onlyKnown,
                         StreamDirItem* item) {
    return StreamSlots(stream)->EnumDir(stream, extensions, onlyKnown, item);
}
// 1 blocking (random access allowed), 0 non-blocking.
inline int StreamBlocking(Node* stream, int blocking) {
    return StreamSlots(stream)->Blocking(stream, blocking);
}
inline int StreamWait(Node* stream, int read, StreamWaitSet* set) {
    return StreamSlots(stream)->Wait(stream, read, set);
}

// STRM base slots, also filled in by subclasses that keep the base behaviour.
int StreamBaseOpen(Node* stream, const WChar* url, int flags);
int StreamBaseRead(Node* stream, void* buffer, size_t count, size_t* read);
int StreamBaseReadBlock(Node* stream, const void* block, size_t offset, size_t count,
                        size_t* read);
int StreamBaseWrite(Node* stream, const void* buffer, size_t count, size_t* written);
FilePos StreamBaseSeek(Node* stream, FilePos position, int origin);
int StreamBaseOpenDir(Node* stream, const WChar* url);
int StreamBaseEnumDir(Node* stream, const WChar* extensions, int onlyKnown, StreamDirItem* item);
int StreamBaseBlocking(Node* stream, int blocking);
int StreamBaseWait(Node* stream, int read, StreamWaitSet* set);
// STRP: the same questions asked of the "Input" stream when one is set.
int StreamProcBlocking(Node* stream, int blocking);
int StreamProcWait(Node* stream, int read, StreamWaitSet* set);

// A new, closed stream node of the class serving the URL's scheme, or null ("%s protocol
// not supported!" unless STREAM_SILENT).
Node* StreamCreateForUrl(const WChar* url, int flags);
// An opened stream (inside a BUFS node with STREAM_BUFFERED), or null.
Node* StreamOpenUrl(const WChar* url, int flags);
void StreamRelease(Node* stream);
// A read-only program file: beside the program, else the built-in resource "res://NAME".
// Never reports.
Node* StreamOpenProgramFile(Node* node, const WChar* name);
// A file the program reads through at start (settings, language files), opened read-only
// and silently; null also when it is longer than host::START_FILE_MAX_BYTES, so that no such
// file can stall the start.
Node* StreamOpenStartFile(const WChar* path);
// Skips by reading; `count` keeps what was not skipped. The last read's result.
int StreamSkip(Node* stream, FilePos* count);
// The extension lists of every class derived from `base`, joined with ";" into one text.
// 1 when the text is not empty.
int ClassJoinExtensions(Array* out, FourCC base);

// The class tables, registered by StreamRegisterTables in this order.
extern const NodeMeta StreamBaseTable[];     // FMTM, STRM, STRP
extern const NodeMeta MemStreamTable[];      // MEMS
extern const NodeMeta BufStreamTable[];      // BUFS
extern const NodeMeta FileStreamTable[];     // FILE
extern const NodeMeta ResStreamTable[];      // RESS
void StreamRegisterTables(Node* module);
