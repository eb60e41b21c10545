// TSST: transport packets in, "{TS}" records out; and the class table of TSST and TSFM.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "framework/class_registry.h"
#include "platform/stream.h"
#include "runtime/byte_buffer.h"
#include "runtime/errors.h"
#include "sources/ts_reader.h"
#include "sources/ts_stream.h"

namespace {

constexpr uint8_t kTsSync = 0x47;
constexpr int kTsPacketSizes[] = {188, 192, 204};
constexpr int kTsBasicPacket = 188;
constexpr int kTsHeader = 4;
constexpr size_t kTsInputBlock = 4096;
// The time span is looked for in pieces of this size, at most kTsSpanPieces from each end.
constexpr size_t kTsSpanPiece = 65536;
constexpr int kTsSpanPieces = 16;
constexpr int kTsPesTimed = 14;   // PES bytes up to the end of the PTS
constexpr int kTsPesDualTimed = 19;

enum : uint8_t {
    TS_PAYLOAD_START = 0x40,   // byte 1
    TS_HAS_ADAPTATION = 0x20,  // byte 3
    TS_HAS_PAYLOAD = 0x10,     // byte 3
};

enum : uint8_t { TS_PES_HAS_PTS = 0x80, TS_PES_HAS_DTS = 0x40 };  // PES byte 7

enum : int { TS_WAIT_START = -2, TS_SKIP_TO_START = -1 };
enum : int { TS_PARSER_NONE, TS_PARSER_PAT, TS_PARSER_PMT };
enum : uint32_t { TS_KIND_PAT = 0 };
enum : uint8_t { TS_TABLE_PAT = 0, TS_TABLE_PMT = 2 };

struct TsPidEntry {
    uint32_t Kind;        // the PID for PES, TS_KIND_PMT, TS_KIND_PAT
    int Expected;         // continuity counter expected next, or TS_WAIT_START / TS_SKIP_TO_START
    ByteBuffer Record;    // the record being gathered, header first
    int Parser;
    uint32_t Confirmed;   // the table count of its last listing
    int StreamType;       // a PES PID's stream type in the PMT
};

struct TsFilter {
    Node Base;
    Node* Input;
    int PacketSize;           // 0 until found
    ByteBuffer Buffer;        // unread input bytes
    FilePos BufferPos;        // input position of Buffer.Read
    int Program;              // -1 until the first PMT
    uint32_t TableCount;
    TsPidEntry* Complete;     // the record being read out
    TsPidEntry** Pids;        // TS_PID_COUNT entries
};

TsFilter* TsAsFilter(Node* node) { return reinterpret_cast<TsFilter*>(node); }

uint32_t TsBe16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

void TsPutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void TsFreeEntry(TsFilter* f, int pid) {
    TsPidEntry* entry = f->Pids[pid];
    if (!entry)
        return;
    if (f->Complete == entry)
        f->Complete = nullptr;
    ByteBufferFree(&entry->Record);
    delete entry;
    f->Pids[pid] = nullptr;
}

void TsFreeAll(TsFilter* f) {
    for (int pid = 0; pid < TS_PID_COUNT; ++pid)
        TsFreeEntry(f, pid);
}

void TsRestart(TsPidEntry* entry) {
    entry->Expected = TS_WAIT_START;
    ByteBufferReset(&entry->Record);
}

// Registers the PID as a record source of the kind, confirmed by the current table; an entry of
// another kind starts over.
void TsRegister(TsFilter* f, int pid, uint32_t kind, int parser) {
    TsPidEntry* entry = f->Pids[pid];
    if (!entry) {
        entry = new (std::nothrow) TsPidEntry{};
        if (!entry)
            return;
        entry->Expected = TS_WAIT_START;
        f->Pids[pid] = entry;
    } else if (entry->Kind != kind) {
        TsRestart(entry);
    }
    entry->Kind = kind;
    entry->Parser = parser;
    entry->Confirmed = f->TableCount;
}

// Frees the entries of the kind family that the current table did not list.
void TsFreeUnlisted(TsFilter* f, bool pmt) {
    for (int pid = 0; pid < TS_PID_COUNT; ++pid) {
        const TsPidEntry* entry = f->Pids[pid];
        if (entry && (entry->Kind == TS_KIND_PMT) == pmt && entry->Kind != TS_KIND_PAT &&
            entry->Confirmed != f->TableCount)
            TsFreeEntry(f, pid);
    }
}

// The section in a record's payload: from after the pointer field to the section's end without
// its CRC, within the data. false when it does not fit.
bool TsSectionBounds(const uint8_t* p, size_t n, const uint8_t** section, size_t* length) {
    if (n < 1 || size_t(p[0]) + 1 + 3 > n)
        return false;
    *section = p + 1 + p[0];
    const size_t available = n - 1 - p[0];
    const size_t declared = 3 + (TsBe16(*section + 1) & 0xFFF);
    *length = std::min(available, declared >= 7 ? declared - 4 : declared);
    return true;
}

// 0: no record.
int TsParsePat(TsFilter* f, const uint8_t* p, size_t n) {
    const uint8_t* s;
    size_t length;
    if (!TsSectionBounds(p, n, &s, &length) || s[0] != TS_TABLE_PAT || length < 8)
        return 0;
    ++f->TableCount;
    for (size_t at = 8; at + 4 <= length; at += 4) {
        const uint32_t program = TsBe16(s + at);
        if (program == 0xFFFF)
            break;
        if (program != 0)
            TsRegister(f, int(TsBe16(s + at + 2) & 0x1FFF), TS_KIND_PMT, TS_PARSER_PMT);
    }
    TsFreeUnlisted(f, true);
    return 0;
}

// 1: the section becomes a record.
int TsParsePmt(TsFilter* f, const uint8_t* p, size_t n) {
    const uint8_t* s;
    size_t length;
    if (!TsSectionBounds(p, n, &s, &length) || s[0] != TS_TABLE_PMT || length < 12)
        return 0;
    const int program = int(TsBe16(s + 3));
    if (f->Program >= 0 && program != f->Program)
        return 0;
    f->Program = program;
    ++f->TableCount;
    size_t at = 12 + (TsBe16(s + 10) & 0xFFF);
    while (at + 5 <= length && s[at] != 0xFF) {
        const int pid = int(TsBe16(s + at + 1) & 0x1FFF);
        if (pid != 0) {
            TsRegister(f, pid, uint32_t(pid), TS_PARSER_NONE);
            if (f->Pids[pid])
                f->Pids[pid]->StreamType = s[at];
        }
        at += 5 + (TsBe16(s + at + 3) & 0xFFF);
    }
    TsFreeUnlisted(f, false);
    return 1;
}

int TsRunParser(TsFilter* f, TsPidEntry* entry) {
    const uint8_t* payload = entry->Record.Read + TS_RECORD_HEADER;
    const size_t n = size_t(entry->Record.Write - payload);
    return entry->Parser == TS_PARSER_PAT ? TsParsePat(f, payload, n) : TsParsePmt(f, payload, n);
}

void TsFinish(TsFilter* f, TsPidEntry* entry) {
    TsPutLe32(entry->Record.Read + 8, uint32_t(entry->Record.Write - entry->Record.Read));
    f->Complete = entry;
}

void TsStartRecord(TsFilter* f, TsPidEntry* entry, int counter) {
    uint8_t header[TS_RECORD_HEADER];
    TsPutLe32(header, TS_RECORD_MAGIC);
    TsPutLe32(header + 4, entry->Kind);
    TsPutLe32(header + 8, 0);
    TsPutLe32(header + 12, uint32_t(f->BufferPos));
    ByteBufferReset(&entry->Record);
    entry->Expected = ByteBufferWrite(&entry->Record, header, sizeof(header), 0) ? counter
                                                                                  : TS_SKIP_TO_START;
}

// Appends a payload, growing the record geometrically so that each byte is copied about once.
bool TsAppend(TsPidEntry* entry, const uint8_t* data, size_t n) {
    ByteBuffer* record = &entry->Record;
    const size_t used = size_t(record->Write - record->Begin);
    if (used + n > TS_RECORD_LIMIT)
        return false;
    if (n > size_t(record->End - record->Write) &&
        !ByteBufferGrow(record, std::max(used + n, 2 * used), kTsInputBlock))
        return false;
    ByteBufferWrite(record, data, n, 0);
    return true;
}

// One transport packet for an entry; true when its record became complete before it (the
// packet stays for the next call).
bool TsTakePacket(TsFilter* f, TsPidEntry* entry, const uint8_t* p) {
    const int counter = p[3] & 0xF;
    if (p[1] & TS_PAYLOAD_START) {
        if (entry->Expected >= 0) {
            TsFinish(f, entry);
            return true;
        }
        TsStartRecord(f, entry, counter);
    }
    if (counter != entry->Expected) {
        entry->Expected = TS_SKIP_TO_START;
        return false;
    }
    entry->Expected = (counter + 1) & 0xF;
    size_t offset = kTsHeader;
    if (p[3] & TS_HAS_ADAPTATION)
        offset += size_t(p[4]) + 1;
    const size_t payload = offset < size_t(kTsBasicPacket) ? kTsBasicPacket - offset : 0;
    if (!TsAppend(entry, p + offset, payload)) {
        TsRestart(entry);
        entry->Expected = TS_SKIP_TO_START;
        return false;
    }
    if (entry->Parser == TS_PARSER_NONE)
        return false;
    const bool sectionEnds = payload < size_t(kTsBasicPacket - kTsHeader) ||
                             (p[kTsBasicPacket - 2] == 0xFF && p[kTsBasicPacket - 1] == 0xFF);
    if (!sectionEnds)
        return false;
    if (TsRunParser(f, entry) == 1) {
        // Complete after this packet: the next one starts over.
        TsFinish(f, entry);
        entry->Expected = TS_WAIT_START;
        return false;
    }
    TsRestart(entry);
    return false;
}

// The packet size whose sync bytes line up most often in the buffered bytes.
int TsFindPacketSize(const uint8_t* p, size_t n) {
    int best = kTsBasicPacket;
    size_t bestCount = 0;
    for (const int size : kTsPacketSizes) {
        for (int start = 0; start < size; ++start) {
            size_t count = 0;
            for (size_t at = size_t(start); at < n; at += size_t(size))
                count += p[at] == kTsSync;
            if (count > bestCount) {
                bestCount = count;
                best = size;
            }
        }
    }
    return best;
}

void TsConsume(TsFilter* f, size_t n) {
    ByteBufferRead(&f->Buffer, n);
    f->BufferPos += FilePos(n);
}

// Runs packets until a record is complete; true when one is.
bool TsNextRecord(TsFilter* f) {
    ByteBuffer* b = &f->Buffer;
    if (!f->PacketSize && b->Write > b->Read)
        f->PacketSize = TsFindPacketSize(b->Read, size_t(b->Write - b->Read));
    const auto size = size_t(f->PacketSize);
    while (!f->Complete && size && size_t(b->Write - b->Read) >= size) {
        const uint8_t* p = b->Read;
        if (p[0] != kTsSync) {
            TsConsume(f, 1);
            continue;
        }
        TsPidEntry* entry = f->Pids[TsBe16(p + 1) & 0x1FFF];
        if (entry && (p[3] & TS_HAS_PAYLOAD) && TsTakePacket(f, entry, p))
            return true;
        TsConsume(f, size);
    }
    return f->Complete != nullptr;
}

// At the end of the input the PES still gathering are complete, one at a time.
bool TsFinishAtEnd(TsFilter* f) {
    for (int pid = 1; pid < TS_PID_COUNT; ++pid) {
        TsPidEntry* entry = f->Pids[pid];
        if (entry && entry->Parser == TS_PARSER_NONE && entry->Expected >= 0) {
            entry->Expected = TS_WAIT_START;
            TsFinish(f, entry);
            return true;
        }
    }
    return false;
}

// Reads at least `want` more input bytes into the buffer; the read's result.
int TsRefill(TsFilter* f, size_t want) {
    ByteBufferConsume(&f->Buffer, 0);
    uint8_t* at = ByteBufferWrite(&f->Buffer, nullptr, want, kTsInputBlock);
    if (!at)
        return ERR_OUTOFMEMORY;
    size_t got = 0;
    const int result = StreamRead(f->Input, at, want, &got);
    f->Buffer.Write = at + got;
    return got ? 0 : result == 0 ? ERR_ENDOFFILE : result;
}

void TsRelease(TsFilter* f) {
    TsPidEntry* entry = f->Complete;
    f->Complete = nullptr;
    TsRestart(entry);
}

int TsFilterRead(Node* node, void* buffer, size_t n, size_t* read) {
    TsFilter* f = TsAsFilter(node);
    size_t copied = 0;
    int result = 0;
    if (!f->Input)
        result = ERR_INVALIDPARAM;
    while (copied < n && result == 0) {
        if (!f->Complete && !TsNextRecord(f)) {
            result = TsRefill(f, std::max(n, TS_REFILL_BYTES));
            if (result == ERR_ENDOFFILE && TsFinishAtEnd(f))
                result = 0;
            continue;
        }
        ByteBuffer* record = &f->Complete->Record;
        const size_t take = std::min(n - copied, size_t(record->Write - record->Read));
        memcpy(static_cast<uint8_t*>(buffer) + copied, ByteBufferRead(record, take), take);
        copied += take;
        if (record->Read == record->Write)
            TsRelease(f);
    }
    if (read)
        *read = copied;
    return result == ERR_ENDOFFILE && copied ? 0 : result;
}

void TsDropPartials(TsFilter* f) {
    for (int pid = 0; pid < TS_PID_COUNT; ++pid)
        if (TsPidEntry* entry = f->Pids[pid])
            TsRestart(entry);
    f->Complete = nullptr;
    ByteBufferReset(&f->Buffer);
}

FilePos TsFilterSeek(Node* node, FilePos position, int origin) {
    TsFilter* f = TsAsFilter(node);
    if (!f->Input)
        return -1;
    if (origin == SEEK_FROM_CURRENT && position == 0)
        return StreamSeek(f->Input, 0, SEEK_FROM_CURRENT);
    if (origin == SEEK_FROM_START && f->PacketSize)
        position -= position % f->PacketSize;
    TsDropPartials(f);
    const FilePos result = StreamSeek(f->Input, position, origin);
    f->BufferPos = std::max<FilePos>(result, 0);
    return result;
}

int TsSetInput(TsFilter* f, Node* input) {
    ++f->TableCount;
    TsFreeAll(f);
    f->Input = input;
    f->Program = -1;
    f->PacketSize = 0;
    f->Complete = nullptr;
    if (!input)
        return 0;
    TsRegister(f, 0, TS_KIND_PAT, TS_PARSER_PAT);
    const FilePos at = StreamSeek(input, 0, SEEK_FROM_CURRENT);
    f->BufferPos = std::max<FilePos>(0, at - FilePos(f->Buffer.Write - f->Buffer.Read));
    return 0;
}

int TsFilterSet(Node* node, int id, const void* value, size_t size) {
    TsFilter* f = TsAsFilter(node);
    if (id == STREAM_INPUT) {
        Node* input = nullptr;
        if (value && size == sizeof(input))
            memcpy(&input, value, sizeof(input));
        return TsSetInput(f, input);
    }
    if (id == STREAM_PROBE)
        return size && !ByteBufferWrite(&f->Buffer, value, size, kTsInputBlock) ? ERR_OUTOFMEMORY : 0;
    return f->Input ? NodeSet(f->Input, id, value, size) : ERR_INVALIDPARAM;
}

int TsFilterGet(Node* node, int id, void* out, size_t size) {
    TsFilter* f = TsAsFilter(node);
    if (id == STREAM_INPUT) {
        if (size != sizeof(f->Input))
            return ERR_INVALIDPARAM;
        memcpy(out, &f->Input, sizeof(f->Input));
        return 0;
    }
    return f->Input ? NodeGet(f->Input, id, out, size) : ERR_INVALIDPARAM;
}

int TsFilterCreate(Node* node) {
    TsFilter* f = TsAsFilter(node);
    f->Pids = new (std::nothrow) TsPidEntry*[TS_PID_COUNT]();
    f->Program = -1;
    return f->Pids ? 0 : ERR_OUTOFMEMORY;
}

void TsFilterDelete(Node* node) {
    TsFilter* f = TsAsFilter(node);
    ++f->TableCount;
    TsFreeAll(f);
    delete[] f->Pids;
    f->Pids = nullptr;
    ByteBufferFree(&f->Buffer);
}

int64_t TsTimestampAt(const uint8_t* p) {
    return int64_t(p[0] >> 1 & 7) << 30 | int64_t(TsBe16(p + 1) >> 1) << 15 | TsBe16(p + 3) >> 1;
}

// The time TSFM gives the packet of a PES: its decoding time (else its presentation time),
// or with `presentation` its presentation time; -1 without one.
int64_t TsPesTimestamp(const uint8_t* p, size_t n, bool presentation) {
    if (n < size_t(kTsPesTimed) || p[0] || p[1] || p[2] != 1 || !(p[7] & TS_PES_HAS_PTS) ||
        p[8] <= 4)
        return -1;
    if (!presentation && (p[7] & TS_PES_HAS_DTS) && p[8] >= 10 && n >= size_t(kTsPesDualTimed))
        return TsTimestampAt(p + 14);
    return TsTimestampAt(p + 9);
}

// The smallest and largest timestamps of PES of the program starting in the bytes.
void TsPieceTimes(const TsFilter* f, const uint8_t* p, size_t n, int64_t* low, int64_t* high) {
    const auto size = size_t(f->PacketSize);
    for (size_t at = 0; at + size <= n;) {
        const uint8_t* q = p + at;
        // A sync byte counts when the next packet's lines up too (or the data ends first).
        if (q[0] != kTsSync || (at + 2 * size <= n && q[size] != kTsSync)) {
            ++at;
            continue;
        }
        at += size;
        const TsPidEntry* entry = f->Pids[TsBe16(q + 1) & 0x1FFF];
        if (!entry || entry->Parser != TS_PARSER_NONE || !(q[1] & TS_PAYLOAD_START) ||
            !(q[3] & TS_HAS_PAYLOAD))
            continue;
        size_t offset = kTsHeader;
        if (q[3] & TS_HAS_ADAPTATION)
            offset += size_t(q[4]) + 1;
        if (offset >= size_t(kTsBasicPacket))
            continue;
        const int64_t t = TsPesTimestamp(q + offset, size_t(kTsBasicPacket) - offset,
                                         entry->StreamType == TS_TYPE_H264);
        if (t >= 0) {
            *low = std::min(*low, t);
            *high = std::max(*high, t);
        }
    }
}

// Bytes of the input from `at`, a packet more than a piece so that packets across the
// piece's end are whole; the count read.
size_t TsReadPiece(Node* input, FilePos at, uint8_t* piece, size_t n) {
    size_t got = 0;
    if (StreamSeek(input, at, SEEK_FROM_START) == at)
        StreamRead(input, piece, n, &got);
    return got;
}

// Walks pieces from the start forward (first) or from the end back (last) until one holds
// a timestamp.
int64_t TsEdgeTime(const TsFilter* f, FilePos length, bool last, uint8_t* piece) {
    const size_t n = kTsSpanPiece + size_t(f->PacketSize);
    for (int i = 0; i < kTsSpanPieces; ++i) {
        const FilePos at = last ? std::max<FilePos>(0, length - FilePos(kTsSpanPiece) * (i + 1))
                                : FilePos(kTsSpanPiece) * i;
        if (at >= length)
            break;
        int64_t low = INT64_MAX, high = -1;
        TsPieceTimes(f, piece, TsReadPiece(f->Input, at, piece, n), &low, &high);
        if (high >= 0)
            return last ? high : low;
        if (last && at == 0)
            break;
    }
    return -1;
}

}  // namespace

