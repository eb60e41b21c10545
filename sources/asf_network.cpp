// The ASF reader over network streams. RASH reads the chunks a Windows Media server frames
// ASF in over HTTP (type, length, 8 bytes of packet header, payload) and starts or moves the
// server's stream with a Pragma request and a reopen of its input; RASM reads an input that
// sends the header and then packets of a size it tells. Both hand the ASF parser a chunk
// reader that serves only payload bytes, as slices of the main ByteReader's blocks.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/platform_init.h"
#include "runtime/errors.h"
#include "sources/asf_internal.h"

namespace {

constexpr uint32_t kAsfChunkHeader = 0x4824;   // "$H"
constexpr uint32_t kAsfChunkData = 0x4424;     // "$D"
constexpr uint32_t kAsfChunkEnd = 0x4524;      // "$E"
// Servers may set bit 7 of a chunk type's first byte.
constexpr uint32_t kAsfChunkTypeMask = ~0x80u;
constexpr int32_t kAsfChunkPacketHeader = 8;
// Chunk headers read by one step before it gives the base a chance to read more input.
constexpr int kAsfChunkSteps = 16;
constexpr int32_t kAsfNetReadSize = 4096;
// A Pragma line with one switch entry for every stream the reader can have.
constexpr size_t kAsfPragmaChars = 1024;
constexpr size_t kAsfPragmaGetChars = 256;

// Positions past any real stream stay at the largest one instead of wrapping.
FilePos AddSaturated(FilePos a, FilePos b) {
    FilePos sum;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

AsfNetReader* AsNet(ReaderNode* reader) { return reinterpret_cast<AsfNetReader*>(reader); }

AsfNetReader* NetOfChunks(ByteReader* chunks) {
    return reinterpret_cast<AsfNetReader*>(reinterpret_cast<uint8_t*>(chunks) -
                                           offsetof(AsfNetReader, Chunks));
}

void ReleasePiece(AsfNetReader* net) {
    ReaderRefsRelease(&net->Asf.Base.Buffer, net->Piece);
    net->Piece = nullptr;
    net->Chunks.Current = nullptr;
}

// Step 1 of both chunk steps: the piece goes; a cursor that was skipped beyond its end keeps
// the distance for the next one.
void DropPiece(AsfNetReader* net) {
    ByteReader* chunks = &net->Chunks;
    const FilePos carry = std::max<FilePos>(0, chunks->Offset - chunks->End);
    ReleasePiece(net);
    chunks->Offset = carry;
    chunks->End = 0;
}

// What the main ByteReader holds of the current chunk becomes the chunk reader's block; 0
// when it has nothing more (its end of input copied).
int TakePiece(AsfNetReader* net) {
    ByteReader* main = ReaderMain(&net->Asf.Base);
    ByteReader* chunks = &net->Chunks;
    BlockRef* piece = main->ReadRefs(main, -net->ToTake);
    if (!piece) {
        chunks->EndOfInput = main->EndOfInput;
        return 0;
    }
    const auto start = int32_t(piece->Data - ReaderBlockData(piece->Block));
    net->Piece = piece;
    net->ToTake -= piece->Length;
    chunks->Current = piece->Block;
    chunks->Offset = AddSaturated(chunks->Offset, start);
    chunks->End = start + piece->Length;
    return 1;
}

// RASH's block step: the next piece of the expected chunk type, passing over other chunks.
int AsfHttpNextBlock(ByteReader* chunks) {
    AsfNetReader* net = NetOfChunks(chunks);
    ByteReader* main = ReaderMain(&net->Asf.Base);
    DropPiece(net);
    for (int step = 0; step < kAsfChunkSteps; ++step) {
        if (net->ToTake > 0)
            return TakePiece(net);
        const uint32_t type = main->ReadLE16(main);
        const auto length = int32_t(main->ReadLE16(main));
        main->Skip(main, kAsfChunkPacketHeader);
        int32_t rest = length - kAsfChunkPacketHeader;
        if ((type & kAsfChunkTypeMask) == net->Expected) {
            net->ToTake = rest;
            // The payload starts where the carried cursor came from.
            net->Asf.ChunkEnd = AddSaturated(chunks->Position - chunks->Offset, std::max(rest, 0));
            continue;
        }
        if (type == kAsfChunkEnd && rest < 0)
            rest = length;
        if (main->IsEof(main)) {
            chunks->EndOfInput = main->EndOfInput;
            return 0;
        }
        if (rest > 0)
            main->Skip(main, rest);
    }
    return 0;
}

// RASM's block step: the header's bytes first, then packet after packet.
int AsfMmsNextBlock(ByteReader* chunks) {
    AsfNetReader* net = NetOfChunks(chunks);
    for (int step = 0; step < kAsfChunkSteps; ++step) {
        DropPiece(net);
        if (net->ToTake > 0)
            return TakePiece(net);
        net->ToTake = net->PacketSize;
    }
    return 0;
}

// The chunk reader cannot go back: what it passed is gone from under it.
int AsfChunksSeek(ByteReader*, FilePos, int) { return ERR_NOTSUPPORTED; }

// Nothing of a chunk is held; the next byte read is a chunk header (RASH) or a packet's
// first (RASM).
void ClearChunks(AsfNetReader* net) {
    AsfReset(&net->Asf.Base);
    ReleasePiece(net);
    ByteReader* chunks = &net->Chunks;
    chunks->Offset = 0;
    chunks->End = 0;
    chunks->Position = 0;
    chunks->EndOfInput = 0;
    net->ToTake = 0;
}

// The parts of Init both variants share, up to the header parsed over the chunk reader;
// `headerBytes` of the input are the header's when it tells them, else 0.
int ReadNetHeader(ReaderNode* reader, ByteReaderNextBlockFn step, int32_t headerBytes) {
    AsfNetReader* net = AsNet(reader);
    net->Asf.RestartTime = 0;
    ByteReaderInit(&net->Chunks, &reader->Buffer);
    net->Chunks.NextBlock = step;
    net->Chunks.Seek = AsfChunksSeek;
    ClearChunks(net);
    net->ToTake = headerBytes;
    const int result = AsfReadHeader(reader, &net->Chunks);
    // Positions in the chunk reader restart with every reopen; the header's are of no use.
    net->Asf.DataEnd = -1;
    AsfReset(reader);
    DropPiece(net);
    reader->SeekAllowed = 1;
    reader->Buffer.ReadSize = kAsfNetReadSize;
    return result;
}

int ReadInputInt(ReaderNode* reader, int id, int32_t* value) {
    LockHolder hold(reader->Buffer.InputLock);
    return NodeGet(reader->Input, id, value, sizeof(*value));
}

// Sends the server the play request for `time` with the streams that have a consumer, and
// reopens the input.
int AsfHttpRequestPlay(ReaderNode* reader, Tick time) {
    AsfNetReader* net = AsNet(reader);
    if (reader->StreamCount == 0)
        return ERR_NOTSUPPORTED;
    WChar answer[kAsfPragmaGetChars] = {};
    {
        LockHolder hold(reader->Buffer.InputLock);
        if (NodeGet(reader->Input, STREAM_PRAGMAGET, answer, sizeof(answer)) != 0 || !answer[0])
            return ERR_NOTSUPPORTED;
    }
    int consumers = 0;
    for (int i = 0; i < reader->StreamCount; ++i)
        consumers += reader->Streams[i]->Consumer.Target != nullptr;
    WChar pragma[kAsfPragmaChars];
    StrPrintfChecked(pragma, kAsfPragmaChars,
                     u"Pragma: no-cache,rate=1.000000,stream-time=%d,stream-offset=4294967295:4294967295,"
                     u"request-context=2,max-duration=0,xPlayStrm=1,"
                     u"xClientGUID={3300AD50-2C39-46c0-AE0A-132C%08X},stream-switch-count=%d,"
                     u"stream-switch-entry=",
                     int32_t(int64_t(time) * 1000 / TICKS_PER_SECOND), net->ClientId, consumers);
    const char16_t* separator = u"";
    for (int i = 0; i < reader->StreamCount; ++i) {
        if (!reader->Streams[i]->Consumer.Target)
            continue;
        StrCatPrintf(pragma, kAsfPragmaChars, u"%sffff:%d:0", separator,
                     AsAsfStream(reader->Streams[i])->Number);
        separator = u" ";
    }
    StrConcat(pragma, kAsfPragmaChars, u"\r\n");
    {
        LockHolder hold(reader->Buffer.InputLock);
        if (NodeSet(reader->Input, STREAM_PRAGMASET, pragma, StrByteSize(pragma)) != 0)
            return ERR_NOTSUPPORTED;
    }
    const int result = ReaderInputRestart(reader, 0, SEEK_FROM_START);
    if (result == 0)
        AsfRestart(reader, time);
    return result;
}

// Asks the input to start at `time` and reopens it.
int AsfMmsRestart(ReaderNode* reader, Tick time) {
    if (reader->StreamCount == 0)
        return ERR_NOTSUPPORTED;
    {
        LockHolder hold(reader->Buffer.InputLock);
        const int32_t start = time;
        if (NodeSet(reader->Input, ASF_MMS_START_TIME, &start, sizeof(start)) != 0)
            return ERR_NOTSUPPORTED;
    }
    const int result = ReaderInputRestart(reader, 0, SEEK_FROM_START);
    if (result == 0)
        AsfRestart(reader, time);
    return result;
}

int ReadRestartTime(const void* value, size_t size, Tick* time) {
    if (!value || size != sizeof(Tick))
        return ERR_INVALIDDATA;
    memcpy(time, value, sizeof(Tick));
    return 0;
}

}  // namespace

int AsfHttpInit(ReaderNode* reader) {
    AsfNetReader* net = AsNet(reader);
    net->Expected = kAsfChunkHeader;
    if (const int result = ReadNetHeader(reader, AsfHttpNextBlock, 0); result != 0)
        return result;
    net->Expected = kAsfChunkData;
    net->Asf.MinPacket = 0;
    const uint32_t high = RandomGet();
    net->ClientId = high << 16 | RandomGet();
    // An answer that held only the header: the server waits for the play request.
    if (!net->Chunks.NextBlock(&net->Chunks) && net->Chunks.EndOfInput)
        return AsfHttpRequestPlay(reader, 0);
    return 0;
}

int AsfHttpSeek(ReaderNode* reader, Tick time, FilePos, int) {
    if (time < 0)
        return ERR_NOTSUPPORTED;
    return AsfHttpRequestPlay(reader, time);
}

int AsfHttpSetRestartTime(Node* node, int, const void* value, size_t size) {
    Tick time = 0;
    if (const int result = ReadRestartTime(value, size, &time); result != 0)
        return result;
    return AsfHttpRequestPlay(AsReader(node), time);
}

int AsfMmsInit(ReaderNode* reader) {
    AsfNetReader* net = AsNet(reader);
    int32_t headerBytes = 0;
    int32_t packetBytes = 0;
    if (ReadInputInt(reader, ASF_MMS_HEADER_BYTES, &headerBytes) != 0 ||
        ReadInputInt(reader, ASF_MMS_PACKET_BYTES, &packetBytes) != 0)
        return ERR_INVALIDDATA;
    net->PacketSize = packetBytes;
    net->Asf.ChunkEnd = -1;
    return ReadNetHeader(reader, AsfMmsNextBlock, headerBytes);
}

int AsfMmsSeek(ReaderNode* reader, Tick time, FilePos, int) {
    if (time < 0)
        return ERR_NOTSUPPORTED;
    return AsfMmsRestart(reader, time);
}

int AsfMmsSetRestartTime(Node* node, int, const void* value, size_t size) {
    Tick time = 0;
    if (const int result = ReadRestartTime(value, size, &time); result != 0)
        return result;
    return AsfMmsRestart(AsReader(node), time);
}

int AsfNetReadPacket(ReaderNode* reader, ByteReader*, ReaderPacket* packet) {
    return AsfReadPacket(reader, &AsNet(reader)->Chunks, packet);
}

void AsfNetReset(ReaderNode* reader) { ClearChunks(AsNet(reader)); }

void AsfNetDone(ReaderNode* reader) {
    ReleasePiece(AsNet(reader));
    ArrayFree(&AsAsf(reader)->Bitrates);
}