bool TsFilterTimeSpan(Node* node, int64_t* first, int64_t* last) {
    const TsFilter* f = TsAsFilter(node);
    FilePos length = -1;
    if (!f->Input || !f->PacketSize ||
        NodeGet(f->Input, STREAM_LENGTH, &length, sizeof(length)) != 0 || length <= 0)
        return false;
    const FilePos saved = StreamSeek(f->Input, 0, SEEK_FROM_CURRENT);
    if (saved < 0 || StreamBlocking(f->Input, 1) != 0)
        return false;
    auto* piece = new (std::nothrow) uint8_t[kTsSpanPiece + size_t(f->PacketSize)];
    const bool found = piece && (*first = TsEdgeTime(f, length, false, piece)) >= 0 &&
                       (*last = TsEdgeTime(f, length, true, piece)) > *first;
    delete[] piece;
    // The filter's buffer and records go on from where the input was.
    StreamSeek(f->Input, saved, SEEK_FROM_START);
    StreamBlocking(f->Input, 0);
    return found;
}

const NodeMeta TsClassTable[] = {
    NM_CLASS(CLASS_TSST),
    NM_SIZE(sizeof(TsFilter)),
    NM_PRIORITY(995),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"ts:V"),
    NM_STRING(CLASS_STRING_PROBE,
              u"or(scan(4096,0,ne(byte,0x47),fwd(188),1),scan(4096,0,ne(byte,0x47),fwd(192),1),"
              u"scan(4096,0,ne(byte,0x47),fwd(204),1)))"),
    NM_CREATE(TsFilterCreate),
    NM_DELETE(TsFilterDelete),
    NM_SLOT(NodeVtable, Get, TsFilterGet),
    NM_SLOT(NodeVtable, Set, TsFilterSet),
    NM_SLOT(StreamVtable, Read, TsFilterRead),
    NM_SLOT(StreamVtable, Seek, TsFilterSeek),
    NM_END_NEXT(CLASS_STRP),

    NM_CLASS(CLASS_TSFM),
    NM_SIZE(sizeof(TsReader)),
    NM_PRIORITY(995),
    NM_STRING(CLASS_STRING_PROBE, u"eq(le32,'{TS}')"),
    NM_CREATE(TsReaderCreate),
    NM_SLOT(NodeVtable, Get, TsReaderGet),
    NM_DEFAULT_FN(ReaderNode, Init, TsReaderInit),
    NM_DEFAULT_FN(ReaderNode, SeekPos, TsReaderSeek),
    NM_DEFAULT_FN(ReaderNode, ReadPacket, TsReaderReadPacket),
    NM_END(CLASS_FMTB),
};
